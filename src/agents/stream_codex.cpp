/*
 * Turns one line of Codex's JSON stream into session events. Most items are reported when they
 * complete and give one event; a change to several files gives one per file, the surplus queued in
 * the parser state. That state also keeps the conversation id, the end of the turn, and the last
 * error, so that a failure told twice is shown once.
 */
#include <fmt/format.h>

#include "agents/stream_dialect.h"
#include "agents/stream_parser.h"

namespace velquist::agents {

using namespace stream;

namespace {
// One event per changed file; the first is the line's, the others wait in the state.
std::optional<ParsedEvent> codex_file_changes(const JsonValue& item, StreamParserState& state) {
  const JsonValue* changes = member(item, "changes");
  if (changes == nullptr || !changes->is_array()) return std::nullopt;
  std::vector<ParsedEvent> events;
  for (const JsonValue& change : *changes) {
    const std::string* path = text_member(change, "path");
    // A change without a path is skipped; the others still count.
    if (path == nullptr) continue;
    const std::string* kind = text_member(change, "kind");
    const bool added = kind != nullptr && *kind == "add";
    const bool deleted = kind != nullptr && *kind == "delete";
    // Any other kind, or none at all, is shown as an edit.
    ParsedEvent out = event(K::file_change, added ? "Write" : deleted ? "Delete" : "Edit");
    out.file_path = *path;
    events.push_back(std::move(out));
  }
  // Also guards the begin() + 1 below, which is not valid on an empty vector.
  if (events.empty()) return std::nullopt;
  // With files a, b and c, b and c join the queue in that order and a is returned. Only the tail
  // is moved, so the front is still whole.
  state.extra.insert(state.extra.end(), std::make_move_iterator(events.begin() + 1),
                     std::make_move_iterator(events.end()));
  return std::move(events.front());
}

std::optional<ParsedEvent> codex_error(std::string message, StreamParserState& state) {
  // Copied before the move below empties message.
  state.last_error = message;
  return event(K::error, std::move(message));
}
}  // namespace

std::optional<ParsedEvent> codex_stream_line(const JsonValue& line, std::string_view type,
                                             StreamParserState& state) {
  if (type == "thread.started") {
    if (const auto* id = non_empty_text(line, "thread_id")) state.conversation_id = *id;
    return std::nullopt;
  }
  if (type == "error") {
    const std::string* message = text_member(line, "message");
    return codex_error(message ? *message : "Unknown error", state);
  }
  if (type == "turn.failed") {
    state.turn_ended = true;
    const JsonValue* error = member(line, "error");
    const std::string* message = error ? text_member(*error, "message") : nullptr;
    std::string text = message ? *message : "Turn failed";
    // An "error" line saying "quota" followed by a failed turn saying "quota" gives one event. The
    // turn has been marked as ended by then, so the early return loses nothing.
    if (text == state.last_error) return std::nullopt;  // already shown as the error line before it
    return codex_error(std::move(text), state);
  }
  if (type == "turn.completed") {
    state.turn_ended = true;
    return std::nullopt;
  }
  // Lines about an item still in progress are passed over, so no item is reported twice.
  if (type != "item.completed") return std::nullopt;
  const JsonValue* item = member(line, "item");
  if (item == nullptr) return std::nullopt;
  const std::string* item_type = text_member(*item, "type");
  if (item_type == nullptr) return std::nullopt;
  if (*item_type == "message" || *item_type == "agent_message") {
    const std::string* text = text_member(*item, "text");
    // Passes on the item as well, so its content can serve when there is no text.
    auto chosen = text_or_content(text ? std::optional<std::string>(*text) : std::nullopt, *item);
    if (chosen && !chosen->empty()) return event(K::output, std::move(*chosen));
    return std::nullopt;
  }
  if (*item_type == "reasoning") {
    if (const auto* text = non_empty_text(*item, "text")) return event(K::thinking, *text);
    return std::nullopt;
  }
  if (*item_type == "command_execution") {
    const std::string* command = text_member(*item, "command");
    const std::string raw = command ? *command : "";
    auto inner = strip_shell_wrapper(raw);
    // Shows the command inside the shell wrapper, or the raw one when there is no wrapper. A
    // missing command still gives an event, made from empty text.
    ParsedEvent out = event(K::tool_call, shorten_command(inner ? *inner : raw));
    out.tool_name = "Bash";
    return out;
  }
  if (*item_type == "file_change") return codex_file_changes(*item, state);
  if (*item_type == "error") {
    // Does not go through codex_error, so last_error is unchanged and a failed turn with the same
    // words is still shown.
    if (const auto* message = text_member(*item, "message")) return event(K::error, *message);
  }
  return std::nullopt;
}

}  // namespace velquist::agents
