#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "pty/pty_manager.h"

namespace velquist::pty {

PtySession::PtySession(int master_fd, pid_t child_pid, std::thread reader)
    : master_fd_(master_fd), child_pid_(child_pid), reader_(std::move(reader)) {}

PtySession::~PtySession() {
  // The terminal closes only when every program on it has let go of it, so the hang-up is sent
  // explicitly; a group that ignores it is killed. Only then does the reader see the end of the
  // output, and the join never waits on a live program.
  if (master_fd_ >= 0) ::close(master_fd_);
  if (child_pid_ > 0) {
    ::kill(-child_pid_, SIGHUP);
    ::kill(child_pid_, SIGHUP);
    using namespace std::chrono;
    auto deadline = steady_clock::now() + milliseconds(2000);
    while (platform::process_group_alive(child_pid_) && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    ::kill(-child_pid_, SIGKILL);
  }
  if (reader_.joinable()) reader_.join();
}

}  // namespace velquist::pty
