// The SQL facility's operations: value binding, row shapes, failures, keys and locking.
#include <chrono>
#include <future>
#include <thread>

#include "db_fixture.h"

namespace velquist::testing {
namespace {

class SqlRegistryTest : public DbTest {
 protected:
  void SetUp() override {
    registry_ = std::make_unique<db::SqlPoolRegistry>();
    ASSERT_TRUE(registry_->load("sqlite:scratch.db"));
  }
  Json sel(std::string_view q, Json values = Json::array()) {
    auto r = registry_->select("sqlite:scratch.db", q, values);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Json();
  }
  Result<Json> exec(std::string_view q, Json values = Json::array()) {
    return registry_->execute("sqlite:scratch.db", q, values);
  }
};

TEST_F(SqlRegistryTest, ValuesBindByNumberAndRowsKeepColumnOrder) {
  EXPECT_TRUE(std::filesystem::exists(temp_home_.config_home() / "com.velquist.app" / "scratch.db"));
  auto r = sel("SELECT $2 AS zeta, $1 AS alpha, $2 || 'x' AS again", Json::array({"one", "two"}));
  EXPECT_EQ(r.dump(), R"([{"zeta":"two","alpha":"one","again":"twox"}])");

  // Each JSON kind binds as its SQLite counterpart; lists and objects as their JSON text.
  r =
      sel("SELECT typeof($1) AS t1, $1 AS v1, typeof($2) AS t2, $2 AS v2, typeof($3) AS t3, $3 AS v3, "
          "typeof($4) AS t4, $4 AS v4, typeof($5) AS t5, $5 AS v5, $6 AS v6, $7 AS v7, typeof($8) AS t8, $8 "
          "AS v8",
          Json::parse(R"([null, true, 42, 1.5, "text", [1,"a"], {"k":"v"}, -9007199254740993])"));
  EXPECT_EQ(r[0], Json::parse(R"({"t1":"null","v1":null,"t2":"integer","v2":1,"t3":"integer","v3":42,
      "t4":"real","v4":1.5,"t5":"text","v5":"text","v6":"[1,\"a\"]","v7":"{\"k\":\"v\"}",
      "t8":"integer","v8":-9007199254740993})"));

  r = sel("SELECT x'00ff10' AS b, NULL AS n, 2.25 AS f, ? AS q1, ? AS q2", Json::array({"a", "b"}));
  EXPECT_EQ(r.dump(), R"([{"b":[0,255,16],"n":null,"f":2.25,"q1":"a","q2":"b"}])");
}

TEST_F(SqlRegistryTest, ExecuteReportsChangesAndLastInsertId) {
  auto r = exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, n INTEGER)");
  ASSERT_TRUE(r) << r.error().message;
  r = exec("INSERT INTO t (name, n) VALUES ($1, $2)", Json::array({"a", 1}));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json::parse(R"({"rowsAffected":1,"lastInsertId":1})"));
  r = exec("INSERT INTO t (name, n) VALUES ($1, 2), ($1, 3)", Json::array({"b"}));
  EXPECT_EQ(*r, Json::parse(R"({"rowsAffected":2,"lastInsertId":3})"));
  r = exec("UPDATE t SET n = n + 10 WHERE n >= $1", Json::array({2}));
  EXPECT_EQ((*r)["rowsAffected"], 2);
  // A statement that yields rows still runs to its end under execute.
  r = exec("UPDATE t SET n = 0 RETURNING id");
  EXPECT_EQ((*r)["rowsAffected"], 3);
  EXPECT_EQ(sel("SELECT sum(n) AS s FROM t")[0]["s"], 0);
  // Several statements in one text run in order.
  r = exec("DELETE FROM t WHERE id = 1; DELETE FROM t WHERE id = $1;", Json::array({2}));
  EXPECT_EQ((*r)["rowsAffected"], 2);
  EXPECT_EQ(sel("SELECT id, name FROM t").dump(), R"([{"id":3,"name":"b"}])");
}

