#pragma once
// Regular-expression pieces shared by the dev-server parts. RE2 keeps every search linear in
// the line's length, but its \d, \s and \b are ASCII-only; the classes below spell out the
// Unicode meaning our patterns are written for.
#include <re2/re2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velquist::processes {

// A decimal digit of any script.
#define VQ_RE_DIGIT "\\p{Nd}"
// Unicode White_Space.
#define VQ_RE_SPACE "[\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}]"
// A word character (letters, marks, decimal and letter numbers, connector punctuation).
#define VQ_RE_WORD_CHARS "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}"
// A word boundary before (after) a word that starts (ends) with a word character.
#define VQ_RE_BOUNDARY_BEFORE "(?:^|[^" VQ_RE_WORD_CHARS "])"
#define VQ_RE_BOUNDARY_AFTER "(?:[^" VQ_RE_WORD_CHARS "]|$)"

// A pattern that is a constant of the program, compiled once; a bad one is a programming error
// and stops the program at its first use.
class ConstPattern {
 public:
  explicit ConstPattern(const char* text);
  const RE2& operator*() const { return re_; }

 private:
  RE2 re_;
};

// The first capture group of the leftmost match, or nothing.
std::optional<std::string_view> first_group(std::string_view text, const RE2& pattern);

// ASCII decimal digits that fit in 16 bits.
std::optional<std::uint16_t> parse_u16(std::string_view digits);

}  // namespace velquist::processes
