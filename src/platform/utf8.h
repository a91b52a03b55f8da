#pragma once
#include <string>
#include <string_view>

namespace velquist::platform {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD (the same
// replacement rule as the WHATWG decoder).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Trims ASCII and Unicode white space at both ends of UTF-8 text.
std::string_view trim(std::string_view text);

}  // namespace velquist::platform
