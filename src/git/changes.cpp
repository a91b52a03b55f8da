// get_worktree_changes and git_diff_stats: read-only snapshots of a working copy against the
// default branch. Only a failure to start git is an error; every later step degrades to empty.
#include "git/changes.h"

#include <future>
#include <limits>
#include <map>
#include <set>

#include "git/changes_untracked.h"
#include "git/default_branch.h"
#include "git/path_text.h"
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

// `diff --raw --numstat -z`: raw records (":<modes> <ids> <status>", then one path, two for a
// rename or copy) until the first numeric record. Answers the raw part rewritten in the
// --name-status -z form, and the numeric part as it stands.
std::pair<std::string, std::string_view> split_raw_and_numstat(std::string_view z_output) {
  std::string name_status;
  const auto fields = nul_fields(z_output);
  std::size_t i = 0;
  while (i < fields.size() && fields[i].starts_with(':')) {
    const auto header = fields[i];
    const auto status = header.substr(header.rfind(' ') + 1);
    const std::size_t paths = !status.empty() && (status[0] == 'R' || status[0] == 'C') ? 2 : 1;
    if (i + paths >= fields.size()) return {std::move(name_status), {}};
    name_status.append(status).push_back('\0');
    for (std::size_t p = 1; p <= paths; ++p) name_status.append(fields[i + p]).push_back('\0');
    i += paths + 1;
  }
  if (i >= fields.size()) return {std::move(name_status), {}};
  return {std::move(name_status),
          z_output.substr(static_cast<std::size_t>(fields[i].data() - z_output.data()))};
}

std::uint32_t saturating_add(std::uint32_t total, std::uint32_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() - total ? std::numeric_limits<std::uint32_t>::max()
                                                               : total + n;
}

struct UntrackedListing {
  bool listed = false;
  std::string paths;  // NUL-separated raw paths, as ls-files prints them
  // The attributes that change how git counts, by raw path. The files are read here; git is asked
  // per file only for the few whose count only git can make (diff drivers, filters).
  std::map<std::string, CountAttributes, std::less<>> attributes;
};

UntrackedListing list_untracked(const std::string& worktree_path) {
  UntrackedListing listing;
  auto others = run_git_raw(worktree_path, {"ls-files", "--others", "--exclude-standard", "-z"}, kWd);
  if (!others || !others->ok()) return listing;
  listing.listed = true;
  listing.paths = std::move(others->out);
  if (listing.paths.empty()) return listing;
  auto checked = run_git_raw_input(worktree_path,
                                   {"check-attr", "-z", "--stdin", "diff", "filter", "working-tree-encoding"},
                                   kWd, listing.paths);
  if (checked && checked->ok()) {
    for (auto& [path, found] : parse_count_attributes(checked->out))
      listing.attributes.insert_or_assign(path, found);
  }
  return listing;
}

}  // namespace

Result<WorktreeChanges> get_worktree_changes(const std::string& worktree_path) {
  WorktreeChanges changes;
  changes.default_branch = resolve_remote_default_branch(worktree_path);
  const std::string& d = changes.default_branch;

  auto status = run_git_raw(worktree_path, {"status", "--porcelain=v2", "--branch", "-z"}, kWd);
  if (!status) return failf("git status failed: {}", status.error());
  auto lists = parse_porcelain_v2(status->out);
  changes.staged = std::move(lists.staged);
  changes.unstaged = std::move(lists.unstaged);
  changes.conflicted = std::move(lists.conflicted);
  // A rebase replays on a detached HEAD: only then is git's state folder worth a look.
  if (lists.detached) changes.rebase = read_rebase_state(worktree_path);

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
  // The untracked files and their attributes do not depend on the default branch, so they are
  // listed while the branch is looked up and the diff runs.
  auto untracked_listing = std::async(std::launch::async | std::launch::deferred,
                                      [&worktree_path] { return list_untracked(worktree_path); });

  DiffStats stats;
  const std::string d = resolve_remote_default_branch(worktree_path);

  // One diff gives both listings: the raw records (with the status letters) first, then the
  // numeric ones.
  auto diff = run_git_raw(worktree_path, with_revision({"diff", "--raw", "--numstat", "-z"}, d), kWd);
  if (!diff) return failf("git diff --numstat failed: {}", diff.error());
  if (!diff->ok()) return stats;
  const auto [name_status, numstat] = split_raw_and_numstat(diff->out);

  std::set<std::string> listed;  // raw path bytes
  for (auto& entry : parse_numstat(numstat)) {
    stats.total_additions = saturating_add(stats.total_additions, entry.additions);
    stats.total_deletions = saturating_add(stats.total_deletions, entry.deletions);
    stats.files.push_back({path_text(entry.path), entry.additions, entry.deletions, FileStatus::Modified});
    listed.insert(std::move(entry.path));
  }
  std::map<std::string, FileStatus> status_of;
  for (auto& change : parse_name_status(name_status)) status_of[change.path] = change.status;
  for (auto& file : stats.files) {
    if (auto it = status_of.find(file.path); it != status_of.end()) file.status = it->second;
  }

  const UntrackedListing others = untracked_listing.get();
  if (!others.listed) return stats;
  std::vector<std::string_view> untracked;
  for (auto raw_path : nul_fields(others.paths)) {
    if (raw_path.empty() || listed.contains(std::string(raw_path))) continue;
    untracked.push_back(raw_path);
  }
  if (untracked.empty()) return stats;
  const auto& attributes = others.attributes;
  const std::filesystem::path folder = worktree_path;
  for (auto raw_path : untracked) {
    const auto found = attributes.find(raw_path);
    const CountAttributes given = found == attributes.end() ? CountAttributes{} : found->second;
    std::optional<std::uint32_t> additions = count_added_lines(folder / std::string(raw_path), given);
    if (!additions) {
      // git's no-index diff exits 1 when the two differ, so only its output is read.
      additions = 0;
      auto added = run_git(
          worktree_path, {"diff", "--no-index", "--numstat", "--", "/dev/null", std::string(raw_path)}, kWd);
      if (added) {
        const auto lines = lines_of(added->out);
        if (!lines.empty()) additions = read_count(lines.front().substr(0, lines.front().find('\t')));
      }
    }
    stats.total_additions = saturating_add(stats.total_additions, *additions);
    stats.files.push_back({path_text(raw_path), *additions, 0, FileStatus::Added});
  }
  return stats;
}

}  // namespace velquist::git
