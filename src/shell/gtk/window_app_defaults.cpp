// The page that window mode serves by default: the embedded front end under the shared policy.
// Kept apart from window_app.cpp so that a program with a page of its own (the tests) links
// without the embedded assets.
#include "shell/gtk/gpu_probe.h"
#include "shell/gtk/window_app.h"
#include "shell/page_script.h"

namespace velquist::shell {

WindowPage default_window_page() {
  WindowPage page;
  page.assets = [](std::string_view path) { return Assets::embedded().get(path); };
  page.bridge_script = bridge_script(Transport::WebKit, rendering_name(display_rendering()));
  page.headers = page_security_headers(window_content_security_policy());
  page.announces_paint = true;  // public/start.js
  return page;
}

WindowApp::WindowApp(std::shared_ptr<BridgeRouter> router, std::shared_ptr<runtime::EventHub> events,
                     gtk::StartupWindow* shown)
    : WindowApp(std::move(router), std::move(events), default_window_page(), shown) {}

}  // namespace velquist::shell
