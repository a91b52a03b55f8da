// create_worktree, reopen_worktree and remove_worktree on real repositories.
#include "workspace/worktree.h"

#include <gtest/gtest.h>

#include <fstream>

#include "git/git_test_support.h"

namespace velquist::workspace {
namespace {

namespace fs = std::filesystem;
using testing::RepoBuilder;

// Reads in binary so that line endings and invalid UTF-8 are compared byte for byte. A file that
// cannot be opened gives an empty string rather than an error.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Fixture that drives the commands by name through dispatch, so argument parsing and error replies
// are exercised along with the git work.
class WorktreeTest : public testing::ProjectCommandTest {
 protected:
  // A new branch needs a commit to start at, so every test begins with one. README.md also serves
  // as the tracked file that a later test modifies.
  void SetUp() override { project_.commit_file("README.md", "hello\n", "first"); }

  Result<Json> create(const std::string& slug) {
    return dispatch("create_worktree", Json{{"projectPath", project_.path().string()}, {"slug", slug}});
  }
  Result<Json> remove(const std::string& slug) {
    return dispatch("remove_worktree", Json{{"projectPath", project_.path().string()}, {"slug", slug}});
  }
  // Builds the expected path from the slug alone, without asking the command or touching the disk,
  // so it can check both replies and folders that must not exist.
  fs::path folder(const std::string& slug) const {
    return project_.path() / ".velquist" / "worktrees" / slug;
  }
};

TEST_F(WorktreeTest, CreatesFolderAndBranchFromTheLocalDefaultBranch) {
  auto made = create("fix-login");
  ASSERT_TRUE(made) << made.error().message;
  // Comparing the whole reply also catches an extra key, which checking the two fields one by one
  // would miss.
  EXPECT_EQ(made->dump(),
            Json({{"path", folder("fix-login").string()}, {"branchName", "velquist/fix-login"}}).dump());
  EXPECT_FALSE(fs::exists(project_.path() / ".gitignore")) << "the user's files are not touched";
  // Only the ending is fixed, because git's own template may already have put text in the exclude
  // file.
  EXPECT_TRUE(slurp(project_.path() / ".git" / "info" / "exclude").ends_with(kIgnoreBlock));
  // Porcelain status lists untracked paths, so empty output proves that git really applies the
  // ignore block, not just that it was written.
  EXPECT_EQ(project_.git({"status", "--porcelain"}), "") << "the app's folder leaves the project clean";
  EXPECT_EQ(project_.git({"-C", folder("fix-login").string(), "rev-parse", "--abbrev-ref", "HEAD"}),
            "velquist/fix-login");
  EXPECT_EQ(project_.git({"rev-parse", "velquist/fix-login"}), project_.head());
}

// An entry counts only when a whole line, with surrounding blanks dropped, is .velquist or
// .velquist/. Near forms such as /.velquist/ do not count and the block is still added. Either
// file can hold the entry, but only the exclude file is ever written.
TEST_F(WorktreeTest, IgnoreBlockGoesToTheLocalExcludeUnlessTheFolderIsAlreadyNamed) {
  const auto exclude = project_.path() / ".git" / "info" / "exclude";
  const struct {
    std::string gitignore;  // empty: no .gitignore
    std::string exclude;
    bool appended;
  } cases[] = {
      {"", "", true},
      {"node_modules/\n", "", true},
      {"  .velquist  \n", "", false},  // the user's own entry is honoured
      {".velquist/\n", "", false},
      {".velquist/*\n", "", true},
      {"/.velquist/\n", "", true},
      {"\xff\xfe.velquist\n", "", true},  // not UTF-8: read as empty
      {"", "*.log", true},                // no final line feed: the block still starts a line
      {"", "# mine\n.velquist\n", false},
  };
  // Numbers the slugs ignore-0 to ignore-8. The worktrees of earlier rows stay in place, so a
  // repeated slug would meet a taken branch and test the retry instead.
  int n = 0;
  for (const auto& c : cases) {
    fs::remove(project_.path() / ".gitignore");
    if (!c.gitignore.empty())
      std::ofstream(project_.path() / ".gitignore", std::ios::binary | std::ios::trunc) << c.gitignore;
    // Truncating drops the block appended by the previous row, which would otherwise count as
    // already present. The temporary stream closes at the end of the statement, so the text is on
    // disk before create runs.
    std::ofstream(exclude, std::ios::binary | std::ios::trunc) << c.exclude;
    auto made = create("ignore-" + std::to_string(n++));
    ASSERT_TRUE(made) << made.error().message;
    // Checks that existing text survives unchanged as well as whether the block was added. For
    // "*.log" the expected text is a plain join, so the line feed between the two has to come from
    // kIgnoreBlock itself.
    EXPECT_EQ(slurp(exclude), c.appended ? c.exclude + std::string(kIgnoreBlock) : c.exclude) << c.gitignore;
    if (c.gitignore.empty())
      EXPECT_FALSE(fs::exists(project_.path() / ".gitignore"));
    else
      EXPECT_EQ(slurp(project_.path() / ".gitignore"), c.gitignore);
  }
}

TEST_F(WorktreeTest, AFailedCreateLeavesNoBranchAndNoFolder) {
  // git makes the branch, then fails to check the worktree "@" out.
  auto made = create("@");
  ASSERT_FALSE(made);
  // This prefix shows that "@" passed the slug check and that git itself failed, so there is
  // something to undo.
  EXPECT_TRUE(made.error().message.starts_with("git worktree add failed: ")) << made.error().message;
  EXPECT_EQ(project_.git({"branch", "--list", "velquist/*"}), "");
  EXPECT_FALSE(fs::exists(folder("@")));
  // Git keeps its own record of a worktree apart from the folder, so a leftover entry would show
  // here even with the folder gone.
  EXPECT_EQ(project_.git({"worktree", "list", "--porcelain"}).find("worktrees/@"), std::string::npos);
}

TEST_F(WorktreeTest, UndoingAFailedCreateLeavesAnotherAddsHalfMadeEntry) {
  // Another add of this repository has made its entry but not yet written its gitdir file, as
  // git does for a moment; undoing this failed create must not remove it, or that add fails.
  const fs::path other = project_.path() / ".git" / "worktrees" / "other";
  // An entry without a gitdir file is what "git worktree prune" treats as stale, so a
  // repository-wide prune cannot serve as the undo; only the failed create's own entry may go.
  fs::create_directories(other);
  std::ofstream(other / "HEAD") << "ref: refs/heads/velquist/other\n";
  ASSERT_FALSE(create("@"));
  EXPECT_TRUE(fs::exists(other / "HEAD"));
  EXPECT_EQ(project_.git({"worktree", "list", "--porcelain"}).find("worktrees/@"), std::string::npos);
}

TEST_F(WorktreeTest, RefusesSlugsThatLeaveTheWorktreesFolder) {
  // The explicit length 3 keeps the embedded NUL; as a plain C string the slug would end at "a"
  // and be valid. Slugs with a leading dash could be read by git as options.
  for (const std::string& slug : std::vector<std::string>{
           "", "../x", "..", "a/b", "a\\b", std::string("a\0b", 3), "x..y", "-x", ".x", "--orphan"}) {
    auto made = create(slug);
    ASSERT_FALSE(made) << slug;
    EXPECT_TRUE(made.error().message.starts_with("Invalid slug: ")) << made.error().message;
    // Remove must refuse the same slugs by the same check, before git runs; a git failure would
    // carry a different prefix.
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
  // The prefix "velquist/taken-" has 15 characters, so with six hex digits the name has 21. Below,
  // substr(15) is the suffix and substr(9), past "velquist/", is the slug actually used.
  ASSERT_EQ(branch.size(), std::string("velquist/taken-").size() + 6) << branch;
  EXPECT_TRUE(branch.starts_with("velquist/taken-"));
  EXPECT_EQ(branch.substr(15).find_first_not_of("0123456789abcdef"), std::string::npos) << branch;
  // Folder and branch must carry the same suffix: branch velquist/taken-0a1b2c goes with folder
  // taken-0a1b2c. Callers therefore have to use the returned path, not the slug they asked for.
  EXPECT_EQ((*made)["path"], folder(branch.substr(9)).string());
  EXPECT_TRUE(fs::is_directory(folder(branch.substr(9))));
}

TEST_F(WorktreeTest, FailuresAnswerTheirMessages) {
  // Without a main branch, master is the starting point.
  RepoBuilder master(dir_.path() / "on-master", "master");
  master.commit_file("a.txt", "a\n", "first");
  auto made = dispatch("create_worktree", Json{{"projectPath", master.path().string()}, {"slug", "m"}});
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(master.git({"rev-parse", "velquist/m"}), master.head());

  // With neither main nor master, the create fails even though HEAD has a commit on trunk: the
  // current branch is not used as a substitute.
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

  // The slug is valid, so the refusal comes from git, which knows no such worktree.
  auto removed = remove("never-made");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().message.starts_with("git worktree remove failed: ")) << removed.error().message;
}

TEST_F(WorktreeTest, RemovingADirtyWorktreeKeepsItsWorkOnTheBranch) {
  ASSERT_TRUE(create("dirty"));
  // One tracked change and one untracked file: the save has to pick up both, since removing the
  // folder destroys whatever was not committed.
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
  // Linked worktrees use the hooks of the main repository, so a hook placed here also runs for the
  // save commit made in the worktree.
  const auto hook = project_.path() / ".git" / "hooks" / "pre-commit";
  fs::create_directories(hook.parent_path());
  std::ofstream(hook) << "#!/bin/sh\necho 'rejected by policy' >&2\nexit 1\n";
  // Git skips a hook that is not executable, and the save would then succeed.
  fs::permissions(hook, fs::perms::owner_all);
  std::ofstream(folder("hooked") / "work.txt") << "precious\n";
  auto removed = remove("hooked");
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().message.find("git commit failed: rejected by policy"), std::string::npos)
      << removed.error().message;
  // After a failed commit this file is the only copy of the work, so the folder must not be
  // removed.
  EXPECT_EQ(slurp(folder("hooked") / "work.txt"), "precious\n");
}

TEST_F(WorktreeTest, RemovingADetachedWorktreeKeepsEveryChangeReachable) {
  const auto detached = [&](const std::string& slug) {
    EXPECT_TRUE(create(slug));
    // Detaching keeps the same commit but leaves the branch, so later commits move only the
    // worktree's HEAD and the branch stays behind.
    project_.git({"-C", folder(slug).string(), "checkout", "-q", "--detach"});
  };
  // Uncommitted work: the branch is moved up to the save commit.
  detached("det");
  std::ofstream(folder("det") / "d.txt") << "detached work\n";
  ASSERT_TRUE(remove("det"));
  EXPECT_FALSE(fs::exists(folder("det")));
  EXPECT_EQ(project_.git({"show", "velquist/det:d.txt"}), "detached work");

  // Commits made on the detached HEAD, with the branch gone meanwhile: the branch is made again.
  detached("gone");
  std::ofstream(folder("gone") / "g.txt") << "g\n";
  project_.git({"-C", folder("gone").string(), "add", "g.txt"});
  project_.git({"-C", folder("gone").string(), "commit", "-q", "-m", "on detached"});
  // Git allows this only because the worktree's HEAD is detached; a checked-out branch cannot be
  // deleted. From here the new commit is reachable only through that HEAD, which disappears with
  // the worktree.
  project_.git({"branch", "-D", "velquist/gone"});
  ASSERT_TRUE(remove("gone"));
  EXPECT_EQ(project_.git({"show", "velquist/gone:g.txt"}), "g");

  // A detached HEAD that went elsewhere while the branch has work of its own: moving the branch
  // would lose that work, so the worktree stays and says why.
  ASSERT_TRUE(create("split"));
  std::ofstream(folder("split") / "b.txt") << "branch work\n";
  project_.git({"-C", folder("split").string(), "add", "b.txt"});
  project_.git({"-C", folder("split").string(), "commit", "-q", "-m", "branch work"});
  // Now the branch holds b.txt and HEAD is back at main, so a save of s.txt would not descend from
  // the branch tip. Unlike the "det" case, moving the branch would not be a fast-forward.
  project_.git({"-C", folder("split").string(), "checkout", "-q", "--detach", "main"});
  std::ofstream(folder("split") / "s.txt") << "detached work\n";
  auto kept = remove("split");
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().message.starts_with("Kept the worktree: its HEAD is detached at "))
      << kept.error().message;
  EXPECT_EQ(slurp(folder("split") / "s.txt"), "detached work\n");
  EXPECT_EQ(project_.git({"show", "velquist/split:b.txt"}), "branch work");

