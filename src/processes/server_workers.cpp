#include "processes/server_workers.h"

namespace velquist::processes {

ServerWorkers::~ServerWorkers() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.request_stop();
  for (auto& w : workers) {
    // The last owner of the table may be one of its own workers: it cannot join itself.
    if (w.thread.get_id() == std::this_thread::get_id()) {
      // Safe: the thread holds its own `done` flag and work, nothing of the table.
      w.thread.detach();
    } else if (w.thread.joinable()) {
      w.thread.join();
    }
  }
}

void ServerWorkers::add(std::move_only_function<void(std::stop_token)> work) {
  std::list<Worker> finished;
  std::lock_guard lock(mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    if (it->done->load() && it->thread.get_id() != std::this_thread::get_id()) {
      finished.splice(finished.end(), workers_, it);
    }
    it = next;
  }
  Worker& w = workers_.emplace_back();
  w.thread = std::jthread([done = w.done, work = std::move(work)](std::stop_token stop) mutable {
    work(stop);
    done->store(true);
  });
  // `finished` joins (at once: their work has returned) when it goes, after the lock.
}

}  // namespace velquist::processes
