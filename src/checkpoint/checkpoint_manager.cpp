#include "checkpoint/checkpoint_manager.h"

#include <cstdio>

namespace velquist::checkpoint {

bool abort_checkpoint_timer(CheckpointManager& manager, std::chrono::milliseconds limit) {
  return manager.state.with_for(limit, [](CheckpointState& state) {
    if (auto loop = std::move(state.loop)) {
      loop->abort();
      std::fputs("[velquist] shutdown: checkpoint timer aborted\n", stderr);
    }
    state.worktrees.clear();
  });
}

}  // namespace velquist::checkpoint
