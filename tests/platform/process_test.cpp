#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/temp_home.h"

namespace velquist::platform {
namespace {

using namespace std::chrono_literals;
using velquist::testing::TempDir;

ProcessSpec sh(std::string script) {
  return ProcessSpec{.program = "sh", .args = {"-c", std::move(script)}};
}

// Running and not a zombie: a reparented child may sit unreaped if nobody reaps in this container.
bool pid_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return false;
  char state = text[paren + 2];
  return state != 'Z' && state != 'X';
}

bool eventually_gone(pid_t pid, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (pid_running(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void write_script(const std::filesystem::path& path, const std::string& body, mode_t mode = 0755) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

// Reads one line from fd (blocking).
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

TEST(RunProcess, CapturesLargeOutputOnBothStreamsWithoutDeadlock) {
  // stderr fills first: a runner that reads stdout to its end before stderr would hang here.
  auto launch = sh("head -c 2097152 /dev/zero | tr '\\0' e >&2; head -c 1572864 /dev/zero | tr '\\0' o");
  launch.timeout = 60s;
  auto out = run_process(launch);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_FALSE(out->timed_out);
  EXPECT_TRUE(out->success());
  EXPECT_EQ(out->err, std::string(2097152, 'e'));
  EXPECT_EQ(out->out, std::string(1572864, 'o'));
}

TEST(RunProcess, ReportsExitCodesAndSignals) {
  struct Case {
    std::string script;
    int exit_code;
    int term_signal;
  };
  for (const Case& c : {Case{"exit 0", 0, 0}, Case{"exit 3", 3, 0}, Case{"exit 255", 255, 0},
                        Case{"kill -TERM $$", -1, SIGTERM}, Case{"kill -KILL $$", -1, SIGKILL}}) {
    auto out = run_process(sh(c.script));
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(out->term_signal, c.term_signal) << c.script;
    EXPECT_EQ(out->success(), c.exit_code == 0) << c.script;
  }
}

TEST(RunProcess, FailsWithTheSystemTextWhenTheProgramCannotStart) {
  TempDir dir;
  write_script(dir.path() / "not-executable", "exit 0", 0644);
  struct Case {
    ProcessSpec launch;
    std::string text;
  };
  const Case cases[] = {
      {ProcessSpec{.program = "velquist-no-such-program"}, "No such file or directory"},
      {ProcessSpec{.program = "/nonexistent/velquist"}, "No such file or directory"},
      {ProcessSpec{.program = (dir.path() / "not-executable").string()}, "Permission denied"},
      {ProcessSpec{.program = "true", .cwd = dir.path() / "missing"}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto out = run_process(c.launch);
    ASSERT_FALSE(out) << c.launch.program;
    EXPECT_NE(out.error().message.find(c.text), std::string::npos) << out.error().message;
    // Only the system's reason: callers put it after their own wording.
    EXPECT_EQ(out.error().kind, ErrorKind::failed_to_start);
    EXPECT_FALSE(out.error().message.starts_with("failed to start")) << out.error().message;
    auto pid = spawn_process(c.launch);
    ASSERT_FALSE(pid);
    EXPECT_NE(pid.error().message.find(c.text), std::string::npos) << pid.error().message;
    EXPECT_EQ(pid.error().kind, ErrorKind::failed_to_start);
  }
  auto missing_cwd = run_process(cases[3].launch);
  EXPECT_NE(missing_cwd.error().message.find((dir.path() / "missing").string()), std::string::npos);
}

TEST(RunProcess, RunsInTheGivenFolderWithTheGivenEnvironment) {
  TempDir dir;
  auto pwd = run_process(ProcessSpec{.program = "pwd", .cwd = dir.path()});
  ASSERT_TRUE(pwd) << pwd.error().message;
  EXPECT_EQ(pwd->out, std::filesystem::canonical(dir.path()).string() + "\n");

  // The environment is the child's whole environment, and its PATH (not ours) finds the program.
  std::filesystem::create_directory(dir.path() / "bin");
  std::filesystem::create_symlink("/usr/bin/env", dir.path() / "bin" / "vq-print-env");
  const std::string path = (dir.path() / "bin").string();
  auto env = run_process(
      ProcessSpec{.program = "vq-print-env", .env = Environment{{"FOO", "a b=c"}, {"PATH", path}}});
  ASSERT_TRUE(env) << env.error().message;
  EXPECT_EQ(env->out, "FOO=a b=c\nPATH=" + path + "\n");
  EXPECT_FALSE(run_process(ProcessSpec{.program = "vq-print-env"}));

  // PWD names the folder the child works in, not the one we were started from: some CLIs
  // (opencode) take it over their real working folder.
  auto moved = run_process(ProcessSpec{
      .program = "vq-print-env", .cwd = dir.path(), .env = Environment{{"PATH", path}, {"PWD", "/"}}});
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->out, "PATH=" + path + "\nPWD=" + dir.path().string() + "\n");
}

TEST(RunProcess, FeedsStdinDataAndOtherwiseGivesDevNull) {
  std::string data(1 << 20, 'x');
  for (std::size_t i = 0; i < data.size(); i += 97) data[i] = '\n';
  auto echoed = run_process(ProcessSpec{.program = "cat", .stdin_data = data});
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ(echoed->out.size(), data.size());
  EXPECT_TRUE(echoed->out == data);

  auto empty = run_process(ProcessSpec{.program = "cat", .timeout = 10s});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_FALSE(empty->timed_out);
  EXPECT_EQ(empty->out, "");

  // A child that never reads its input must not break the runner (EPIPE, not SIGPIPE).
  auto ignored = run_process(ProcessSpec{.program = "true", .stdin_data = data, .timeout = 10s});
  ASSERT_TRUE(ignored) << ignored.error().message;
  EXPECT_TRUE(ignored->success());
}

TEST(RunProcess, TimeLimitEndsTheWholeGroup) {
  auto launch = sh("sleep 100 & echo $!; sleep 100");
  launch.timeout = 300ms;
  auto out = run_process(launch);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->timed_out);
  EXPECT_FALSE(out->success());
  EXPECT_EQ(out->term_signal, SIGTERM);
  pid_t grandchild = std::stoi(out->out);
  EXPECT_TRUE(eventually_gone(grandchild));

  // A child that closed its outputs still ends at the limit.
  auto quiet = sh("exec >/dev/null 2>&1; sleep 100");
  quiet.timeout = 300ms;
  auto q = run_process(quiet);
  ASSERT_TRUE(q) << q.error().message;
  EXPECT_TRUE(q->timed_out);
}

// The children below wait on a fifo that nobody opens for writing: they end only when ended.
class EndingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0); }
  // A shell that starts `cat` on the fifo, writes the cat's pid to `pid_file`, and waits for it.
  ProcessSpec waiting(const std::filesystem::path& pid_file, const std::string& before = "") const {
    return sh(before + "cat '" + fifo_.string() + "' & echo $! > '" + pid_file.string() + "'; wait");
  }
  pid_t started(const std::filesystem::path& pid_file) const {
    pid_t pid = -1;
    velquist::testing::eventually([&] {
      std::ifstream in(pid_file);
      return static_cast<bool>(in >> pid);
    });
    return pid;
  }
  TempDir dir_;
  std::filesystem::path fifo_ = dir_.path() / "never";
};

