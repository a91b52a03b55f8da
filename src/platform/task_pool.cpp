/*
 * Runs queued jobs on other threads, through a growing pool or one ordered thread. Both wait on a
 * condition variable that also wakes on a stop request, and a worker leaves only when stop is
 * requested and the queue is empty. Jobs queued before destruction therefore still run, and the
 * destructor waits for them.
 */
#include "platform/task_pool.h"

#include <cstdio>
#include <exception>

namespace velquist {

namespace {
void run_guarded(std::function<void()>& job) {
  // No exception may cross into the worker loop; a body that throws is a bug, reported once.
  try {
    job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[velquist] task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[velquist] task failed\n");
  }
}
}  // namespace

TaskPool::TaskPool(std::size_t max_workers) : max_workers_(max_workers == 0 ? 1 : max_workers) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    for (auto& w : workers_) w.request_stop();
  }
  wake_.notify_all();
  // Joins with the mutex released, since each worker must take it to leave its wait.
  workers_.clear();  // joins
}

void TaskPool::spawn(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(job));
  // idle_ still counts a worker that was notified but has not yet taken its job, hence the
  // comparison with the queue length: one idle worker and two queued jobs start a second worker.
  if (idle_ < queue_.size() && workers_.size() < max_workers_) {
    workers_.emplace_back([this](std::stop_token stop) { work(stop); });
  }
  wake_.notify_one();
}

std::size_t TaskPool::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void TaskPool::work(std::stop_token stop) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, stop, [&] { return !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stop requested
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so other workers go on and a job may itself call spawn.
    run_guarded(job);
  }
}

SerialExecutor::SerialExecutor()
    : thread_([this](std::stop_token stop) {
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [&] { return !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
          }
          run_guarded(job);
        }
      }) {}

// thread_ is declared last, so it is destroyed first: its join ends before the queue and the mutex
// go away.
SerialExecutor::~SerialExecutor() {
  thread_.request_stop();
  wake_.notify_all();
}

void SerialExecutor::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

}  // namespace velquist
