#include "git/default_branch.h"

#include <gtest/gtest.h>

#include "support/repo_builder.h"
#include "support/temp_home.h"

namespace velquist::git {
namespace {

using testing::RepoBuilder;
using testing::TempDir;

TEST(DefaultBranch, OriginHeadKeepsSlashesOfTheBranch) {
  EXPECT_EQ(branch_of_origin_head("refs/remotes/origin/release/2.x"), "release/2.x");
  EXPECT_EQ(branch_of_origin_head("refs/remotes/origin/main"), "main");
  EXPECT_EQ(branch_of_origin_head("main"), "main");
}

TEST(DefaultBranch, TheThreeRulesOnTypicalRepositories) {
  TempDir dir;
  struct Expect {
    std::string merge, remote, local;
  };
  // master only, no remote: the remote rule finds no origin/master and answers "main".
  RepoBuilder master(dir.path() / "master", "master");
  master.commit_file("a", "1", "one");
  EXPECT_EQ(resolve_default_branch(master.path()), "master");
  EXPECT_EQ(resolve_remote_default_branch(master.path()), "main");
  EXPECT_EQ(resolve_local_default_branch(master.path()), "master");

  // Both main and master: main wins everywhere.
  RepoBuilder both(dir.path() / "both", "master");
  both.commit_file("a", "1", "one");
  both.branch("main");
  EXPECT_EQ(resolve_default_branch(both.path()), "main");
  EXPECT_EQ(resolve_local_default_branch(both.path()), "main");

  // origin declares release/2.x: merge and remote rules take it, local looks at local branches.
  RepoBuilder decl(dir.path() / "decl", "main");
  decl.commit_file("a", "1", "one");
  decl.branch("release/2.x");
  decl.add_origin(dir.path() / "decl.git", "release/2.x");
  EXPECT_EQ(resolve_default_branch(decl.path()), "release/2.x");
  EXPECT_EQ(resolve_remote_default_branch(decl.path()), "release/2.x");
  EXPECT_EQ(resolve_local_default_branch(decl.path()), "main");

  // Not a repository at all.
  std::filesystem::create_directories(dir.path() / "plain");
  EXPECT_EQ(resolve_default_branch(dir.path() / "plain"), "main");
  EXPECT_EQ(resolve_remote_default_branch(dir.path() / "missing"), "main");
}

TEST(DefaultBranch, ResolveRef) {
  TempDir dir;
  RepoBuilder repo(dir.path() / "r");
  const auto head = repo.commit_file("a", "1", "one");
  EXPECT_EQ(resolve_ref(repo.path(), "main").value_or(""), head);
  auto missing = resolve_ref(repo.path(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Cannot resolve nope: fatal: ")) << missing.error().message;
  EXPECT_FALSE(resolve_ref(repo.path(), "--output=x"));
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "x"));
}

}  // namespace
}  // namespace velquist::git
