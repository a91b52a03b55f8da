#pragma once
// "sql": the front end's databases, on the shared pool registry (load, select, execute, close).
#include <memory>

#include "db/sql_registry.h"
#include "shell/facilities/sync_facility.h"

namespace velquist::shell {

class SqlFacility : public SyncFacility {
 public:
  explicit SqlFacility(std::shared_ptr<db::SqlPoolRegistry> registry) : registry_(std::move(registry)) {}
  std::string_view id() const override { return "sql"; }
  const std::shared_ptr<db::SqlPoolRegistry>& registry() const { return registry_; }

 protected:
  Result<Json> invoke(std::string_view op, const Json& args, const Caller& caller) override;

 private:
  std::shared_ptr<db::SqlPoolRegistry> registry_;
};

}  // namespace velquist::shell
