#pragma once
// The processes of a terminal: everything in the session that its program leads. Job control
// gives a shell's jobs process groups of their own, so a session is the unit to end.
#include <sys/types.h>

#include <vector>

namespace velquist::pty {

// Live (not zombie) processes whose session id or process group id is `leader`.
std::vector<pid_t> session_members(pid_t leader);

// Sends `sig` to the group `leader` and to every member of its session.
void signal_session(pid_t leader, int sig);

}  // namespace velquist::pty
