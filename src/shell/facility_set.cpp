/*
 * Builds the facility objects and hands them back in a fixed order, without installing them
 * anywhere itself. One SQL registry is shared between the application state and the SQL facility,
 * so both work on the same object. The updater is made separately because its settings can be
 * refused.
 */
#include "shell/facility_set.h"

#include "app/migrations.h"
#include "db/sql_registry.h"
#include "shell/facilities/app.h"
#include "shell/facilities/dialog.h"
#include "shell/facilities/fs.h"
#include "shell/facilities/http.h"
#include "shell/facilities/notification.h"
#include "shell/facilities/opener.h"
#include "shell/facilities/os.h"
#include "shell/facilities/path.h"
#include "shell/facilities/process.h"
#include "shell/facilities/sql.h"
#include "shell/facilities/store.h"
#include "shell/facilities/updater.h"
#include "shell/facilities/vault_facility.h"
#include "shell/facilities/window.h"

namespace velquist::shell {

// The borrowed pointer is built with an empty owner, so it counts no references and its copies
// never delete the host. The facilities given it must therefore not be used after the host is
// gone.
Result<std::vector<std::shared_ptr<Facility>>> install_facilities(runtime::AppHandle& app,
                                                                  std::vector<db::Migration> migrations,
                                                                  Host& host) {
  // The host outlives every call (it lives for the whole run); the facilities only borrow it.
  std::shared_ptr<const Host> borrowed(std::shared_ptr<void>(), &host);

  auto registry = std::make_shared<db::SqlPoolRegistry>();
  // The migrations are moved into the registry before it is shared, so whoever gets it finds them
  // already registered.
  registry->register_migrations(app::kDatabaseKey, std::move(migrations));
  VQ_CHECK(app.state->manage(registry));

  std::vector<std::shared_ptr<Facility>> facilities;
  facilities.push_back(std::make_shared<SqlFacility>(registry));
  facilities.push_back(std::make_shared<VaultFacility>());
  facilities.push_back(std::make_shared<FsFacility>());
  facilities.push_back(std::make_shared<DialogFacility>(borrowed));
  facilities.push_back(std::make_shared<OsFacility>());
  facilities.push_back(std::make_shared<StoreFacility>());
  facilities.push_back(std::make_shared<OpenerFacility>());
  facilities.push_back(std::make_shared<HttpFacility>());
  facilities.push_back(std::make_shared<NotificationFacility>());
  facilities.push_back(std::make_shared<ProcessFacility>(borrowed));
  // The shell's own core: paths, the main window, app identity and events.
  facilities.push_back(std::make_shared<PathFacility>());
  facilities.push_back(std::make_shared<WindowFacility>(borrowed));
  facilities.push_back(std::make_shared<AppFacility>());
  facilities.push_back(std::make_shared<EventFacility>(app.events));
  return facilities;
}

// Updater::create checks the settings first; its error is returned and no facility is built.
Result<std::shared_ptr<Facility>> make_updater_facility(const app::UpdaterSettings& settings) {
  VQ_TRY(auto updater, Updater::create(settings));
  return std::shared_ptr<Facility>(std::make_shared<UpdaterFacility>(std::move(updater)));
}

}  // namespace velquist::shell
