/*
 * Converts bytes to URL-safe base64 text and back, and reads the email claim out of a token. Both
 * directions push bits through a small accumulator, with `bits` counting those not yet written
 * out. The token reader splits on dots, decodes the middle part and parses it as JSON; a failure
 * at any of these steps gives nullopt.
 */
#include "providers/base64url.h"

#include <cstdint>

#include "platform/json.h"

namespace velquist::providers {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to the exact length without padding: 1 byte gives 2 characters, 2 give 3, 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 0x3F];
    }
  }
  // One or two bytes past a multiple of three leave 2 or 4 bits, which are filled with zeros on
  // the right.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3F];
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int value = sextet(c);
    if (value < 0) return std::nullopt;
    // The mask drops bits already written out; fewer than 8 are still pending before each shift.
    acc = ((acc << 6) | std::uint32_t(value)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  // Each byte string has one accepted spelling: "QQ" decodes to "A", but "QR" leaves the bits 0001
  // and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> email_from_id_token(std::string_view token) {
  std::string_view parts[3];
  std::size_t count = 0;
  for (;;) {
    const auto dot = token.find('.');
    // Reached with `count` at 3 only when a third dot was found, so "a.b.c.d" stops here before
    // writing past `parts`.
    if (count == 3) return std::nullopt;
    parts[count++] = token.substr(0, dot);
    if (dot == std::string_view::npos) break;
    token.remove_prefix(dot + 1);
  }
  if (count != 3) return std::nullopt;
  auto payload = base64url_decode(parts[1]);
  if (!payload) return std::nullopt;
  // With exceptions off, bad JSON comes back as a discarded value, which the object check below
  // refuses.
  Json claims = Json::parse(*payload, nullptr, /*allow_exceptions=*/false);
  if (!claims.is_object()) return std::nullopt;
  auto it = claims.find("email");
  if (it == claims.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace velquist::providers
