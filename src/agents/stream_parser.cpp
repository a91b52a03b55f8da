/*
 * Turns one line of an agent CLI's output into at most one returned event. Both overloads end in
 * the one that takes a row: it offers the line to the text-delta reader if the row asks for that,
 * then parses it as JSON and hands the value, its "type" and the session state to the row's own
 * reader. Text that is not JSON survives only as an error event. The other functions pull
 * commands, paths and text out of such entries.
 */
#include "agents/stream_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "agents/cli_table.h"
#include "agents/delta_line.h"
#include "agents/stream_dialect.h"

namespace velquist::agents {

using namespace stream;

namespace {
// Terminal escape sequences (colours above all) that CLIs put into their log lines.
std::string without_escapes(std::string_view line) {
  // Example: "\x1b[31mError\x1b[0m" gives "Error". Each branch leaves i on the last byte of the
  // sequence, since the loop's own ++i steps past it; a sequence that never ends swallows the rest
  // of the line.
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

// Case is ignored: "Error loading" matches by its start, "fatal error: x" by the colon form, "no
// errors" by neither.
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
  // The wrapper that opens first wins, so a second -lc inside the quoted command is not taken for
  // the outer one.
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
    // A backslash is dropped only before a double quote, backslash, dollar sign, backtick or
    // newline; \$HOME becomes $HOME, while \d keeps its backslash.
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
  return parse_stream_line(line, find_cli_row(cli), state);
}

std::optional<ParsedEvent> parse_stream_line(std::string_view line, const CliRow* cli,
                                             StreamParserState& state) {
  if (cli && cli->text_deltas) {
    if (auto delta = read_text_delta_line(line)) return delta;
  }
  JsonValue value = JsonValue::parse(line, nullptr, false);
  if (value.is_discarded()) {
    if (line.find('\x1b') == std::string_view::npos) {
      if (looks_like_error(line)) return event(K::error, std::string(line));
      return std::nullopt;
    }
    // A colour code ahead of the word would hide an "error" at the start of the line, so the
    // escapes go before the test.
    std::string plain = without_escapes(line);
    if (looks_like_error(plain)) return event(K::error, std::move(plain));
    return std::nullopt;
  }
  // Only valid JSON gets here, so even without a row plain log text is dropped unless it reads as
  // an error.
  if (!cli) return event(K::output, std::string(line));
  const std::string* type = text_member(value, "type");
  if (type == nullptr) return std::nullopt;
  return cli->read_stream_line(value, *type, state);
}

}  // namespace velquist::agents
