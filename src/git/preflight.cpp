/*
 * Decides whether a branch is ready to be merged into the default branch by running git and
 * parsing its output. merge_preflight looks at the two working folders, then the upstream count,
 * then a trial merge, and adds each outcome to one list from which readiness follows. A status or
 * merge-tree command that cannot be run ends the whole preflight with an error, while a failed
 * count leaves its check passing and an unresolved ref fails the last one.
 */
#include "git/preflight.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <span>

#include "git/default_branch.h"
#include "git/json_list.h"
#include "git/runner.h"

namespace velquist::git {

namespace {

constexpr std::string_view kUnresolved = "(could not resolve branch refs)";

// The check passes exactly when files is empty, so that is read before files is moved away. The
// caller builds failed_text either way, and a pass drops it.
PreflightCheck make_check(std::string key, std::vector<std::string> files, std::string_view passed_text,
                          std::string failed_text) {
  PreflightCheck check;
  check.key = std::move(key);
  check.passed = files.empty();
  check.message = check.passed ? std::string(passed_text) : std::move(failed_text);
  check.files = std::move(files);
  return check;
}

Result<std::vector<std::string>> dirty_files(const std::filesystem::path& folder,
                                             std::string_view start_text) {
  auto status = run_git_raw(folder, {"status", "--porcelain", "-z"}, Form::WorkingDir);
  if (!status) return failf("{}{}", start_text, status.error());
  return status_entries(status->out);  // a failing status prints nothing: the check passes
}

// Accepts only a whole decimal number: "+3" gives 3, the plus being removed because from_chars
// rejects it. Empty text, "12x" and values beyond 32 bits all give 0, which a caller cannot tell
// from a real zero.
std::uint32_t read_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// A command that could not run and a revision git does not know both come back as an empty string,
// which merge_preflight takes as unresolved.
std::string commit_of(const std::filesystem::path& folder, const std::string& rev) {
  auto r = run_git(folder, {"rev-parse", rev}, Form::DashC);
  return r && r->ok() ? r->out_trimmed() : std::string();
}

}  // namespace

Json to_json(const PreflightCheck& check) {
  Json out = Json::object();
  out["key"] = check.key;
  out["passed"] = check.passed;
  out["message"] = check.message;
  out["files"] = check.files;
  return out;
}

Json to_json(const MergeReadiness& readiness) {
  Json out = Json::object();
  out["checks"] = list_json(readiness.checks);
  out["ready"] = readiness.ready;
  return out;
}

std::vector<std::string> status_entries(std::string_view raw) {
  std::vector<std::string> entries;
  const auto fields = nul_fields(raw);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto field = fields[i];
    if (field.empty()) continue;
    // A full entry is two status letters, a space and the path. Anything shorter is passed on
    // whole, which keeps field[1] and substr(3) below in range.
    if (field.size() < 3) {
      entries.push_back(decode(field));
      continue;
    }
    // Either status column can mark a rename or copy. The old name is the next field and is
    // consumed here, or it would be listed as an entry of its own: "R  new.txt" then "old.txt"
    // gives "old.txt -> new.txt".
    const bool renamed = field[0] == 'R' || field[0] == 'C' || field[1] == 'R' || field[1] == 'C';
    auto path = decode(field.substr(3));
    // -z gives a rename as "XY new\0old"; shown as git's line form shows it.
    if (renamed && i + 1 < fields.size()) path = decode(fields[++i]) + " -> " + path;
    entries.push_back(std::move(path));
  }
  return entries;
}

std::vector<std::string> content_conflicts(std::string_view raw) {
  // <tree>\0 <conflicted path>\0 ... \0 then messages: <n>\0 <path>\0 x n <type>\0 <text>\0
  std::vector<std::string> files;
  const auto fields = nul_fields(raw);
  // The path list does not say what kind of conflict each file has, so it is skipped up to the
  // empty field that ends it.
  std::size_t i = 1;
  while (i < fields.size() && !fields[i].empty()) ++i;
  ++i;
  while (i < fields.size()) {
    std::size_t count = 0;
    const auto f = fields[i];
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), count);
    // A message spans count + 3 fields: "1", "a.txt", the type and the text make four. A bad count
    // or a cut-off message ends the parse, keeping the files found so far.
    if (ec != std::errc() || end != f.data() + f.size() || i + 1 + count + 2 > fields.size()) break;
    const auto paths = std::span(fields).subspan(i + 1, count);
    const auto type = fields[i + 1 + count];
    // "CONFLICT (contents)" is git's stable, untranslated name for content and add/add conflicts.
    if (type == "CONFLICT (contents)") {
      for (auto p : paths) files.push_back(decode(p));
    }
    i += count + 3;
  }
  return files;
}

