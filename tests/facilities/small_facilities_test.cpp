/*
 * Covers the small facilities: opening addresses, events, app identity, dialogs and the window.
 * Each is built directly and called through call_facility, with the outside world replaced by
 * something the test can inspect, such as a fake launcher script on PATH, a subscribed event sink
 * or a Host without a window.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "call_helpers.h"
#include "platform/files.h"
#include "shell/facilities/app.h"
#include "shell/facilities/dialog.h"
#include "shell/facilities/opener.h"
#include "shell/facilities/window.h"
#include "support/temp_home.h"

namespace velquist::shell {
namespace {

namespace fs = std::filesystem;
using velquist::testing::call_facility;

// Puts a fake "gio" first on PATH that writes its arguments, one a line, to a file.
class FakeLauncher {
 public:
  // Writes the script, makes it executable and only then changes PATH. Each run truncates the log,
  // so it holds the arguments of the last launch alone.
  FakeLauncher() {
    const fs::path script = dir_.path() / "gio";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                          << log().string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    old_path_ = std::getenv("PATH");
    // The old PATH stays behind the new entry, so other programs can still be found while "gio"
    // resolves to the script.
    setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeLauncher() { setenv("PATH", old_path_.c_str(), 1); }
  fs::path log() const { return dir_.path() / "args.log"; }
  // A missing log means that the script did not run, and the marker text keeps that apart from a
  // run without arguments.
  std::string args() const { return platform::read_file(log()).value_or("<not run>"); }

 private:
  velquist::testing::TempDir dir_;
  std::string old_path_;
};

TEST(OpenerFacility, OpensOnlyWebMailAndPhoneAddresses) {
  FakeLauncher launcher;
  OpenerFacility opener;
  for (std::string url : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", "http:no-slashes",
                          "vscode://x", "", "-https://x"}) {
    auto result = call_facility(opener, "open_url", {{"url", url}});
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().message, "Not allowed to open url " + url);
  }
  // One check after the loop covers the whole list, since a single launch would have left a log.
  EXPECT_EQ(launcher.args(), "<not run>");

  // An allowed address reaches the launcher as one argument, shell characters and all.
  const std::string url = "https://example.test/a b?q=1;rm -rf ~&x=$(id)";
  ASSERT_TRUE(call_facility(opener, "open_url", {{"url", url}}));
  // The script prints one argument a line, so a shell splitting the address at its spaces or ";"
  // would show up as extra lines. The "--" ends option parsing in front of the address. The log is
  // read right after the reply, so this relies on the launcher having finished by then.
  EXPECT_EQ(launcher.args(), "open\n--\n" + url + "\n");
  // The scheme is matched without regard to case, and mailto and tel need no "//".
  for (std::string ok : {"HTTP://x.test", "mailto:a@b.test", "tel:+123"}) {
    EXPECT_TRUE(call_facility(opener, "open_url", {{"url", ok}})) << ok;
  }
}

TEST(EventFacility, EmitReachesEverySink) {
  auto hub = std::make_shared<runtime::EventHub>();
  std::vector<std::pair<std::string, std::string>> seen;
  hub->subscribe(
      [&](std::string_view name, const std::string& payload) { seen.emplace_back(name, payload); });
  EventFacility events(hub);
  ASSERT_TRUE(call_facility(events, "emit", {{"event", "theme-changed"}, {"payload", {{"dark", true}}}}));
  ASSERT_TRUE(call_facility(events, "emit_to", {{"target", "main"}, {"event", "to-main"}, {"payload", 1}}));
  // Sending to another target succeeds but does not reach this sink, which is why two events are
  // seen after three calls.
  ASSERT_TRUE(call_facility(events, "emit_to", {{"target", "preview-1"}, {"event", "to-preview"}}));
  ASSERT_EQ(seen.size(), 2u);
  // Sinks get the payload as serialized JSON text, not as a Json value.
  EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"theme-changed", R"({"dark":true})"}));
  EXPECT_EQ(seen[1].first, "to-main");
  auto id = call_facility(events, "listen", {{"event", "x"}});
  ASSERT_TRUE(id && id->is_number());
  // An event name with a space in it is refused.
  EXPECT_FALSE(call_facility(events, "emit", {{"event", "bad name"}}));
}

TEST(AppFacility, Identity) {
  AppFacility app;
  EXPECT_EQ(*call_facility(app, "name", {}), "Velquist");
  EXPECT_EQ(*call_facility(app, "version", {}), "0.1.9");
  EXPECT_EQ(*call_facility(app, "identifier", {}), "com.velquist.app");
}

TEST(DialogFacility, BrowseListsFoldersFirstOnlyInServeMode) {
  velquist::testing::TempDir dir;
  fs::create_directories(dir.path() / "zeta");
  fs::create_directories(dir.path() / "Alpha");
  std::ofstream(dir.path() / "a.txt") << "x";
  auto serve = std::make_shared<Host>();
  serve->serve_mode = true;
  DialogFacility dialog(serve);
  auto listing = call_facility(dialog, "browse", {{"path", dir.path().string()}});
  ASSERT_TRUE(listing) << listing.error().message;
  std::vector<std::string> names;
  for (const auto& entry : (*listing)["entries"]) names.push_back(entry["name"]);
  // Sorting by name alone would put "a.txt" ahead of "zeta", with or without regard to case, so
  // this order shows that folders are grouped first.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zeta", "a.txt"}));
  // The expected parent is taken from the canonical path, so the check also holds where the
  // temporary folder is reached through a symlink.
  EXPECT_EQ((*listing)["parent"], fs::path(fs::weakly_canonical(dir.path())).parent_path().string());
  auto folders = call_facility(dialog, "browse", {{"path", dir.path().string()}, {"directories_only", true}});
  EXPECT_EQ((*folders)["entries"].size(), 2u);
  // Serve mode has no native dialog to answer for it.
  EXPECT_FALSE(call_facility(dialog, "open", {{"directory", true}}));

  // A default Host is not in serve mode, and there the same browse call is refused.
  DialogFacility windowed(std::make_shared<Host>());
  EXPECT_FALSE(call_facility(windowed, "browse", {{"path", dir.path().string()}}));
}

TEST(WindowFacility, AnswersNullWithoutAWindowAndParsesColours) {
  WindowFacility window(std::make_shared<Host>());
  // Without a window these calls succeed with JSON null and give no error, so a page can make them
  // in either mode.
  EXPECT_EQ(*call_facility(window, "set_theme", {{"theme", "dark"}}), nullptr);
  EXPECT_EQ(*call_facility(window, "properties", {}), nullptr);
  EXPECT_EQ(*call_facility(window, "write_clipboard", {{"text", "copied"}, {"primary", true}}), nullptr);
  // Two hex digits make one channel: "19" is 25 for red and "20" is 32 for blue. With no alpha
  // digits the colour is opaque, 255.
  auto rgba = parse_color("#191a20");
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->r, 0x19);
  EXPECT_EQ(rgba->b, 0x20);
  EXPECT_EQ(rgba->a, 255);
  // 300 does not fit a channel of 0 to 255, and the colour is refused, not clamped.
  EXPECT_FALSE(parse_color(Json::array({1, 2, 300})));
}

}  // namespace
}  // namespace velquist::shell
