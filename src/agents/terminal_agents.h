#pragma once
// Agents in a terminal the user types into: no prompt, hooks or session events; output as
// "pty-output", the end as "pty-exit", and the conversation id caught by the session watcher.
#include <optional>
#include <string>

#include "agents/session_watcher.h"
#include "agents/spawn_request.h"
#include "platform/result.h"
#include "pty/pty_manager.h"
#include "runtime/app_handle.h"

namespace velquist::agents {

// Starts the CLI in a new terminal (resuming `request.cli_session_id` when set); answers the
// terminal's session id. The conversation id, once the CLI has written it, goes to `keep`.
Result<std::string> spawn_terminal_agent(const TerminalAgentRequest& request, const runtime::AppHandle& app,
                                         pty::PtyManager& ptys, KeepSessionId keep = {});

}  // namespace velquist::agents
