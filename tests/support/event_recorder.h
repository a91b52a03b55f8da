#pragma once
// Records every event of an EventHub and waits, with a generous limit, for the ones a test needs.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/json.h"
#include "runtime/event_hub.h"

namespace velquist::testing {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class EventRecorder {
 public:
  // Runs under the recorder's lock for each event as it is recorded, so a test's own tallies
  // stay in step with events(); read them through locked().
  using Hook = std::function<void(const RecordedEvent&)>;

  explicit EventRecorder(std::shared_ptr<runtime::EventHub> hub, Hook on_event = {})
      : hub_(std::move(hub)), on_event_(std::move(on_event)) {
    id_ = hub_->subscribe([this](std::string_view name, const std::string& json) {
      RecordedEvent event{std::string(name), Json::parse(json)};
      {
        std::lock_guard lock(mutex_);
        if (on_event_) on_event_(event);
        events_.push_back(std::move(event));
      }
      changed_.notify_all();
    });
  }
  ~EventRecorder() { hub_->unsubscribe(id_); }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  std::vector<RecordedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until `done` holds for the events so far; false after the limit.
  bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }

  template <class F>
  auto locked(F&& read) {
    std::lock_guard lock(mutex_);
    return read(events_);
  }

 private:
  std::shared_ptr<runtime::EventHub> hub_;
  Hook on_event_;
  std::uint64_t id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace velquist::testing
