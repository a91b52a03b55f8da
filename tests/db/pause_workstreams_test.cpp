// The exit's pause of active workstreams, on a migrated file.
#include "app/pause_workstreams.h"

#include <chrono>

#include "db_fixture.h"

namespace velquist::testing {
namespace {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using PauseWorkstreamsTest = DbTest;

TEST_F(PauseWorkstreamsTest, ActiveRowsBecomePausedWithoutSessionOrHeartbeat) {
  load_all();
  run("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'P', '/r', 1, 1)");
  run("INSERT INTO workstreams (id, project_id, name, status, pty_session_id, last_heartbeat_at, created_at, "
      "updated_at) VALUES ('a1', 'p', 'n', 'active', 'pty-1', 123, 1, 1), ('a2', 'p', 'n', 'active', NULL, "
      "NULL, 1, 1), "
      "('z1', 'p', 'n', 'paused', 'pty-keep', 456, 1, 1), ('z2', 'p', 'n', 'complete', NULL, 789, 1, 1)");
  auto database = registry_->find(app::kDatabaseKey);
  ASSERT_TRUE(database);

  const int64_t before = now_ms();
  ::testing::internal::CaptureStderr();
  app::pause_active_workstreams(*database);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[velquist] shutdown: downgraded 2 active workstreams to paused\n");
  const int64_t after = now_ms();

  auto paused =
      rows("SELECT id, status, pty_session_id, last_heartbeat_at, updated_at FROM workstreams ORDER BY id");
  for (size_t i : {0u, 1u}) {
    EXPECT_EQ(paused[i]["status"], "paused");
    EXPECT_TRUE(paused[i]["pty_session_id"].is_null());
    EXPECT_TRUE(paused[i]["last_heartbeat_at"].is_null());
    EXPECT_GE(paused[i]["updated_at"].get<int64_t>(), before);
    EXPECT_LE(paused[i]["updated_at"].get<int64_t>(), after);
  }
  EXPECT_EQ(paused[2], Json::parse(R"({"id":"z1","status":"paused","pty_session_id":"pty-keep",
      "last_heartbeat_at":456,"updated_at":1})"));
  EXPECT_EQ(paused[3], Json::parse(R"({"id":"z2","status":"complete","pty_session_id":null,
      "last_heartbeat_at":789,"updated_at":1})"));

  ::testing::internal::CaptureStderr();
  app::pause_active_workstreams(*database);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[velquist] shutdown: downgraded 0 active workstreams to paused\n");
}

TEST_F(PauseWorkstreamsTest, FailureIsReportedWithTheDatabaseMessage) {
  TempDir dir;
  auto database = db::Database::open(dir.path() / "empty.db");
  ASSERT_TRUE(database) << database.error().message;
  ::testing::internal::CaptureStderr();
  app::pause_active_workstreams(**database);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[velquist] shutdown: DB update failed: no such table: workstreams\n");
}

}  // namespace
}  // namespace velquist::testing
