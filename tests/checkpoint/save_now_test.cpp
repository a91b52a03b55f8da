// The "checkpoint" command (Save now) on temporary repositories.
#include "checkpoint/save_now.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <regex>

#include "support/repo_builder.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace velquist::checkpoint {
namespace {

namespace fs = std::filesystem;

class SaveNowTest : public velquist::testing::TempHomeTest {
 protected:
  velquist::testing::RepoBuilder repo_{temp_home_.root() / "repo"};
  std::string path_ = repo_.path().string();

  CheckpointManager manager_;
  Result<std::string> git_checkpoint(const std::string& path, const std::optional<std::string>& message) {
    return checkpoint::git_checkpoint(path, message, manager_);
  }
  std::string status() const { return repo_.git({"status", "--short"}); }

  void SetUp() override { repo_.commit_file("a.txt", "a\n", "first"); }
  std::string subject() const { return repo_.git({"log", "-1", "--format=%s"}); }
  std::string commits() const { return repo_.git({"rev-list", "--count", "HEAD"}); }
};

TEST_F(SaveNowTest, CheckpointCountsChangedFilesInItsDefaultMessage) {
  auto nothing = git_checkpoint(path_, std::nullopt);
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_EQ(*nothing, "Nothing to commit \u2014 working tree clean");
  EXPECT_EQ(commits(), "1");

  const std::regex stamp("checkpoint \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d \u2014 ");
  const struct {
    std::function<void()> change;
    const char* ends;
  } cases[] = {
      {[&] { repo_.write("a.txt", "one\n"); }, "1 file changed"},
      {[&] { repo_.write("a.txt", "two\n").write("untracked.txt", "u\n"); }, "2 files changed"},
      {[&] {
         repo_.git({"mv", "untracked.txt", "moved.txt"});
       },
       "1 file changed"},  // a rename is one line
  };
  for (const auto& c : cases) {
    c.change();
    auto done = git_checkpoint(path_, std::nullopt);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_NE(done->find(c.ends), std::string::npos) << *done;  // git's summary names the message
    EXPECT_TRUE(std::regex_search(subject(), stamp)) << subject();
    EXPECT_TRUE(subject().ends_with(c.ends)) << subject();
    EXPECT_EQ(status(), "");
  }
}

TEST_F(SaveNowTest, CheckpointOfTheProjectFolderLeavesTheAppsWorktreesOut) {
  // A worktree under .velquist/ with no ignore entry for it: only the user's file is committed.
  repo_.git({"worktree", "add", "-q", "-b", "velquist/w", ".velquist/worktrees/w"});
  repo_.write("a.txt", "mine\n");
  auto done = git_checkpoint(path_, std::nullopt);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(repo_.git({"diff-tree", "--no-commit-id", "--name-only", "-r", "HEAD"}), "a.txt");
  EXPECT_TRUE(subject().ends_with("1 file changed")) << subject();

  // Nothing but the app's folder left: nothing to commit, not a failed commit.
  auto nothing = git_checkpoint(path_, std::nullopt);
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_EQ(*nothing, "Nothing to commit \u2014 working tree clean");
}

TEST_F(SaveNowTest, CheckpointTakesAGivenMessageAsItIs) {
  repo_.write("a.txt", "x\n");
  const std::string message = "it's \"quoted\" $HOME `x`";
  auto done = git_checkpoint(path_, message);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(subject(), message);

  repo_.write("a.txt", "y\n");
  auto empty = git_checkpoint(path_, std::string());
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message.starts_with("git commit failed: ")) << empty.error().message;
  EXPECT_EQ(repo_.git({"diff", "--cached", "--name-only"}), "a.txt") << "the staging stays";
}

TEST_F(SaveNowTest, TheDefaultMessageUsesLocalTime) {
  // Put back after the test, for the tests that run after it in this process.
  struct ResetZone {
    ~ResetZone() { ::tzset(); }
  } reset_zone;
  velquist::testing::ScopedEnv tz("TZ",
                                  "Pacific/Kiritimati");  // UTC+14: another date than UTC most of the day
  ::tzset();
  auto minute = [] {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local));
  };
  const auto before = minute();
  repo_.write("a.txt", "z\n");
  ASSERT_TRUE(git_checkpoint(path_, std::nullopt));
  const auto after = minute();
  const auto s = subject();
  EXPECT_TRUE(s.starts_with("checkpoint " + before) || s.starts_with("checkpoint " + after)) << s;
}

TEST_F(SaveNowTest, ClearsAStaleIndexLockAsTheLoopDoes) {
  // A lock left by a git that died: older than the loop's interval and no git at work here.
  const auto lock = repo_.path() / ".git" / "index.lock";
  repo_.write("a.txt", "saved\n");
  std::ofstream(lock.string()) << "";
  fs::last_write_time(lock,
                      fs::file_time_type::clock::now() - manager_.options.interval - std::chrono::minutes(1));
  auto done = git_checkpoint(path_, std::string("after a crash"));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(subject(), "after a crash");
  EXPECT_FALSE(fs::exists(lock));

  // A fresh one may belong to a git that is still at work: it stays, and the answer says why.
  repo_.write("a.txt", "again\n");
  std::ofstream(lock.string()) << "";
  auto refused = git_checkpoint(path_, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("git add failed: ")) << refused.error().message;
  EXPECT_NE(refused.error().message.find("it is cleared once it is older than the checkpoint interval"),
            std::string::npos)
      << refused.error().message;
  EXPECT_TRUE(fs::exists(lock));
}

TEST_F(SaveNowTest, FailuresOfGitItselfAreReported) {
  velquist::testing::TempDir outside;
  auto refused = git_checkpoint(outside.path().string(), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("git add failed: fatal: not a git repository"))
      << refused.error().message;

  // A git whose status fails with no output: that is no clean tree.
  const auto bin = temp_home_.root() / "bin";
  fs::create_directories(bin);
  const std::string real_git = "/usr/bin/git";
  std::ofstream(bin / "git")
      << "#!/bin/bash\nfor a in \"$@\"; do [ \"$a\" = status ] && { echo 'fatal: index broken' >&2; "
         "exit 128; }; done\nexec "
      << real_git << " \"$@\"\n";
  fs::permissions(bin / "git", fs::perms::owner_all);
  repo_.write("a.txt", "w\n");
  {
    velquist::testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    auto broken = git_checkpoint(path_, std::nullopt);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "git status failed: fatal: index broken");
  }
  EXPECT_EQ(commits(), "1");

  velquist::testing::TempDir empty_bin;
  velquist::testing::ScopedEnv path("PATH", empty_bin.path().string());
  auto r = git_checkpoint(path_, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to run git add: ")) << r.error().message;
  EXPECT_EQ(r.error().kind, ErrorKind::failed_to_start);
}

}  // namespace
}  // namespace velquist::checkpoint
