// get_worktree_changes and git_diff_stats: read-only snapshots of a working copy against the
// default branch. Only a failure to start git is an error; every later step degrades to empty.
#include "git/changes.h"

#include <limits>
#include <map>
#include <set>

#include "git/default_branch.h"
#include "git/runner.h"

namespace velquist::git {

namespace {

constexpr auto kWd = Form::WorkingDir;

// Revisions stand after --end-of-options and before "--", so that neither a branch name nor a
// file of the same name in the working copy can be read as something else.
Args with_revision(Args args, const std::string& revision) {
  args.push_back("--end-of-options");
  args.push_back(revision);
  args.push_back("--");
  return args;
}

std::uint32_t saturating_add(std::uint32_t total, std::uint32_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() - total ? std::numeric_limits<std::uint32_t>::max()
                                                               : total + n;
}

}  // namespace

Result<WorktreeChanges> get_worktree_changes(const std::string& worktree_path) {
  WorktreeChanges changes;
  changes.default_branch = resolve_remote_default_branch(worktree_path);
  const std::string& d = changes.default_branch;

  auto status = run_git_raw(worktree_path, {"status", "--porcelain=v2", "-z"}, kWd);
  if (!status) return failf("git status failed: {}", status.error());
  auto lists = parse_porcelain_v2(status->out);
  changes.staged = std::move(lists.staged);
  changes.unstaged = std::move(lists.unstaged);

  auto base = run_git_raw(worktree_path, with_revision({"diff", "--name-status", "-z"}, d + "...HEAD"), kWd);
  if (base && base->ok()) changes.against_base = parse_name_status(base->out);

  // An explicit format: --oneline would carry decorations under a user's log.decorate setting.
  auto log = run_git(worktree_path, with_revision({"log", "--format=%h%x1f%s"}, d + "..HEAD"), kWd);
  if (log && log->ok()) changes.commits = parse_oneline_commits(log->out);

  auto counts =
      run_git(worktree_path, with_revision({"rev-list", "--left-right", "--count"}, d + "...HEAD"), kWd);
  if (counts && counts->ok()) {
    const auto [left, right] = parse_left_right_count(counts->out);
    changes.behind = left;
    changes.ahead = right;
  }
  return changes;
}

Result<DiffStats> diff_stats(const std::string& worktree_path) {
  DiffStats stats;
  const std::string d = resolve_remote_default_branch(worktree_path);

  auto numstat = run_git_raw(worktree_path, with_revision({"diff", "--numstat", "-z"}, d), kWd);
  if (!numstat) return failf("git diff --numstat failed: {}", numstat.error());
  if (!numstat->ok()) return stats;

  std::set<std::string> listed;  // raw path bytes
  for (auto& entry : parse_numstat(numstat->out)) {
    stats.total_additions = saturating_add(stats.total_additions, entry.additions);
    stats.total_deletions = saturating_add(stats.total_deletions, entry.deletions);
    stats.files.push_back({decode(entry.path), entry.additions, entry.deletions, FileStatus::Modified});
    listed.insert(std::move(entry.path));
  }

  auto names = run_git_raw(worktree_path, with_revision({"diff", "--name-status", "-z"}, d), kWd);
  if (names && names->ok()) {
    std::map<std::string, FileStatus> status_of;
    for (auto& change : parse_name_status(names->out)) status_of[change.path] = change.status;
    for (auto& file : stats.files) {
      if (auto it = status_of.find(file.path); it != status_of.end()) file.status = it->second;
    }
  }

  auto others = run_git_raw(worktree_path, {"ls-files", "--others", "--exclude-standard", "-z"}, kWd);
  if (!others || !others->ok()) return stats;
  for (auto raw_path : nul_fields(others->out)) {
    if (raw_path.empty() || listed.contains(std::string(raw_path))) continue;
    // The path goes to git as the file's own bytes; git's no-index diff exits 1 when the two
    // differ, so only its output is read.
    std::uint32_t additions = 0;
    auto added = run_git(worktree_path,
                         {"diff", "--no-index", "--numstat", "--", "/dev/null", std::string(raw_path)}, kWd);
    if (added) {
      const auto lines = lines_of(added->out);
      if (!lines.empty()) additions = read_count(lines.front().substr(0, lines.front().find('\t')));
    }
    stats.total_additions = saturating_add(stats.total_additions, additions);
    stats.files.push_back({decode(raw_path), additions, 0, FileStatus::Added});
  }
  return stats;
}

}  // namespace velquist::git
