#pragma once
// A registry over the real velquist.db in a temporary home, with small helpers for the checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/migrations.h"
#include "db/sql_registry.h"
#include "support/temp_home.h"

namespace velquist::testing {

inline std::vector<db::Migration> first_migrations(size_t n) {
  auto all = app::build_migrations();
  all.resize(n);
  return all;
}

class DbTest : public TempHomeTest {
 protected:
  std::filesystem::path db_file() const {
    return temp_home_.config_home() / "com.velquist.app" / "velquist.db";
  }

  // Opens the database in a fresh registry that knows `migrations`, as a new process would.
  Result<std::string> load_with(std::vector<db::Migration> migrations) {
    registry_ = std::make_unique<db::SqlPoolRegistry>();
    registry_->register_migrations(app::kDatabaseKey, std::move(migrations));
    return registry_->load(app::kDatabaseKey);
  }
  void load_all() { ASSERT_TRUE(load_with(app::build_migrations())); }

  Json rows(std::string_view query, Json values = Json::array()) {
    auto result = registry_->select(app::kDatabaseKey, query, values);
    EXPECT_TRUE(result) << result.error().message << " in " << query;
    return result ? *result : Json::array();
  }
  void run(std::string_view query, Json values = Json::array()) {
    auto result = registry_->execute(app::kDatabaseKey, query, values);
    ASSERT_TRUE(result) << result.error().message << " in " << query;
  }
  std::string failure(std::string_view query, Json values = Json::array()) {
    auto result = registry_->execute(app::kDatabaseKey, query, values);
    return result ? std::string("(succeeded)") : result.error().message;
  }
  int64_t count(std::string_view table) {
    return rows(fmt::format("SELECT count(*) AS n FROM {}", table))[0]["n"].get<int64_t>();
  }
  int64_t version() {
    return rows("SELECT coalesce(max(version), 0) AS v FROM _schema_migrations")[0]["v"].get<int64_t>();
  }

  // Reads the file directly, for checks after a load that failed.
  Json file_rows(std::string_view query) {
    auto database = db::Database::open(db_file());
    EXPECT_TRUE(database) << database.error().message;
    if (!database) return Json::array();
    auto result = (*database)->select(query, Json::array());
    EXPECT_TRUE(result) << result.error().message;
    return result ? *result : Json::array();
  }
  // Everything a refused load must leave as it was: the schema and the bookkeeping.
  Json snapshot() {
    return Json{file_rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"),
                file_rows("SELECT * FROM _schema_migrations ORDER BY version")};
  }

  std::unique_ptr<db::SqlPoolRegistry> registry_;
};

}  // namespace velquist::testing
