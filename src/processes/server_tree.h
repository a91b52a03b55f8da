#pragma once
// A dev server's whole process tree: its process group and session, every descendant found
// through /proc, and what detached from it (a new session, a double fork) and was adopted by
// the app, recognised by the mark in its environment.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace velquist::processes {

// The environment variable that marks a server's processes, and its value for `key`.
inline constexpr std::string_view kServerMarkName = "VELQUIST_DEV_SERVER";
std::string server_mark(std::string_view key);

// The live processes of the server led by `leader` and marked with `mark`.
std::vector<pid_t> server_tree(pid_t leader, std::string_view mark);

// SIGTERM to the whole tree, up to `grace` for it to go, then SIGKILL and up to `grace` again;
// true when none of it is left. The leader is left for its own watcher to reap; adopted
// processes of the tree are reaped here.
bool end_server_tree(pid_t leader, std::string_view mark, std::chrono::milliseconds grace);

}  // namespace velquist::processes
