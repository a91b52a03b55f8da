// A user's git hook that never ends: every step that runs one ends at its limit with the hook's
// name, the calls that run hooks have a lane of their own so that however many of them hang the
// other calls are answered, and a call can be cancelled by its key. The hooks wait on a fifo or a
// file that the test controls, never on the clock.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "git/git_test_support.h"
#include "git/runner.h"
#include "platform/proc_scan.h"
#include "support/eventually.h"

namespace velquist::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velquist::testing::eventually;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Whether any process has `needle` among its arguments.
bool process_with_argument(const std::string& needle) {
  bool found = false;
  platform::for_each_live_process([&](const platform::ProcEntry& e) {
    const auto args = slurp(fmt::format("/proc/{}/cmdline", e.pid));
    found = args.find(needle) != std::string::npos;
    return !found;
  });
  return found;
}

class HookLimitTest : public velquist::testing::ProjectCommandTest {
 protected:
  void SetUp() override {
    project_.commit_file("a.txt", "a\n", "first");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override { set_step_limits({}); }

  // A hook that waits for a writer on the fifo, which never comes.
  void hang_in(const std::string& hook) const {
    const auto file = project_.path() / ".git" / "hooks" / hook;
    std::ofstream(file) << "#!/bin/sh\ncat '" << fifo_.string() << "' >/dev/null\n";
    fs::permissions(file, fs::perms::owner_all);
  }

  // A hook that notes its start and waits until the test creates the gate file.
  void wait_for_gate_in(const std::string& hook) const {
    const auto file = project_.path() / ".git" / "hooks" / hook;
    std::ofstream(file) << "#!/bin/sh\necho started >> '" << started_.string() << "'\nwhile [ ! -e '"
                        << gate_.string() << "' ]; do sleep 0.05; done\n";
    fs::permissions(file, fs::perms::owner_all);
  }

  int hooks_started() const {
    const auto text = slurp(started_);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  // Sends a call without waiting for it; the future holds its one answer.
  std::future<Result<Json>> send(std::string name, Json args) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    EXPECT_TRUE(dispatcher_.dispatch_command(app::CommandCall{
        std::move(name), std::move(args), [promise](Result<Json> r) { promise->set_value(std::move(r)); }}));
    return future;
  }

  std::string project_path() const { return project_.path().string(); }

  fs::path fifo_ = dir_.path() / "never";
  fs::path started_ = dir_.path() / "started";
  fs::path gate_ = dir_.path() / "gate";
};

TEST_F(HookLimitTest, EveryHookRunningStepEndsAtItsLimitAndNamesTheHook) {
  // Long enough for git to reach the hook on a busy machine; the hook itself never ends.
  set_step_limits({.local = 2s, .network = 2s});
  auto worktree = project_.add_worktree(dir_.path() / "project/.velquist/worktrees/w", "velquist/w");
  const struct {
    const char* command;
    const char* hook;
    std::function<void()> prepare;
    std::function<Json()> args;
    const char* expected;
  } cases[] = {
      {"git_commit_staged", "pre-commit",
       [&] {
         project_.write("b.txt", "b\n").git({"add", "b.txt"});
       },
       [&] {
         return Json{{"worktreePath", project_path()}, {"message", "m"}};
       },
       "git commit failed: timed out after 2 s while the pre-commit hook was running"},
      {"git_checkpoint", "commit-msg", [&] { project_.write("c.txt", "c\n"); },
       [&] {
         return Json{{"worktreePath", project_path()}};
       },
       "git commit failed: timed out after 2 s while the commit-msg hook was running"},
      {"remove_worktree", "pre-commit", [&] { worktree.write("w.txt", "unsaved\n"); },
       [&] {
         return Json{{"projectPath", project_path()}, {"slug", "w"}};
       },
       "Kept the worktree: saving its uncommitted work failed: git commit failed: timed out after 2 s "
       "while the pre-commit hook was running"},
      {"create_worktree", "post-checkout", [] {},
       [&] {
         return Json{{"projectPath", project_path()}, {"slug", "new"}};
       },
       // The checkout before the hook counts against the limit too: on a busy machine the limit may
       // come before the hook does, and then no hook is named.
       "git worktree add failed: timed out after 2 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove_all(project_.path() / ".git" / "hooks");
    fs::create_directories(project_.path() / ".git" / "hooks");
    c.prepare();
    hang_in(c.hook);
    auto answer = dispatch(c.command, c.args());
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message.starts_with(c.expected)) << answer.error().message;
    EXPECT_FALSE(process_with_argument(fifo_.string())) << "the hook outlived its step";
    // TERM before KILL: git removed its lock on the way out, so the next step is not refused.
    EXPECT_FALSE(fs::exists(project_.path() / ".git" / "index.lock"));
    EXPECT_FALSE(fs::exists(project_.path() / ".git" / "worktrees" / "w" / "index.lock"));
  }
  EXPECT_TRUE(fs::exists(worktree.path() / "w.txt")) << "a failed save keeps the worktree";
  EXPECT_FALSE(fs::exists(project_.path() / ".velquist" / "worktrees" / "new"));
  EXPECT_NE(project_.git_status({"rev-parse", "--verify", "--quiet", "refs/heads/velquist/new"}), 0)
      << "the failed add left no branch behind";
}

TEST_F(HookLimitTest, HangingHooksLeaveTheOtherCallsTheirWorkersAndCanBeCancelled) {
  wait_for_gate_in("post-checkout");
  // More calls than the task pool has workers (64), each waiting in its hook.
  constexpr int kCalls = 70;
  std::vector<std::future<Result<Json>>> creates;
  for (int i = 0; i < kCalls; ++i) {
    creates.push_back(send("create_worktree", {{"projectPath", project_path()},
                                               {"slug", fmt::format("w{}", i)},
                                               {"cancelKey", fmt::format("key-{}", i)}}));
  }
  ASSERT_TRUE(eventually([&] { return hooks_started() >= int(app::kUserProgramWorkers); }, 60s))
      << hooks_started() << " hooks started";

  // A short call still gets a worker at once.
  auto status = send("git_status_short", {{"worktreePath", project_path()}});
  ASSERT_EQ(status.wait_for(30s), std::future_status::ready) << "git_status_short got no worker";
  EXPECT_TRUE(status.get());

  // One running call and one still waiting are cancelled by their keys.
  auto first = dispatch("cancel_call", {{"cancelKey", "key-0"}});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, Json(true));
  auto last = dispatch("cancel_call", {{"cancelKey", fmt::format("key-{}", kCalls - 1)}});
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, Json(true));
  ASSERT_EQ(creates[0].wait_for(30s), std::future_status::ready);
  auto cancelled = creates[0].get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message,
            "Worktree creation cancelled: cancelled while the post-checkout hook was running; no branch or "
            "folder was left");
  EXPECT_FALSE(fs::exists(project_.path() / ".velquist" / "worktrees" / "w0"))
      << "its half-made worktree went";

  std::ofstream(gate_.string()) << "open\n";
  for (int i = 1; i < kCalls; ++i) {
    ASSERT_EQ(creates[i].wait_for(60s), std::future_status::ready) << i;
    auto made = creates[i].get();
    if (i == kCalls - 1) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().message, "create_worktree was cancelled before it started");
    } else {
      EXPECT_TRUE(made) << i << ": " << made.error().message;
    }
  }
  EXPECT_FALSE(fs::exists(project_.path() / ".velquist" / "worktrees" / fmt::format("w{}", kCalls - 1)));
  auto gone = dispatch("cancel_call", {{"cancelKey", "key-1"}});
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, Json(false)) << "a call that has answered is no longer under its key";
}

}  // namespace
}  // namespace velquist::git
