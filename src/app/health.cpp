#include "app/health.h"

namespace velquist::app {

Json health_check() {
  // Built once: the record never changes, and a copy costs far fewer allocations than building
  // it from nested initialiser lists on every call.
  // The first ten facilities in installation order; process control and the updater are not listed.
  static const Json record = [] {
    Json plugins = Json::array();
    for (const char* name :
         {"sql", "vault", "shell", "fs", "dialog", "os", "store", "opener", "http", "notification"})
      plugins.push_back(name);
    Json out = Json::object();
    out["version"] = kAppVersion;
    out["platform"] = kPlatformName;
    out["plugins_loaded"] = std::move(plugins);
    return out;
  }();
  return record;
}

}  // namespace velquist::app
