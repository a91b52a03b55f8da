/*
 * Watches, signals and reaps one process. Looking takes no lock and leaves the process waitable,
 * so it works while another thread is blocked in wait(). Reaping, from wait() or the destructor,
 * runs under the mutex and keeps the raw status for later callers.
 */
#include "pty/child.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace velquist::pty {

namespace {
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
}  // namespace

PtyChild::PtyChild(pid_t pid, bool reap) : pid_(pid), reap_(reap), pidfd_(open_pidfd(pid)) {}

PtyChild::~PtyChild() {
  std::lock_guard lock(mutex_);
  if (status_ || !reap_) return;
  // The kill comes first because the wait that follows has no time limit.
  if (!exited()) signal(SIGKILL);
  (void)wait_locked();
}

bool PtyChild::exited() const {
  // With WNOHANG, waitid also succeeds when nothing has ended and leaves si_pid at zero, hence the
  // zeroed struct and the pid comparison. ECHILD means already reaped, which counts as ended.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno == ECHILD;
  return info.si_pid == pid_;
}

bool PtyChild::wait_exited_for(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (exited()) return true;
    // Rounded up, so 0.4 ms left becomes a 1 ms wait instead of an early false.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

Result<int> PtyChild::wait() {
  std::lock_guard lock(mutex_);
  return wait_locked();
}

Result<int> PtyChild::wait_locked() {
  if (status_) return *status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return failf("wait for process {}: {}", pid_, std::strerror(errno));
  }
  status_ = status;
  return status;
}

void PtyChild::signal(int sig) const {
  if (pidfd_) {
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0);
  } else if (!exited()) {
    ::kill(pid_, sig);
  }
}

int exit_code_of(const Result<int>& wait_status) {
  if (!wait_status) return -1;
  const int status = *wait_status;
  // Exit code 3 and death by SIGKILL both give 1.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace velquist::pty
