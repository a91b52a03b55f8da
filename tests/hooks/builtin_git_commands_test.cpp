// The built-in "status" and "checkpoint" commands on temporary repositories.
#include "hooks/builtin_git_commands.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <regex>

#include "support/repo_builder.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace velquist::hooks {
namespace {

namespace fs = std::filesystem;

class BuiltinGitTest : public velquist::testing::TempHomeTest {
 protected:
  velquist::testing::RepoBuilder repo_{temp_home_.root() / "repo"};
  std::string path_ = repo_.path().string();

  void SetUp() override { repo_.commit_file("a.txt", "a\n", "first"); }
  std::string subject() const { return repo_.git({"log", "-1", "--format=%s"}); }
  std::string commits() const { return repo_.git({"rev-list", "--count", "HEAD"}); }
};

TEST_F(BuiltinGitTest, StatusKeepsGitsOutputOrSaysTheTreeIsClean) {
  auto clean = git_status_short(path_);
  ASSERT_TRUE(clean) << clean.error().message;
  EXPECT_EQ(*clean, "Working tree clean \u2014 no changes");
  repo_.write("a.txt", "changed\n").write("new.txt", "n\n");
  auto dirty = git_status_short(path_);
  ASSERT_TRUE(dirty) << dirty.error().message;
  EXPECT_EQ(*dirty, " M a.txt\n?? new.txt\n") << "untrimmed, final line feed kept";

  velquist::testing::TempDir outside;
  auto refused = git_status_short(outside.path().string());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("git status failed: fatal: not a git repository"))
      << refused.error().message;
}

TEST_F(BuiltinGitTest, CheckpointCountsChangedFilesInItsDefaultMessage) {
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
    EXPECT_EQ(*git_status_short(path_), "Working tree clean \u2014 no changes");
  }
}

TEST_F(BuiltinGitTest, CheckpointOfTheProjectFolderLeavesTheAppsWorktreesOut) {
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

TEST_F(BuiltinGitTest, CheckpointTakesAGivenMessageAsItIs) {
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

TEST_F(BuiltinGitTest, TheDefaultMessageUsesLocalTime) {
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

TEST_F(BuiltinGitTest, FailuresOfGitItselfAreReported) {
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
  const struct {
    std::function<Result<std::string>()> run;
    const char* prefix;
  } missing[] = {
      {[&] { return git_status_short(path_); }, "Failed to run git status: "},
      {[&] { return git_checkpoint(path_, std::nullopt); }, "Failed to run git add: "},
  };
  for (const auto& m : missing) {
    auto r = m.run();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(m.prefix)) << r.error().message;
    EXPECT_EQ(r.error().kind, ErrorKind::failed_to_start);
  }
}

}  // namespace
}  // namespace velquist::hooks
