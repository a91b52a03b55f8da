#pragma once
// The exit's last database write: workstreams that were active are left paused, with no
// terminal session and no heartbeat, so the next start does not mistake them for a crash.
#include "db/sql_registry.h"

namespace velquist::app {

void pause_active_workstreams(db::Database& database);

}  // namespace velquist::app
