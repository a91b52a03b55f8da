/*
 * Finds the vault password by trying its sources in a fixed order and returning the first hit; a
 * new one is made only after they have all come up empty. The file helpers tell "no key file"
 * apart from "a key file that cannot be used", and the keyring helpers tell "no such item" apart
 * from "no usable answer", since the final choice depends on both. Keyring calls are asynchronous
 * in libsecret; KeyringCall turns each into a blocking call by running a private main context on
 * the calling thread. sodium_init has to succeed before any helper that draws random bytes.
 */
#include "shell/facilities/vault_password.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/utf8.h"

#ifdef VELQUIST_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace velquist::shell {

namespace fs = std::filesystem;

namespace {

// The encoded length includes the terminating NUL, so 32 bytes need a 45-character buffer; cutting
// it at the NUL leaves the 44-character password.
std::string make_password() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  std::string encoded(sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
  // Only the raw bytes are wiped here; the encoded copy lives on in the returned string.
  sodium_memzero(raw, sizeof raw);
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

// An empty optional means that no file exists, which lets the caller try other sources. An
// unreadable or blank file is an error, so it cannot lead to a second password being made.
Result<std::optional<std::string>> read_key_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory)
      return failf("failed to read {}: {}", kVaultKeyFileName, ec.message());
    return std::optional<std::string>{};
  }
  VQ_TRY(std::string text, platform::read_file(file));
  // Only the length of the trimmed text is used, to cut the string in place. This drops the
  // newline that create_key_file appends.
  text.resize(platform::trim_line_end(text).size());
  if (text.empty()) return failf("the vault password file {} is empty", kVaultKeyFileName);
  return std::optional<std::string>(std::move(text));
}

// Creates the key file only if none exists: written whole under a temporary name, then linked
// into place, which fails when another process got there first (its password is then used).
Result<std::string> create_key_file(const fs::path& file, const std::string& password) {
  VQ_CHECK(platform::ensure_private_dir(file.parent_path()));
  unsigned char tag[8];
  randombytes_buf(tag, sizeof tag);
  fs::path temp = file;
  // Four random bytes become eight hex digits, so 0a ff 00 31 gives "vault.key.new-0aff0031". The
  // temporary file sits beside the target because a hard link cannot cross file systems.
  temp += fmt::format(".new-{:02x}{:02x}{:02x}{:02x}", tag[0], tag[1], tag[2], tag[3]);
  VQ_CHECK(platform::write_file_atomic(temp, password + "\n", 0600));
  const int linked = ::link(temp.c_str(), file.c_str());
  // Saved at once, because the unlink below may overwrite errno.
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return password;
  if (link_errno != EEXIST)
    return failf("failed to write {}: {}", kVaultKeyFileName, std::strerror(link_errno));
  VQ_TRY(auto existing, read_key_file(file));
  // The other process's file was there for link but is gone again by now.
  if (!existing) return failf("failed to write {}", kVaultKeyFileName);
  return *existing;
}

#ifdef VELQUIST_HAVE_LIBSECRET
// NotFound means the service answered and holds no item, so storing one is worth trying.
// Unavailable covers both an error and a timeout, and leads straight to the file.
enum class Keyring { Found, NotFound, Unavailable };

