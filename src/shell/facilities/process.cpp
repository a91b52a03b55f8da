/*
 * Passes exit and restart requests to the host's process control, and answers with an error when
 * the host has none.
 */
#include "shell/facilities/process.h"

namespace velquist::shell {

Result<Json> ProcessFacility::invoke(std::string_view op, const Json& args, const Caller&) {
  if (op != "exit" && op != "restart") return unknown_op(op);
  ProcessControl* process = host_->process;
  if (!process) return fail("process control is not available");
  if (op == "restart") {
    process->restart();
    return nullptr;
  }
  int code = 0;
  // A missing or null code means 0; one of the wrong type fails before exit() is reached.
  if (args.is_object() && args.contains("code") && !args["code"].is_null()) {
    VQ_TRY(auto value, int_arg(args, "code"));
    code = static_cast<int>(value);
  }
  process->exit(code);
  return nullptr;
}

}  // namespace velquist::shell
