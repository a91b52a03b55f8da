#pragma once
// Verification of minisign signatures (Ed25519), for the updater's packages. Both signature
// forms are accepted: "ED" signs the BLAKE2b-512 hash of the file, legacy "Ed" the file itself.
// The key id must match, and the global signature (over the signature and the trusted comment)
// must verify too, so the trusted comment cannot be swapped.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace velquist::shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The public-key file's text ("untrusted comment: ...\n<base64>\n") or its one base64 line.
Result<PublicKey> parse_public_key(std::string_view text);
// The Base64 encoding of the public-key file, as the build's settings hold it.
Result<PublicKey> decode_public_key(std::string_view base64_of_file);
// The .minisig file's text, or the Base64 encoding of it.
Result<Signature> parse_signature(std::string_view text);

// Succeeds only when `signature` is a valid signature of `data` by `key`.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace velquist::shell::minisign
