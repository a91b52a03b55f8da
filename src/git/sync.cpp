#include "git/sync.h"

#include <filesystem>

#include "git/runner.h"

namespace velquist::git {

namespace {

constexpr std::string_view kSyncFailed = "Failed to sync working directory: ";
// How far back along HEAD's first parents the commit the folder was checked out at is looked for:
// an apply queue adds one commit per workstream.
constexpr int kBaseSearchDepth = 1000;

}  // namespace

Status delete_branch(const std::string& project_path, const std::string& branch_name) {
  const std::filesystem::path folder = project_path;
  VQ_CHECK(check_not_option("branch name", branch_name));
  auto checked = run_git(folder, {"check-ref-format", "--branch", branch_name}, Form::WorkingDir);
  if (!checked) return failf("git branch -D failed: {}", checked.error());
  if (!checked->ok()) return failf("Invalid branch name: '{}'", branch_name);
  auto deleted = run_git(folder, {"branch", "-D", "--end-of-options", branch_name}, Form::WorkingDir);
  if (!deleted) return failf("git branch -D failed: {}", deleted.error());
  if (!deleted->ok()) return failf("Failed to delete branch: {}", deleted->err_trimmed());
  return {};
}

// A ref-only merge moves HEAD's branch and leaves the index and files at the old commit, which is
// one of HEAD's first-parent ancestors. When the index still equals that commit's tree (no staged
// changes), a two-tree read-tree from it to HEAD is a checkout that keeps unstaged edits and
// refuses, atomically, when one is in the way. An index with staged changes matches no such tree;
// syncing it could undo them, so that case is refused too.
Status sync_working_dir(const std::string& project_path) {
  const std::filesystem::path folder = project_path;
  auto step = [&](const Args& args) -> Result<GitOutput> {
    auto r = run_git(folder, args, Form::DashC);
    if (!r) return failf("git reset failed: {}", r.error());
    return r;
  };
  VQ_TRY(const auto index_run, step({"write-tree"}));
  if (!index_run.ok()) return failf("{}{}", kSyncFailed, index_run.err_trimmed());
  VQ_TRY(const auto head_run, step({"rev-parse", "--verify", "HEAD^{tree}"}));
  if (!head_run.ok()) return failf("{}{}", kSyncFailed, head_run.err_trimmed());
  const auto index_tree = index_run.out_trimmed();
  if (index_tree == head_run.out_trimmed()) return {};

  VQ_TRY(const auto ancestors, step({"log", "--first-parent", "--no-show-signature", "--format=%T",
                                     fmt::format("-n{}", kBaseSearchDepth), "HEAD"}));
  bool found = false;
  for (auto tree : lines_of(ancestors.out)) found = found || tree == index_tree;
  if (!found) {
    return failf(
        "{}the index holds staged changes that are not on an earlier commit of HEAD; nothing was changed",
        kSyncFailed);
  }
  VQ_TRY(const auto moved, step({"read-tree", "-m", "-u", index_tree, "HEAD"}));
  if (!moved.ok()) {
    return failf("{}local changes are in the way, nothing was changed: {}", kSyncFailed, moved.err_trimmed());
  }
  return {};
}

}  // namespace velquist::git
