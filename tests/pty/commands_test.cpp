/*
 * Drives terminal sessions through the command dispatcher as a client would, with real shells and
 * programs behind them. Commands answer with a session ID, null or an error, while output and
 * exits arrive later as events, so tests wait for an event before they judge what was printed. A
 * session stays listed after its program has ended, until it is killed. The last test calls the
 * write function directly from a second thread, to block one terminal while the others are used.
 */
#include "pty/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "dispatch/dispatch_support.h"
#include "pty_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace velquist::pty {
namespace {

using namespace std::chrono_literals;
using app::testing::call;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class PtyCommands : public app::testing::DispatchTest {
 protected:
  // Tests leave sessions behind, both ended and running; they are killed here, while the members
  // they depend on still exist.
  void TearDown() override {
    for (const auto& id : ptys_->ids()) (void)pty_kill(id, *ptys_);
  }

  // A failed spawn is reported but does not stop the test, since ASSERT macros cannot be used in a
  // function that returns a value. The caller then goes on with an empty ID.
  std::string spawn_command(const Json& args) {
    auto id = call(dispatcher_, "pty_spawn_command", args);
    EXPECT_TRUE(id) << id.error().message;
    return id ? id->get<std::string>() : "";
  }

  // A failed call gives null, which differs from an empty array, so it cannot pass for an empty
  // list.
  Json list() { return call(dispatcher_, "pty_list_sessions", Json::object()).value_or(Json()); }

  // A fixed shell keeps the tests independent of the login shell of whoever runs them.
  velquist::testing::ScopedEnv shell_{"SHELL", "/bin/sh"};
  velquist::testing::TempHome home_;
  std::shared_ptr<PtyManager> ptys_ = app_.state->state<PtyManager>();
  testing::EventRecorder events_{app_};
};

TEST_F(PtyCommands, ShellSessionLifecycleThroughTheDispatcher) {
  EXPECT_EQ(list(), Json::array());
  CaptureStderr();
  auto id =
      call(dispatcher_, "pty_spawn", Json{{"workstreamId", "ws-1"}, {"worktreePath", home_.home().string()}});
  const std::string log = GetCapturedStderr();
  ASSERT_TRUE(id) << id.error().message;
  const std::string sid = id->get<std::string>();
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(std::regex_match(
      sid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_NE(
      log.find("[velquist] PTY spawned: session=" + sid + " workstream=ws-1 cwd=" + home_.home().string()),
      std::string::npos)
      << log;
  EXPECT_EQ(list(), Json::array({sid}));

  // The terminal echoes the typed line, so the quotes matter: the echo shows ab''cd, and only the
  // shell's own output can hold "abcd".
  EXPECT_EQ(call(dispatcher_, "pty_write", Json{{"sessionId", sid}, {"data", "echo ab''cd; exit\n"}}),
            Json(nullptr));
  // Writing nothing is a success, not an error.
  EXPECT_EQ(call(dispatcher_, "pty_write", Json{{"sessionId", sid}, {"data", ""}}), Json(nullptr));
  EXPECT_TRUE(events_.wait_for_output(sid, "abcd"));
  EXPECT_EQ(call(dispatcher_, "pty_resize", Json{{"sessionId", sid}, {"cols", 100}, {"rows", 30}}),
            Json(nullptr));

  // The shell has exited; the session stays listed until it is killed.
  EXPECT_TRUE(testing::eventually([&] { return ptys_->find(sid)->child()->exited(); }));
  EXPECT_EQ(list(), Json::array({sid}));

  CaptureStderr();
  EXPECT_EQ(call(dispatcher_, "pty_kill", Json{{"sessionId", sid}}), Json(nullptr));
  EXPECT_NE(GetCapturedStderr().find("[velquist] PTY killed: session=" + sid), std::string::npos);
  // The first kill removed the session, so a second one finds nothing.
  EXPECT_EQ(call(dispatcher_, "pty_kill", Json{{"sessionId", sid}}).error().message,
            "PTY session not found: " + sid);
  EXPECT_EQ(list(), Json::array());
}

// Two sessions share the key "k" and still get their own IDs and sizes, so the key does not
// identify a session. The first gives no size and gets the default.
TEST_F(PtyCommands, CommandSessionDefaultsLogAndExit) {
  CaptureStderr();
  const std::string a = spawn_command(
      {{"sessionKey", "k"}, {"program", "stty"}, {"args", {"size"}}, {"cwd", home_.home().string()}});
  const std::string b = spawn_command({{"sessionKey", "k"},
                                       {"program", "stty"},
                                       {"args", {"size"}},
                                       {"cwd", home_.home().string()},
                                       {"cols", 120},
                                       {"rows", 40}});
  const std::string c =
      spawn_command({{"sessionKey", "bare"}, {"program", "true"}, {"args", Json::array()}, {"cwd", "/"}});
  const std::string log = GetCapturedStderr();
  EXPECT_NE(log.find("[velquist] PTY command spawned: session=" + a + " key=k cmd=stty size\n"),
            std::string::npos)
      << log;
  // With no arguments the blank after the program's name remains, hence "true \n".
  EXPECT_NE(log.find("[velquist] PTY command spawned: session=" + c + " key=bare cmd=true \n"),
            std::string::npos)
      << log;

  EXPECT_EQ(events_.wait_for_exit(a), 0);
  EXPECT_EQ(events_.wait_for_exit(b), 0);
  EXPECT_EQ(events_.wait_for_exit(c), 0);
  // stty prints rows before columns: 24 rows by 80 columns by default, and 40 by 120 for the
  // second session.
  EXPECT_NE(events_.output(a).find("24 80"), std::string::npos) << events_.output(a);
  EXPECT_NE(events_.output(b).find("40 120"), std::string::npos) << events_.output(b);
  EXPECT_EQ(list().size(), 3u) << "exited programs stay listed";
}

// What a program printed before any view attached is kept, and each event's "end" says where it
// lies in that output, so a late view can join the kept bytes with the live events exactly.
TEST_F(PtyCommands, ScrollbackKeepsTheOutputAndEventsSayWhereTheyEnd) {
  const std::string sid = spawn_command({{"sessionKey", "k"},
                                         {"program", "/bin/sh"},
                                         {"args", {"-c", "printf 'ready banner\\n'; seq 1 3000"}},
                                         {"cwd", home_.home().string()}});
  // The kept bytes and the events are compared only after the exit, when no more output is
  // expected.
  ASSERT_EQ(events_.wait_for_exit(sid), 0);
  auto kept = call(dispatcher_, "pty_scrollback", Json{{"sessionId", sid}});
  ASSERT_TRUE(kept) << kept.error().message;
  const std::string bytes = testing::base64_decode((*kept)["data"].get<std::string>());
  EXPECT_EQ(bytes, events_.output(sid));
  // The program prints "\n" and the terminal turns it into "\r\n", so the kept bytes are what the
  // terminal sent, not what the program wrote.
  EXPECT_TRUE(bytes.starts_with("ready banner\r\n1\r\n")) << bytes.substr(0, 40);
  std::uint64_t last_end = 0, printed = 0;
  for (const auto& event : events_.events()) {
    if (event.name != "pty-output" || event.payload["sessionId"] != sid) continue;
    printed += testing::base64_decode(event.payload["data"].get<std::string>()).size();
    last_end = event.payload["end"].get<std::uint64_t>();
    // "end" counts the session's bytes up to and including this event: if the first event held 14
    // bytes and the next 3, their ends would be 14 and 17. A gap or a repeat would break the sum.
    EXPECT_EQ(last_end, printed);
  }
  // The kept output reaches exactly as far as the last event, so a view that starts from it would
  // skip events whose end is not beyond this number.
  EXPECT_EQ((*kept)["end"].get<std::uint64_t>(), last_end);
  EXPECT_EQ(call(dispatcher_, "pty_scrollback", Json{{"sessionId", "nope"}}).error().message,
            "PTY session not found: nope");
}

TEST_F(PtyCommands, FailureTexts) {
  const Json bad_id = {{"sessionId", "nope"}};
  EXPECT_EQ(call(dispatcher_, "pty_write", Json{{"sessionId", "nope"}, {"data", "x"}}).error().message,
            "PTY session not found: nope");
  EXPECT_EQ(
      call(dispatcher_, "pty_resize", Json{{"sessionId", "nope"}, {"cols", 1}, {"rows", 1}}).error().message,
      "PTY session not found: nope");
  EXPECT_EQ(call(dispatcher_, "pty_kill", bad_id).error().message, "PTY session not found: nope");

  auto shell =
      call(dispatcher_, "pty_spawn", Json{{"workstreamId", "w"}, {"worktreePath", "/no/such/folder"}});
  ASSERT_FALSE(shell);
  EXPECT_EQ(shell.error().message,
            "Failed to spawn shell: cannot enter /no/such/folder: No such file or directory");

  // 70000 is more than the 65535 that a terminal's size fields can hold, so the argument is
  // refused instead of being cut down to a wrong width.
  auto wide = call(
      dispatcher_, "pty_spawn_command",
      Json{{"sessionKey", "k"}, {"program", "true"}, {"args", Json::array()}, {"cwd", "/"}, {"cols", 70000}});
  ASSERT_FALSE(wide);
  EXPECT_TRUE(wide.error().message.starts_with("invalid args `cols` for command `pty_spawn_command`"))
      << wide.error().message;
  // None of the failed calls may leave a session or an event behind.
  EXPECT_EQ(list(), Json::array());
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(PtyCommands, AStuckTerminalDoesNotHoldUpTheOthers) {
  // A program in raw mode that never reads: its terminal fills up and a big write waits on it.
  const std::string deaf = spawn_command({{"sessionKey", "deaf"},
                                          {"program", "sh"},
                                          {"args", {"-c", "stty raw -echo; echo ready; exec sleep 300"}},
                                          {"cwd", "/"}});
  const std::string cat =
      spawn_command({{"sessionKey", "cat"}, {"program", "cat"}, {"args", Json::array()}, {"cwd", "/"}});
  // "ready" is printed after stty, so raw mode is on before the big write starts.
  ASSERT_TRUE(events_.wait_for_output(deaf, "ready"));
  // The kernel's thread ID, needed to look up what the writer is doing from outside; 0 means that
  // it has not started yet.
  std::atomic<pid_t> writer_tid = 0;
  std::atomic<bool> stuck_done = false;
  std::optional<Status> stuck;
  std::jthread writer([&] {
    writer_tid = ::gettid();
    // 1 MiB is far more than a terminal buffers for a program that does not read, so the call has
    // to wait for room.
    stuck = pty_write(deaf, std::string(1 << 20, 'y'), *ptys_);
    stuck_done = true;
  });
  // The commands below prove something only if the write is already blocked, so the test first
  // waits until the writer sits in poll.
  ASSERT_TRUE(testing::eventually([&] { return writer_tid != 0 && testing::thread_in_poll(writer_tid); }));

  // Meanwhile every other command answers.
  EXPECT_EQ(list().size(), 2u);
  EXPECT_EQ(call(dispatcher_, "pty_write", Json{{"sessionId", cat}, {"data", "ping\n"}}), Json(nullptr));
  EXPECT_TRUE(events_.wait_for_output(cat, "ping\r\nping"));  // the echo, then cat's copy
  EXPECT_EQ(call(dispatcher_, "pty_resize", Json{{"sessionId", deaf}, {"cols", 90}, {"rows", 20}}),
            Json(nullptr));
  EXPECT_EQ(call(dispatcher_, "pty_kill", Json{{"sessionId", cat}}), Json(nullptr));

  // Killing the stuck session wakes its writer.
  EXPECT_EQ(call(dispatcher_, "pty_kill", Json{{"sessionId", deaf}}), Json(nullptr));
  // The join comes after the kill, as the write would otherwise stay blocked while the sleep
  // lasts. It also makes it valid to read the result, which is not atomic.
  writer.join();
  ASSERT_TRUE(stuck.has_value());
  ASSERT_FALSE(*stuck);
  EXPECT_TRUE(stuck->error().message.starts_with("PTY write: ")) << stuck->error().message;
  // A program ended by a signal has no exit code of its own and is reported as 1.
  EXPECT_EQ(events_.wait_for_exit(deaf), 1) << "sleep ended by a signal";
}

}  // namespace
}  // namespace velquist::pty
