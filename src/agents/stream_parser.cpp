#include "agents/stream_parser.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>

#include "agents/delta_line.h"

namespace velquist::agents {

namespace {

using K = SessionEventKind;

ParsedEvent event(K kind, std::string content) {
  return ParsedEvent{kind, std::move(content), std::nullopt, std::nullopt, std::nullopt};
}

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

std::string name_or_unknown(const JsonValue& object) {
  const std::string* name = text_member(object, "name");
  return name ? *name : "unknown";
}

const JsonValue& input_of(const JsonValue& block) {
  static const JsonValue null_value;
  const JsonValue* input = member(block, "input");
  return input ? *input : null_value;
}

// Claude and Cursor "assistant" lines: the first block that yields an event decides.
std::optional<ParsedEvent> assistant_blocks(const JsonValue& line, bool read_thinking) {
  const JsonValue* message = member(line, "message");
  const JsonValue* content = message ? member(*message, "content") : nullptr;
  if (content == nullptr || !content->is_array()) return std::nullopt;
  for (const JsonValue& block : *content) {
    const std::string* type = text_member(block, "type");
    if (type == nullptr) continue;
    if (*type == "text") {
      if (const auto* text = non_empty_text(block, "text")) return event(K::output, *text);
    } else if (*type == "thinking" && read_thinking) {
      if (const auto* text = non_empty_text(block, "thinking")) return event(K::thinking, *text);
    } else if (*type == "tool_use") {
      return summarize_tool_use(name_or_unknown(block), input_of(block));
    }
  }
  return std::nullopt;
}

std::optional<ParsedEvent> init_status(const JsonValue& line) {
  if (has_text(line, "subtype", "init")) return event(K::status, "Session initialized");
  return std::nullopt;
}

std::optional<ParsedEvent> claude_line(const JsonValue& line, std::string_view type,
                                       StreamParserState& state) {
  if (type == "system") return init_status(line);
  if (type == "result") {
    // The turn is over whatever the line holds: the run must end after it.
    state.turn_ended = true;
    const JsonValue* cost = member(line, "cost_usd");
    if (cost == nullptr || !cost->is_number()) cost = member(line, "total_cost_usd");
    if (cost == nullptr || !cost->is_number()) return std::nullopt;
    return event(K::status, fmt::format("result:Cost: ${:.4f}", cost->get<double>()));
  }
  if (type == "assistant") {
    // The CLI words a failed API call (a refused key, an unknown model) as the assistant's reply
    // and marks it: the user sees it as the error it is.
    auto parsed = assistant_blocks(line, true);
    const JsonValue* api_error = member(line, "is_api_error_message");
    if (parsed && parsed->kind == K::output && api_error && api_error->is_boolean() && api_error->get<bool>())
      parsed->kind = K::error;
    return parsed;
  }
  if (type == "content_block_start") {
    const JsonValue* block = member(line, "content_block");
    if (block == nullptr || !has_text(*block, "type", "tool_use")) return std::nullopt;
    set_pending_tool(state, name_or_unknown(*block));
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

// One event per changed file; the first is the line's, the others wait in the state.
std::optional<ParsedEvent> codex_file_changes(const JsonValue& item, StreamParserState& state) {
  const JsonValue* changes = member(item, "changes");
  if (changes == nullptr || !changes->is_array()) return std::nullopt;
  std::vector<ParsedEvent> events;
  for (const JsonValue& change : *changes) {
    const std::string* path = text_member(change, "path");
    if (path == nullptr) continue;
    const std::string* kind = text_member(change, "kind");
    const bool added = kind != nullptr && *kind == "add";
    const bool deleted = kind != nullptr && *kind == "delete";
    ParsedEvent out = event(K::file_change, added ? "Write" : deleted ? "Delete" : "Edit");
    out.file_path = *path;
    events.push_back(std::move(out));
  }
  if (events.empty()) return std::nullopt;
  state.extra.insert(state.extra.end(), std::make_move_iterator(events.begin() + 1),
                     std::make_move_iterator(events.end()));
  return std::move(events.front());
}

std::optional<ParsedEvent> codex_error(std::string message, StreamParserState& state) {
  state.last_error = message;
  return event(K::error, std::move(message));
}

std::optional<ParsedEvent> codex_line(const JsonValue& line, std::string_view type,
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
    if (text == state.last_error) return std::nullopt;  // already shown as the error line before it
    return codex_error(std::move(text), state);
  }
  if (type == "turn.completed") {
    state.turn_ended = true;
    return std::nullopt;
  }
  if (type != "item.completed") return std::nullopt;
  const JsonValue* item = member(line, "item");
  if (item == nullptr) return std::nullopt;
  const std::string* item_type = text_member(*item, "type");
  if (item_type == nullptr) return std::nullopt;
  if (*item_type == "message" || *item_type == "agent_message") {
    const std::string* text = text_member(*item, "text");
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
    ParsedEvent out = event(K::tool_call, shorten_command(inner ? *inner : raw));
    out.tool_name = "Bash";
    return out;
  }
  if (*item_type == "file_change") return codex_file_changes(*item, state);
  if (*item_type == "error") {
    if (const auto* message = text_member(*item, "message")) return event(K::error, *message);
  }
  return std::nullopt;
}

std::string upper_first(std::string name) {
  if (name.empty()) return name;
  // The first character, however many bytes it has, with its full upper-case mapping.
  icu::UnicodeString whole =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), (int32_t)name.size()));
  const int32_t first_len = whole.moveIndex32(0, 1);
  icu::UnicodeString head(whole, 0, first_len);
  head.toUpper(icu::Locale::getRoot());
  std::string out;
  head.toUTF8String(out);
  icu::UnicodeString rest(whole, first_len);
  rest.toUTF8String(out);
  return out;
}

