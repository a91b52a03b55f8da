#include "db/sql_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace velquist::db {

namespace {

// The value number a parameter takes: "$n", "?n", ":n" and "@n" name it; a bare "?" takes
// the next one in order.
Result<size_t> parameter_number(const char* name, size_t& anonymous) {
  if (name == nullptr) return ++anonymous;
  std::string_view text(name);
  std::string_view digits = text.substr(1);
  size_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n == 0) {
    return failf("unsupported bind parameter name {}; use $1, $2, ... or ?", text);
  }
  return n;
}

Status bind_value(Statement& stmt, int index, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return stmt.bind_null(index);
    case Json::value_t::boolean:
      return stmt.bind_int64(index, value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return stmt.bind_int64(index, value.get<int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = value.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return stmt.bind_double(index, static_cast<double>(u));
      }
      return stmt.bind_int64(index, static_cast<int64_t>(u));
    }
    case Json::value_t::number_float:
      return stmt.bind_double(index, value.get<double>());
    case Json::value_t::string:
      return stmt.bind_text(index, value.get_ref<const std::string&>());
    default:  // arrays and objects are stored as their JSON text
      return stmt.bind_text(index, value.dump());
  }
}

Status bind_all(Statement& stmt, const Json& values, size_t& anonymous) {
  for (int i = 1; i <= stmt.parameter_count(); ++i) {
    VQ_TRY(size_t n, parameter_number(stmt.parameter_name(i), anonymous));
    if (n > values.size()) {
      return failf("wrong number of parameters: parameter {} requested but {} values given", n,
                   values.size());
    }
    VQ_CHECK(bind_value(stmt, i, values[n - 1]));
  }
  return ok();
}

Json column_value(const Statement& stmt, int i) {
  switch (stmt.column_type(i)) {
    case SQLITE_INTEGER:
      return stmt.column_int64(i);
    case SQLITE_FLOAT:
      return stmt.column_double(i);
    case SQLITE_TEXT:
      return platform::utf8_lossy(stmt.column_text(i));
    case SQLITE_BLOB: {
      Json bytes = Json::array();
      for (unsigned char b : stmt.column_blob(i)) bytes.push_back(static_cast<int>(b));
      return bytes;
    }
    default:
      return nullptr;
  }
}

// Runs every statement of `query` in turn; `on_row` sees each row of each statement.
template <class OnRow>
Status run_each(Connection& conn, std::string_view query, const Json& values, int64_t& changes,
                OnRow on_row) {
  if (!values.is_array()) return fail("values must be a list");
  size_t anonymous = 0;
  std::string_view rest = query;
  while (!rest.empty()) {
    std::string_view tail;
    VQ_TRY(Statement stmt, conn.prepare(rest, &tail));
    if (!stmt.empty()) {
      VQ_CHECK(bind_all(stmt, values, anonymous));
      const int64_t total_before = conn.total_changes();
      while (true) {
        VQ_TRY(bool row, stmt.step());
        if (!row) break;
        on_row(stmt);
      }
      // changes() keeps the count of the last INSERT, UPDATE or DELETE, so after a SELECT or
      // a CREATE it would repeat an old number: count it only when this statement changed rows.
      if (conn.total_changes() != total_before) changes += conn.changes();
    }
    if (tail.size() >= rest.size()) break;
    rest = tail;
  }
  return ok();
}

// A script that fails after its BEGIN must not go back to the pool inside the transaction: the
// next borrower's statements would join it and be lost with it.
template <class OnRow>
Status run_statements(Connection& conn, std::string_view query, const Json& values, int64_t& changes,
                      OnRow on_row) {
  Status ran = run_each(conn, query, values, changes, std::move(on_row));
  if (!ran && conn.in_transaction()) (void)conn.exec("ROLLBACK");
  return ran;
}

// Statements come from the page: none may reach a file outside the configuration folder.
// ATTACH (and VACUUM INTO, which attaches its target) is refused by the authorizer, and no
// database can be attached at all.
int refuse_other_files(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

Result<Connection> open_connection(const std::filesystem::path& file) {
  VQ_TRY(Connection conn, Connection::open(file));
  sqlite3_limit(conn.handle(), SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_set_authorizer(conn.handle(), refuse_other_files, nullptr);
  // Each pooled connection keeps at most 1 MiB of pages (SQLite's default is 2 MiB): the
  // database is small, and a burst of queries should not leave the pool's caches at its peak.
  VQ_CHECK(conn.exec("PRAGMA cache_size = -1024"));
  return conn;
}

}  // namespace

// --- Database ---------------------------------------------------------------------------

Result<std::shared_ptr<Database>> Database::open(std::filesystem::path file, size_t max_connections) {
  auto db = std::make_shared<Database>(std::move(file), std::max<size_t>(1, max_connections));
  VQ_TRY(Connection first, open_connection(db->file_));
  db->idle_.push_back(std::make_unique<Connection>(std::move(first)));
  db->open_count_ = 1;
  return db;
}

Database::Lease::~Lease() {
  if (conn_) owner_->give_back(std::move(conn_));
}

void Database::give_back(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(conn));
  }
  returned_.notify_one();
}

