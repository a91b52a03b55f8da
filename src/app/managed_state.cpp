#include "app/managed_state.h"

#include "agents/agent_processes.h"
#include "checkpoint/checkpoint_manager.h"
#include "hooks/cleanup_registry.h"
#include "mcp/attachment_store.h"
#include "processes/dev_server_processes.h"
#include "pty/pty_manager.h"

namespace velquist::app {

Status register_managed_state(runtime::StateRegistry& state) {
  VQ_CHECK(state.manage(std::make_shared<agents::AgentProcesses>()));
  VQ_CHECK(state.manage(std::make_shared<processes::DevServerProcesses>()));
  VQ_CHECK(state.manage(std::make_shared<pty::PtyManager>()));
  VQ_CHECK(state.manage(std::make_shared<hooks::HookCleanupRegistry>()));
  VQ_CHECK(state.manage(std::make_shared<mcp::AttachmentStore>()));
  VQ_CHECK(state.manage(std::make_shared<checkpoint::CheckpointManager>()));
  return ok();
}

}  // namespace velquist::app
