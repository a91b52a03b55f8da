#pragma once
// A value behind a lock. Shut-down only ever waits a bounded time for it, and a holder that
// throws leaves the value marked poisoned, which later users may check.
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace velquist::runtime {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Waits for the lock.
  template <class F>
  decltype(auto) with(F&& f) {
    std::unique_lock lock(mutex_);
    return run(std::forward<F>(f));
  }

  // Takes the lock only if it is free at once.
  template <class F>
  auto try_with(F&& f) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    return attempt(lock, std::forward<F>(f));
  }

  // Waits at most `limit` for the lock.
  template <class F, class Rep, class Period>
  auto with_for(std::chrono::duration<Rep, Period> limit, F&& f) {
    std::unique_lock lock(mutex_, limit);
    return attempt(lock, std::forward<F>(f));
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  template <class F>
  decltype(auto) run(F&& f) {
    try {
      return std::forward<F>(f)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // Answers nullopt (or false for void bodies) when the lock could not be had.
  template <class F>
  auto attempt(std::unique_lock<std::timed_mutex>& lock, F&& f) {
    using R = std::invoke_result_t<F, T&>;
    if constexpr (std::is_void_v<R>) {
      if (!lock.owns_lock()) return false;
      run(std::forward<F>(f));
      return true;
    } else {
      if (!lock.owns_lock()) return std::optional<R>{};
      return std::optional<R>{run(std::forward<F>(f))};
    }
  }

  mutable std::timed_mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_ = false;
};

}  // namespace velquist::runtime