  // A detached HEAD that main already holds needs nothing.
  detached("plain");
  ASSERT_TRUE(remove("plain"));
  EXPECT_EQ(project_.git({"branch", "--list", "velquist/plain"}), "");
}

TEST_F(WorktreeTest, ReopenChecksTheBranchOutAgain) {
  ASSERT_TRUE(create("again"));
  // This change is what keeps the branch alive: remove saves it as a commit beyond main. Without
  // it the branch would be deleted and there would be nothing to reopen.
  std::ofstream(folder("again") / "more.txt") << "more\n";
  ASSERT_TRUE(remove("again"));
  auto reopened = dispatch(
      "reopen_worktree",
      Json{{"projectPath", project_.path().string()}, {"slug", "again"}, {"branchName", "velquist/again"}});
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ((*reopened)["path"], folder("again").string());
  // The file was never committed by the test, so its return shows the whole path from the
  // automatic save through the branch to the new checkout.
  EXPECT_EQ(slurp(folder("again") / "more.txt"), "more\n");

  // The new slug rules out a folder clash; git refuses because velquist/again is already checked
  // out in the first worktree.
  auto twice = dispatch(
      "reopen_worktree",
      Json{{"projectPath", project_.path().string()}, {"slug", "again-2"}, {"branchName", "velquist/again"}});
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().message.starts_with("git worktree add failed: ")) << twice.error().message;

  // Gives the list below a name that resolves to a real commit without being a branch, so
  // resolving alone is not enough to be accepted.
  project_.git({"tag", "v1"});
  // Anything but a local branch's short name would check out a detached HEAD.
  for (const char* bad :
       {"-b", "--detach", "bad..name", "a b", "refs/heads/velquist/again", "v1", "HEAD", "no-such-branch"}) {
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
