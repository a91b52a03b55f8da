#pragma once
// Time stamps of window mode's start, for finding where the time to the page's first paint goes.
// Off unless VELQUIST_STARTUP_TRACE is set; then each step writes "[startup] +<ms> <step>" to
// standard error. A number in the variable is the start on CLOCK_MONOTONIC in milliseconds (the
// window bench passes the moment it started the process); otherwise the first step counts as 0.
// Header-only: the executable and both window libraries write the same lines.
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace velquist::shell {

inline double startup_trace_now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline const char* startup_trace_setting() {
  static const char* setting = std::getenv("VELQUIST_STARTUP_TRACE");
  return setting && *setting ? setting : nullptr;
}

inline bool startup_tracing() {
  return startup_trace_setting() != nullptr;
}

inline void startup_trace(const char* step) {
  const char* setting = startup_trace_setting();
  if (!setting) return;
  static const double origin = [setting] {
    char* end = nullptr;
    const double given = std::strtod(setting, &end);
    return end && *end == '\0' && given > 1 ? given : startup_trace_now_ms();
  }();
  std::fprintf(stderr, "[startup] +%.1f %s\n", startup_trace_now_ms() - origin, step);
}

}  // namespace velquist::shell
