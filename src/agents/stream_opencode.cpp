/*
 * Turns one line of OpenCode's JSON stream into at most one session event and notes the
 * conversation id along the way. A value may sit at several places in a line, so most fields are
 * read by trying a list of paths in order of preference.
 */
#include <fmt/format.h>

#include "agents/stream_dialect.h"
#include "agents/stream_parser.h"

namespace velquist::agents {

using namespace stream;

namespace {

// Follows each path from the top of the line and answers the first that ends in text. Empty text
// also ends the search, so callers that need content must check for it.
const std::string* first_text(const JsonValue& line,
                              std::initializer_list<std::initializer_list<const char*>> paths) {
  for (const auto& path : paths) {
    const JsonValue* at = &line;
    for (const char* key : path) {
      at = member(*at, key);
      if (at == nullptr) break;
    }
    // A path that breaks off or ends in something other than text gives way to the next.
    if (at != nullptr && at->is_string()) return at->get_ptr<const std::string*>();
  }
  return nullptr;
}
}  // namespace

std::optional<ParsedEvent> opencode_stream_line(const JsonValue& line, std::string_view type,
                                                StreamParserState& state) {
  // Done before the type is looked at, so any line with an id can supply it, even one that gives
  // no event.
  if (const auto* id = non_empty_text(line, "sessionID")) state.conversation_id = *id;
  if (type == "text" || type == "reasoning") {
    const std::string* text = first_text(line, {{"part", "text"}, {"text"}, {"content"}});
    if (text == nullptr || text->empty()) return std::nullopt;
    return event(type == "text" ? K::output : K::thinking, *text);
  }
  if (type == "error") {
    // The order lets one list serve both shapes: {"error": {"message": "x"}} is caught by the
    // fourth path, while {"error": "x"} fails there, as text has no members, and is caught by the
    // fifth.
    const std::string* text = first_text(line, {{"message"},
                                                {"part", "message"},
                                                {"error", "data", "message"},
                                                {"error", "message"},
                                                {"error"},
                                                {"content"}});
    return event(K::error, text ? *text : "Unknown error");
  }
  if (type == "tool_use") {
    const std::string* name = first_text(line, {{"part", "tool"}, {"part", "name"}, {"name"}});
    const std::string* path = first_text(line, {{"part", "state", "input", "filePath"},
                                                {"part", "state", "input", "path"},
                                                {"part", "input", "path"},
                                                {"part", "input", "file_path"}});
    // A call without a file says what it ran or looked for.
    const std::string* detail = path ? nullptr
                                     : first_text(line, {{"part", "state", "input", "command"},
                                                         {"part", "state", "input", "pattern"},
                                                         {"part", "state", "input", "url"}});
    // A path is shown whole and also stored in file_path; a command, pattern or address is
    // shortened. With none of them the event has empty content but still names the tool.
    ParsedEvent out = event(K::tool_call, path ? *path : detail ? shorten_command(*detail) : "");
    if (path) out.file_path = *path;
    out.tool_name = name ? *name : "unknown";
    return out;
  }
  if (type == "step_finish") {
    const JsonValue* part = member(line, "part");
    const JsonValue* cost = part ? member(*part, "cost") : nullptr;
    // Falls back to the cost inside usage when the part has none of its own or it is not a number.
    if (cost == nullptr || !cost->is_number()) {
      const JsonValue* usage = part ? member(*part, "usage") : nullptr;
      cost = usage ? member(*usage, "cost") : nullptr;
    }
    if (cost == nullptr || !cost->is_number()) return std::nullopt;
    // A cost of 0.0042 reads "result:step completed ($0.0042)". The state's turn_ended is left
    // alone: this reports a step, not the end of the turn.
    return event(K::status, fmt::format("result:step completed (${:.4f})", cost->get<double>()));
  }
  return std::nullopt;
}

}  // namespace velquist::agents