TEST_F(EndingTest, TermComesFirstAndKillOnlyAfterTheGrace) {
  // A child that cleans up on TERM (as git removes its lock files) gets to do so.
  const auto cleaned = dir_.path() / "cleaned";
  auto polite = waiting(dir_.path() / "p1", "trap 'echo done > " + cleaned.string() + "; exit 7' TERM; ");
  polite.timeout = 200ms;
  auto out = run_process(polite);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->exit_code, 7);
  EXPECT_TRUE(std::filesystem::exists(cleaned));
  ASSERT_EQ(out->left_running.size(), 1u) << "the cat, waiting on the fifo";
  EXPECT_EQ(out->left_running[0], (std::vector<std::string>{"cat", fifo_.string()}));

  // One that ignores TERM is killed after the grace.
  auto stubborn = waiting(dir_.path() / "p2", "trap '' TERM; ");
  stubborn.timeout = 200ms;
  auto killed = run_process(stubborn);
  ASSERT_TRUE(killed);
  EXPECT_TRUE(killed->timed_out);
  EXPECT_EQ(killed->term_signal, SIGKILL);
}

TEST_F(EndingTest, ACancelEndsTheRunningGroupOrKeepsTheNextRunFromStarting) {
  auto token = std::make_shared<CancelToken>();
  const auto pid_file = dir_.path() / "cat.pid";
  std::optional<Result<ProcessOutput>> out;
  std::thread runner([&] {
    CancelScope scope(token);
    out = run_process(waiting(pid_file));
  });
  const pid_t cat = started(pid_file);
  ASSERT_GT(cat, 0);
  token->cancel();
  runner.join();
  ASSERT_TRUE(*out) << (*out).error().message;
  EXPECT_TRUE((*out)->cancelled);
  EXPECT_FALSE((*out)->timed_out);
  EXPECT_FALSE((*out)->success());
  EXPECT_TRUE(eventually_gone(cat));

  // The cancel is spent on the run it ended: the call's next step (its clean-up) runs.
  {
    CancelScope scope(token);
    auto after = run_process(sh("echo ran"));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->success());
    EXPECT_EQ(after->out, "ran\n");
  }

  // A cancel between two steps keeps the next one from starting at all.
  auto idle = std::make_shared<CancelToken>();
  idle->cancel();
  CancelScope scope(idle);
  const auto marker = dir_.path() / "ran";
  auto refused = run_process(sh("touch '" + marker.string() + "'"));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->cancelled);
  EXPECT_FALSE(std::filesystem::exists(marker));
  auto next = run_process(sh("touch '" + marker.string() + "'"));
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->success());
}

