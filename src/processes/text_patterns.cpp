/*
 * Wraps RE2 for constant patterns, takes one captured piece out of a text, and turns digits into a
 * 16-bit number without throwing.
 */
#include "processes/text_patterns.h"

#include <charconv>
#include <cstdlib>

#include "platform/log.h"

namespace velquist::processes {

ConstPattern::ConstPattern(const char* text) : re_(text, RE2::Quiet) {
  if (!re_.ok()) {
    platform::log("[velquist] bad built-in pattern {}: {}", text, re_.error());
    std::abort();
  }
}

std::optional<std::string_view> first_group(std::string_view text, const RE2& pattern) {
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &group)) return std::nullopt;
  // This view points into the caller's text, so that buffer must outlive the result.
  return std::string_view(group.data(), group.size());
}

std::optional<std::uint16_t> parse_u16(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;  // a digit of another script does not parse
  }
  std::uint16_t value = 0;
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both checks count: "65535" parses, while "65536" sets `err` because it does not fit.
  if (err != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace velquist::processes
