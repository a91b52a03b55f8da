#pragma once
// Runs work off the calling thread.
//  - TaskPool: asynchronous commands. Workers are added on demand (bodies may block on child
//    processes) and live until the pool is destroyed: children started from a worker carry a
//    parent-death signal tied to that thread, so workers must not come and go.
//  - SerialExecutor: one dedicated thread, jobs in arrival order (the synchronous commands).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velquist {

class TaskPool {
 public:
  explicit TaskPool(std::size_t max_workers = 64);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> job);
  std::size_t worker_count() const;

 private:
  void work(std::stop_token stop);

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> workers_;
  std::size_t idle_ = 0;
  std::size_t max_workers_;
};

class SerialExecutor {
 public:
  SerialExecutor();
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  void post(std::function<void()> job);

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_;
  std::jthread thread_;
};

}  // namespace velquist
