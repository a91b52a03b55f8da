/*
 * Installs the updater first and returns its failure at once, so in that case no notify script is
 * written and no listener task starts.
 */
#include "app/setup.h"

#include <fmt/format.h>

#include "hooks/cleanup_registry.h"
#include "hooks/notify_script.h"
#include "platform/log.h"

namespace velquist::app {

void start_hook_listener(runtime::AppHandle app) {
  platform::log_line("[velquist] hook listener not available on this platform");
  (void)app.state->manage(std::make_shared<hooks::HookListener>());  // a second registration changes nothing
  platform::log_line("[velquist] hook listener registered as managed state");
}

Status setup_app(runtime::AppHandle& app, const std::function<Status()>& install_updater) {
  VQ_CHECK(install_updater());
  if (auto script = hooks::write_notify_script(); !script) {
    platform::log("[velquist] failed to create notify script: {}", script.error());
  }
  // The task captures its own copy of the handle, since it may run after the caller's reference is
  // gone.
  app.tasks->spawn([app] { start_hook_listener(app); });
  return ok();
}

}  // namespace velquist::app
