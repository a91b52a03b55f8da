#pragma once
// The vault as the front end reaches it: "plugin:vault|<op>". One snapshot, "vault.hold" in the
// app's data folder; the page may name no other file.
//
// The page never sees or sends the vault password: "initialize" opens the snapshot with the
// installation's password (vault_password()). There is no operation that answers the password.
//
// Operations and their arguments (every op also takes an optional "snapshotPath", which must be
// "vault.hold" or that file's absolute path in the app's data folder; anything else is refused):
//   initialize          {snapshotPath?}                        -> null
//   create_client       {client}                               -> null (fails if it exists)
//   load_client         {client}                               -> null (fails if absent)
//   save                {}                                     -> null (writes the snapshot)
//   save_secret         {client, vault, recordPath, secret}    -> null (write-only)
//   save_store_record   {client, key, value, lifetime?}        -> null (lifetime is ignored)
//   get_store_record    {client, key}                          -> [byte, ...] or null
//   remove_store_record {client, key}                          -> removed [byte, ...] or null
// "value" and "secret" are an array of byte numbers (0-255) or a string (taken as its UTF-8
// bytes). Records change in memory; "save" makes them durable. Removing secrets and destroying
// the vault are not operations. A snapshot that does not decrypt fails "initialize" and leaves
// the file as it is.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shell/bridge.h"
#include "shell/facilities/vault.h"

namespace velquist::shell {

class VaultFacility : public Facility {
 public:
  using PasswordSource = std::function<Result<std::string>()>;

  explicit VaultFacility(PasswordSource password = {});  // default: vault_password()

  std::string_view id() const override { return "vault"; }
  void call(std::string_view op, const Json& args, const Caller& caller, Reply reply) override;

 private:
  Result<Json> run(std::string_view op, const Json& args);
  Result<Json> initialize(const std::filesystem::path& snapshot);
  Result<std::shared_ptr<Vault>> opened();

  PasswordSource password_;
  std::mutex mutex_;  // guards vault_; the vault has its own lock, always taken after this one
  std::shared_ptr<Vault> vault_;
};

}  // namespace velquist::shell
