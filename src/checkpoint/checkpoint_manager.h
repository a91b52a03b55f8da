#pragma once
// Registered worktrees for automatic checkpoint commits and the handle of the checkpoint loop,
// behind one lock. The loop holds the lock only to copy the registry: its git children and the
// heartbeat run without it.
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "runtime/abortable_task.h"
#include "runtime/guarded.h"

namespace velquist::checkpoint {

struct CheckpointState {
  std::map<std::string, std::string> worktrees;  // workstream id -> worktree path
  std::unique_ptr<runtime::AbortableTask> loop;  // none until checkpoint_start
  std::map<std::string, int> failures;           // workstream id -> failed rounds in a row
};

struct LoopOptions {
  std::chrono::milliseconds interval = std::chrono::minutes(5);
  // One git child of the loop may run this long: a signing prompt or a hanging hook in one
  // worktree must not stop every later checkpoint and heartbeat.
  std::chrono::milliseconds git_limit = std::chrono::minutes(2);
};

struct CheckpointManager {
  runtime::Guarded<CheckpointState> state;
  LoopOptions options;  // read when a loop starts
};

// Shut-down step: tries the lock without waiting beyond `limit`; aborts the loop (logging it)
// and clears the registry. Answers false when the lock could not be had.
bool abort_checkpoint_timer(CheckpointManager& manager, std::chrono::milliseconds limit);

}  // namespace velquist::checkpoint
