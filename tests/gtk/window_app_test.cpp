// Window mode for real, under a virtual display: the main window's page loads from velquist://app,
// calls through the bridge and gets answers, receives events in order, and is drawn; preview
// windows' pages can call nothing; the main view keeps to its origin.
#include "shell/gtk/window_app.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "loopback_page_server.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/bridge.h"
#include "shell/gtk/startup_window.h"
#include "shell/page_script.h"
#include "support/temp_home.h"
#include "virtual_display.h"
#include "x_tools.h"

namespace velquist::shell {
namespace {

using namespace std::chrono_literals;
using velquist::testing::first_line;
using velquist::testing::run_tool;
using velquist::testing::run_with_checker;
using velquist::testing::wait_until;
using velquist::testing::window_titled;
constexpr auto kLimit = 60s;  // only a guard against a hang; the checks wait for events, not time

struct Call {
  std::string op;
  Json args;
  Caller caller;
};

// The "test" facility: "echo" answers its arguments, "report" records what the page found.
class RecordingFacility final : public Facility {
 public:
  std::string_view id() const override { return "test"; }
  void call(std::string_view op, const Json& args, const Caller& caller, Reply reply) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({std::string(op), args, caller});
    }
    changed_.notify_all();
    reply(op == "echo" ? Result<Json>(args) : Result<Json>(Json(nullptr)));
  }

