#include "git/rebase.h"

#include <filesystem>

#include "git/changes.h"
#include "git/default_branch.h"
#include "git/path_text.h"
#include "git/runner.h"
#include "platform/files.h"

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
    if (!path.empty()) result.conflict_files.push_back(path_text(path));
  }
  return result;
}

namespace {

// One value file of git's rebase state folder, trimmed; empty when it is not there.
std::string state_value(const std::filesystem::path& folder, const char* name) {
  auto text = platform::read_file(folder / name);
  return text ? trimmed(decode(*text)) : std::string();
}

}  // namespace

std::optional<RebaseState> read_rebase_state(const std::string& worktree_path) {
  const std::filesystem::path folder = worktree_path;
  auto paths = run_git(folder, {"rev-parse", "--git-path", "rebase-merge", "--git-path", "rebase-apply"},
                       Form::WorkingDir);
  if (!paths || !paths->ok()) return std::nullopt;
  const auto lines = lines_of(paths->out);
  if (lines.size() != 2) return std::nullopt;
  // The merge backend keeps msgnum/end, the apply backend next/last.
  const std::pair<const char*, const char*> counters[] = {{"msgnum", "end"}, {"next", "last"}};
  for (std::size_t i = 0; i < 2; ++i) {
    std::filesystem::path state(std::string(lines[i]));
    if (state.is_relative()) state = folder / state;
    std::error_code ec;
    if (!std::filesystem::is_directory(state, ec)) continue;
    RebaseState found;
    found.head_name = state_value(state, "head-name");
    if (found.head_name.starts_with("refs/heads/")) found.head_name.erase(0, 11);
    if (found.head_name == "detached HEAD") found.head_name.clear();
    found.onto = state_value(state, "onto").substr(0, 7);
    found.step = read_count(state_value(state, counters[i].first));
    found.total = read_count(state_value(state, counters[i].second));
    return found;
  }
  return std::nullopt;
}

Status rebase_abort(const std::string& worktree_path) {
  auto aborted = run_git(worktree_path, {"rebase", "--abort"}, Form::DashC);
  if (!aborted) return failf("git rebase --abort failed: {}", aborted.error());
  if (!aborted->ok()) {
    auto why = aborted->err_trimmed();
    if (why.empty()) why = aborted->out_trimmed();
    return failf("git rebase --abort failed: {}", why);
  }
  return {};
}

}  // namespace velquist::git
