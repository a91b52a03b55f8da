#pragma once
// One program on a pseudo-terminal, with the thread that reads its output.
//
// Releasing a session ends its program for sure: the terminal is closed to us, the session's
// processes get SIGHUP, then SIGTERM, then SIGKILL with short grace periods, and only then is
// the reader told to stop and joined. A program that ignores the signals, or a background
// process that keeps the terminal open, cannot hold a release for more than a few seconds.
//
// Lock order: release_ (call_once) -> writer_mutex_ -> master_mutex_. No lock of a session is
// held while the session table's lock is taken.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/result.h"
#include "pty/child.h"
#include "pty/fd.h"
#include "pty/scrollback.h"

namespace velquist::pty {

class PtySession {
 public:
  // A session from its parts: the master side, the program, the running reader thread, the
  // wake-up that asks the reader to stop and the output the reader keeps.
  PtySession(Fd master, Fd writer, std::shared_ptr<PtyChild> child, std::thread reader,
             std::shared_ptr<WakeFd> reader_stop, std::shared_ptr<const Scrollback> scrollback = nullptr);
  ~PtySession();  // releases
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Writes all bytes, unchanged. Gives up when the program has taken no input for a while, or
  // when the session is released meanwhile, so a writer never hangs on a stuck program.
  Status write(std::string_view bytes);
  Status resize(std::uint16_t cols, std::uint16_t rows);

  // Ends the program and joins the reader (see above). Safe to call more than once and from
  // several threads; later callers wait for the first.
  void release();

  pid_t child_pid() const { return child_ ? child_->pid() : -1; }
  const std::shared_ptr<PtyChild>& child() const { return child_; }
  // The program's recent output; an empty one when the session keeps none.
  Scrollback::Snapshot scrollback() const {
    return scrollback_ ? scrollback_->snapshot() : Scrollback::Snapshot{};
  }

  // How long a write may go without the terminal taking a byte.
  static constexpr std::chrono::milliseconds kWriteStall{5000};

 private:
  void end_processes();

  std::once_flag release_;
  std::mutex writer_mutex_;
  Fd writer_;  // guarded by writer_mutex_
  std::mutex master_mutex_;
  Fd master_;       // guarded by master_mutex_
  WakeFd closing_;  // wakes a writer waiting on a full terminal
  std::shared_ptr<PtyChild> child_;
  std::thread reader_;
  std::shared_ptr<WakeFd> reader_stop_;
  std::shared_ptr<const Scrollback> scrollback_;
};

}  // namespace velquist::pty
