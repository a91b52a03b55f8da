// The checkpoint loop's rounds, its heartbeat and its commands, on real repositories and a real
// SQLite file.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "checkpoint/checkpoint_loop.h"
#include "db/sql_registry.h"
#include "git/git_test_support.h"
#include "support/event_recorder.h"
#include "support/eventually.h"

namespace velquist::checkpoint {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RepoBuilder;

// The SQL facility's table, with its lock in reach of the test.
struct HeldRegistry : db::SqlPoolRegistry {
  using db::SqlPoolRegistry::table_mutex;
};

// Gives each test a project repository with one commit, a linked worktree on its own branch, the
// app's checkpoint manager and a recorder of the app's events. Commands sent through dispatch and
// rounds called directly work on the same manager, so a test can register by command and then run
// a round without the loop's thread.
class CheckpointTest : public testing::ProjectCommandTest {
 protected:
  void SetUp() override {
    // The commit comes before the worktree, so that a.txt is tracked there and later writes to it
    // show up as modifications.
    project_.commit_file("a.txt", "a\n", "first");
    worktree_ = std::make_unique<RepoBuilder>(project_.add_worktree(dir_.path() / "wt", "velquist/wt"));
    manager_ = app_.state->state<CheckpointManager>();
  }
  void register_worktree(const std::string& id, const fs::path& path) {
    // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(dispatch("checkpoint_register_worktree",
                         Json{{"workstreamId", id}, {"worktreePath", path.string()}}));
  }
  std::size_t registered() {
    return manager_->state.with([](CheckpointState& s) { return s.worktrees.size(); });
  }

  std::unique_ptr<RepoBuilder> worktree_;
  std::shared_ptr<CheckpointManager> manager_;
  testing::EventRecorder events_{app_.events};
};

TEST_F(CheckpointTest, ARoundCommitsDirtyWorktreesAndSkipsCleanOrMissingOnes) {
  const auto clean = project_.add_worktree(dir_.path() / "clean", "velquist/clean");
  register_worktree("dirty-id", worktree_->path());
  register_worktree("clean-id", clean.path());
  // This folder is never created. The round must pass over it without an event or a line on
  // stderr.
  register_worktree("gone-id", dir_.path() / "no-such-folder");
  register_worktree("inside-id", worktree_->path() / "sub");  // a folder of a checkout, not its top
  // This also creates the folder that inside-id points to. The new file belongs to the checkout of
  // dirty-id, so a round that took inside-id for a worktree of its own could commit it separately.
  worktree_->write("sub/file.txt", "x\n");
  worktree_->write("a.txt", "changed\n").write("untracked.txt", "new\n");
  const auto before_clean = clean.head();

  ::testing::internal::CaptureStderr();
  // The result is the number of commits made: one for four registrations. Without a SQL registry
  // the round has no heartbeat to write.
  EXPECT_EQ(run_checkpoint_round(app_, *manager_, nullptr), 1);
  const auto err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(worktree_->git({"status", "--porcelain"}), "");
  EXPECT_EQ(worktree_->git({"show", "HEAD:untracked.txt"}), "new");
  EXPECT_EQ(worktree_->git({"show", "HEAD:sub/file.txt"}), "x") << "committed once, by its own worktree";
  const auto subject = worktree_->git({"log", "-1", "--format=%s"});
  EXPECT_TRUE(std::regex_match(
      subject, std::regex(R"(checkpoint: auto-save \d{4}-\d\d-\d\d \d\d:\d\d \(SQUASH ME\))")))
      << subject;
  EXPECT_EQ(clean.head(), before_clean);
  // The whole of stderr is compared, so a message about a skipped worktree would fail here too.
  EXPECT_EQ(err, "[checkpoint] auto-saved dirty-id at " + worktree_->path().string() + "\n");

  const auto recorded = events_.events();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].name, "checkpoint");
  const auto& payload = recorded[0].payload;
  EXPECT_EQ(payload["workstream_id"], "dirty-id");
  EXPECT_EQ(payload["message"], subject);
  const auto now_s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A value in milliseconds would be about a thousand times too large, far outside the tolerance
  // of 60.
  EXPECT_NEAR(payload["timestamp"].get<double>(), double(now_s.count()), 60.0) << "seconds, not milliseconds";
  // The order of the keys is checked as well, not just their presence. Sorted by name, message
  // would come first.
  EXPECT_EQ(std::vector<std::string>({"workstream_id", "timestamp", "message"}), [&] {
    std::vector<std::string> keys;
    for (auto& [k, v] : payload.items()) keys.push_back(k);
    return keys;
  }());

  EXPECT_EQ(run_checkpoint_round(app_, *manager_, nullptr), 0) << "nothing changed since";
}

