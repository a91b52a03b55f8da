/*
 * Turns every active workstream row into a paused one with a single UPDATE and logs the outcome; a
 * database error goes no further than the log, so the caller carries on either way.
 */
#include "app/pause_workstreams.h"

#include <fmt/format.h>

#include <chrono>

#include "platform/log.h"

namespace velquist::app {

void pause_active_workstreams(db::Database& database) {
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // With no active row the statement still succeeds, and the count logged is 0.
  auto result = database.execute(
      "UPDATE workstreams SET status = 'paused', pty_session_id = NULL, last_heartbeat_at = NULL, updated_at "
      "= ? "
      "WHERE status = 'active'",
      Json::array({now_ms}));
  if (result) {
    platform::log("[velquist] shutdown: downgraded {} active workstreams to paused",
                  (*result)["rowsAffected"].get<int64_t>());
  } else {
    platform::log("[velquist] shutdown: DB update failed: {}", result.error());
  }
}

}  // namespace velquist::app
