#pragma once
// Follows a terminal agent's conversation after the fact: the tool uses recorded in its
// transcript after an offset (bytes of claude's and codex's files, parts of an opencode
// conversation), with the offset to continue from.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agents/tool_summary.h"
#include "platform/json.h"
#include "platform/result.h"

namespace velquist::agents {

struct TranscriptAction {
  std::string event_type;  // "tool_call" or "file_change"
  std::string content;
  std::optional<std::string> tool_name;
  std::optional<std::string> file_path;
  std::uint64_t timestamp = 0;
};

std::optional<std::filesystem::path> find_transcript_file(const std::string& cli,
                                                          const std::string& worktree_path,
                                                          const std::string& cli_session_id);
std::vector<TranscriptAction> parse_claude_transcript_line(const JsonValue& line);
std::vector<TranscriptAction> parse_codex_transcript_line(const JsonValue& line);

// [[actions...], newOffset]
Result<Json> read_transcript_actions(const std::string& cli, const std::string& worktree_path,
                                     const std::string& cli_session_id, std::uint64_t offset);

}  // namespace velquist::agents
