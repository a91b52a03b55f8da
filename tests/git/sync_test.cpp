// Branch deletion, the sync of the project folder after a ref-only merge, and pull/fetch against
// a bare "origin" on disk.
#include "git/sync.h"

#include <gtest/gtest.h>

#include "git/git_test_support.h"

namespace velquist::git {
namespace {

using testing::RepoBuilder;
namespace fs = std::filesystem;

class SyncTest : public testing::ProjectCommandTest {
 protected:
  void SetUp() override { project_.write("a.txt", "a\n").write("keep.txt", "k\n").commit("base"); }
  Result<Json> call(const char* name, Json args) {
    if (!args.contains("projectPath")) args["projectPath"] = project_.path().string();
    return dispatch(name, std::move(args));
  }
  // A workstream that changes a.txt and adds new.txt, merged into main by reference only.
  void merge_workstream() {
    auto ws = project_.add_worktree(dir_.path() / "ws", "velquist/ws");
    ws.write("a.txt", "merged\n").write("new.txt", "n\n").commit("ws");
    auto r = call("git_merge", {{"branchName", "velquist/ws"}, {"worktreeSlug", "ws"}});
    ASSERT_TRUE(r && (*r)["success"]) << r.value_or(Json()).dump();
  }
  std::string status() const { return project_.git({"status", "--porcelain"}); }
  // A clone of origin that pushes one more commit to its main.
  void push_from_elsewhere(const std::string& file) {
    RepoBuilder other(dir_.path() / ("other-" + file));
    other.git({"pull", "-q", origin_.string(), "main"});
    other.commit_file(file, "x\n", "remote " + file);
    other.git({"push", "-q", origin_.string(), "main"});
  }

