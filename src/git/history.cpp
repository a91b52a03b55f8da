/*
 * Answers questions about a branch by running git and reading its output; nothing is kept between
 * calls. branch_history works in steps, each needing the one before: default branch, existence,
 * fork point, then commits, counts and merge info. main_commits_since_fork starts from the same
 * fork point but lists the default branch's side. A missing branch or fork point is not an error:
 * it gives a partial or empty answer.
 */
#include "git/history.h"

#include <algorithm>
#include <charconv>

#include "git/default_branch.h"
#include "git/json_list.h"
#include "git/runner.h"

namespace velquist::git {

namespace {

constexpr auto kDir = Form::WorkingDir;

// Counts of "rev-list --left-right --count": "<behind>\t<ahead>".
std::pair<std::uint32_t, std::uint32_t> read_counts(const std::string& text) {
  const auto tab = text.find('\t');
  // Exactly one tab is accepted; other text counts as 0 and 0.
  if (tab == std::string::npos || text.find('\t', tab + 1) != std::string::npos) return {0, 0};
  auto number = [](std::string_view piece) -> std::uint32_t {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The whole piece must be a number that fits 32 bits: "12" gives 12, while "12x", an empty
    // piece or an overflow gives 0.
    return ec == std::errc() && end == piece.data() + piece.size() && !piece.empty() ? value : 0;
  };
  const std::string_view all = text;
  return {number(all.substr(0, tab)), number(all.substr(tab + 1))};
}

// "<abbreviated hash> <subject>" of the newest commit a log query finds.
std::optional<std::pair<std::string, std::string>> newest_match(const std::filesystem::path& folder,
                                                                Args args) {
  auto r = run_git(folder, args, kDir);
  if (!r || !r->ok()) return std::nullopt;
  const auto line = r->out_trimmed();
  if (line.empty()) return std::nullopt;
  const auto space = line.find(' ');
  // A line without a space is a hash alone, so the subject is empty.
  if (space == std::string::npos) return std::pair{line, std::string()};
  return std::pair{line.substr(0, space), line.substr(space + 1)};
}

// An extended regular expression that matches the branch name as a whole word: not as a part
// of a longer branch name ("velquist/fix" must not match "velquist/fix-2").
std::string whole_name_pattern(std::string_view branch) {
  std::string escaped;
  for (char c : branch) {
    // Branch names may hold characters that mean something in a pattern, such as "." or "+";
    // escaped, they match only themselves.
    if (std::string_view(".[](){}*+?^$|\\").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  constexpr std::string_view kNameChar = "[:alnum:]/._-";
  // The name must stand at a line's start or end, or next to a character outside the set. The "-"
  // comes last in the set so that it is literal and does not form a range. For "a.b" the result is
  // (^|[^[:alnum:]/._-])a\.b($|[^[:alnum:]/._-]).
  return fmt::format("(^|[^{0}]){1}($|[^{0}])", kNameChar, escaped);
}

}  // namespace

Json to_json(const MergeInfo& info) {
  Json out = Json::object();
  out["mergeHash"] = info.merge_hash;
  out["mergeType"] = info.merge_type;
  out["mergeMessage"] = info.merge_message;
  return out;
}

Json to_json(const BranchHistory& history) {
  Json out = Json::object();
  out["defaultBranch"] = history.default_branch;
  out["branchName"] = history.branch_name;
  out["branchExists"] = history.branch_exists;
  out["commits"] = list_json(history.commits);
  // The key is present even without merge info, with null as its value.
  out["mergeInfo"] = history.merge_info ? to_json(*history.merge_info) : Json(nullptr);
  out["ahead"] = history.ahead;
  out["behind"] = history.behind;
  return out;
}

Json to_json(const DefaultBranchHistory& history) {
  Json out = Json::object();
  out["defaultBranch"] = history.default_branch;
  out["commits"] = list_json(history.commits);
  return out;
}

// With other wording here, detect_merge_info would no longer find merges already made with this
// text and would report those branches as "squash".
std::string merge_commit_message(const std::string& branch) {
  return fmt::format("Merge branch '{}'", branch);
}

bool branch_exists(const std::filesystem::path& folder, const std::string& branch) {
  // The full ref name keeps a tag or a hash that reads like the branch from passing as one.
  auto r = run_git(folder, {"rev-parse", "--verify", "refs/heads/" + branch}, kDir);
  return r && r->ok();
}

// The order of the two searches decides the type: a merge commit with the exact message wins even
// when a newer ordinary commit also mentions the branch.
std::optional<MergeInfo> detect_merge_info(const std::filesystem::path& folder,
                                           const std::string& default_branch, const std::string& branch) {
  auto contained =
      run_git(folder, {"merge-base", "--is-ancestor", "--end-of-options", branch, default_branch}, kDir);
  if (!contained || !contained->ok()) return std::nullopt;
  // The merge commit git_merge writes, matched literally; %h %s is the one-line log without any
  // decoration the user's configuration might add.
  if (auto merge = newest_match(folder, {"log", "--merges", "--format=%h %s", "--fixed-strings",
                                         "--grep=" + merge_commit_message(branch), "-1", "--end-of-options",
                                         default_branch, "--"})) {
    return MergeInfo{merge->first, "merge", merge->second};
  }
  if (auto other = newest_match(
          folder, {"log", "--no-merges", "--format=%h %s", "--extended-regexp",
                   "--grep=" + whole_name_pattern(branch), "-1", "--end-of-options", default_branch, "--"})) {
    return MergeInfo{other->first, "squash", other->second};
  }
  // The tip is contained but neither search found a commit, as after a fast-forward; the empty
  // hash tells the caller there is none to show.
  return MergeInfo{"", "squash", "Branch was merged"};
}

Result<BranchHistory> branch_history(const std::string& project_path, const std::string& branch_name) {
  VQ_CHECK(check_not_option("branch name", branch_name));
  const std::filesystem::path folder = project_path;
  BranchHistory history;
  history.default_branch = resolve_local_default_branch(folder);
  history.branch_name = branch_name;
  if (!branch_exists(folder, branch_name)) return history;
  history.branch_exists = true;

  auto base = run_git(folder, {"merge-base", "--end-of-options", history.default_branch, branch_name}, kDir);
  if (!base) return failf("git merge-base failed: {}", base.error());
  const auto fork = base->out_trimmed();
  // Only the output is looked at, not the exit code: unrelated histories and a default branch that
  // does not exist both print no hash, and both end here with no commits and zero counts.
  if (fork.empty()) return history;

  auto own = run_git(
      folder, {"log", std::string(kLogFormat), "--end-of-options", fork + ".." + branch_name, "--"}, kDir);
  if (own && own->ok()) history.commits = read_commit_lines(own->out);
  // The range above leaves out its own starting point, so the fork commit is read separately.
  auto fork_commit =
      run_git(folder, {"log", std::string(kLogFormat), "-1", "--end-of-options", fork, "--"}, kDir);
  if (fork_commit && fork_commit->ok()) {
    if (auto commit = parse_log_line(fork_commit->out_trimmed()))
      history.commits.push_back(std::move(*commit));
  }
  // Git's order is kept for equal timestamps, so the fork point, added last, stays below the
  // branch's commits of the same second. The key is the author date: a commit written before the
  // fork commit and rebased later sorts below it.
  std::stable_sort(history.commits.begin(), history.commits.end(),
                   [](const CommitInfo& a, const CommitInfo& b) { return a.timestamp > b.timestamp; });

  // Three dots count the commits that only one side has. The default branch must stay on the left,
  // as read_counts returns left then right: "2\t3" means behind 2, ahead 3.
  auto counts = run_git(folder,
                        {"rev-list", "--left-right", "--count", "--end-of-options",
                         history.default_branch + "..." + branch_name, "--"},
                        kDir);
  if (counts && counts->ok()) std::tie(history.behind, history.ahead) = read_counts(counts->out_trimmed());

  history.merge_info = detect_merge_info(folder, history.default_branch, branch_name);
  return history;
}

Result<DefaultBranchHistory> default_branch_history(const std::string& project_path, std::uint32_t limit) {
  const std::filesystem::path folder = project_path;
  DefaultBranchHistory history;
  history.default_branch = resolve_local_default_branch(folder);
  auto log = run_git(folder,
                     {"log", std::string(kLogFormat), fmt::format("-n{}", limit), "--end-of-options",
                      history.default_branch, "--"},
                     kDir);
  if (!log) return failf("git log failed: {}", log.error());
  // A log that git refuses, as in a repository without commits, leaves the list empty and is not
  // an error.
  if (log->ok()) history.commits = read_commit_lines(log->out);
  return history;
}

Result<std::vector<CommitInfo>> main_commits_since_fork(const std::string& project_path,
                                                        const std::string& branch_name) {
  VQ_CHECK(check_not_option("branch name", branch_name));
  const std::filesystem::path folder = project_path;
  const auto default_branch = resolve_local_default_branch(folder);
  auto base = run_git(folder, {"merge-base", "--end-of-options", default_branch, branch_name}, kDir);
  if (!base) return failf("git merge-base failed: {}", base.error());
  const auto fork = base->out_trimmed();
  // Also the way out for a branch that does not exist, which has no check of its own here.
  if (fork.empty()) return std::vector<CommitInfo>{};
  // With A, B, C, D on the default branch and a fork at B, this lists D and C; B itself is left
  // out, unlike in branch_history.
  auto log = run_git(
      folder, {"log", std::string(kLogFormat), "--end-of-options", fork + ".." + default_branch, "--"}, kDir);
  if (!log) return failf("git log failed: {}", log.error());
  if (!log->ok()) return std::vector<CommitInfo>{};
  return read_commit_lines(log->out);
}

}  // namespace velquist::git
