#include "hooks/builtin_git_commands.h"

#include <fmt/format.h>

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
  // git runs the user's fsmonitor and filter programs too; one that hangs must not hold the call.
  launch.timeout = std::chrono::minutes(1);
  auto done = platform::run_process(launch);
  if (!done) return failf(ErrorKind::failed_to_start, "Failed to run git {}: {}", what, done.error());
  return done;
}

std::string trimmed(const std::string& bytes) {
  return std::string(platform::trim(platform::utf8_lossy(bytes)));
}

}  // namespace

Result<std::string> git_status_short(const std::string& worktree_path) {
  VQ_TRY(auto status, run_git(worktree_path, {"status", "--short"}, "status"));
  if (status.timed_out) return failf("git status failed: timed out after 1 minute");
  if (!status.success()) return failf("git status failed: {}", trimmed(status.err));
  auto text = platform::utf8_lossy(status.out);
  if (platform::trim(text).empty()) return std::string("Working tree clean \u2014 no changes");
  return text;
}

}  // namespace velquist::hooks
