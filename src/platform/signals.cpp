/*
 * A signal handler writes the signal number as one byte into a pipe, and a detached thread reads
 * it and runs the callback. That way the callback may lock and allocate, which a handler must not
 * do. The pipe must exist before the thread and the handlers that use it.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace velquist::platform {

namespace {
int g_pipe[2] = {-1, -1};
std::mutex g_mutex;
std::function<void(int)> g_callback;

extern "C" void on_signal(int sig) {
  // write may change errno, which the interrupted code may be about to read.
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] auto n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

void on_termination_signal(std::function<void(int)> callback) {
  {
    std::lock_guard lock(g_mutex);
    g_callback = std::move(callback);
  }
  static std::once_flag installed;
  std::call_once(installed, [] {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    // Detached for the process's life: it touches only these globals, which `_Exit` never destroys.
    std::thread([] {
      for (;;) {
        unsigned char byte = 0;
        auto n = ::read(g_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::function<void(int)> cb;
        {
          std::lock_guard lock(g_mutex);
          // Copied so that the callback runs without the lock and may itself replace the callback.
          cb = g_callback;
        }
        if (cb) cb(byte);
      }
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  });
}

}  // namespace velquist::platform
