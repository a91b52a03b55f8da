#include <unistd.h>

#include "pty/pty_manager.h"

namespace velquist::pty {

PtySession::PtySession(int master_fd, pid_t child_pid, std::thread reader)
    : master_fd_(master_fd), child_pid_(child_pid), reader_(std::move(reader)) {}

PtySession::~PtySession() {
  // Closing the master hangs up the terminal: its programs get SIGHUP and the reader sees the
  // end of the output, so the join below never waits on a live program.
  if (master_fd_ >= 0) ::close(master_fd_);
  if (reader_.joinable()) reader_.join();
}

}  // namespace velquist::pty
