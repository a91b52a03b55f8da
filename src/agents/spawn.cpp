/*
 * Runs headless agent CLIs in pseudo-terminals and stops them again. A start looks up the CLI's
 * row, builds its arguments, hooks and environment, launches it, then records the terminal under
 * the session id and the agent under a fresh spawn id. The child may end before those records
 * exist, so a handoff guarded by a mutex settles who cleans up. A stop goes the other way: it
 * removes the records under the locks, releases the terminals, then ends the processes that still
 * carry the spawn's mark.
 */
#include "agents/spawn.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "agents/agent_session.h"
#include "agents/agent_tree.h"
#include "agents/cli_args.h"
#include "agents/cli_table.h"
#include "agents/opencode_sessions.h"
#include "agents/session_event.h"
#include "agents/tool_summary.h"
#include "hooks/cleanup_registry.h"
#include "hooks/session_hooks.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "pty/spawn.h"

namespace velquist::agents {

namespace fs = std::filesystem;

// The bytes \xe2\x80\x94 are a dash in UTF-8. A hex escape swallows any hex digit right after it,
// so the space that follows must stay.
const std::string_view kCommitPolicy =
    "# Commit Policy\n\nCommit your changes after completing a coherent set of related edits \xe2\x80\x94 "
    "not after "
    "individual file changes.\nEnsure all related files are updated consistently before committing (e.g. "
    "update "
    "both function signatures and all call sites together).\nUse descriptive commit messages. Never leave "
    "work "
    "uncommitted.\n";

namespace {

constexpr std::chrono::milliseconds kDetachedGrace{1000};

// Writes each argument as a JSON string, so spaces, quotes and line breaks inside one cannot be
// mistaken for a boundary: -p and "a b" come out as ["-p", "a b"].
std::string quoted_list(const std::vector<std::string>& args) {
  std::vector<std::string> quoted;
  quoted.reserve(args.size());
  // The replace handler matters: by default dump throws on invalid UTF-8, and a log line must not
  // abort a start.
  for (const auto& arg : args)
    quoted.push_back(Json(arg).dump(-1, ' ', false, Json::error_handler_t::replace));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

// The prompt can be long and private: the log keeps its beginning and its size.
constexpr std::size_t kLoggedPromptBytes = 300;

// Works on a copy, so the command that runs keeps its full prompt. A prompt of 300 bytes is logged
// whole; one of 301 is cut and followed by "(301 bytes)".
std::vector<std::string> args_for_log(const CliCommand& command) {
  std::vector<std::string> args = command.args;
  if (command.prompt_arg && *command.prompt_arg < args.size()) {
    std::string& prompt = args[*command.prompt_arg];
    if (prompt.size() > kLoggedPromptBytes) {
      // Taken before the assignment, because prompt refers to the very string being replaced.
      const std::size_t total = prompt.size();
      prompt = fmt::format("{} ({} bytes)", shorten_text(prompt, kLoggedPromptBytes + 3), total);
    }
  }
  return args;
}

// A dangling symlink counts as existing, since symlink_status looks at the link itself. File
// system errors go to ec and read as "not there" instead of throwing.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) || fs::exists(path, ec);
}

// A failed write is not reported and does not hold up the start: the agent can run without the
// note.
void write_commit_policy(const std::string& worktree) {
  if (!is_workstream_worktree(worktree)) return;
  std::error_code ec;
  const fs::path dir = fs::path(worktree) / ".claude";
  fs::create_directories(dir, ec);
  const fs::path file = dir / "CLAUDE.md";
  // Looking at the link itself keeps a dangling CLAUDE.md link from being written through. A
  // second run in the same worktree also ends here, with the file from the first.
  if (fs::exists(fs::symlink_status(file, ec))) return;  // the user's own file stays as it is
  std::ofstream(file, std::ios::binary) << kCommitPolicy;
  // The agent commits everything it sees and the merge carries it to main: our note must stay out
  // of the user's history. The ignore file hides itself too; one of the user's own is left alone.
  const fs::path ignore = dir / ".gitignore";
  // The leading slash ties each pattern to this folder, so a CLAUDE.md elsewhere in the project is
  // still committed.
  if (!fs::exists(fs::symlink_status(ignore, ec)))
    std::ofstream(ignore, std::ios::binary) << "/CLAUDE.md\n/.gitignore\n";
}

// Answers the path of a closed file that the caller must get removed; on failure nothing is left
// on disk.
Result<std::string> write_prompt_file(const std::string& text) {
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  // mkstemp needs the six X at the end and overwrites them in place, so name holds the real path
  // afterwards.
  std::string name = ((ec ? fs::path("/tmp") : folder) / "velquist-prompt-XXXXXX").string();
  const int fd = ::mkstemp(name.data());  // mode 0600
  if (fd < 0) return failf("cannot write the prompt file: {}", std::strerror(errno));
  std::string_view left = text;
  while (!left.empty()) {
    // write may take fewer bytes than asked, so left shrinks by what was taken until nothing
    // remains.
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too; otherwise a write that makes no progress would loop for ever.
    if (n <= 0) {
      // Saved first, because close and unlink may change errno.
      const int err = errno;
      ::close(fd);
      ::unlink(name.c_str());
      return failf("cannot write the prompt file: {}", std::strerror(err));
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return name;
}

}  // namespace

// Judges the text of the path alone, without touching the disk. "/p/.velquist/worktrees/fix/"
// passes once its trailing slash is dropped; "/p/.velquist/worktrees" and
// "/p/.velquist/worktrees/fix/src" do not, as the parent must be the worktrees folder itself.
bool is_workstream_worktree(const std::string& path) {
  fs::path p = fs::path(path).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();  // a trailing slash
  const fs::path parent = p.parent_path();
  return !p.filename().empty() && parent.filename() == "worktrees" &&
         parent.parent_path().filename() == ".velquist";
}

// Failures before the command is built are only returned; those after it go through `failed`,
// which also logs them and shows them in the session.
Result<std::string> spawn_agent(const SpawnRequest& request, const runtime::AppHandle& app,
                                std::shared_ptr<AgentProcesses> agents, std::shared_ptr<pty::PtyManager> ptys,
                                hooks::HookCleanupRegistry& hooks, bool error_monitoring) {
  const std::string& session_id = request.session_id;
  const std::string& agent_cli = request.agent_cli;
  const std::string& worktree_path = request.worktree_path;
  // Names this one run. A session id can stand behind several runs, so the agent table and the
  // process mark use this id instead.
  const std::string spawn_id = platform::uuid_v4();
  const std::string conversation_key =
      agents::conversation_key(request.workstream_id, agent_cli, worktree_path);
  // Stays empty when a new conversation is wanted or none is recorded under the key. The id is
  // copied out while the table is locked.
  std::optional<std::string> conversation;
  if (request.continue_session) {
    agents->conversations.with([&](auto& table) {
      if (auto it = table.find(conversation_key); it != table.end()) conversation = it->second;
    });
  }
  const CliRow* row = find_cli_row(agent_cli);
  if (!row) return failf("Unsupported agent CLI: {}", agent_cli);
  const CliRow& cli = *row;
  VQ_TRY(CliCommand command, cli.headless(request, conversation));

  auto failed = [&](std::string message) -> Result<std::string> {
    platform::log("[velquist] {}", message);
    emit_session_event(*app.events, session_id, SessionEventKind::error, message);
    return fail(std::move(message));
  };

  hooks::HookSetup setup;
  // A hook failure is only logged: setup stays empty and the agent starts without hooks.
  if (auto made = hooks::setup_session_hooks(cli.hooks, worktree_path, session_id, error_monitoring)) {
    setup = std::move(*made);
  } else {
    platform::log("[velquist] hook setup failed: {}", made.error().message);
  }
  // Added at the end, so command.prompt_arg still points at the prompt when args_for_log uses it.
  command.args.insert(command.args.end(), setup.extra_args.begin(), setup.extra_args.end());
  // Registered before the checks below can fail, so the registry knows of the hook files even if
  // the agent never starts. The lookup of hooks_file_for further down needs this entry too.
  hooks.register_session_hooks(session_id, {setup.cleanup_files, setup.hooks_file});

  auto program = find_cli_program(cli);
  if (!program) return failed(fmt::format("Cannot find {}: {}", command.program, program.error().message));

  platform::EnvMap child_env = platform::build_child_env(request.env);
  // Set after the request's variables went in, so these values win over any of the same name.
  child_env["VELQUIST_SESSION_ID"] = session_id;
  child_env["VELQUIST_CLI"] = agent_cli;
  child_env["HUSKY"] = std::string("0");
  if (cli.hooks_file_var) {
    if (auto hooks_file = hooks.hooks_file_for(session_id)) child_env["CURSOR_HOOKS_FILE"] = *hooks_file;
  }
  // claude refuses to skip its permission prompts as root unless told it runs in a sandbox.
  if (cli.sandbox_when_root && ::geteuid() == 0) child_env["IS_SANDBOX"] = std::string("1");
  // What the agent detaches still carries this: a stop finds it.
  child_env[std::string(kAgentMarkName)] = agent_mark(spawn_id);

  // The environment stays out of this line because it carries secrets, and a prompt on standard
  // input shows only its size.
  platform::log("[velquist] spawning: {} {} in {}{}", *program, quoted_list(args_for_log(command)),
                worktree_path,
                command.stdin_prompt
                    ? fmt::format(" (prompt of {} bytes on standard input)", command.stdin_prompt->size())
                    : std::string());
  // Must come before the commit policy is written: create_directories would bring a removed
  // worktree back as a nearly empty folder.
  if (!exists(worktree_path)) {
    return failed(fmt::format("Worktree directory does not exist: {}. The worktree may have been removed.",
                              worktree_path));
  }
  if (cli.commit_policy) write_commit_policy(worktree_path);
  if (!exists(*program)) {
    return failed(fmt::format(
        "CLI binary no longer exists at {}. It may have been updated \xe2\x80\x94 try restarting the app.",
        *program));
  }

  // A prompt on standard input comes from a private file that the starting shell removes once
  // it is open.
  std::string start_program = *program;
  std::vector<std::string> start_args = command.args;
  std::optional<std::string> prompt_file;
  if (command.stdin_prompt) {
    auto written = write_prompt_file(*command.stdin_prompt);
    if (!written)
      return failed(fmt::format("Failed to spawn {} in PTY: {}", *program, written.error().message));
    prompt_file = *written;
    start_program = "/bin/sh";
    // In the script $0 is "velquist-prompt" and $1 the prompt file. The shell opens the file as
    // its input, deletes the name, shifts it away, and exec replaces the shell with the program
    // and its arguments. The open descriptor keeps the text readable after the delete. Arguments
    // travel as parameters, not script text, so they need no quoting.
    start_args = {"-c", "exec <\"$1\" || exit 127; rm -f -- \"$1\"; shift; exec \"$@\"", "velquist-prompt",
                  *prompt_file, *program};
    start_args.insert(start_args.end(), command.args.begin(), command.args.end());
  }

  AgentSessionContext context{app.events, session_id, agent_cli, spawn_id, agents, ptys};
  context.conversation_key = conversation_key;
  if (cli.transcripts == TranscriptStore::OpencodeDatabase) {
    if (auto data = opencode_data_dir(child_env)) {
      const auto database = *data / kOpencodeDatabase;
      // The known ids are read here, before the CLI starts, so that a conversation it creates can
      // be told from the older ones. Everything is captured by value because the function is
      // called after these locals are gone.
      context.find_conversation = [database, worktree_path, known = opencode_session_ids(database)] {
        return new_opencode_session(database, worktree_path, known);
      };
    }
  }
  // Kept before context is moved away, so that this function and the session body share one
  // handoff.
  auto handoff = context.handoff;
  auto session = pty::spawn_command_session(start_program, start_args, worktree_path, child_env, 80, 24,
                                            agent_session_body(std::move(context)));
  if (!session) {
    // The shell that would have removed the file never ran.
    if (prompt_file) ::unlink(prompt_file->c_str());
    return failed(fmt::format("Failed to spawn {} in PTY: {}", *program, session.error().message));
  }
  // Fetched before the session moves into the table, as the clean-up below still needs it.
  const auto child = (*session)->child();

  // The terminal goes in before the agent entry. kill_agent starts from the agent table, so in the
  // other order it could erase the entry and find no terminal to stop.
  ptys->store(session_id, std::move(*session));
  agents->table.with([&](auto& table) { table[spawn_id] = session_id; });
  emit_session_event(*app.events, session_id, SessionEventKind::status, "started");

  bool exited;
  {
    // Setting stored and reading exited under one lock leaves no gap: an exit noted earlier is
    // seen here, and a later one finds the session stored.
    std::lock_guard lock(handoff->mutex);
    handoff->stored = true;
    exited = handoff->exited;
  }
  if (exited) {
    // The agent was done before we got here: its reader left the clean-up to us.
    AgentSessionContext cleanup{app.events, session_id, agent_cli, spawn_id, agents, ptys, handoff};
    if (auto done = retire_agent_session(cleanup, child.get())) done->release();
  }
  return session_id;
}

// Succeeds even when no agent runs under the session id, so stopping twice is harmless.
Status kill_agent(const std::string& session_id, AgentProcesses& agents, pty::PtyManager& ptys) {
  // Lock order: the agent table, then the terminal table. The release itself runs after both
  // locks are gone: it may take seconds for a stubborn agent, and other sessions must go on.
  std::vector<std::shared_ptr<pty::PtySession>> stopping;
  // The spawn ids are kept because their entries are erased, and the mark of each is needed after
  // the terminals are released.
  std::vector<std::string> spawns;
  agents.table.with([&](auto& table) {
    for (auto it = table.begin(); it != table.end();) {
      if (it->second != session_id) {
        ++it;
        continue;
      }
      spawns.push_back(it->first);
      // erase answers the next entry, so the loop steps forward by itself only for entries it
      // keeps.
      it = table.erase(it);
      if (auto session = ptys.take(session_id)) stopping.push_back(std::move(session));
    }
  });
  for (auto& session : stopping) {
    session->release();
    platform::log("[velquist] agent PTY killed: session={}", session_id);
  }
  // What the agent detached from its terminal goes with it.
  for (const auto& spawn : spawns) (void)end_marked_processes(agent_mark(spawn), false, kDetachedGrace);
  return ok();
}

}  // namespace velquist::agents
