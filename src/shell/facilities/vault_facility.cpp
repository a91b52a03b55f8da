/*
 * Turns named operations with JSON arguments into calls on one shared vault and answers through a
 * reply callback. call() normalises the arguments and catches exceptions, run() checks the path
 * and picks the operation, and small helpers convert between JSON and bytes. "initialize" has to
 * succeed first, because the other operations work on the vault it stores. The facility's mutex
 * covers only that stored pointer, so an operation runs under the vault's own lock.
 */
#include "shell/facilities/vault_facility.h"

#include <sodium.h>

#include <exception>

#include "platform/paths.h"
#include "shell/facilities/vault_password.h"

namespace velquist::shell {

namespace fs = std::filesystem;

namespace {

// Returns the allowed path itself, never the caller's spelling, so later comparisons with the open
// vault's path can be exact.
Result<fs::path> snapshot_path(const Json& args) {
  const fs::path allowed = platform::app_data_dir() / kVaultSnapshotFileName;
  if (!args.contains("snapshotPath") || args["snapshotPath"].is_null()) return allowed;
  if (!args["snapshotPath"].is_string()) return fail("vault snapshot path must be a string");
  const fs::path given(args["snapshotPath"].get<std::string>());
  if (given == kVaultSnapshotFileName) return allowed;
  // The comparison is purely textual and does not touch the disk: with a data folder of /d,
  // "/d/sub/../vault.hold" normalises to "/d/vault.hold" and is accepted.
  if (given.is_absolute() && given.lexically_normal() == allowed.lexically_normal()) return allowed;
  return fail("vault snapshot path not allowed: only vault.hold in the app's data folder");
}

// An empty string passes here; create_client() is what refuses an empty name.
Result<std::string> text_arg(const Json& args, const char* name) {
  if (!args.contains(name)) return failf("vault operation missing required key {}", name);
  if (!args[name].is_string()) return failf("vault argument {} must be a string", name);
  return args[name].get<std::string>();
}

// "hi" and [104, 105] give the same two bytes, while [256], [-1] and [1.5] are refused. One bad
// element rejects the whole value.
Result<Bytes> bytes_arg(const Json& args, const char* name) {
  if (!args.contains(name)) return failf("vault operation missing required key {}", name);
  const Json& v = args[name];
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return Bytes(s.begin(), s.end());
  }
  if (!v.is_array()) return failf("vault argument {} must be an array of bytes or a string", name);
  Bytes out;
  out.reserve(v.size());
  for (const auto& b : v) {
    // The range is tested on the 64-bit value because the cast below would turn 256 into 0.
    if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) {
      return failf("vault argument {} must be an array of bytes or a string", name);
    }
    out.push_back(static_cast<uint8_t>(b.get<int64_t>()));
  }
  return out;
}

// An absent record becomes null and an empty one becomes [], so the caller can tell them apart.
Json bytes_json(const std::optional<Bytes>& bytes) {
  if (!bytes) return nullptr;
  Json out = Json::array();
  for (uint8_t b : *bytes) out.push_back(b);
  return out;
}

}  // namespace

VaultFacility::VaultFacility(PasswordSource password) : password_(std::move(password)) {
  // An empty function would throw when called, so the default source takes its place here.
  if (!password_) password_ = [] { return vault_password(); };
}

void VaultFacility::call(std::string_view op, const Json& args, const Caller&, Reply reply) {
  Result<Json> answer = fail("vault operation failed");
  try {
    // Null arguments count as an empty object, which lets operations without arguments omit them.
    answer = args.is_object() || args.is_null() ? run(op, args.is_object() ? args : Json::object())
                                                : fail("vault arguments must be an object");
  } catch (const std::exception&) {
    answer = fail("invalid vault arguments");  // never echo arguments: they may hold secrets
  }
  // Outside the try block, so an exception thrown by the callback itself is not caught above and
  // cannot lead to a second reply.
  reply(std::move(answer));
}

