#pragma once
// Owned file descriptors for the terminal code, and a one-way wake-up that poll() can watch.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/fd.h"

namespace velquist::pty {

using platform::Fd;

// Once signalled it stays readable, so every poller sees it, however late it looks.
class WakeFd {
 public:
  WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  bool valid() const { return static_cast<bool>(fd_); }
  int get() const { return fd_.get(); }
  void signal() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
  }

 private:
  Fd fd_;
};

}  // namespace velquist::pty
