#include "checkpoint/checkpoint_loop.h"

#include <fmt/format.h>

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "checkpoint/index_lock.h"
#include "db/sql_registry.h"
#include "git/auto_save_message.h"
#include "git/ref_moves.h"
#include "git/runner.h"
#include "platform/log.h"

namespace velquist::checkpoint {

namespace {

using git::Form;
using Clock = std::chrono::steady_clock;

std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Why one worktree's checkpoint failed, in words for the log and the event; empty: no commit was
// due (or the folder is no worktree top), which is no failure.
using Outcome = std::optional<std::string>;

std::string why(const Result<git::GitOutput>& run, std::string_view step) {
  if (!run) return fmt::format("git {} could not run: {}", step, run.error().message);
  // git's first line says what went wrong; the advice after it is for a terminal.
  auto text = run->err_trimmed();
  if (text.empty()) text = run->out_trimmed();
  if (const auto end = text.find('\n'); end != std::string::npos) text = git::trimmed(text.substr(0, end));
  if (text.empty()) text = fmt::format("exit status {}", run->status);
  return fmt::format("git {} failed: {}", step, text);
}

// add -A, retried once when a lock left by a git that died with an earlier run of the app was
// in its way and could be cleared.
Result<git::GitOutput> add_all(const std::string& path, const LoopOptions& options, std::string& note) {
  git::Args args = {"add", "-A"};
  git::exclude_app_folder(path, args);
  return run_clearing_stale_lock(
      path, options.interval,
      [&] { return git::run_git_limited(path, args, Form::DashC, options.git_limit); }, note);
}

Outcome commit_worktree(const runtime::AppHandle& app, const std::string& id, const std::string& path,
                        const LoopOptions& options) {
  // Only the top of a worktree: git would take a plain folder inside another checkout for part
  // of that one, and commit there.
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(path) / ".git", ec)))
    return std::nullopt;
  // Staging first and then asking whether anything is staged costs one index refresh, where a
  // status check before the add would cost two; a clean worktree still gets no commit (and so
  // never runs the user's commit hooks).
  std::string note;
  auto add = add_all(path, options, note);
  if (!add || !add->ok()) return note.empty() ? why(add, "add") : why(add, "add") + " (" + note + ")";
  auto staged = git::run_git_limited(path, {"diff", "--cached", "--quiet"}, Form::DashC, options.git_limit);
  if (staged && staged->status == 0) return std::nullopt;  // nothing to commit
  if (!staged || staged->status != 1) return why(staged, "diff --cached");
  // A folder whose branch a merge moved while its files stayed behind would commit the merge
  // away: such a round saves nothing and says why, every round, until the folder follows.
  if (auto kept = git::check_commit_keeps_moves(path, true); !kept) return kept.error().message;
  const auto message = git::auto_save_message();
  // "-q": the summary git would print is a diffstat of every changed file, which nobody reads.
  auto commit = git::run_git_limited(path, {"commit", "-q", "-m", message}, Form::DashC, options.git_limit);
  if (!commit || !commit->ok()) return why(commit, "commit");
  const auto seconds = std::max<std::int64_t>(0, unix_now_ms() / 1000);
  (void)app.emit("checkpoint", to_json(CheckpointEvent{id, static_cast<std::uint64_t>(seconds), message}));
  platform::log("[checkpoint] auto-saved {} at {}", id, path);
  return std::string();
}

void run_loop(const runtime::AppHandle& app, const std::shared_ptr<CheckpointManager>& manager,
              const std::shared_ptr<db::SqlPoolRegistry>& sql, LoopOptions options, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any ticker;
  auto next = Clock::now();
  while (!stop.stop_requested()) {
    run_checkpoint_round(app, *manager, sql.get(), stop);
    // Missed ticks (a suspended machine, a round longer than the interval) run back to back.
    next += options.interval;
    std::unique_lock lock(mutex);
    ticker.wait_until(lock, stop, next, [] { return false; });
  }
}

}  // namespace

Json to_json(const CheckpointEvent& event) {
  return Json{
      {"workstream_id", event.workstream_id}, {"timestamp", event.timestamp}, {"message", event.message}};
}

int run_checkpoint_round(const runtime::AppHandle& app, CheckpointManager& manager, db::SqlPoolRegistry* sql,
                         std::stop_token stop) {
  std::vector<std::pair<std::string, std::string>> pairs;
  manager.state.with(
      [&](CheckpointState& state) { pairs.assign(state.worktrees.begin(), state.worktrees.end()); });
  const auto options = manager.options;
  int committed = 0;
  for (const auto& [id, path] : pairs) {
    if (stop.stop_requested()) return committed;
    const auto outcome = commit_worktree(app, id, path, options);
    if (outcome && outcome->empty()) ++committed;
    // A worktree whose checkpoints fail says so at every round until one succeeds, so that it
    // never stops being saved in silence.
    const int failures = manager.state.with([&](CheckpointState& state) {
      if (outcome && !outcome->empty()) return ++state.failures[id];
      state.failures.erase(id);
      return 0;
    });
    if (failures == 0) continue;
    platform::log("[checkpoint] auto-save of {} at {} failed ({} in a row): {}", id, path, failures,
                  *outcome);
    const auto seconds = std::max<std::int64_t>(0, unix_now_ms() / 1000);
    (void)app.emit(
        "checkpoint-failed",
        Json{{"workstream_id", id}, {"timestamp", seconds}, {"error", *outcome}, {"failures", failures}});
  }
  write_heartbeat(sql);
  return committed;
}

void write_heartbeat(db::SqlPoolRegistry* sql) {
  if (!sql) return;
  auto found = sql->try_find(kDatabaseKey);
  if (!found.db) return;
  (void)found.db->execute("UPDATE workstreams SET last_heartbeat_at = ? WHERE status = 'active'",
                          Json::array({unix_now_ms()}));
}

Status checkpoint_start(runtime::AppHandle app, std::shared_ptr<CheckpointManager> manager,
                        std::shared_ptr<db::SqlPoolRegistry> sql) {
  manager->state.with([&](CheckpointState& state) {
    if (state.loop) return;
    state.loop = runtime::AbortableTask::start(
        [app = std::move(app), manager, sql = std::move(sql),
         options = manager->options](std::stop_token stop) { run_loop(app, manager, sql, options, stop); });
  });
  return ok();
}

Status checkpoint_stop(CheckpointManager& manager) {
  std::unique_ptr<runtime::AbortableTask> loop;
  manager.state.with([&](CheckpointState& state) { loop = std::move(state.loop); });
  if (loop) loop->abort();
  return ok();
}

Status checkpoint_register_worktree(const std::string& workstream_id, const std::string& worktree_path,
                                    CheckpointManager& manager) {
  // A map insert: registering the same worktree again (every load does) changes nothing.
  manager.state.with([&](CheckpointState& state) { state.worktrees[workstream_id] = worktree_path; });
  return ok();
}

Status checkpoint_unregister_worktree(const std::string& workstream_id, CheckpointManager& manager) {
  manager.state.with([&](CheckpointState& state) {
    state.worktrees.erase(workstream_id);
    state.failures.erase(workstream_id);
  });
  return ok();
}

}  // namespace velquist::checkpoint
