#pragma once
// A long-running background task that can be aborted. Abort asks the body to stop; the body
// sees it at its next suspension point (a wait on its stop token). Nothing joins the thread,
// so aborting never blocks on work in flight.
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace velquist::runtime {

class AbortableTask {
 public:
  static std::unique_ptr<AbortableTask> start(std::function<void(std::stop_token)> body) {
    auto task = std::unique_ptr<AbortableTask>(new AbortableTask());
    // Detached: the thread owns its token and body (whose captures own what it uses), never the task.
    std::thread([token = task->stop_.get_token(), body = std::move(body)] { body(token); }).detach();
    return task;
  }
  ~AbortableTask() { stop_.request_stop(); }
  void abort() { stop_.request_stop(); }
  bool aborted() const { return stop_.stop_requested(); }

 private:
  AbortableTask() = default;
  std::stop_source stop_;
};

}  // namespace velquist::runtime
