#pragma once
// The check a preview window's address must pass: an absolute URL as browsers read one.
#include <string>
#include <string_view>

#include "platform/result.h"

namespace velquist::processes {

// The URL without surrounding spaces and controls, or why it is not an absolute URL
// ("relative URL without a base", "empty host", "invalid port number", ...).
Result<std::string> parse_absolute_url(std::string_view text);

}  // namespace velquist::processes
