#include "app/vault_key.h"

#include <sodium.h>

namespace velquist::app {

namespace {
constexpr char kSalt[] = "qorvane-brisk-t7";
static_assert(sizeof(kSalt) - 1 == crypto_pwhash_SALTBYTES);
constexpr unsigned long long kOpsLimit = 2;
constexpr size_t kMemLimit = size_t{19456} * 1024;  // libsodium takes bytes; Argon2 sees 19,456 KiB
}  // namespace

Result<VaultKey> hash_vault_password(std::string_view password) {
  if (sodium_init() < 0) return fail("failed to hash password");
  // libsodium's Argon2id always runs with one lane (parallelism 1), which is what the key needs.
  VaultKey key{};
  if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(),
                    reinterpret_cast<const unsigned char*>(kSalt), kOpsLimit, kMemLimit,
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    sodium_memzero(key.data(), key.size());
    return fail("failed to hash password");
  }
  return key;
}

}  // namespace velquist::app