// Static, so the returned pointer stays valid while an abandoned call may still be running. Lookup
// and store share this schema and the same attribute value, which is how a stored item is found
// again.
const SecretSchema* password_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.velquist.app.VaultPassword";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The null name ends the attribute list.
    s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Together with the grace period, one call blocks its thread for about three seconds at most (2000
// + 1000 ms).
constexpr guint kKeyringTimeoutMs = 2000;
constexpr guint kKeyringGraceMs = 1000;  // after cancelling, how long a late answer may take

// One asynchronous libsecret call on a private main context, cancelled when the service does not
// answer in time (a locked keyring may wait for a prompt indefinitely). Heap-allocated: a call
// whose cancellation is not answered either is abandoned, never freed, so a late callback
// cannot touch freed memory.
struct KeyringCall {
  GMainContext* context = g_main_context_new();
  GCancellable* cancellable = g_cancellable_new();
  GSource* timer = nullptr;
  GSource* grace = nullptr;
  bool done = false;
  bool gave_up = false;
  GAsyncResult* result = nullptr;

  // Asynchronous calls report to the context that is the thread's default when they start, so this
  // object must exist before the libsecret call is made.
  KeyringCall() { g_main_context_push_thread_default(context); }
  ~KeyringCall() {
    if (result != nullptr) g_object_unref(result);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_done(GObject*, GAsyncResult* res, gpointer self) {
    auto* call = static_cast<KeyringCall*>(self);
    // The result is only lent for the duration of the callback; the extra reference keeps it for
    // the finish function, which runs after wait().
    call->result = G_ASYNC_RESULT(g_object_ref(res));
    call->done = true;
  }
  static gboolean on_timeout(gpointer self) {
    auto* call = static_cast<KeyringCall*>(self);
    // Cancelling does not end the wait by itself: the call should still report through on_done,
    // and the grace timer limits how long that may take.
    g_cancellable_cancel(call->cancellable);
    call->grace = call->add_timer(kKeyringGraceMs, &KeyringCall::on_grace_over);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_grace_over(gpointer self) {
    static_cast<KeyringCall*>(self)->gave_up = true;
    return G_SOURCE_REMOVE;
  }
  GSource* add_timer(guint ms, GSourceFunc fn) {
    GSource* source = g_timeout_source_new(ms);
    g_source_set_callback(source, fn, this, nullptr);
    g_source_attach(source, context);
    return source;
  }

  // True when the call finished (successfully or not); false when it was abandoned.
  bool wait() {
    timer = add_timer(kKeyringTimeoutMs, &KeyringCall::on_timeout);
    while (!done && !gave_up) g_main_context_iteration(context, TRUE);
    for (GSource* source : {timer, grace}) {
      if (source == nullptr) continue;
      // Destroying detaches the source from the context, and unref drops the reference kept since
      // add_timer. Both are also correct for a timer that has already fired.
      g_source_destroy(source);
      g_source_unref(source);
    }
    timer = grace = nullptr;
    if (done) return true;
    g_main_context_pop_thread_default(context);  // leave the thread as it was; the rest leaks
    return false;
  }
};

Keyring keyring_lookup(std::string& out) {
  auto* call = new KeyringCall;
  secret_password_lookup(password_schema(), call->cancellable, &KeyringCall::on_done, call, "application",
                         platform::kAppIdentifier, nullptr);
  if (!call->wait()) return Keyring::Unavailable;
  // Ownership is taken only once the callback has run; after a failed wait() the object must stay
  // allocated.
  std::unique_ptr<KeyringCall> finished(call);
  GError* error = nullptr;
  gchar* found = secret_password_lookup_finish(call->result, &error);
  if (error != nullptr) {
    g_error_free(error);
    return Keyring::Unavailable;
  }
  // No result and no error together mean that the service has no matching item.
  if (found == nullptr) return Keyring::NotFound;
  out = found;
  secret_password_free(found);
  return Keyring::Found;
}

bool keyring_store(const std::string& password) {
  auto* call = new KeyringCall;
  secret_password_store(password_schema(), SECRET_COLLECTION_DEFAULT, "Velquist vault password",
                        password.c_str(), call->cancellable, &KeyringCall::on_done, call, "application",
                        platform::kAppIdentifier, nullptr);
  if (!call->wait()) return false;
  std::unique_ptr<KeyringCall> finished(call);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_finish(call->result, &error);
  if (error != nullptr) g_error_free(error);
  return stored != FALSE;
}
#endif

}  // namespace

Result<std::string> vault_password() {
  if (const char* forced = std::getenv(kVaultPasswordEnv); forced != nullptr && *forced != '\0') {
    return std::string(forced);
  }
  // A negative value is the only failure; 1 just means the library was already initialised.
  if (sodium_init() < 0) return fail("failed to initialise the vault's cryptography");

  const fs::path dir = platform::app_data_dir();
  const fs::path key_file = dir / kVaultKeyFileName;
  // A read error ends the search here instead of moving on to the keyring.
  VQ_TRY(auto from_file, read_key_file(key_file));
  if (from_file) return *from_file;

  std::error_code ec;
  const bool snapshot_exists = fs::exists(dir / kVaultSnapshotFileName, ec);
  auto missing = [] {
    return failf(
        "the vault password is missing: {} exists but no password for it is kept in the Secret Service "
        "or in {}",
        kVaultSnapshotFileName, kVaultKeyFileName);
  };

#ifdef VELQUIST_HAVE_LIBSECRET
  std::string from_keyring;
  switch (keyring_lookup(from_keyring)) {
    case Keyring::Found:
      return from_keyring;
    case Keyring::NotFound: {
      if (snapshot_exists) return missing();
      std::string password = make_password();
      // The password is returned only once the service has confirmed it. Otherwise it is dropped,
      // and the file gets a fresh one.
      if (keyring_store(password)) return password;
      break;  // the service answered the lookup but would not keep it: fall back to the file
    }
    case Keyring::Unavailable:
      break;
  }
#endif

  if (snapshot_exists) return missing();
  return create_key_file(key_file, make_password());
}

}  // namespace velquist::shell
