#pragma once
// Headless agents: one CLI run per prompt, its JSON stream read back as session events, and
// the command that stops one.
#include <optional>
#include <string>
#include <vector>

#include "agents/agent_processes.h"
#include "platform/child_env.h"
#include "platform/result.h"
#include "pty/pty_manager.h"
#include "runtime/app_handle.h"

namespace velquist::agents {

// The commit-policy file given to claude in a workstream's worktree.
extern const std::string_view kCommitPolicy;

// Starts the CLI in a terminal in `worktree_path`; answers the session id. `env` holds the
// identity's secrets: it is never logged. `error_monitoring` is the dev servers' switch, which
// app::spawn_agent reads for the command.
Result<std::string> spawn_agent(const std::string& workstream_id, const std::string& session_id,
                                const std::string& agent_cli, const std::string& worktree_path,
                                const std::string& prompt, const platform::EnvMap& env, bool continue_session,
                                const std::vector<std::string>& context_files,
                                const std::optional<std::string>& model,
                                const std::optional<std::string>& effort, const runtime::AppHandle& app,
                                AgentProcesses& agents, bool error_monitoring);

// Stops every agent spawned under `session_id`; other sessions are not touched.
Status kill_agent(const std::string& session_id, AgentProcesses& agents, pty::PtyManager& ptys);

// Whether `path` is a workstream worktree (".velquist/worktrees/<slug>" of a project), the only
// kind of folder that gets the commit-policy file.
bool is_workstream_worktree(const std::string& path);

}  // namespace velquist::agents