TEST_F(EndingTest, AtExitEveryRunningChildIsEndedAndNothingNewStarts) {
  std::vector<std::optional<Result<ProcessOutput>>> outs(2);
  std::vector<std::thread> runners;
  for (int i = 0; i < 2; ++i) {
    runners.emplace_back([&, i] { outs[i] = run_process(waiting(dir_.path() / std::to_string(i))); });
  }
  const pid_t cats[] = {started(dir_.path() / "0"), started(dir_.path() / "1")};
  EXPECT_EQ(running_children(), 2u);
  EXPECT_EQ(end_running_children(10s), 0u);
  for (auto& r : runners) r.join();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(*outs[i]);
    EXPECT_TRUE((*outs[i])->cancelled);
    EXPECT_TRUE(eventually_gone(cats[i]));
  }
  auto late = run_process(sh("true"));
  resume_running_children();
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->cancelled) << "a run that begins during the exit does not start";
  auto again = run_process(sh("true"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->success());
}

TEST(RunProcess, ChildStartsClean) {
  ignore_sigpipe();
  int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 3);
  // grep reads its own status once exec has made it the shell's process: the shell itself blocks
  // signals around its waits, which a read of its status from a child would catch.
  auto out = run_process(sh("ls /proc/$$/fd; exec grep -E '^(SigIgn|SigBlk)' /proc/self/status"));
  ::close(leaked);
  ASSERT_TRUE(out) << out.error().message;
  // Signals 32 and 33 belong to the C library, which neither lets us reset them nor uses their
  // inherited state; only the ordinary signals (1-31) must come to the program as defaults.
  auto lines = out->out;
  auto ign_at = lines.find("SigIgn:\t");
  ASSERT_NE(ign_at, std::string::npos) << lines;
  auto ignored = std::stoull(lines.substr(ign_at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & 0x7fffffffull, 0u) << lines;
  EXPECT_EQ(lines.substr(0, ign_at), "0\n1\n2\nSigBlk:\t0000000000000000\n");
}

TEST(SpawnProcess, ChildHasItsOwnGroupOrSession) {
  for (bool new_session : {false, true}) {
    auto launch = ProcessSpec{.program = "sleep", .args = {"100"}, .new_session = new_session};
    auto pid = spawn_process(launch);
    ASSERT_TRUE(pid) << pid.error().message;
    EXPECT_EQ(::getpgid(*pid), *pid);
    EXPECT_EQ(::getsid(*pid) == *pid, new_session);
    EXPECT_TRUE(process_group_alive(*pid));
    ::kill(*pid, SIGKILL);
    auto ended = wait_process(*pid);
    ASSERT_TRUE(ended) << ended.error().message;
    EXPECT_EQ(ended->term_signal, SIGKILL);
  }
  // Input text and time limits belong to run_process; spawn_process must not drop them silently.
  EXPECT_FALSE(spawn_process(ProcessSpec{.program = "true", .timeout = 1s}));
  EXPECT_FALSE(spawn_process(ProcessSpec{.program = "true", .stdin_data = "x"}));
}

