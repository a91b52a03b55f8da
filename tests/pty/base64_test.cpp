/*
 * Checks base64_encode against a few known pairs and then against libsodium for longer input. The
 * inputs are chosen to reach each padding form and the lengths where the encoder changes its
 * method.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "pty/output.h"

namespace velquist::pty {
namespace {

// libsodium's encoder as the reference.
std::string reference(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating NUL, which must go or no comparison would match.
  out.resize(out.size() - 1);
  return out;
}

TEST(PtyBase64Test, MatchesTheStandardEncodingWithPadding) {
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  // 65537 bytes are 21845 groups of three and 2 left over, so this long input ends in one '='.
  std::string big(64 * 1024 + 1, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
  const std::vector<std::pair<std::string, std::string>> known = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& [bytes, text] : known) EXPECT_EQ(base64_encode(bytes), text) << bytes;
  // The 256, 255 and 254 bytes leave 1, 0 and 2 over.
  for (const std::string& bytes : {every_byte, every_byte.substr(1), every_byte.substr(2), big})
    EXPECT_EQ(base64_encode(bytes), reference(bytes)) << bytes.size() << " bytes";
  // Every length around the 24-byte blocks of the vector encoder and its table tail.
  for (std::size_t n = 0; n <= 100; ++n)
    EXPECT_EQ(base64_encode(big.substr(n, n)), reference(big.substr(n, n))) << n << " bytes";
}

}  // namespace
}  // namespace velquist::pty
