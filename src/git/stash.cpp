#include "git/stash.h"

#include <charconv>
#include <set>

#include "git/runner.h"

namespace velquist::git {

namespace {

constexpr auto kWd = Form::WorkingDir;

struct ListedEntry {
  std::uint32_t number = 0;
  std::string commit;
  std::string subject;
};

// Which entries of the repository's one stash a working copy sees: those made on its own
// branch, and in the project's own folder also those whose branch no worktree has checked out
// (made there before it switched branches, or in a workstream that is gone).
struct Scope {
  std::string label;
  bool project_folder = false;
  std::set<std::string, std::less<>> checked_out;

  bool contains(std::string_view subject) const {
    const auto branch = stash_branch(subject);
    if (!branch) return false;
    if (*branch == label) return true;
    return project_folder && *branch != "(no branch)" && !checked_out.contains(*branch);
  }
};

// The scope of a working copy. Its label is what git writes into a stash subject for its HEAD:
// the branch's name without "refs/heads/", or "(no branch)" when HEAD is detached.
Result<Scope> scope_of(const std::string& folder, std::string_view start_text) {
  Scope scope;
  auto r = run_git(folder, {"symbolic-ref", "--quiet", "HEAD"}, kWd);
  if (!r) return failf("{}{}", start_text, r.error());
  constexpr std::string_view kHeads = "refs/heads/";
  const std::string ref = r->out_trimmed();
  scope.label = !r->ok() || !ref.starts_with(kHeads) ? std::string("(no branch)") : ref.substr(kHeads.size());

  auto dirs = run_git(folder, {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir"}, kWd);
  if (!dirs) return failf("{}{}", start_text, dirs.error());
  const auto lines = lines_of(dirs->out);
  scope.project_folder = dirs->ok() && lines.size() == 2 && lines[0] == lines[1];
  if (!scope.project_folder) return scope;
  auto worktrees = run_git(folder, {"worktree", "list", "--porcelain"}, kWd);
  if (!worktrees) return failf("{}{}", start_text, worktrees.error());
  constexpr std::string_view kBranchLine = "branch refs/heads/";
  for (auto line : lines_of(worktrees->out)) {
    if (line.starts_with(kBranchLine)) scope.checked_out.emplace(line.substr(kBranchLine.size()));
  }
  return scope;
}

std::uint32_t selector_number(std::string_view selector, std::uint32_t fallback) {
  // "stash@{3}"
  const auto open = selector.find("@{");
  if (open == std::string_view::npos || !selector.ends_with('}')) return fallback;
  const auto digits = selector.substr(open + 2, selector.size() - open - 3);
  std::uint32_t n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (error != std::errc() || end != digits.data() + digits.size()) return fallback;
  return n;
}

// The entries of the whole repository's stash that `scope` sees, newest first.
std::vector<ListedEntry> entries_in(std::string_view output, const Scope& scope) {
  std::vector<ListedEntry> entries;
  std::uint32_t line_number = 0;
  for (auto line : lines_of(output)) {
    // selector, commit, subject
    const auto first = line.find('\x1f');
    const auto second = first == std::string_view::npos ? first : line.find('\x1f', first + 1);
    ListedEntry entry{line_number, {}, std::string(line)};
    if (second != std::string_view::npos) {
      entry.number = selector_number(line.substr(0, first), line_number);
      entry.commit = std::string(line.substr(first + 1, second - first - 1));
      entry.subject = std::string(line.substr(second + 1));
    }
    ++line_number;
    if (scope.contains(entry.subject)) entries.push_back(std::move(entry));
  }
  return entries;
}

const Args kListArgs = {"stash", "list", "--format=%gd%x1f%H%x1f%gs"};

}  // namespace

std::optional<std::string_view> stash_branch(std::string_view subject) {
  // Branch names cannot hold ":", so the label ends at the first ": ".
  for (std::string_view prefix : {"WIP on ", "On "}) {
    if (!subject.starts_with(prefix)) continue;
    const auto rest = subject.substr(prefix.size());
    const auto colon = rest.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    return rest.substr(0, colon);
  }
  return std::nullopt;
}

Json to_json(const StashEntry& entry) {
  Json out = Json::object();
  out["index"] = entry.index;
  out["message"] = entry.message;
  return out;
}

Status stash_push(const std::string& worktree_path, const std::optional<std::string>& message) {
  Args args = {"stash", "push", "--include-untracked"};
  if (message) {
    args.push_back("-m");
    args.push_back(*message);
  }
  // Untracked files are taken: the app's own folder (worktrees, which are repositories of their
  // own) must stay where it is.
  exclude_app_folder(worktree_path, args);
  auto r = run_git(worktree_path, args, kWd);
  if (!r) return failf("git stash push failed: {}", r.error());
  if (!r->ok()) return failf("git stash push failed: {}", r->err_trimmed());
  return {};
}

Status stash_pop(const std::string& worktree_path) {
  VQ_TRY(auto scope, scope_of(worktree_path, "git stash pop failed: "));
  // The entry is named by its number, which a push from another worktree shifts: the number is
  // used only while it still names the commit that was chosen.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto listed = run_git(worktree_path, kListArgs, kWd);
    if (!listed) return failf("git stash pop failed: {}", listed.error());
    if (!listed->ok()) return failf("git stash pop failed: {}", listed->err_trimmed());
    const auto entries = entries_in(listed->out, scope);
    if (entries.empty()) return fail("git stash pop failed: No stash entries found.");
    const auto selector = fmt::format("stash@{{{}}}", entries.front().number);

    auto now = run_git(worktree_path, {"rev-parse", "--verify", "--quiet", selector}, kWd);
    if (!now) return failf("git stash pop failed: {}", now.error());
    if (!now->ok() || now->out_trimmed() != entries.front().commit) continue;
    auto r = run_git(worktree_path, Args{"stash", "pop", selector}, kWd);
    if (!r) return failf("git stash pop failed: {}", r.error());
    if (!r->ok()) return failf("git stash pop failed: {}", r->err_trimmed());
    return {};
  }
  return fail("git stash pop failed: the stash kept changing; nothing was restored, try again");
}

Result<std::vector<StashEntry>> stash_list(const std::string& worktree_path) {
  VQ_TRY(auto scope, scope_of(worktree_path, "git stash list failed: "));
  auto r = run_git(worktree_path, kListArgs, kWd);
  if (!r) return failf("git stash list failed: {}", r.error());
  std::vector<StashEntry> entries;
  if (!r->ok()) return entries;
  for (auto& entry : entries_in(r->out, scope))
    entries.push_back(StashEntry{entry.number, std::move(entry.subject)});
  return entries;
}

}  // namespace velquist::git
