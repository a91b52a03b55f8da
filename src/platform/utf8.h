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

// Drops the spaces and line ends (CR, LF) after a one-line text, as a program prints it or a file
// holds it; tabs and other white space are part of the text.
std::string_view trim_line_end(std::string_view text);

}  // namespace velquist::platform