TEST_F(SqlRegistryTest, FailuresCarryTheDatabaseMessage) {
  ASSERT_TRUE(exec("CREATE TABLE t (v TEXT NOT NULL)"));
  struct Case {
    const char* query;
    Json values;
    const char* message;
  };
  const Case cases[] = {
      {"SELEC 1", Json::array(), R"(near "SELEC": syntax error)"},
      {"INSERT INTO t (v) VALUES ($1)", Json::array({nullptr}), "NOT NULL constraint failed: t.v"},
      {"INSERT INTO nope VALUES (1)", Json::array(), "no such table: nope"},
      {"INSERT INTO t (v) VALUES ($2)", Json::array({"only one"}),
       "wrong number of parameters: parameter 2 requested but 1 values given"},
      {"INSERT INTO t (v) VALUES (:name)", Json::array({"x"}),
       "unsupported bind parameter name :name; use $1, $2, ... or ?"},
  };
  for (const auto& c : cases) {
    auto r = exec(c.query, c.values);
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_EQ(sel("SELECT count(*) AS n FROM t")[0]["n"], 0);
  EXPECT_EQ(registry_->select("sqlite:other.db", "SELECT 1", Json::array()).error().message,
            "database sqlite:other.db not loaded");
}

TEST_F(SqlRegistryTest, AScriptFailingInsideItsTransactionRollsItBack) {
  ASSERT_TRUE(exec("CREATE TABLE t (v TEXT NOT NULL)"));
  auto r = exec("BEGIN; INSERT INTO t (v) VALUES ('kept?'); INSERT INTO t (v) VALUES (NULL); COMMIT;");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "NOT NULL constraint failed: t.v");
  // The connection went back to the pool outside any transaction: the next write lands for good.
  ASSERT_TRUE(exec("INSERT INTO t (v) VALUES ('after')"));
  EXPECT_EQ(sel("SELECT v FROM t").dump(), R"([{"v":"after"}])");
  ASSERT_TRUE(exec("BEGIN; INSERT INTO t (v) VALUES ('both'); DELETE FROM t WHERE v = 'after'; COMMIT;"));
  EXPECT_EQ(sel("SELECT v FROM t").dump(), R"([{"v":"both"}])");
}

TEST_F(SqlRegistryTest, KeysOnlyNameFilesInsideTheConfigFolder) {
  TempDir outside;
  for (std::string key : {"sqlite:" + (outside.path() / "x.db").string(), std::string("sqlite:../escape.db"),
                          std::string("sqlite:a/../../escape.db"), std::string("sqlite:"),
                          std::string("postgres://localhost/x"), std::string("sqlite:sub/")}) {
    EXPECT_FALSE(registry_->load(key)) << key;
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  EXPECT_FALSE(std::filesystem::exists(temp_home_.config_home() / "escape.db"));
  ASSERT_TRUE(registry_->load("sqlite:sub/nested.db"));
  EXPECT_TRUE(std::filesystem::exists(temp_home_.config_home() / "com.velquist.app" / "sub" / "nested.db"));

  // A link inside the folder that points out of it is followed before the check.
  const auto config = temp_home_.config_home() / "com.velquist.app";
  std::filesystem::create_directory_symlink(outside.path(), config / "out");
  std::filesystem::create_symlink(outside.path() / "y.db", config / "y.db");
  EXPECT_FALSE(registry_->load("sqlite:out/x.db"));
  EXPECT_FALSE(registry_->load("sqlite:y.db"));
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  // A link that stays inside is fine.
  std::filesystem::create_directory_symlink(config / "sub", config / "inner");
  EXPECT_TRUE(registry_->load("sqlite:inner/nested.db"));
}

// ATTACH and VACUUM INTO would write files wherever the page names them.
TEST_F(SqlRegistryTest, NoStatementReachesAnotherFile) {
  TempDir outside;
  ASSERT_TRUE(exec("CREATE TABLE t (v); INSERT INTO t VALUES (1)"));
  const auto target = [&](const char* name) { return (outside.path() / name).string(); };
  const std::string statements[] = {
      "ATTACH DATABASE '" + target("a.db") + "' AS a",
      "ATTACH '" + target("b.db") + "' AS b; CREATE TABLE b.x (v)",
      "ATTACH ':memory:' AS m",
      "VACUUM INTO '" + target("c.db") + "'",
      "DETACH DATABASE main",
  };
  for (const auto& statement : statements) {
    EXPECT_FALSE(exec(statement)) << statement;
    EXPECT_FALSE(registry_->select("sqlite:scratch.db", statement, Json::array())) << statement;
  }
  // The same on every connection of the pool, the back end's included.
  auto db = registry_->find("sqlite:scratch.db");
  std::vector<db::Database::Lease> leases;
  for (int i = 0; i < 3; ++i) leases.push_back(*db->acquire());
  EXPECT_FALSE(leases.back()->exec("VACUUM INTO '" + target("d.db") + "'"));
  leases.clear();
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  EXPECT_EQ(sel("SELECT count(*) AS n FROM t")[0]["n"], 1);
}

TEST_F(SqlRegistryTest, RowsAffectedCountsOnlyStatementsThatChangedRows) {
  ASSERT_TRUE(exec("CREATE TABLE t (v)"));
  ASSERT_EQ((*exec("INSERT INTO t VALUES (1), (2), (3)"))["rowsAffected"], 3);
  for (const char* statement : {"SELECT 1", "SELECT * FROM t", "CREATE TABLE u (v)",
                                "UPDATE t SET v = 0 WHERE 0", "PRAGMA user_version = 3"}) {
    EXPECT_EQ((*exec(statement))["rowsAffected"], 0) << statement;
  }
  EXPECT_EQ((*exec("DELETE FROM t WHERE v = 1; SELECT 1"))["rowsAffected"], 1);
}

TEST_F(SqlRegistryTest, FrontEndOperations) {
  auto loaded = registry_->op_load(Json{{"db", "sqlite:scratch.db"}});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, "sqlite:scratch.db");
  auto r = registry_->op_execute(
      Json{{"db", "sqlite:scratch.db"}, {"query", "CREATE TABLE t (a, b)"}, {"values", Json::array()}});
  ASSERT_TRUE(r) << r.error().message;
  r = registry_->op_execute(
      Json{{"db", "sqlite:scratch.db"}, {"query", "INSERT INTO t VALUES ($1, $2)"}, {"values", {7, "x"}}});
  EXPECT_EQ(*r, Json::parse(R"({"rowsAffected":1,"lastInsertId":1})"));
  r = registry_->op_select(Json{{"db", "sqlite:scratch.db"}, {"query", "SELECT * FROM t"}});
  EXPECT_EQ(r->dump(), R"([{"a":7,"b":"x"}])");
  EXPECT_FALSE(registry_->op_select(Json{{"query", "SELECT 1"}}));
  EXPECT_FALSE(
      registry_->op_select(Json{{"db", "sqlite:scratch.db"}, {"query", "SELECT 1"}, {"values", "x"}}));

  EXPECT_EQ(*registry_->op_close(Json{{"db", "sqlite:scratch.db"}}), true);
  EXPECT_EQ(*registry_->op_close(Json{{"db", "sqlite:scratch.db"}}), false);
  ASSERT_TRUE(registry_->load("sqlite:a.db"));
  ASSERT_TRUE(registry_->load("sqlite:b.db"));
  EXPECT_EQ(*registry_->op_close(Json::object()), true);
  EXPECT_FALSE(registry_->find("sqlite:a.db"));
  EXPECT_FALSE(registry_->find("sqlite:b.db"));
  // The rows outlive the pool.
  ASSERT_TRUE(registry_->load("sqlite:scratch.db"));
  EXPECT_EQ(sel("SELECT count(*) AS n FROM t")[0]["n"], 1);
}

