#pragma once
// The program of a terminal session. It is our child: it is reaped exactly once, by wait() or
// when the last reference goes. Its exit is visible through a pidfd, which a reader can poll
// next to the terminal, so an exit is seen even when a background process keeps the terminal
// open.
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "platform/result.h"
#include "pty/fd.h"

namespace velquist::pty {

class PtyChild {
 public:
  // `reap` false: whoever started the program waits for it; we only watch.
  explicit PtyChild(pid_t pid, bool reap = true);
  ~PtyChild();  // a child of ours still running is killed and reaped
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const { return pid_; }
  // -1 when the kernel gave none; the exit is then found by polling exited().
  int pidfd() const { return pidfd_.get(); }

  // Whether the program has ended, without reaping it.
  bool exited() const;
  // Waits up to `limit` for the program to end, without reaping it.
  bool wait_exited_for(std::chrono::milliseconds limit) const;

  // Waits for the end and reaps; later calls answer the same status. The lock is held for the
  // whole wait: exit-waiting readers hold it as long as the program runs.
  Result<int> wait();
  // The lock that wait() holds; tests and callers that must not wait use try_lock on it.
  std::mutex& lock() { return mutex_; }

  // Sends a signal to the program alone (never to a reused pid once reaped).
  void signal(int sig) const;

 private:
  Result<int> wait_locked();

  pid_t pid_;
  bool reap_;
  Fd pidfd_;
  std::mutex mutex_;
  std::optional<int> status_;  // guarded by mutex_
};

// 0 for a clean exit, 1 for any other exit or a signal, -1 when the wait failed.
int exit_code_of(const Result<int>& wait_status);

}  // namespace velquist::pty
