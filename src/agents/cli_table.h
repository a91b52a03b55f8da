#pragma once
// The agent CLIs, one row each: every fact that differs from one CLI to the next. A CLI's name is
// read into an `AgentCli` once, where a command names it; code below asks its row. A new CLI is a
// row here, its argument builders (cli_args.cpp) and its stream dialect (stream_<dialect>.cpp).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agents/cli_args.h"
#include "agents/stream_dialect.h"
#include "agents/transcripts.h"
#include "hooks/session_hooks.h"

namespace velquist::agents {

enum class AgentCli : std::uint8_t { Claude, Codex, Cursor, Opencode };

// How a headless run reports its hook events back.
enum class HookStyle : std::uint8_t {
  ClaudeSettings,   // a settings file given with --settings
  CursorHooks,      // a hooks file named by CURSOR_HOOKS_FILE
  EnvironmentOnly,  // nothing written: the CLI's plugins read VELQUIST_SESSION_ID and VELQUIST_CLI
  None,
};

using HeadlessArgs = Result<CliCommand> (*)(const SpawnRequest& request,
                                            const std::optional<std::string>& conversation);
using TerminalArgs = std::vector<std::string> (*)(const std::string& worktree_path,
                                                  const std::optional<std::string>& model,
                                                  const std::optional<std::string>& cli_session_id);

struct CliRow {
  AgentCli cli;
  std::string_view name;  // as the page, the database and VELQUIST_CLI say it
  // Looked up on the login shell's PATH in this order; the last look-up's error is reported.
  std::array<std::string_view, 2> programs;
  HeadlessArgs headless;
  TerminalArgs terminal;
  std::string_view dialect;  // stream_<dialect>.cpp
  StreamDialect read_stream_line;
  bool text_deltas;                            // partial-message lines, read before any JSON
  std::optional<TranscriptStore> transcripts;  // none: nothing to watch or read
  hooks::HookStyle hooks;
  // The providers whose credentials serve it, the first one first.
  std::array<std::string_view, 2> providers;
  std::string_view config_dir_var;  // where an identity's own configuration folder is given
  bool sandbox_when_root;           // IS_SANDBOX=1 as root, or it will not skip its permission prompts
  bool hooks_file_var;              // CURSOR_HOOKS_FILE names the session's hooks file
  bool commit_policy;               // the worktree's commit policy is written before it starts
  bool images_as_paths;             // in a terminal, a pasted image goes in as its bare path
  bool image_paste_answered;        // each pasted image is awaited on screen before the turn is sent
};

std::span<const CliRow> cli_rows() noexcept;
const CliRow& cli_row(AgentCli cli) noexcept;
// Exact names only ("claude", not "Claude"); nullptr for any other.
const CliRow* find_cli_row(std::string_view name) noexcept;
std::optional<AgentCli> parse_agent_cli(std::string_view name) noexcept;

}  // namespace velquist::agents
