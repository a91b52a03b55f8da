#include "app/dispatcher.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "app/call_cancel.h"
#include "app/command_table.h"
#include "runtime/task_pool.h"

namespace velquist::app {

struct Dispatcher::Impl {
  std::span<const CommandRow> rows;  // empty: the built-in table
  // The lane of the calls that run the user's programs: however many of them wait on a hook,
  // the other asynchronous calls keep the task pool to themselves.
  runtime::TaskPool user_programs{kUserProgramWorkers};
  // Declared last: destroyed first, so queued synchronous calls finish before the rest goes.
  runtime::SerialExecutor serial;

  const CommandRow* find(std::string_view name) const noexcept {
    if (rows.empty()) return find_command(name);
    for (const auto& row : rows) {
      if (row.name == name) return &row;
    }
    return nullptr;
  }
};

namespace {

// Runs one call to its end and answers it exactly once.
void answer(const CommandRow& row, const runtime::AppHandle& app, const CallArgs& args, const Reply& reply) {
  Result<Json> outcome = run_command(row, app, args);
  if (reply) reply(std::move(outcome));
}

// Synchronous commands that only read fixed values: when no other synchronous call runs or
// waits, they run on the calling thread, which keeps the order and spares two thread hops.
bool answers_at_once(std::string_view name) {
  return name == "health_check";
}

// The cancel key a lane call carries, if any. Only that one key is read here.
std::optional<std::string> cancel_key_of(const CallArgs& args) {
  const auto* json = std::get_if<Json>(&args);
  if (json == nullptr || !json->is_object()) return std::nullopt;
  auto it = json->find("cancelKey");
  if (it == json->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

bool runs_user_programs(std::string_view name) noexcept {
  return std::find(kUserProgramCommands.begin(), kUserProgramCommands.end(), name) !=
         kUserProgramCommands.end();
}

namespace {}  // namespace

Dispatcher::Dispatcher(runtime::AppHandle app) : app_(std::move(app)), impl_(std::make_unique<Impl>()) {}

Dispatcher::Dispatcher(runtime::AppHandle app, std::span<const CommandRow> rows)
    : app_(std::move(app)), impl_(std::make_unique<Impl>()) {
  impl_->rows = rows;
}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch_command(CommandCall call) {
  const CommandRow* row = impl_->find(call.name);
  if (row == nullptr) return false;
  // Nothing of the arguments is read here: both kinds are read on the thread that runs them.
  if (row->mode == Mode::Async && runs_user_programs(row->name)) {
    // Registered now, so that a call still waiting for a lane worker can be cancelled too.
    auto key = cancel_key_of(call.args);
    std::shared_ptr<platform::CancelToken> token;
    if (key) token = open_cancel_key(*key);
    impl_->user_programs.spawn([row, app = app_, args = std::move(call.args), reply = std::move(call.reply),
                                key = std::move(key), token = std::move(token)] {
      {
        std::optional<platform::CancelScope> scope;
        if (token) scope.emplace(token);
        // Cancelled while it waited for a worker: nothing of it runs.
        Result<Json> outcome =
            token && token->cancelled()
                ? Result<Json>(failf(ErrorKind::refused, "{} was cancelled before it started", row->name))
                : run_command(*row, app, args);
        if (token) close_cancel_key(*key, token);
        if (reply) reply(std::move(outcome));
      }
    });
    return true;
  }
  auto job = [row, app = app_, args = std::move(call.args), reply = std::move(call.reply)] {
    answer(*row, app, args, reply);
  };
  if (row->mode == Mode::Sync) {
    std::function<void()> serial_job = std::move(job);
    if (answers_at_once(row->name) && impl_->serial.run_now_if_idle(serial_job)) return true;
    impl_->serial.post(std::move(serial_job));
  } else {
    app_.tasks->spawn(std::move(job));
  }
  return true;
}

}  // namespace velquist::app
