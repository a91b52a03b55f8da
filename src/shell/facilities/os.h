#pragma once
// "os": facts about the operating system for the page.
#include "shell/facilities/sync_facility.h"

namespace velquist::shell {

class OsFacility : public SyncFacility {
 public:
  std::string_view id() const override { return "os"; }

 protected:
  Result<Json> invoke(std::string_view op, const Json& args, const Caller& caller) override;
};

// "en_US.UTF-8" -> "en-US"; null for the C/POSIX locale or none.
Json bcp47_locale(std::string_view posix_locale);

}  // namespace velquist::shell
