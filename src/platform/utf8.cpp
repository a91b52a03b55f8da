#include "platform/utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace velquist::platform {

namespace {

// Walks `bytes` as the WHATWG UTF-8 decoder does: on_valid(begin, length) for each run of
// well-formed text, on_invalid() for each maximal subpart of an ill-formed sequence. Overlongs, surrogates
// and values above U+10FFFF are excluded by narrowing the allowed range of the second byte.
template <class Valid, class Invalid>
void scan_utf8(std::string_view bytes, Valid&& on_valid, Invalid&& on_invalid) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: most text is ASCII, and whole files pass through here.
    std::size_t ascii = i;
    for (std::uint64_t word; ascii + 8 <= n; ascii += 8) {
      std::memcpy(&word, s + ascii, 8);
      if (word & 0x8080808080808080ULL) break;
    }
    if (ascii > i) {
      on_valid(i, ascii - i);
      i = ascii;
      continue;
    }
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      on_valid(i, 1);
      ++i;
      continue;
    }
    std::size_t need;
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      on_invalid();
      ++i;
      continue;
    }
    std::size_t seen = 0;
    while (seen < need && i + 1 + seen < n) {
      const std::uint8_t c = s[i + 1 + seen];
      if (c < lower || c > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++seen;
    }
    if (seen == need) {
      on_valid(i, need + 1);
    } else {
      on_invalid();  // the lead and the continuation bytes that fitted; the next byte starts afresh
    }
    i += 1 + seen;
  }
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  scan_utf8(
      bytes, [&](std::size_t at, std::size_t len) { out.append(bytes.substr(at, len)); },
      [&] { out.append("\xEF\xBF\xBD"); });
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  bool valid = true;
  scan_utf8(
      bytes, [](std::size_t, std::size_t) {}, [&] { valid = false; });
  return valid;
}

std::string_view trim(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string_view trim_line_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  return text;
}

}  // namespace velquist::platform
