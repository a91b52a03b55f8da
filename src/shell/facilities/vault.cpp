/*
 * Keeps named clients' records and secrets in guarded memory and moves them to and from a single
 * encrypted file. Opening checks the header, decrypts into guarded memory and parses the plaintext
 * with Reader into the client map; save() runs the reverse path with Writer, so the two must agree
 * field for field. Operations between those points change memory alone and last only if save()
 * follows. The public operations on clients take the vault's mutex before they look up a client,
 * and a client must be created or loaded from the snapshot before its records or secrets can be
 * used.
 */
#include "shell/facilities/vault.h"

#include <sodium.h>

#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/files.h"
#include "platform/http_text.h"
#include "platform/paths.h"

namespace velquist::shell {

namespace fs = std::filesystem;

// ---- SecureBytes ----

SecureBytes::SecureBytes(size_t size) {
  // sodium_init() must succeed before sodium_malloc() is used. It may be called repeatedly, so
  // each buffer can ask for it without tracking whether another already did.
  if (sodium_init() < 0) throw std::bad_alloc();
  // A zero-length buffer holds no allocation: data_ stays null and size_ stays 0, which release()
  // and view() both accept.
  if (size == 0) return;
  data_ = static_cast<uint8_t*>(sodium_malloc(size));
  if (data_ == nullptr) throw std::bad_alloc();
  size_ = size;
}

SecureBytes::SecureBytes(std::span<const uint8_t> bytes) : SecureBytes(bytes.size()) {
  // The delegated constructor has already allocated the memory. Empty input is skipped because
  // memcpy must not be given null pointers, even for zero bytes.
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

SecureBytes::~SecureBytes() {
  release();
}

// The source is left null and empty, so its destructor frees nothing and the memory keeps exactly
// one owner.
SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  // Without this test, a self-move would free the very buffer it is about to take over.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// Resetting both fields makes a second call harmless and lets move assignment reuse the object.
void SecureBytes::release() {
  if (data_ != nullptr) sodium_free(data_);  // wipes before freeing
  data_ = nullptr;
  size_ = 0;
}

// ---- snapshot encoding ----

namespace {

constexpr char kMagic[8] = {'V', 'Q', 'V', 'A', 'U', 'L', 'T', '\0'};
constexpr uint16_t kFormatVersion = 1;
// Eight magic bytes, counting the trailing NUL, plus two version bytes make 10. Both the nonce's
// offset and the length of the authenticated header depend on it.
constexpr size_t kHeaderSize = sizeof(kMagic) + 2;
constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The nonce's size is part of the file layout, so a different value must stop the build instead of
// silently shifting the ciphertext.
static_assert(kNonceSize == 24);

// Writes into a buffer sized beforehand; the size pass and the write pass share this code.
class Writer {
 public:
  // A null pointer makes a counting writer: pos_ advances as usual but nothing is stored. There is
  // no bounds check, so a real buffer must be at least as large as the counted size.
  explicit Writer(uint8_t* out) : out_(out) {}
  void u32(uint32_t v) {
    // Low byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(v >> (8 * i)));
  }
  void bytes(std::span<const uint8_t> b) {
    u32(static_cast<uint32_t>(b.size()));
    if (out_ != nullptr && !b.empty()) std::memcpy(out_ + pos_, b.data(), b.size());
    pos_ += b.size();
  }
  void str(std::string_view s) { bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }
  size_t size() const { return pos_; }

 private:
  void put(uint8_t b) {
    if (out_ != nullptr) out_[pos_] = b;
    ++pos_;
  }
  uint8_t* out_;
  size_t pos_ = 0;
};

// Walks the plaintext with a bounds check before each read. A false result means the input ran
// out; the position may already be past a length field by then, so the caller has to give up
// instead of retrying.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  bool u32(uint32_t& v) {
    // pos_ never passes the end, so this subtraction cannot wrap. With 10 bytes and pos_ at 7, 3
    // remain and the read is refused.
    if (in_.size() - pos_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{in_[pos_ + i]} << (8 * i);
    pos_ += 4;
    return true;
  }
  bool bytes(std::span<const uint8_t>& b) {
    uint32_t n = 0;
    if (!u32(n) || in_.size() - pos_ < n) return false;
    // The result points into the input and copies nothing, so it is valid only while the decrypted
    // buffer lives.
    b = in_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  bool str(std::string& s) {
    std::span<const uint8_t> b;
    if (!bytes(b)) return false;
    s.assign(reinterpret_cast<const char*>(b.data()), b.size());
    return true;
  }
  bool at_end() const { return pos_ == in_.size(); }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

// Builds the 10 bytes that save() both writes and authenticates. Version 1 becomes 01 00, matching
// how open() reads it back.
std::string header() {
  std::string h(kMagic, sizeof(kMagic));
  h.push_back(static_cast<char>(kFormatVersion & 0xff));
  h.push_back(static_cast<char>(kFormatVersion >> 8));
  return h;
}

}  // namespace

// ---- Vault ----

Vault::Vault(fs::path path, SecureBytes key, Clients clients)
    : path_(std::move(path)), key_(std::move(key)), clients_(std::move(clients)) {}

Vault::~Vault() = default;

Result<std::unique_ptr<Vault>> Vault::initialize(const fs::path& snapshot, std::string_view password) {
  VQ_TRY(auto key, app::hash_vault_password(password));
  // open() makes its own guarded copy of the key, so this one can be wiped whether opening
  // succeeded or failed.
  auto vault = open(snapshot, key);
  sodium_memzero(key.data(), key.size());
  return vault;
}

namespace {

// A save killed half-way leaves its temporary file (".<name>.tmp-<id>") beside the snapshot.
// Only old ones go: a save running elsewhere right now is not disturbed.
void remove_stale_temp_files(const fs::path& snapshot) {
  // For a snapshot called "vault.hold" the prefix is ".vault.hold.tmp-", so the snapshot itself
  // and unrelated files do not match.
  const std::string prefix = "." + snapshot.filename().string() + ".tmp-";
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  std::error_code ec;
  for (fs::directory_iterator it(snapshot.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->path().filename().string().starts_with(prefix) || !it->is_regular_file(entry_ec)) continue;
    // A failed time query returns the earliest possible time, which would look old, so the error
    // code must be tested before removing. Cleanup errors are ignored: they must not prevent the
    // vault from opening.
    if (it->last_write_time(entry_ec) < cutoff && !entry_ec) fs::remove(it->path(), entry_ec);
  }
}

}  // namespace

Result<std::unique_ptr<Vault>> Vault::open(const fs::path& snapshot, const app::VaultKey& key) {
  if (sodium_init() < 0) return fail("failed to initialise the vault's cryptography");
  remove_stale_temp_files(snapshot);
  SecureBytes guarded_key(std::span<const uint8_t>(key.data(), key.size()));

  std::error_code ec;
  auto status = fs::status(snapshot, ec);
  // Absence may be reported through ec and is let through as a first run. Any other error fails
  // here, because treating an unreadable snapshot as absent would let a later save() replace it.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return failf("failed to read vault snapshot: {}", ec.message());
  }
  if (!fs::exists(status)) {
    // Nothing is written at this point; the file first appears when save() succeeds.
    return std::unique_ptr<Vault>(new Vault(snapshot, std::move(guarded_key), {}));
  }

  VQ_TRY(std::string file, platform::read_file(snapshot));
  // The minimum is 10 + 24 + 16 = 50 bytes. This check also keeps the later subtraction of the tag
  // size from wrapping. Even an empty vault is longer, at 54 bytes, because its client count takes
  // four.
  if (file.size() < kHeaderSize + kNonceSize + kTagSize ||
      std::memcmp(file.data(), kMagic, sizeof(kMagic)) != 0) {
    return fail(std::string(kVaultUndecryptable));
  }
  // The casts to uint8_t stop bytes of 0x80 and above from being sign-extended where char is
  // signed. Checking the version before decrypting gives an unknown format its own message instead
  // of the wrong-password one.
  const uint16_t version = static_cast<uint8_t>(file[8]) | (static_cast<uint8_t>(file[9]) << 8);
  if (version != kFormatVersion) {
    return failf("vault snapshot format {} is not supported by this version", version);
  }

  const auto* nonce = reinterpret_cast<const uint8_t*>(file.data() + kHeaderSize);
  const auto* cipher = nonce + kNonceSize;
  const size_t cipher_len = file.size() - kHeaderSize - kNonceSize;
  SecureBytes plain(cipher_len - kTagSize);
  unsigned long long plain_len = 0;
  // The header goes in as associated data, so changing any of its bytes fails authentication just
  // like a changed ciphertext or a wrong key. Nothing is parsed until this succeeds.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, cipher, cipher_len,
                                                 reinterpret_cast<const uint8_t*>(file.data()), kHeaderSize,
                                                 nonce, guarded_key.data()) != 0) {
    return fail(std::string(kVaultUndecryptable));
  }

