/*
 * Lets GoogleTest print a ParsedEvent field by field in failure messages, with "-" for an absent
 * optional value.
 */
#pragma once
// Readable failures for parsed events.
#include <ostream>

#include "agents/session_event.h"

namespace velquist::agents {

inline void PrintTo(const ParsedEvent& e, std::ostream* os) {
  *os << kind_name(e.kind) << " '" << e.content << "' file=" << e.file_path.value_or("-")
      << " diff=" << e.diff.value_or("-") << " tool=" << e.tool_name.value_or("-");
}

}  // namespace velquist::agents