std::optional<ParsedEvent> cursor_tool_call(const JsonValue& line) {
  if (!has_text(line, "subtype", "completed")) return std::nullopt;
  const JsonValue* calls = object_member(line, "tool_call");
  if (calls == nullptr || calls->empty()) return std::nullopt;
  // Members come in ascending key order: the first is the smallest key.
  const auto first = calls->begin();
  std::string name = first.key();
  if (name.size() >= 8 && name.ends_with("ToolCall")) name.resize(name.size() - 8);
  name = upper_first(std::move(name));

  const JsonValue& entry = first.value();
  std::optional<std::string> args_path;
  if (const JsonValue* args = member(entry, "args")) {
    if (const auto* path = text_member(*args, "path")) args_path = *path;
  }
  std::optional<std::string> path = tool_input_path(std::move(args_path), entry);

  if (name == "Edit" || name == "Write" || name == "Create" || name == "Overwrite") {
    ParsedEvent out = event(K::file_change, std::move(name));
    out.file_path = std::move(path);
    return out;
  }
  ParsedEvent out = event(K::tool_call, path.value_or(""));
  out.tool_name = std::move(name);
  return out;
}

std::optional<ParsedEvent> cursor_line(const JsonValue& line, std::string_view type) {
  if (type == "system") return init_status(line);
  if (type == "result") {
    const JsonValue* duration = member(line, "duration_ms");
    if (duration == nullptr) return std::nullopt;
    double ms;
    if (duration->is_number_unsigned()) {
      ms = static_cast<double>(duration->get<std::uint64_t>());
    } else if (duration->is_number_integer() && duration->get<std::int64_t>() >= 0) {
      ms = static_cast<double>(duration->get<std::int64_t>());
    } else {
      return std::nullopt;
    }
    return event(K::status, fmt::format("result:Completed in {:.1f}s", ms / 1000.0));
  }
  if (type == "assistant") return assistant_blocks(line, false);
  if (type == "tool_call") return cursor_tool_call(line);
  return std::nullopt;
}

const std::string* first_text(const JsonValue& line,
                              std::initializer_list<std::initializer_list<const char*>> paths) {
  for (const auto& path : paths) {
    const JsonValue* at = &line;
    for (const char* key : path) {
      at = member(*at, key);
      if (at == nullptr) break;
    }
    if (at != nullptr && at->is_string()) return at->get_ptr<const std::string*>();
  }
  return nullptr;
}

