#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace velquist::platform {
namespace {

#define R "\xEF\xBF\xBD"  // U+FFFD

struct LossyCase {
  std::string_view input;
  std::string_view expected;
};

// Expected outputs are those of the WHATWG decoder (and Rust's from_utf8_lossy).
constexpr LossyCase kLossyCases[] = {
    {"", ""},
    {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    {"\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},
    {"\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
     "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
    // truncated sequences: one replacement for the part that was there
    {"\xC3", R},
    {"\xE2\x82", R},
    {"\xE2\x82"
     "a",
     R "a"},
    {"\xF0\x9D\x84", R},
    {"\xF0\x9D\x84\xF0\x9D\x84\x9E", R "\xF0\x9D\x84\x9E"},
    {"\xC3\xC3\xA9", R "\xC3\xA9"},
    // overlong forms: each byte is replaced
    {"\xC0\x80", R R},
    {"\xC1\xBF", R R},
    {"\xE0\x80\x80", R R R},
    {"\xE0\x9F\xBF", R R R},
    {"\xF0\x8F\xBF\xBF", R R R R},
    // surrogates and values above U+10FFFF
    {"\xED\xA0\x80", R R R},
    {"\xED\xBF\xBF"
     "x",
     R R R "x"},
    {"\xF4\x90\x80\x80", R R R R},
    {"\xF5\x80\x80\x80", R R R R},
    {"\xFE\xFF", R R},
    // lone continuation bytes
    {"\x80", R},
    {"\x80\xBF", R R},
    {"a\x80"
     "b",
     "a" R "b"},
    // ASCII runs longer than a word, a bad or multi-byte sequence at different offsets within one
    {"0123456789abcdef\x80", "0123456789abcdef" R},
    {"0123456789abcde\xC3\xA9"
     "0123456789",
     "0123456789abcde\xC3\xA9"
     "0123456789"},
    {"01234567\xE2\x82"
     "0123456789abcdef",
     "01234567" R "0123456789abcdef"},
    {"012345678\xF0\x9D\x84\x9E"
     "abcdefgh"
     "\xFF",
     "012345678\xF0\x9D\x84\x9E"
     "abcdefgh" R},
    // the example of the Unicode standard's chapter 3
    {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" R R R "b" R "c" R R "d"},
};

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  for (const auto& c : kLossyCases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << ::testing::PrintToString(std::string(c.input));
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected)
        << ::testing::PrintToString(std::string(c.input));
  }
}

TEST(Utf8, TrimsAsciiAndUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\r\f\v ", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xC2\xA0", "x"},                                  // no-break space
      {"\xE3\x80\x80x\xE2\x80\xA8\xC2\x85", "x"},                  // ideographic space, line separator, NEL
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},  // zero-width space, BOM: not white space
      {" x\xC2", "x\xC2"},                                         // a broken sequence is kept
      {"\x85 x", "\x85 x"},
      {" \xC3\xA9 ", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.input), c.expected) << ::testing::PrintToString(std::string(c.input));
  }
}

TEST(Utf8, TrimsSpacesAndLineEndsAfterALine) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"key\n", "key"},       {"key \r\n\r\n", "key"}, {"  key", "  key"},
      {"key\t", "key\t"}, {"a b\nc\n", "a b\nc"}, {" \r\n", ""},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(trim_line_end(input), expected) << ::testing::PrintToString(std::string(input));
}

}  // namespace
}  // namespace velquist::platform
