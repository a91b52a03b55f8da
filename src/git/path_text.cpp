/*
 * Carries file names through JSON and back, with path_bytes undoing what path_text did. Each
 * returns its input unchanged when nothing is escaped, and otherwise walks it once from front to
 * back.
 */
#include "git/path_text.h"

#include "platform/utf8.h"

namespace velquist::git {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string path_text(std::string_view bytes) {
  if (platform::is_valid_utf8(bytes) && bytes.find('\0') == std::string_view::npos) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::size_t n = sequence_length(c);
    // The lead byte only suggests a length; the validator settles the rest. In E0 80 80 the E0
    // suggests 3 but fails, so all three bytes are escaped singly. A real NUL is escaped too, or
    // it would read as the start of an escape.
    if (c != 0 && n > 0 && i + n <= bytes.size() && platform::is_valid_utf8(bytes.substr(i, n))) {
      text.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    text.push_back('\0');
    text.push_back(kHex[c >> 4]);
    text.push_back(kHex[c & 0xF]);
    ++i;
  }
  return text;
}

std::string path_bytes(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return std::string(text);
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // NUL 'f' 'f' gives 15 * 16 + 15 = 255. A NUL without two such digits after it is copied as it
    // is.
    if (text[i] == '\0' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
      continue;
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

}  // namespace velquist::git
