#pragma once
// A thin RAII layer over SQLite: one Connection per sqlite3 handle, one Statement per prepared
// statement. Failures carry SQLite's own message, which is what the user sees.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace velquist::db {

class Statement;

class Connection {
 public:
  // Opens (and with SQLITE_OPEN_CREATE creates) the file, then sets a 5 s busy timeout,
  // WAL journaling and enforced foreign keys; a read-only connection leaves the journal as it is
  // and never checkpoints.
  static Result<Connection> open(const std::filesystem::path& file,
                                 int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs every statement of the text in order; stops at the first failure.
  Status exec(std::string_view sql);

  // Prepares the first statement of `sql`; `tail` (when given) receives the unparsed rest.
  Result<Statement> prepare(std::string_view sql, std::string_view* tail = nullptr);

  std::string last_error() const;
  int64_t changes() const;
  // Rows changed by every statement since the connection opened, triggers included.
  int64_t total_changes() const;
  int64_t last_insert_rowid() const;
  bool in_transaction() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // An empty statement (blank text or only a comment) has nothing to run.
  bool empty() const { return stmt_ == nullptr; }

  // Parameters are 1-based, as in SQLite.
  int parameter_count() const;
  // Null for an anonymous "?".
  const char* parameter_name(int index) const;
  Status bind_null(int index);
  Status bind_int64(int index, int64_t value);
  Status bind_double(int index, double value);
  Status bind_text(int index, std::string_view value);
  Status bind_blob(int index, std::span<const unsigned char> value);

  // true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done, discarding any rows.
  Status run();
  void reset();

  // Columns are 0-based, as in SQLite.
  int column_count() const;
  std::string column_name(int index) const;
  int column_type(int index) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
  int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;
  std::span<const unsigned char> column_blob(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Status check(int rc) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace velquist::db
