/*
 * Parses minisign keys and signatures and checks a package's bytes against them with libsodium.
 * Both parsers split the text into lines, decode the Base64 lines and check exact sizes before
 * copying fixed-width fields out. Verification then takes the parsed key and signature and runs in
 * stages: key id, signature of the data, signature of the trusted comment. The trusted comment is
 * filled in by parsing alone, so it must not be relied on until verification has succeeded.
 */
#include "shell/facilities/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace velquist::shell::minisign {

namespace {

// Decoded bytes never outnumber the Base64 characters, so a buffer of the text's size is enough
// and is cut to length afterwards. Spaces, tabs and line ends are skipped. sodium_init may be
// called repeatedly; only a negative result is a failure.
Result<std::string> base64_decode(std::string_view text) {
  if (sodium_init() < 0) return fail("libsodium cannot start");
  std::string out(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("not valid Base64");
  }
  out.resize(length);
  return out;
}

// The lines are views into the text, so the text must outlive them. Empty lines are dropped, so
// callers' indexes count only lines with content: "a\r\n\r\nb" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies exactly N bytes without checking, so the caller must have checked the length first.
template <size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.empty()) return fail("the updater public key is empty");
  std::string_view key_line =
      lines.size() >= 2 && lines[0].starts_with("untrusted comment:") ? lines[1] : lines[0];
  auto bytes = base64_decode(key_line);
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42; the offsets 2 and 10 below follow
  // from this layout.
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
    return fail("the updater public key is not a minisign public key");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<PublicKey> decode_public_key(std::string_view base64_of_file) {
  auto file = base64_decode(base64_of_file);
  if (!file) return fail("the updater public key is not valid Base64");
  // The setting may also hold the key line itself (the form minisign prints for -P).
  if (file->size() == 42) return parse_public_key(base64_of_file);
  return parse_public_key(*file);
}

Result<Signature> parse_signature(std::string_view text) {
  // Declared outside the branch because text, and every line taken from it, may point into this
  // string until the function returns.
  std::string decoded;
  if (!text.starts_with("untrusted comment:")) {
    VQ_TRY(decoded, base64_decode(text));
    text = decoded;
  }
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: ")) {
    return fail("the package signature is not a minisign signature");
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The signature line holds 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in all; the
  // global signature is a bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return fail("the package signature is not a minisign signature");
  }
  Signature out;
  const std::string_view alg = std::string_view(*sig).substr(0, 2);
  // The two algorithm names differ only in the case of the second letter, so the comparison must
  // stay case-sensitive.
  if (alg == "ED") {
    out.prehashed = true;
  } else if (alg != "Ed") {
    return fail("the package signature uses an unknown algorithm");
  }
  copy_into(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_into(out.signature, std::string_view(*sig).substr(10, 64));
  out.trusted_comment = std::string(lines[2].substr(std::string_view("trusted comment: ").size()));
  copy_into(out.global_signature, *global);
  return out;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (sodium_init() < 0) return fail("libsodium cannot start");
  // The id is only a label that gives a clearer error for the wrong key; the proof is the
  // signature check below.
  if (key.key_id != signature.key_id) return fail("the package was signed with a different key");
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long message_size = data.size();
  if (signature.prehashed) {
    // The message is pointed at the 64-byte hash, so one verify call serves both signature forms.
    crypto_generichash(hash.data(), hash.size(), message, message_size, nullptr, 0);
    message = hash.data();
    message_size = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size, key.key.data()) != 0) {
    return fail("the package signature does not verify");
  }
  // The signed bytes are the 64 signature bytes followed directly by the comment, without its
  // "trusted comment: " prefix, which parse_signature has removed.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return fail("the package signature's trusted comment does not verify");
  }
  return ok();
}

}  // namespace velquist::shell::minisign
