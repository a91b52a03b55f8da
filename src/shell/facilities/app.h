#pragma once
// "app": the application's identity. "event": events from the page to every page. Listeners
// live in the page (the shell delivers every event to every page), so listen and unlisten only
// acknowledge.
#include <atomic>
#include <memory>

#include "runtime/event_hub.h"
#include "shell/facilities/sync_facility.h"

namespace velquist::shell {

class AppFacility : public SyncFacility {
 public:
  std::string_view id() const override { return "app"; }

 protected:
  Result<Json> invoke(std::string_view op, const Json& args, const Caller& caller) override;
};

class EventFacility : public SyncFacility {
 public:
  explicit EventFacility(std::shared_ptr<runtime::EventHub> events) : events_(std::move(events)) {}
  std::string_view id() const override { return "event"; }

  // Event names are letters, digits, '-', '/', ':' and '_'.
  static bool valid_event_name(std::string_view name);

 protected:
  Result<Json> invoke(std::string_view op, const Json& args, const Caller& caller) override;

 private:
  std::shared_ptr<runtime::EventHub> events_;
  std::atomic<std::uint64_t> next_listener_{1};
};

}  // namespace velquist::shell
