// Real dev servers started, watched and stopped through the dispatcher: events, readiness, the
// error report, the whole process tree ended, and a quick restart under the same key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "dispatch/dispatch_support.h"
#include "event_recorder.h"
#include "live_server_support.h"
#include "platform/child_reaper.h"
#include "processes/dev_server_processes.h"
#include "support/temp_home.h"

namespace velquist::processes {
namespace {

using app::testing::call;
using testing::EventRecorder;
using testing::Recorded;

// Kept as one command line, since that is what start_dev_server takes. Tests append words such as
// " stubborn" or " exit 3" to choose how the fixture server behaves.
const std::string kServer =
    std::string("/usr/bin/python3 ") + VELQUIST_SOURCE_DIR + "/tests/processes/fixtures/fake_dev_server.py";

// A success becomes text starting with "ok: ", so comparing it with an expected error fails with a
// readable message instead of reading an error that is not there.
std::string error_of(const Result<Json>& r) {
  return r ? "ok: " + r->dump() : r.error().message;
}

// Every test gets its own app, dispatcher, recorder and work folder. app_ has to stay declared
// first: the dispatcher and the recorder are built from it, and members are destroyed in reverse
// order, so both go before it.
class DevServerTest : public velquist::testing::TempHomeTest {
 protected:
  Result<Json> run(const std::string& name, Json args) { return call(dispatcher_, name, std::move(args)); }

  Result<Json> start(const std::string& key, const std::string& command) {
    return run("start_dev_server",
               {{"projectId", key}, {"command", command}, {"cwd", work_.path().string()}});
  }

  // Reads the table of running servers under its lock and copies the pid out. An empty result
  // means that the key has no entry, which tests use to see that a server was removed. The lambda
  // names its return type because its two returns differ in type.
  std::optional<std::uint32_t> pid_of(const std::string& key) {
    auto devs = app_.state->state<DevServerProcesses>();
    return devs->servers.with([&](auto& t) -> std::optional<std::uint32_t> {
      if (auto it = t.find(key); it != t.end()) return it->second;
      return std::nullopt;
    });
  }

  // The content of the first "output" of `key` matching `pattern`, its first group.
  std::string output_group(const std::string& key, const std::string& pattern) {
    std::regex re(pattern);
    std::smatch m;
    for (const auto& e : EventRecorder::of(recorder_.events(), key, "output")) {
      // The match object points into this string, so it needs a named copy that lives until the
      // group has been turned into the returned string.
      std::string content = e["content"];
      if (std::regex_search(content, m, re)) return m[1];
    }
    // Empty text stands for "not seen yet", which lets callers poll. std::stoi throws on it, so a
    // pid must have been printed before it is converted.
    return "";
  }

  // Waits for at least n events, counted from the start of the test. A test that starts the same
  // key twice has to count the first server's events too.
  bool wait_events(const std::string& key, const std::string& type, std::size_t n) {
    return recorder_.wait_for([&](const auto& ev) { return EventRecorder::of(ev, key, type).size() >= n; });
  }

