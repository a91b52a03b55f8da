#pragma once
// "notification": desktop notifications through the freedesktop Notifications service on the
// session bus. Permission is "granted" exactly when that service answers; a notification that
// no service takes is reported as an error, never as shown.
#include <chrono>
#include <cstdint>
#include <string>

#include "shell/facilities/sync_facility.h"

namespace velquist::shell {

class NotificationFacility : public SyncFacility {
 public:
  explicit NotificationFacility(std::chrono::milliseconds timeout = std::chrono::milliseconds(1500))
      : timeout_(timeout) {}
  std::string_view id() const override { return "notification"; }

 protected:
  Result<Json> invoke(std::string_view op, const Json& args, const Caller& caller) override;

 private:
  std::chrono::milliseconds timeout_;
};

// Asks the service for its name; fails when no service answers within the timeout.
Result<std::string> notification_server_name(std::chrono::milliseconds timeout);
// Shows one notification; answers the service's id for it.
Result<std::uint32_t> send_notification(const std::string& title, const std::string& body,
                                        std::chrono::milliseconds timeout);

}  // namespace velquist::shell
