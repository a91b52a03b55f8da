#include "workspace/worktree.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "git/default_branch.h"
#include "git/runner.h"
#include "platform/errno_text.h"
#include "platform/files.h"
#include "platform/utf8.h"
#include "platform/uuid.h"

namespace velquist::workspace {

namespace fs = std::filesystem;
using git::Form;

namespace {

bool ignore_block_present(const fs::path& gitignore) {
  std::error_code ec;
  if (!fs::exists(fs::status(gitignore, ec))) return false;
  auto text = platform::read_file(gitignore);
  if (!text || !platform::is_valid_utf8(*text)) return false;  // unreadable: taken as empty
  for (auto line : git::lines_of(*text)) {
    const auto trimmed = platform::trim(line);
    if (trimmed == ".velquist/" || trimmed == ".velquist") return true;
  }
  return false;
}

Status ensure_ignore_block(const fs::path& project) {
  const auto gitignore = project / ".gitignore";
  if (ignore_block_present(gitignore)) return ok();
  const int fd = ::open(gitignore.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return failf("Failed to update .gitignore: {}", platform::errno_text(errno));
  const ssize_t n = ::write(fd, kIgnoreBlock.data(), kIgnoreBlock.size());
  const int err = errno;
  ::close(fd);
  if (n < 0) return fail(platform::errno_text(err));
  if (static_cast<std::size_t>(n) != kIgnoreBlock.size()) return fail(platform::errno_text(EIO));
  return ok();
}

enum class AddOutcome { Added, Taken, Failed };

Result<std::pair<AddOutcome, std::string>> add_worktree(const fs::path& project, const git::Args& args) {
  auto run = git::run_git(project, args, Form::WorkingDir);
  if (!run) return failf("Failed to run git: {}", run.error());
  if (run->ok()) return std::pair{AddOutcome::Added, std::string()};
  const auto outcome =
      run->err.find("already exists") != std::string::npos ? AddOutcome::Taken : AddOutcome::Failed;
  return std::pair{outcome, run->err_trimmed()};
}

// Commits whatever the worktree holds beyond its last commit, so that removing the folder loses
// nothing of the agent's work: the branch keeps it.
Status save_uncommitted_work(const fs::path& worktree) {
  std::error_code ec;
  // Only a linked worktree of its own has a .git entry here; a plain leftover folder would make
  // git find the project's repository above it and commit there.
  if (!fs::exists(worktree / ".git", ec)) return ok();
  auto status = git::run_git(worktree, {"status", "--porcelain"}, Form::WorkingDir);
  if (!status) return failf("Failed to run git: {}", status.error());
  if (!status->ok())
    return failf("Kept the worktree: cannot check it for uncommitted work: {}", status->err_trimmed());
  if (status->out_trimmed().empty()) return ok();
  auto add = git::run_git(worktree, {"add", "-A"}, Form::WorkingDir);
  if (!add) return failf("Failed to run git: {}", add.error());
  if (!add->ok())
    return failf("Kept the worktree: saving its uncommitted work failed: git add failed: {}",
                 add->err_trimmed());
  auto commit = git::run_git(worktree, {"commit", "-q", "-m", auto_save_message()}, Form::WorkingDir);
  if (!commit) return failf("Failed to run git: {}", commit.error());
  if (!commit->ok()) {
    auto why = commit->err_trimmed();
    if (why.empty()) why = commit->out_trimmed();
    return failf("Kept the worktree: saving its uncommitted work failed: git commit failed: {}", why);
  }
  return ok();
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

std::string auto_save_message() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
  return fmt::format("checkpoint: auto-save {} (SQUASH ME)", stamp);
}

Result<WorktreeInfo> create_worktree(const std::string& project_path, const std::string& slug) {
  VQ_CHECK(check_slug(slug));
  const fs::path project(project_path);
  std::error_code ec;
  // A ".git" folder, or the ".git" file of a linked worktree or a submodule.
  if (!fs::exists(fs::symlink_status(project / ".git", ec)))
    return fail(ErrorKind::not_found, "Not a git repository");
  VQ_CHECK(ensure_ignore_block(project));

  const std::string base = git::resolve_local_default_branch(project);
  auto attempt = [&](const std::string& s) -> Result<std::pair<AddOutcome, WorktreeInfo>> {
    WorktreeInfo info{worktree_folder(project_path, s).string(), "velquist/" + s};
    VQ_TRY(auto added, add_worktree(project, {"worktree", "add", info.path, "-b", info.branch_name, base}));
    if (added.first == AddOutcome::Added) return std::pair{AddOutcome::Added, std::move(info)};
    return std::pair{added.first, WorktreeInfo{added.second, {}}};
  };
  VQ_TRY(auto first, attempt(slug));
  if (first.first == AddOutcome::Added) return std::move(first.second);
  if (first.first == AddOutcome::Failed) return failf("git worktree add failed: {}", first.second.path);
  // The branch or the folder is taken: one more try under a suffixed slug, never a third.
  VQ_TRY(auto second, attempt(slug + "-" + platform::uuid_v4().substr(0, 6)));
  if (second.first == AddOutcome::Added) return std::move(second.second);
  return failf("git worktree add failed: {}", second.second.path);
}

Result<WorktreeInfo> reopen_worktree(const std::string& project_path, const std::string& slug,
                                     const std::string& branch_name) {
  VQ_CHECK(check_slug(slug));
  VQ_CHECK(git::check_branch_name(project_path, branch_name));
  WorktreeInfo info{worktree_folder(project_path, slug).string(), branch_name};
  VQ_TRY(auto added, add_worktree(project_path, {"worktree", "add", info.path, branch_name}));
  if (added.first != AddOutcome::Added) return failf("git worktree add failed: {}", added.second);
  return info;
}

Status remove_worktree(const std::string& project_path, const std::string& slug) {
  VQ_CHECK(check_slug(slug));
  const auto folder = worktree_folder(project_path, slug);
  VQ_CHECK(save_uncommitted_work(folder));
  // --force still matters after the save: ignored files (build output, dependencies) and
  // submodules would otherwise keep the folder.
  auto removed =
      git::run_git(project_path, {"worktree", "remove", "--force", folder.string()}, Form::WorkingDir);
  if (!removed) return failf("Failed to run git: {}", removed.error());
  if (!removed->ok()) return failf("git worktree remove failed: {}", removed->err_trimmed());
  // "-d", not "-D": a branch with unmerged work survives, so the workstream can be reopened.
  (void)git::run_git(project_path, {"branch", "-d", "velquist/" + slug}, Form::WorkingDir);
  return ok();
}

}  // namespace velquist::workspace
