/*
 * Turns the asynchronous reply of a facility into a plain return value. A call goes out with a
 * fixed app-page caller, and the test thread blocks on a future until the reply comes or 30
 * seconds pass.
 */
#pragma once
// Waits for a bridge or facility reply in tests.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "shell/bridge.h"

namespace velquist::testing {

inline Result<Json> await_reply(const std::function<void(shell::Reply)>& start) {
  // Shared with the reply callback, so a reply after the timeout still has a live promise to set.
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  start([promise](Result<Json> result) { promise->set_value(std::move(result)); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no reply");
  return future.get();
}

inline shell::Caller app_caller() {
  return {shell::PageKind::App, "velquist://app", "main"};
}

inline Result<Json> call_facility(shell::Facility& facility, std::string_view op, const Json& args) {
  return await_reply([&](shell::Reply reply) { facility.call(op, args, app_caller(), std::move(reply)); });
}

}  // namespace velquist::testing
