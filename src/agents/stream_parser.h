#pragma once
// One line of an agent CLI's JSON stream in, at most one event out (the rare line that stands
// for several, such as one codex edit of many files, leaves the rest in `state.extra`). Each CLI
// has a dialect of its own, named in its row; a line that none of the rules use yields nothing,
// and a CLI without a row has its lines passed on as output. Pure apart from the session's
// state; never fails.
#include <optional>
#include <string>
#include <string_view>

#include "agents/session_event.h"
#include "agents/tool_summary.h"

namespace velquist::agents {

struct CliRow;
std::optional<ParsedEvent> parse_stream_line(std::string_view line, const CliRow* cli,
                                             StreamParserState& state);
// The same for a CLI by name.
std::optional<ParsedEvent> parse_stream_line(std::string_view line, std::string_view cli,
                                             StreamParserState& state);

// The command inside a login-shell wrapper such as bash -lc '...' or bash -lc "..."; nothing
// without one.
std::optional<std::string> strip_shell_wrapper(std::string_view command);
// The given path, else "args"."file_path" of the entry.
std::optional<std::string> tool_input_path(std::optional<std::string> path, const JsonValue& entry);
// The given text (even empty), else the item's "content" string.
std::optional<std::string> text_or_content(std::optional<std::string> text, const JsonValue& item);

}  // namespace velquist::agents
