/*
 * Checks the HTTP text helpers on literal inputs: trimming, comparison that ignores ASCII case,
 * secret comparison and key lookup in separated pairs. The tests share no state and can run in any
 * order.
 */
#include "platform/http_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

namespace velquist::platform {
namespace {

TEST(HttpText, OptionalWhiteSpaceIsSpacesAndTabsOnly) {
  EXPECT_EQ(trim_ows(" \t a b \t "), "a b");
  EXPECT_EQ(trim_ows("\r\nv\n"), "\r\nv\n");
  EXPECT_EQ(trim_ows("\xC2\xA0v"), "\xC2\xA0v");  // no-break space is not HTTP white space
  EXPECT_EQ(trim_ows(" \t "), "");
}

TEST(HttpText, CaseIsIgnoredForAsciiLettersAlone) {
  EXPECT_TRUE(equals_ignoring_ascii_case("Host", "hOST"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Host", "Hos"));
  EXPECT_FALSE(equals_ignoring_ascii_case("[", "{"));  // one case apart would be 0x20 apart
  // These are é and É in UTF-8. Their second bytes, 0xA9 and 0x89, differ only by 0x20, so folding
  // that bit without checking for a letter would match them.
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\xA9", "\xC3\x89"));
  EXPECT_TRUE(starts_with_ignoring_ascii_case("bearer x", "Bearer "));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("Bear", "Bearer "));
}

TEST(HttpText, SecretsMatchOnlyWhole) {
  EXPECT_TRUE(same_secret("s3cret", "s3cret"));
  EXPECT_FALSE(same_secret("s3cre", "s3cret"));
  EXPECT_FALSE(same_secret("s3cretX", "s3cret"));
  EXPECT_FALSE(same_secret("S3cret", "s3cret"));
  EXPECT_FALSE(same_secret("", "s3cret"));
  // The explicit length keeps the bytes after the NUL; without it both views would end at "s3" and
  // compare equal.
  EXPECT_FALSE(same_secret(std::string_view("s3\0ret", 6), std::string_view("s3\0rez", 6)));
  const std::array<std::byte, 3> key{std::byte{1}, std::byte{0}, std::byte{255}};
  auto other = key;
  EXPECT_TRUE(same_secret(key, other));
  other[2] = std::byte{254};
  EXPECT_FALSE(same_secret(key, other));
}

TEST(HttpText, PairsAreFoundByTheirExactKey) {
  EXPECT_EQ(find_pair("a=1; b=2", "b", ';'), "2");
  EXPECT_EQ(find_pair("a=1&b=2=3", "b", '&'), "2=3");
  EXPECT_EQ(find_pair("a=1;b", "b", ';'), std::nullopt);
  EXPECT_EQ(find_pair("B=1", "b", ';'), std::nullopt);
  // Empty segments are skipped, and "b=" yields an empty value, whereas a bare "b" above counts as
  // not found.
  EXPECT_EQ(find_pair(";;b=;", "b", ';'), "");
  EXPECT_EQ(find_pair("", "b", ';'), std::nullopt);
}

}  // namespace
}  // namespace velquist::platform
