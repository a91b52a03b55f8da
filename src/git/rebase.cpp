#include "git/rebase.h"

#include <filesystem>

#include "git/default_branch.h"
#include "git/runner.h"

namespace velquist::git {

Json to_json(const RebaseResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  out["message"] = result.message;
  out["conflictFiles"] = result.conflict_files;
  return out;
}

Result<RebaseResult> rebase_onto_main(const std::string& worktree_path) {
  const std::filesystem::path folder = worktree_path;
  const auto default_branch = resolve_default_branch(folder);
  // origin's HEAD names the branch; a name read as an option must never reach git.
  VQ_CHECK(check_not_option("default branch", default_branch));

  // Best effort: without a remote, or when git refuses, the rebase uses the local branch as it is.
  (void)run_git(folder, {"fetch", "origin", default_branch + ":" + default_branch}, Form::DashC);

  auto rebase = run_git(folder, {"rebase", "--end-of-options", default_branch}, Form::DashC);
  if (!rebase) return failf("Failed to run git rebase: {}", rebase.error());
  if (rebase->ok()) return RebaseResult{true, "Rebased successfully", {}};

  auto unmerged = run_git_raw(folder, {"diff", "--name-only", "--diff-filter=U", "-z"}, Form::DashC);
  if (!unmerged) return failf("Failed to check conflicts: {}", unmerged.error());
  RebaseResult result{false, "Rebase conflicts: " + rebase->err_trimmed(), {}};
  for (auto path : nul_fields(unmerged->out)) {
    if (!path.empty()) result.conflict_files.push_back(decode(path));
  }
  return result;
}

}  // namespace velquist::git
