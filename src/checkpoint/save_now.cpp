#include "checkpoint/save_now.h"

#include <fmt/format.h>

#include <ctime>
#include <string_view>

#include "checkpoint/index_lock.h"
#include "git/ref_moves.h"
#include "git/runner.h"

namespace velquist::checkpoint {

namespace {

using git::Form;

// git with -C, a start failure in the caller's words.
Result<git::GitOutput> run(const std::string& folder, const git::Args& args, std::string_view what) {
  auto done = git::run_git(folder, args, Form::DashC);
  if (!done) return failf(ErrorKind::failed_to_start, "Failed to run git {}: {}", what, done.error());
  return done;
}

std::size_t non_empty_lines(std::string_view text) {
  std::size_t count = 0;
  for (auto line : git::lines_of(text)) count += !line.empty();
  return count;
}

std::string local_minute() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local));
}

}  // namespace

Result<std::string> git_checkpoint(const std::string& worktree_path,
                                   const std::optional<std::string>& message,
                                   const CheckpointManager& manager) {
  // The working tree is what gets staged, so it is what must not undo a merge made by reference.
  VQ_CHECK(git::check_commit_keeps_moves(worktree_path, false));
  // Everything but the app's own folder of worktrees, whatever the ignore files say: run in the
  // project folder, a plain "add -A" would commit the worktrees as embedded repositories.
  git::Args add_args = {"add", "-A"};
  git::exclude_app_folder(worktree_path, add_args);
  const git::Args everything(add_args.begin() + 2, add_args.end());
  std::string note;
  VQ_TRY(auto add, run_clearing_stale_lock(
                       worktree_path, manager.options.interval,
                       [&] { return run(worktree_path, add_args, "add"); }, note));
  if (!add.ok()) {
    if (!note.empty()) return failf("git add failed: {} ({})", add.err_trimmed(), note);
    return failf("git add failed: {}", add.err_trimmed());
  }
  git::Args status_args = {"status", "--porcelain"};
  status_args.insert(status_args.end(), everything.begin(), everything.end());
  VQ_TRY(auto status, run(worktree_path, status_args, "status"));
  // An empty listing from a status that failed says nothing about the tree.
  if (!status.ok()) return failf("git status failed: {}", status.err_trimmed());
  if (status.out_trimmed().empty()) return std::string("Nothing to commit \u2014 working tree clean");

  std::string text;
  if (message) {
    text = *message;
  } else {
    const auto files = non_empty_lines(status.out);
    text = fmt::format("checkpoint {} \u2014 {} file{}", local_minute(), files,
                       files == 1 ? " changed" : "s changed");
  }
  VQ_TRY(auto commit, run(worktree_path, {"commit", "-m", text}, "commit"));
  if (!commit.ok()) return failf("git commit failed: {}", commit.err_trimmed());
  return commit.out_trimmed();
}

}  // namespace velquist::checkpoint
