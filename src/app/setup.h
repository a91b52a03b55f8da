#pragma once
#include <functional>

#include "runtime/app_handle.h"

namespace velquist::app {

// The setup step, run once when the event loop is first ready: installs the updater (whose
// failure stops the application), writes the notify helper (a failure is only logged) and starts
// the hook-listener task.
Status setup_app(runtime::AppHandle& app, const std::function<Status()>& install_updater);

// The hook listener: registers its marker as managed state. It opens no socket.
void start_hook_listener(runtime::AppHandle app);

}  // namespace velquist::app
