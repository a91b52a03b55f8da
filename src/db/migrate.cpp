/*
 * Brings a database's schema in line with a given list of SQL texts. The _schema_migrations table
 * is the memory between loads: apply_migrations compares its rows with the list, then hands each
 * unrecorded migration to apply_one. That runs the text and inserts its row through record in one
 * transaction, and set_execution_time fills in the duration after the commit.
 */
#include "db/migrate.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

namespace velquist::db {

Checksum sha384(std::string_view text) {
  Checksum out{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), out.data(), &size, EVP_sha384(), nullptr);
  return out;
}

namespace {

constexpr std::string_view kCreateBookkeeping = R"(CREATE TABLE IF NOT EXISTS _schema_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
))";

Result<std::map<int64_t, std::string>> recorded_versions(Connection& conn) {
  VQ_TRY(Statement stmt, conn.prepare("SELECT version, checksum FROM _schema_migrations ORDER BY version"));
  std::map<int64_t, std::string> recorded;
  while (true) {
    VQ_TRY(bool row, stmt.step());
    if (!row) break;
    // The span points into SQLite's memory, which the next step may release, so the bytes are
    // copied into the map.
    auto blob = stmt.column_blob(1);
    recorded.emplace(stmt.column_int64(0), std::string(blob.begin(), blob.end()));
  }
  return recorded;
}

Status record(Connection& conn, const Migration& m, const Checksum& checksum) {
  // The duration is not known inside the transaction, so -1 stands in until set_execution_time
  // replaces it. A row that keeps -1 still counts as applied, because later loads read just
  // version, success and checksum.
  VQ_TRY(
      Statement stmt,
      conn.prepare("INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
                   "VALUES (?1, ?2, TRUE, ?3, -1)"));
  VQ_CHECK(stmt.bind_int64(1, m.version));
  VQ_CHECK(stmt.bind_text(2, m.description));
  VQ_CHECK(stmt.bind_blob(3, checksum));
  return stmt.run();
}

Status set_execution_time(Connection& conn, int64_t version, int64_t nanos) {
  VQ_TRY(Statement stmt,
         conn.prepare("UPDATE _schema_migrations SET execution_time = ?1 WHERE version = ?2"));
  VQ_CHECK(stmt.bind_int64(1, nanos));
  VQ_CHECK(stmt.bind_int64(2, version));
  return stmt.run();
}

Status apply_one(Connection& conn, const Migration& m, const Checksum& checksum) {
  // Enforcement is off for the whole transaction: a table rebuild drops the old table, and
  // that drop must not cascade into the tables that refer to it. The PRAGMAs inside a text
  // are no-ops within the transaction, so this switch is the one that counts.
  VQ_CHECK(conn.exec("PRAGMA foreign_keys = OFF"));
  auto started = std::chrono::steady_clock::now();
  Status body = conn.exec("BEGIN");
  if (body) {
    body = conn.exec(m.sql);
    if (!body) body = failf("while executing migration {}: {}", m.version, body.error());
  }
  if (body) body = record(conn, m, checksum);
  if (body) body = conn.exec("COMMIT");
  if (!body) {
    // SQLite ends the transaction itself on some errors, and a ROLLBACK would then fail. Clean-up
    // results are dropped so that the caller gets the error that stopped the migration.
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    (void)conn.exec("PRAGMA foreign_keys = ON");
    return body;
  }
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  // This has to follow COMMIT, since SQLite ignores the switch while a transaction is open.
  VQ_CHECK(conn.exec("PRAGMA foreign_keys = ON"));
  return set_execution_time(conn, m.version, nanos.count());
}

}  // namespace

Status apply_migrations(Connection& conn, const std::vector<Migration>& migrations) {
  VQ_CHECK(conn.exec(kCreateBookkeeping));

  {
    VQ_TRY(Statement dirty,
           conn.prepare(
               "SELECT version FROM _schema_migrations WHERE success = FALSE ORDER BY version LIMIT 1"));
    VQ_TRY(bool found, dirty.step());
    if (found) {
      return failf("migration {} is partially applied; fix and remove row from `_schema_migrations` table",
                   dirty.column_int64(0));
    }
  }

  VQ_TRY(auto recorded, recorded_versions(conn));
  // With versions 1, 2 and 3 recorded and only 1 and 2 in the list, the load stops at 3 before any
  // migration runs.
  for (const auto& [version, _] : recorded) {
    bool known = std::any_of(migrations.begin(), migrations.end(),
                             [&](const Migration& m) { return m.version == version; });
    if (!known)
      return failf("migration {} was previously applied but is missing in the resolved migrations", version);
  }

  // Check every recorded checksum before touching anything, so a modified text refuses the
  // load with the database left exactly as it was.
  for (const Migration& m : migrations) {
    auto it = recorded.find(m.version);
    if (it == recorded.end()) continue;
    Checksum sum = sha384(m.sql);
    // The stored blob can have any length, so the sizes are compared first; memcmp then reads 48
    // bytes from both sides.
    if (it->second.size() != sum.size() || std::memcmp(it->second.data(), sum.data(), sum.size()) != 0) {
      return failf("migration {} was previously applied but has been modified", m.version);
    }
  }

  // The order is that of the vector, not of the version numbers: with 1 and 3 recorded and 1, 2, 3
  // given, 2 is still applied. Migrations committed before a failure stay applied, and the next
  // load resumes after them.
  for (const Migration& m : migrations) {
    if (recorded.contains(m.version)) continue;
    VQ_CHECK(apply_one(conn, m, sha384(m.sql)));
  }
  return ok();
}

}  // namespace velquist::db
