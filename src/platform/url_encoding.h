#pragma once
// Percent-encoding for URLs and form bodies.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace velquist::platform {

// Keeps ASCII letters, digits and - . _ ~; every other byte becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// application/x-www-form-urlencoded as browsers write it: letters, digits and * - . _ kept,
// space as +, the rest %XX. Pairs in the order given.
using FormFields = std::vector<std::pair<std::string, std::string>>;
std::string form_urlencode(const FormFields& fields);

// Reads a query string with the form rules (+ is a space, %XX decoded). Fails on a malformed
// escape, on bytes that do not decode to UTF-8, and on a name given twice.
Result<std::vector<std::pair<std::string, std::string>>> parse_query_unique(std::string_view query);

}  // namespace velquist::platform
