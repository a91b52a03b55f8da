#pragma once
// The objects the app manages for its whole run, each lent to the command rows that name it with
// `lent<T>()`. A new one is a line in `ManagedObjects` (and its #include).
#include <memory>
#include <tuple>
#include <type_traits>

#include "agents/agent_processes.h"
#include "app/command_binding.h"
#include "checkpoint/checkpoint_manager.h"
#include "hooks/cleanup_registry.h"
#include "mcp/attachment_store.h"
#include "processes/dev_server_processes.h"
#include "pty/pty_manager.h"
#include "runtime/state_registry.h"

namespace velquist::app {

// In the order they are registered.
using ManagedObjects =
    std::tuple<agents::AgentProcesses, processes::DevServerProcesses, pty::PtyManager,
               hooks::HookCleanupRegistry, mcp::AttachmentStore, checkpoint::CheckpointManager>;

template <class T, class List>
inline constexpr bool is_one_of_v = false;
template <class T, class... Ts>
inline constexpr bool is_one_of_v<T, std::tuple<Ts...>> = (std::is_same_v<T, Ts> || ...);

template <class T>
requires is_one_of_v<T, ManagedObjects>
inline constexpr bool is_managed_v<T> = true;

// Registers each of ManagedObjects, empty, in its order.
Status register_managed_state(runtime::StateRegistry& state);

}  // namespace velquist::app
