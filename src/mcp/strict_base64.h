#pragma once
// Standard Base64 (RFC 4648 alphabet) read strictly: canonical "=" padding, no white space, no
// URL-safe symbols, unused bits of the last symbol zero. Checked in one pass, then decoded in
// pieces, so a large payload is never held twice.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace velquist::mcp {

// The decoded size, or the fault ("Invalid symbol 58, offset 4.", "Invalid input length: 5",
// "Invalid last symbol 66, offset 3.", "Invalid padding").
Result<std::size_t> check_base64(std::string_view text);

// The decoded size as the length promises it, before any symbol is looked at.
std::size_t claimed_decoded_size(std::string_view text);

// Decodes text that check_base64 accepted; `text` may be any piece of it that starts at a
// multiple of four symbols. Appends to `out`.
void decode_checked_base64(std::string_view text, std::string& out);

}  // namespace velquist::mcp
