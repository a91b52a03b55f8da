#pragma once
// Agents in a terminal the user types into: no prompt, hooks or session events; output as
// "pty-output", the end as "pty-exit", and the conversation id caught by the session watcher.
#include <optional>
#include <string>

#include "platform/child_env.h"
#include "platform/result.h"
#include "pty/pty_manager.h"
#include "runtime/app_handle.h"

namespace velquist::agents {

Result<std::string> spawn_terminal_agent(const std::string& workstream_id, const std::string& agent_cli,
                                         const std::string& worktree_path, const platform::EnvMap& env,
                                         const std::optional<std::string>& model,
                                         const runtime::AppHandle& app, pty::PtyManager& ptys);

Result<std::string> resume_terminal_agent(const std::string& workstream_id, const std::string& agent_cli,
                                          const std::string& worktree_path, const std::string& cli_session_id,
                                          const platform::EnvMap& env,
                                          const std::optional<std::string>& model,
                                          const runtime::AppHandle& app, pty::PtyManager& ptys);

}  // namespace velquist::agents
