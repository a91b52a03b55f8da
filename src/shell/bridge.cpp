#include "shell/bridge.h"

#include <fmt/format.h>

#include <utility>

namespace velquist::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Splits "plugin:<facility>|<op>"; false for any other shape.
bool split_plugin_name(std::string_view name, std::string_view& facility, std::string_view& op) {
  if (!name.starts_with(kPluginPrefix)) return false;
  std::string_view rest = name.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  facility = rest.substr(0, bar);
  op = rest.substr(bar + 1);
  return true;
}

}  // namespace

BridgeRouter::BridgeRouter(std::shared_ptr<app::Dispatcher> dispatcher,
                           std::set<std::string, std::less<>> granted)
    : dispatcher_(std::move(dispatcher)), granted_(std::move(granted)) {}

void BridgeRouter::add_facility(std::shared_ptr<Facility> facility) {
  std::string key{facility->id()};
  facilities_[std::move(key)] = std::move(facility);
}

// Rules, in order (arguments are never looked at before the call is allowed, and never logged):
//  1. A page other than the app's own is refused for every name, before anything runs.
//  2. "plugin:<facility>|<op>": a pair outside the granted set is refused as not allowed; a
//     granted pair whose facility is not installed (or a malformed "plugin:" name) is not found.
//     Grants are checked first so a page learns nothing about facilities it may not use.
//  3. Any other name goes to the dispatcher; a name it does not handle is not found.
void BridgeRouter::route(const Caller& caller, const std::string& name, Json args, Reply reply) {
  if (caller.page != PageKind::App) {
    reply(failf("Command {} not allowed by ACL", name));
    return;
  }

  if (name.starts_with(kPluginPrefix)) {
    std::string_view facility_id;
    std::string_view op;
    if (!split_plugin_name(name, facility_id, op)) {
      reply(failf("Command {} not found", name));
      return;
    }
    std::string pair = fmt::format("{}|{}", facility_id, op);
    if (!granted_.contains(pair)) {
      reply(failf("Command {} not allowed by ACL", name));
      return;
    }
    auto found = facilities_.find(facility_id);
    if (found == facilities_.end()) {
      reply(failf("Command {} not found", name));
      return;
    }
    // Facility bodies may block (files, network, dialogs): never on the transport's thread.
    dispatcher_->app().tasks->spawn(
        [facility = found->second, op = std::string(op), args = std::move(args), caller,
         reply = std::move(reply)]() mutable { facility->call(op, args, caller, std::move(reply)); });
    return;
  }

  app::CommandCall call{name, std::move(args), reply};
  if (!dispatcher_->dispatch_command(std::move(call))) {
    reply(failf("Command {} not found", name));
  }
}

}  // namespace velquist::shell
