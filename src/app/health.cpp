#include "app/health.h"

namespace velquist::app {

Json health_check() {
  // The first ten facilities in installation order; process control and the updater are not listed.
  return Json{{"version", kAppVersion},
              {"platform", kPlatformName},
              {"plugins_loaded", Json::array({"sql", "vault", "shell", "fs", "dialog", "os", "store",
                                              "opener", "http", "notification"})}};
}

}  // namespace velquist::app
