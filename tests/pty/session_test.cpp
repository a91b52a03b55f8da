/*
 * Runs real shells and commands on real terminals and checks the events a session sends, how it
 * ends and which processes it leaves. Each test starts its program through the fixture, whose app
 * handle carries the session's events to a recorder. The tests then wait on recorded events or on
 * process state, since output and exits arrive from other threads. Calling release closes a
 * session and joins its reader, so what is checked after it no longer races with new events.
 */
#include "pty/session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pty/process_tree.h"
#include "pty/spawn.h"
#include "pty_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace velquist::pty {
namespace {

using namespace std::chrono_literals;
using testing::EventRecorder;
using testing::eventually;
using testing::pid_running;

// Subscribing needs the handle's event hub, so events_ is declared after app_. Members are
// destroyed in reverse order, so the recorder also goes before the hub it listens to.
class PtySessionTest : public ::testing::Test {
 protected:
  // An entry already in extra wins, because emplace leaves an existing key alone. The three PATH
  // folders are the "3 directories" that the spawn failure test expects in its message.
  platform::EnvMap env(platform::EnvMap extra = {}) {
    extra.emplace("PATH", "/usr/local/bin:/usr/bin:/bin");
    extra.emplace("HOME", home_.home().string());
    return extra;
  }

  // The id goes into both event contexts, so a script's output and its exit are found under the
  // same name in the recorder. Tests that start several scripts need a different id for each.
  Result<std::shared_ptr<PtySession>> run_script(const std::string& id, const std::string& script,
                                                 platform::EnvMap extra = {}, std::uint16_t cols = 80,
                                                 std::uint16_t rows = 24) {
    return spawn_command_session("/bin/sh", {"-c", script}, home_.home().string(), env(std::move(extra)),
                                 cols, rows,
                                 command_body(PtyEventContext::of(app_, id), PtyEventContext::of(app_, id)));
  }

  velquist::testing::ScopedEnv shell_{"SHELL", "/bin/sh"};
  velquist::testing::TempHome home_;
  runtime::AppHandle app_;
  EventRecorder events_{app_};
};

TEST_F(PtySessionTest, ShellEchoesWhatIsWrittenAndSendsNoExit) {
  auto session =
      spawn_shell_session(home_.home().string(), env(), 80, 24, PtyEventContext::of(app_, "shell-1"));
  ASSERT_TRUE(session) << session.error().message;
  // The quotes keep the terminal's echo of the input from matching.
  ASSERT_TRUE((*session)->write("echo mark''er-$((6*7))\n"));
  // The shell drops the empty quotes and computes 6*7, so the typed mark''er-$((6*7)) comes out as
  // marker-42.
  EXPECT_TRUE(events_.wait_for_output("shell-1", "marker-42")) << events_.output("shell-1");

  auto first = events_.events().front();
  EXPECT_EQ(first.name, "pty-output");
  // The keys are compared in order, and that order is not alphabetical, so this also checks that
  // the payload keeps the order of insertion.
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.payload.items()) keys.push_back(key);
  // "end" places the chunk in the session's kept output, so a late view draws nothing twice.
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "data", "end"}));

  // The shell ends by itself before release is called, so the check below covers a natural end and
  // not just a closed session.
  ASSERT_TRUE((*session)->write("exit\n"));
  EXPECT_TRUE(eventually([&] { return (*session)->child()->exited(); }));
  (*session)->release();  // joins the reader: every event it would send has been sent
  auto all = events_.events();
  EXPECT_EQ(testing::find_exit(all, "shell-1"), nullptr) << "a shell's end is not reported";
}

TEST_F(PtySessionTest, LargeOutputArrivesInOrderInBoundedChunks) {
  // The shell receives '\0' for tr, which turns each zero byte into an x. END shows that the tail
  // was not lost.
  auto session = run_script("big", "head -c 300000 /dev/zero | tr '\\0' x; printf END");
  ASSERT_TRUE(session) << session.error().message;
  ASSERT_TRUE(events_.wait_for_exit("big"));
  std::size_t chunks = 0;
  for (const auto& e : events_.events()) {
    if (e.name != "pty-output") continue;
    ++chunks;
    EXPECT_LE(testing::base64_decode(e.payload["data"]).size(), kPumpChunk);
  }
  // The output is 300003 bytes. With a chunk of 1000, for example, that needs at least 300000 /
  // 1000 + 1 = 301 events; the three bytes of END keep the bound true even when the division is
  // exact.
  EXPECT_GE(chunks, 300000 / kPumpChunk + 1);
  EXPECT_EQ(events_.output("big"), std::string(300000, 'x') + "END");
}