  runtime::AppHandle app_ = app::testing::managed_app();
  app::Dispatcher dispatcher_{app_};
  EventRecorder recorder_{app_.events};
  velquist::testing::TempDir work_;
};

TEST_F(DevServerTest, RunsReportsAndStopsTheWholeTree) {
  // Monitoring has to be on before the server starts, because lines read while it is off are not
  // stored.
  ASSERT_EQ(run("set_error_monitoring", {{"enabled", true}}), Json(nullptr));
  ASSERT_EQ(start("p1", kServer), Json(nullptr));

  // Both streams announce the address: one "ready" each, with the port the server was given.
  ASSERT_TRUE(wait_events("p1", "ready", 2)) << "no ready";
  // Readiness and errors are waited for separately, as neither implies the other. Only then is the
  // snapshot taken, so the indexes used on it below are in range.
  ASSERT_TRUE(
      recorder_.wait_for([](const auto& ev) { return EventRecorder::errors_of(ev, "p1").size() >= 3; }));
  auto events = recorder_.events();
  auto starting = EventRecorder::of(events, "p1", "starting");
  ASSERT_EQ(starting.size(), 1u);
  EXPECT_EQ(starting[0].dump(), Json({{"projectId", "p1"},
                                      {"eventType", "starting"},
                                      {"content", "Starting: " + kServer},
                                      {"port", nullptr},
                                      {"url", nullptr}})
                                    .dump());
  // "starting" has to be the first event of all, ahead of any output from the process.
  EXPECT_EQ(events.front().payload["eventType"], "starting");
  auto ready = EventRecorder::of(events, "p1", "ready");
  // The port is not fixed by the test. It is taken from the first "ready" event and then compared
  // with the second one and with the PORT value that the server printed.
  const int port = ready[0]["port"];
  EXPECT_EQ(ready[0]["url"], "http://localhost:" + std::to_string(port));
  EXPECT_EQ(ready[0]["content"], "Server ready on port " + std::to_string(port));
  EXPECT_EQ(ready[1]["port"], port);
  EXPECT_EQ(output_group("p1", "^PORT env (\\d+)$"), std::to_string(port));

  // A line that is not UTF-8 is read leniently, and reading goes on past it.
  EXPECT_EQ(output_group("p1", "^(binary .* line)$"), "binary \ufffd\ufffd line");
  EXPECT_TRUE(testing::eventually(
      [&] { return testing::http_get(port).find("fake dev server") != std::string::npos; }));

  auto errors = EventRecorder::errors_of(events, "p1");
  EXPECT_EQ(errors[0].dump(), Json({{"projectId", "p1"},
                                    {"severity", "error"},
                                    {"message", "TypeError: boom at 12:00:01"},
                                    {"count", 1},
                                    {"location", ""},
                                    {"detail", ""}})
                                  .dump());
  EXPECT_EQ(errors[1]["count"], 2);  // the same message but for its time folds
  EXPECT_EQ(errors[2]["severity"], "warning");

  auto report = run("get_dev_server_errors", Json::object());
  ASSERT_TRUE(report) << report.error().message;
  ASSERT_EQ((*report)["devServers"].size(), 1u);
  const Json& server = (*report)["devServers"][0];
  EXPECT_EQ(server["projectId"], "p1");
  EXPECT_EQ(server["status"], "running");
  // The summary counts entries, not occurrences: the folded error has a count of 2 but adds one.
  // Without sinceMinutes the window is 5 minutes.
  EXPECT_EQ(server["summary"], "1 errors, 1 warnings in last 5 min");
  // Three error events but two entries, because a repeated message sends an event with a higher
  // count and adds no entry.
  ASSERT_EQ(server["errors"].size(), 2u);
  EXPECT_EQ(server["errors"][0]["count"], 2);
  EXPECT_TRUE(std::string(server["errors"][0]["lastSeen"]).ends_with("+00:00"));
  auto warnings =
      run("get_dev_server_errors", {{"projectId", "p1"}, {"severity", "warning"}, {"sinceMinutes", 10}});
  ASSERT_TRUE(warnings);
  // The severity filter narrows the list only. The summary below still counts the error as well as
  // the warning.
  EXPECT_EQ((*warnings)["devServers"][0]["errors"].size(), 1u);
  EXPECT_EQ((*warnings)["devServers"][0]["summary"], "1 errors, 1 warnings in last 10 min");
  // The window is signed: a negative one puts the cutoff ahead of every entry.
  auto ahead = run("get_dev_server_errors", {{"projectId", "p1"}, {"sinceMinutes", -10}});
  ASSERT_TRUE(ahead) << ahead.error().message;
  EXPECT_EQ((*ahead)["devServers"][0]["errors"].size(), 0u);
  EXPECT_EQ((*ahead)["devServers"][0]["summary"], "0 errors, 0 warnings in last -10 min");
  // An unknown project is answered with an empty list, not with an error.
  EXPECT_EQ(run("get_dev_server_errors", {{"projectId", "other"}}), Json({{"devServers", Json::array()}}));

  // Both pids are read before the stop, since the table entry is gone afterwards.
  const auto pid = pid_of("p1").value();
  const int child = std::stoi(output_group("p1", "^child pid (\\d+)$"));
  ASSERT_TRUE(testing::running(child));

  ASSERT_EQ(run("stop_dev_server", {{"projectId", "p1"}}), Json(nullptr));
  // The server's pid is also the id of its process group, so an empty group means that no member
  // is left. These checks do not poll, which requires stop_dev_server to return only after the
  // whole tree has ended.
  EXPECT_TRUE(testing::group_members(static_cast<int>(pid)).empty());
  EXPECT_FALSE(testing::running(child));
  EXPECT_FALSE(pid_of("p1"));
  ASSERT_TRUE(wait_events("p1", "stopped", 2));
  std::set<std::string> stopped;
  for (const auto& e : EventRecorder::of(recorder_.events(), "p1", "stopped")) stopped.insert(e["content"]);
  // One text comes from the stop command and the other from the watcher of the process exit. Their
  // order is not fixed, hence the set. 143 is 128 + 15, the shell's way to report an end by
  // SIGTERM.
  EXPECT_EQ(stopped, (std::set<std::string>{"Server stopped", "Process exited with code 143"}));

  EXPECT_EQ(error_of(run("stop_dev_server", {{"projectId", "p1"}})),
            "No dev server running for this project");
  EXPECT_EQ(run("get_dev_server_errors", Json::object()), Json({{"devServers", Json::array()}}));
}

// The first server's exit may be handled after the second has taken the same key. A watcher that
// removed the entry by key alone would then drop the new server, which would go on running without
// an entry to stop it by.
TEST_F(DevServerTest, AQuickRestartKeepsTheNewServer) {
  ASSERT_EQ(start("k", kServer), Json(nullptr));
  ASSERT_TRUE(wait_events("k", "ready", 1));
  const auto first = pid_of("k").value();
  ASSERT_EQ(run("stop_dev_server", {{"projectId", "k"}}), Json(nullptr));
  ASSERT_EQ(start("k", kServer), Json(nullptr));
  const auto second = pid_of("k").value();
  EXPECT_NE(first, second);

  // The first server's exit watcher reports its exit and leaves the new entry alone.
  ASSERT_TRUE(recorder_.wait_for([](const auto& ev) {
    // Waiting for the old server's exit report gives its watcher the time to act before the pid in
    // the table is compared below.
    for (const auto& e : EventRecorder::of(ev, "k", "stopped"))
      if (e["content"] == "Process exited with code 143") return true;
    return false;
  }));
  // A server announces itself at most twice, once per stream, so a third "ready" under this key
  // can only come from the second server.
  ASSERT_TRUE(wait_events("k", "ready", 3));
  // Only the new server is left to answer on one of the announced ports.
  EXPECT_TRUE(testing::eventually([&] {
    // The list mixes the ports of both servers, so each one is tried until one answers.
    for (const auto& e : EventRecorder::of(recorder_.events(), "k", "ready"))
      if (testing::http_get(e["port"]).find("fake dev server") != std::string::npos) return true;
    return false;
  }));
  EXPECT_EQ(pid_of("k"), second);
  auto report = run("get_dev_server_errors", {{"projectId", "k"}});
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["devServers"].size(), 1u);
  EXPECT_EQ(run("stop_dev_server", {{"projectId", "k"}}), Json(nullptr));
}

// The fixture ignores the polite signal here, so the stop has to go on to SIGKILL, again for the
// whole group and before the command returns. The exit code shows it: 137 is 128 + 9.
TEST_F(DevServerTest, ATreeThatIgnoresTermIsKilled) {
  ASSERT_EQ(start("s", kServer + " stubborn"), Json(nullptr));
  ASSERT_TRUE(wait_events("s", "ready", 1));
  const auto pid = pid_of("s").value();
  // The line with the child's pid may arrive after "ready", so it is waited for before it is
  // converted.
  ASSERT_TRUE(testing::eventually([&] { return !output_group("s", "^child pid (\\d+)$").empty(); }));
  const int child = std::stoi(output_group("s", "^child pid (\\d+)$"));
  ASSERT_EQ(run("stop_dev_server", {{"projectId", "s"}}), Json(nullptr));
  EXPECT_TRUE(testing::group_members(static_cast<int>(pid)).empty());
  EXPECT_FALSE(testing::running(child));
  ASSERT_TRUE(wait_events("s", "stopped", 2));
  std::set<std::string> stopped;
  for (const auto& e : EventRecorder::of(recorder_.events(), "s", "stopped")) stopped.insert(e["content"]);
  EXPECT_EQ(stopped, (std::set<std::string>{"Server stopped", "Process exited with code 137"}));
}

// What a server detaches is re-parented to the app (a child subreaper) instead of init, found by
// the mark in its environment, ended with the server, and reaped.
TEST_F(DevServerTest, StopEndsWhatTheServerDetached) {
  // This has to be in place before the daemon loses its parent: the kernel hands an orphan to its
  // nearest living subreaper ancestor at that moment, and otherwise to init.
  ASSERT_TRUE(platform::become_child_subreaper());
  ASSERT_EQ(start("d", kServer + " detach"), Json(nullptr));
  ASSERT_TRUE(wait_events("d", "ready", 1));
  ASSERT_TRUE(testing::eventually([&] { return !output_group("d", "^daemon pid (\\d+)$").empty(); }));
  const int helper = std::stoi(output_group("d", "^helper pid (\\d+)$"));
  const int daemon = std::stoi(output_group("d", "^daemon pid (\\d+)$"));
  ASSERT_TRUE(testing::eventually([&] { return testing::running(daemon) && testing::running(helper); }));
  EXPECT_TRUE(testing::eventually([&] { return testing::parent_of(daemon) == ::getpid(); }))
      << "the daemon is ours once its parent is gone";

  ASSERT_EQ(run("stop_dev_server", {{"projectId", "d"}}), Json(nullptr));
  EXPECT_FALSE(testing::running(helper));
  EXPECT_FALSE(testing::running(daemon));
  // A dead process keeps its /proc entry until its parent has waited for it. The parent is this
  // process by now, so a missing entry shows that the app did the reaping.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(daemon))) << "adopted and reaped";
  ASSERT_TRUE(wait_events("d", "stopped", 2));
}

// Nobody calls stop here, so the exit watcher alone has to report the end and free the key. That
// gives one "stopped" event, with the server's own exit code unchanged.
TEST_F(DevServerTest, AServerThatEndsByItselfLeavesNothingBehind) {
  ASSERT_EQ(start("e", kServer + " exit 3"), Json(nullptr));
  ASSERT_TRUE(wait_events("e", "stopped", 1));
  EXPECT_EQ(EventRecorder::of(recorder_.events(), "e", "stopped")[0]["content"],
            "Process exited with code 3");
  // The entry may go slightly later than the event, so its removal is polled.
  EXPECT_TRUE(testing::eventually([&] { return !pid_of("e"); }));
  EXPECT_EQ(start("e", kServer + " exit 0"), Json(nullptr));  // the key is free again
}

// npm would take a bare --port as an option of its own and passes on only what follows "--". Were
// the port 4321, the script would print "run dev -- --port 4321". Run as bin/dev, the same script
// gets "--port 4321" alone, so the program's name decides.
TEST_F(DevServerTest, PackageManagerRunsGetThePortAfterDoubleDash) {
  // A stand-in npm that prints what it was given.
  const auto npm = work_.path() / "npm";
  // The temporary stream closes the file at the end of this statement. Linux refuses to execute a
  // file that is still open for writing.
  std::ofstream(npm) << "#!/bin/sh\necho \"args: $*\"\necho \"PORT=$PORT\"\n";
  ::chmod(npm.c_str(), 0755);
  ASSERT_EQ(start("n", npm.string() + " run dev"), Json(nullptr));
  ASSERT_TRUE(wait_events("n", "stopped", 1));
  // The exit and the output are separate events, so "stopped" alone does not prove that both
  // printed lines were recorded.
  ASSERT_TRUE(
      recorder_.wait_for([](const auto& ev) { return EventRecorder::of(ev, "n", "output").size() >= 2; }));
  const std::string port = output_group("n", "^PORT=(\\d+)$");
  EXPECT_FALSE(port.empty());
  EXPECT_EQ(output_group("n", "^args: (.*)$"), "run dev -- --port " + port);

  // A program word with a slash is a file of the project folder, as a shell takes it.
  std::filesystem::create_directories(work_.path() / "bin");
  // The copy keeps the file's permissions, so it can be executed without another chmod.
  std::filesystem::copy_file(npm, work_.path() / "bin" / "dev");
  ASSERT_EQ(start("b", "bin/dev"), Json(nullptr));
  ASSERT_TRUE(wait_events("b", "stopped", 1));
  ASSERT_TRUE(
      recorder_.wait_for([](const auto& ev) { return EventRecorder::of(ev, "b", "output").size() >= 2; }));
  EXPECT_EQ(output_group("b", "^args: (.*)$"), "--port " + output_group("b", "^PORT=(\\d+)$"));
}

// A server under "dup" runs throughout, to show that a second start under a used key is refused,
// while all other failures use the key "bad" so that their traces can be searched for at the end.
TEST_F(DevServerTest, FailuresAnswerTheirTextsAndStartNothing) {
  ASSERT_EQ(start("dup", kServer), Json(nullptr));
  struct Case {
    std::string command, cwd, prefix;
  } cases[] = {
      {"   ", work_.path().string(), "Empty command"},
      {"no-such-program-velquist dev", work_.path().string(), "Cannot find 'no-such-program-velquist': "},
      {"bin/dev", work_.path().string(), "Cannot find 'bin/dev': "},
      {kServer, (work_.path() / "missing").string(), "Failed to spawn: "},
  };
  // Only the start of each text is compared, as what follows the colon is a detail that the test
  // does not fix. In the last row the program exists but the folder does not, so the failure comes
  // from the spawn and not from the lookup.
  for (const auto& c : cases) {
    auto r = run("start_dev_server", {{"projectId", "bad"}, {"command", c.command}, {"cwd", c.cwd}});
    EXPECT_TRUE(error_of(r).starts_with(c.prefix)) << error_of(r);
  }
  EXPECT_EQ(error_of(start("dup", kServer)), "Dev server already running for this project");
  EXPECT_EQ(error_of(run("stop_dev_server", {{"projectId", "never"}})),
            "No dev server running for this project");
  // Missing arguments must come back as an error result with some text.
  EXPECT_FALSE(error_of(run("start_dev_server", {{"projectId", "bad"}})).empty());
  EXPECT_FALSE(pid_of("bad"));
  // No event at all may name "bad", not even "starting", so a start has to announce nothing until
  // it has succeeded.
  for (const auto& e : recorder_.events()) EXPECT_NE(e.payload["projectId"], "bad") << e.payload.dump();
  EXPECT_EQ(run("stop_dev_server", {{"projectId", "dup"}}), Json(nullptr));
}

// The switch acts when a line is read. With it off the server still starts and reports "ready",
// but its error lines cause neither events nor entries.
TEST_F(DevServerTest, MonitoringSwitchOnlyGatesNewLines) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run("set_error_monitoring", {{"enabled", true}}), Json(nullptr));
  EXPECT_EQ(run("set_error_monitoring", {{"enabled", false}}), Json(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[velquist] error monitoring: enabled\n[velquist] error monitoring: disabled\n");
  ASSERT_EQ(start("quiet", kServer), Json(nullptr));
  ASSERT_TRUE(wait_events("quiet", "ready", 2));
  EXPECT_TRUE(EventRecorder::errors_of(recorder_.events(), "quiet").empty());
  auto report = run("get_dev_server_errors", {{"projectId", "quiet"}});
  ASSERT_TRUE(report);
  // The part "in last 5 min" is absent here, although the same request gives it in the first test,
  // where errors had been stored.
  EXPECT_EQ((*report)["devServers"][0]["summary"], "0 errors, 0 warnings");
  EXPECT_EQ(run("stop_dev_server", {{"projectId", "quiet"}}), Json(nullptr));
}

}  // namespace
}  // namespace velquist::processes
