#pragma once
// git_checkpoint ("Save now", /checkpoint) joins two subsystems: the commit of everything is the
// hooks subsystem's, the guard that keeps it from undoing a merge by reference is git's.
#include <optional>
#include <string>

#include "platform/result.h"

namespace velquist::app {

Result<std::string> guarded_git_checkpoint(const std::string& worktree_path,
                                           const std::optional<std::string>& message);

}  // namespace velquist::app
