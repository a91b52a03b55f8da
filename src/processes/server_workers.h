#pragma once
// The threads of the running dev servers (output readers and exit watchers). Each runs until
// its work ends or a stop is requested; the set joins them all when it goes.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace velquist::processes {

class ServerWorkers {
 public:
  ServerWorkers() = default;
  ~ServerWorkers();
  ServerWorkers(const ServerWorkers&) = delete;
  ServerWorkers& operator=(const ServerWorkers&) = delete;

  // Starts `work` on a thread of its own; finished threads are joined here as new ones come.
  void add(std::move_only_function<void(std::stop_token)> work);

 private:
  struct Worker {
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
  };

  std::mutex mutex_;
  std::list<Worker> workers_;
};

}  // namespace velquist::processes
