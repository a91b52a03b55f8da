#pragma once
// "opener": web, mail and telephone addresses and local files opened with the user's default
// application. The launcher gets an argument vector, never a shell line; other URL schemes
// (javascript:, file:, data:, ...) are refused.
#include <string>
#include <vector>

#include "shell/facilities/sync_facility.h"

namespace velquist::shell {

class OpenerFacility : public SyncFacility {
 public:
  std::string_view id() const override { return "opener"; }

  // Whether the URL's scheme is one the opener hands to the default application.
  static bool allowed_url(std::string_view url);

 protected:
  Result<Json> invoke(std::string_view op, const Json& args, const Caller& caller) override;
};

// Opens one URL or path with "gio open", falling back to "xdg-open" when gio is not there.
Status open_with_default_app(const std::string& target);

}  // namespace velquist::shell
