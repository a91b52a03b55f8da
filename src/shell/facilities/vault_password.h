#pragma once
// The vault password: a setting of this installation, never built in. A random 32-byte secret
// (Base64) made at first use and kept in the Secret Service, or, when that service is absent or
// does not answer within about two seconds, in the 0600 file "vault.key" in the app's data folder.
// The environment variable VELQUIST_VAULT_PASSWORD, when set and non-empty, overrides both.
//
// A password already kept somewhere always wins over making a new one: "vault.key" is read
// first (an earlier run without the service made it), then the Secret Service. A new password
// is made only while no vault snapshot exists; once one exists, a missing password is an error,
// so a stray new password can never shadow the one that opens the snapshot.
#include <string>

#include "platform/result.h"

namespace velquist::shell {

inline constexpr const char* kVaultPasswordEnv = "VELQUIST_VAULT_PASSWORD";
inline constexpr const char* kVaultKeyFileName = "vault.key";
inline constexpr const char* kVaultSnapshotFileName = "vault.hold";

[[nodiscard]] Result<std::string> vault_password();

}  // namespace velquist::shell
