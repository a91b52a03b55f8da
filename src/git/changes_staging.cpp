// Staging, unstaging and committing in one working copy, and the files of one commit.
#include "git/changes.h"
#include "git/path_text.h"
#include "git/ref_moves.h"
#include "git/runner.h"

namespace velquist::git {

namespace {

constexpr auto kWd = Form::WorkingDir;

// A step whose only answer is success: the start text before a start error, the exit text
// before git's trimmed standard error.
Status simple_step(const std::string& folder, const Args& args, std::string_view start_text,
                   std::string_view exit_text) {
  auto r = run_git(folder, args, kWd);
  if (!r) return failf("{}{}", start_text, r.error());
  if (!r->ok()) return failf("{}{}", exit_text, r->err_trimmed());
  return {};
}

}  // namespace

// A path from the change list names one file: --literal-pathspecs keeps "*", "[..]" and ":(...)"
// in a file's name from widening it to other files.
Status stage_file(const std::string& worktree_path, const std::string& file_path) {
  return simple_step(worktree_path, {"--literal-pathspecs", "add", "--", path_bytes(file_path)},
                     "git add failed: ", "git add failed: ");
}

Status stage_all(const std::string& worktree_path) {
  Args args = {"add", "-A"};
  exclude_app_folder(worktree_path, args);
  return simple_step(worktree_path, args, "git add failed: ", "git add -A failed: ");
}

Status unstage_file(const std::string& worktree_path, const std::string& file_path) {
  return simple_step(worktree_path,
                     {"--literal-pathspecs", "restore", "--staged", "--", path_bytes(file_path)},
                     "git restore failed: ", "git restore --staged failed: ");
}

Result<std::string> commit_staged(const std::string& worktree_path, const std::string& message) {
  // A merge by reference may have moved this folder's branch while its index stayed behind.
  VQ_CHECK(check_commit_keeps_moves(worktree_path, true));
  VQ_CHECK(
      simple_step(worktree_path, {"commit", "-m", message}, "git commit failed: ", "git commit failed: "));
  auto head = run_git(worktree_path, {"rev-parse", "HEAD"}, kWd);
  if (!head) return failf("git rev-parse failed: {}", head.error());
  return head->out_trimmed();
}

Result<std::vector<FileChange>> commit_files(const std::string& worktree_path, const std::string& hash) {
  // A "hash" such as "--output=<file>" would make git write a file: options are refused.
  VQ_CHECK(check_not_option("hash", hash));
  auto r = run_git_raw(worktree_path,
                       {"diff-tree", "--no-commit-id", "--name-status", "-r", "-z", "--end-of-options", hash},
                       kWd);
  if (!r) return failf("git diff-tree failed: {}", r.error());
  if (!r->ok()) return failf("git diff-tree failed: {}", r->err_trimmed());
  return parse_name_status(r->out);
}

}  // namespace velquist::git
