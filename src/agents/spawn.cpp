#include "agents/spawn.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "agents/agent_session.h"
#include "agents/cli_args.h"
#include "agents/session_event.h"
#include "hooks/cleanup_registry.h"
#include "hooks/session_hooks.h"
#include "platform/json.h"
#include "platform/uuid.h"
#include "pty/spawn.h"

namespace velquist::agents {

namespace fs = std::filesystem;

const std::string_view kCommitPolicy =
    "# Commit Policy\n\nCommit your changes after completing a coherent set of related edits \xe2\x80\x94 "
    "not after "
    "individual file changes.\nEnsure all related files are updated consistently before committing (e.g. "
    "update "
    "both function signatures and all call sites together).\nUse descriptive commit messages. Never leave "
    "work "
    "uncommitted.\n";

namespace {

void log_line(std::string_view line) {
  fmt::print(stderr, "[velquist] {}\n", line);
  std::fflush(stderr);
}

std::string quoted_list(const std::vector<std::string>& args) {
  std::vector<std::string> quoted;
  quoted.reserve(args.size());
  for (const auto& arg : args)
    quoted.push_back(Json(arg).dump(-1, ' ', false, Json::error_handler_t::replace));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) || fs::exists(path, ec);
}

void write_commit_policy(const std::string& worktree) {
  if (!is_workstream_worktree(worktree)) return;
  std::error_code ec;
  const fs::path dir = fs::path(worktree) / ".claude";
  fs::create_directories(dir, ec);
  const fs::path file = dir / "CLAUDE.md";
  if (fs::exists(fs::symlink_status(file, ec))) return;  // the user's own file stays as it is
  std::ofstream(file, std::ios::binary) << kCommitPolicy;
  // The agent commits everything it sees and the merge carries it to main: our note must stay out
  // of the user's history. The ignore file hides itself too; one of the user's own is left alone.
  const fs::path ignore = dir / ".gitignore";
  if (!fs::exists(fs::symlink_status(ignore, ec)))
    std::ofstream(ignore, std::ios::binary) << "/CLAUDE.md\n/.gitignore\n";
}

}  // namespace

bool is_workstream_worktree(const std::string& path) {
  fs::path p = fs::path(path).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();  // a trailing slash
  const fs::path parent = p.parent_path();
  return !p.filename().empty() && parent.filename() == "worktrees" &&
         parent.parent_path().filename() == ".velquist";
}

Result<std::string> spawn_agent(const std::string& /*workstream_id*/, const std::string& session_id,
                                const std::string& agent_cli, const std::string& worktree_path,
                                const std::string& prompt, const platform::EnvMap& env, bool continue_session,
                                const std::vector<std::string>& context_files,
                                const std::optional<std::string>& model,
                                const std::optional<std::string>& effort, const runtime::AppHandle& app,
                                AgentProcesses& agents, bool error_monitoring) {
  const std::string spawn_id = platform::uuid_v4();
  VQ_TRY(CliCommand command, build_headless_args(agent_cli, worktree_path, prompt, context_files, model,
                                                 effort, continue_session));

  auto failed = [&](std::string message) -> Result<std::string> {
    log_line(message);
    emit_session_event(*app.events, session_id, SessionEventKind::error, message);
    return fail(std::move(message));
  };

  hooks::HookSetup setup;
  if (auto made = hooks::setup_session_hooks(agent_cli, worktree_path, session_id, error_monitoring)) {
    setup = std::move(*made);
  } else {
    log_line(fmt::format("hook setup failed: {}", made.error().message));
  }
  command.args.insert(command.args.end(), setup.extra_args.begin(), setup.extra_args.end());
  auto registry = app.state->try_state<hooks::HookCleanupRegistry>();
  if (registry) registry->register_session_hooks(session_id, {setup.cleanup_files, setup.hooks_file});

  auto program = find_cli_program(agent_cli);
  if (!program) return failed(fmt::format("Cannot find {}: {}", command.program, program.error().message));

  platform::EnvMap child_env = platform::build_child_env(env);
  child_env["VELQUIST_SESSION_ID"] = session_id;
  child_env["VELQUIST_CLI"] = agent_cli;
  child_env["HUSKY"] = std::string("0");
  if (agent_cli == "cursor" && registry) {
    if (auto hooks_file = registry->hooks_file_for(session_id)) child_env["CURSOR_HOOKS_FILE"] = *hooks_file;
  }

  log_line(fmt::format("spawning: {} {} in {}", *program, quoted_list(command.args), worktree_path));
  if (!exists(worktree_path)) {
    return failed(fmt::format("Worktree directory does not exist: {}. The worktree may have been removed.",
                              worktree_path));
  }
  if (agent_cli == "claude") write_commit_policy(worktree_path);
  if (!exists(*program)) {
    return failed(fmt::format(
        "CLI binary no longer exists at {}. It may have been updated \xe2\x80\x94 try restarting the app.",
        *program));
  }

  auto ptys = app.state->state<pty::PtyManager>();
  AgentSessionContext context{
      app.events, session_id, agent_cli, spawn_id, app.state->try_state<AgentProcesses>(), ptys};
  auto handoff = context.handoff;
  auto session = pty::spawn_command_session(*program, command.args, worktree_path, child_env, 80, 24,
                                            agent_session_body(std::move(context)));
  if (!session)
    return failed(fmt::format("Failed to spawn {} in PTY: {}", *program, session.error().message));
  const auto child = (*session)->child();

  ptys->store(session_id, std::move(*session));
  agents.table.with([&](auto& table) { table[spawn_id] = session_id; });
  emit_session_event(*app.events, session_id, SessionEventKind::status, "started");

  bool exited;
  {
    std::lock_guard lock(handoff->mutex);
    handoff->stored = true;
    exited = handoff->exited;
  }
  if (exited) {
    // The agent was done before we got here: its reader left the clean-up to us.
    AgentSessionContext cleanup{
        app.events, session_id, agent_cli, spawn_id, app.state->try_state<AgentProcesses>(), ptys, handoff};
    if (auto done = retire_agent_session(cleanup, child.get())) done->release();
  }
  return session_id;
}

Status kill_agent(const std::string& session_id, AgentProcesses& agents, pty::PtyManager& ptys) {
  // Lock order: the agent table, then the terminal table. The release itself runs after both
  // locks are gone: it may take seconds for a stubborn agent, and other sessions must go on.
  std::vector<std::shared_ptr<pty::PtySession>> stopping;
  agents.table.with([&](auto& table) {
    for (auto it = table.begin(); it != table.end();) {
      if (it->second != session_id) {
        ++it;
        continue;
      }
      it = table.erase(it);
      if (auto session = ptys.take(session_id)) stopping.push_back(std::move(session));
    }
  });
  for (auto& session : stopping) {
    session->release();
    log_line(fmt::format("agent PTY killed: session={}", session_id));
  }
  return ok();
}

}  // namespace velquist::agents