std::optional<ParsedEvent> opencode_line(const JsonValue& line, std::string_view type,
                                         StreamParserState& state) {
  if (const auto* id = non_empty_text(line, "sessionID")) state.conversation_id = *id;
  if (type == "text" || type == "reasoning") {
    const std::string* text = first_text(line, {{"part", "text"}, {"text"}, {"content"}});
    if (text == nullptr || text->empty()) return std::nullopt;
    return event(type == "text" ? K::output : K::thinking, *text);
  }
  if (type == "error") {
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
    ParsedEvent out = event(K::tool_call, path ? *path : detail ? shorten_command(*detail) : "");
    if (path) out.file_path = *path;
    out.tool_name = name ? *name : "unknown";
    return out;
  }
  if (type == "step_finish") {
    const JsonValue* part = member(line, "part");
    const JsonValue* cost = part ? member(*part, "cost") : nullptr;
    if (cost == nullptr || !cost->is_number()) {
      const JsonValue* usage = part ? member(*part, "usage") : nullptr;
      cost = usage ? member(*usage, "cost") : nullptr;
    }
    if (cost == nullptr || !cost->is_number()) return std::nullopt;
    return event(K::status, fmt::format("result:step completed (${:.4f})", cost->get<double>()));
  }
  return std::nullopt;
}

// Terminal escape sequences (colours above all) that CLIs put into their log lines.
std::string without_escapes(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\x1b') {
      out.push_back(line[i]);
      continue;
    }
    if (i + 1 >= line.size()) break;
    const char next = line[i + 1];
    if (next == '[') {  // CSI: parameters and intermediates up to a final byte
      std::size_t j = i + 2;
      while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7e)) ++j;
      i = j;
    } else if (next == ']') {  // OSC: up to BEL or ESC backslash
      std::size_t j = i + 2;
      while (j < line.size() && line[j] != '\a' &&
             !(line[j] == '\x1b' && j + 1 < line.size() && line[j + 1] == '\\'))
        ++j;
      i = j < line.size() && line[j] == '\x1b' ? j + 1 : j;
    } else {
      i += 1;  // a two-byte sequence
    }
  }
  return out;
}

bool looks_like_error(std::string_view line) {
  std::string lower(line);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.starts_with("error") || lower.find("error:") != std::string::npos;
}

}  // namespace

std::optional<std::string> strip_shell_wrapper(std::string_view command) {
  const auto single = command.find("-lc '");
  const auto dual = command.find("-lc \"");
  if (single == std::string_view::npos && dual == std::string_view::npos) return std::nullopt;
  if (dual == std::string_view::npos || (single != std::string_view::npos && single < dual)) {
    std::string_view inner = command.substr(single + 5);
    if (inner.ends_with('\'')) inner.remove_suffix(1);
    return std::string(inner);
  }
  // Double quotes, as codex writes a command that holds single quotes: undo the shell's
  // escapes inside them.
  std::string_view inner = command.substr(dual + 5);
  if (inner.ends_with('"')) inner.remove_suffix(1);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size() &&
        std::string_view("\"\\$`\n").find(inner[i + 1]) != std::string_view::npos) {
      ++i;
      if (inner[i] == '\n') continue;  // a line continuation
    }
    out.push_back(inner[i]);
  }
  return out;
}

std::optional<std::string> tool_input_path(std::optional<std::string> path, const JsonValue& entry) {
  if (path) return path;
  if (const JsonValue* args = member(entry, "args")) {
    if (const auto* file_path = text_member(*args, "file_path")) return *file_path;
  }
  return std::nullopt;
}

std::optional<std::string> text_or_content(std::optional<std::string> text, const JsonValue& item) {
  if (text) return text;
  if (const auto* content = text_member(item, "content")) return *content;
  return std::nullopt;
}

std::optional<ParsedEvent> parse_stream_line(std::string_view line, std::string_view cli,
                                             StreamParserState& state) {
  if (cli == "claude") {
    if (auto delta = read_text_delta_line(line)) return delta;
  }
  JsonValue value = JsonValue::parse(line, nullptr, false);
  if (value.is_discarded()) {
    if (line.find('\x1b') == std::string_view::npos) {
      if (looks_like_error(line)) return event(K::error, std::string(line));
      return std::nullopt;
    }
    std::string plain = without_escapes(line);
    if (looks_like_error(plain)) return event(K::error, std::move(plain));
    return std::nullopt;
  }
  const bool known = cli == "claude" || cli == "codex" || cli == "cursor" || cli == "opencode";
  if (!known) return event(K::output, std::string(line));
  const std::string* type = text_member(value, "type");
  if (type == nullptr) return std::nullopt;
  if (cli == "claude") return claude_line(value, *type, state);
  if (cli == "codex") return codex_line(value, *type, state);
  if (cli == "cursor") return cursor_line(value, *type);
  return opencode_line(value, *type, state);
}

}  // namespace velquist::agents
