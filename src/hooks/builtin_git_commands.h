#pragma once
// The prompt bar's built-in "status" command: git on the given folder, answered as text for the
// chat ("checkpoint" is checkpoint/save_now.h).
#include <string>

#include "platform/result.h"

namespace velquist::hooks {

// git's short status as printed (final line feed kept), or a clean-tree sentence.
Result<std::string> git_status_short(const std::string& worktree_path);

}  // namespace velquist::hooks
