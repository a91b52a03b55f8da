#pragma once
// Headless agents: one CLI run per prompt, its JSON stream read back as session events, and
// the command that stops one.
#include <memory>
#include <string>

#include "agents/agent_processes.h"
#include "agents/spawn_request.h"
#include "hooks/cleanup_registry.h"
#include "platform/result.h"
#include "pty/pty_manager.h"
#include "runtime/app_handle.h"

namespace velquist::agents {

// The commit-policy file given to claude in a workstream's worktree.
extern const std::string_view kCommitPolicy;

// Starts the CLI in a terminal in the request's worktree; answers the session id. The session's
// hook files are left with `hooks` to clear. `error_monitoring` is the dev servers' switch,
// which app::spawn_agent reads for the command.
Result<std::string> spawn_agent(const SpawnRequest& request, const runtime::AppHandle& app,
                                std::shared_ptr<AgentProcesses> agents, std::shared_ptr<pty::PtyManager> ptys,
                                hooks::HookCleanupRegistry& hooks, bool error_monitoring);

// Stops every agent spawned under `session_id`; other sessions are not touched.
Status kill_agent(const std::string& session_id, AgentProcesses& agents, pty::PtyManager& ptys);

// Whether `path` is a workstream worktree (".velquist/worktrees/<slug>" of a project), the only
// kind of folder that gets the commit-policy file.
bool is_workstream_worktree(const std::string& path);

}  // namespace velquist::agents
