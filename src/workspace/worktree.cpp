#include "workspace/worktree.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "git/auto_save_message.h"
#include "git/default_branch.h"
#include "git/runner.h"
#include "platform/errno_text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "platform/uuid.h"

namespace velquist::workspace {

namespace fs = std::filesystem;
using git::Form;

namespace {

constexpr std::string_view kRunGit = "Failed to run git";

bool ignore_block_present(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::status(file, ec))) return false;
  auto text = platform::read_file(file);
  if (!text || !platform::is_valid_utf8(*text)) return false;  // unreadable: taken as empty
  for (auto line : git::lines_of(*text)) {
    const auto trimmed = platform::trim(line);
    if (trimmed == ".velquist/" || trimmed == ".velquist") return true;
  }
  return false;
}

// The app's own folder is ignored through the repository's local exclude file: an entry in the
// project's .gitignore would be a change to the user's files that nobody commits (it blocks the
// first merge, and a stash of it un-ignores the worktrees). An entry the user put in .gitignore
// is honoured as it is.
Status ensure_ignore_block(const fs::path& project) {
  if (ignore_block_present(project / ".gitignore")) return ok();
  VQ_TRY_CONTEXT(
      auto common,
      git::run_git(project, {"rev-parse", "--path-format=absolute", "--git-common-dir"}, Form::WorkingDir),
      kRunGit);
  if (!common.ok()) return failf("Failed to update .git/info/exclude: {}", common.err_trimmed());
  const fs::path info = fs::path(common.out_trimmed()) / "info";
  const auto exclude = info / "exclude";
  if (ignore_block_present(exclude)) return ok();
  std::error_code ec;
  fs::create_directories(info, ec);
  const int fd = ::open(exclude.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return failf("Failed to update .git/info/exclude: {}", platform::errno_text(errno));
  const ssize_t n = ::write(fd, kIgnoreBlock.data(), kIgnoreBlock.size());
  const int err = errno;
  ::close(fd);
  if (n < 0) return fail(platform::errno_text(err));
  if (static_cast<std::size_t>(n) != kIgnoreBlock.size()) return fail(platform::errno_text(EIO));
  return ok();
}

bool ref_exists(const fs::path& project, const std::string& ref) {
  auto r = git::run_git(project, {"rev-parse", "--verify", "--quiet", ref}, Form::WorkingDir);
  return r && r->ok();
}

// Removes git's entry for a worktree at `path` whose folder is gone. Not "git worktree prune":
// that also removes the entry another add of this repository is making at this moment (it has no
// gitdir file yet), and that add then fails.
void forget_worktree_entry(const fs::path& project, const std::string& path) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(fs::path(path) / ".git", ec))) return;
  auto common =
      git::run_git(project, git::without_user_hooks({"rev-parse", "--git-common-dir"}), Form::WorkingDir);
  if (!common || !common->ok()) return;
  fs::path entries = fs::path(common->out_trimmed()) / "worktrees";
  if (entries.is_relative()) entries = project / entries;
  const std::string wanted = (fs::path(path) / ".git").lexically_normal().string();
  for (const auto& entry : fs::directory_iterator(entries, ec)) {
    std::ifstream gitdir(entry.path() / "gitdir");
    std::string points_at;
    if (gitdir && std::getline(gitdir, points_at) &&
        fs::path(points_at).lexically_normal().string() == wanted)
      fs::remove_all(entry.path(), ec);
  }
}

// A failed add must not leave a branch or a folder behind that this attempt made: git creates the
// branch before it checks the new worktree out, and keeps it when the checkout fails. The undoing
// answers to no cancel (one still pending would refuse its steps) and runs without the user's
// hooks: the hook that hung the add would hang its undoing too.
void undo_failed_add(const fs::path& project, const WorktreeInfo& info, bool branch_was_there,
                     bool folder_was_there) {
  platform::CancelScope detached(nullptr);
  std::error_code ec;
  // An add stopped in its post-checkout hook (its time limit, a cancel) has made the whole
  // worktree: this attempt made it, so nothing of the user's is in it.
  if (!folder_was_there && fs::exists(fs::symlink_status(fs::path(info.path) / ".git", ec)))
    (void)git::run_git(project, git::without_user_hooks({"worktree", "remove", "--force", info.path}),
                       Form::WorkingDir);
  if (!folder_was_there && !fs::exists(fs::symlink_status(fs::path(info.path) / ".git", ec)))
    fs::remove_all(info.path, ec);
  forget_worktree_entry(project, info.path);
  // "-D" refuses a branch that some worktree has checked out.
  if (!branch_was_there && ref_exists(project, "refs/heads/" + info.branch_name))
    (void)git::run_git(project, git::without_user_hooks({"branch", "-D", info.branch_name}),
                       Form::WorkingDir);
}

