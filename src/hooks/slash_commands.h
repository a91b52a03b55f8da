#pragma once
// Slash commands: the Markdown prompt templates in the CLIs' and our own "commands" folders.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::hooks {

struct SlashCommand {
  std::string name;    // file name without its last extension
  std::string source;  // "claude", "cursor", "codex", "opencode" or "velquist"
  std::string description;
  std::string template_text;  // "template" in JSON
  bool has_args = false;      // the template holds "$ARGUMENTS"
};

Json to_json(const SlashCommand& command);

// Nothing when the file cannot be read, is not UTF-8 or has no file name.
std::optional<SlashCommand> parse_command_file(const std::filesystem::path& file, const std::string& source);

// The command "discover_commands": velquist's commands first, then by name (byte order); stable.
Result<std::vector<SlashCommand>> discover_commands(const std::string& project_path,
                                                    const std::string& agent_cli);

}  // namespace velquist::hooks