  Clients clients;
  Reader in(plain.view().first(plain_len));
  auto damaged = [] { return fail("vault snapshot is damaged: its contents cannot be read"); };
  uint32_t client_count = 0;
  if (!in.u32(client_count)) return damaged();
  // The count sizes no allocation; if it is larger than the data, the first read past the end
  // stops the loop.
  for (uint32_t c = 0; c < client_count; ++c) {
    std::string name;
    uint32_t record_count = 0;
    if (!in.str(name) || !in.u32(record_count)) return damaged();
    Client client;
    for (uint32_t r = 0; r < record_count; ++r) {
      std::string key_text;
      std::span<const uint8_t> value;
      if (!in.str(key_text) || !in.bytes(value)) return damaged();
      // The value is copied into its own guarded buffer because the span points into plain, which
      // is freed on return. For a repeated key the last entry wins.
      client.records.insert_or_assign(std::move(key_text), SecureBytes(value));
    }
    uint32_t secret_count = 0;
    if (!in.u32(secret_count)) return damaged();
    for (uint32_t s = 0; s < secret_count; ++s) {
      std::string vault_name, record_path;
      std::span<const uint8_t> value;
      if (!in.str(vault_name) || !in.str(record_path) || !in.bytes(value)) return damaged();
      client.secrets.insert_or_assign({std::move(vault_name), std::move(record_path)}, SecureBytes(value));
    }
    clients.insert_or_assign(std::move(name), std::move(client));
  }
  // Leftover bytes mean the counts and the data disagree, so the whole snapshot is refused instead
  // of being partly loaded.
  if (!in.at_end()) return damaged();
  return std::unique_ptr<Vault>(new Vault(snapshot, std::move(guarded_key), std::move(clients)));
}

