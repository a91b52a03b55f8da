#include "app/shutdown.h"

#include <fmt/format.h>

#include <thread>
#include <vector>

#include "agents/agent_processes.h"
#include "agents/agent_tree.h"
#include "app/migrations.h"
#include "app/pause_workstreams.h"
#include "checkpoint/checkpoint_manager.h"
#include "db/sql_registry.h"
#include "hooks/cleanup_registry.h"
#include "platform/log.h"
#include "platform/process.h"
#include "processes/dev_server_processes.h"
#include "processes/server_tree.h"
#include "pty/pty_manager.h"

namespace velquist::app {

namespace {

void drop_pty_sessions(pty::PtyManager& ptys, std::chrono::milliseconds wait) {
  // Take the sessions out under the lock, release them after: a release ends the programs and
  // joins the readers. Released explicitly, since a writer may still hold a reference.
  std::map<std::string, std::shared_ptr<pty::PtySession>> sessions;
  bool taken = ptys.sessions.with_for(wait, [&](auto& table) { sessions.swap(table); });
  if (!taken) return;
  auto count = sessions.size();
  {
    // In parallel: a program that ignores the hang-up costs its grace periods once, not per session.
    std::vector<std::jthread> releases;
    for (auto& [id, session] : sessions) releases.emplace_back([s = session] { s->release(); });
  }
  sessions.clear();
  platform::log("[velquist] shutdown: dropped {} PTY sessions", count);
}

void clear_agents(agents::AgentProcesses& agents, std::chrono::milliseconds wait) {
  agents.table.with_for(wait, [](auto& table) {
    auto count = table.size();
    table.clear();
    platform::log("[velquist] shutdown: cleared {} agent sessions", count);
  });
  // The agents' terminals are gone by now; what they detached is not, unless ended here.
  (void)agents::end_marked_processes(agents::agent_mark(""), true, std::chrono::seconds(1));
}

void kill_dev_servers(processes::DevServerProcesses& devs, std::chrono::milliseconds wait) {
  if (devs.servers.poisoned()) return;
  std::map<std::string, std::uint32_t> servers;
  if (!devs.servers.with_for(wait, [&](auto& table) { servers.swap(table); })) return;
  // Each server's whole tree is ended, what it detached included. Its exit watcher reaps the
  // server itself; all at once, so a server that ignores TERM costs its grace period once.
  std::vector<std::jthread> ends;
  for (const auto& [project, pid] : servers) {
    if (pid == processes::kStartingPid) continue;
    platform::log("[velquist] shutdown: killing dev server pid={} project={}", pid, project);
    ends.emplace_back([leader = static_cast<pid_t>(pid), mark = processes::server_mark(project)] {
      (void)processes::end_server_tree(leader, mark, processes::kDevServerStopGrace);
    });
  }
}

void clean_hook_files(hooks::HookCleanupRegistry& hooks, std::chrono::milliseconds wait) {
  if (hooks.drain_session_hooks(wait)) platform::log_line("[velquist] shutdown: hook temp files cleaned");
}

void pause_workstreams(runtime::AppHandle& app, std::chrono::milliseconds wait) {
  auto sql = app.state->try_state<db::SqlPoolRegistry>();
  if (!sql) return;
  // The table of open databases is write-locked only while a database loads or closes.
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto found = sql->try_find(kDatabaseKey);
    if (found.db) return pause_active_workstreams(*found.db);
    if (!found.busy || std::chrono::steady_clock::now() >= deadline) return;  // never loaded, or gave up
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// git and the other helpers run_process waits for: their own children (a user's hook and what
// it started) would outlive the app, since only the helper itself dies with us.
void end_helper_runs() {
  const auto running = platform::running_children();
  if (running == 0) return;
  const auto left = platform::end_running_children(2 * platform::kStopGrace + std::chrono::seconds(1));
  platform::log("[velquist] shutdown: ended {} running git and helper programs{}", running - left,
                left == 0 ? "" : fmt::format(" ({} did not go)", left));
}

}  // namespace

void handle_exit(runtime::AppHandle& app, std::chrono::milliseconds lock_wait) {
  platform::log_line("[velquist] shutdown: cleaning up resources...");
  if (auto cp = app.state->try_state<checkpoint::CheckpointManager>()) {
    (void)checkpoint::abort_checkpoint_timer(*cp, lock_wait);
  }
  end_helper_runs();
  if (auto ptys = app.state->try_state<pty::PtyManager>()) drop_pty_sessions(*ptys, lock_wait);
  if (auto agents = app.state->try_state<agents::AgentProcesses>()) clear_agents(*agents, lock_wait);
  if (auto devs = app.state->try_state<processes::DevServerProcesses>()) kill_dev_servers(*devs, lock_wait);
  if (auto hooks = app.state->try_state<hooks::HookCleanupRegistry>()) clean_hook_files(*hooks, lock_wait);
  pause_workstreams(app, lock_wait);
  platform::log_line("[velquist] shutdown: complete");
}

}  // namespace velquist::app