// Why a step of a cancelled call stopped: git's reason when the cancel ended that step, else the
// bare word (the cancel came between steps).
std::string cancel_reason(const git::GitOutput& step) {
  return step.cancelled ? step.err_trimmed() : std::string("cancelled");
}

enum class AddOutcome { Added, Taken, Failed, Cancelled, Raced };

// Another "git worktree add" of the same repository was half-way through making its entry under
// .git/worktrees when this one read them: git gives up on the other's missing file. Trying again
// once that entry is whole succeeds.
bool raced_another_add(const std::string& err) {
  return err.find("failed to read") != std::string::npos && err.find("worktrees") != std::string::npos;
}

constexpr int kAddTries = 5;

Result<std::pair<AddOutcome, std::string>> add_worktree(const fs::path& project, const git::Args& args) {
  // A cancel that came before the add keeps it from being made at all (the run is refused).
  VQ_TRY_CONTEXT(auto run, git::run_git(project, args, Form::WorkingDir), kRunGit);
  if (run.ok()) return std::pair{AddOutcome::Added, std::string()};
  if (run.cancelled || platform::cancel_requested())
    return std::pair{AddOutcome::Cancelled, cancel_reason(run)};
  const auto outcome = run.err.find("already exists") != std::string::npos ? AddOutcome::Taken
                       : raced_another_add(run.err)                        ? AddOutcome::Raced
                                                                           : AddOutcome::Failed;
  return std::pair{outcome, run.err_trimmed()};
}

// Commits whatever the worktree holds beyond its last commit, so that removing the folder loses
// nothing of the agent's work: the branch keeps it.
Status save_uncommitted_work(const fs::path& worktree) {
  std::error_code ec;
  // Only a linked worktree of its own has a .git entry here; a plain leftover folder would make
  // git find the project's repository above it and commit there.
  if (!fs::exists(worktree / ".git", ec)) return ok();
  VQ_TRY_CONTEXT(auto status, git::run_git(worktree, {"status", "--porcelain"}, Form::WorkingDir), kRunGit);
  if (!status.ok())
    return failf("Kept the worktree: cannot check it for uncommitted work: {}", status.err_trimmed());
  if (status.out_trimmed().empty()) return ok();
  VQ_TRY_CONTEXT(auto add, git::run_git(worktree, {"add", "-A"}, Form::WorkingDir), kRunGit);
  if (!add.ok())
    return failf("Kept the worktree: saving its uncommitted work failed: git add failed: {}",
                 add.err_trimmed());
  VQ_TRY_CONTEXT(auto commit,
                 git::run_git(worktree, {"commit", "-q", "-m", git::auto_save_message()}, Form::WorkingDir),
                 kRunGit);
  if (!commit.ok()) {
    auto why = commit.err_trimmed();
    if (why.empty()) why = commit.out_trimmed();
    return failf("Kept the worktree: saving its uncommitted work failed: git commit failed: {}", why);
  }
  return ok();
}