  fs::path origin_ = dir_.path() / "origin.git";
};

TEST_F(SyncTest, DeletesBranchesAndReportsRefusals) {
  project_.git({"checkout", "-q", "-b", "velquist/gone"});
  const auto lost = project_.commit_file("g.txt", "g\n", "only here");
  project_.checkout("main");
  EXPECT_EQ(call("git_delete_branch", {{"branchName", "velquist/gone"}})->dump(), "null");
  EXPECT_NE(project_.git_status({"rev-parse", "--verify", "refs/heads/velquist/gone"}), 0);

  auto missing = call("git_delete_branch", {{"branchName", "velquist/none"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Failed to delete branch: error:"))
      << missing.error().message;

  project_.add_worktree(dir_.path() / "wt", "velquist/busy");
  auto busy = call("git_delete_branch", {{"branchName", "velquist/busy"}});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().message.starts_with("Failed to delete branch: ")) << busy.error().message;

  auto no_folder =
      call("git_delete_branch", {{"projectPath", (dir_.path() / "nope").string()}, {"branchName", "x"}});
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().message.starts_with("git branch -D failed: ")) << no_folder.error().message;

  const auto marker = dir_.path() / "pwned";
  auto injected = call("git_delete_branch", {{"branchName", "--output=" + marker.string()}});
  ASSERT_FALSE(injected);
  EXPECT_FALSE(fs::exists(marker));
  (void)lost;
}

// "Delete" of a row shown as merged: judged when it runs, so work saved onto the branch after the
// scan (a worktree removed with its edits) is never thrown away by it.
TEST_F(SyncTest, DeleteOnlyIfMergedJudgesTheBranchAsItIsNow) {
  auto only_if_merged = [&](const std::string& branch) {
    return call("git_delete_branch", {{"branchName", branch}, {"onlyIfMerged", true}});
  };
  auto exists = [&](const std::string& branch) {
    return project_.git_status({"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}) == 0;
  };
  project_.branch("velquist/at-main");
  EXPECT_TRUE(only_if_merged("velquist/at-main"));
  EXPECT_FALSE(exists("velquist/at-main"));

  // Squash-merged: commits ahead, every change on main.
  auto squashed = project_.add_worktree(dir_.path() / "sq", "velquist/squashed");
  squashed.write("s.txt", "s\n").commit("s");
  ASSERT_TRUE((*call(
      "git_squash_merge",
      {{"branchName", "velquist/squashed"}, {"worktreeSlug", "sq"}, {"commitMessage", "s"}}))["success"]);
  ASSERT_EQ(squashed.git_status({"checkout", "-q", "--detach"}), 0);
  EXPECT_TRUE(only_if_merged("velquist/squashed"));
  EXPECT_FALSE(exists("velquist/squashed"));

  // The scan saw it at main; the removal of its worktree then saved an edit onto it.
  auto manual = project_.add_worktree(dir_.path() / "manual", "velquist/manual-wt");
  manual.write("edit.txt", "saved work\n").commit("checkpoint: auto-save");
  ASSERT_EQ(manual.git_status({"checkout", "-q", "--detach"}), 0);
  auto kept = only_if_merged("velquist/manual-wt");
  ASSERT_FALSE(kept);
  EXPECT_EQ(
      kept.error().message,
      "Kept velquist/manual-wt: it now holds 1 commit that main lacks; delete it again to throw it away");
  EXPECT_TRUE(exists("velquist/manual-wt"));
  EXPECT_TRUE(call("git_delete_branch", {{"branchName", "velquist/manual-wt"}, {"onlyIfMerged", false}}));
  EXPECT_FALSE(exists("velquist/manual-wt"));

  // A worktree whose folder was deleted by hand still holds its branch: git's reason is the answer.
  project_.add_worktree(project_.path() / ".velquist" / "worktrees" / "gone", "velquist/gone-wt");
  fs::remove_all(project_.path() / ".velquist" / "worktrees" / "gone");
  auto held = only_if_merged("velquist/gone-wt");
  ASSERT_FALSE(held);
  EXPECT_TRUE(
      held.error().message.starts_with("Failed to delete branch: error: Cannot delete branch "
                                       "'velquist/gone-wt' checked out at "))
      << held.error().message;
}

// A folder left behind by a merge: the sync says so with what to do, and no commit made there
// (the change view's, "Save now"'s) takes the merge away. Following the advice brings it up.
TEST_F(SyncTest, CommitsInAFolderLeftBehindByAMergeAreRefusedUntilItFollows) {
  project_.write("keep.txt", "staged\n");
  project_.git({"add", "keep.txt"});
  merge_workstream();
  const auto main_tip = project_.git({"rev-parse", "main"});
  auto sync = call("git_sync_working_dir", Json::object());
  ASSERT_FALSE(sync);
  const std::string refusal = sync.error().message;
  EXPECT_NE(refusal.find("Commits in the folder are refused until then"), std::string::npos) << refusal;
  const std::string marker = "run in " + project_.path().string() + ": ";
  const auto at = refusal.find(marker);
  ASSERT_NE(at, std::string::npos) << refusal;

  auto commit = call("git_commit_staged", {{"worktreePath", project_.path().string()}, {"message", "save"}});
  ASSERT_FALSE(commit);
  EXPECT_TRUE(commit.error().message.starts_with(
      "Not committed: the folder still holds main as it was before \"merge velquist/ws into main\""))
      << commit.error().message;
  EXPECT_NE(commit.error().message.find("new.txt"), std::string::npos) << commit.error().message;
  auto checkpoint = call("git_checkpoint", {{"worktreePath", project_.path().string()}});
  ASSERT_FALSE(checkpoint);
  EXPECT_TRUE(checkpoint.error().message.starts_with("Not committed: ")) << checkpoint.error().message;
  EXPECT_EQ(project_.git({"rev-parse", "main"}), main_tip);
  EXPECT_EQ(project_.git({"show", "main:new.txt"}), "n");

  const auto advice = refusal.substr(at + marker.size());
  EXPECT_EQ(testing::run_git_in(project_.path(), {"-c", "alias.follow=!" + advice, "follow"}).status, 0);
  EXPECT_EQ(project_.read("a.txt"), "merged\n");
  EXPECT_EQ(project_.read("keep.txt"), "staged\n");
  project_.git({"add", "keep.txt"});
  auto saved = call("git_commit_staged", {{"worktreePath", project_.path().string()}, {"message", "save"}});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(project_.git({"show", "main:new.txt"}), "n");
  EXPECT_EQ(project_.git({"show", "main:keep.txt"}), "staged");
}

TEST_F(SyncTest, SyncBringsFilesToTheMergeAndKeepsLocalEdits) {
  // An unrelated unstaged edit and an untracked file survive the sync.
  project_.write("keep.txt", "edited\n").write("scratch.txt", "s\n");
  merge_workstream();
  EXPECT_EQ(call("git_sync_working_dir", Json::object())->dump(), "null");
  EXPECT_EQ(project_.read("a.txt"), "merged\n");
  EXPECT_EQ(project_.read("new.txt"), "n\n");
  EXPECT_EQ(project_.read("keep.txt"), "edited\n");
  EXPECT_EQ(status(), " M keep.txt\n?? scratch.txt");

  // Already in step: nothing changes.
  EXPECT_EQ(call("git_sync_working_dir", Json::object())->dump(), "null");
  EXPECT_EQ(status(), " M keep.txt\n?? scratch.txt");
}

TEST_F(SyncTest, SyncRefusesWhenALocalEditIsInTheWay) {
  project_.write("a.txt", "mine\n");
  merge_workstream();
  const auto index_before = project_.git({"write-tree"});
  auto r = call("git_sync_working_dir", Json::object());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to sync working directory: local changes are in the way"))
      << r.error().message;
  EXPECT_EQ(project_.read("a.txt"), "mine\n");
  EXPECT_FALSE(fs::exists(project_.path() / "new.txt"));
  EXPECT_EQ(project_.git({"write-tree"}), index_before);
}

TEST_F(SyncTest, SyncRefusesStagedChangesAndReportsMissingFolders) {
  project_.write("keep.txt", "staged\n");
  project_.git({"add", "keep.txt"});
  merge_workstream();
  auto staged = call("git_sync_working_dir", Json::object());
  ASSERT_FALSE(staged);
  EXPECT_TRUE(
      staged.error().message.starts_with("Failed to sync working directory: the index holds staged changes"));
  EXPECT_EQ(project_.git({"show", ":keep.txt"}), "staged");

  // An untracked file where the merge adds one is not overwritten.
  project_.git({"reset", "-q", "--hard", "HEAD~1"});
  project_.write("new.txt", "untracked\n");
  project_.git({"update-ref", "refs/heads/main", "velquist/ws"});
  auto in_the_way = call("git_sync_working_dir", Json::object());
  EXPECT_FALSE(in_the_way);
  EXPECT_EQ(project_.read("new.txt"), "untracked\n");

  auto missing = call("git_sync_working_dir", {{"projectPath", (dir_.path() / "nope").string()}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Failed to sync working directory: "))
      << missing.error().message;
}

// A staged revert holds the tree of an older commit; it is the user's change, not a folder left
// behind by a merge.
TEST_F(SyncTest, SyncKeepsAStagedRevertToAnOlderCommit) {
  project_.commit_file("a.txt", "second\n", "second");
  project_.git({"checkout", "HEAD~1", "--", "a.txt"});
  const auto status_before = status();
  ASSERT_EQ(status_before, "M  a.txt");
  auto r = call("git_sync_working_dir", Json::object());
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().message.starts_with("Failed to sync working directory: the index holds staged changes"))
      << r.error().message;
  EXPECT_EQ(status(), status_before);
  EXPECT_EQ(project_.read("a.txt"), "a\n");

  // The same after a merge of ours: the index is no tip the branch was moved from.
  merge_workstream();
  const auto after_merge = status();
  EXPECT_FALSE(call("git_sync_working_dir", Json::object()));
  EXPECT_EQ(status(), after_merge);
  EXPECT_EQ(project_.git({"show", ":a.txt"}), "a");
}

TEST_F(SyncTest, SyncFollowsSeveralMergesOfOursAndNoOthers) {
  // Two merges in a row, the folder left before both.
  merge_workstream();
  auto other = project_.add_worktree(dir_.path() / "ws2", "velquist/ws2", "main");
  other.write("two.txt", "2\n").commit("ws2");
  ASSERT_TRUE((*call("git_merge", {{"branchName", "velquist/ws2"}, {"worktreeSlug", "ws2"}}))["success"]);
  EXPECT_EQ(call("git_sync_working_dir", Json::object())->dump(), "null");
  EXPECT_EQ(project_.read("a.txt"), "merged\n");
  EXPECT_EQ(project_.read("two.txt"), "2\n");
  EXPECT_EQ(status(), "");

  // A move that is not ours proves nothing, even from the very tip the folder holds.
  auto third = project_.add_worktree(dir_.path() / "ws3", "velquist/ws3", "main");
  third.write("b.txt", "b\n").commit("ws3");
  project_.git({"update-ref", "-m", "moved by hand", "refs/heads/main", "velquist/ws3"});
  const auto before = status();
  EXPECT_FALSE(call("git_sync_working_dir", Json::object()));
  EXPECT_EQ(status(), before);
  EXPECT_FALSE(fs::exists(project_.path() / "b.txt"));
}

TEST_F(SyncTest, PullAndFetchThroughOrigin) {
  project_.add_origin(origin_);
  push_from_elsewhere("r1.txt");
  auto fetched = call("git_fetch_all", Json::object());
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_TRUE((*fetched)["success"]);
  auto pulled = call("git_pull_main", Json::object());
  ASSERT_TRUE(pulled) << pulled.error().message;
  EXPECT_TRUE((*pulled)["success"]) << pulled->dump();
  EXPECT_FALSE((*pulled)["message"].get<std::string>().empty());
  EXPECT_TRUE(fs::exists(project_.path() / "r1.txt"));
  auto again = call("git_pull_main", Json::object());
  EXPECT_NE((*again)["message"].get<std::string>().find("up to date"), std::string::npos) << again->dump();

  // With a feature branch checked out, main moves by a fetch and the folder stays as it is.
  project_.git({"checkout", "-q", "-b", "feature"});
  push_from_elsewhere("r2.txt");
  EXPECT_EQ(call("git_pull_main", Json::object())->dump(),
            R"j({"success":true,"message":"Updated main (not checked out)"})j");
  EXPECT_EQ(project_.git({"rev-parse", "main"}), project_.git({"rev-parse", "origin/main"}));
  EXPECT_FALSE(fs::exists(project_.path() / "r2.txt"));

  // A local main with its own commit cannot be fast-forwarded.
  project_.git({"update-ref", "refs/heads/main",
                project_.git({"commit-tree", "main^{tree}", "-p", "main", "-m", "own"})});
  const auto own = project_.git({"rev-parse", "main"});
  push_from_elsewhere("r3.txt");
  auto refused = call("git_pull_main", Json::object());
  EXPECT_FALSE((*refused)["success"]);
  EXPECT_EQ(project_.git({"rev-parse", "main"}), own);
}

TEST_F(SyncTest, NoOriginAndCredentialsInMessages) {
  auto pull = call("git_pull_main", Json::object());
  ASSERT_TRUE(pull);
  EXPECT_FALSE((*pull)["success"]);

  // A remote URL with a token: git's complaint is shown without it.
  project_.git({"remote", "add", "origin", "https://user:s3cr3t-token@127.0.0.1:9/r.git"});
  for (const char* name : {"git_fetch_all", "git_pull_main"}) {
    auto r = call(name, Json::object());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE((*r)["success"]) << name;
    EXPECT_EQ(r->dump().find("s3cr3t"), std::string::npos) << r->dump();
  }

  auto no_folder = call("git_fetch_all", {{"projectPath", (dir_.path() / "nope").string()}});
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().message.starts_with("git fetch failed: "));
  no_folder = call("git_pull_main", {{"projectPath", (dir_.path() / "nope").string()}});
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().message.starts_with("git rev-parse failed: "));
}

}  // namespace
}  // namespace velquist::git
