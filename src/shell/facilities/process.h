#pragma once
// "process": exit and restart through the host, which ends the event loop first so the exit
// handler still runs.
#include <memory>

#include "shell/facilities/sync_facility.h"
#include "shell/host.h"

namespace velquist::shell {

class ProcessFacility : public SyncFacility {
 public:
  explicit ProcessFacility(std::shared_ptr<const Host> host) : host_(std::move(host)) {}
  std::string_view id() const override { return "process"; }

 protected:
  Result<Json> invoke(std::string_view op, const Json& args, const Caller& caller) override;

 private:
  std::shared_ptr<const Host> host_;
};

}  // namespace velquist::shell
