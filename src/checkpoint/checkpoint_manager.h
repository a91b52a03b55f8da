#pragma once
// Registered worktrees for automatic checkpoint commits and the handle of the checkpoint loop,
// behind one lock.
#include <map>
#include <memory>
#include <string>

#include "runtime/abortable_task.h"
#include "runtime/guarded.h"

namespace velquist::checkpoint {

struct CheckpointState {
  std::map<std::string, std::string> worktrees;  // workstream id -> worktree path
  std::unique_ptr<runtime::AbortableTask> loop;  // none until checkpoint_start
};

struct CheckpointManager {
  runtime::Guarded<CheckpointState> state;
};

// Shut-down step: tries the lock without waiting beyond `limit`; aborts the loop (logging it)
// and clears the registry. Answers false when the lock could not be had.
bool abort_checkpoint_timer(CheckpointManager& manager, std::chrono::milliseconds limit);

}  // namespace velquist::checkpoint
