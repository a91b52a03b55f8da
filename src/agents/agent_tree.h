#pragma once
// What a headless agent leaves behind when it is stopped: processes it detached (a new session,
// a double fork) leave its terminal's session, and the app, as their subreaper, adopts them.
// Each agent's environment carries a mark; stopping the agent ends every descendant of ours
// that still carries it.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace velquist::agents {

inline constexpr std::string_view kAgentMarkName = "VELQUIST_AGENT_SPAWN";
// "<our pid>:<spawn id>".
std::string agent_mark(std::string_view spawn_id);

// Our live descendants whose environment holds the mark; with `prefix` true, every mark that
// starts with `mark` (all agents: the mark of an empty spawn id).
std::vector<pid_t> marked_descendants(std::string_view mark, bool prefix = false);

// TERM, up to `grace`, then KILL and up to `grace` again; the adopted ones are reaped. True
// when nothing marked is left.
bool end_marked_processes(std::string_view mark, bool prefix, std::chrono::milliseconds grace);

}  // namespace velquist::agents