// Takes no lock: key_ is set at construction and no method changes it afterwards.
bool Vault::uses_key(const app::VaultKey& key) const {
  return platform::same_secret(std::as_bytes(std::span(key_.data(), key_.size())),
                               std::as_bytes(std::span(key)));
}

// The caller must hold mutex_ and use the pointer only while holding it. Adding other clients does
// not move this one, since map nodes stay in place.
Result<Vault::Client*> Vault::find_client(std::string_view name) {
  auto it = clients_.find(name);
  if (it == clients_.end()) return failf("vault client not found: {}", name);
  return &it->second;
}

Result<const Vault::Client*> Vault::find_client(std::string_view name) const {
  auto it = clients_.find(name);
  if (it == clients_.end()) return failf("vault client not found: {}", name);
  return &it->second;
}

Status Vault::create_client(std::string_view name) {
  if (name.empty()) return fail("vault client name is empty");
  std::lock_guard lock(mutex_);
  if (clients_.contains(name)) return failf("vault client already exists: {}", name);
  clients_.emplace(std::string(name), Client{});
  return ok();
}

Status Vault::load_client(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Clients are already in memory after open(), so loading one is purely a test that it exists.
  VQ_TRY([[maybe_unused]] auto* client, find_client(name));
  return ok();
}

Status Vault::save() {
  // Held until the file is written, so clients_ cannot change between the sizing pass and the
  // write pass; a change there could overrun the buffer.
  std::lock_guard lock(mutex_);
  auto write_clients = [this](Writer& w) {
    w.u32(static_cast<uint32_t>(clients_.size()));
    for (const auto& [name, client] : clients_) {
      w.str(name);
      w.u32(static_cast<uint32_t>(client.records.size()));
      for (const auto& [key, value] : client.records) {
        w.str(key);
        w.bytes(value.view());
      }
      w.u32(static_cast<uint32_t>(client.secrets.size()));
      for (const auto& [where, value] : client.secrets) {
        w.str(where.first);
        w.str(where.second);
        w.bytes(value.view());
      }
    }
  };
  // One client "a" with no records or secrets counts as 4 + (4 + 1) + 4 + 4 = 17 bytes, giving a
  // file of 10 + 24 + 17 + 16 = 67.
  Writer sizing(nullptr);
  write_clients(sizing);
  SecureBytes plain(sizing.size());
  Writer out(plain.data());
  write_clients(out);

  std::string file = header();
  // Sized in full before any pointer into it is taken, because growing the string later could move
  // its storage and leave nonce dangling.
  file.resize(kHeaderSize + kNonceSize + plain.size() + kTagSize);
  auto* nonce = reinterpret_cast<uint8_t*>(file.data() + kHeaderSize);
  randombytes_buf(nonce, kNonceSize);  // fresh for every save: a nonce is never reused with this key
  unsigned long long cipher_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceSize, &cipher_len, plain.data(), plain.size(),
                                             reinterpret_cast<const uint8_t*>(file.data()), kHeaderSize,
                                             nullptr, nonce, key_.data());
  file.resize(kHeaderSize + kNonceSize + cipher_len);

  if (path_.has_parent_path()) {
    std::error_code ec;
    if (!fs::exists(path_.parent_path(), ec)) VQ_CHECK(platform::ensure_private_dir(path_.parent_path()));
  }
  // A failed write leaves clients_ untouched, so save() can simply be called again.
  if (auto written = platform::write_file_atomic(path_, file, 0600); !written) {
    return failf("failed to save vault snapshot: {}", written.error());
  }
  return ok();
}