// A worktree on a detached HEAD keeps its commits (the save commit too) only in its own HEAD,
// which removing the folder deletes. Before that, the workstream's branch is moved up to the
// HEAD when that loses nothing, created there when it is gone; a HEAD that some other branch or
// tag already holds needs nothing. Otherwise the worktree stays, with the reason.
Status keep_head_reachable(const fs::path& project, const fs::path& worktree, const std::string& branch) {
  std::error_code ec;
  if (!fs::exists(worktree / ".git", ec)) return ok();
  VQ_TRY_CONTEXT(auto on_branch,
                 git::run_git(worktree, {"symbolic-ref", "--quiet", "HEAD"}, Form::WorkingDir), kRunGit);
  if (on_branch.ok()) return ok();  // commits on a branch stay on it
  VQ_TRY_CONTEXT(auto head,
                 git::run_git(worktree, {"rev-parse", "--verify", "--quiet", "HEAD"}, Form::WorkingDir),
                 kRunGit);
  if (!head.ok()) return ok();  // no commit at all
  const auto commit = head.out_trimmed();
  const auto ref = "refs/heads/" + branch;
  VQ_TRY_CONTEXT(auto tip, git::run_git(project, {"rev-parse", "--verify", "--quiet", ref}, Form::WorkingDir),
                 kRunGit);
  const bool has_branch = tip.ok();
  if (has_branch && tip.out_trimmed() == commit) return ok();
  if (has_branch) {
    VQ_TRY_CONTEXT(
        auto ahead,
        git::run_git(project, {"merge-base", "--is-ancestor", tip.out_trimmed(), commit}, Form::WorkingDir),
        kRunGit);
    if (ahead.ok()) {
      VQ_TRY_CONTEXT(auto moved,
                     git::run_git(project,
                                  {"update-ref", "-m", "velquist: keep the work of a detached HEAD", ref,
                                   commit, tip.out_trimmed()},
                                  Form::WorkingDir),
                     kRunGit);
      if (!moved.ok())
        return failf("Kept the worktree: moving {} to its detached HEAD failed: {}", branch,
                     moved.err_trimmed());
      return ok();
    }
  }
  VQ_TRY_CONTEXT(auto holders,
                 git::run_git(project,
                              {"for-each-ref", "--count=1", "--contains", commit, "refs/heads", "refs/tags",
                               "refs/remotes"},
                              Form::WorkingDir),
                 kRunGit);
  if (holders.ok() && !holders.out_trimmed().empty()) return ok();
  if (!has_branch) {
    VQ_TRY_CONTEXT(
        auto made,
        git::run_git(project,
                     {"update-ref", "-m", "velquist: keep the work of a detached HEAD", ref, commit, ""},
                     Form::WorkingDir),
        kRunGit);
    if (made.ok()) return ok();
    return failf("Kept the worktree: creating {} at its detached HEAD failed: {}", branch,
                 made.err_trimmed());
  }
  return failf(
      "Kept the worktree: its HEAD is detached at {} with commits that no branch holds, and {} has "
      "commits of its own; check a branch out there (or create one) and remove it again",
      commit.substr(0, 12), branch);
}

}  // namespace

Json to_json(const WorktreeInfo& info) {
  return Json{{"path", info.path}, {"branchName", info.branch_name}};
}

Status check_slug(std::string_view slug) {
  const bool bad = slug.empty() ||
                   slug.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
                   slug.find("..") != std::string_view::npos || slug.front() == '-' || slug.front() == '.';
  if (bad) return failf(ErrorKind::refused, "Invalid slug: {}", platform::utf8_lossy(slug));
  return ok();
}

fs::path worktree_folder(const std::string& project_path, const std::string& slug) {
  return fs::path(project_path) / ".velquist" / "worktrees" / slug;
}

Result<WorktreeInfo> create_worktree(const std::string& project_path, const std::string& slug) {
  VQ_CHECK(check_slug(slug));
  const fs::path project(project_path);
  std::error_code ec;
  // A ".git" folder, or the ".git" file of a linked worktree or a submodule.
  if (!fs::exists(fs::symlink_status(project / ".git", ec)))
    return fail(ErrorKind::not_found, "Not a git repository");
  const auto cancelled = [](std::string_view why) {
    return failf(ErrorKind::cancelled, "Worktree creation cancelled: {}; no branch or folder was left", why);
  };
  if (auto ignored = ensure_ignore_block(project); !ignored) {
    if (platform::cancel_requested()) return cancelled("cancelled");
    return std::unexpected(ignored.error());
  }

  const std::string base = git::resolve_local_default_branch(project);
  auto attempt = [&](const std::string& s) -> Result<std::pair<AddOutcome, WorktreeInfo>> {
    WorktreeInfo info{worktree_folder(project_path, s).string(), "velquist/" + s};
    const bool branch_was_there = ref_exists(project, "refs/heads/" + info.branch_name);
    std::error_code ec;
    const bool folder_was_there = fs::exists(fs::symlink_status(info.path, ec));
    // A cancel during the look-ups above may have made them answer wrong: nothing is added, so
    // nothing is undone either.
    if (platform::cancel_requested()) return std::pair{AddOutcome::Cancelled, WorktreeInfo{"cancelled", {}}};
    for (int tries = 1;; ++tries) {
      VQ_TRY(auto added, add_worktree(project, {"worktree", "add", info.path, "-b", info.branch_name, base}));
      if (added.first == AddOutcome::Added) return std::pair{AddOutcome::Added, std::move(info)};
      // "already exists" may be another create of the same slug that won: its branch and folder stay.
      if (added.first != AddOutcome::Taken)
        undo_failed_add(project, info, branch_was_there, folder_was_there);
      if (added.first == AddOutcome::Raced && tries < kAddTries) continue;
      const auto outcome = added.first == AddOutcome::Raced ? AddOutcome::Failed : added.first;
      return std::pair{outcome, WorktreeInfo{added.second, {}}};
    }
  };
  VQ_TRY(auto first, attempt(slug));
  if (first.first == AddOutcome::Added) return std::move(first.second);
  if (first.first == AddOutcome::Cancelled) return cancelled(first.second.path);
  if (first.first == AddOutcome::Failed) return failf("git worktree add failed: {}", first.second.path);
  // The branch or the folder is taken: one more try under a suffixed slug, never a third.
  VQ_TRY(auto second, attempt(slug + "-" + platform::uuid_v4().substr(0, 6)));
  if (second.first == AddOutcome::Added) return std::move(second.second);
  if (second.first == AddOutcome::Cancelled) return cancelled(second.second.path);
  return failf("git worktree add failed: {}", second.second.path);
}

