#pragma once
// Window mode is a module of its own (libvelquist_window.so, beside the executable), loaded only
// when a window is wanted: serve mode then maps none of GTK's and WebKit's libraries. The module
// resolves the rest of the program from the executable, which exports its symbols for it. Its
// start-up part, which needs GTK alone, is a library of its own (startup_module.h), loaded first
// so that the window is on the screen before WebKit is loaded and the back end has started.
#include <functional>
#include <memory>

#include "platform/result.h"
#include "runtime/event_hub.h"
#include "runtime/window_host.h"
#include "shell/host.h"
#include "shell/startup_module.h"

namespace velquist::shell {

class BridgeRouter;

// The window-mode loop and what the facilities reach through it.
class WindowMode {
 public:
  virtual ~WindowMode() = default;
  // Runs the GTK main loop on the calling (main) thread until the main window closes or quit().
  virtual int run(std::function<Status()> on_ready, std::function<void()> on_exit) = 0;
  virtual void quit(int code) = 0;
  virtual runtime::WindowHost& windows() = 0;
  virtual WindowControls& controls() = 0;
  virtual DialogProvider& dialogs() = 0;
};

// What the module's one entry point hands out.
struct WindowModule {
  bool (*display_available)();
  // `shown` is the main window the start-up module put up, taken over; null when it did not.
  std::unique_ptr<WindowMode> (*create)(std::shared_ptr<BridgeRouter> router,
                                        std::shared_ptr<runtime::EventHub> events, gtk::StartupWindow* shown);
};

inline constexpr const char* kWindowModuleFile = "libvelquist_window.so";
inline constexpr const char* kWindowModuleEntry = "velquist_window_module";

// The module beside the running executable, loaded on the first call and kept for the life of the
// process; the reason when it cannot be loaded.
Result<const WindowModule*> load_window_module();
// The same for the start-up module.
Result<const StartupModule*> load_startup_module();

}  // namespace velquist::shell
