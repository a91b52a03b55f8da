#pragma once
// The stream dialects of the agent CLIs, one file each (stream_<dialect>.cpp), and the few readers
// they share. Each dialect reads one JSON line whose "type" is known; the CLI's row in
// cli_table.cpp names its dialect.
#include <optional>
#include <string>
#include <string_view>

#include "agents/session_event.h"
#include "agents/tool_summary.h"

namespace velquist::agents {

using StreamDialect = std::optional<ParsedEvent> (*)(const JsonValue& line, std::string_view type,
                                                     StreamParserState& state);

std::optional<ParsedEvent> claude_stream_line(const JsonValue& line, std::string_view type,
                                              StreamParserState& state);
std::optional<ParsedEvent> codex_stream_line(const JsonValue& line, std::string_view type,
                                             StreamParserState& state);
std::optional<ParsedEvent> cursor_stream_line(const JsonValue& line, std::string_view type,
                                              StreamParserState& state);
std::optional<ParsedEvent> opencode_stream_line(const JsonValue& line, std::string_view type,
                                                StreamParserState& state);

namespace stream {

using K = SessionEventKind;

ParsedEvent event(K kind, std::string content);
const JsonValue* member(const JsonValue& object, std::string_view key);
const std::string* text_member(const JsonValue& object, std::string_view key);
const JsonValue* object_member(const JsonValue& object, std::string_view key);
bool has_text(const JsonValue& object, std::string_view key, std::string_view expected);
const std::string* non_empty_text(const JsonValue& object, std::string_view key);
std::string name_or_unknown(const JsonValue& object);
const JsonValue& input_of(const JsonValue& block);
// Claude and Cursor "assistant" lines: the first block that yields an event decides.
std::optional<ParsedEvent> assistant_blocks(const JsonValue& line, bool read_thinking);
std::optional<ParsedEvent> init_status(const JsonValue& line);

}  // namespace stream
}  // namespace velquist::agents
