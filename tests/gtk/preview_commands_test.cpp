// The preview-window commands in window mode, under a virtual display: open, reopen under the
// same label (the old window goes, the new one shows the new page and title), close; and the
// page inside can reach nothing of the application.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dispatch/dispatch_support.h"
#include "loopback_page_server.h"
#include "platform/process.h"
#include "shell/bridge.h"
#include "shell/gtk/window_app.h"
#include "shell/page_script.h"
#include "support/temp_home.h"
#include "virtual_display.h"
#include "x_tools.h"

namespace velquist::shell {
namespace {

using namespace std::chrono_literals;
using velquist::testing::run_tool;
using velquist::testing::wait_until;
using velquist::testing::window_titled;
constexpr auto kLimit = 60s;  // a guard against a hang only

// What the preview page can reach, sent back to its own server.
constexpr const char* kPage = R"html(<!doctype html><html><body><script>
const r = {
  handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velquist),
  velquist: typeof window.__velquist,
};
try { window.webkit.messageHandlers.velquist.postMessage({ cmd: 'plugin:sql|select', args: {} }); r.posted = 'sent'; }
catch (e) { r.posted = 'threw'; }
fetch('/report?' + new URLSearchParams(r));
</script></body></html>)html";

WindowPage main_page() {
  WindowPage page;
  page.assets = [](std::string_view path) -> std::optional<Asset> {
    if (path == "/" || path == "/index.html")
      return Asset{"text/html; charset=utf-8", "<!doctype html><p>main</p>"};
    return std::nullopt;
  };
  page.bridge_script = bridge_script(Transport::WebKit);
  return page;
}

std::string text_of(const Result<Json>& r) {
  return r ? r->dump() : "error: " + r.error().message;
}

class PreviewCommands : public velquist::testing::TempHomeTest {
 protected:
  void SetUp() override {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    if (!velquist::testing::ensure_virtual_display() || !WindowApp::display_available())
      GTEST_SKIP() << "no display: neither Xvfb nor DISPLAY is there";
  }
};

TEST_F(PreviewCommands, OpenReopenUnderTheSameLabelAndClose) {
  runtime::AppHandle app = app::testing::managed_app();
  auto router = std::make_shared<BridgeRouter>(
      std::make_shared<app::Dispatcher>(app, std::span<const app::CommandRow>{}),
      std::set<std::string, std::less<>>{});
  WindowApp window(router, app.events, main_page());
  app.windows = std::shared_ptr<runtime::WindowHost>(std::shared_ptr<void>(), &window.windows());
  app::Dispatcher dispatcher(app);
  auto run = [&](const char* name, Json args) {
    return text_of(app::testing::call(dispatcher, name, std::move(args)));
  };

  struct Seen {
    std::string open, reopen, bad_scheme, bad_port, close, close_again;
    std::string first_report, second_report, first_geometry, second_geometry;
    bool first_gone = false, second_gone = false;
  } seen;

  auto checker = [&] {
    velquist::testing::LoopbackPageServer first(kPage), second(kPage);
    const std::string label = "preview-abcdef12";
    const std::string title1 = "Preview · :" + std::to_string(first.port());
    const std::string title2 = "Preview · :" + std::to_string(second.port());

    seen.open = run("open_preview_window", {{"label", label}, {"url", first.url()}, {"title", title1}});
    seen.first_report = first.wait_for_report(kLimit);
    std::string wid1;
    wait_until([&] { return !(wid1 = window_titled(title1)).empty(); });
    seen.first_geometry = run_tool({"xwininfo", "-id", wid1});

    seen.reopen = run("open_preview_window", {{"label", label}, {"url", second.url()}, {"title", title2}});
    seen.second_report = second.wait_for_report(kLimit);
    seen.first_gone = wait_until([&] { return window_titled(title1).empty(); });
    std::string wid2;
    wait_until([&] { return !(wid2 = window_titled(title2)).empty(); });
    seen.second_geometry = run_tool({"xwininfo", "-id", wid2});

    seen.bad_scheme =
        run("open_preview_window", {{"label", "preview-x"}, {"url", "127.0.0.1:5173"}, {"title", "t"}});
    seen.bad_port = run("open_preview_window",
                        {{"label", "preview-x"}, {"url", "http://localhost:99999"}, {"title", "t"}});

    seen.close = run("close_preview_window", {{"label", label}});
    seen.second_gone =
        wait_until([&] { return window_titled(title2).empty(); }) && !window.windows().has_window(label);
    seen.close_again = run("close_preview_window", {{"label", label}});
    window.quit(0);
  };

  EXPECT_EQ(velquist::testing::run_with_checker(window, checker), 0);

  EXPECT_EQ(seen.open, "null");
  EXPECT_EQ(seen.first_report, "/report?handler=undefined&velquist=undefined&posted=threw");
  EXPECT_NE(seen.first_geometry.find("Width: 1200"), std::string::npos) << seen.first_geometry;
  EXPECT_NE(seen.first_geometry.find("Height: 800"), std::string::npos) << seen.first_geometry;
  EXPECT_EQ(seen.reopen, "null");
  EXPECT_EQ(seen.second_report, "/report?handler=undefined&velquist=undefined&posted=threw");
  EXPECT_TRUE(seen.first_gone) << "the replaced window stayed";
  EXPECT_NE(seen.second_geometry.find("Width: 1200"), std::string::npos) << seen.second_geometry;
  EXPECT_EQ(seen.bad_scheme, "error: Invalid URL: relative URL without a base");
  EXPECT_EQ(seen.bad_port, "error: Invalid URL: invalid port number");
  EXPECT_EQ(seen.close, "null");
  EXPECT_TRUE(seen.second_gone);
  EXPECT_EQ(seen.close_again, "null");
}

}  // namespace
}  // namespace velquist::shell
