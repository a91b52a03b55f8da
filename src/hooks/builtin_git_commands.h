#pragma once
// The prompt bar's built-in "status" and "checkpoint" commands: git on the given folder, answered
// as text for the chat.
#include <optional>
#include <string>

#include "platform/result.h"

namespace velquist::hooks {

// git's short status as printed (final line feed kept), or a clean-tree sentence.
Result<std::string> git_status_short(const std::string& worktree_path);

// Stages everything and commits it with `message`, or with "checkpoint <local time> — N files
// changed" when none is given.
Result<std::string> git_checkpoint(const std::string& worktree_path,
                                   const std::optional<std::string>& message);

}  // namespace velquist::hooks
