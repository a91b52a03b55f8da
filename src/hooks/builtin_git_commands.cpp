#include "hooks/builtin_git_commands.h"

#include <fmt/format.h>

#include <ctime>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/utf8.h"

namespace velquist::hooks {

namespace {

// git from our own PATH and environment, the folder given with -C.
Result<platform::ProcessOutput> run_git(const std::string& folder, std::vector<std::string> args,
                                        std::string_view what) {
  platform::ProcessSpec launch;
  launch.program = "git";
  launch.args = {"-C", folder};
  launch.args.insert(launch.args.end(), std::make_move_iterator(args.begin()),
                     std::make_move_iterator(args.end()));
  auto done = platform::run_process(launch);
  if (!done) return failf(ErrorKind::failed_to_start, "Failed to run git {}: {}", what, done.error());
  return done;
}

std::string trimmed(const std::string& bytes) {
  return std::string(platform::trim(platform::utf8_lossy(bytes)));
}

std::size_t non_empty_lines(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) ++count;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return count;
}

std::string local_minute() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local));
}

}  // namespace

Result<std::string> git_status_short(const std::string& worktree_path) {
  VQ_TRY(auto status, run_git(worktree_path, {"status", "--short"}, "status"));
  if (!status.success()) return failf("git status failed: {}", trimmed(status.err));
  auto text = platform::utf8_lossy(status.out);
  if (platform::trim(text).empty()) return std::string("Working tree clean \u2014 no changes");
  return text;
}

Result<std::string> git_checkpoint(const std::string& worktree_path,
                                   const std::optional<std::string>& message) {
  // Everything but the app's own folder of worktrees, whatever the ignore files say: run in the
  // project folder, a plain "add -A" would commit the worktrees as embedded repositories. Where
  // the folder is ignored already it is left out of the pathspec: git fails an add that names an
  // ignored path, even to exclude it.
  std::vector<std::string> everything;
  auto ignored = run_git(worktree_path, {"check-ignore", "-q", "--", ":/.velquist"}, "check-ignore");
  if (!ignored || !ignored->success()) everything = {"--", ":/", ":(top,exclude).velquist"};
  std::vector<std::string> add_args = {"add", "-A"};
  add_args.insert(add_args.end(), everything.begin(), everything.end());
  VQ_TRY(auto add, run_git(worktree_path, std::move(add_args), "add"));
  if (!add.success()) return failf("git add failed: {}", trimmed(add.err));
  std::vector<std::string> status_args = {"status", "--porcelain"};
  status_args.insert(status_args.end(), everything.begin(), everything.end());
  VQ_TRY(auto status, run_git(worktree_path, std::move(status_args), "status"));
  // An empty listing from a status that failed says nothing about the tree.
  if (!status.success()) return failf("git status failed: {}", trimmed(status.err));
  const auto listing = platform::utf8_lossy(status.out);
  if (platform::trim(listing).empty()) return std::string("Nothing to commit \u2014 working tree clean");

  std::string text;
  if (message) {
    text = *message;
  } else {
    const auto files = non_empty_lines(listing);
    text = fmt::format("checkpoint {} \u2014 {} file{}", local_minute(), files,
                       files == 1 ? " changed" : "s changed");
  }
  VQ_TRY(auto commit, run_git(worktree_path, {"commit", "-m", text}, "commit"));
  if (!commit.success()) return failf("git commit failed: {}", trimmed(commit.err));
  return trimmed(commit.out);
}

}  // namespace velquist::hooks
