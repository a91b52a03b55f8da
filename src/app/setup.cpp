#include "app/setup.h"

#include <fmt/format.h>

#include "hooks/cleanup_registry.h"
#include "hooks/notify_script.h"

namespace velquist::app {

void start_hook_listener(runtime::AppHandle app) {
  fmt::print(stderr, "[velquist] hook listener not available on this platform\n");
  (void)app.state->manage(std::make_shared<hooks::HookListener>());  // a second registration changes nothing
  fmt::print(stderr, "[velquist] hook listener registered as managed state\n");
}

Status setup_app(runtime::AppHandle& app, const std::function<Status()>& install_updater) {
  VQ_CHECK(install_updater());
  if (auto script = hooks::write_notify_script(); !script) {
    fmt::print(stderr, "[velquist] failed to create notify script: {}\n", script.error());
  }
  app.tasks->spawn([app] { start_hook_listener(app); });
  return ok();
}

}  // namespace velquist::app
