/*
 * Readers shared by the stream dialects. They answer a null pointer for a missing member or one of
 * the wrong type, so a dialect can probe a line of any shape without exceptions. The pointers lead
 * into the parsed line itself and are valid only as long as it is.
 */
#include "agents/stream_dialect.h"

namespace velquist::agents::stream {

// The three optional fields start empty; callers fill in the file path or tool name afterwards.
ParsedEvent event(K kind, std::string content) {
  return ParsedEvent{kind, std::move(content), std::nullopt, std::nullopt, std::nullopt};
}

// Accepts any JSON value, so lookups can be chained without checking each level. A member that
// holds JSON null is found: the pointer is set and the value is null.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

const JsonValue* object_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

bool has_text(const JsonValue& object, std::string_view key, std::string_view expected) {
  const std::string* value = text_member(object, key);
  return value != nullptr && *value == expected;
}

const std::string* non_empty_text(const JsonValue& object, std::string_view key) {
  const std::string* value = text_member(object, key);
  return value != nullptr && !value->empty() ? value : nullptr;
}

// Only a missing name or one that is not text becomes "unknown"; an empty name stays empty.
std::string name_or_unknown(const JsonValue& object) {
  const std::string* name = text_member(object, "name");
  return name ? *name : "unknown";
}

const JsonValue& input_of(const JsonValue& block) {
  // Static, so the reference returned for a block without input stays valid after the call.
  static const JsonValue null_value;
  const JsonValue* input = member(block, "input");
  return input ? *input : null_value;
}

// Claude and Cursor "assistant" lines: the first block that yields an event decides.
std::optional<ParsedEvent> assistant_blocks(const JsonValue& line, bool read_thinking) {
  const JsonValue* message = member(line, "message");
  const JsonValue* content = message ? member(*message, "content") : nullptr;
  if (content == nullptr || !content->is_array()) return std::nullopt;
  // Blocks after the deciding one are dropped: text followed by a tool call gives only the text.
  // An empty text block is passed over, so the tool call after it is reported.
  for (const JsonValue& block : *content) {
    const std::string* type = text_member(block, "type");
    if (type == nullptr) continue;
    if (*type == "text") {
      if (const auto* text = non_empty_text(block, "text")) return event(K::output, *text);
    } else if (*type == "thinking" && read_thinking) {
      if (const auto* text = non_empty_text(block, "thinking")) return event(K::thinking, *text);
    } else if (*type == "tool_use") {
      // Ends the search at the first tool call, even one without a name or input.
      return summarize_tool_use(name_or_unknown(block), input_of(block));
    }
  }
  return std::nullopt;
}

std::optional<ParsedEvent> init_status(const JsonValue& line) {
  if (has_text(line, "subtype", "init")) return event(K::status, "Session initialized");
  return std::nullopt;
}

}  // namespace velquist::agents::stream