Result<Database::Lease> Database::acquire() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [&] { return !idle_.empty() || open_count_ < max_; });
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return Lease(this, std::move(conn));
  }
  ++open_count_;  // reserve the slot, then open outside the lock
  lock.unlock();
  auto opened = open_connection(file_);
  if (!opened) {
    lock.lock();
    --open_count_;
    lock.unlock();
    returned_.notify_one();
    return fail(std::move(opened).error());
  }
  return Lease(this, std::make_unique<Connection>(std::move(*opened)));
}

Result<Json> Database::select(std::string_view query, const Json& values) {
  VQ_TRY(Lease conn, acquire());
  Json rows = Json::array();
  int64_t changes = 0;
  VQ_CHECK(run_statements(*conn, query, values, changes, [&](const Statement& stmt) {
    Json row = Json::object();
    for (int i = 0; i < stmt.column_count(); ++i) row[stmt.column_name(i)] = column_value(stmt, i);
    rows.push_back(std::move(row));
  }));
  return rows;
}

Result<Json> Database::execute(std::string_view query, const Json& values) {
  VQ_TRY(Lease conn, acquire());
  int64_t changes = 0;
  VQ_CHECK(run_statements(*conn, query, values, changes, [](const Statement&) {}));
  Json result = Json::object();
  result["rowsAffected"] = changes;
  result["lastInsertId"] = conn->last_insert_rowid();
  return result;
}

// --- SqlPoolRegistry -------------------------------------------------------------------

void SqlPoolRegistry::register_migrations(std::string key, std::vector<Migration> migrations) {
  std::lock_guard lock(migrations_mutex_);
  migrations_[std::move(key)] = std::move(migrations);
}

Result<std::filesystem::path> SqlPoolRegistry::path_for_key(std::string_view key) {
  constexpr std::string_view kScheme = "sqlite:";
  if (!key.starts_with(kScheme)) return failf("unsupported database key {}", key);
  std::filesystem::path relative(key.substr(kScheme.size()));
  // The key comes from the page: it may only name a file inside the configuration folder.
  bool escapes =
      relative.empty() || relative.is_absolute() || relative.has_root_name() || !relative.has_filename();
  for (const auto& part : relative) {
    if (part == "..") escapes = true;
  }
  if (escapes) return failf("invalid database key {}", key);
  // Symbolic links inside the folder are followed before the check, so none leads out.
  std::error_code ec;
  const auto base = std::filesystem::weakly_canonical(platform::app_config_dir(), ec);
  if (ec) return failf("invalid database key {}", key);
  const auto file = std::filesystem::weakly_canonical(base / relative, ec);
  if (ec) return failf("invalid database key {}", key);
  auto [base_end, file_at] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  if (base_end != base.end() || file_at == file.end()) return failf("invalid database key {}", key);
  // What is left unresolved does not exist, unless it is a link that points nowhere yet:
  // creating the file would then create the link's target, wherever it is.
  std::filesystem::path prefix;
  for (const auto& part : file) {
    prefix /= part;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(prefix, ec)))
      return failf("invalid database key {}", key);
  }
  return file;
}

namespace {

// Whether SQLite itself finds the file damaged. Asked only once a load has failed, so a sound
// database never pays for the check, and a load that failed for another reason (a full disk, a
// lock) is not mistaken for damage.
bool is_damaged(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  bool damaged = false;
  if (rc == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(raw, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      damaged = text == nullptr || std::string_view(text) != "ok";
    } else {
      const int code = sqlite3_errcode(raw) & 0xff;
      damaged = code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(raw);
  return damaged;
}

Result<std::shared_ptr<Database>> open_migrated(const std::filesystem::path& file,
                                                const std::vector<Migration>& migrations) {
  VQ_TRY(auto database, Database::open(file));
  VQ_TRY(Database::Lease conn, database->acquire());
  VQ_CHECK(apply_migrations(*conn, migrations));
  return database;
}

Status ensure_file(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return failf("cannot create folder {}: {}", file.parent_path().string(), ec.message());
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return failf("cannot create {}: {}", file.string(), std::strerror(errno));
  ::close(fd);
  return ok();
}

}  // namespace

Result<std::string> SqlPoolRegistry::load(std::string key) {
  // Loads and closes run one at a time, so a key is opened and migrated once; the table lock
  // itself is only taken for the lookup and the insert, so readers are not held up by a
  // long migration.
  std::lock_guard load_lock(load_mutex_);
  {
    std::shared_lock read(table_mutex_);
    if (open_.contains(key)) return key;
  }
  VQ_TRY(auto file, path_for_key(key));
  VQ_CHECK(platform::ensure_private_dir(platform::app_config_dir()));
  VQ_CHECK(ensure_file(file));

  std::vector<Migration> migrations;
  {
    std::lock_guard lock(migrations_mutex_);
    if (auto it = migrations_.find(key); it != migrations_.end()) migrations = it->second;
  }
  auto database = open_migrated(file, migrations);
  if (!database) {
    if (is_damaged(file)) {
      return failf("The database {} is damaged: {}", file.string(), database.error().message);
    }
    return fail(std::move(database).error());
  }

  std::unique_lock write(table_mutex_);
  open_.emplace(key, std::move(*database));
  return key;
}

Result<std::string> SqlPoolRegistry::set_aside(std::string_view key) {
  std::lock_guard load_lock(load_mutex_);
  if (find(key)) return failf("database {} is open", key);
  VQ_TRY(auto file, path_for_key(key));
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return failf("database {} does not exist", key);
  if (!is_damaged(file)) return failf("database {} is not damaged", key);
  VQ_TRY(auto moved,
         platform::move_damaged_aside(file, fmt::format("database {}", file.filename().string())));
  // Its journal goes with it: left behind, a write-ahead log would be replayed into the new file.
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    const std::filesystem::path from = file.string() + companion;
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) continue;
    std::filesystem::rename(from, moved.string() + companion, ec);
    if (ec) return failf("failed to move {} aside: {}", from.filename().string(), ec.message());
  }
  return moved.string();
}

