#include "agents/delta_line.h"

#include "platform/utf8.h"

namespace velquist::agents {

namespace {

bool take(std::string_view& in, std::string_view prefix) {
  if (!in.starts_with(prefix)) return false;
  in.remove_prefix(prefix.size());
  return true;
}

// A JSON string at the front of `in` into `out`. Declines (false) what it does not read itself:
// \u escapes, raw control characters, an unterminated string.
bool take_string(std::string_view& in, std::string& out) {
  if (!take(in, "\"")) return false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '"') {
      in.remove_prefix(i + 1);
      return true;
    }
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      // Plain runs go in whole.
      std::size_t end = i + 1;
      while (end < in.size() && in[end] != '"' && in[end] != '\\' &&
             static_cast<unsigned char>(in[end]) >= 0x20)
        ++end;
      out.append(in.substr(i, end - i));
      i = end - 1;
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case '"':
      case '\\':
      case '/':
        out += in[i];
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      default:
        return false;
    }
  }
  return false;
}

}  // namespace

std::optional<ParsedEvent> read_text_delta_line(std::string_view in) {
  if (!take(in, R"({"type":"content_block_delta",)")) return std::nullopt;
  if (take(in, R"("index":)")) {
    std::size_t digits = 0;
    while (digits < in.size() && in[digits] >= '0' && in[digits] <= '9') ++digits;
    // JSON numbers have no leading zeros; leave anything unusual to the full parser.
    if (digits == 0 || digits > 9 || (digits > 1 && in[0] == '0')) return std::nullopt;
    in.remove_prefix(digits);
    if (!take(in, ",")) return std::nullopt;
  }
  ParsedEvent event;
  if (take(in, R"("delta":{"type":"text_delta","text":)")) {
    event.kind = SessionEventKind::output;
  } else if (take(in, R"("delta":{"type":"thinking_delta","thinking":)")) {
    event.kind = SessionEventKind::thinking;
  } else {
    return std::nullopt;
  }
  if (!take_string(in, event.content) || in != "}}" || event.content.empty()) return std::nullopt;
  // A line fed from outside the pump may hold bytes the full parser refuses.
  if (!platform::is_valid_utf8(event.content)) return std::nullopt;
  return event;
}

}  // namespace velquist::agents
