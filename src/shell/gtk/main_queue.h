#pragma once
// Carries work from any thread to the GTK main context, in order. Every job runs exactly once:
// with `true` on the main thread while the loop runs, or with `false` (also on the main thread)
// when the loop ended first, so that a waiting caller always gets an answer.
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

#include "platform/result.h"

namespace velquist::shell::gtk {

class MainQueue {
 public:
  using Job = std::function<void(bool run)>;

  // Remembers the calling thread as the main thread.
  MainQueue();
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Queues the job; false (and the job dropped unrun) once close() has been called.
  bool post(Job job);

  // Runs `body` on the main thread and waits for its Result: directly when called there,
  // else through the queue. Fails with `closed_text` once the loop has ended.
  template <class F>
  auto call(F body) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_main_thread()) return body();
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    bool queued = post([promise, body = std::move(body)](bool run) mutable {
      promise->set_value(run ? body() : R(fail(kClosed)));
    });
    if (!queued) return fail(kClosed);
    return answer.get();
  }

  // Main thread: the loop has ended. Refuses new jobs and runs the queued ones with `false`.
  void close();

  static constexpr const char* kClosed = "the window is closed";

 private:
  static int drain_source(void* self);
  void drain();

  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool scheduled_ = false;  // an idle source is attached and will drain
  bool closed_ = false;
};

}  // namespace velquist::shell::gtk
