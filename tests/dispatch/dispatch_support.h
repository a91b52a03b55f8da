#pragma once
// Drives a Dispatcher the way the bridge does and waits for the one answer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "agents/agent_processes.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/managed_state.h"
#include "checkpoint/checkpoint_manager.h"
#include "hooks/cleanup_registry.h"
#include "mcp/attachment_store.h"
#include "processes/dev_server_processes.h"
#include "pty/pty_manager.h"
#include "runtime/app_handle.h"
#include "support/temp_home.h"

namespace velquist::app::testing {

// An application with all six managed objects registered, as start-up leaves it.
inline runtime::AppHandle managed_app() {
  runtime::AppHandle app;
  const auto registered = register_managed_state(*app.state);
  EXPECT_TRUE(registered) << registered.error().message;
  return app;
}

// Sends one call and waits for its answer. A call that is not handled, never answered or
// answered twice fails the test.
inline Result<Json> call(Dispatcher& dispatcher, std::string name, std::variant<Json, RawPayload> args) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto answers = std::make_shared<std::atomic<int>>(0);
  auto future = promise->get_future();
  const bool handled =
      dispatcher.dispatch_command(CommandCall{name, std::move(args), [promise, answers](Result<Json> r) {
                                                if (answers->fetch_add(1) == 0)
                                                  promise->set_value(std::move(r));
                                              }});
  if (!handled) {
    ADD_FAILURE() << name << " was not handled";
    return fail("not handled");
  }
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << name << " was never answered";
    return fail("no answer");
  }
  auto result = future.get();
  // A second answer would come from the same job, right after the first.
  std::this_thread::sleep_for(std::chrono::microseconds(50));
  EXPECT_EQ(answers->load(), 1) << name << " answered more than once";
  return result;
}

inline Result<Json> call(Dispatcher& dispatcher, std::string name, const char* json_args) {
  return call(dispatcher, std::move(name), Json::parse(json_args));
}

class DispatchTest : public ::testing::Test {
 protected:
  velquist::testing::TempHome home_;  // bodies that read the user's files read an empty home
  runtime::AppHandle app_ = managed_app();
  Dispatcher dispatcher_{app_};
};

}  // namespace velquist::app::testing
