#pragma once
#include "runtime/state_registry.h"

namespace velquist::app {

// Registers the six managed objects, empty, in their fixed order: AgentProcesses,
// DevServerProcesses, PtyManager, HookCleanupRegistry, AttachmentStore, CheckpointManager.
Status register_managed_state(runtime::StateRegistry& state);

}  // namespace velquist::app
