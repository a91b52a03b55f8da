#include "git/stash.h"

#include <charconv>

#include "git/runner.h"

namespace velquist::git {

namespace {

constexpr auto kWd = Form::WorkingDir;

struct ListedEntry {
  std::uint32_t number = 0;
  std::string subject;
};

// The label git writes into a stash subject for the working copy's HEAD: the branch's name
// without "refs/heads/", or "(no branch)" when HEAD is detached.
Result<std::string> head_label(const std::string& folder, std::string_view start_text) {
  auto r = run_git(folder, {"symbolic-ref", "--quiet", "HEAD"}, kWd);
  if (!r) return failf("{}{}", start_text, r.error());
  constexpr std::string_view kHeads = "refs/heads/";
  const std::string ref = r->out_trimmed();
  if (!r->ok() || !ref.starts_with(kHeads)) return std::string("(no branch)");
  return ref.substr(kHeads.size());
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

// The entries of the whole repository's stash that were made on `label`, newest first.
std::vector<ListedEntry> entries_on(std::string_view output, std::string_view label) {
  std::vector<ListedEntry> entries;
  std::uint32_t line_number = 0;
  for (auto line : lines_of(output)) {
    const auto sep = line.find('\x1f');
    const std::string_view subject = sep == std::string_view::npos ? line : line.substr(sep + 1);
    const std::uint32_t number =
        sep == std::string_view::npos ? line_number : selector_number(line.substr(0, sep), line_number);
    ++line_number;
    if (stash_branch(subject) == label) entries.push_back({number, std::string(subject)});
  }
  return entries;
}

const Args kListArgs = {"stash", "list", "--format=%gd%x1f%gs"};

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
  auto r = run_git(worktree_path, args, kWd);
  if (!r) return failf("git stash push failed: {}", r.error());
  if (!r->ok()) return failf("git stash push failed: {}", r->err_trimmed());
  return {};
}

Status stash_pop(const std::string& worktree_path) {
  VQ_TRY(auto label, head_label(worktree_path, "git stash pop failed: "));
  auto listed = run_git(worktree_path, kListArgs, kWd);
  if (!listed) return failf("git stash pop failed: {}", listed.error());
  if (!listed->ok()) return failf("git stash pop failed: {}", listed->err_trimmed());
  const auto entries = entries_on(listed->out, label);
  if (entries.empty()) return fail("git stash pop failed: No stash entries found.");

  auto r =
      run_git(worktree_path, Args{"stash", "pop", fmt::format("stash@{{{}}}", entries.front().number)}, kWd);
  if (!r) return failf("git stash pop failed: {}", r.error());
  if (!r->ok()) return failf("git stash pop failed: {}", r->err_trimmed());
  return {};
}

Result<std::vector<StashEntry>> stash_list(const std::string& worktree_path) {
  VQ_TRY(auto label, head_label(worktree_path, "git stash list failed: "));
  auto r = run_git(worktree_path, kListArgs, kWd);
  if (!r) return failf("git stash list failed: {}", r.error());
  std::vector<StashEntry> entries;
  if (!r->ok()) return entries;
  for (auto& entry : entries_on(r->out, label))
    entries.push_back(StashEntry{entry.number, std::move(entry.subject)});
  return entries;
}

}  // namespace velquist::git
