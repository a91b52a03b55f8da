#pragma once
// The SQL facility: databases known by key ("sqlite:<path under the app's config folder>"),
// each a small pool of connections shared by the front end's queries and the back end.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/migrate.h"
#include "db/sqlite.h"
#include "platform/json.h"
#include "platform/result.h"

namespace velquist::db {

// One database file behind up to `max_connections` connections. A caller borrows a connection
// for one call; when all are busy it waits for one to come back.
class Database {
 public:
  static constexpr size_t kMaxConnections = 4;

  // Opens the first connection at once, so a file that cannot be opened fails here.
  static Result<std::shared_ptr<Database>> open(std::filesystem::path file,
                                                size_t max_connections = kMaxConnections);

  // Rows as objects keyed by column name, in column order.
  Result<Json> select(std::string_view query, const Json& values);
  // {"rowsAffected": n, "lastInsertId": id}; statements that yield rows still run to the end.
  Result<Json> execute(std::string_view query, const Json& values);

  const std::filesystem::path& file() const { return file_; }

  // A borrowed connection, returned to the pool when the lease ends.
  class Lease {
   public:
    Lease(Database* owner, std::unique_ptr<Connection> conn) : owner_(owner), conn_(std::move(conn)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

   private:
    Database* owner_;
    std::unique_ptr<Connection> conn_;
  };
  Result<Lease> acquire();

  Database(std::filesystem::path file, size_t max_connections)
      : file_(std::move(file)), max_(max_connections) {}

 private:
  void give_back(std::unique_ptr<Connection> conn);

  std::filesystem::path file_;
  size_t max_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;  // guarded by mutex_
  size_t open_count_ = 0;                          // guarded by mutex_
};

// The outcome of a lookup that must not wait: `db` when the key is open, `busy` when a writer
// held the table so the answer is unknown, neither when the key is not open.
struct TryFind {
  std::shared_ptr<Database> db;
  bool busy = false;
};

class SqlPoolRegistry {
 public:
  // The migrations that the first load of `key` applies.
  void register_migrations(std::string key, std::vector<Migration> migrations);

  // Opens the key's database and applies its pending migrations, on the first load in this
  // process; a later load of an open key only answers the key. A file SQLite finds damaged fails
  // with "The database <path> is damaged: <SQLite's words>", which the page recognises.
  Result<std::string> load(std::string key);
  Result<Json> select(std::string_view key, std::string_view query, const Json& values);
  Result<Json> execute(std::string_view key, std::string_view query, const Json& values);
  // Renames the key's file (with its journal) to "<file>.damaged-<UTC time>" when SQLite finds it
  // damaged and it is not open, so the next load starts a new one; answers the new path.
  Result<std::string> set_aside(std::string_view key);
  // Closes one database, or all when no key is given; answers whether one was open.
  Result<bool> close(std::optional<std::string> key);

  // For the back end: waits for the read lock.
  std::shared_ptr<Database> find(std::string_view key) const;
  // For the back end where waiting is not allowed: never blocks on the table's lock.
  TryFind try_find(std::string_view key) const;

  // The front end's operations, on its argument objects.
  Result<Json> op_load(const Json& args);       // {"db"} -> the key
  Result<Json> op_execute(const Json& args);    // {"db","query","values"}
  Result<Json> op_select(const Json& args);     // {"db","query","values"}
  Result<Json> op_close(const Json& args);      // {"db"?} -> bool
  Result<Json> op_set_aside(const Json& args);  // {"db"} -> the damaged file's new path

  // Where a key's file lives; refuses keys that are not "sqlite:<relative path>" inside the
  // application's configuration folder.
  static Result<std::filesystem::path> path_for_key(std::string_view key);

 protected:
  // The table's lock, for tests that must see the table held by a writer.
  std::shared_mutex& table_mutex() const { return table_mutex_; }

 private:
  // Lock order: load_mutex_ before table_mutex_; migrations_mutex_ is taken alone.
  std::mutex load_mutex_;                  // one load or close at a time
  mutable std::shared_mutex table_mutex_;  // guards open_
  std::map<std::string, std::shared_ptr<Database>, std::less<>> open_;
  std::mutex migrations_mutex_;
  std::map<std::string, std::vector<Migration>, std::less<>> migrations_;
};

}  // namespace velquist::db
