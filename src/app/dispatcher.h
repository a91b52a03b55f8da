#pragma once
// The command dispatcher: the front end's named commands, routed to their bodies. Synchronous
// commands run one at a time, in arrival order, on one dedicated thread; asynchronous ones run
// on the task pool, those that run the user's programs on a lane of their own. Every handled
// call's reply is used exactly once.
#include <array>
#include <cstddef>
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

// The commands whose git steps can run the user's hooks (or wait on a remote). Their calls run on
// a lane of kUserProgramWorkers workers of their own, and each may carry a "cancelKey" for
// "cancel_call" (app/call_cancel.h).
inline constexpr std::array<std::string_view, 16> kUserProgramCommands = {
    "git_commit_staged",    "git_checkpoint",       "git_merge",       "git_squash_merge",
    "git_rebase_onto_main", "git_sync_working_dir", "git_pull_main",   "git_fetch_all",
    "git_push_branch",      "git_stash_push",       "git_stash_pop",   "git_delete_branch",
    "create_worktree",      "reopen_worktree",      "remove_worktree", "init_git_repo"};
inline constexpr std::size_t kUserProgramWorkers = 16;
bool runs_user_programs(std::string_view name) noexcept;

}  // namespace velquist::app
