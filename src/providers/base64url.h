#pragma once
// Unpadded base64url (RFC 4648 §5), as JSON Web Tokens and PKCE write it.
#include <optional>
#include <string>
#include <string_view>

namespace velquist::providers {

std::string base64url_encode(std::string_view bytes);

// Refuses "=", characters outside the URL-safe alphabet, a length of 4k+1 and non-zero
// unused bits in the last character.
std::optional<std::string> base64url_decode(std::string_view text);

// The "email" claim of an ID token's payload, read without checking the signature: it only
// labels a login, nothing is authorised by it.
std::optional<std::string> email_from_id_token(std::string_view token);

}  // namespace velquist::providers
