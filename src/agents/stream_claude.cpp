/*
 * Turns one line of Claude's JSON stream into at most one session event. Whole assistant messages
 * go to the shared block reader. A tool call streamed in pieces is gathered in the parser state
 * instead: the block's start names the tool, deltas add its input, and the stop sums it up, so the
 * lines must be fed in order.
 */
#include <fmt/format.h>

#include "agents/stream_dialect.h"
#include "agents/stream_parser.h"

namespace velquist::agents {

using namespace stream;

std::optional<ParsedEvent> claude_stream_line(const JsonValue& line, std::string_view type,
                                              StreamParserState& state) {
  if (type == "system") return init_status(line);
  if (type == "result") {
    // The turn is over whatever the line holds: the run must end after it.
    state.turn_ended = true;
    const JsonValue* cost = member(line, "cost_usd");
    // The second name is tried when the first is missing or not a number. A cost of 0.01234 reads
    // "result:Cost: $0.0123"; with no cost the turn still ends, silently.
    if (cost == nullptr || !cost->is_number()) cost = member(line, "total_cost_usd");
    if (cost == nullptr || !cost->is_number()) return std::nullopt;
    return event(K::status, fmt::format("result:Cost: ${:.4f}", cost->get<double>()));
  }
  if (type == "assistant") {
    // The CLI words a failed API call (a refused key, an unknown model) as the assistant's reply
    // and marks it: the user sees it as the error it is.
    auto parsed = assistant_blocks(line, true);
    const JsonValue* api_error = member(line, "is_api_error_message");
    // Only a text reply turns into an error; thinking and tool calls keep their kind. The mark
    // must be a JSON true, not the word.
    if (parsed && parsed->kind == K::output && api_error && api_error->is_boolean() && api_error->get<bool>())
      parsed->kind = K::error;
    return parsed;
  }
  if (type == "content_block_start") {
    const JsonValue* block = member(line, "content_block");
    if (block == nullptr || !has_text(*block, "type", "tool_use")) return std::nullopt;
    set_pending_tool(state, name_or_unknown(*block));
    // An empty input is skipped: its "{}" would stand in front of the pieces that follow and spoil
    // the joined JSON.
    if (const JsonValue* input = object_member(*block, "input"); input && !input->empty()) {
      append_tool_input(state, compact_json(*input));
    }
    return std::nullopt;
  }
  if (type == "content_block_delta") {
    const JsonValue* delta = member(line, "delta");
    if (delta == nullptr) return std::nullopt;
    const std::string* delta_type = text_member(*delta, "type");
    if (delta_type == nullptr) return std::nullopt;
    if (*delta_type == "text_delta") {
      if (const auto* text = non_empty_text(*delta, "text")) return event(K::output, *text);
    } else if (*delta_type == "thinking_delta") {
      if (const auto* text = non_empty_text(*delta, "thinking")) return event(K::thinking, *text);
    } else if (*delta_type == "input_json_delta") {
      // A piece is rarely valid JSON alone, so it is stored as raw text.
      if (const auto* part = text_member(*delta, "partial_json")) append_tool_input(state, *part);
    }
    return std::nullopt;
  }
  if (type == "content_block_stop") {
    if (auto summary = summarize_tool_call(state)) return tool_summary_to_event(std::move(*summary));
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace velquist::agents