Result<MergeReadiness> merge_preflight(const std::string& project_path, const std::string& worktree_path,
                                       const std::string& branch_name) {
  // The name later reaches rev-parse as a bare argument, so this comes before any git command.
  VQ_CHECK(check_not_option("branch name", branch_name));
  const std::filesystem::path project = project_path;
  MergeReadiness readiness;

  VQ_TRY(auto worktree_files, dirty_files(worktree_path, "git status (worktree) failed: "));
  // Counted before the move: the arguments of make_check have no fixed evaluation order, so the
  // text could otherwise see an emptied vector.
  const auto worktree_count = worktree_files.size();
  readiness.checks.push_back(make_check("worktree_dirty", std::move(worktree_files), "Worktree is clean",
                                        fmt::format("{} uncommitted file(s) in worktree", worktree_count)));

  VQ_TRY(auto main_files, dirty_files(project, "git status (main) failed: "));
  const auto main_count = main_files.size();
  readiness.checks.push_back(make_check("main_dirty", std::move(main_files), "Main is clean",
                                        fmt::format("{} uncommitted file(s) on main", main_count)));

  (void)run_git(project, {"fetch", "origin", "--dry-run"}, Form::WorkingDir);

  // The merge moves refs/heads/<default>, whatever the folder has checked out, so that branch and
  // its upstream are what the last two checks look at.
  const auto default_branch = resolve_default_branch(project);
  const auto target = "refs/heads/" + default_branch;
  // Stays 0 when the branch has no upstream or the count fails, and the check then passes.
  std::uint32_t behind = 0;
  // "<branch>@{upstream}" takes the short name only.
  auto counted = run_git(project, {"rev-list", "--count", target + ".." + default_branch + "@{upstream}"},
                         Form::WorkingDir);
  if (counted && counted->ok()) behind = read_count(counted->out_trimmed());
  PreflightCheck behind_check;
  behind_check.key = "main_behind";
  behind_check.passed = behind == 0;
  behind_check.message = behind == 0 ? std::string("Main is up to date")
                                     : fmt::format("Main is {} commit(s) behind remote", behind);
  readiness.checks.push_back(std::move(behind_check));

  std::vector<std::string> conflicts;
  bool probe_passed = false;
  const auto main_commit = commit_of(project, target);
  const auto branch_commit = commit_of(project, branch_name);
  if (main_commit.empty() || branch_commit.empty()) {
    // This placeholder travels in the file list, so the message counts it as 1 file.
    conflicts.emplace_back(kUnresolved);
  } else {
    auto probe =
        run_git_raw(project, {"merge-tree", "--write-tree", "-z", "--name-only", main_commit, branch_commit},
                    Form::DashC);
    if (!probe) return failf("merge-tree failed: {}", probe.error());
    probe_passed = probe->ok();
    // The exit status decides the check, not this list: a modify/delete conflict fails it although
    // no file is collected, and the message then says 0 files.
    if (!probe_passed) conflicts = content_conflicts(probe->out);
  }
  PreflightCheck conflict_check;
  conflict_check.key = "conflicts";
  conflict_check.passed = probe_passed;
  conflict_check.message = probe_passed ? std::string("No merge conflicts")
                                        : fmt::format("{} file(s) with conflicts", conflicts.size());
  conflict_check.files = std::move(conflicts);
  readiness.checks.push_back(std::move(conflict_check));

  readiness.ready = std::all_of(readiness.checks.begin(), readiness.checks.end(),
                                [](const PreflightCheck& c) { return c.passed; });
  return readiness;
}

}  // namespace velquist::git
