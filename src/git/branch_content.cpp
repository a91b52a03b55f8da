// git_branch_content_merged: whether every file a branch changed since its fork point holds the
// same content on the default branch. Paths are read NUL-separated and compared byte for byte,
// so names with blanks, quotes or non-ASCII characters are judged like any other; renames count
// as a deletion plus an addition, so a deleted old path is checked too.
#include <set>

#include "git/default_branch.h"
#include "git/history.h"
#include "git/runner.h"

namespace velquist::git {

namespace {

std::set<std::string> changed_paths(const GitOutput& out) {
  std::set<std::string> paths;
  for (auto field : nul_fields(out.out)) {
    if (!field.empty()) paths.emplace(field);
  }
  return paths;
}

}  // namespace

Result<bool> branch_content_merged(const std::string& project_path, const std::string& branch_name) {
  VQ_CHECK(check_not_option("branch name", branch_name));
  const std::filesystem::path folder = project_path;
  const auto default_branch = resolve_local_default_branch(folder);
  if (!branch_exists(folder, branch_name)) return false;

  auto base =
      run_git(folder, {"merge-base", "--end-of-options", default_branch, branch_name}, Form::WorkingDir);
  if (!base) return failf("git merge-base failed: {}", base.error());
  const auto fork = base->out_trimmed();
  if (fork.empty()) return false;

  auto changed = run_git_raw(
      folder, {"diff", "--name-only", "-z", "--no-renames", "--end-of-options", fork + ".." + branch_name},
      Form::WorkingDir);
  if (!changed) return failf("git diff --name-only failed: {}", changed.error());
  const auto branch_files = changed_paths(*changed);
  if (branch_files.empty()) return false;

  // The files that differ between the default branch and the branch; the branch's work is there
  // when none of its changed files is among them.
  auto differing = run_git_raw(
      folder, {"diff", "--name-only", "-z", "--no-renames", "--end-of-options", default_branch, branch_name},
      Form::WorkingDir);
  if (!differing) return failf("git diff --quiet failed: {}", differing.error());
  if (!differing->ok()) return false;
  for (const auto& path : changed_paths(*differing)) {
    if (branch_files.contains(path)) return false;
  }
  return true;
}

}  // namespace velquist::git