Status Vault::save_secret(std::string_view client, std::string_view vault, std::string_view record_path,
                          std::span<const uint8_t> secret) {
  std::lock_guard lock(mutex_);
  VQ_TRY(auto* c, find_client(client));
  // Vault name and record path stay separate parts of the key, so ("a", "bc") and ("ab", "c") are
  // different secrets. An existing secret is overwritten.
  c->secrets.insert_or_assign({std::string(vault), std::string(record_path)}, SecureBytes(secret));
  return ok();
}

bool Vault::has_secret(std::string_view client, std::string_view vault, std::string_view record_path) const {
  std::lock_guard lock(mutex_);
  auto c = find_client(client);
  // A missing client and a missing secret both give false; this method reports no error.
  return c && (*c)->secrets.contains({std::string(vault), std::string(record_path)});
}

Status Vault::save_store_record(std::string_view client, std::string_view key,
                                std::span<const uint8_t> value) {
  std::lock_guard lock(mutex_);
  VQ_TRY(auto* c, find_client(client));
  c->records.insert_or_assign(std::string(key), SecureBytes(value));
  return ok();
}

Result<std::optional<Bytes>> Vault::get_store_record(std::string_view client, std::string_view key) const {
  std::lock_guard lock(mutex_);
  VQ_TRY(const auto* c, find_client(client));
  auto it = c->records.find(key);
  // An absent record is an empty optional, distinct from a missing client, which is an error, and
  // from a stored zero-length record, which is an empty vector.
  if (it == c->records.end()) return std::optional<Bytes>{};
  auto view = it->second.view();
  // Copied while the lock is held, since another thread could replace or erase the record
  // afterwards. The copy is in ordinary memory, so wiping it falls to the caller.
  return std::optional<Bytes>(Bytes(view.begin(), view.end()));
}

Result<std::optional<Bytes>> Vault::remove_store_record(std::string_view client, std::string_view key) {
  std::lock_guard lock(mutex_);
  VQ_TRY(auto* c, find_client(client));
  auto it = c->records.find(key);
  if (it == c->records.end()) return std::optional<Bytes>{};
  auto view = it->second.view();
  // The copy must come before the erase, which frees the memory that view points to.
  Bytes removed(view.begin(), view.end());
  c->records.erase(it);
  return std::optional<Bytes>(std::move(removed));
}

}  // namespace velquist::shell
