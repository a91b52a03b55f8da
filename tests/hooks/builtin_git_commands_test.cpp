// The built-in "status" command on temporary repositories.
#include "hooks/builtin_git_commands.h"

#include <gtest/gtest.h>

#include "support/repo_builder.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace velquist::hooks {
namespace {

class BuiltinGitTest : public velquist::testing::TempHomeTest {
 protected:
  velquist::testing::RepoBuilder repo_{temp_home_.root() / "repo"};
  // Must stay below `repo_`: members are initialised in the order of their declaration.
  std::string path_ = repo_.path().string();

  void SetUp() override { repo_.commit_file("a.txt", "a\n", "first"); }
};

TEST_F(BuiltinGitTest, StatusKeepsGitsOutputOrSaysTheTreeIsClean) {
  auto clean = git_status_short(path_);
  ASSERT_TRUE(clean) << clean.error().message;
  EXPECT_EQ(*clean, "Working tree clean \u2014 no changes");
  repo_.write("a.txt", "changed\n").write("new.txt", "n\n");
  auto dirty = git_status_short(path_);
  ASSERT_TRUE(dirty) << dirty.error().message;
  // The first column stands for the index and is blank because the change is not staged; trimming
  // the output would lose that blank and shift the line.
  EXPECT_EQ(*dirty, " M a.txt\n?? new.txt\n") << "untrimmed, final line feed kept";

  // Here git does start and fails by itself, so its own "fatal:" text follows the prefix; the next
  // test covers a git that cannot be started.
  velquist::testing::TempDir outside;
  auto refused = git_status_short(outside.path().string());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("git status failed: fatal: not a git repository"))
      << refused.error().message;
}

TEST_F(BuiltinGitTest, StatusWithoutGitSaysGitDidNotRun) {
  velquist::testing::TempDir empty_bin;
  // Set only now, after `SetUp` has made its commit, so the narrowed PATH affects just the call
  // below.
  velquist::testing::ScopedEnv path("PATH", empty_bin.path().string());
  auto r = git_status_short(path_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to run git status: ")) << r.error().message;
  EXPECT_EQ(r.error().kind, ErrorKind::failed_to_start);
}

}  // namespace
}  // namespace velquist::hooks
