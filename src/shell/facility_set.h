#pragma once
// The shell's facilities, built in their installation order.
#include <memory>
#include <vector>

#include "app/config.h"
#include "db/migrate.h"
#include "runtime/app_handle.h"
#include "shell/bridge.h"
#include "shell/host.h"

namespace velquist::shell {

// sql (with the migrations under "sqlite:velquist.db"), vault, shell, fs, dialog, os, store,
// opener, http, notification, process. Also registers the SQL registry as managed state.
// Fails when a facility cannot be constructed.
Result<std::vector<std::shared_ptr<Facility>>> install_facilities(runtime::AppHandle& app,
                                                                  std::vector<db::Migration> migrations,
                                                                  Host& host);

// The updater, installed by the setup step; fails for settings the updater cannot accept.
Result<std::shared_ptr<Facility>> make_updater_facility(const app::UpdaterSettings& settings);

}  // namespace velquist::shell
