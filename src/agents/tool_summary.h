#pragma once
// The one chat line for a tool call: its name and the detail that matters (file, pattern,
// command), and for edits a small before/after excerpt.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/session_event.h"

namespace velquist::agents {

// Parsed agent output: std::map-backed, so object members come in ascending key order.
using JsonValue = nlohmann::json;

// A session's streamed tool call, gathered between its start and its stop.
// Also what a line tells about the run as a whole: the CLI's own conversation id (a follow-up
// resumes it), whether the turn has ended, and events beyond the first that one line yields.
struct StreamParserState {
  std::string partial_json;
  std::optional<std::string> pending_tool;
  std::optional<std::string> conversation_id;
  bool turn_ended = false;
  std::string last_error;          // a failed turn repeats its last error: shown once
  std::vector<ParsedEvent> extra;  // taken by the caller after each line
};

struct FileChangeSummary {
  std::string content;  // the tool's name
  std::string file_path;
  std::optional<std::string> diff;
};
struct FileReadSummary {
  std::string tool_name, path;
};
struct DetailSummary {
  std::string tool_name, detail;
};
struct RawInputSummary {
  std::string tool_name, input;
};
struct BareSummary {
  std::string tool_name;
};
using ToolSummary =
    std::variant<FileChangeSummary, FileReadSummary, DetailSummary, RawInputSummary, BareSummary>;

void set_pending_tool(StreamParserState& state, std::string name);
void append_tool_input(StreamParserState& state, std::string_view text);

// Takes the pending tool and its gathered input out of the state; nothing when none is pending.
std::optional<ToolSummary> summarize_tool_call(StreamParserState& state);
// A tool call that arrived whole.
ParsedEvent summarize_tool_use(std::string name, const JsonValue& input);
ParsedEvent tool_summary_to_event(ToolSummary summary);

// At most `limit` bytes: a longer text keeps its longest prefix of at most limit - 3 bytes that
// ends on a character boundary, followed by "...".
std::string shorten_text(std::string_view text, std::size_t limit = 80);
inline std::string shorten_command(std::string_view command) {
  return shorten_text(command, 80);
}

// Compact JSON with members in ascending key order; invalid UTF-8 is replaced, never thrown on.
std::string compact_json(const JsonValue& value);

}  // namespace velquist::agents