  // The arguments of the first "report" that has `key`, or null after the limit.
  Json wait_for_report(const std::string& key) {
    std::unique_lock lock(mutex_);
    Json found;
    changed_.wait_for(lock, kLimit, [&] {
      for (const auto& call : calls_) {
        if (call.op == "report" && call.args.is_object() && call.args.contains(key)) {
          found = call.args;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

constexpr const char* kIndexHtml = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>window test</title>
<script>window.__inlineRan = true;</script>
<script type="module" src="/app.js"></script>
<style>body{margin:0;background:#22aa77;color:#fff;font:40px sans-serif}
a{display:block;height:500px;background:#cc3333;color:#fff}</style></head>
<body><h1>Window test grüße</h1>
<a href="https://example.invalid/from-link">external link</a></body></html>)html";

constexpr const char* kAppJs = R"js(
import { double } from './dep.js';
const v = window.__velquist;
const text = (e) => (typeof e === 'string' ? e : e && e.message);
const report = { module: double(21), inline: window.__inlineRan === true, href: location.href };
// Records keep their key order both ways.
try { const r = await v.invoke('plugin:test|echo', { z: 1, a: 2, m: { y: 1, b: 2 } });
      report.order = Object.keys(r).join() + '/' + Object.keys(r.m).join(); } catch (e) { report.order = text(e); }
try { report.echo = await v.invoke('plugin:test|echo', { n: 41, s: 'grüße', list: [1, null, true] }); }
catch (e) { report.echoError = text(e); }
try { await v.invoke('no_such_command', {}); report.unknown = 'resolved'; }
catch (e) { report.unknown = text(e); }
try { await v.invoke('plugin:test|secret', {}); report.denied = 'resolved'; }
catch (e) { report.denied = text(e); }
const seen = [];
v.listen('test-event', (e) => {
  seen.push(e);
  if (seen.length === 50) v.invoke('plugin:test|report', { events: seen });
});
// A scripted move off the app's origin: refused, and not handed to the browser either.
location.href = 'https://example.invalid/scripted';
await v.invoke('plugin:test|report', report);
setTimeout(() => v.invoke('plugin:test|report', { later: location.href }), 500);
)js";

constexpr const char* kDepJs = "export const double = (x) => x * 2;\n";

// What a preview page finds, sent back to its own server (it has no other way out).
constexpr const char* kPreviewHtml = R"html(<!doctype html><html><body><h1>preview</h1><script>
const r = {
  handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velquist),
  velquist: typeof window.__velquist,
};
try { window.webkit.messageHandlers.velquist.postMessage({ cmd: 'plugin:test|report', args: { from: 'preview' } });
      r.posted = 'sent'; } catch (e) { r.posted = 'threw'; }
fetch('/report?' + new URLSearchParams(r));
</script></body></html>)html";

WindowPage test_page() {
  WindowPage page;
  page.assets = [](std::string_view path) -> std::optional<Asset> {
    if (path == "/" || path == "/index.html") return Asset{"text/html; charset=utf-8", kIndexHtml};
    if (path == "/app.js") return Asset{"text/javascript; charset=utf-8", kAppJs};
    if (path == "/dep.js") return Asset{"text/javascript; charset=utf-8", kDepJs};
    return std::nullopt;
  };
  page.bridge_script = bridge_script(Transport::WebKit);
  page.headers = page_security_headers(window_content_security_policy());
  return page;
}

template <class R>
std::string error_of(const R& result) {
  return result ? std::string() : result.error().message;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The id of the mapped window with exactly this title, or "" after the limit.
std::string wait_for_window(const std::string& title) {
  std::string wid;
  wait_until([&] { return !(wid = window_titled(title)).empty(); });
  return wid;
}

bool wait_for_window_gone(const std::string& wid) {
  return wait_until([&] {
    std::string visible = run_tool({"xdotool", "search", "--onlyvisible", "--name", "."});
    return ("\n" + visible).find("\n" + wid + "\n") == std::string::npos;
  });
}

// Gives the window the input focus and waits until the X server reports it there.
bool focus_window(const std::string& wid) {
  return wait_until([&] {
    if (first_line(run_tool({"xdotool", "getwindowfocus"})) == wid) return true;
    run_tool({"xdotool", "windowfocus", "--sync", wid});
    return false;
  });
}

class WindowModeTest : public velquist::testing::TempHomeTest {
 protected:
  void SetUp() override {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);  // the file chooser's settings stay in this process
    if (!velquist::testing::ensure_virtual_display() || !WindowApp::display_available())
      GTEST_SKIP() << "no display: neither Xvfb nor DISPLAY is there";
    app_.tasks = std::make_shared<runtime::TaskPool>();
    auto dispatcher = std::make_shared<app::Dispatcher>(app_, std::span<const app::CommandRow>{});
    router_ = std::make_shared<BridgeRouter>(dispatcher,
                                             std::set<std::string, std::less<>>{"test|echo", "test|report"});
    router_->add_facility(facility_);
  }

  runtime::AppHandle app_;
  std::shared_ptr<RecordingFacility> facility_ = std::make_shared<RecordingFacility>();
  std::shared_ptr<BridgeRouter> router_;
};

TEST_F(WindowModeTest, MainWindowServesBridgesAndDrawsThePage) {
  // `gio open` stands in for the default browser: it records what it was asked to open.
  velquist::testing::TempDir tools;
  const auto gio_log = tools.path() / "gio.log";
  {
    std::ofstream gio(tools.path() / "gio");
    gio << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << gio_log.string() << "'\n";
  }
  ::chmod((tools.path() / "gio").c_str(), 0755);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (tools.path().string() + ":" + old_path).c_str(), 1);

  WindowApp window(router_, app_.events, test_page());
  bool exited = false;

  struct Seen {
    Json first, events, later, properties;
    std::string geometry, hints, shot_colours, preview_report, gio_args;
    Status reopen_same_label, close_again, bad_theme, theme, background, devtools;
    bool preview_open = false, preview_gone = false;
  } seen;

  auto checker = [&] {
    seen.first = facility_->wait_for_report("unknown");
    for (int i = 0; i < 50; ++i) (void)app_.events->emit("test-event", Json{{"i", i}});
    seen.events = facility_->wait_for_report("events");
    seen.later = facility_->wait_for_report("later");

    // The window as the X server sees it: its size and the minimum it asks the window manager for.
    seen.properties = window.controls().properties().value_or(Json());
    std::string wid = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Velquist$"});
    wid = wid.substr(0, wid.find('\n'));
    seen.geometry = run_tool({"xwininfo", "-id", wid});
    seen.hints = run_tool({"xprop", "-id", wid, "WM_NORMAL_HINTS"});

    velquist::testing::TempDir shots;
    const auto shot = (shots.path() / "screen.png").string();
    // The first paint may come a while after the page ran (software GL on a loaded machine).
    for (int i = 0; i < 120; ++i) {
      run_tool({"import", "-window", "root", shot});
      seen.shot_colours = run_tool({"convert", shot, "-format", "%k", "info:"});
      if (!seen.shot_colours.empty() && std::stoi(seen.shot_colours) >= 3) break;
      std::this_thread::sleep_for(500ms);
    }
    if (const char* keep = std::getenv("VELQUIST_KEEP_SCREENSHOT"))  // for a look when this fails
      std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);

    // A link to the web that the user follows goes to the default application.
    run_tool({"xdotool", "mousemove", "--window", wid, "300", "300", "click", "1"});
    for (int i = 0; i < 600 && read_file(gio_log).empty(); ++i) std::this_thread::sleep_for(50ms);
    seen.gio_args = read_file(gio_log);

    velquist::testing::LoopbackPageServer server(kPreviewHtml);
    runtime::WebviewWindowSpec launch{
        .label = "preview-12345678", .url = server.url(), .title = "Preview", .width = 1200, .height = 800};
    if (auto opened = window.windows().open_webview_window(launch); !opened)
      ADD_FAILURE() << opened.error().message;
    seen.preview_open = window.windows().has_window(launch.label);
    seen.reopen_same_label = window.windows().open_webview_window(launch);
    seen.preview_report = server.wait_for_report(kLimit);
    if (auto closed = window.windows().close_window(launch.label); !closed)
      ADD_FAILURE() << closed.error().message;
    seen.preview_gone = !window.windows().has_window(launch.label);
    seen.close_again = window.windows().close_window(launch.label);

    seen.theme = window.controls().set_theme("dark");
    seen.bad_theme = window.controls().set_theme("sepia");
    seen.background = window.controls().set_background_color(10, 20, 30, 255);
    seen.devtools = window.controls().toggle_devtools();
    if (seen.devtools) seen.devtools = window.controls().toggle_devtools();
    window.quit(7);
  };

  int code = run_with_checker(window, checker, [&] { exited = true; });
  ::setenv("PATH", old_path.c_str(), 1);

  EXPECT_EQ(code, 7);
  EXPECT_TRUE(exited);

  // The page loaded from velquist://app as a module graph, under a policy that blocks inline script.
  ASSERT_TRUE(seen.first.is_object()) << "the page never reported";
  EXPECT_EQ(seen.first["module"], 42);
  EXPECT_EQ(seen.first["inline"], false);
  EXPECT_EQ(seen.first["href"], "velquist://app/");
  // Answers and refusals come back to the page as values and message strings.
  EXPECT_EQ(seen.first["echo"], (Json::object({{"n", 41}, {"s", "grüße"}, {"list", {1, nullptr, true}}})));
  EXPECT_EQ(seen.first["order"], "z,a,m/y,b");
  EXPECT_EQ(seen.first["unknown"], "Command no_such_command not found");
  EXPECT_EQ(seen.first["denied"], "Command plugin:test|secret not allowed by ACL");
  EXPECT_EQ(seen.later["later"], "velquist://app/");

  Json expected_events = Json::array();
  for (int i = 0; i < 50; ++i) expected_events.push_back(Json{{"i", i}});
  EXPECT_EQ(seen.events["events"], expected_events);

  for (const auto& call : facility_->calls()) {
    EXPECT_EQ(call.caller.page, PageKind::App);
    EXPECT_EQ(call.caller.origin, "velquist://app");
    EXPECT_EQ(call.caller.window_label, "main");
    EXPECT_FALSE(call.args.contains("from")) << "a preview page reached a facility";
    EXPECT_NE(call.op, "secret");
  }

  EXPECT_EQ(seen.properties["title"], "Velquist");
  EXPECT_EQ(seen.properties["innerSize"], (Json{{"width", 1400}, {"height", 900}}));
  EXPECT_NE(seen.geometry.find("Width: 1400"), std::string::npos) << seen.geometry;
  EXPECT_NE(seen.geometry.find("Height: 900"), std::string::npos) << seen.geometry;
  EXPECT_NE(seen.hints.find("minimum size: 1000 by 600"), std::string::npos) << seen.hints;

  ASSERT_FALSE(seen.shot_colours.empty()) << "no screenshot";
  EXPECT_GE(std::stoi(seen.shot_colours), 3) << "the screen is blank";

  EXPECT_EQ(seen.gio_args, "open\n--\nhttps://example.invalid/from-link\n");

  EXPECT_TRUE(seen.preview_open);
  EXPECT_FALSE(seen.reopen_same_label) << "a label in use was given twice";
  EXPECT_EQ(seen.preview_report, "/report?handler=undefined&velquist=undefined&posted=threw");
  EXPECT_TRUE(seen.preview_gone);
  EXPECT_FALSE(seen.close_again);

  EXPECT_TRUE(seen.theme) << seen.theme.error().message;
  EXPECT_EQ(error_of(seen.bad_theme), "unknown theme: sepia");
  EXPECT_TRUE(seen.background) << seen.background.error().message;
  EXPECT_TRUE(seen.devtools) << seen.devtools.error().message;

  // After the loop: nothing waits for a main thread that is gone.
  EXPECT_FALSE(window.windows().has_window("main"));
  EXPECT_EQ(error_of(window.windows().open_webview_window({.label = "late", .url = "http://127.0.0.1:1/"})),
            "the window is closed");
}

// Native dialogs, answered with keys as a user would: Return takes the default button, Escape cancels.
TEST_F(WindowModeTest, DialogsAnswerWithTheUsersChoice) {
  WindowApp window(router_, app_.events, test_page());
  struct Case {
    std::string kind;  // "message", "ask", "confirm" or "open"
    std::string key;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"confirm", "Return", true},    {"confirm", "Escape", false}, {"ask", "Return", true},
      {"message", "Return", nullptr}, {"open", "Escape", nullptr},
  };
  std::vector<Json> answers;
  auto checker = [&] {
    for (std::size_t n = 0; n < cases.size(); ++n) {
      const auto& c = cases[n];
      std::promise<Result<Json>> answered;
      auto answer = answered.get_future();
      auto done = [&answered](Result<Json> result) { answered.set_value(std::move(result)); };
      const std::string title = fmt::format("Dialog {}", n);  // unique: the last one may still be mapped
      const Json options = {{"title", title}, {"message", "Go on?"}};
      if (c.kind == "open") {
        window.dialogs().open(options, done);
      } else {
        window.dialogs().message(c.kind, options, done);
      }
      // One key, as a user would press it: only once the dialog is on screen and has the focus,
      // so that the key can neither be lost nor land on another window.
      const std::string wid = wait_for_window(title);
      if (wid.empty()) {
        ADD_FAILURE() << "dialog " << n << " never appeared";
      } else if (!focus_window(wid)) {
        ADD_FAILURE() << "dialog " << n << " never got the focus";
      } else {
        run_tool({"xdotool", "key", c.key});
      }
      if (answer.wait_for(kLimit) != std::future_status::ready) {
        answers.push_back("no answer");
        continue;
      }
      auto result = answer.get();
      answers.push_back(result ? *result : Json("error: " + result.error().message));
      // The next dialog only once this one is off the screen: focus and keys cannot go back to it.
      if (!wid.empty() && !wait_for_window_gone(wid)) ADD_FAILURE() << "dialog " << n << " stayed on screen";
    }
    window.quit(0);
  };
  int code = run_with_checker(window, checker);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(answers[i], cases[i].expected) << cases[i].kind << " + " << cases[i].key;
}

TEST_F(WindowModeTest, FailedSetupStopsWithItsMessage) {
  WindowApp window(router_, app_.events, test_page());
  bool exited = false;
  ::testing::internal::CaptureStderr();
  int code =
      window.run([]() -> Status { return fail("the updater refused its settings"); }, [&] { exited = true; });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("Failed to setup app: the updater refused its settings\n"), std::string::npos) << err;
  EXPECT_TRUE(exited);
  EXPECT_TRUE(facility_->calls().empty()) << "a call was answered after the setup failed";
}

