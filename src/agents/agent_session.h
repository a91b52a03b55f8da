#pragma once
// The reader thread of a headless agent: output as "pty-output" and session events (runs of text
// deltas joined, a few milliseconds' worth at a time), then the exit as an "exited:" event, then
// the session's clean-up.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agents/agent_processes.h"
#include "platform/result.h"
#include "pty/output.h"
#include "pty/pty_manager.h"
#include "runtime/event_hub.h"

namespace velquist::agents {

// Meeting point of the spawning command and the reader thread: whichever of "the session is
// stored in the tables" and "the agent has exited" comes second releases the session, so an
// agent that ends before its spawn has answered is cleaned up all the same.
struct SessionHandoff {
  std::mutex mutex;
  bool stored = false;  // guarded by mutex
  bool exited = false;  // guarded by mutex
};

// What the reader thread needs. Tables are held weakly: the thread never keeps the managed
// state, and so its own session, alive.
struct AgentSessionContext {
  std::shared_ptr<runtime::EventHub> events;
  std::string session_id;
  std::string cli;
  std::string spawn_id;
  std::weak_ptr<AgentProcesses> agents;
  std::weak_ptr<pty::PtyManager> ptys;
  std::shared_ptr<SessionHandoff> handoff = std::make_shared<SessionHandoff>();
  std::string conversation_key;  // where the CLI's conversation id is kept for follow-ups
  // Asked at the end when the CLI's output never named its conversation (opencode stopped
  // before it printed its first line), so a follow-up still resumes it.
  std::function<std::optional<std::string>()> find_conversation;
};

// How long a CLI may linger after it has reported the end of its turn before it is ended.
inline constexpr std::chrono::milliseconds kAfterTurnGrace{5000};

// The "exited:" code: 0 for a clean exit, minus the signal's number for a program a signal
// ended, 1 for any other exit, -1 when the wait failed.
int agent_exit_code(const Result<int>& wait_status);

pty::ReaderBody agent_session_body(AgentSessionContext context);

// The exit's clean-up: drops the spawn's entry (only if the table is free at once) and takes
// the session out of the terminal table when it is still this agent's. Answers the session so
// the caller can release it off the reader thread.
std::shared_ptr<pty::PtySession> retire_agent_session(const AgentSessionContext& context,
                                                      const pty::PtyChild* child);

}  // namespace velquist::agents
