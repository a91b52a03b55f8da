// An index.lock left by a git that died with the app: a checkpoint says why it cannot commit, and
// clears the lock once nothing can hold it any more. The crash itself is real: a child process
// runs a checkpoint round over a few thousand files and is killed with SIGKILL in the middle of
// its "git add".
#include "checkpoint/index_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "checkpoint/checkpoint_loop.h"
#include "git/git_test_support.h"
#include "platform/proc_scan.h"
#include "platform/process.h"
#include "support/event_recorder.h"

namespace velquist::checkpoint {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RepoBuilder;

constexpr const char* kChildWorktree = "VELQUIST_CHECKPOINT_CHILD_WORKTREE";

// Polls a condition until it holds or the deadline passes.
template <class F>
bool wait_until(F condition, std::chrono::seconds deadline = 60s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void age(const fs::path& file, std::chrono::minutes by) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - by);
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Whether a git process works in `folder` (its working folder there).
bool git_running_in(const fs::path& given) {
  const auto folder = fs::weakly_canonical(given);
  bool found = false;
  platform::for_each_live_process([&](const platform::ProcEntry& e) {
    const auto proc = fs::path("/proc") / std::to_string(e.pid);
    std::string comm;
    std::getline(std::ifstream(proc / "comm"), comm);
    std::error_code ec;
    if (comm == "git" && fs::read_symlink(proc / "cwd", ec) == folder) found = true;
    return !found;
  });
  return found;
}

class IndexLockTest : public testing::ProjectCommandTest {
 protected:
  void SetUp() override {
    project_.commit_file("a.txt", "a\n", "first");
    worktree_ = std::make_unique<RepoBuilder>(project_.add_worktree(dir_.path() / "wt", "velquist/wt"));
    manager_ = app_.state->state<CheckpointManager>();
    manager_->state.with([&](CheckpointState& s) { s.worktrees["w"] = worktree_->path().string(); });
    lock_ = fs::path(worktree_->git({"rev-parse", "--absolute-git-dir"})) / "index.lock";
  }

  std::unique_ptr<RepoBuilder> worktree_;
  std::shared_ptr<CheckpointManager> manager_;
  fs::path lock_;
  testing::EventRecorder events_{app_.events};
};

TEST_F(IndexLockTest, AFreshLockIsReportedAndAnOldOneNobodyHoldsIsCleared) {
  worktree_->write("a.txt", "changed\n");
  std::ofstream(lock_) << "";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_checkpoint_round(app_, *manager_, nullptr), 0);
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failed (1 in a row): git add failed: "), std::string::npos) << err;
  ASSERT_EQ(events_.events().size(), 1u);
  const auto error = events_.events()[0].payload["error"].get<std::string>();
  EXPECT_NE(error.find("index.lock"), std::string::npos) << error;
  EXPECT_NE(error.find("older than the checkpoint interval (300 s)"), std::string::npos) << error;
  EXPECT_TRUE(fs::exists(lock_)) << "a git of the last few minutes may still be at work";

  age(lock_, 10min);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_checkpoint_round(app_, *manager_, nullptr), 1);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[checkpoint] removed a stale index.lock in " + worktree_->path().string()),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(lock_));
  EXPECT_EQ(worktree_->git({"show", "HEAD:a.txt"}), "changed");
}

TEST_F(IndexLockTest, AnOldLockIsKeptWhileAGitWorksInTheWorktree) {
  // A git that waits on its input, working in the worktree.
  const auto fifo = dir_.path() / "input";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  auto pid = platform::spawn_process({.program = "/bin/sh",
                                      .args = {"-c", "exec git -C \"$1\" cat-file --batch < \"$2\"", "sh",
                                               worktree_->path().string(), fifo.string()},
                                      .new_session = true});
  ASSERT_TRUE(pid) << pid.error().message;
  ASSERT_TRUE(wait_until([&] { return git_running_in(worktree_->path()); }));

  std::ofstream(lock_) << "";
  age(lock_, 10min);
  auto kept = clear_stale_index_lock(worktree_->path().string(), manager_->options.interval);
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().message.find("is held by git (pid " + std::to_string(*pid) + ")"), std::string::npos)
      << kept.error().message;
  EXPECT_TRUE(fs::exists(lock_));

  ::close(writer);  // end of input: that git ends
  ASSERT_TRUE(platform::wait_process(*pid));
  EXPECT_TRUE(clear_stale_index_lock(worktree_->path().string(), manager_->options.interval));
  EXPECT_FALSE(fs::exists(lock_));
  EXPECT_TRUE(clear_stale_index_lock(worktree_->path().string(), manager_->options.interval)) << "none left";
}

