#include "git/merge.h"

#include <filesystem>
#include <optional>

#include "git/default_branch.h"
#include "git/history.h"
#include "git/runner.h"
#include "platform/process.h"

namespace velquist::git {

namespace {

GitOpResult refused(std::string message) {
  return GitOpResult{false, std::move(message)};
}

// A cancelled merge leaves the default branch where it was, and says so.
GitOpResult cancelled(std::string_view why, std::string_view default_name) {
  return refused(fmt::format("Merge cancelled: {}; {} is as it was", why, default_name));
}

// update-ref was ended (its reference-transaction hook hung, say) once the branch may have moved:
// put it back where it was, only if it is still at our commit.
GitOpResult undo_stopped_move(const std::filesystem::path& folder, const std::string& target,
                              const std::string& target_tip, const std::string& commit,
                              const std::string& branch_name, std::string_view default_name,
                              const GitOutput& update) {
  const auto why = update.err_trimmed();
  platform::CancelScope detached(nullptr);  // putting main back answers to no cancel
  const std::string_view head = update.cancelled ? "Merge cancelled" : "Merge failed";
  auto now = run_git(folder, {"rev-parse", "--verify", "--quiet", target}, Form::DashC);
  if (now && now->ok() && now->out_trimmed() == commit) {
    const auto log_message =
        fmt::format("{}undo stopped merge of {} into {}", kRefMoveMessagePrefix, branch_name, default_name);
    auto back =
        run_git(folder, without_user_hooks({"update-ref", "-m", log_message, target, target_tip, commit}),
                Form::DashC);
    if (!back || !back->ok()) {
      return refused(fmt::format("{}: {}, but {} could not be put back at {}: {}", head, why, default_name,
                                 target_tip.substr(0, 7), back ? back->err_trimmed() : back.error().message));
    }
  }
  return refused(fmt::format("{}: {}; {} is as it was", head, why, default_name));
}

// Tree, commit, branch update; a squash gives the commit the default branch as its only parent.
// Every step answers to a cancel of the call: up to update-ref nothing has changed, and an
// update-ref that was ended is undone.
Result<GitOpResult> merge_into_default(const std::string& project_path, const std::string& branch_name,
                                       bool squash, const std::string& message, std::string_view done_text) {
  const std::filesystem::path folder = project_path;
  const auto target = "refs/heads/" + resolve_default_branch(folder);
  VQ_TRY(const auto target_tip, resolve_ref(folder, target));
  VQ_TRY(const auto branch_tip, resolve_ref(folder, branch_name));
  const auto default_name = target.substr(std::string_view("refs/heads/").size());
  // A branch whose tip the default branch holds already (its last commit was refused by a hook,
  // say) has nothing to bring: a merge commit then would record a merge that merged nothing.
  auto contained = run_git(folder, {"merge-base", "--is-ancestor", branch_tip, target_tip}, Form::DashC);
  if (!contained) return failf("git merge-base failed: {}", contained.error());
  if (contained->cancelled) return cancelled(contained->err_trimmed(), default_name);
  if (contained->ok()) {
    return refused(
        fmt::format("Nothing to merge: {} has no commits that {} lacks", branch_name, default_name));
  }

  auto tree_run = run_git(folder, {"merge-tree", "--write-tree", target_tip, branch_tip}, Form::DashC);
  if (!tree_run) return failf("git merge-tree failed: {}", tree_run.error());
  if (tree_run->cancelled) return cancelled(tree_run->err_trimmed(), default_name);
  if (!tree_run->ok()) return refused("Merge conflicts detected:\n" + tree_run->out_trimmed());
  const auto lines = lines_of(tree_run->out);
  const auto tree = lines.empty() ? std::string() : trimmed(lines.front());
  if (tree.empty()) return refused("merge-tree produced no output");
  if (squash) {
    auto target_tree = run_git(folder, {"rev-parse", target_tip + "^{tree}"}, Form::DashC);
    if (target_tree && target_tree->cancelled) return cancelled(target_tree->err_trimmed(), default_name);
    if (target_tree && target_tree->ok() && target_tree->out_trimmed() == tree) {
      return refused(
          fmt::format("Nothing to merge: {} already holds every change of {}", default_name, branch_name));
    }
  }

  Args commit_args = {"commit-tree", tree, "-p", target_tip};
  if (!squash) {
    commit_args.push_back("-p");
    commit_args.push_back(branch_tip);
  }
  commit_args.push_back("-m");
  commit_args.push_back(message);
  auto commit_run = run_git(folder, commit_args, Form::DashC);
  if (!commit_run) return failf("git commit-tree failed: {}", commit_run.error());
  // A commit made but not yet on any branch is harmless: nothing reaches it.
  if (commit_run->cancelled) return cancelled(commit_run->err_trimmed(), default_name);
  if (!commit_run->ok()) return refused("Commit creation failed: " + commit_run->err_trimmed());
  const auto commit = commit_run->out_trimmed();
  // The last moment a cancel costs nothing to honour.
  if (platform::cancel_requested()) return cancelled("cancelled", default_name);

  // The tip read at the start is the expected old value: if anything moved the branch since (a
  // second merge, a commit in the project folder), git refuses and no commit is lost.
  // The reflog entry, with a message of ours, records where the branch was: the sync of a
  // folder that has it checked out trusts only that record (see sync.cpp).
  const auto log_message = fmt::format("{}{} {} into {}", kRefMoveMessagePrefix,
                                       squash ? "squash-merge" : "merge", branch_name, default_name);
  auto update = run_git(
      folder, {"update-ref", "--create-reflog", "-m", log_message, target, commit, target_tip}, Form::DashC);
  if (!update) return failf("git update-ref failed: {}", update.error());
  if (update->cancelled || update->timed_out) {
    return undo_stopped_move(folder, target, target_tip, commit, branch_name, default_name, *update);
  }
  if (!update->ok()) {
    auto now = run_git(folder, {"rev-parse", "--verify", "--quiet", target}, Form::DashC);
    if (now && now->ok() && now->out_trimmed() != target_tip) {
      return refused(
          fmt::format("Failed to update branch: {} moved while the merge ran; nothing was changed, try again",
                      default_name));
    }
    return refused("Failed to update branch: " + update->err_trimmed());
  }
  return GitOpResult{true, std::string(done_text)};
}

}  // namespace

Result<GitOpResult> merge(const std::string& project_path, const std::string& branch_name,
                          const std::string& /*worktree_slug*/) {
  return merge_into_default(project_path, branch_name, false, merge_commit_message(branch_name),
                            "Merged successfully");
}

Result<GitOpResult> squash_merge(const std::string& project_path, const std::string& branch_name,
                                 const std::string& /*worktree_slug*/, const std::string& commit_message) {
  return merge_into_default(project_path, branch_name, true, commit_message, "Squash merged successfully");
}

}  // namespace velquist::git
