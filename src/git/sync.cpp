#include "git/sync.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "git/default_branch.h"
#include "git/history.h"
#include "git/merge.h"
#include "git/ref_moves.h"
#include "git/runner.h"

namespace velquist::git {

namespace {

constexpr std::string_view kSyncFailed = "Failed to sync working directory: ";

// Judged now, not from a scan taken earlier: the branch's commits since then (work saved when its
// worktree was removed) count. Merged: no commit the default branch lacks, or every change of the
// branch is on the default branch already (a squash-merge).
Status check_still_merged(const std::filesystem::path& folder, const std::string& branch_name) {
  const auto base = resolve_local_default_branch(folder);
  auto ahead = run_git(folder, {"rev-list", "--count", "--end-of-options", base + ".." + branch_name},
                       Form::WorkingDir);
  if (!ahead) return failf("git rev-list failed: {}", ahead.error());
  if (!ahead->ok())
    return failf("Kept {}: cannot tell whether it is merged into {}: {}", branch_name, base,
                 ahead->err_trimmed());
  const auto count = ahead->out_trimmed();
  if (count == "0") return {};
  VQ_TRY(const bool content_merged, branch_content_merged(folder.string(), branch_name));
  if (content_merged) return {};
  return failf("Kept {}: it now holds {} commit{} that {} lacks; delete it again to throw {} away",
               branch_name, count, count == "1" ? "" : "s", base, count == "1" ? "it" : "them");
}

}  // namespace

Status delete_branch(const std::string& project_path, const std::string& branch_name,
                     const std::optional<bool>& only_if_merged) {
  const std::filesystem::path folder = project_path;
  VQ_CHECK(check_not_option("branch name", branch_name));
  auto checked = run_git(folder, {"check-ref-format", "--branch", branch_name}, Form::WorkingDir);
  if (!checked) return failf("git branch -D failed: {}", checked.error());
  if (!checked->ok()) return failf("Invalid branch name: '{}'", branch_name);
  if (only_if_merged.value_or(false)) VQ_CHECK(check_still_merged(folder, branch_name));
  auto deleted = run_git(folder, {"branch", "-D", "--end-of-options", branch_name}, Form::WorkingDir);
  if (!deleted) return failf("git branch -D failed: {}", deleted.error());
  if (!deleted->ok()) return failf("Failed to delete branch: {}", deleted->err_trimmed());
  return {};
}

// A ref-only merge moves HEAD's branch and leaves the index and files where the branch was. The
// folder may follow only when that is provably so: the branch's reflog must show our own moves
// from some earlier tip up to HEAD, and the index must hold exactly that tip's tree. Then a
// two-tree read-tree from it to HEAD is a checkout that keeps unstaged edits elsewhere and
// refuses, atomically, when one is in the way. Anything else (staged changes, a staged revert
// that happens to equal an older commit, a branch moved by someone else) is refused unchanged.
Status sync_working_dir(const std::string& project_path) {
  const std::filesystem::path folder = project_path;
  auto step = [&](const Args& args) -> Result<GitOutput> {
    auto r = run_git(folder, args, Form::DashC);
    if (!r) return failf("git reset failed: {}", r.error());
    return r;
  };
  VQ_TRY(const auto index_run, step({"write-tree"}));
  if (!index_run.ok()) return failf("{}{}", kSyncFailed, index_run.err_trimmed());
  VQ_TRY(const auto head_run, step({"rev-parse", "--quiet", "HEAD^{commit}", "HEAD^{tree}"}));
  if (!head_run.ok()) return failf("{}{}", kSyncFailed, head_run.err_trimmed());
  const auto head_lines = lines_of(head_run.out);
  if (head_lines.size() != 2) return failf("{}cannot read HEAD", kSyncFailed);
  const auto index_tree = index_run.out_trimmed();
  if (index_tree == trimmed(head_lines[1])) return {};

  // Said where the merge's result shows: why the folder stays behind, and how to bring it up.
  const auto refused = [&] {
    std::string advice;
    if (auto undone = find_undone_move(folder, false); undone && *undone) {
      advice =
          fmt::format(" Commits in the folder are refused until then, so that they cannot undo \"{}\". {}",
                      (*undone)->what, follow_advice(folder, **undone));
    }
    return failf(
        "{}the index holds staged changes, or the folder is not where the branch was before it moved; "
        "nothing was changed.{}",
        kSyncFailed, advice);
  };
  const auto recent = recent_moves(folder);
  if (!recent) return refused();
  std::string base;
  for (const auto& move : recent->moves) {
    VQ_TRY(const auto tree_run, step({"rev-parse", "--verify", "--quiet", move.old_id + "^{tree}"}));
    if (!tree_run.ok()) break;
    if (tree_run.out_trimmed() == index_tree) {
      base = move.old_id;
      break;
    }
  }
  if (base.empty()) return refused();

  // Files only touched since the index last looked would count as edits otherwise.
  VQ_TRY(const auto refreshed, step({"update-index", "-q", "--refresh"}));
  (void)refreshed;
  VQ_TRY(const auto moved, step({"read-tree", "-m", "-u", base, "HEAD"}));
  if (!moved.ok()) {
    return failf("{}local changes are in the way, nothing was changed: {}", kSyncFailed, moved.err_trimmed());
  }
  return {};
}

}  // namespace velquist::git
