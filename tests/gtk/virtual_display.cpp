/*
 * Starts one Xvfb server per process, reads the display number it chose from a pipe and puts it
 * into the environment, so that programs started later draw there. A static object holds the
 * process id and stops the server's process group at normal exit. Callers on other threads wait
 * for the first start and share its result.
 */
#include "virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/process.h"

namespace velquist::testing {

namespace {

struct Xvfb {
  pid_t pid = -1;
  ~Xvfb() {
    if (pid > 0) platform::stop_process_group(pid);
  }
};

bool start(Xvfb& server) {
  const char* path = std::getenv("PATH");
  if (!platform::find_program("Xvfb", path ? path : "/usr/bin:/bin")) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  platform::ProcessSpec launch{
      .program = "Xvfb",
      .args = {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
      .new_session = true};
  // The pipe becomes the server's standard output, which "-displayfd 1" names. Closing our write
  // end afterwards lets the read see the end if Xvfb dies.
  auto pid = platform::spawn_process(launch, {.stdout_fd = fds[1]});
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return false;
  }
  server.pid = *pid;
  // Xvfb writes the display number it took once it accepts connections.
  std::string number;
  char c = 0;
  while (number.empty() || number.back() != '\n') {
    pollfd ready{fds[0], POLLIN, 0};
    if (::poll(&ready, 1, 15000) <= 0 || ::read(fds[0], &c, 1) != 1) break;
    number += c;
  }
  ::close(fds[0]);
  // "7" and a newline become ":7"; fewer than two characters hold no number.
  if (number.size() < 2) return false;
  number.pop_back();
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ::unsetenv("XAUTHORITY");
  ::unsetenv("WAYLAND_DISPLAY");
  return true;
}

}  // namespace

bool ensure_virtual_display() {
  static Xvfb server;
  static bool started = false;
  static std::once_flag once;
  std::call_once(once, [] { started = start(server); });
  return started || std::getenv("DISPLAY") != nullptr;
}

}  // namespace velquist::testing
