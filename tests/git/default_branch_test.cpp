/*
 * Checks which branch counts as a repository's default under the merge, remote and local rules,
 * and that references read directly from the repository's files agree with git. Each test builds
 * real repositories in its own temporary folder, and git's answers serve as the reference for the
 * file reader. That reader has three outcomes: present, absent, or no answer, the last meaning
 * that git has to be asked. The layout test changes one repository step by step, so its steps
 * depend on their order.
 */
#include "git/default_branch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "git/ref_files.h"
#include "support/repo_builder.h"
#include "support/temp_home.h"

namespace velquist::git {
namespace {

using testing::RepoBuilder;
using testing::TempDir;

// Only the leading refs/remotes/origin/ is removed. Taking the part after the last slash would
// turn release/2.x into 2.x. A name without that prefix is returned unchanged.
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
  // master only, no remote: origin has neither branch, so the remote rule takes the local answer.
  RepoBuilder master(dir.path() / "master", "master");
  master.commit_file("a", "1", "one");
  EXPECT_EQ(resolve_default_branch(master.path()), "master");
  EXPECT_EQ(resolve_remote_default_branch(master.path()), "master");
  EXPECT_EQ(resolve_local_default_branch(master.path()), "master");

  // Both main and master: main wins everywhere.
  RepoBuilder both(dir.path() / "both", "master");
  both.commit_file("a", "1", "one");
  // The repository was started on master, so main wins by its name and not by being first.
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
  // Neither a plain folder nor a missing one is an error here: with nothing to go by, the answer
  // is "main".
  EXPECT_EQ(resolve_default_branch(dir.path() / "plain"), "main");
  EXPECT_EQ(resolve_remote_default_branch(dir.path() / "missing"), "main");
}

// The references read from the repository's files must give git's own answers, in every layout
// they are read from; what cannot be read plainly is left to git.
TEST(DefaultBranch, ReferencesReadFromFilesMatchGit) {
  TempDir dir;
  RepoBuilder repo(dir.path() / "r");
  repo.commit_file("a", "1", "one");
  repo.branch("master");
  repo.branch("topic/x");  // refs/heads/topic is then a folder, no reference
  repo.add_origin(dir.path() / "r.git", "main");
  // A linked worktree has a .git file instead of a folder and shares its branches with the main
  // repository, so the reader must follow that file to find them.
  const RepoBuilder linked = repo.add_worktree(dir.path() / "linked", "feature");

  auto git_verifies = [&](const std::string& ref) {
    return repo.git_status({"rev-parse", "--verify", "--quiet", ref}) == 0;
  };
  // For a reference that is detached or missing, symbolic-ref -q prints nothing, so the reader's
  // target must then be empty, not unknown.
  auto git_symbolic = [&](const std::string& ref) { return repo.git({"symbolic-ref", "-q", ref}, true); };
  auto check_all = [&](const char* layout) {
    for (const auto& top : {repo.path(), linked.path()}) {
      const auto files = RefFiles::open(top);
      ASSERT_TRUE(files) << layout << " " << top;
      for (std::string ref :
           {"refs/heads/main", "refs/heads/master", "refs/heads/topic", "refs/heads/topic/x",
            "refs/heads/nope", "refs/remotes/origin/main", "refs/remotes/origin/master"}) {
        const auto found = files->exists(ref);
        // No value means the reader could not tell, which is different from false. It must be
        // ruled out before the value is read.
        ASSERT_TRUE(found.has_value()) << layout << " " << ref;
        EXPECT_EQ(*found, git_verifies(ref)) << layout << " " << ref;
      }
      const auto head = files->symbolic_target("refs/remotes/origin/HEAD");
      ASSERT_TRUE(head.has_value()) << layout;
      EXPECT_EQ(*head, git_symbolic("refs/remotes/origin/HEAD")) << layout;
    }
  };
  check_all("loose");
  // Packing moves the branches from single files into packed-refs, so the same questions now have
  // to be answered from there.
  repo.git({"pack-refs", "--all"});
  check_all("packed");
  // Without --no-deref the delete would follow origin/HEAD and remove the branch it names. The
  // next step then stores a plain hash in it, so it exists but names no branch.
  repo.git({"update-ref", "--no-deref", "-d", "refs/remotes/origin/HEAD"});
  repo.git({"update-ref", "--no-deref", "refs/remotes/origin/HEAD", repo.head()});
  check_all("detached origin HEAD");
  repo.git({"update-ref", "-d", "refs/remotes/origin/HEAD"});
  check_all("no origin HEAD");
  EXPECT_EQ(resolve_remote_default_branch(linked.path()), "main");
  EXPECT_EQ(resolve_default_branch(linked.path()), "main");

  // A broken loose reference, a subfolder, GIT_DIR: git's business.
  std::ofstream(repo.path() / ".git" / "refs" / "heads" / "master") << "garbage\n";
  // master is also in packed-refs since the packing above, but a loose file takes precedence. The
  // reader must neither fall back to the packed value nor call the branch absent.
  EXPECT_FALSE(RefFiles::open(repo.path())->exists("refs/heads/master").has_value());
  std::filesystem::create_directories(repo.path() / "sub");
  EXPECT_FALSE(RefFiles::open(repo.path() / "sub"));
  ::setenv("GIT_DIR", (repo.path() / ".git").c_str(), 1);
  // GIT_DIR makes git use that folder whatever the path, so even the top folder is declined. The
  // variable holds for the whole process and is unset again for the tests that follow.
  EXPECT_FALSE(RefFiles::open(repo.path()));
  ::unsetenv("GIT_DIR");
}

TEST(DefaultBranch, ResolveRef) {
  TempDir dir;
  RepoBuilder repo(dir.path() / "r");
  const auto head = repo.commit_file("a", "1", "one");
  // A failure becomes an empty string, so it shows as a mismatch instead of reading a value that
  // is not there.
  EXPECT_EQ(resolve_ref(repo.path(), "main").value_or(""), head);
  auto missing = resolve_ref(repo.path(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Cannot resolve nope: fatal: ")) << missing.error().message;
  // A name that looks like an option must be refused as a reference; the check after it makes sure
  // that no file x was written.
  EXPECT_FALSE(resolve_ref(repo.path(), "--output=x"));
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "x"));
}

}  // namespace
}  // namespace velquist::git
