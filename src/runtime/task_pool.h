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
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velquist::runtime {

class TaskPool {
 public:
  explicit TaskPool(std::size_t max_workers = 64);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> job);
  std::size_t worker_count() const;

 private:
  // Workers touch only this shared part, never the pool object: a job may hold the last
  // reference to the pool, and then the pool is destroyed on one of its own workers.
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable_any wake;
    std::deque<std::function<void()>> queue;
    std::vector<std::jthread> workers;
    std::size_t idle = 0;
    std::size_t max_workers = 1;
    bool stopping = false;  // set by the destructor: a job that spawns then adds no worker
  };
  static void work(const std::shared_ptr<Shared>& shared, std::stop_token stop);

  std::shared_ptr<Shared> shared_;
};

class SerialExecutor {
 public:
  SerialExecutor();
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  void post(std::function<void()> job);
  // Runs `job` on the calling thread when no job runs or waits, keeping the order and the one at
  // a time; false otherwise. For jobs too small to be worth a thread hop.
  bool run_now_if_idle(std::function<void()>& job);

 private:
  std::mutex mutex_;
  bool busy_ = false;  // a job runs, on the thread or through run_now_if_idle
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_;
  std::jthread thread_;
};

}  // namespace velquist::runtime
