#include "runtime/task_pool.h"

#include <exception>

#include "platform/log.h"

namespace velquist::runtime {

namespace {
void run_guarded(std::function<void()>& job) {
  // No exception may cross into the worker loop; a body that throws is a bug, reported once.
  try {
    job();
  } catch (const std::exception& e) {
    platform::log("[velquist] task failed: {}", e.what());
  } catch (...) {
    platform::log_line("[velquist] task failed");
  }
}
}  // namespace

TaskPool::TaskPool(std::size_t max_workers) : shared_(std::make_shared<Shared>()) {
  shared_->max_workers = max_workers == 0 ? 1 : max_workers;
}

TaskPool::~TaskPool() {
  // Queued jobs still run. The workers are moved out under the lock, because a running job may
  // call spawn() while we join.
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    for (auto& w : shared_->workers) w.request_stop();
    workers.swap(shared_->workers);
  }
  shared_->wake.notify_all();
  for (auto& w : workers) {
    // Destroyed from one of our own workers: that thread finishes on its own.
    // Safe to detach: a worker holds its own reference to `shared_`, never the pool itself.
    if (w.get_id() == std::this_thread::get_id()) w.detach();
  }
  workers.clear();  // joins the others
}

void TaskPool::spawn(std::function<void()> job) {
  auto& s = *shared_;
  std::lock_guard lock(s.mutex);
  s.queue.push_back(std::move(job));
  if (!s.stopping && s.idle < s.queue.size() && s.workers.size() < s.max_workers) {
    s.workers.emplace_back([shared = shared_](std::stop_token stop) { work(shared, stop); });
  }
  s.wake.notify_one();
}

std::size_t TaskPool::worker_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->workers.size();
}

void TaskPool::work(const std::shared_ptr<Shared>& shared, std::stop_token stop) {
  auto& s = *shared;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(s.mutex);
      ++s.idle;
      s.wake.wait(lock, stop, [&] { return !s.queue.empty(); });
      --s.idle;
      if (s.queue.empty()) return;  // stop requested
      job = std::move(s.queue.front());
      s.queue.pop_front();
    }
    run_guarded(job);
    job = nullptr;  // its captures may own the pool; release them before the next wait
  }
}

SerialExecutor::SerialExecutor()
    : thread_([this](std::stop_token stop) {
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [&] { return !queue_.empty() && !busy_; });
            if (queue_.empty()) return;
            // Stopping drains the queue, still one job at a time.
            wake_.wait(lock, [&] { return !busy_; });
            job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
          }
          run_guarded(job);
          job = nullptr;
          std::lock_guard lock(mutex_);
          busy_ = false;
        }
      }) {}

bool SerialExecutor::run_now_if_idle(std::function<void()>& job) {
  {
    std::lock_guard lock(mutex_);
    if (busy_ || !queue_.empty()) return false;
    busy_ = true;
  }
  run_guarded(job);
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
    queued = !queue_.empty();
  }
  // Only a job posted meanwhile has the thread waiting on us; a needless wake-up costs a switch.
  if (queued) wake_.notify_all();
  return true;
}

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

}  // namespace velquist::runtime
