#pragma once
// Full Unicode lower-casing of UTF-8 text (root locale, so "İ" becomes "i̇" and a final sigma
// is "ς"), with a byte-wise fast path for ASCII.
#include <string>
#include <string_view>

namespace velquist::platform {

bool is_ascii(std::string_view text);
void ascii_lower_into(std::string_view text, std::string& out);
std::string lower_case(std::string_view utf8);

}  // namespace velquist::platform
