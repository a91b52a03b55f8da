/*
 * Holds the fixed table of agent CLIs and answers look-ups by enum value or by name. The rows have
 * static storage, so the returned spans, references and pointers stay valid for the whole run.
 */
#include "runtime/agent_cli.h"

#include <algorithm>

namespace velquist::runtime {

namespace {

// A new CLI needs an enum value and a row at the same position.
constexpr AgentCliRow kRows[] = {
    {
        .cli = AgentCli::Claude,
        .name = "claude",
        .programs = {"claude", ""},
        .install = InstallKind::Npm,
        .npm_package = "@anthropic-ai/claude-code",
        .command_folder = ".claude/commands",
        .command_folders = CommandFolders::ProjectAndHome,
    },
    {
        .cli = AgentCli::Codex,
        .name = "codex",
        .programs = {"codex", ""},
        .install = InstallKind::Npm,
        .npm_package = "@openai/codex",
        .command_folder = ".codex/commands",
        .command_folders = CommandFolders::ProjectOnly,
    },
    {
        .cli = AgentCli::Cursor,
        .name = "cursor",
        .programs = {"agent", "cursor-agent"},
        .install = InstallKind::CursorScript,
        .npm_package = "",
        .command_folder = ".cursor/commands",
        .command_folders = CommandFolders::ProjectAndHome,
    },
    {
        .cli = AgentCli::Opencode,
        .name = "opencode",
        .programs = {"opencode", ""},
        .install = InstallKind::Npm,
        .npm_package = "opencode-ai",
        .command_folder = ".opencode/commands",
        .command_folders = CommandFolders::ProjectOnly,
    },
};

// agent_cli_row() indexes without searching, so a swapped pair of rows would silently give one CLI
// the other's programs and package; this stops the build instead.
static_assert(rows_in_enum_order(kRows), "one row per AgentCli, in its order");

}  // namespace

std::span<const AgentCliRow> agent_cli_rows() noexcept {
  return kRows;
}

const AgentCliRow& agent_cli_row(AgentCli cli) noexcept {
  // AgentCli::Cursor has the value 2 and so gets kRows[2]. There is no range check: the value must
  // be a declared enumerator.
  return kRows[std::size_t(cli)];
}

const AgentCliRow* find_agent_cli_row(std::string_view name) noexcept {
  const auto* found = std::find_if(std::begin(kRows), std::end(kRows),
                                   [name](const AgentCliRow& row) { return row.name == name; });
  // The end pointer is turned into nullptr so that callers can test the result directly.
  return found == std::end(kRows) ? nullptr : found;
}

std::optional<AgentCli> parse_agent_cli(std::string_view name) noexcept {
  const AgentCliRow* row = find_agent_cli_row(name);
  // "codex" gives AgentCli::Codex; "Codex" or an empty name gives nullopt.
  return row ? std::optional(row->cli) : std::nullopt;
}

}  // namespace velquist::runtime
