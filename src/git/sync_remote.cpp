// git_pull_main and git_fetch_all. git's messages may carry a remote URL with credentials in it,
// so every text shown is redacted first.
#include <filesystem>

#include "git/default_branch.h"
#include "git/runner.h"
#include "git/sync.h"

namespace velquist::git {

namespace {

GitOpResult answer(bool success, std::string_view text) {
  return GitOpResult{success, redact_credentials(trimmed(text))};
}

}  // namespace

Result<GitOpResult> pull_main(const std::string& project_path) {
  const std::filesystem::path folder = project_path;
  const auto default_branch = resolve_local_default_branch(folder);
  auto current = run_git(folder, {"rev-parse", "--abbrev-ref", "HEAD"}, Form::WorkingDir);
  if (!current) return failf("git rev-parse failed: {}", current.error());
  if (current->cancelled) return answer(false, "Pull cancelled: nothing was changed");

  // A cancel ends the fetch (nothing changed) or the fast-forward, whose post-merge hook runs once
  // the branch has moved: the answer names what was running.
  if (current->out_trimmed() == default_branch) {
    auto pull = run_git(folder, {"pull", "--ff-only", "origin", default_branch}, Form::WorkingDir);
    if (!pull) return failf("git pull failed: {}", pull.error());
    if (pull->cancelled) return answer(false, "Pull cancelled: " + pull->err);
    return pull->ok() ? answer(true, pull->out) : answer(false, pull->err);
  }
  // Not checked out here: a fetch into the local branch moves it only as a fast-forward.
  auto fetch = run_git(folder, {"fetch", "origin", default_branch + ":" + default_branch}, Form::WorkingDir);
  if (!fetch) return failf("git fetch failed: {}", fetch.error());
  if (fetch->cancelled) return answer(false, "Pull cancelled: " + fetch->err);
  if (!fetch->ok()) return answer(false, fetch->err);
  return GitOpResult{true, fmt::format("Updated {} (not checked out)", default_branch)};
}

Result<GitOpResult> fetch_all(const std::string& project_path) {
  auto fetch = run_git(project_path, {"fetch", "--all", "--prune"}, Form::WorkingDir);
  if (!fetch) return failf("git fetch failed: {}", fetch.error());
  return answer(fetch->ok(), fetch->err);  // git reports what it fetched on standard error
}

}  // namespace velquist::git