TEST_F(SqlRegistryTest, ConcurrentWritersShareThePool) {
  ASSERT_TRUE(exec("CREATE TABLE t (worker INTEGER, i INTEGER)"));
  std::vector<std::jthread> workers;
  std::atomic<int> failures = 0;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        if (!exec("INSERT INTO t VALUES ($1, $2)", Json::array({w, i}))) ++failures;
        if (!registry_->select("sqlite:scratch.db", "SELECT count(*) FROM t", Json::array())) ++failures;
      }
    });
  }
  workers.clear();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(sel("SELECT count(*) AS n FROM t")[0]["n"], 200);
}

// Exposes the table's lock so the test can hold it as a loading or closing writer would.
class LockableRegistry : public db::SqlPoolRegistry {
 public:
  using db::SqlPoolRegistry::table_mutex;
};

TEST(SqlRegistryLockTest, TryFindNeverWaitsForAWriter) {
  TempHome home;
  LockableRegistry registry;
  ASSERT_TRUE(registry.load("sqlite:velquist.db"));
  {
    std::unique_lock writer(registry.table_mutex());
    auto answer = std::async(std::launch::async, [&] { return registry.try_find("sqlite:velquist.db"); });
    // Only a guard against a hang; the answer is expected at once.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto found = answer.get();
    EXPECT_TRUE(found.busy);
    EXPECT_FALSE(found.db);
  }
  auto found = registry.try_find("sqlite:velquist.db");
  EXPECT_FALSE(found.busy);
  ASSERT_TRUE(found.db);
  EXPECT_TRUE(found.db->execute("SELECT 1", Json::array()));
  auto absent = registry.try_find("sqlite:other.db");
  EXPECT_FALSE(absent.busy);
  EXPECT_FALSE(absent.db);
}

}  // namespace
}  // namespace velquist::testing
