#pragma once
// The secret vault: one encrypted snapshot file holding named clients, each with a store of
// records (text key -> bytes) and write-only secrets.
//
// Snapshot file layout (all integers little-endian):
//   "VQVAULT\0" | u16 format version (1) | 24-byte random nonce | XChaCha20-Poly1305-IETF ciphertext
// The first 10 bytes (magic + version) are the associated data. The plaintext is
//   u32 client count, then per client: str name | u32 record count | (str key, bytes value)* |
//   u32 secret count | (str vault, str record path, bytes value)*
// where str/bytes are a u32 length followed by the bytes. Every save uses a fresh nonce and
// replaces the file atomically (mode 0600), so a crash leaves the old or the new snapshot.
//
// A snapshot that exists but does not decrypt is an error, never an empty vault: nothing is
// created or written over it. An absent file is an empty vault (first run).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/vault_key.h"
#include "platform/result.h"

namespace velquist::shell {

inline constexpr std::string_view kVaultUndecryptable =
    "vault snapshot cannot be decrypted: wrong password or damaged file";

// Bytes in libsodium's guarded memory (guard pages, locked, wiped when released).
class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(size_t size);
  explicit SecureBytes(std::span<const uint8_t> bytes);
  ~SecureBytes();
  SecureBytes(SecureBytes&& other) noexcept;
  SecureBytes& operator=(SecureBytes&& other) noexcept;
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::span<const uint8_t> view() const { return {data_, size_}; }

 private:
  void release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

using Bytes = std::vector<uint8_t>;

class Vault {
 public:
  // Derives the key from the password, then opens the snapshot.
  [[nodiscard]] static Result<std::unique_ptr<Vault>> initialize(const std::filesystem::path& snapshot,
                                                                 std::string_view password);
  // Opens the snapshot with a key already derived. An absent file gives an empty vault.
  [[nodiscard]] static Result<std::unique_ptr<Vault>> open(const std::filesystem::path& snapshot,
                                                           const app::VaultKey& key);

  const std::filesystem::path& snapshot_path() const { return path_; }
  bool uses_key(const app::VaultKey& key) const;  // constant-time comparison

  // Fails when the client exists already: a client is never replaced.
  [[nodiscard]] Status create_client(std::string_view name);
  // Fails with "vault client not found: <name>" when absent.
  [[nodiscard]] Status load_client(std::string_view name);
  [[nodiscard]] Status save();

  // Secrets can be written but never read back through the vault's operations.
  [[nodiscard]] Status save_secret(std::string_view client, std::string_view vault,
                                   std::string_view record_path, std::span<const uint8_t> secret);
  [[nodiscard]] bool has_secret(std::string_view client, std::string_view vault,
                                std::string_view record_path) const;

  [[nodiscard]] Status save_store_record(std::string_view client, std::string_view key,
                                         std::span<const uint8_t> value);
  [[nodiscard]] Result<std::optional<Bytes>> get_store_record(std::string_view client,
                                                              std::string_view key) const;
  [[nodiscard]] Result<std::optional<Bytes>> remove_store_record(std::string_view client,
                                                                 std::string_view key);

  ~Vault();

 private:
  struct Client {
    std::map<std::string, SecureBytes, std::less<>> records;
    std::map<std::pair<std::string, std::string>, SecureBytes> secrets;
  };
  using Clients = std::map<std::string, Client, std::less<>>;

  Vault(std::filesystem::path path, SecureBytes key, Clients clients);
  Result<Client*> find_client(std::string_view name);
  Result<const Client*> find_client(std::string_view name) const;

  std::filesystem::path path_;
  SecureBytes key_;
  mutable std::mutex mutex_;  // guards clients_ and serialises save()
  Clients clients_;
};

}  // namespace velquist::shell