Result<WorktreeInfo> reopen_worktree(const std::string& project_path, const std::string& slug,
                                     const std::string& branch_name) {
  VQ_CHECK(check_slug(slug));
  const auto cancelled = [&](std::string_view why) {
    return failf(ErrorKind::cancelled, "Re-open cancelled: {}; {} is as it was", why, branch_name);
  };
  // A cancel during these checks makes them answer wrong: it is told as what it is.
  if (auto named = git::check_branch_name(project_path, branch_name); !named) {
    if (platform::cancel_requested()) return cancelled("cancelled");
    return std::unexpected(named.error());
  }
  // Given anything but the short name of a local branch ("refs/heads/main", a tag, a commit),
  // git would check out a detached HEAD while the answer names a branch.
  if (branch_name.starts_with("refs/") || !ref_exists(project_path, "refs/heads/" + branch_name)) {
    if (platform::cancel_requested()) return cancelled("cancelled");
    return failf(ErrorKind::refused, "Invalid branch name: '{}' is not a local branch", branch_name);
  }
  WorktreeInfo info{worktree_folder(project_path, slug).string(), branch_name};
  std::error_code ec;
  const bool folder_was_there = fs::exists(fs::symlink_status(info.path, ec));
  auto added = std::pair{AddOutcome::Raced, std::string()};
  for (int tries = 0; added.first == AddOutcome::Raced && tries < kAddTries; ++tries) {
    VQ_TRY(added, add_worktree(project_path, {"worktree", "add", info.path, branch_name}));
    if (added.first == AddOutcome::Added) return info;
    // git keeps a worktree whose post-checkout hook failed or was ended; the workstream stays
    // archived, so a folder left here would hold its branch and refuse the next re-open. The
    // branch itself is never touched.
    undo_failed_add(project_path, info, /*branch_was_there=*/true, folder_was_there);
  }
  if (added.first == AddOutcome::Cancelled) return cancelled(added.second);
  return failf("git worktree add failed: {}", added.second);
}

Status remove_worktree(const std::string& project_path, const std::string& slug) {
  VQ_CHECK(check_slug(slug));
  const auto folder = worktree_folder(project_path, slug);
  VQ_CHECK(save_uncommitted_work(folder));
  VQ_CHECK(keep_head_reachable(project_path, folder, "velquist/" + slug));
  // --force still matters after the save: ignored files (build output, dependencies) and
  // submodules would otherwise keep the folder.
  VQ_TRY_CONTEXT(
      auto removed,
      git::run_git(project_path, {"worktree", "remove", "--force", folder.string()}, Form::WorkingDir),
      kRunGit);
  if (!removed.ok()) return failf("git worktree remove failed: {}", removed.err_trimmed());
  // "-d", not "-D": a branch with unmerged work survives, so the workstream can be reopened.
  (void)git::run_git(project_path, {"branch", "-d", "velquist/" + slug}, Form::WorkingDir);
  return ok();
}

}  // namespace velquist::workspace