// A busy terminal's many small writes (the pty hands them over a few hundred bytes at a time)
// become few events: one per interval, or a full one, never one per read.
TEST_F(PtySessionTest, BusyOutputIsGatheredIntoFewEvents) {
  // Taken before the spawn, so the elapsed time covers every event and the bound below grows with
  // it on a slow machine.
  const auto started = std::chrono::steady_clock::now();
  auto session = run_script("busy", "i=0; while [ $i -lt 20000 ]; do echo \"line $i\"; i=$((i+1)); done");
  ASSERT_TRUE(session) << session.error().message;
  ASSERT_TRUE(events_.wait_for_exit("busy"));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  std::string expected;
  // The terminal turns each newline the script prints into a carriage return and a newline.
  for (int i = 0; i < 20000; ++i) expected += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(events_.output("busy"), expected);
  std::size_t events = 0;
  for (const auto& e : events_.events()) events += e.name == "pty-output";
  // The first event after a quiet spell goes at once; after it, one per interval at most,
  // besides those that filled a whole chunk.
  const auto intervals = static_cast<std::size_t>(elapsed / kPumpInterval);
  // Events one interval apart fit into 100 whole intervals at most 101 times, counting the one at
  // the start. Full chunks are added on top, and one more event is left as slack.
  EXPECT_LE(events, intervals + expected.size() / kPumpChunk + 2)
      << events << " events in " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
      << " ms";
}

TEST_F(PtySessionTest, ExitIsReportedAfterTheLastOutputWithItsCode) {
  struct Case {
    const char* script;
    int code;
  };
  // The reported code is not the program's own: exit 2 and a death by SIGKILL both arrive as 1.
  for (const Case& c : {Case{"printf last; exit 0", 0}, Case{"printf last; exit 2", 1},
                        Case{"printf last; kill -KILL $$", 1}}) {
    SCOPED_TRACE(c.script);
    // The recorder is shared by the three cases, so each needs its own id to keep their outputs
    // apart.
    const std::string id = std::string("exit-") + c.script;
    auto session = run_script(id, c.script);
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(events_.wait_for_exit(id), c.code);
    auto all = events_.events();
    const auto* exit = testing::find_exit(all, id);
    ASSERT_NE(exit, nullptr);
    // Both pointers lead into the same vector, so comparing addresses compares the order of
    // arrival.
    for (const auto& e : all) {
      if (e.name == "pty-output" && e.payload["sessionId"] == id)
        EXPECT_LT(&e, exit) << "output after the exit";
    }
    EXPECT_EQ(events_.output(id), "last");
  }
}

TEST_F(PtySessionTest, ExitIsSeenWhileABackgroundChildHoldsTheTerminal) {
  // The hang-up that the leader's exit sends its group is ignored, so the child stays.
  auto session = run_script("bg", "trap '' HUP; sleep 300 & echo bg=$!; exit 3");
  ASSERT_TRUE(session) << session.error().message;
  // The exit arrives while sleep still holds the terminal open, so it cannot depend on the
  // terminal reaching its end of file.
  EXPECT_EQ(events_.wait_for_exit("bg"), 1);
  const std::string out = events_.output("bg");
  auto at = out.find("bg=");
  ASSERT_NE(at, std::string::npos) << out;
  // Skips the three characters of "bg="; atoi stops at the line end, so "bg=1234" gives 1234.
  // Without digits it gives 0, which the next line rejects.
  const pid_t background = std::atoi(out.c_str() + at + 3);
  ASSERT_GT(background, 0);
  EXPECT_TRUE(pid_running(background));
  (*session)->release();
  EXPECT_TRUE(eventually([&] { return !pid_running(background); })) << "the release left a process behind";
}

TEST_F(PtySessionTest, SizeAndResizeReachTheProgram) {
  // stty prints rows before columns, so 120 columns by 40 rows read "40 120". The script then
  // blocks in read, and the newline is sent after the resize, so the second stty sees the new
  // size.
  auto session = run_script("size", "stty size; read line; stty size", {}, 120, 40);
  ASSERT_TRUE(session) << session.error().message;
  ASSERT_TRUE(events_.wait_for_output("size", "40 120")) << events_.output("size");
  ASSERT_TRUE((*session)->resize(100, 30));
  ASSERT_TRUE((*session)->write("\n"));
  EXPECT_TRUE(events_.wait_for_output("size", "30 100")) << events_.output("size");
}

