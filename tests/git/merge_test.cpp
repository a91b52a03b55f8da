// Ref-only merge and squash-merge on real repositories, including two merges racing on one
// project.
#include "git/merge.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "git/git_test_support.h"

namespace velquist::git {
namespace {

using testing::RepoBuilder;
namespace fs = std::filesystem;

// Checks that git_merge and git_squash_merge change main by moving its ref alone, and that they
// refuse or fail without moving it. SetUp gives the project one commit; workstream() then adds a
// worktree with its own branch and commit, and merge() or squash() sends the command through the
// dispatcher. A refusal the user can act on is an answer with success false, while a name that
// cannot be resolved or looks like an option is an error, so the tests check the Result first and
// the success field after it.
class MergeTest : public testing::ProjectCommandTest {
 protected:
  void SetUp() override { project_.commit_file("a.txt", "a\n", "base"); }
  Json args(const std::string& branch) {
    return Json{{"projectPath", project_.path().string()}, {"branchName", branch}, {"worktreeSlug", "slug"}};
  }
  Result<Json> merge(const std::string& branch) { return dispatch("git_merge", args(branch)); }
  Result<Json> squash(const std::string& branch, const std::string& message) {
    auto a = args(branch);
    a["commitMessage"] = message;
    return dispatch("git_squash_merge", a);
  }
  // The worktree shares its refs and objects with project_, so the commit made here can be merged
  // at once, with no push or fetch between them.
  RepoBuilder workstream(const std::string& name, const std::string& file, const std::string& content) {
    auto ws = project_.add_worktree(dir_.path() / name, "velquist/" + name);
    ws.commit_file(file, content, "work on " + file);
    return ws;
  }
};

TEST_F(MergeTest, MergeAndSquashMoveOnlyTheBranch) {
  auto ws = workstream("one", "one.txt", "1\n");
  // Both hashes are taken before the merge because HEAD of the project follows main, and main is
  // about to move.
  const auto old_main = project_.head();
  const auto tip = ws.head();
  auto r = merge("velquist/one");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->dump(), R"({"success":true,"message":"Merged successfully"})");
  // The old tip of main has to be the first parent and the branch tip the second; the order keeps
  // main's own line on the first-parent side.
  EXPECT_EQ(project_.git({"log", "-1", "--format=%P", "main"}), old_main + " " + tip);
  EXPECT_EQ(project_.git({"log", "-1", "--format=%s", "main"}), "Merge branch 'velquist/one'");
  // Nothing checked out was touched: the folder still has the old files, the worktree its branch.
  EXPECT_FALSE(fs::exists(project_.path() / "one.txt"));
  EXPECT_EQ(ws.head(), tip);

  auto two = workstream("two", "two.txt", "2\n");
  const auto before = project_.git({"rev-parse", "main"});
  // The indented line and the double blank would not survive a message that is reflowed or trimmed
  // line by line.
  const std::string message = "Line one\n\n  body with  blanks\n";
  r = squash("velquist/two", message);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->dump(), R"({"success":true,"message":"Squash merged successfully"})");
  // A single parent: the squash commit holds the changes but no link to the branch.
  EXPECT_EQ(project_.git({"log", "-1", "--format=%P", "main"}), before);
  // git() returns the output without its final newline, as the "2" for a file of "2\n" below
  // shows, so one is added back before comparing.
  EXPECT_EQ(project_.git({"log", "-1", "--format=%B", "main"}) + "\n", message);
  EXPECT_EQ(project_.git({"show", "main:two.txt"}), "2");
}

// "Merged successfully" only when something reached main: a branch main holds already, or one
// whose last commit a hook refused, is refused and main is left alone.
TEST_F(MergeTest, NothingToMergeIsRefused) {
  auto ws = workstream("one", "one.txt", "1\n");
  ASSERT_TRUE((*merge("velquist/one"))["success"]);
  const auto after_merge = project_.head();
  // The branch tip is now the second parent of main's tip, so there is no commit left to bring
  // over.
  auto again = merge("velquist/one");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->dump(),
            R"({"success":false,"message":"Nothing to merge: velquist/one has no commits that main lacks"})");
  EXPECT_EQ(project_.git({"rev-parse", "main"}), after_merge);

  // A pre-commit hook refuses the workstream's commit: the branch stays at its fork point.
  auto hooked = project_.add_worktree(dir_.path() / "hooked", "velquist/hooked");
  const auto hooks = dir_.path() / "hooks";
  fs::create_directories(hooks);
  std::ofstream(hooks / "pre-commit") << "#!/bin/sh\necho 'refused by policy' >&2\nexit 1\n";
  fs::permissions(hooks / "pre-commit", fs::perms::owner_all);
  // Worktrees read the repository's shared config, so the hook set here also runs for the commit
  // in the hooked worktree.
  project_.git({"config", "core.hooksPath", hooks.string()});
  hooked.write("work.txt", "w\n");
  hooked.git({"add", "-A"});
  // The commit has to fail for the rest to mean anything: only then does the branch still point at
  // its fork point.
  EXPECT_NE(hooked.git_status({"commit", "-m", "work"}), 0);
  for (bool squashing : {false, true}) {
    auto r = squashing ? squash("velquist/hooked", "x") : merge("velquist/hooked");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE((*r)["success"]) << r->dump();
    EXPECT_TRUE((*r)["message"].get<std::string>().starts_with("Nothing to merge: ")) << r->dump();
  }
  EXPECT_EQ(project_.git({"rev-parse", "main"}), after_merge);

  // A branch whose changes main holds already (squash-merged once) makes no empty squash commit.
  project_.git({"config", "--unset", "core.hooksPath"});
  auto two = workstream("two", "two.txt", "2\n");
  ASSERT_TRUE((*squash("velquist/two", "two"))["success"]);
  const auto squashed = project_.head();
  // The squash left the branch's commit outside main's history, so looking for missing commits
  // would still find one. Only comparing content shows that nothing would change, which is why the
  // message differs from the one above.
  auto empty = squash("velquist/two", "two again");
  ASSERT_TRUE(empty);
  EXPECT_EQ(
      empty->dump(),
      R"({"success":false,"message":"Nothing to merge: main already holds every change of velquist/two"})");
  EXPECT_EQ(project_.git({"rev-parse", "main"}), squashed);
}

