/*
 * Ends the checkpoint loop and forgets its worktrees under one lock wait.
 */
#include "checkpoint/checkpoint_manager.h"

#include "platform/log.h"

namespace velquist::checkpoint {

bool abort_checkpoint_timer(CheckpointManager& manager, std::chrono::milliseconds limit) {
  return manager.state.with_for(limit, [](CheckpointState& state) {
    // Moving the handle out leaves state.loop null, so a second call aborts nothing.
    if (auto loop = std::move(state.loop)) {
      loop->abort();
      platform::log_line("[velquist] shutdown: checkpoint timer aborted");
    }
    state.worktrees.clear();
  });
}

}  // namespace velquist::checkpoint
