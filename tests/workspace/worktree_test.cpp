// create_worktree, reopen_worktree and remove_worktree on real repositories.
#include "workspace/worktree.h"

#include <gtest/gtest.h>

#include <fstream>

#include "git/git_test_support.h"

namespace velquist::workspace {
namespace {

namespace fs = std::filesystem;
using testing::RepoBuilder;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class WorktreeTest : public testing::ProjectCommandTest {
 protected:
  void SetUp() override { project_.commit_file("README.md", "hello\n", "first"); }

  Result<Json> create(const std::string& slug) {
    return dispatch("create_worktree", Json{{"projectPath", project_.path().string()}, {"slug", slug}});
  }
  Result<Json> remove(const std::string& slug) {
    return dispatch("remove_worktree", Json{{"projectPath", project_.path().string()}, {"slug", slug}});
  }
  fs::path folder(const std::string& slug) const {
    return project_.path() / ".velquist" / "worktrees" / slug;
  }
};

TEST_F(WorktreeTest, CreatesFolderAndBranchFromTheLocalDefaultBranch) {
  auto made = create("fix-login");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->dump(),
            Json({{"path", folder("fix-login").string()}, {"branchName", "velquist/fix-login"}}).dump());
  EXPECT_EQ(slurp(project_.path() / ".gitignore"), std::string(kIgnoreBlock));
  EXPECT_EQ(project_.git({"-C", folder("fix-login").string(), "rev-parse", "--abbrev-ref", "HEAD"}),
            "velquist/fix-login");
  EXPECT_EQ(project_.git({"rev-parse", "velquist/fix-login"}), project_.head());
}

TEST_F(WorktreeTest, IgnoreBlockIsAppendedUnlessTheFolderIsAlreadyNamed) {
  const struct {
    std::string before;
    bool appended;
  } cases[] = {
      {"node_modules/\n", true},
      {"dist", true},  // no final line feed: the block still starts a line of its own
      {"  .velquist  \n", false},
      {".velquist/\n", false},
      {".velquist/*\n", true},
      {"/.velquist/\n", true},
      {"\xff\xfe.velquist\n", true},  // not UTF-8: read as empty
  };
  int n = 0;
  for (const auto& c : cases) {
    std::ofstream(project_.path() / ".gitignore", std::ios::binary | std::ios::trunc) << c.before;
    auto made = create("ignore-" + std::to_string(n++));
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(slurp(project_.path() / ".gitignore"),
              c.appended ? c.before + std::string(kIgnoreBlock) : c.before)
        << c.before;
  }
}

TEST_F(WorktreeTest, RefusesSlugsThatLeaveTheWorktreesFolder) {
  for (const std::string& slug : std::vector<std::string>{
           "", "../x", "..", "a/b", "a\\b", std::string("a\0b", 3), "x..y", "-x", ".x", "--orphan"}) {
    auto made = create(slug);
    ASSERT_FALSE(made) << slug;
    EXPECT_TRUE(made.error().message.starts_with("Invalid slug: ")) << made.error().message;
    auto removed = remove(slug);
    ASSERT_FALSE(removed) << slug;
    EXPECT_TRUE(removed.error().message.starts_with("Invalid slug: ")) << removed.error().message;
  }
  EXPECT_FALSE(fs::exists(project_.path() / ".gitignore")) << "nothing is written for a refused slug";
  EXPECT_FALSE(fs::exists(project_.path() / "x"));
  EXPECT_EQ(project_.git({"branch", "--list", "velquist/*"}), "");
}

TEST_F(WorktreeTest, TakenBranchGetsOneSuffixedRetry) {
  project_.branch("velquist/taken");
  auto made = create("taken");
  ASSERT_TRUE(made) << made.error().message;
  const std::string branch = (*made)["branchName"];
  ASSERT_EQ(branch.size(), std::string("velquist/taken-").size() + 6) << branch;
  EXPECT_TRUE(branch.starts_with("velquist/taken-"));
  EXPECT_EQ(branch.substr(15).find_first_not_of("0123456789abcdef"), std::string::npos) << branch;
  EXPECT_EQ((*made)["path"], folder(branch.substr(9)).string());
  EXPECT_TRUE(fs::is_directory(folder(branch.substr(9))));
}

TEST_F(WorktreeTest, FailuresAnswerTheirMessages) {
  RepoBuilder master(dir_.path() / "on-master", "master");
  master.commit_file("a.txt", "a\n", "first");
  auto made = dispatch("create_worktree", Json{{"projectPath", master.path().string()}, {"slug", "m"}});
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(master.git({"rev-parse", "velquist/m"}), master.head());

  RepoBuilder neither(dir_.path() / "on-trunk", "trunk");
  neither.commit_file("a.txt", "a\n", "first");
  made = dispatch("create_worktree", Json{{"projectPath", neither.path().string()}, {"slug", "t"}});
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().message.starts_with("git worktree add failed: ")) << made.error().message;
  EXPECT_NE(made.error().message.find("main"), std::string::npos) << made.error().message;

