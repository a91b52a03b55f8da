#pragma once
// Records every event of an EventHub and waits, with a generous limit, for the ones a test needs.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event_hub.h"
#include "platform/json.h"

namespace velquist::processes::testing {

struct Recorded {
  std::string name;
  Json payload;
};

class EventRecorder {
 public:
  explicit EventRecorder(std::shared_ptr<EventHub> hub) : hub_(std::move(hub)) {
    id_ = hub_->subscribe([this](std::string_view name, const std::string& json) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), Json::parse(json)});
      }
      cv_.notify_all();
    });
  }
  ~EventRecorder() { hub_->unsubscribe(id_); }

  std::vector<Recorded> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until `done` holds for the events so far; false after the limit.
  bool wait_for(const std::function<bool(const std::vector<Recorded>&)>& done,
                std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return done(events_); });
  }

  // The dev-server events of `key` with this type.
  static std::vector<Json> of(const std::vector<Recorded>& events, const std::string& key,
                              const std::string& type) {
    std::vector<Json> out;
    for (const auto& e : events) {
      if (e.name == "dev-server-event" && e.payload["projectId"] == key && e.payload["eventType"] == type)
        out.push_back(e.payload);
    }
    return out;
  }
  static std::vector<Json> errors_of(const std::vector<Recorded>& events, const std::string& key) {
    std::vector<Json> out;
    for (const auto& e : events) {
      if (e.name == "dev-server-error" && e.payload["projectId"] == key) out.push_back(e.payload);
    }
    return out;
  }

 private:
  std::shared_ptr<EventHub> hub_;
  std::uint64_t id_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Recorded> events_;
};

}  // namespace velquist::processes::testing
