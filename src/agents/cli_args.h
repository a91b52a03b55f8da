#pragma once
// What each agent CLI is started with: the program to look up and its argument list, headless
// (prompt on the command line, JSON stream out) or in a terminal (interactive or resumed).
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace velquist::agents {

struct CliCommand {
  std::string program;  // looked up on the login shell's PATH
  std::vector<std::string> args;
};

// "@path" for every context path that is not a folder, in order.
std::vector<std::string> context_file_refs(const std::vector<std::string>& context_files);

Result<CliCommand> build_headless_args(const std::string& agent_cli, const std::string& worktree_path,
                                       const std::string& prompt,
                                       const std::vector<std::string>& context_files,
                                       const std::optional<std::string>& model,
                                       const std::optional<std::string>& effort, bool continue_session);

// `cli_session_id` set for a resumed session.
std::vector<std::string> build_terminal_args(const std::string& agent_cli, const std::string& worktree_path,
                                             const std::optional<std::string>& model,
                                             const std::optional<std::string>& cli_session_id);

bool is_agent_cli(const std::string& name);

// The program of a CLI on the login shell's PATH; cursor is "agent", else "cursor-agent" (the
// error is then that of the second look-up).
Result<std::string> find_cli_program(const std::string& agent_cli);

}  // namespace velquist::agents
