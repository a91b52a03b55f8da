#include "shell/facilities/app.h"

#include <algorithm>
#include <cctype>

#ifndef VELQUIST_VERSION
#define VELQUIST_VERSION "0.1.9"
#endif

namespace velquist::shell {

Result<Json> AppFacility::invoke(std::string_view op, const Json&, const Caller&) {
  if (op == "name") return "Velquist";
  if (op == "version") return VELQUIST_VERSION;
  if (op == "identifier") return "com.velquist.app";
  if (op == "shell_version") return VELQUIST_VERSION;  // the shell is built with the app
  // The program is built and run as a plain executable, not from an installer's bundle.
  if (op == "bundle_type") return nullptr;
  return unknown_op(op);
}

bool EventFacility::valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

Result<Json> EventFacility::invoke(std::string_view op, const Json& args, const Caller&) {
  if (op != "emit" && op != "emit_to" && op != "listen" && op != "unlisten") return unknown_op(op);
  VQ_TRY(auto event, string_arg(args, "event"));
  if (!valid_event_name(event)) return failf("invalid event name: {}", event);
  if (op == "listen") return next_listener_.fetch_add(1);
  if (op == "unlisten") return nullptr;
  if (op == "emit_to") {
    // Only the main window's pages receive events; a target naming another window reaches no page.
    const Json target = args.contains("target") ? args["target"] : Json();
    const bool to_main = target.is_null() || (target.is_string() && target.get<std::string>() == "main") ||
                         (target.is_object() && target.value("label", "main") == "main");
    if (!to_main) return nullptr;
  }
  const Json payload = args.contains("payload") ? args["payload"] : Json();
  VQ_CHECK(events_->emit(event, payload));
  return nullptr;
}

}  // namespace velquist::shell
