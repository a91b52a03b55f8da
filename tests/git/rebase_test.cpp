// Rebase of a worktree's branch onto the default branch: success, a stop on conflicts that is
// left in progress, and a refusal to start.
#include "git/rebase.h"

#include <gtest/gtest.h>

#include "git/git_test_support.h"

namespace velquist::git {
namespace {

using testing::RepoBuilder;
namespace fs = std::filesystem;

class RebaseTest : public testing::ProjectCommandTest {
 protected:
  void SetUp() override { project_.write("ü a.txt", "a\n").write("b.txt", "b\n").commit("base"); }
  Json rebase(const RepoBuilder& ws) {
    return dispatch_ok("git_rebase_onto_main", Json{{"worktreePath", ws.path().string()}});
  }
};

TEST_F(RebaseTest, RebasesOntoTheLocalDefaultBranchWithoutARemote) {
  auto ws = project_.add_worktree(dir_.path() / "ws", "velquist/ws");
  ws.commit_file("w.txt", "w\n", "work");
  project_.commit_file("m.txt", "m\n", "main moved");
  EXPECT_EQ(rebase(ws).dump(), R"({"success":true,"message":"Rebased successfully","conflictFiles":[]})");
  EXPECT_EQ(ws.git({"rev-parse", "HEAD~1"}), project_.head());
  // Already on top: nothing to do, still a success.
  EXPECT_TRUE(rebase(ws)["success"]);
}

TEST_F(RebaseTest, AStopReportsExactPathsAndStaysInProgress) {
  auto ws = project_.add_worktree(dir_.path() / "ws", "velquist/ws");
  ws.write("ü a.txt", "ws\n").write("b.txt", "ws\n").commit("ws edits");
  project_.write("ü a.txt", "main\n").write("b.txt", "main\n").commit("main edits");

  auto first = rebase(ws);
  EXPECT_FALSE(first["success"]);
  EXPECT_TRUE(first["message"].get<std::string>().starts_with("Rebase conflicts: ")) << first.dump();
  EXPECT_EQ(first["conflictFiles"], Json::array({"b.txt", "ü a.txt"}));
  EXPECT_TRUE(fs::exists(ws.git({"rev-parse", "--git-path", "rebase-merge"})));

  // Again while it is in progress: git refuses, the paths are still reported, nothing aborted.
  auto again = rebase(ws);
  EXPECT_FALSE(again["success"]);
  EXPECT_EQ(again["conflictFiles"], Json::array({"b.txt", "ü a.txt"}));
  EXPECT_TRUE(fs::exists(ws.git({"rev-parse", "--git-path", "rebase-merge"})));
}

// The change view of a worktree mid-rebase: the conflicted files as such, what is in progress,
// and the way back.
TEST_F(RebaseTest, AStoppedRebaseShowsInTheChangesAndCanBeAborted) {
  auto ws = project_.add_worktree(dir_.path() / "ws", "velquist/ws");
  ws.write("b.txt", "ws\n").commit("ws edit");
  ws.commit_file("c.txt", "c\n", "second");
  const auto tip = ws.head();
  project_.write("b.txt", "main\n").commit("main edit");
  ASSERT_FALSE(rebase(ws)["success"]);
  ws.write("side.txt", "s\n").git({"add", "side.txt"});

  Json changes = dispatch_ok("get_worktree_changes", Json{{"worktreePath", ws.path().string()}});
  EXPECT_EQ(changes["conflicted"], Json::array({"b.txt"}));
  EXPECT_EQ(changes["staged"], Json::array({Json{{"path", "side.txt"}, {"status", "added"}}}));
  ASSERT_TRUE(changes["rebase"].is_object()) << changes.dump();
  EXPECT_EQ(changes["rebase"]["headName"], "velquist/ws");
  EXPECT_TRUE(project_.head().starts_with(changes["rebase"]["onto"].get<std::string>())) << changes.dump();
  EXPECT_EQ(changes["rebase"]["step"], 1);
  EXPECT_EQ(changes["rebase"]["total"], 2);

  ws.git({"rm", "-q", "--cached", "side.txt"});
  EXPECT_TRUE(dispatch_ok("git_rebase_abort", Json{{"worktreePath", ws.path().string()}}).is_null());
  EXPECT_EQ(ws.head(), tip);
  changes = dispatch_ok("get_worktree_changes", Json{{"worktreePath", ws.path().string()}});
  EXPECT_TRUE(changes["conflicted"].empty());
  EXPECT_TRUE(changes["rebase"].is_null());

  // Nothing to abort: git's own words.
  auto none = dispatch("git_rebase_abort", Json{{"worktreePath", ws.path().string()}});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message.starts_with("git rebase --abort failed: ")) << none.error().message;
}

TEST_F(RebaseTest, UncommittedChangesRefuseWithoutFiles) {
  auto ws = project_.add_worktree(dir_.path() / "ws", "velquist/ws");
  ws.commit_file("w.txt", "w\n", "work");
  project_.commit_file("m.txt", "m\n", "main moved");
  ws.write("b.txt", "dirty\n");
  auto r = rebase(ws);
  EXPECT_FALSE(r["success"]);
  EXPECT_EQ(r["conflictFiles"], Json::array());
  EXPECT_TRUE(r["message"].get<std::string>().starts_with("Rebase conflicts: "));
  EXPECT_EQ(ws.read("b.txt"), "dirty\n");
}

TEST_F(RebaseTest, RefreshesTheDefaultBranchFromOriginFirst) {
  const auto origin = dir_.path() / "origin.git";
  project_.add_origin(origin);
  project_.git({"checkout", "-q", "-b", "side"});  // main is checked out nowhere, so the fetch may move it
  auto ws = project_.add_worktree(dir_.path() / "ws", "velquist/ws", "main");
  ws.commit_file("w.txt", "w\n", "work");
  RepoBuilder other(dir_.path() / "other");
  other.git({"pull", "-q", origin.string(), "main"});
  const auto remote_tip = other.commit_file("r.txt", "r\n", "remote work");
  other.git({"push", "-q", origin.string(), "main"});

  EXPECT_TRUE(rebase(ws)["success"]);
  EXPECT_EQ(project_.git({"rev-parse", "main"}), remote_tip);
  EXPECT_EQ(ws.git({"rev-parse", "HEAD~1"}), remote_tip);
}

}  // namespace
}  // namespace velquist::git
