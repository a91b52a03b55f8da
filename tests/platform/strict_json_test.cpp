/*
 * Checks strict JSON parsing, the typed field readers used on a parsed object, and the URL
 * encoding helpers. The parser cases are a table run through one parameterized test; the remaining
 * tests call the functions directly. Failures are mostly checked by their message, so rewording an
 * error means updating the text expected here.
 */
#include "platform/strict_json.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/url_encoding.h"

namespace velquist::platform {
namespace {

struct ReadCase {
  // Becomes part of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores.
  const char* name;
  std::string text;
  const char* error;  // a piece of the failure, or nullptr when the text reads
};

class StrictReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StrictReader, ReadsOneValueOrFailsWithAReason) {
  const ReadCase& c = GetParam();
  auto doc = parse_strict_json(c.text);
  if (c.error == nullptr) {
    ASSERT_TRUE(doc) << doc.error().message;
  } else {
    ASSERT_FALSE(doc) << doc->dump();
    EXPECT_NE(doc.error().message.find(c.error), std::string::npos) << doc.error().message;
  }
}

// Duplicate keys are judged per object: two array elements may both have "id", but one object may
// not repeat it. In the invalid UTF-8 case, 0xC3 opens a two-byte sequence and 0x28 cannot
// continue it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictReader,
    ::testing::Values(
        ReadCase{"object_with_white_space", " \t\r\n{\"a\": [1, 2.5, null, \"x\"]} \n", nullptr},
        ReadCase{"nested_duplicates_are_separate_objects", R"([{"id":1},{"id":2}])", nullptr},
        ReadCase{"duplicate_key", R"({"data":[],"data":[]})", "duplicate field `data`"},
        ReadCase{"nested_duplicate_key", R"({"data":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
        ReadCase{"trailing_value", R"({"a":1} {"b":2})", "syntax error"},
        ReadCase{"trailing_text", "{\"a\":1}x", "syntax error"},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{}", "byte-order mark"},
        ReadCase{"invalid_utf8_in_string", "{\"a\":\"\xC3\x28\"}", "UTF-8"},
        ReadCase{"lone_surrogate_escape", R"({"a":"\ud800"})", "surrogate"},
        ReadCase{"empty", "", "syntax error"}, ReadCase{"comment", "{} // note", "syntax error"},
        ReadCase{"too_deep", std::string(300, '[') + std::string(300, ']'), "nesting too deep"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrictReader, KeepsKeyOrderAndLetsTheLastDuplicateWinWhenAllowed) {
  auto doc = parse_strict_json(R"({"b":1,"a":{"x":1},"b":2})", {.allow_duplicate_keys = true});
  ASSERT_TRUE(doc) << doc.error().message;
  // The repeated key keeps its first position but takes its last value, so "b" still comes before
  // "a" and holds 2.
  EXPECT_EQ(doc->dump(), R"({"b":2,"a":{"x":1}})");
}

// Error text may end up in logs or on screen, so the message must not repeat the input.
TEST(StrictReader, NeverQuotesTheTextItFailedOn) {
  auto doc = parse_strict_json("sk-secret-value-123");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message.find("secret"), std::string::npos) << doc.error().message;
}

TEST(FieldReaders, TreatNullAsAbsentAndRefuseOtherTypes) {
  const Json doc =
      Json::parse(R"({"s":"x","n":null,"i":5,"f":1.5,"o":{},"a":[],"big":18446744073709551615})");
  // The outer dereference opens the Result and leaves an optional, so an absent field is a success
  // with no value, while a wrong type is an error.
  EXPECT_EQ(*optional_string(doc, "s"), std::optional<std::string>("x"));
  EXPECT_EQ(*optional_string(doc, "n"), std::nullopt);
  EXPECT_EQ(*optional_string(doc, "missing"), std::nullopt);
  EXPECT_EQ(optional_string(doc, "i").error().message,
            "invalid type: number, expected a string for field `i`");
  EXPECT_EQ(*optional_integer(doc, "i"), std::optional<std::int64_t>(5));
  EXPECT_FALSE(optional_integer(doc, "f"));
  // The value is 2^64 - 1, above the int64 maximum of 2^63 - 1, so it must fail instead of
  // wrapping to -1.
  EXPECT_FALSE(optional_integer(doc, "big"));
  EXPECT_EQ(required_string(doc, "missing").error().message, "missing field `missing`");
  // Required readers tell null from absent: null is a type error here, although optional_string
  // reads the same field as absent.
  EXPECT_EQ(required_string(doc, "n").error().message, "invalid type: null, expected a string for field `n`");
  EXPECT_FALSE(required_array(doc, "o"));
  EXPECT_TRUE(*required_array(doc, "a"));
  EXPECT_EQ(*optional_object(doc, "n"), nullptr);
}

TEST(UrlEncoding, PercentAndFormEncodingKeepOnlyTheirSafeSets) {
  EXPECT_EQ(percent_encode("http://localhost:1455/auth/callback"),
            "http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback");
  EXPECT_EQ(percent_encode("openid profile~a.b_c-d"), "openid%20profile~a.b_c-d");
  EXPECT_EQ(percent_encode("k\r\n&=é"), "k%0D%0A%26%3D%C3%A9");
  // Form encoding differs from percent_encode above: a space becomes "+" rather than %20, "~" is
  // escaped and "*" is kept.
  EXPECT_EQ(form_urlencode({{"grant_type", "urn:x"}, {"scope", "a b*~"}}),
            "grant_type=urn%3Ax&scope=a+b*%7E");
}

TEST(UrlEncoding, QueryReadingDecodesAndRefusesRepeatsAndBadEscapes) {
  // A literal "+" means a space while %2B means a plus, so "a%2Bb+c" reads as "a+b c"; turning "+"
  // into spaces after decoding would lose the difference. The empty piece in "&&" adds no pair,
  // which leaves three.
  auto pairs = parse_query_unique("code=a%2Bb+c&state=s&&empty=");
  ASSERT_TRUE(pairs) << pairs.error().message;
  ASSERT_EQ(pairs->size(), 3u);
  EXPECT_EQ((*pairs)[0].second, "a+b c");
  EXPECT_EQ((*pairs)[2].second, "");
  EXPECT_EQ(parse_query_unique("code=1&code=2").error().message, "duplicate field `code`");
  EXPECT_FALSE(parse_query_unique("code=%zz"));
  EXPECT_FALSE(parse_query_unique("code=%4"));
  // The escape itself is well formed, but the byte 0xFF cannot occur in UTF-8.
  EXPECT_FALSE(parse_query_unique("code=%FF"));
}

}  // namespace
}  // namespace velquist::platform