TEST_F(MergeTest, RefusalsAndFailures) {
  auto ws = workstream("c", "a.txt", "ws\n");
  // Both sides change the same line of a.txt after the fork, which git cannot merge by itself.
  project_.commit_file("a.txt", "main\n", "main change");
  const auto main_tip = project_.head();
  auto r = merge("velquist/c");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE((*r)["success"]);
  const std::string message = (*r)["message"];
  EXPECT_TRUE(message.starts_with("Merge conflicts detected:\n")) << message;
  EXPECT_NE(message.find("a.txt"), std::string::npos);
  EXPECT_EQ(project_.head(), main_tip);

  auto missing = merge("nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Cannot resolve nope: ")) << missing.error().message;

  // origin declares a default branch that has no local branch.
  project_.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/develop"});
  // The target comes from origin/HEAD, here develop. The call fails on it and does not fall back
  // to main.
  auto no_target = squash("velquist/c", "x");
  ASSERT_FALSE(no_target);
  EXPECT_TRUE(no_target.error().message.starts_with("Cannot resolve refs/heads/develop: "))
      << no_target.error().message;
  project_.git({"symbolic-ref", "--delete", "refs/remotes/origin/HEAD"});

  const auto marker = dir_.path() / "pwned";
  for (const auto& bad : {"--output=" + marker.string(), std::string("-h")}) {
    auto refused = merge(bad);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("must not start with '-'"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(marker));
}

// The branches touch different files and cannot conflict, so a failed merge here can come only
// from the race for main.
TEST_F(MergeTest, ConcurrentMergesNeverLoseACommit) {
  constexpr int kBranches = 4;
  std::vector<RepoBuilder> worktrees;
  for (int i = 0; i < kBranches; ++i)
    worktrees.push_back(workstream(fmt::format("w{}", i), fmt::format("f{}.txt", i), "x\n"));
  int total = 0;
  for (int round = 0; round < 2; ++round) {
    // Each round brings something new from every branch.
    if (round > 0) {
      // Without a new commit, a branch merged in the first round would be refused as "Nothing to
      // merge", which the check on the failure text below does not accept.
      for (int i = 0; i < kBranches; ++i)
        worktrees[i].commit_file(fmt::format("g{}.txt", i), "y\n", "more work");
    }
    std::vector<std::future<Result<Json>>> answers;
    for (int i = 0; i < kBranches; ++i) {
      // The callback shares ownership of the promise, because the answer may arrive after this
      // loop step has ended.
      auto promise = std::make_shared<std::promise<Result<Json>>>();
      answers.push_back(promise->get_future());
      // All four calls are sent before any answer is awaited; waiting inside this loop would run
      // the merges one after another.
      ASSERT_TRUE(dispatcher_.dispatch_command({"git_merge", args(fmt::format("velquist/w{}", i)),
                                                [promise](Result<Json> r) { promise->set_value(r); }}));
    }
    for (int i = 0; i < kBranches; ++i) {
      ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(60)), std::future_status::ready);
      auto r = answers[i].get();
      ASSERT_TRUE(r) << r.error().message;
      if ((*r)["success"]) {
        // Counted over both rounds, since the merge commits of the first round are still on main
        // in the second.
        ++total;
        EXPECT_EQ(
            project_.git_status({"merge-base", "--is-ancestor", fmt::format("velquist/w{}", i), "main"}), 0);
      } else {
        // Normally "main moved while the merge ran"; git's own text when it met the other lock.
        EXPECT_TRUE((*r)["message"].get<std::string>().starts_with("Failed to update branch: ")) << r->dump();
      }
    }
    // One merge commit on main per success: none was replaced by another.
    EXPECT_EQ(project_.git({"rev-list", "--count", "--merges", "main"}), std::to_string(total));
    EXPECT_GE(total, round + 1);
  }
}

}  // namespace
}  // namespace velquist::git
