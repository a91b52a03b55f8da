#pragma once
// Most of a claude stream is one shape of line, a text or thinking delta:
//   {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"..."}}
// Read byte by byte it costs a fraction of a parsed document, so the parser tries this first.
#include <optional>
#include <string_view>

#include "agents/session_event.h"

namespace velquist::agents {

// The delta's event when `line` is exactly that shape (compact, keys in that order, "index"
// optional, non-empty text, escapes other than \uXXXX only); nullopt for any other line, which
// the full parser then reads. Where it answers, the answer is the full parser's.
std::optional<ParsedEvent> read_text_delta_line(std::string_view line);

}  // namespace velquist::agents
