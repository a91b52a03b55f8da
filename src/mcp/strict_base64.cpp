/*
 * Reads Base64 in two steps that share one symbol table: a checking pass that answers either a
 * fault or the exact decoded size, and a decoder that does no checking of its own. The decoder
 * depends on that pass, because it takes an invalid third or fourth symbol for padding. A separate
 * estimate uses only the length and the trailing "=", so it is cheap but proves nothing about the
 * symbols.
 */
#include "mcp/strict_base64.h"

#include <array>
#include <cstdint>

namespace velquist::mcp {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kInvalid);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    values[static_cast<unsigned char>(alphabet[i])] = std::uint8_t(i);
  return values;
}();

std::uint8_t value_of(char c) {
  return kValues[static_cast<unsigned char>(c)];
}

}  // namespace

std::size_t claimed_decoded_size(std::string_view text) {
  std::size_t pads = 0;
  if (text.size() % 4 == 0) {
    if (text.ends_with("=="))
      pads = 2;
    else if (text.ends_with('='))
      pads = 1;
  }
  // Two or three left-over symbols count as one or two bytes: 7 symbols give 3 + 3 * 3 / 4 = 5,
  // and "QUI=" gives 3 - 1 = 2.
  return text.size() / 4 * 3 + (text.size() % 4) * 3 / 4 - pads;
}

Result<std::size_t> check_base64(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t symbols = 0;
  while (symbols < n && value_of(text[symbols]) != kInvalid) ++symbols;
  if (symbols < n && text[symbols] != '=')
    return failf("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[symbols]), symbols);
  // Everything from the first "=" on must be padding.
  for (std::size_t i = symbols; i < n; ++i) {
    // When a valid symbol follows padding, the first "=" gets the blame: "QQ=A" reports symbol 61
    // at offset 2.
    if (text[i] != '=') {
      return value_of(text[i]) == kInvalid
                 ? failf("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[i]), i)
                 : failf("Invalid symbol 61, offset {}.", symbols);
    }
  }
  const std::size_t pads = n - symbols, rest = symbols % 4;
  if (rest == 1) return failf("Invalid input length: {}", n);
  if (pads != (rest == 0 ? 0 : 4 - rest)) return fail("Invalid padding");
  // The bits the last symbol carries beyond the last byte must be zero.
  const std::uint8_t unused = rest == 2 ? 0x0F : rest == 3 ? 0x03 : 0;
  // In "QR==" the R is 17, and 17 & 0x0F is 1, so it fails; Q is 16 and "QQ==" passes.
  if (unused && (value_of(text[symbols - 1]) & unused))
    return failf("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[symbols - 1]),
                 symbols - 1);
  return symbols / 4 * 3 + (rest == 2 ? 1 : rest == 3 ? 2 : 0);
}

void decode_checked_base64(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + text.size() / 4 * 3 + 3);
  char* dest = out.data() + start;
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const std::uint32_t a = value_of(text[i]), b = value_of(text[i + 1]), c = value_of(text[i + 2]),
                        d = value_of(text[i + 3]);
    // Valid values end at 63, so the OR equals 0xFF only when c or d is the invalid mark.
    if ((c | d) == kInvalid) {  // c or d is "=": the last group
      *dest++ = char(a << 2 | b >> 4);
      if (c != kInvalid) *dest++ = char((b << 4 | c >> 2) & 0xFF);
      break;
    }
    const std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
    *dest++ = char(group >> 16);
    *dest++ = char(group >> 8 & 0xFF);
    *dest++ = char(group & 0xFF);
  }
  out.resize(static_cast<std::size_t>(dest - out.data()));
}

}  // namespace velquist::mcp
