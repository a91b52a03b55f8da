#pragma once
// The prompt bar's "checkpoint" command and the "Save now" buttons: one commit of everything in a
// working copy, on demand.
#include <optional>
#include <string>

#include "checkpoint/checkpoint_manager.h"
#include "platform/result.h"

namespace velquist::checkpoint {

// Stages everything and commits it with `message`, or with "checkpoint <local time> — N files
// changed" when none is given; answers git's summary, or a sentence when nothing was to commit.
// An index.lock that a dead git left is cleared by the loop's rule (its interval as the age).
Result<std::string> git_checkpoint(const std::string& worktree_path,
                                   const std::optional<std::string>& message,
                                   const CheckpointManager& manager);

}  // namespace velquist::checkpoint
