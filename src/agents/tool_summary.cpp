/*
 * Condenses a tool call into a small typed summary and turns that into a session event. A streamed
 * call is gathered in StreamParserState: set_pending_tool starts it, append_tool_input adds pieces
 * of JSON text, and summarize_tool_call takes both out again, so the calls must come in that
 * order. A call that arrives whole goes through summarize_tool_use instead. Both paths use
 * summarize, which chooses the summary by tool name, for all but the question tool.
 */
#include "agents/tool_summary.h"

#include <vector>

namespace velquist::agents {

namespace {

constexpr std::size_t kWrittenLinesShown = 20;

// The result points into the object, so it holds only while that JSON value lives unchanged. Null
// covers a missing object, a missing key and a value that is not a string.
const std::string* string_member(const JsonValue* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  if (it == object->end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::string diff_text(std::string_view old_text, std::string_view new_text) {
  JsonValue diff = JsonValue::object();
  diff["new"] = new_text;
  diff["old"] = old_text;
  return compact_json(diff);
}

// The first lines of a written file, as a text reader splits them: "\n" ends a line, a "\r"
// right before it belongs to the break, a final "\n" starts no further line.
std::string first_lines(std::string_view text, std::size_t count) {
  // Example: "a\r\nb\n" gives "a\nb", with no empty line after the last.
  std::string out;
  std::size_t taken = 0;
  while (!text.empty() && taken < count) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (taken > 0) out += '\n';
    out += line;
    ++taken;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

FileChangeSummary file_change(std::string name, const JsonValue* input) {
  FileChangeSummary out{std::move(name), "unknown", std::nullopt};
  if (input == nullptr) return out;
  if (const auto* path = string_member(input, "file_path")) {
    out.file_path = *path;
  } else if (const auto* notebook = string_member(input, "notebook_path")) {
    out.file_path = *notebook;
  }
  const auto* old_text = string_member(input, "old_string");
  const auto* new_text = string_member(input, "new_string");
  // One non-empty side is enough, so pure insertions and deletions get a diff too. With both sides
  // empty or absent, a written file's content is shown as new text against an empty old one.
  if ((old_text && !old_text->empty()) || (new_text && !new_text->empty())) {
    out.diff = diff_text(old_text ? *old_text : "", new_text ? *new_text : "");
  } else if (const auto* content = string_member(input, "content"); content && !content->empty()) {
    out.diff = diff_text("", first_lines(*content, kWrittenLinesShown));
  }
  return out;
}

// `input` is null for a call without (readable) input.
ToolSummary summarize(std::string name, const JsonValue* input) {
  if (name == "Edit" || name == "Write" || name == "NotebookEdit") return file_change(std::move(name), input);
  if (name == "Read") {
    const auto* path = string_member(input, "file_path");
    return FileReadSummary{std::move(name), path ? *path : "unknown"};
  }
  if (name == "Glob") {
    const auto* pattern = string_member(input, "pattern");
    return DetailSummary{std::move(name), pattern ? *pattern : "*"};
  }
  if (name == "Grep") {
    const auto* pattern = string_member(input, "pattern");
    return DetailSummary{std::move(name), pattern ? *pattern : ""};
  }
  if (name == "Bash") {
    const auto* command = string_member(input, "command");
    if (command == nullptr || command->empty()) return BareSummary{std::move(name)};
    return DetailSummary{std::move(name), shorten_command(*command)};
  }
  return BareSummary{std::move(name)};
}

}  // namespace

std::string compact_json(const JsonValue& value) {
  return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

std::string shorten_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // For a limit of 80 the cut starts at byte 77 and moves back while it stands on a UTF-8
  // continuation byte, so no character is split. The limit must be at least 3, because the
  // subtraction is unsigned.
  std::size_t cut = limit - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "...";
  return out;
}

// Input left over from an earlier call is dropped, so the new tool starts with an empty buffer.
void set_pending_tool(StreamParserState& state, std::string name) {
  state.pending_tool = std::move(name);
  state.partial_json.clear();
}

void append_tool_input(StreamParserState& state, std::string_view text) {
  state.partial_json.append(text);
}

std::optional<ToolSummary> summarize_tool_call(StreamParserState& state) {
  if (!state.pending_tool) return std::nullopt;
  // The state is emptied before anything is parsed, so a second stop without a new start yields
  // nothing. A moved-from optional still holds a value, hence the explicit reset.
  std::string name = std::move(*state.pending_tool);
  state.pending_tool.reset();
  std::string input = std::move(state.partial_json);
  state.partial_json.clear();
  // The question tool's input goes to the chat as gathered, valid JSON or not.
  if (name == "AskUserQuestion") return RawInputSummary{std::move(name), std::move(input)};
  // Pieces that do not add up to valid JSON give a discarded value, and the call is then
  // summarised as one without input.
  JsonValue parsed = JsonValue::parse(input, nullptr, false);
  return summarize(std::move(name), parsed.is_discarded() ? nullptr : &parsed);
}

ParsedEvent summarize_tool_use(std::string name, const JsonValue& input) {
  const bool has_input = input.is_object() && !input.empty();
  if (name == "AskUserQuestion") {
    return tool_summary_to_event(RawInputSummary{std::move(name), has_input ? compact_json(input) : ""});
  }
  // An empty or non-object input reads as no input at all.
  return tool_summary_to_event(summarize(std::move(name), has_input ? &input : nullptr));
}

ParsedEvent tool_summary_to_event(ToolSummary summary) {
  return std::visit(
      [](auto&& s) -> ParsedEvent {
        using S = std::decay_t<decltype(s)>;
        // The initialisers go by position: kind, content, file path, diff, tool name. A file
        // change carries the tool's name as its content and leaves the last slot empty; the other
        // kinds put their detail there and name the tool last.
        if constexpr (std::is_same_v<S, FileChangeSummary>) {
          return {SessionEventKind::file_change, std::move(s.content), std::move(s.file_path),
                  std::move(s.diff), std::nullopt};
        } else if constexpr (std::is_same_v<S, FileReadSummary>) {
          return {SessionEventKind::tool_call, std::move(s.path), std::nullopt, std::nullopt,
                  std::move(s.tool_name)};
        } else if constexpr (std::is_same_v<S, DetailSummary>) {
          return {SessionEventKind::tool_call, std::move(s.detail), std::nullopt, std::nullopt,
                  std::move(s.tool_name)};
        } else if constexpr (std::is_same_v<S, RawInputSummary>) {
          return {SessionEventKind::tool_call, std::move(s.input), std::nullopt, std::nullopt,
                  std::move(s.tool_name)};
        } else {
          return {SessionEventKind::tool_call, "", std::nullopt, std::nullopt, std::move(s.tool_name)};
        }
      },
      std::move(summary));
}

}  // namespace velquist::agents