Result<Json> VaultFacility::initialize(const fs::path& snapshot) {
  VQ_TRY(std::string password, password_());
  // Derived before the mutex is taken, so other operations need not wait for the password source
  // or the hashing.
  VQ_TRY(auto key, app::hash_vault_password(password));
  sodium_memzero(password.data(), password.size());
  std::lock_guard lock(mutex_);
  // A page reload opens the vault again: keep the open one so nothing in memory is dropped.
  if (vault_ && vault_->snapshot_path() == snapshot && vault_->uses_key(key)) {
    sodium_memzero(key.data(), key.size());
    return nullptr;
  }
  // Assigned to vault_ only on success, so a failed attempt leaves any vault already open in use.
  auto opened = Vault::open(snapshot, key);
  sodium_memzero(key.data(), key.size());
  if (!opened) return std::unexpected(opened.error());
  vault_ = std::move(*opened);
  return nullptr;
}

Result<std::shared_ptr<Vault>> VaultFacility::opened() {
  std::lock_guard lock(mutex_);
  if (!vault_) return fail("vault is not initialized");
  // Handing out a shared pointer lets an operation finish on its vault even if "initialize"
  // replaces the stored one meanwhile.
  return vault_;
}

Result<Json> VaultFacility::run(std::string_view op, const Json& args) {
  // Checked ahead of the operation's name, so a disallowed path is refused for unknown operations
  // too.
  VQ_TRY(fs::path snapshot, snapshot_path(args));
  if (op == "initialize") return initialize(snapshot);

  VQ_TRY(auto vault, opened());
  if (vault->snapshot_path() != snapshot) return fail("vault snapshot path not allowed");

  if (op == "create_client") {
    VQ_TRY(auto client, text_arg(args, "client"));
    VQ_CHECK(vault->create_client(client));
    return nullptr;
  }
  if (op == "load_client") {
    VQ_TRY(auto client, text_arg(args, "client"));
    VQ_CHECK(vault->load_client(client));
    return nullptr;
  }
  if (op == "save") {
    VQ_CHECK(vault->save());
    return nullptr;
  }
  if (op == "save_secret") {
    VQ_TRY(auto client, text_arg(args, "client"));
    VQ_TRY(auto vault_name, text_arg(args, "vault"));
    VQ_TRY(auto record_path, text_arg(args, "recordPath"));
    VQ_TRY(auto secret, bytes_arg(args, "secret"));
    // The result is held back so that the temporary bytes are wiped before VQ_CHECK can return
    // early with an error. The vault has its own guarded copy by then.
    auto saved = vault->save_secret(client, vault_name, record_path, secret);
    sodium_memzero(secret.data(), secret.size());
    VQ_CHECK(saved);
    return nullptr;
  }
  if (op == "save_store_record") {
    VQ_TRY(auto client, text_arg(args, "client"));
    VQ_TRY(auto key, text_arg(args, "key"));
    VQ_TRY(auto value, bytes_arg(args, "value"));
    auto saved = vault->save_store_record(client, key, value);
    sodium_memzero(value.data(), value.size());
    VQ_CHECK(saved);
    return nullptr;
  }
  if (op == "get_store_record" || op == "remove_store_record") {
    VQ_TRY(auto client, text_arg(args, "client"));
    VQ_TRY(auto key, text_arg(args, "key"));
    // Both operations answer with the record's bytes; removing also drops it from memory, and the
    // snapshot keeps it until "save".
    VQ_TRY(auto bytes, op == "get_store_record" ? vault->get_store_record(client, key)
                                                : vault->remove_store_record(client, key));
    Json answer = bytes_json(bytes);
    // Wiped only after the JSON answer has been built from it.
    if (bytes) sodium_memzero(bytes->data(), bytes->size());
    return answer;
  }
  return failf("vault operation not supported: {}", op);
}

}  // namespace velquist::shell
