#pragma once
// Ending a dev server's whole process tree: its process group (it leads a session of its own).
#include <sys/types.h>

#include <chrono>

namespace velquist::processes {

// TERM to the group, up to `grace` for it to go, then KILL and up to `grace` again. Answers
// whether no process of the group is left. Reaps nothing: the server's exit watcher does that
// and reports the exit.
bool end_process_group(pid_t pgid, std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

}  // namespace velquist::processes
