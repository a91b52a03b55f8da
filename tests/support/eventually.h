#pragma once
// Waiting on a condition in tests: polls until it holds or a deadline passes, so a fault fails the
// test with a message instead of hanging it, and a slow machine only waits longer.
#include <chrono>
#include <functional>
#include <thread>

namespace velquist::testing {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace velquist::testing
