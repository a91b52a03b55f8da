#include "git/rebase.h"

#include <filesystem>

#include "git/changes.h"
#include "git/default_branch.h"
#include "git/path_text.h"
#include "git/runner.h"
#include "platform/files.h"
#include "platform/process.h"

namespace velquist::git {

Json to_json(const RebaseResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  out["message"] = result.message;
  out["conflictFiles"] = result.conflict_files;
  return out;
}

namespace {

// After a rebase that was cancelled (or ran out of time): git's half-done rebase is aborted and
// the branch is put back at its old tip if it moved, by compare-and-swap, so that nothing
// someone else did since is lost. The rebase refused to start on uncommitted changes, so the
// files may follow the branch back. The user's hooks stay out of it: one of them hung the rebase.
Status undo_rebase(const std::filesystem::path& folder, const std::string& branch,
                   const std::string& old_tip) {
  if (read_rebase_state(folder.string())) {
    auto aborted = run_git(folder, without_user_hooks({"rebase", "--abort"}), Form::DashC);
    if (!aborted) return failf("git rebase --abort failed: {}", aborted.error());
    if (!aborted->ok()) return failf("git rebase --abort failed: {}", aborted->err_trimmed());
  }
  if (branch.empty()) return {};
  const auto ref = "refs/heads/" + branch;
  auto now = run_git(folder, {"rev-parse", "--verify", "--quiet", ref}, Form::DashC);
  if (!now || !now->ok()) return failf("cannot read {}", branch);
  auto head = run_git(folder, {"symbolic-ref", "--quiet", "HEAD"}, Form::DashC);
  const bool attached = head && head->ok() && head->out_trimmed() == ref;
  if (now->out_trimmed() != old_tip) {
    auto back = run_git(
        folder,
        without_user_hooks({"update-ref", "-m", "rebase: undo a cancelled rebase onto the default branch",
                            ref, old_tip, now->out_trimmed()}),
        Form::DashC);
    if (!back || !back->ok())
      return failf("cannot put {} back: {}", branch, back ? back->err_trimmed() : back.error().message);
    if (attached) {
      auto files = run_git(folder, without_user_hooks({"reset", "--hard", "--quiet"}), Form::DashC);
      if (!files || !files->ok())
        return failf("cannot put the files back: {}", files ? files->err_trimmed() : files.error().message);
    }
  }
  if (!attached) {
    // Ended before git wrote its state, with HEAD already detached onto the default branch.
    auto back = run_git(folder, without_user_hooks({"checkout", "--quiet", "--force", branch}), Form::DashC);
    if (!back || !back->ok())
      return failf("cannot check {} out again: {}", branch,
                   back ? back->err_trimmed() : back.error().message);
  }
  return {};
}

RebaseResult stopped(const std::filesystem::path& folder, const std::string& branch,
                     const std::string& old_tip, const GitOutput& step) {
  const std::string_view head = step.timed_out ? "Rebase failed" : "Rebase cancelled";
  const auto why = step.cancelled || step.timed_out ? step.err_trimmed() : std::string("cancelled");
  // The undoing answers to no cancel: a cancel still pending would refuse one of its steps.
  platform::CancelScope detached(nullptr);
  auto undone = undo_rebase(folder, branch, old_tip);
  if (!undone)
    return RebaseResult{false, fmt::format("{}: {}, and {}", head, why, undone.error().message), {}};
  return RebaseResult{
      false, fmt::format("{}: {}; {} is as it was", head, why, branch.empty() ? "HEAD" : branch), {}};
}

}  // namespace

Result<RebaseResult> rebase_onto_main(const std::string& worktree_path) {
  const std::filesystem::path folder = worktree_path;
  const auto default_branch = resolve_default_branch(folder);
  // origin's HEAD names the branch; a name read as an option must never reach git.
  VQ_CHECK(check_not_option("default branch", default_branch));
  // Where the branch was, so that a cancelled rebase can put it back.
  auto branch_run = run_git(folder, {"symbolic-ref", "--quiet", "--short", "HEAD"}, Form::DashC);
  auto tip_run = run_git(folder, {"rev-parse", "--verify", "--quiet", "HEAD"}, Form::DashC);
  const auto branch = branch_run && branch_run->ok() ? branch_run->out_trimmed() : std::string();
  const auto old_tip = tip_run && tip_run->ok() ? tip_run->out_trimmed() : std::string();

  // Best effort: without a remote, or when git refuses, the rebase uses the local branch as it is.
  auto fetched = run_git(folder, {"fetch", "origin", default_branch + ":" + default_branch}, Form::DashC);
  if (platform::cancel_requested()) {
    const auto why = fetched && fetched->cancelled ? fetched->err_trimmed() : std::string("cancelled");
    return RebaseResult{false, fmt::format("Rebase cancelled: {}; nothing was changed", why), {}};
  }

  // No autostash: the rebase starts only on a clean tree, so that undoing it can reset the files.
  auto rebase =
      run_git(folder, {"rebase", "--no-autostash", "--end-of-options", default_branch}, Form::DashC);
  if (!rebase) return failf("Failed to run git rebase: {}", rebase.error());
  if (rebase->cancelled || rebase->timed_out || platform::cancel_requested()) {
    if (old_tip.empty()) return RebaseResult{false, "Rebase cancelled: " + rebase->err_trimmed(), {}};
    return stopped(folder, branch, old_tip, *rebase);
  }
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
