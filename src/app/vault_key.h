#pragma once
// The key of the vault snapshot, derived from the vault password. The parameters are fixed for
// good: changing any of them makes every existing snapshot unreadable.
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/result.h"

namespace velquist::app {

using VaultKey = std::array<uint8_t, 32>;

// Argon2id v1.3, 19,456 KiB, 2 passes, 1 lane, the fixed salt "qorvane-brisk-t7", 32 raw bytes.
// Deterministic; an empty password is valid. Fails only when the derivation itself fails.
[[nodiscard]] Result<VaultKey> hash_vault_password(std::string_view password);

}  // namespace velquist::app
