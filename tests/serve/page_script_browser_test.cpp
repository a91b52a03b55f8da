// The injected bridge script in a real headless Chromium against the real server: calls,
// events to several handlers, unlisten, text answers over plain requests, and the in-page picker
// driven through its data attributes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/event_hub.h"
#include "shell/serve/serve_server.h"
#include "support/temp_home.h"

namespace velquist::shell {
namespace {

// Used both for the check that skips the test and for posix_spawn, which takes a path and does not
// search PATH.
constexpr const char* kChromium = "/usr/lib/chromium/chromium";

// Runs in the page (the policy forbids inline scripts, so it is served as a file) and sends its
// findings back with a "report" call. It is deferred as the app's own scripts are, so it runs after
// the injected bridge, which is deferred too.
constexpr std::string_view kPageTest = R"JS((async function () {
  const out = {};
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (check) => {
    for (let i = 0; i < 400 && !check(); i++) await sleep(25);
  };
  const find = async (selector) => {
    await until(() => document.querySelector(selector));
    return document.querySelector(selector);
  };
  try {
    out.mode = window.__velquist.mode;
    out.echo = await window.__velquist.invoke('echo', { a: 1 });
    try { await window.__velquist.invoke('nope'); } catch (e) { out.err = e; }
    const seen = [];
    const un1 = await window.__velquist.listen('tick', (p) => seen.push('a' + p.n));
    await window.__velquist.listen('tick', (p) => seen.push('b' + p.n));
    // An event sent before the answer on the same socket has been handled when the answer lands.
    await window.__velquist.invoke('emit_tick', { n: 1 });
    un1();
    await window.__velquist.invoke('emit_tick', { n: 2 });
    out.seen = seen;
    // Text answers come over plain requests (seen in the resource timings); a call whose arguments
    // are not all strings keeps to the socket.
    out.text = await window.__velquist.invoke('read_text_file', { path: '/a b/é&x=1' });
    out.none = await window.__velquist.invoke('read_text_file', { path: 'none' });
    try { await window.__velquist.invoke('read_text_file', { path: 'missing' }); } catch (e) { out.textErr = e; }
    out.socketText = await window.__velquist.invoke('read_text_file', { path: 7 });
    out.textRequests = performance.getEntriesByType('resource').filter((e) => e.name.includes('/__velquist/text/')).length;
    const picked = window.__velquist.invoke('plugin:dialog|open', { directory: true });
    (await find('[data-velquist-picker="entry"][data-name="sub"]')).click();
    document.querySelector('[data-velquist-picker="ok"]').click();
    out.picked = await picked;
    // Listings that answer late: an older one must not undo a newer one, and no answer may
    // overwrite a folder the user has typed since the listing was asked for.
    await window.__velquist.invoke('hold_browse', { on: true });
    const late = window.__velquist.invoke('plugin:dialog|open', { directory: true });
    const path = await find('[data-velquist-picker="path"]');
    path.value = '/typed';
    path.dispatchEvent(new Event('input'));
    document.querySelector('[data-velquist-picker="go"]').click();
    const names = () => [...document.querySelectorAll('[data-velquist-picker="entry"]')].map((e) => e.dataset.name);
    // Answers arrive in order: once a later call has answered, every earlier answer has been handled.
    const settled = async (expected) => {
      await until(() => names().join() === expected);
      await window.__velquist.invoke('echo', {});
    };
    await window.__velquist.invoke('release_browse', { index: 1 });
    await window.__velquist.invoke('release_browse', { index: 0 });
    await settled('deep');
    out.afterStale = { path: path.value, entries: names() };
    document.querySelector('[data-velquist-picker="up"]').click();
    path.value = '/mine';
    path.dispatchEvent(new Event('input'));
    await window.__velquist.invoke('release_browse', { index: 2 });
    await settled('root');
    out.afterTyping = { path: path.value, entries: names() };
    await window.__velquist.invoke('hold_browse', { on: false });
    path.value = '/typed';
    document.querySelector('[data-velquist-picker="go"]').click();
    await find('[data-velquist-picker="entry"][data-name="deep"]');
    document.querySelector('[data-velquist-picker="ok"]').click();
    out.latePicked = await late;
    const ask = window.__velquist.invoke('plugin:dialog|ask', { message: 'Sure?' });
    (await find('[data-velquist-picker="cancel"]')).click();
    out.ask = await ask;
  } catch (e) { out.failure = String(e); }
  window.__velquist.invoke('report', out);
})();
)JS";