TEST_F(CheckpointTest, ARejectedCommitIsReportedAtEveryRoundAndLeavesTheChangesStaged) {
  // Linked worktrees use the hooks of the main repository, so a hook placed in the project folder
  // also runs for commits in worktree_.
  const auto hook = project_.path() / ".git" / "hooks" / "pre-commit";
  fs::create_directories(hook.parent_path());
  std::ofstream(hook) << "#!/bin/sh\nexit 1\n";
  // Git ignores a hook that is not executable, and the commits would then succeed.
  fs::permissions(hook, fs::perms::owner_all);
  register_worktree("w", worktree_->path());
  worktree_->write("a.txt", "changed\n");
  ::testing::internal::CaptureStderr();
  // Two rounds with the same change: each reports its failure, and the second carries the count 2.
  // Failed commits add nothing to the returned number.
  EXPECT_EQ(run_checkpoint_round(app_, *manager_, nullptr), 0);
  EXPECT_EQ(run_checkpoint_round(app_, *manager_, nullptr), 0);
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[checkpoint] auto-save of w at " + worktree_->path().string() +
                     " failed (2 in a row): git commit failed"),
            std::string::npos)
      << err;
  const auto recorded = events_.events();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1].name, "checkpoint-failed");
  EXPECT_EQ(recorded[1].payload["workstream_id"], "w");
  EXPECT_EQ(recorded[1].payload["failures"], 2);
  EXPECT_TRUE(recorded[1].payload["error"].get<std::string>().starts_with("git commit failed"))
      << recorded[1].payload;
  // M in the first column means staged, and the blank second column means no further change in the
  // folder. The add before the refused commit is not undone.
  EXPECT_EQ(worktree_->git({"status", "--porcelain"}), "M  a.txt");

  fs::remove(hook);
  // No new edit is needed: the change still staged from the failed rounds is committed now.
  EXPECT_EQ(run_checkpoint_round(app_, *manager_, nullptr), 1);
  worktree_->write("a.txt", "again\n");
  EXPECT_EQ(run_checkpoint_round(app_, *manager_, nullptr), 1);
  // Two failures and two commits make four events, so the last one is at index 3.
  EXPECT_EQ(events_.events().size(), 4u) << "a success ends the run of failures";
  EXPECT_EQ(events_.events()[3].name, "checkpoint");
}

// A merge moves main by reference while the project folder keeps main's old files: a checkpoint
// there would commit the merge away. The round saves nothing and says why until the folder follows.
TEST_F(CheckpointTest, ARoundNeverCommitsAMergeAwayInAFolderLeftBehind) {
  auto created =
      dispatch("create_worktree", Json{{"projectPath", project_.path().string()}, {"slug", "feat"}});
  ASSERT_TRUE(created) << created.error().message;
  const fs::path feat_path = (*created)["path"].get<std::string>();
  std::ofstream(feat_path / "feature.txt") << "feature\n";
  ASSERT_EQ(testing::run_git_in(feat_path, {"add", "feature.txt"}).status, 0);
  ASSERT_EQ(testing::run_git_in(feat_path, {"commit", "-q", "-m", "feature"}).status, 0);
  auto merged = dispatch("git_merge", Json{{"projectPath", project_.path().string()},
                                           {"branchName", "velquist/feat"},
                                           {"worktreeSlug", "feat"}});
  ASSERT_TRUE(merged && (*merged)["success"]) << merged.value_or(Json()).dump();
  ASSERT_TRUE(dispatch("remove_worktree", Json{{"projectPath", project_.path().string()}, {"slug", "feat"}}));
  // Taken after the merge, so an equal tip later proves that the round added no commit on top of
  // it.
  const auto main_tip = project_.git({"rev-parse", "main"});

  // The project folder itself is registered here. It has main checked out but lacks feature.txt,
  // so adding everything there would record that file as deleted.
  register_worktree("in-project", project_.path());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_checkpoint_round(app_, *manager_, nullptr), 0);
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(project_.git({"rev-parse", "main"}), main_tip);
  EXPECT_EQ(project_.git({"show", "main:feature.txt"}), "feature");
  const auto recorded = events_.events();
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.back().name, "checkpoint-failed");
  const std::string why = recorded.back().payload["error"];
  EXPECT_TRUE(why.starts_with("Not committed: the folder still holds main as it was before")) << why;
  // The reason names the file that a commit would have lost.
  EXPECT_NE(why.find("feature.txt"), std::string::npos) << why;
  EXPECT_NE(err.find("Not committed"), std::string::npos) << err;

  // Once the folder follows main, its own edits are saved as usual.
  ASSERT_TRUE(dispatch("git_sync_working_dir", Json{{"projectPath", project_.path().string()}}));
  project_.write("a.txt", "edited\n");
  EXPECT_EQ(run_checkpoint_round(app_, *manager_, nullptr), 1);
  // The new commit must hold both sides: the merged file and the edit made after the sync.
  EXPECT_EQ(project_.git({"show", "main:feature.txt"}), "feature");
  EXPECT_EQ(project_.git({"show", "main:a.txt"}), "edited");
}

