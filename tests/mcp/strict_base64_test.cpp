// The strict Base64 reader: what it refuses and how it says so, and that decoding in pieces
// gives the bytes back exactly.
#include "mcp/strict_base64.h"

#include <gtest/gtest.h>

#include <random>

#include "pty/output.h"

namespace velquist::mcp {
namespace {

TEST(StrictBase64, RefusesAllButCanonicalStandardBase64) {
  // A symbol error gives the byte value and its offset: 58 is the colon at offset 4 of "data:",
  // and an = before the end counts as such a symbol. One symbol left over holds 6 bits, too few
  // for a byte, so that is a length error. Spare bits must be zero: 'h' has the value 33, binary
  // 100001, and "Zh==" uses only its top two bits, so the final 1 is refused; 'g', 100000, passes.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"data:image/png;base64,iVBORw0KGgo=", "Invalid symbol 58, offset 4."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm-_", "Invalid symbol 45, offset 2."},  // the URL-safe alphabet
      {"Zg", "Invalid padding"},
      {"Zm9", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zg===", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zg=A", "Invalid symbol 61, offset 2."},
      {"Zg==Zm9v", "Invalid symbol 61, offset 2."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = check_base64(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

TEST(StrictBase64, DecodesWhatItAcceptsInAnyPieces) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"AP8A", std::string("\0\xff\0", 3)}};
  for (const auto& c : cases) {
    auto size = check_base64(c.text);
    ASSERT_TRUE(size) << c.text << ": " << size.error().message;
    EXPECT_EQ(*size, c.bytes.size());
    // The claimed size comes from the text alone and must equal the checked size for valid input,
    // padding included.
    EXPECT_EQ(claimed_decoded_size(c.text), c.bytes.size());
    std::string out;
    decode_checked_base64(c.text, out);
    EXPECT_EQ(out, c.bytes) << c.text;
  }
  // Every byte value and every tail length, decoded whole and in pieces of 4, 8 and 1024 symbols.
  std::mt19937 random(7);
  // The lengths leave remainders of 1, 2, 0, 1 and 2 when divided by 3, so endings with two, one
  // and no padding signs all occur.
  for (std::size_t n : {1u, 2u, 3u, 1000u, 4097u}) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    const auto text = pty::base64_encode(bytes);
    ASSERT_TRUE(check_base64(text)) << n;
    EXPECT_EQ(claimed_decoded_size(text), n);
    // Pieces must be multiples of four symbols so that no group is split. The last size exceeds
    // the text and decodes it in one go.
    for (std::size_t piece : {std::size_t(4), std::size_t(8), std::size_t(1024), text.size() + 4}) {
      std::string out;
      // Decoding appends to `out` instead of replacing it, which is what lets the pieces add up to
      // the whole.
      for (std::size_t at = 0; at < text.size(); at += piece)
        decode_checked_base64(std::string_view(text).substr(at, piece), out);
      EXPECT_EQ(out, bytes) << n << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace velquist::mcp