TEST_F(PtySessionTest, TermDefaultsToXtermAndTheMapWins) {
  // The fixture's environment has no TERM, so the first script shows the default and the second
  // shows the map's value.
  auto plain = run_script("term-a", "echo \"term=$TERM\"");
  auto dumb = run_script("term-b", "echo \"term=$TERM\"", {{"TERM", "dumb"}});
  ASSERT_TRUE(plain && dumb);
  EXPECT_TRUE(events_.wait_for_output("term-a", "term=xterm-256color")) << events_.output("term-a");
  EXPECT_TRUE(events_.wait_for_output("term-b", "term=dumb")) << events_.output("term-b");
}

TEST_F(PtySessionTest, SpawnFailuresLeaveNothingBehind) {
  struct Case {
    std::string program, cwd, message;
  };
  const std::string home = home_.home().string();
  // The cases fail at different steps: finding the program, entering the folder and running the
  // file. Only the start of each message is compared.
  for (const Case& c : {
           Case{"no-such-program-xyz", home,
                "Failed to spawn command: 'no-such-program-xyz' not found in PATH. Searched 3 directories."},
           Case{"/bin/true", home + "/missing",
                "Failed to spawn command: cannot enter " + home + "/missing: No such file or directory"},
           Case{home, home, "Failed to spawn command: Permission denied"},  // a folder cannot be run
       }) {
    auto session = spawn_command_session(c.program, {}, c.cwd, env(), 80, 24, command_body({}, {}));
    ASSERT_FALSE(session) << c.program;
    EXPECT_EQ(session.error().message.substr(0, c.message.size()), c.message);
  }
  auto shell = spawn_shell_session(home + "/missing", env(), 80, 24, PtyEventContext::of(app_, "x"));
  ASSERT_FALSE(shell);
  EXPECT_TRUE(shell.error().message.starts_with("Failed to spawn shell: cannot enter "))
      << shell.error().message;
  // Only the shell attempt was given this fixture's event context, so this shows that a failed
  // shell start reports neither output nor exit.
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(PtySessionTest, ReleaseEndsAProgramThatIgnoresHangupAndTerm) {
  // Ignored signals stay ignored in child processes, even across exec, so the background sleep
  // resists HUP and TERM just as the shell does.
  auto session =
      run_script("stubborn", "trap '' HUP TERM; sleep 300 & echo ready; while :; do sleep 1; done");
  ASSERT_TRUE(session) << session.error().message;
  ASSERT_TRUE(events_.wait_for_output("stubborn", "ready"));
  const pid_t leader = (*session)->child_pid();
  // Collected before the release, because afterwards the session can no longer list them. The
  // shell and the background sleep make at least two.
  auto members = session_members(leader);
  ASSERT_GE(members.size(), 2u);

  const auto started = std::chrono::steady_clock::now();
  (*session)->release();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, 10s) << "release waits only its grace periods (about 3 s)";
  EXPECT_TRUE(session_members(leader).empty());
  for (pid_t pid : members) EXPECT_FALSE(pid_running(pid)) << pid;
  EXPECT_TRUE(testing::find_exit(events_.events(), "stubborn")) << "the exit is sent before release returns";
}

TEST_F(PtySessionTest, AWriteToAProgramThatDoesNotReadEndsWhenTheSessionIsReleased) {
  // In raw mode the terminal's input fills up; a cooked one with echo would take (and drop) it all.
  auto session = run_script("deaf", "stty raw -echo; echo ready; exec sleep 300");
  ASSERT_TRUE(session) << session.error().message;
  ASSERT_TRUE(events_.wait_for_output("deaf", "ready"));
  // Atomic because the main thread polls it while the writer sets it. The result in written is
  // plain and is read only after the join.
  std::atomic<pid_t> writer_tid = 0;
  std::optional<Status> written;
  std::jthread writer([&] {
    writer_tid = ::gettid();
    // One mebibyte is far more than the terminal's input queue holds, so the write has to wait for
    // a reader that never comes.
    written = (*session)->write(std::string(1 << 20, 'y'));
  });
  // Released only once the writer waits on the full terminal, however slowly it got there.
  ASSERT_TRUE(eventually([&] { return writer_tid != 0 && testing::thread_in_poll(writer_tid); }));
  (*session)->release();
  writer.join();
  ASSERT_TRUE(written.has_value());
  ASSERT_FALSE(*written);
  EXPECT_TRUE(written->error().message.starts_with("PTY write: ")) << written->error().message;
  // Once the session is released, later calls fail at once with a fixed message, whereas only the
  // prefix is fixed for the interrupted write.
  EXPECT_EQ((*session)->write("more").error().message, "PTY write: the session is closed");
  EXPECT_EQ((*session)->resize(80, 24).error().message, "PTY resize: the session is closed");
}

}  // namespace
}  // namespace velquist::pty
