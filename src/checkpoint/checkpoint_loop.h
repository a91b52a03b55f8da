#pragma once
// The checkpoint loop: every interval (the first round at once), each registered worktree with
// uncommitted changes gets an auto-save commit and a "checkpoint" event, and every active
// workstream row gets a heartbeat.
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "checkpoint/checkpoint_manager.h"
#include "db/sql_registry.h"
#include "platform/json.h"
#include "platform/result.h"
#include "runtime/app_handle.h"

namespace velquist::checkpoint {

inline constexpr const char* kDatabaseKey = "sqlite:velquist.db";

// The event's payload; the front end reads it with snake_case keys.
struct CheckpointEvent {
  std::string workstream_id;
  std::uint64_t timestamp = 0;  // Unix seconds
  std::string message;
};
Json to_json(const CheckpointEvent& event);

// One round of the loop; answers how many worktrees were committed. Stops between worktrees
// once `stop` is requested.
// `sql` is the SQL facility's table of open databases (null when there is none).
int run_checkpoint_round(const runtime::AppHandle& app, CheckpointManager& manager, db::SqlPoolRegistry* sql,
                         std::stop_token stop = {});

// The heartbeat alone: never waits for the SQL facility's table; skipped when it is busy, the
// database is not open or there is no table.
void write_heartbeat(db::SqlPoolRegistry* sql);

// Commands.
Status checkpoint_start(runtime::AppHandle app, std::shared_ptr<CheckpointManager> manager,
                        std::shared_ptr<db::SqlPoolRegistry> sql);
Status checkpoint_stop(CheckpointManager& manager);
Status checkpoint_register_worktree(const std::string& workstream_id, const std::string& worktree_path,
                                    CheckpointManager& manager);
Status checkpoint_unregister_worktree(const std::string& workstream_id, CheckpointManager& manager);

}  // namespace velquist::checkpoint