  fs::create_directories(dir_.path() / "plain");
  made = dispatch("create_worktree", Json{{"projectPath", (dir_.path() / "plain").string()}, {"slug", "p"}});
  EXPECT_EQ(made.error().message, "Not a git repository");
  EXPECT_FALSE(fs::exists(dir_.path() / "plain" / ".gitignore"));

  auto removed = remove("never-made");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().message.starts_with("git worktree remove failed: ")) << removed.error().message;
}

TEST_F(WorktreeTest, RemovingADirtyWorktreeKeepsItsWorkOnTheBranch) {
  ASSERT_TRUE(create("dirty"));
  std::ofstream(folder("dirty") / "README.md") << "changed\n";
  std::ofstream(folder("dirty") / "new.txt") << "untracked\n";
  auto removed = remove("dirty");
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(folder("dirty")));
  // The branch survives "-d" because it now holds the saved work.
  EXPECT_EQ(project_.git({"show", "velquist/dirty:README.md"}), "changed");
  EXPECT_EQ(project_.git({"show", "velquist/dirty:new.txt"}), "untracked");
  EXPECT_TRUE(
      project_.git({"log", "-1", "--format=%s", "velquist/dirty"}).starts_with("checkpoint: auto-save "));

  // A clean worktree with nothing beyond main goes with its branch.
  ASSERT_TRUE(create("clean"));
  ASSERT_TRUE(remove("clean"));
  EXPECT_EQ(project_.git({"branch", "--list", "velquist/clean"}), "");
}

TEST_F(WorktreeTest, AFailedSaveKeepsTheWorktree) {
  ASSERT_TRUE(create("hooked"));
  const auto hook = project_.path() / ".git" / "hooks" / "pre-commit";
  fs::create_directories(hook.parent_path());
  std::ofstream(hook) << "#!/bin/sh\necho 'rejected by policy' >&2\nexit 1\n";
  fs::permissions(hook, fs::perms::owner_all);
  std::ofstream(folder("hooked") / "work.txt") << "precious\n";
  auto removed = remove("hooked");
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().message.find("git commit failed: rejected by policy"), std::string::npos)
      << removed.error().message;
  EXPECT_EQ(slurp(folder("hooked") / "work.txt"), "precious\n");
}

TEST_F(WorktreeTest, ReopenChecksTheBranchOutAgain) {
  ASSERT_TRUE(create("again"));
  std::ofstream(folder("again") / "more.txt") << "more\n";
  ASSERT_TRUE(remove("again"));
  auto reopened = dispatch(
      "reopen_worktree",
      Json{{"projectPath", project_.path().string()}, {"slug", "again"}, {"branchName", "velquist/again"}});
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ((*reopened)["path"], folder("again").string());
  EXPECT_EQ(slurp(folder("again") / "more.txt"), "more\n");

  auto twice = dispatch(
      "reopen_worktree",
      Json{{"projectPath", project_.path().string()}, {"slug", "again-2"}, {"branchName", "velquist/again"}});
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().message.starts_with("git worktree add failed: ")) << twice.error().message;

  for (const char* bad : {"-b", "--detach", "bad..name", "a b"}) {
    auto refused =
        dispatch("reopen_worktree",
                 Json{{"projectPath", project_.path().string()}, {"slug", "r"}, {"branchName", bad}});
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().message.starts_with("Invalid branch name: ")) << refused.error().message;
  }
  EXPECT_FALSE(fs::exists(folder("r")));
}

}  // namespace
}  // namespace velquist::workspace
