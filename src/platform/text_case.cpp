/*
 * Lower-cases UTF-8 text, calling ICU only when a byte outside ASCII is present. Each thread opens
 * its own case map on first need and keeps it until the thread ends. When ICU reports a failure,
 * the input is returned unchanged.
 */
#include "platform/text_case.h"

#include <unicode/ucasemap.h>

#include <cstring>
#include <memory>

namespace velquist::platform {

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

UCaseMap* root_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
  }();
  return map.get();
}

}  // namespace

bool is_ascii(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    // Tests the top bit of eight bytes at once; a set bit means a byte of 0x80 or more.
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i) {
    if (p[i] & 0x80) return false;
  }
  return true;
}

void ascii_lower_into(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
}

std::string lower_case(std::string_view utf8) {
  std::string out;
  if (is_ascii(utf8)) {
    ascii_lower_into(utf8, out);
    return out;
  }
  UCaseMap* map = root_case_map();
  if (!map) return std::string(utf8);
  // Lower-casing can lengthen text: "İ" takes 2 bytes and becomes 3. Twenty of them are 40 bytes,
  // need 60 and exceed the 56 given here, so ICU reports an overflow with the needed length and
  // the second pass fits.
  out.resize(utf8.size() + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                           static_cast<int32_t>(utf8.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(utf8);
}

}  // namespace velquist::platform
