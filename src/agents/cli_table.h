#pragma once
// The agent CLIs, one row each: every fact that differs from one CLI to the next in an agent
// session. The facts other layers share (name, programs, install, command folders) are the CLI's
// row in runtime/agent_cli.cpp, which this row reads rather than repeats. A CLI's name is read into
// an `AgentCli` once, where a command names it; code below asks its row. A new CLI is a row there,
// a row here, its argument builders (cli_args.cpp) and its stream dialect (stream_<dialect>.cpp).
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
#include "runtime/agent_cli.h"

namespace velquist::agents {

using runtime::AgentCli;
using runtime::parse_agent_cli;

using HeadlessArgs = Result<CliCommand> (*)(const SpawnRequest& request,
                                            const std::optional<std::string>& conversation);
using TerminalArgs = std::vector<std::string> (*)(const std::string& worktree_path,
                                                  const std::optional<std::string>& model,
                                                  const std::optional<std::string>& cli_session_id);

struct CliRow {
  AgentCli cli;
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

  const runtime::AgentCliRow& shared() const noexcept { return runtime::agent_cli_row(cli); }
  std::string_view name() const noexcept { return shared().name; }
  // Looked up on the login shell's PATH in this order; the last look-up's error is reported.
  const std::array<std::string_view, 2>& programs() const noexcept { return shared().programs; }
};

std::span<const CliRow> cli_rows() noexcept;
const CliRow& cli_row(AgentCli cli) noexcept;
// Exact names only ("claude", not "Claude"); nullptr for any other.
const CliRow* find_cli_row(std::string_view name) noexcept;

}  // namespace velquist::agents
