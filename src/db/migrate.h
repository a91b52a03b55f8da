#pragma once
// The schema migration runner: applies numbered SQL texts once each, in order, and keeps a
// checksum of every applied text so a changed or vanished migration is caught on the next load.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "platform/result.h"

namespace velquist::db {

struct Migration {
  int64_t version;
  std::string description;
  std::string sql;
};

using Checksum = std::array<unsigned char, 48>;

// SHA-384 of the text's bytes.
Checksum sha384(std::string_view text);

// Creates the bookkeeping table when missing, checks what is recorded against `migrations`,
// and applies the pending ones, each in its own transaction. Stops at the first failure.
Status apply_migrations(Connection& conn, const std::vector<Migration>& migrations);

}  // namespace velquist::db
