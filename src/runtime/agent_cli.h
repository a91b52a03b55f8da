#pragma once
// The agent CLIs as every layer knows them: name, programs, how each is installed and where it
// keeps its slash commands. A name is read into an `AgentCli` once, where a command gives it; the
// rest asks the row. What only agent sessions need (arguments, stream dialect, transcripts, hooks)
// is in agents/cli_table.h, one row there per row here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

namespace velquist::runtime {

enum class AgentCli : std::uint8_t { Claude, Codex, Cursor, Opencode };

enum class InstallKind : std::uint8_t {
  Npm,           // npm's global install of `npm_package`
  CursorScript,  // the Cursor CLI's install script, downloaded and run with bash
};

// Which of the CLI's command folders are read besides our own.
enum class CommandFolders : std::uint8_t {
  ProjectAndHome,  // <project>/<folder> and ~/<folder>
  ProjectOnly,     // <project>/<folder>
};

struct AgentCliRow {
  AgentCli cli;
  std::string_view name;  // as the page, the database and VELQUIST_CLI say it
  // Looked up on the login shell's PATH in this order; an empty entry is no program.
  std::array<std::string_view, 2> programs;
  InstallKind install;
  std::string_view npm_package;  // empty unless installed with npm
  std::string_view command_folder;
  CommandFolders command_folders;
};

std::span<const AgentCliRow> agent_cli_rows() noexcept;
const AgentCliRow& agent_cli_row(AgentCli cli) noexcept;
// Exact names only ("claude", not "Claude"); nullptr for any other.
const AgentCliRow* find_agent_cli_row(std::string_view name) noexcept;
std::optional<AgentCli> parse_agent_cli(std::string_view name) noexcept;

// Whether rows[i] is the row of the i-th AgentCli, as a table looked up by the enum must be.
template <class Rows>
constexpr bool rows_in_enum_order(const Rows& rows) {
  for (std::size_t i = 0; i < std::size(rows); ++i)
    if (std::size_t(rows[i].cli) != i) return false;
  return true;
}

}  // namespace velquist::runtime