TEST_F(WindowModeTest, QuitBeforeTheLoopEndsItAtOnce) {
  WindowApp window(router_, app_.events, test_page());
  bool ready = false;
  window.quit(3);
  int code = window.run(
      [&]() -> Status {
        ready = true;
        return ok();
      },
      {});
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(ready);
}

// The window the start-up library put up before the shell existed is the one the app runs in: the
// page is drawn and answered in it, and no second window appears.
TEST_F(WindowModeTest, TakesTheShownWindowOver) {
  auto shown = gtk::show_startup_window(platform::app_data_dir() / "settings.json");
  const std::string before = wait_for_window("Velquist");
  ASSERT_FALSE(before.empty()) << "the start-up window never appeared";
  WindowApp window(router_, app_.events, test_page(), shown.release());
  Json report;
  std::string after, all;
  const int code = run_with_checker(window, [&] {
    report = facility_->wait_for_report("unknown");
    after = window_titled("Velquist");
    all = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Velquist$"});
    window.quit(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(report.is_null()) << "the page never ran in the window";
  EXPECT_EQ(after, before);
  EXPECT_EQ(all, before + "\n") << "more than one main window";
}

// Closed before the shell took it over: the app ends as if it had been closed a moment later,
// without setting up.
TEST_F(WindowModeTest, AWindowClosedBeforeItIsTakenOverEndsTheApp) {
  auto shown = gtk::show_startup_window(platform::app_data_dir() / "settings.json");
  gtk_window_close(GTK_WINDOW(shown->window));
  ASSERT_TRUE(wait_until([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return shown->close_requested;
  }));
  ASSERT_NE(shown->window, nullptr) << "closed before it was taken over";
  WindowApp window(router_, app_.events, test_page(), shown.release());
  bool ready = false, exited = false;
  const int code = window.run(
      [&]() -> Status {
        ready = true;
        return ok();
      },
      [&] { exited = true; });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(ready);
  EXPECT_TRUE(exited);
}

}  // namespace
}  // namespace velquist::shell