// The child of the crash test: one checkpoint round over the worktree its parent names.
TEST(CheckpointCrashChild, RunsOneRound) {
  const char* worktree = std::getenv(kChildWorktree);
  if (!worktree) GTEST_SKIP() << "runs only as the crash test's child";
  auto app = app::testing::managed_app();
  auto manager = app.state->state<CheckpointManager>();
  manager->state.with([&](CheckpointState& s) { s.worktrees["crash"] = worktree; });
  run_checkpoint_round(app, *manager, nullptr);
}

TEST_F(IndexLockTest, AfterAKillDuringACheckpointTheNextOneSaysWhyThenSucceeds) {
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i)
    worktree_->write(fmt::format("many/f{:04}.txt", i), fmt::format("file {}\n", i));
  // One file goes through a filter that waits for the test: the add then holds its lock until the
  // app is killed.
  const auto started = dir_.path() / "filter-started";
  const auto gate = dir_.path() / "gate";
  worktree_->write(".gitattributes", "zz-gate.txt filter=gate\n").write("zz-gate.txt", "gated\n");
  worktree_->git({"config", "filter.gate.clean",
                  fmt::format("sh -c 'touch \"{}\"; while [ ! -e \"{}\" ]; do sleep 0.05; done; cat'",
                              started.string(), gate.string())});

  auto env = platform::current_environment();
  env[kChildWorktree] = worktree_->path().string();
  auto child = platform::spawn_process({.program = fs::read_symlink("/proc/self/exe").string(),
                                        .args = {"--gtest_filter=CheckpointCrashChild.RunsOneRound"},
                                        .env = env,
                                        .new_session = true});
  ASSERT_TRUE(child) << child.error().message;
  ASSERT_TRUE(wait_until([&] { return fs::exists(started) && fs::exists(lock_); }));
  ASSERT_EQ(::kill(*child, SIGKILL), 0);
  auto ended = platform::wait_process(*child);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->term_signal, SIGKILL);
  // Its git dies with it; the filter it ran is let go.
  ASSERT_TRUE(wait_until([&] { return !git_running_in(worktree_->path()); }));
  std::ofstream(gate) << "";
  ASSERT_TRUE(fs::exists(lock_)) << "the killed add left its lock";

  // The app starts again: its first round comes at once and says why it cannot commit.
  EXPECT_EQ(run_checkpoint_round(app_, *manager_, nullptr), 0);
  ASSERT_EQ(events_.events().size(), 1u);
  EXPECT_EQ(events_.events()[0].name, "checkpoint-failed");
  EXPECT_NE(events_.events()[0].payload["error"].get<std::string>().find("index.lock"), std::string::npos);

  // One interval later the lock is old and nobody holds it: the round clears it and commits.
  age(lock_, 6min);
  EXPECT_EQ(run_checkpoint_round(app_, *manager_, nullptr), 1);
  EXPECT_FALSE(fs::exists(lock_));
  EXPECT_EQ(worktree_->git({"status", "--porcelain"}), "");
  const auto listed = worktree_->git({"ls-tree", "-r", "--name-only", "HEAD", "many"});
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n') + 1, kFiles);
  for (int i = 0; i < kFiles; ++i)
    ASSERT_EQ(slurp(worktree_->path() / fmt::format("many/f{:04}.txt", i)), fmt::format("file {}\n", i)) << i;
  EXPECT_EQ(worktree_->git({"show", "HEAD:zz-gate.txt"}), "gated");
}

}  // namespace
}  // namespace velquist::checkpoint
