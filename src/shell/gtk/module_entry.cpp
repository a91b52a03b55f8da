// The window module's one exported symbol, looked up by the executable after dlopen.
#include "shell/gtk/window_app.h"

namespace {

using velquist::shell::BridgeRouter;
using velquist::shell::WindowApp;
using velquist::shell::WindowMode;
using velquist::shell::WindowModule;

std::unique_ptr<WindowMode> create_window(std::shared_ptr<BridgeRouter> router,
                                          std::shared_ptr<velquist::runtime::EventHub> events,
                                          velquist::shell::gtk::StartupWindow* shown) {
  return std::make_unique<WindowApp>(std::move(router), std::move(events), shown);
}

// The table has static storage and is built at compile time, so its address stays valid for as
// long as the module is loaded.
constexpr WindowModule kModule{&WindowApp::display_available, &create_window};

}  // namespace

// C linkage keeps the name unmangled for the lookup, and default visibility exports it even if the
// module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const WindowModule* velquist_window_module() {
  return &kModule;
}
