/*
 * Turns a parsed event into one line of JSON and broadcasts it through the event hub. The id and
 * timestamp are made while the JSON is built, so sending the same event twice gives two records
 * with different ids. Text fields pass through the UTF-8 check and the escaping helper before they
 * reach the payload.
 */
#include "agents/session_event.h"

#include <chrono>

#include "platform/utf8.h"
#include "platform/uuid.h"

namespace velquist::agents {

std::string_view kind_name(SessionEventKind kind) {
  switch (kind) {
    case SessionEventKind::output:
      return "output";
    case SessionEventKind::thinking:
      return "thinking";
    case SessionEventKind::tool_call:
      return "tool_call";
    case SessionEventKind::file_change:
      return "file_change";
    case SessionEventKind::error:
      return "error";
    case SessionEventKind::status:
      return "status";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "output";
}

std::uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A negative count cast to unsigned would wrap to a huge timestamp.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

// JSON string escaping for text that is valid UTF-8: quotes, backslashes and control characters.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the run not yet copied; ordinary characters are appended in runs rather than singly.
  // For a, line feed, b, the run "a" is copied at index 1, the escape is written, plain becomes 2,
  // and the final append adds "b".
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, since where char is signed the bytes of multi-byte characters would be negative
    // and be taken for control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

void append_text(std::string& out, std::string_view text) {
  // The repaired copy is made only for invalid input, as JSON text has to be valid UTF-8.
  if (platform::is_valid_utf8(text)) return append_escaped(out, text);
  append_escaped(out, platform::utf8_lossy(text));
}

void append_optional(std::string& out, const std::optional<std::string>& value) {
  // A present but empty string is written as "", distinct from null.
  if (value) {
    append_text(out, *value);
  } else {
    out += "null";
  }
}

}  // namespace

std::string session_event_json(std::string_view session_id, const ParsedEvent& event) {
  // Written by hand, in the record's fixed key order: this runs once per agent output line.
  std::string out;
  // Only a first estimate to avoid regrowth; escaping can make the text longer, and the string
  // then grows as usual.
  out.reserve(160 + event.content.size() + (event.diff ? event.diff->size() : 0));
  out += "{\"id\":\"";
  out += platform::uuid_v4();
  out += "\",\"sessionId\":";
  append_text(out, session_id);
  out += ",\"eventType\":\"";
  // Appended unescaped: the kind names are fixed words with nothing to escape.
  out += kind_name(event.kind);
  out += "\",\"content\":";
  append_text(out, event.content);
  out += ",\"timestamp\":";
  out += std::to_string(now_millis());
  out += ",\"filePath\":";
  append_optional(out, event.file_path);
  out += ",\"diff\":";
  append_optional(out, event.diff);
  out += ",\"toolName\":";
  append_optional(out, event.tool_name);
  // ParsedEvent carries no model, so the key is always null here.
  out += ",\"model\":null}";
  return out;
}

void emit_session_event(runtime::EventHub& events, std::string_view session_id, const ParsedEvent& event) {
  (void)events.emit_raw("session-event", session_event_json(session_id, event));
}

void emit_session_event(runtime::EventHub& events, std::string_view session_id, SessionEventKind kind,
                        std::string content) {
  // The three empty optionals become null filePath, diff and toolName.
  emit_session_event(events, session_id, ParsedEvent{kind, std::move(content), {}, {}, {}});
}

}  // namespace velquist::agents