TEST(SpawnProcess, WritesToTheGivenDescriptorsAndWaitGivesTheExitCode) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto pid = spawn_process(sh("echo hello; exit 7"), SpawnIo{.stdout_fd = fds[1]});
  ::close(fds[1]);
  ASSERT_TRUE(pid) << pid.error().message;
  EXPECT_EQ(read_line(fds[0]), "hello");
  ::close(fds[0]);
  auto ended = wait_process(*pid);
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->exit_code, 7);
  EXPECT_FALSE(wait_process(*pid));  // already reaped
}

// A session leader with a child, both ignoring TERM; answers once the trap is in place.
Result<pid_t> spawn_group_ignoring_term() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("no pipe");
  auto launch = sh("trap '' TERM; sleep 100 & echo ready; wait");
  launch.new_session = true;
  auto pid = spawn_process(launch, SpawnIo{.stdout_fd = fds[1]});
  ::close(fds[1]);
  if (pid && read_line(fds[0]) != "ready") return fail("the group never got ready");
  ::close(fds[0]);
  return pid;
}

TEST(StopProcessGroup, EndsAGroupThatIgnoresTerm) {
  auto pid = spawn_group_ignoring_term();
  ASSERT_TRUE(pid) << pid.error().message;
  ASSERT_TRUE(process_group_alive(*pid));

  EXPECT_TRUE(stop_process_group(*pid, 200ms));
  EXPECT_FALSE(process_group_alive(*pid));
  EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), -1);  // the leader was reaped
  EXPECT_EQ(errno, ECHILD);
}

TEST(EndProcessGroup, EndsTheGroupAndLeavesTheLeaderToItsWaiter) {
  auto pid = spawn_group_ignoring_term();
  ASSERT_TRUE(pid) << pid.error().message;

  EXPECT_TRUE(end_process_group(*pid, 200ms));
  EXPECT_FALSE(process_group_alive(*pid));
  auto ended = wait_process(*pid);  // still there to be reaped, by whoever waits for it
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->term_signal, SIGKILL);
}

TEST(StopProcessGroup, AGroupOfOnlyAZombieCountsAsGone) {
  auto pid = spawn_process(ProcessSpec{.program = "true"});
  ASSERT_TRUE(pid) << pid.error().message;
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, *pid, &info, WEXITED | WNOWAIT), 0);  // exited, not reaped
  EXPECT_FALSE(process_group_alive(*pid));
  EXPECT_TRUE(stop_process_group(*pid, 100ms));
  EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), -1);
}

TEST(SpawnProcess, ChildDiesWithItsParent) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    ::close(fds[0]);
    auto pid = spawn_process(ProcessSpec{.program = "sleep", .args = {"100"}});
    pid_t value = pid ? *pid : -1;
    [[maybe_unused]] auto n = ::write(fds[1], &value, sizeof value);
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t sleeper = -1;
  ASSERT_EQ(::read(fds[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
  ::close(fds[0]);
  ::waitpid(helper, nullptr, 0);
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(eventually_gone(sleeper));
}

TEST(FindProgram, LooksOnlyInAbsolutePathEntriesForExecutableFiles) {
  TempDir dir;
  auto a = dir.path() / "a";
  auto b = dir.path() / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  std::filesystem::create_directories(a / "tool-dir");
  write_script(a / "tool", "", 0644);  // not executable: skipped
  write_script(b / "tool", "");
  write_script(dir.path() / "here", "");
  std::filesystem::create_directories(b / "tool-dir");
  const std::string path = a.string() + "::" + b.string();

  EXPECT_EQ(find_program("tool", path), b / "tool");
  EXPECT_EQ(find_program("tool-dir", path), std::nullopt);
  EXPECT_EQ(find_program("missing", path), std::nullopt);
  EXPECT_EQ(find_program("", path), std::nullopt);
  EXPECT_EQ(find_program((b / "tool").string(), ""), b / "tool");
  EXPECT_EQ(find_program((a / "tool").string(), path), std::nullopt);

  // Empty and relative entries never mean the current folder.
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(find_program("here", ":.:" + b.string()), std::nullopt);
  std::filesystem::current_path(old);
}

TEST(CurrentEnvironment, MatchesGetenv) {
  ::setenv("VELQUIST_TEST_VALUE", "x=y", 1);
  auto env = current_environment();
  EXPECT_EQ(env["VELQUIST_TEST_VALUE"], "x=y");
  ::unsetenv("VELQUIST_TEST_VALUE");
}

}  // namespace
}  // namespace velquist::platform
