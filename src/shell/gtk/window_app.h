#pragma once
// Window mode: the GTK main loop, the main window with the app's web view, preview windows, the
// native dialogs. Plain C++ on purpose: GTK and WebKit types stay inside src/shell/gtk/.
//
// Threads: construct, run() and destroy on the main thread. windows(), controls() and dialogs()
// may be used from any thread; calls from other threads are carried to the GTK main context and
// wait for its answer (they fail once the loop has ended). quit() may be called from anywhere.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "runtime/event_hub.h"
#include "runtime/window_host.h"
#include "shell/assets.h"
#include "shell/host.h"
#include "shell/page_policy.h"
#include "shell/window_module.h"

namespace velquist::shell {

class BridgeRouter;
namespace gtk {
class WindowShell;
struct StartupWindow;
}  // namespace gtk

// Where the main view's page comes from and what it is served with.
struct WindowPage {
  // The files of the origin velquist://app: "/" asks for index.html. nullopt answers 404; when
  // "/" itself has no file, a built-in page says that no front end is built.
  std::function<std::optional<Asset>(std::string_view path)> assets;
  std::string bridge_script;        // injected at document start, top frame only
  std::vector<HttpHeader> headers;  // sent with every response of the origin (the CSP among them)
  // The window first shows a native copy of the page's start-up screen, which stays drawn under the
  // (clear) web view until the page announces its first frame (the "startupPainted" script
  // message), or `announce_limit` has passed since it loaded; for a page that does not announce, until
  // it has loaded.
  bool announces_paint = false;
  std::chrono::milliseconds announce_limit{10000};  // from the end of the load
};

// The embedded front end, the WebKit bridge script and the window-mode security headers.
WindowPage default_window_page();

class WindowApp final : public WindowMode {
 public:
  // `shown`, when given, is the main window already on the screen (startup_window.h), taken over;
  // without it run() opens the display and shows the window itself.
  WindowApp(std::shared_ptr<BridgeRouter> router, std::shared_ptr<runtime::EventHub> events,
            gtk::StartupWindow* shown = nullptr);
  WindowApp(std::shared_ptr<BridgeRouter> router, std::shared_ptr<runtime::EventHub> events, WindowPage page,
            gtk::StartupWindow* shown = nullptr);
  ~WindowApp() override;
  WindowApp(const WindowApp&) = delete;
  WindowApp& operator=(const WindowApp&) = delete;

  // Whether a display can be opened (gtk_init_check). Cheap: nothing is drawn.
  static bool display_available();

  // Runs the GTK main loop on the calling (main) thread. The main window is on the screen first
  // (shown now when it was not given); at the first ready event the web view is created, then
  // on_ready() is called; a failure of either writes "Failed to setup app: {}" to standard error
  // and ends with 1. When the loop ends (the main window closed, quit()), the
  // windows are destroyed and on_exit() runs before run() returns the exit code.
  int run(std::function<Status()> on_ready, std::function<void()> on_exit) override;

  // Ends the loop with `code`. From any thread, also before run() (the loop then ends at once).
  void quit(int code) override;

  runtime::WindowHost& windows() override;
  WindowControls& controls() override;
  DialogProvider& dialogs() override;

 private:
  std::shared_ptr<gtk::WindowShell> shell_;
};

}  // namespace velquist::shell