TEST_F(CheckpointTest, AHangingHookIsCutOffAndTheRoundGoesOn) {
  const auto hook = project_.path() / ".git" / "hooks" / "pre-commit";
  fs::create_directories(hook.parent_path());
  // Only the first worktree's commit hangs.
  std::ofstream(hook) << "#!/bin/sh\ncase \"$PWD\" in *stuck*) sleep 30;; esac\nexit 0\n";
  fs::permissions(hook, fs::perms::owner_all);
  // The folder's name matters: the hook looks for "stuck" in its working folder, which for a
  // commit hook is the top of the worktree. The other worktree is in wt and gets exit 0 at once.
  const auto stuck = project_.add_worktree(dir_.path() / "a-stuck", "velquist/stuck");
  // Long enough for the healthy worktree's steps on a loaded machine; the stuck hook never ends by itself.
  manager_->options.git_limit = 10s;
  register_worktree("a-stuck", stuck.path());
  register_worktree("b-fine", worktree_->path());
  std::ofstream(stuck.path() / "x.txt") << "x\n";
  worktree_->write("a.txt", "changed\n");
  // The hook sleeps 30 s against a limit of 10 s, so the first commit is cut off and reported.
  // Only b-fine counts, which gives 1.
  EXPECT_EQ(run_checkpoint_round(app_, *manager_, nullptr), 1);
  ASSERT_EQ(events_.events().size(), 2u);
  // The order is part of the check: the failure of a-stuck comes first, so b-fine was saved after
  // the hang and not before it.
  EXPECT_EQ(events_.events()[0].name, "checkpoint-failed");
  EXPECT_EQ(events_.events()[0].payload["workstream_id"], "a-stuck");
  EXPECT_EQ(events_.events()[1].name, "checkpoint")
      << events_.events()[1].payload << events_.events()[0].payload;
  EXPECT_EQ(events_.events()[1].payload["workstream_id"], "b-fine");
}

TEST_F(CheckpointTest, RegistrationIsIdempotentAndUnregisteringUnknownIdsIsFine) {
  // The same id with another path replaces the entry. This first folder does not exist, so the
  // commit below also shows that the later path is the one in use.
  register_worktree("w", dir_.path() / "old");
  register_worktree("w", worktree_->path());
  register_worktree("w", worktree_->path());
  EXPECT_EQ(registered(), 1u);
  EXPECT_EQ(manager_->state.with([](CheckpointState& s) { return s.worktrees.at("w"); }),
            worktree_->path().string());
  worktree_->write("a.txt", "changed\n");
  EXPECT_EQ(run_checkpoint_round(app_, *manager_, nullptr), 1)
      << "one commit however often it was registered";
  ASSERT_TRUE(dispatch("checkpoint_unregister_worktree", Json{{"workstreamId", "unknown"}}));
  ASSERT_TRUE(dispatch("checkpoint_unregister_worktree", Json{{"workstreamId", "w"}}));
  EXPECT_EQ(registered(), 0u);
}

