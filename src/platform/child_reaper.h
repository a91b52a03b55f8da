#pragma once
// The app as its descendants' reaper. A program started by one of ours that detaches (a new
// session, a double fork) would be re-parented to init and outlive us; as a child subreaper the
// app adopts it instead, so it stays in our process tree where a stop can find it.
//
// Adopted orphans become our children, and someone must reap them. Every child we start
// ourselves is waited for by its starter (the process runner, a terminal, a dev server's
// watcher), so the reaper never touches those: each fork records its pid while holding the
// lock the reaper takes, and the reaper waits only for specific pids it did not record.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velquist::platform {

// prctl(PR_SET_CHILD_SUBREAPER); false when the system refuses.
bool become_child_subreaper();

// Held across each fork of ours until its pid is recorded (called by the fork path only).
std::unique_lock<std::mutex> lock_for_fork();
void record_own_child(pid_t pid, const std::unique_lock<std::mutex>& held);

// Reaps the zombies among our children that no starter of ours waits for. Answers how many.
int reap_adopted_orphans();

// Reaps adopted orphans now and then (and when woken) until it goes.
class OrphanReaper {
 public:
  explicit OrphanReaper(std::chrono::milliseconds every = std::chrono::seconds(2));
  ~OrphanReaper();
  OrphanReaper(const OrphanReaper&) = delete;
  OrphanReaper& operator=(const OrphanReaper&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace velquist::platform
