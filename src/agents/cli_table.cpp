/*
 * Keeps the facts that differ between agent CLIs in one constant table and finds a row by enum
 * value or by name. A name is first parsed to an AgentCli, whose numeric value is then the index
 * of its row, so the table's order has to match the enum's. Rows are handed out as references,
 * pointers or a span into static storage, so callers own nothing and may keep them.
 */
#include "agents/cli_table.h"

namespace velquist::agents {

namespace {

// The order inside providers matters: the first is the CLI's main provider and its credentials are
// preferred when none is picked. An empty second entry is filler for the two-element array, which
// readers of the list have to skip.
constexpr CliRow kRows[] = {
    {
        .cli = AgentCli::Claude,
        .headless = &claude_headless_args,
        .terminal = &claude_terminal_args,
        .dialect = "claude",
        .read_stream_line = &claude_stream_line,
        .text_deltas = true,
        .transcripts = TranscriptStore::ClaudeProjects,
        .hooks = hooks::HookStyle::ClaudeSettings,
        .providers = {"anthropic", "bedrock"},
        .config_dir_var = "CLAUDE_CONFIG_DIR",
        .sandbox_when_root = true,
        .hooks_file_var = false,
        .commit_policy = true,
        .images_as_paths = false,
        .image_paste_answered = false,
    },
    {
        .cli = AgentCli::Codex,
        .headless = &codex_headless_args,
        .terminal = &codex_terminal_args,
        .dialect = "codex",
        .read_stream_line = &codex_stream_line,
        .text_deltas = false,
        .transcripts = TranscriptStore::CodexRollouts,
        .hooks = hooks::HookStyle::None,
        .providers = {"openai", ""},
        .config_dir_var = "CODEX_CONFIG_DIR",
        .sandbox_when_root = false,
        .hooks_file_var = false,
        .commit_policy = false,
        .images_as_paths = true,
        .image_paste_answered = false,
    },
    {
        .cli = AgentCli::Cursor,
        .headless = &cursor_headless_args,
        .terminal = &cursor_terminal_args,
        .dialect = "cursor",
        .read_stream_line = &cursor_stream_line,
        .text_deltas = false,
        .transcripts = std::nullopt,
        .hooks = hooks::HookStyle::CursorHooks,
        .providers = {"cursor", ""},
        .config_dir_var = "CURSOR_CONFIG_DIR",
        .sandbox_when_root = false,
        .hooks_file_var = true,
        .commit_policy = false,
        .images_as_paths = false,
        .image_paste_answered = false,
    },
    {
        .cli = AgentCli::Opencode,
        .headless = &opencode_headless_args,
        .terminal = &opencode_terminal_args,
        .dialect = "opencode",
        .read_stream_line = &opencode_stream_line,
        .text_deltas = false,
        .transcripts = TranscriptStore::OpencodeDatabase,
        .hooks = hooks::HookStyle::EnvironmentOnly,
        .providers = {"openai", "anthropic"},
        .config_dir_var = "OPENCODE_CONFIG_DIR",
        .sandbox_when_root = false,
        .hooks_file_var = false,
        .commit_policy = false,
        .images_as_paths = true,
        .image_paste_answered = true,
    },
};

// cli_row indexes without looking at the row's own cli field, so a row out of place would start
// one CLI with another's arguments. This stops the build instead.
static_assert(runtime::rows_in_enum_order(kRows), "one row per AgentCli, in its order");

}  // namespace

std::span<const CliRow> cli_rows() noexcept {
  return kRows;
}

// There is no bounds check: a value cast from an integer outside the enum would read past the
// table.
const CliRow& cli_row(AgentCli cli) noexcept {
  return kRows[std::size_t(cli)];
}

const CliRow* find_cli_row(std::string_view name) noexcept {
  const auto cli = parse_agent_cli(name);
  return cli ? &cli_row(*cli) : nullptr;
}

}  // namespace velquist::agents
