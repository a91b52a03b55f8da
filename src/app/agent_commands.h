#pragma once
// Agent commands that need another subsystem's state: agents may not use the dev servers, so the
// two meet here.
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "agents/agent_processes.h"
#include "agents/spawn_request.h"
#include "app/command_table.h"
#include "db/sql_registry.h"
#include "hooks/cleanup_registry.h"
#include "platform/child_env.h"
#include "platform/result.h"
#include "processes/dev_server_processes.h"
#include "pty/pty_manager.h"
#include "runtime/app_handle.h"

namespace velquist::app {

// The spawn_agent command's JSON keys, one per field of its request, in reading order.
inline constexpr auto kSpawnAgentRequest = std::tuple{
    field<&agents::SpawnRequest::workstream_id>("workstreamId"),
    field<&agents::SpawnRequest::session_id>("sessionId"),
    field<&agents::SpawnRequest::agent_cli>("agentCli"),
    field<&agents::SpawnRequest::worktree_path>("worktreePath"),
    field<&agents::SpawnRequest::prompt>("prompt"),
    field<&agents::SpawnRequest::env>("env"),
    field<&agents::SpawnRequest::continue_session>("continueSession"),
    field<&agents::SpawnRequest::context_files>("contextFiles"),
    field<&agents::SpawnRequest::model>("model"),
    field<&agents::SpawnRequest::effort>("effort"),
};

// agents::spawn_agent with the dev servers' error-monitoring switch as it stands now, once the
// page's prompt, environment names, model and effort have passed the checks of agent_arguments.h.
Result<std::string> spawn_agent(const agents::SpawnRequest& request, const runtime::AppHandle& app,
                                std::shared_ptr<agents::AgentProcesses> agents,
                                std::shared_ptr<pty::PtyManager> ptys, hooks::HookCleanupRegistry& hooks,
                                processes::DevServerProcesses& dev_servers);

// The terminal agents' commands' JSON keys. Resuming names the CLI's conversation, required.
inline constexpr auto kSpawnTerminalAgentRequest = std::tuple{
    field<&agents::TerminalAgentRequest::workstream_id>("workstreamId"),
    field<&agents::TerminalAgentRequest::agent_cli>("agentCli"),
    field<&agents::TerminalAgentRequest::worktree_path>("worktreePath"),
    field<&agents::TerminalAgentRequest::env>("env"),
    field<&agents::TerminalAgentRequest::model>("model"),
};
inline constexpr auto kResumeTerminalAgentRequest = std::tuple{
    field<&agents::TerminalAgentRequest::workstream_id>("workstreamId"),
    field<&agents::TerminalAgentRequest::agent_cli>("agentCli"),
    field<&agents::TerminalAgentRequest::worktree_path>("worktreePath"),
    field<&agents::TerminalAgentRequest::cli_session_id, Text>("cliSessionId"),
    field<&agents::TerminalAgentRequest::env>("env"),
    field<&agents::TerminalAgentRequest::model>("model"),
};

// The terminal agents' commands, with the environment names, model and CLI session id checked.
// The conversation id the CLI writes goes into its workstream's row as it is seen: a page that
// was reloading then would never hear of it, and the terminal could not be resumed.
Result<std::string> spawn_terminal_agent(const agents::TerminalAgentRequest& request,
                                         const runtime::AppHandle& app, pty::PtyManager& ptys,
                                         std::shared_ptr<db::SqlPoolRegistry> sql);

}  // namespace velquist::app
