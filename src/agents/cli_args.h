#pragma once
// What each agent CLI is started with: the program to look up and its argument list, headless
// (prompt on the command line, JSON stream out) or in a terminal (interactive or resumed).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/spawn_request.h"
#include "platform/result.h"

namespace velquist::agents {

struct CliCommand {
  std::string program;  // looked up on the login shell's PATH
  std::vector<std::string> args;
  // The argument that holds the prompt, when it is on the command line (the log line cuts it).
  std::optional<std::size_t> prompt_arg;
  // A prompt for the CLI to read on its standard input: one too long for an argument, and
  // opencode's always.
  std::optional<std::string> stdin_prompt;
};

// Linux takes no single argument longer than this (MAX_ARG_STRLEN, its final NUL included).
inline constexpr std::size_t kMaxPromptArg = 128 * 1024 - 1;

// What opencode is asked when it is given only files: it takes no run without text.
inline constexpr std::string_view kFilesOnlyPrompt = "See attached files";

// "@path" for every context path that is not a folder, in order.
std::vector<std::string> context_file_refs(const std::vector<std::string>& context_files);

// `conversation` is the CLI's own id of the conversation a follow-up continues (codex's thread,
// opencode's session), when one is known.
Result<CliCommand> build_headless_args(const SpawnRequest& request,
                                       const std::optional<std::string>& conversation = std::nullopt);

// Each CLI's own builders, named in its row of cli_table.cpp.
Result<CliCommand> claude_headless_args(const SpawnRequest& request,
                                        const std::optional<std::string>& conversation);
Result<CliCommand> codex_headless_args(const SpawnRequest& request,
                                       const std::optional<std::string>& conversation);
Result<CliCommand> cursor_headless_args(const SpawnRequest& request,
                                        const std::optional<std::string>& conversation);
Result<CliCommand> opencode_headless_args(const SpawnRequest& request,
                                          const std::optional<std::string>& conversation);
std::vector<std::string> claude_terminal_args(const std::string& worktree_path,
                                              const std::optional<std::string>& model,
                                              const std::optional<std::string>& cli_session_id);
std::vector<std::string> codex_terminal_args(const std::string& worktree_path,
                                             const std::optional<std::string>& model,
                                             const std::optional<std::string>& cli_session_id);
std::vector<std::string> cursor_terminal_args(const std::string& worktree_path,
                                              const std::optional<std::string>& model,
                                              const std::optional<std::string>& cli_session_id);
std::vector<std::string> opencode_terminal_args(const std::string& worktree_path,
                                                const std::optional<std::string>& model,
                                                const std::optional<std::string>& cli_session_id);

// `cli_session_id` set for a resumed session.
std::vector<std::string> build_terminal_args(const std::string& agent_cli, const std::string& worktree_path,
                                             const std::optional<std::string>& model,
                                             const std::optional<std::string>& cli_session_id);

bool is_agent_cli(const std::string& name);

// The program of a CLI on the login shell's PATH, each of its row's programs in turn (the error
// is that of the last look-up).
Result<std::string> find_cli_program(const std::string& agent_cli);
struct CliRow;
Result<std::string> find_cli_program(const CliRow& cli);

}  // namespace velquist::agents
