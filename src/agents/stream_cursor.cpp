/*
 * Turns one line of Cursor's JSON stream into at most one session event, keeping nothing between
 * lines. Assistant messages and the session's start go to the shared readers; a finished tool call
 * becomes a file change or a tool call, depending on the name worked out from its JSON key.
 */
#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "agents/stream_dialect.h"
#include "agents/stream_parser.h"

namespace velquist::agents {

using namespace stream;

namespace {

std::string upper_first(std::string name) {
  if (name.empty()) return name;
  // The first character, however many bytes it has, with its full upper-case mapping.
  icu::UnicodeString whole =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), (int32_t)name.size()));
  // Counts in UTF-16 units: 1 for most characters, 2 for one stored as a surrogate pair, which
  // must not be split.
  const int32_t first_len = whole.moveIndex32(0, 1);
  icu::UnicodeString head(whole, 0, first_len);
  // The root locale gives the same result on every machine; under Turkish rules "i" would become a
  // dotted capital and no longer match.
  head.toUpper(icu::Locale::getRoot());
  std::string out;
  head.toUTF8String(out);
  icu::UnicodeString rest(whole, first_len);
  rest.toUTF8String(out);
  return out;
}

std::optional<ParsedEvent> cursor_tool_call(const JsonValue& line) {
  // Other stages of a call are ignored, so it is reported once, when done.
  if (!has_text(line, "subtype", "completed")) return std::nullopt;
  const JsonValue* calls = object_member(line, "tool_call");
  if (calls == nullptr || calls->empty()) return std::nullopt;
  // Members come in ascending key order: the first is the smallest key.
  const auto first = calls->begin();
  std::string name = first.key();
  // "editToolCall" has 12 bytes; dropping 8 leaves "edit", which becomes "Edit".
  if (name.size() >= 8 && name.ends_with("ToolCall")) name.resize(name.size() - 8);
  name = upper_first(std::move(name));

  const JsonValue& entry = first.value();
  std::optional<std::string> args_path;
  if (const JsonValue* args = member(entry, "args")) {
    if (const auto* path = text_member(*args, "path")) args_path = *path;
  }
  std::optional<std::string> path = tool_input_path(std::move(args_path), entry);

  // Compared after the first letter is raised, so these names must be written with a capital.
  if (name == "Edit" || name == "Write" || name == "Create" || name == "Overwrite") {
    ParsedEvent out = event(K::file_change, std::move(name));
    out.file_path = std::move(path);
    return out;
  }
  ParsedEvent out = event(K::tool_call, path.value_or(""));
  out.tool_name = std::move(name);
  return out;
}
}  // namespace

std::optional<ParsedEvent> cursor_stream_line(const JsonValue& line, std::string_view type,
                                              StreamParserState&) {
  if (type == "system") return init_status(line);
  if (type == "result") {
    const JsonValue* duration = member(line, "duration_ms");
    if (duration == nullptr) return std::nullopt;
    double ms;
    // Unsigned comes first because is_number_integer is also true for unsigned values, and a very
    // large one would not fit int64. Negative and fractional durations give no event. 1530 ms
    // reads "1.5s".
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

}  // namespace velquist::agents
