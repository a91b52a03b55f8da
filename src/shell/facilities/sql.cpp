/*
 * Forwards each known database operation, arguments untouched, to the shared registry and returns
 * its answer; any other name is refused as unknown.
 */
#include "shell/facilities/sql.h"

namespace velquist::shell {

Result<Json> SqlFacility::invoke(std::string_view op, const Json& args, const Caller&) {
  if (op == "load") return registry_->op_load(args);
  if (op == "select") return registry_->op_select(args);
  if (op == "execute") return registry_->op_execute(args);
  if (op == "close") return registry_->op_close(args);
  if (op == "set_aside") return registry_->op_set_aside(args);
  return unknown_op(op);
}

}  // namespace velquist::shell