// Headless Chromium on `url` in its own process group, ended (group and all) with the object.
class Browser {
 public:
  // The argument pointers lead into the strings in args, so that vector must stay unchanged until
  // posix_spawn returns. A failed start does not throw; it is seen through started().
  Browser(const std::string& url, const std::filesystem::path& profile) {
    std::vector<std::string> args = {kChromium,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.string(),
                                     url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its own pid. The destructor
    // relies on this when it signals -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns an error number and may leave the pid unspecified on failure, so -1 is
    // stored as the mark for "not started".
    if (posix_spawn(&pid_, kChromium, &files, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
  }
  // Asks the whole group to end, reaps the leader, then kills helpers that remain. The guard
  // matters: with pid_ at -1 the first signal would go to process 1, and with 0 to the test's own
  // group.
  ~Browser() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::kill(-pid_, SIGKILL);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The page loads the script above, whose calls reach route on the server's loop thread. Its last
// call, "report", stores the findings, and the test thread checks them once browser and server
// have ended. The locals that route captures by reference are declared before the server, so they
// outlive it.
TEST(PageScriptInBrowser, CallsEventsAndPickerWork) {
  if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << "no Chromium";
  velquist::testing::TempHome home;
  auto events = std::make_shared<runtime::EventHub>();
  std::mutex mutex;
  std::condition_variable reported;
  std::optional<Json> result;
  bool hold_browse = false;
  // Each entry pairs an unanswered reply with the path it was asked for, in the order of asking.
  // In this run index 0 is the picker's first listing, 1 is "/typed" and 2 is "/", asked for by
  // the up button.
  std::vector<std::pair<Reply, std::string>> held_browse;
  // A path other than "/" and "/typed" is answered as /root, including the empty one used when the
  // call names no folder.
  auto listing = [](const std::string& path) {
    auto folder = [](const std::string& name, const std::string& at) {
      return Json{{"name", name}, {"path", at}, {"isDirectory", true}};
    };
    if (path == "/") return Json{{"path", "/"}, {"parent", nullptr}, {"entries", {folder("root", "/root")}}};
    if (path == "/typed")
      return Json{{"path", "/typed"}, {"parent", "/"}, {"entries", {folder("deep", "/typed/deep")}}};
    return Json{{"path", "/root"}, {"parent", "/"}, {"entries", {folder("sub", "/root/sub")}}};
  };
  // Each call is answered once, either here or later through a held reply. Unknown names fall
  // through to the failure at the end, which is how 'nope' gets its error.
  auto route = [&](const Caller&, const std::string& name, Json args, Reply reply) {
    if (name == "report") {
      // This runs on the loop thread while the test thread waits for result, so the lock and the
      // notification belong together.
      std::lock_guard lock(mutex);
      result = args;
      reported.notify_all();
      return reply(Json(nullptr));
    }
    if (name == "echo") return reply(Json{{"got", args}});
    if (name == "read_text_file") {
      if (args["path"] == "none") return reply(Json(nullptr));
      if (args["path"] == "missing") return reply(fail("Failed to read missing"));
      // dump() keeps the JSON form, so a string path comes back in quotes and the number 7 without
      // them. That lets the checks tell the two kinds of argument apart.
      return reply(Json("text of " + args["path"].dump()));
    }
    // The event goes out before the answer. The page counts on that order: its handlers have run
    // by the time its call resolves.
    if (name == "emit_tick") {
      (void)events->emit("tick", Json{{"n", args["n"]}});
      return reply(Json(nullptr));
    }
    // Runs on the server's one loop thread: the held replies need no lock.
    if (name == "hold_browse") {
      hold_browse = args["on"].get<bool>();
      return reply(Json(nullptr));
    }
    if (name == "release_browse") {
      // Entries stay in the list after they are answered, so indexes do not shift when the page
      // releases 1, then 0, then 2. An index not yet asked for makes at() throw.
      auto& [held, path] = held_browse.at(args["index"].get<std::size_t>());
      held(listing(path));
      return reply(Json(nullptr));
    }
    if (name == "plugin:dialog|browse") {
      const std::string path = args["path"].is_string() ? args["path"].get<std::string>() : "";
      // Moving the reply away and returning without an answer leaves the page's call pending until
      // release_browse picks it.
      if (hold_browse) {
        held_browse.emplace_back(std::move(reply), path);
        return;
      }
      return reply(listing(path));
    }
    reply(fail("Command " + name + " not found"));
  };
  ServeOptions options;
  // The test script is served as a file of its own, and its tag is deferred so that the bridge is
  // ready first. Other paths have no asset.
  options.assets = [](std::string_view path) -> std::optional<Asset> {
    if (path == "/")
      return Asset{
          "text/html; charset=utf-8",
          "<!doctype html><html><head><script defer src=\"/test.js\"></script></head><body></body></html>"};
    if (path == "/test.js") return Asset{"text/javascript", std::string(kPageTest)};
    return std::nullopt;
  };
  ServeServer server(route, events, options);
  ASSERT_TRUE(server.start());
  // The loop gets its own thread because the test thread blocks below until the page has reported.
  std::jthread loop([&server] { server.run(); });

  // Declared outside the block so that the outcome can be checked after the browser is gone and
  // the loop has been joined.
  bool started = false;
  {
    Browser browser(server.url(), home.root() / "profile");
    started = browser.started();
    // Declared after the browser, so the lock is released first and a late report can still get
    // through while the browser shuts down.
    std::unique_lock lock(mutex);
    // The condition also holds if the report came before the wait began, so an early one is not
    // missed. The wait is skipped when there is no browser to report.
    if (started) reported.wait_for(lock, std::chrono::seconds(90), [&] { return result.has_value(); });
  }
  // The loop is stopped and joined before the first assertion that can leave the test. After the
  // join no other thread touches result, so it is read without the mutex.
  server.stop();
  loop.join();
  ASSERT_TRUE(started);
  ASSERT_TRUE(result.has_value()) << "the page never reported";
  std::string text = result->dump();
  // An exception in the page script lands in "failure" and skips the remaining steps, so its text
  // explains fields missing further down.
  EXPECT_FALSE(result->contains("failure")) << text;
  EXPECT_EQ((*result)["mode"], "serve");
  EXPECT_EQ((*result)["echo"], (Json{{"got", {{"a", 1}}}}));
  EXPECT_EQ((*result)["err"], "Command nope not found");
  // Both handlers see tick 1 in the order they were added. The first is then removed, so tick 2
  // adds only b2.
  EXPECT_EQ((*result)["seen"], Json::array({"a1", "b1", "b2"}));
  EXPECT_EQ((*result)["text"], "text of \"/a b/é&x=1\"");
  EXPECT_EQ((*result)["none"], nullptr);
  EXPECT_EQ((*result)["textErr"], "Failed to read missing");
  EXPECT_EQ((*result)["socketText"], "text of 7");
  // The paths "/a b/é&x=1", "none" and "missing" are strings and make one plain request each, even
  // when the answer is null or an error. The call with 7 stays on the socket.
  EXPECT_EQ((*result)["textRequests"], 3);
  EXPECT_EQ((*result)["picked"], "/root/sub");
  // The newer listing was released first and the older one after it, so seeing "deep" still in
  // place shows that the late answer was dropped.
  EXPECT_EQ((*result)["afterStale"], (Json{{"path", "/typed"}, {"entries", {"deep"}}}));
  // The entries come from the late listing of "/", but the path field keeps what was typed after
  // that listing was asked for.
  EXPECT_EQ((*result)["afterTyping"], (Json{{"path", "/mine"}, {"entries", {"root"}}}));
  EXPECT_EQ((*result)["latePicked"], "/typed");
  // Cancelling a question answers false rather than failing the call.
  EXPECT_EQ((*result)["ask"], false);
}

}  // namespace
}  // namespace velquist::shell
