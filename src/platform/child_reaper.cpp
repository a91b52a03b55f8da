/*
 * Reaps zombies that became our children by adoption, and leaves those we forked to their
 * starters. Forks and the reaper share one lock and one set of recorded pids, so a fork must hold
 * the lock from before the fork until its pid is recorded. A background thread repeats the sweep
 * at a fixed interval.
 */
#include "platform/child_reaper.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>
#include <vector>

#include "platform/proc_scan.h"

namespace velquist::platform {

namespace {

struct OwnChildren {
  std::mutex mutex;
  std::unordered_set<pid_t> pids;  // guarded by mutex
};

OwnChildren& own_children() {
  static OwnChildren* children = new OwnChildren();  // never destroyed: forks may run at exit
  return *children;
}

}  // namespace

bool become_child_subreaper() {
  return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

std::unique_lock<std::mutex> lock_for_fork() {
  return std::unique_lock(own_children().mutex);
}

void record_own_child(pid_t pid, const std::unique_lock<std::mutex>&) {
  if (pid > 0) own_children().pids.insert(pid);
}

int reap_adopted_orphans() {
  const pid_t self = ::getpid();
  auto& own = own_children();
  std::lock_guard lock(own.mutex);
  std::unordered_set<pid_t> present;
  std::vector<pid_t> zombies;
  for_each_process([&](const ProcEntry& process) {
    if (process.ppid != self) return true;
    // Zombies count as present, so a recorded pid stays until its starter has waited for it.
    // Dropping it afterwards matters because the system may give the same number to an orphan
    // later.
    present.insert(process.pid);
    if (process.state == 'Z' && !own.pids.contains(process.pid)) zombies.push_back(process.pid);
    return true;
  });
  // A recorded pid that is gone was reaped by its starter.
  std::erase_if(own.pids, [&](pid_t pid) { return !present.contains(pid); });
  int reaped = 0;
  for (pid_t pid : zombies) {
    pid_t got;
    do {
      got = ::waitpid(pid, nullptr, WNOHANG);
    } while (got < 0 && errno == EINTR);
    reaped += got == pid;
  }
  return reaped;
}

OrphanReaper::OrphanReaper(std::chrono::milliseconds every)
    : thread_([this, every](std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
          wake_.wait_for(lock, stop, every, [] { return false; });
          if (stop.stop_requested()) return;
          lock.unlock();
          (void)reap_adopted_orphans();
          lock.lock();
        }
      }) {}

OrphanReaper::~OrphanReaper() {
  // The stop request ends the timed wait at once. The thread is declared last, so it is joined
  // before the mutex and condition variable it uses are destroyed.
  thread_.request_stop();
}

}  // namespace velquist::platform