Result<Json> SqlPoolRegistry::select(std::string_view key, std::string_view query, const Json& values) {
  auto database = find(key);
  if (!database) return failf("database {} not loaded", key);
  return database->select(query, values);
}

Result<Json> SqlPoolRegistry::execute(std::string_view key, std::string_view query, const Json& values) {
  auto database = find(key);
  if (!database) return failf("database {} not loaded", key);
  return database->execute(query, values);
}

Result<bool> SqlPoolRegistry::close(std::optional<std::string> key) {
  std::vector<std::shared_ptr<Database>> closing;  // released after the lock
  std::lock_guard load_lock(load_mutex_);
  std::unique_lock write(table_mutex_);
  if (key) {
    auto it = open_.find(*key);
    if (it == open_.end()) return false;
    closing.push_back(std::move(it->second));
    open_.erase(it);
  } else {
    for (auto& [_, database] : open_) closing.push_back(std::move(database));
    open_.clear();
  }
  write.unlock();
  return !closing.empty();
}

std::shared_ptr<Database> SqlPoolRegistry::find(std::string_view key) const {
  std::shared_lock read(table_mutex_);
  auto it = open_.find(key);
  return it == open_.end() ? nullptr : it->second;
}

TryFind SqlPoolRegistry::try_find(std::string_view key) const {
  std::shared_lock read(table_mutex_, std::try_to_lock);
  if (!read.owns_lock()) return {.db = nullptr, .busy = true};
  auto it = open_.find(key);
  if (it == open_.end()) return {};
  return {.db = it->second};
}

// --- the front end's operations ------------------------------------------------------------

namespace {

Result<std::string> string_arg(const Json& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || !args[name].is_string()) {
    return failf("invalid args: `{}` must be a string", name);
  }
  return args[name].get<std::string>();
}

Result<Json> values_arg(const Json& args) {
  if (!args.is_object() || !args.contains("values") || args["values"].is_null()) return Json::array();
  if (!args["values"].is_array()) return fail("invalid args: `values` must be a list");
  return args["values"];
}

}  // namespace

Result<Json> SqlPoolRegistry::op_load(const Json& args) {
  VQ_TRY(auto key, string_arg(args, "db"));
  VQ_TRY(auto loaded, load(std::move(key)));
  return Json(loaded);
}

Result<Json> SqlPoolRegistry::op_execute(const Json& args) {
  VQ_TRY(auto key, string_arg(args, "db"));
  VQ_TRY(auto query, string_arg(args, "query"));
  VQ_TRY(auto values, values_arg(args));
  return execute(key, query, values);
}

Result<Json> SqlPoolRegistry::op_select(const Json& args) {
  VQ_TRY(auto key, string_arg(args, "db"));
  VQ_TRY(auto query, string_arg(args, "query"));
  VQ_TRY(auto values, values_arg(args));
  return select(key, query, values);
}

Result<Json> SqlPoolRegistry::op_set_aside(const Json& args) {
  VQ_TRY(auto key, string_arg(args, "db"));
  VQ_TRY(auto moved, set_aside(key));
  return Json(moved);
}

Result<Json> SqlPoolRegistry::op_close(const Json& args) {
  std::optional<std::string> key;
  if (args.is_object() && args.contains("db") && !args["db"].is_null()) {
    VQ_TRY(auto k, string_arg(args, "db"));
    key = std::move(k);
  }
  VQ_TRY(bool closed, close(std::move(key)));
  return Json(closed);
}

}  // namespace velquist::db
