#pragma once
// The shared event recorder, with lookups of the dev-server events a test needs.
#include <string>
#include <vector>

#include "platform/json.h"
#include "support/event_recorder.h"

namespace velquist::processes::testing {

using Recorded = velquist::testing::RecordedEvent;

class EventRecorder : public velquist::testing::EventRecorder {
 public:
  using velquist::testing::EventRecorder::EventRecorder;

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
};

}  // namespace velquist::processes::testing
