#pragma once
// The command dispatcher: the front end's named commands, routed to their bodies. Synchronous
// commands run one at a time, in arrival order, on one dedicated thread; asynchronous ones run
// on the task pool. Every handled call's reply is used exactly once.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json.h"
#include "platform/result.h"
#include "runtime/app_handle.h"

namespace velquist::app {

// A call whose arguments came as raw bytes instead of a JSON object (the front end never sends
// one; every JSON argument of such a call fails).
struct RawPayload {
  std::string bytes;
};

using Reply = std::function<void(Result<Json>)>;

struct CommandRow;

struct CommandCall {
  std::string name;
  std::variant<Json, RawPayload> args = Json::object();
  Reply reply;
};

class Dispatcher {
 public:
  explicit Dispatcher(runtime::AppHandle app);
  // A dispatcher over rows of the caller's own (tests); the rows must outlive it.
  Dispatcher(runtime::AppHandle app, std::span<const CommandRow> rows);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // False (and the reply untouched) only when the name is not a command.
  bool dispatch_command(CommandCall call);

  const runtime::AppHandle& app() const { return app_; }

 private:
  struct Impl;
  runtime::AppHandle app_;
  std::unique_ptr<Impl> impl_;
};

// Whether the name is one of the commands (exact, byte for byte). Allocates nothing.
bool is_command(std::string_view name) noexcept;

}  // namespace velquist::app
