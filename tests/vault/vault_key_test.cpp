#include "app/vault_key.h"

#include <gtest/gtest.h>

#include <string>

namespace velquist::app {
namespace {

std::string hex(const VaultKey& key) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : key) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Known answers computed independently with the reference argon2 tool:
//   printf PW | argon2 qorvane-brisk-t7 -id -t 2 -k 19456 -p 1 -l 32 -r
// Matching it also shows that libsodium runs Argon2id with one lane.
TEST(VaultKey, MatchesReferenceArgon2idAndIsStable) {
  struct Case {
    const char* password;
    const char* key_hex;
  };
  const Case cases[] = {
      {"pw", "8515a2e15c5a6c06fbf802ce375517d4c04e15a7d0504e97b62563763ed468e7"},
      {"correct horse", "1c16e20380333531c6d916b273ad80f99927fae29e77910c70bc14d525fa1394"},
  };
  for (const auto& c : cases) {
    auto first = hash_vault_password(c.password);
    auto second = hash_vault_password(c.password);
    ASSERT_TRUE(first && second) << c.password;
    EXPECT_EQ(hex(*first), c.key_hex) << c.password;
    EXPECT_EQ(*first, *second) << c.password;
  }
}

TEST(VaultKey, EmptyPasswordGivesAStableDistinctKey) {
  auto empty = hash_vault_password("");
  auto again = hash_vault_password("");
  auto pw = hash_vault_password("pw");
  ASSERT_TRUE(empty && again && pw);
  EXPECT_EQ(*empty, *again);
  EXPECT_NE(*empty, *pw);
  EXPECT_NE(*empty, VaultKey{});
}

}  // namespace
}  // namespace velquist::app
