/*
 * Wraps SQLite's connection and statement handles in objects that release them on destruction and
 * turn error codes into failed results carrying SQLite's message. Connection::prepare compiles the
 * first statement of a text and reports the remainder, which lets exec walk through a whole
 * script. A Statement is bound, stepped row by row and read through the column methods.
 * Connections are opened without SQLite's own mutex, so a connection and its statements must not
 * be used by two threads at once.
 */
#include "db/sqlite.h"

#include <utility>

namespace velquist::db {

Result<Connection> Connection::open(const std::filesystem::path& file, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);  // owns the handle even when the open failed
  if (rc != SQLITE_OK) {
    // SQLite leaves the handle null when it cannot allocate one; the text then has to come from
    // the code alone.
    return fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(raw, 0);
  sqlite3_busy_timeout(raw, 5000);
  if ((flags & SQLITE_OPEN_READONLY) != 0) {
    // Another program's database, read beside its writer. The last connection to close takes
    // the file's exclusive lock to checkpoint, even a read-only one that cannot: a writer that
    // opens at that moment and has no busy timeout yet (opencode) fails with "database is locked".
    sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return conn;
  }
  // The journal mode is stored in the file, but foreign key enforcement belongs to the connection
  // and must be switched on at each open.
  VQ_CHECK(conn.exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"));
  return conn;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this test a self-move would close the handle and then keep the dangling pointer.
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  // sqlite3_close_v2 postpones the real close until the last open statement is finalized, so a
  // Statement may be destroyed after its Connection.
  if (db_) sqlite3_close_v2(db_);
}

// Rows are discarded. The first failing statement ends the walk, and what earlier statements did
// stays unless the caller rolls it back.
Status Connection::exec(std::string_view sql) {
  // Walk the statements ourselves: sqlite3_exec needs a NUL-terminated copy and would hide
  // nothing we need.
  std::string_view rest = sql;
  while (!rest.empty()) {
    std::string_view tail;
    VQ_TRY(Statement stmt, prepare(rest, &tail));
    // Trailing blanks or a comment compile to no statement at all, which is not an error.
    if (!stmt.empty()) VQ_CHECK(stmt.run());
    // Each round must shorten the text; otherwise the loop would never end.
    if (tail.size() >= rest.size()) break;
    rest = tail;
  }
  return ok();
}

// The length is passed explicitly, so the text needs no terminating NUL. The tail is a view into
// the same text and lives no longer than it: for "A; B" it is " B".
Result<Statement> Connection::prepare(std::string_view sql, std::string_view* tail) {
  sqlite3_stmt* stmt = nullptr;
  const char* end = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &end);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return fail(last_error());
  }
  if (tail) {
    *tail = end ? sql.substr(static_cast<size_t>(end - sql.data())) : std::string_view{};
  }
  return Statement(db_, stmt);
}

std::string Connection::last_error() const {
  return db_ ? sqlite3_errmsg(db_) : "database is closed";
}
int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}
// Counts since the connection was opened, changes made by triggers included; run_each compares two
// readings to see whether a statement changed rows.
int64_t Connection::total_changes() const {
  return sqlite3_total_changes64(db_);
}
int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}
// SQLite turns autocommit off at BEGIN and on again when the transaction ends, also when it rolls
// back by itself after an error.
bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Status Statement::check(int rc) const {
  if (rc == SQLITE_OK) return ok();
  return fail(sqlite3_errmsg(db_));
}

// This is the largest parameter index, not the number of distinct parameters: a lone "?3" gives 3.
int Statement::parameter_count() const {
  return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0;
}
// The name keeps its prefix, as in "$1", and is null for a bare "?"; parameter_number relies on
// both.
const char* Statement::parameter_name(int index) const {
  return sqlite3_bind_parameter_name(stmt_, index);
}
Status Statement::bind_null(int index) {
  return check(sqlite3_bind_null(stmt_, index));
}
Status Statement::bind_int64(int index, int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}
Status Statement::bind_double(int index, double value) {
  return check(sqlite3_bind_double(stmt_, index, value));
}

Status Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary such as the
  // dumped JSON in bind_value may be passed.
  return check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_blob(int index, std::span<const unsigned char> value) {
  return check(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // With sqlite3_prepare_v2 the step's own code is the error; errmsg holds its text.
  std::string message = sqlite3_errmsg(db_);
  // The message was copied first because later calls on the connection can overwrite it. The reset
  // ends the failed run, so the statement does not stay active.
  sqlite3_reset(stmt_);
  return fail(std::move(message));
}

Status Statement::run() {
  while (true) {
    VQ_TRY(bool row, step());
    if (!row) return ok();
  }
}

void Statement::reset() {
  // Bound values survive a reset. The returned code is ignored because it only repeats the error
  // of the last step.
  sqlite3_reset(stmt_);
}

int Statement::column_count() const {
  return stmt_ ? sqlite3_column_count(stmt_) : 0;
}

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? name : "";
}

int Statement::column_type(int index) const {
  return sqlite3_column_type(stmt_, index);
}
int64_t Statement::column_int64(int index) const {
  return sqlite3_column_int64(stmt_, index);
}
double Statement::column_double(int index) const {
  return sqlite3_column_double(stmt_, index);
}

std::string Statement::column_text(int index) const {
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  // The size is asked after the text, since fetching the text may convert the value and change its
  // length. Using it keeps embedded NUL bytes.
  int size = sqlite3_column_bytes(stmt_, index);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : std::string();
}

// The span is valid only until the statement is stepped, reset or finalized, or the column is
// converted to another type. NULL and a zero-length blob both give an empty span.
std::span<const unsigned char> Statement::column_blob(int index) const {
  const void* data = sqlite3_column_blob(stmt_, index);
  int size = sqlite3_column_bytes(stmt_, index);
  if (!data) return {};
  return {static_cast<const unsigned char*>(data), static_cast<size_t>(size)};
}

}  // namespace velquist::db
