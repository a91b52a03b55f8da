/*
 * Runs a git step and, if its error text names index.lock, tries to remove that lock and repeat
 * the step once. Removal passes two tests in turn: the lock's age, then a scan of /proc for a git
 * process working in the worktree or its git folder. Either test can refuse, and the reason
 * travels back through `note` beside git's own first answer.
 */
#include "checkpoint/index_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/errno_text.h"
#include "platform/log.h"
#include "platform/proc_scan.h"

namespace velquist::checkpoint {

namespace fs = std::filesystem;

namespace {

// Compares whole path components, so /w/app2 is not inside /w/app, while /w/app itself and
// /w/app/src are.
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // A trailing slash yields an empty last component, which would otherwise match nothing.
    if (f->empty()) continue;
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// A git process (git itself or one of its helpers) whose working folder is in `worktree` or in
// its git folder: `-C` makes git change into the worktree, so every git that works there is
// found this way.
std::optional<pid_t> git_working_in(const fs::path& worktree, const fs::path& git_dir) {
  std::optional<pid_t> found;
  platform::for_each_live_process([&](const platform::ProcEntry& entry) {
    const auto proc = fs::path("/proc") / std::to_string(entry.pid);
    std::string comm;
    std::getline(std::ifstream(proc / "comm"), comm);
    // Returning true continues the scan, false ends it; the prefix also admits helpers such as
    // git-remote-https.
    if (!comm.starts_with("git")) return true;
    std::error_code ec;
    const auto cwd = fs::read_symlink(proc / "cwd", ec);
    if (ec) return true;  // not ours to read
    if (inside(cwd, worktree) || inside(cwd, git_dir)) {
      found = entry.pid;
      return false;
    }
    return true;
  });
  return found;
}

}  // namespace

Status clear_stale_index_lock(const std::string& worktree, std::chrono::milliseconds min_age) {
  auto where = git::run_git(worktree, {"rev-parse", "--absolute-git-dir"}, git::Form::DashC);
  if (!where) return failf("git rev-parse could not run: {}", where.error().message);
  if (!where->ok()) return failf("git rev-parse failed: {}", where->err_trimmed());
  std::error_code ec;
  // The cwd links in /proc are already resolved, so both folders must be too, or a symlinked
  // worktree would never match.
  const fs::path git_dir = fs::weakly_canonical(where->out_trimmed(), ec);
  const fs::path top = fs::weakly_canonical(worktree, ec);
  const auto lock = git_dir / "index.lock";

  struct stat st {};
  if (::lstat(lock.c_str(), &st) != 0) return errno == ENOENT ? ok() : fail(platform::errno_text(errno));
  // A modification time in the future counts as age 0, so the lock stays.
  const auto age = std::chrono::seconds(std::max<std::time_t>(0, std::time(nullptr) - st.st_mtim.tv_sec));
  // With a five-minute interval, a lock aged 299 s is refused here and one aged 300 s goes on to
  // the process scan.
  if (age < min_age)
    return failf(
        "{} is {} s old; it is cleared once it is older than the checkpoint interval ({} s) and no git "
        "runs in the worktree",
        lock.string(), age.count(), std::chrono::duration_cast<std::chrono::seconds>(min_age).count());
  if (auto pid = git_working_in(top, git_dir))
    return failf("{} is held by git (pid {}) working in the worktree", lock.string(), *pid);
  // A lock that vanished since the lstat counts as cleared.
  if (::unlink(lock.c_str()) != 0 && errno != ENOENT)
    return failf("removing {} failed: {}", lock.string(), platform::errno_text(errno));
  return ok();
}

Result<git::GitOutput> run_clearing_stale_lock(const std::string& worktree, std::chrono::milliseconds min_age,
                                               const std::function<Result<git::GitOutput>()>& step,
                                               std::string& note) {
  auto first = step();
  if (!first || first->ok() || first->err.find("index.lock") == std::string::npos) return first;
  auto cleared = clear_stale_index_lock(worktree, min_age);
  if (!cleared) {
    note = cleared.error().message;
    return first;
  }
  platform::log("[checkpoint] removed a stale index.lock in {}", worktree);
  // The second result is final, even if a lock is in the way again.
  return step();
}

}  // namespace velquist::checkpoint
