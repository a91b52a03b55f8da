/*
 * Carries a terminal session from its first write to its release. Writes go to a non-blocking
 * descriptor and wait in poll while the terminal is full; resizes use the master under a mutex of
 * its own, so a stalled write does not delay them. Release wakes a waiting writer, closes both
 * descriptors, ends the processes, and only then stops and joins the reader.
 */
#include "pty/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "pty/process_tree.h"

namespace velquist::pty {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void set_nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

PtySession::PtySession(Fd master, Fd writer, std::shared_ptr<PtyChild> child, std::thread reader,
                       std::shared_ptr<WakeFd> reader_stop, std::shared_ptr<const Scrollback> scrollback)
    : writer_(std::move(writer)),
      master_(std::move(master)),
      child_(std::move(child)),
      reader_(std::move(reader)),
      reader_stop_(std::move(reader_stop)),
      scrollback_(std::move(scrollback)) {
  // write() holds writer_mutex_ while it waits, so a full terminal must show as EAGAIN; a blocking
  // write could outlast kWriteStall and hold up release().
  set_nonblocking(writer_.get());
}

PtySession::~PtySession() {
  release();
}

Status PtySession::write(std::string_view bytes) {
  std::lock_guard lock(writer_mutex_);
  if (!writer_) return fail("PTY write: the session is closed");
  auto last_progress = Clock::now();
  while (!bytes.empty()) {
    const ssize_t n = ::write(writer_.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      // The limit is on time without progress, not on the whole write: a slow program that keeps
      // reading can take a long paste.
      last_progress = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return failf("PTY write: {}", std::strerror(errno));
    // The terminal's input is full: its program is not reading. Wait, but not for ever.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(last_progress + kWriteStall - Clock::now());
    // The time left is rounded up, so 0.3 ms becomes a 1 ms poll rather than a poll of 0 that
    // would spin.
    if (left.count() <= 0) {
      return failf("PTY write: the terminal took no input for {} s", kWriteStall.count() / 1000);
    }
    pollfd fds[2] = {{writer_.get(), POLLOUT, 0}, {closing_.get(), POLLIN, 0}};
    // A timeout or a writable terminal both lead back to the write; a timeout then fails on the
    // check above if still nothing is taken.
    if (::poll(fds, 2, static_cast<int>(left.count())) > 0 && fds[1].revents != 0) {
      return fail("PTY write: the session is closed");
    }
  }
  return ok();
}

Status PtySession::resize(std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(master_mutex_);
  if (!master_) return fail("PTY resize: the session is closed");
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  if (::ioctl(master_.get(), TIOCSWINSZ, &size) != 0) return failf("PTY resize: {}", std::strerror(errno));
  return ok();
}

void PtySession::release() {
  std::call_once(release_, [this] {
    // Must come before the lock: a writer waiting in poll holds writer_mutex_, and release would
    // otherwise sit out its stall.
    closing_.signal();
    {
      std::lock_guard lock(writer_mutex_);
      writer_.reset();
    }
    {
      std::lock_guard lock(master_mutex_);
      master_.reset();
    }
    // The reader is still running here, so output printed while the program ends can still be
    // read.
    end_processes();
    if (reader_stop_) reader_stop_->signal();
    if (reader_.joinable()) {
      // A body that dropped the last reference to its own session must not join itself.
      if (reader_.get_id() == std::this_thread::get_id()) {
        // Safe: the reader's captures (fd, child, scroll-back) are its own, not the session's.
        reader_.detach();
      } else {
        reader_.join();
      }
    }
  });
}

void PtySession::end_processes() {
  if (!child_) return;
  const pid_t leader = child_->pid();
  // The leader's exit is not enough, since background jobs can outlive it and keep the terminal
  // open.
  auto gone = [&] { return child_->exited() && session_members(leader).empty(); };
  // Hang-up first, as closing a terminal would; then the usual escalation.
  constexpr std::pair<int, std::chrono::milliseconds> kSteps[] = {
      {SIGHUP, 500ms}, {SIGTERM, 1000ms}, {SIGKILL, 1000ms}};
  // At worst the grace periods add up to 500 + 1000 + 1000 = 2500 ms, after which the function
  // returns whatever is left.
  for (const auto& [sig, grace] : kSteps) {
    if (gone()) return;
    signal_session(leader, sig);
    child_->signal(sig);
    if (sig != SIGKILL) signal_session(leader, SIGCONT);  // a stopped job cannot act on it otherwise
    const auto until = Clock::now() + grace;
    while (Clock::now() < until) {
      // While the program lives, its exit ends the wait early; after that the remaining members
      // are polled every 10 ms.
      if (!child_->exited()) {
        child_->wait_exited_for(std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()));
        continue;
      }
      if (session_members(leader).empty()) return;
      std::this_thread::sleep_for(10ms);
    }
  }
}

}  // namespace velquist::pty
