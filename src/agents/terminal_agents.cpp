#include "agents/terminal_agents.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "agents/cli_args.h"
#include "agents/cli_table.h"
#include "agents/session_watcher.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "pty/spawn.h"

namespace velquist::agents {

Result<std::string> spawn_terminal_agent(const TerminalAgentRequest& request, const runtime::AppHandle& app,
                                         pty::PtyManager& ptys, KeepSessionId keep) {
  const auto& [workstream_id, agent_cli, worktree_path, cli_session_id, env, model] = request;
  std::error_code ec;
  if (!std::filesystem::exists(worktree_path, ec))
    return failf("Worktree path does not exist: {}", worktree_path);
  const CliRow* cli = find_cli_row(agent_cli);
  if (!cli) return failf("Unsupported CLI for terminal mode: {}", agent_cli);
  VQ_TRY(std::string program, find_cli_program(*cli));
  const auto args = cli->terminal(worktree_path, model, cli_session_id);
  const auto child_env = platform::build_child_env(env);
  std::string id = platform::uuid_v4();
  // Watched before the CLI starts, which may write its transcript at once.
  auto watch = SessionWatch::begin(agent_cli, worktree_path, env);
  if (!watch) {
    platform::log("[session_watcher] {}", watch.error().message);
  }
  VQ_TRY(auto session, pty::spawn_command_session(program, args, worktree_path, child_env, 80, 24,
                                                  pty::command_body(pty::PtyEventContext::of(app, id),
                                                                    pty::PtyEventContext::of(app, id))));
  // The watch lasts as long as the terminal: the transcript appears only once the user has sent
  // a first message, and a watcher must not outlive its session either.
  auto wanted = [weak = std::weak_ptr<pty::PtySession>(session)] {
    auto live = weak.lock();
    return live && live->child() && !live->child()->exited();
  };
  ptys.store(id, std::move(session));
  if (!cli_session_id) {
    platform::log("[velquist] terminal agent spawned: session={} workstream={} cli={} cwd={}", id,
                  workstream_id, agent_cli, worktree_path);
  }
  if (watch) {
    spawn_session_watcher(app.events, workstream_id, std::move(*watch), WatcherTimings{.limit = std::nullopt},
                          std::move(wanted), std::move(keep));
  }
  return id;
}

}  // namespace velquist::agents