TEST_F(CheckpointTest, HeartbeatMarksActiveRowsThroughTheSharedPool) {
  auto sql = std::make_shared<HeldRegistry>();
  // The registry has no database open yet; the call must simply return.
  write_heartbeat(sql.get());  // not loaded yet: nothing to do, nothing waits
  ASSERT_TRUE(sql->load(kDatabaseKey));
  ASSERT_TRUE(sql->execute(
      kDatabaseKey, "CREATE TABLE workstreams (id TEXT PRIMARY KEY, status TEXT, last_heartbeat_at INTEGER)",
      Json::array()));
  // One row for each case: active without a heartbeat, paused, and active with an old value of 1.
  ASSERT_TRUE(sql->execute(
      kDatabaseKey, "INSERT INTO workstreams VALUES ('a','active',NULL),('p','paused',NULL),('b','active',1)",
      Json::array()));
  // Taken in milliseconds before the round. A heartbeat written in seconds would be far smaller
  // and fail the comparisons below.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_EQ(run_checkpoint_round(app_, *manager_, sql.get()), 0)
      << "no worktree registered: still a heartbeat";
  auto rows =
      sql->select(kDatabaseKey, "SELECT id, last_heartbeat_at FROM workstreams ORDER BY id", Json::array());
  ASSERT_TRUE(rows) << rows.error().message;
  // Sorted by id the rows are a, b, p, unlike the order of insertion: index 1 is the active b and
  // index 2 the paused p.
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_GE((*rows)[0]["last_heartbeat_at"].get<std::int64_t>(), before);
  EXPECT_GE((*rows)[1]["last_heartbeat_at"].get<std::int64_t>(), before);
  EXPECT_TRUE((*rows)[2]["last_heartbeat_at"].is_null()) << "paused rows keep theirs";

  // While a load or close holds the table, the heartbeat is skipped rather than waited for.
  ASSERT_TRUE(sql->execute(kDatabaseKey, "UPDATE workstreams SET last_heartbeat_at = 7", Json::array()));
  {
    // The heartbeat runs on this same thread, so if it waited for the lock the test would hang.
    // The block ends before the select, which goes through the registry again.
    std::unique_lock held(sql->table_mutex());
    write_heartbeat(sql.get());
  }
  rows = sql->select(kDatabaseKey, "SELECT last_heartbeat_at FROM workstreams WHERE id = 'a'", Json::array());
  ASSERT_TRUE(rows) << rows.error().message;
  // The 7 set above can only survive if nothing was written, as a real heartbeat is the current
  // time in milliseconds.
  EXPECT_EQ((*rows)[0]["last_heartbeat_at"], 7);
  ASSERT_TRUE(sql->close(std::nullopt));
}

TEST_F(CheckpointTest, TheLoopStartsOnceTicksAtItsIntervalAndStops) {
  // Set before the loop starts, so that the second tick comes soon. The 20 s below are upper
  // limits, not delays.
  manager_->options.interval = 200ms;
  register_worktree("w", worktree_->path());
  worktree_->write("a.txt", "one\n");
  // The loop's thread holds a share of the manager until it ends.
  const auto resting = manager_.use_count();
  ASSERT_TRUE(dispatch("checkpoint_start", Json::object()));
  ASSERT_TRUE(dispatch("checkpoint_start", Json::object()));
  // Waiting for exactly one event is sound: later ticks find a clean worktree and send nothing
  // until the file changes again.
  ASSERT_TRUE(events_.wait_for([](const auto& e) { return e.size() == 1; }, 20s))
      << "the first tick is at once";
  worktree_->write("a.txt", "two\n");
  ASSERT_TRUE(events_.wait_for([](const auto& e) { return e.size() == 2; }, 20s));
  // Three commits: the one from SetUp, then "one" and "two".
  EXPECT_EQ(worktree_->git({"rev-list", "--count", "HEAD"}), "3") << "one loop, not two";

  ASSERT_TRUE(dispatch("checkpoint_stop", Json::object()));
  // The stop command clears the loop's handle before it returns, while the thread itself may end a
  // little later.
  EXPECT_FALSE(manager_->state.with([](CheckpointState& s) { return bool(s.loop); }));
  EXPECT_EQ(registered(), 1u) << "stopping keeps the registry";
  // A round in flight when the stop came may still finish; after it the loop ends, so no round
  // can come after the stop.
  EXPECT_TRUE(testing::eventually([&] { return manager_.use_count() <= resting; })) << "the loop never ended";
}

}  // namespace
}  // namespace velquist::checkpoint
