// The text form of embed_assets, which carries the migrations and the page script: bytes exactly
// as in the files, even those a C++ literal treats specially.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "generated/text_fixture.h"

namespace velquist::testing {
namespace {

std::string file_bytes(const std::string& name) {
  std::ifstream in(std::string(VELQUIST_TEXT_FIXTURE) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedText, TopLevelFilesWithTheSuffixByteForByteInNameOrder) {
  ASSERT_EQ(std::size(kTextFixture), 2u);  // not notes.md, not nested/deep.txt
  EXPECT_EQ(kTextFixture[0].name, "awkward.txt");
  EXPECT_EQ(kTextFixture[1].name, "plain.txt");
  for (const auto& file : kTextFixture) {
    const std::string expected = file_bytes(std::string(file.name));
    ASSERT_FALSE(expected.empty()) << file.name;
    EXPECT_EQ(file.bytes, expected) << file.name;
  }
  // NUL, "??=", quotes and backslashes, CR LF and bytes above 0x7f survive as they are.
  EXPECT_NE(kTextFixture[0].bytes.find(std::string_view("NUL\0"
                                                        "7",
                                                        5)),
            std::string_view::npos);
  static_assert(platform::find_embedded(kTextFixture, "plain.txt") != nullptr);
}

}  // namespace
}  // namespace velquist::testing
