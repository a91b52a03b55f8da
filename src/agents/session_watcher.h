#pragma once
// Catches the conversation id of a terminal agent: watches its CLI's transcript folder for a
// new transcript and broadcasts the id of its first record as "session-id-captured".
#include <chrono>
#include <memory>
#include <string>

#include "runtime/event_hub.h"

namespace velquist::agents {

struct WatcherTimings {
  std::chrono::milliseconds limit{30000};
  std::chrono::milliseconds poll{500};
  std::chrono::milliseconds settle{200};
};

// Runs the watch on a detached thread of its own; answers at once.
void spawn_session_watcher(std::shared_ptr<runtime::EventHub> events, std::string workstream_id,
                           std::string agent_cli, std::string worktree_path, WatcherTimings timings = {});

// The watch itself (the thread's body); answers the id it emitted, if any.
std::optional<std::string> watch_session_id(runtime::EventHub& events, const std::string& workstream_id,
                                            const std::string& agent_cli, const std::string& worktree_path,
                                            WatcherTimings timings = {});

// Conversation ids captured in this run, by workstream: an id one workstream holds is never
// handed to another (codex keeps every conversation of a day in one folder).
bool claim_cli_session_id(const std::string& cli_session_id, const std::string& workstream_id);

}  // namespace velquist::agents
