// Cancelling a merge, rebase, push, pull, a new repository's first commit, or the making of a
// workstream's worktree while a user's hook hangs in it: the call answers that it was cancelled,
// never success, and the repository is left as it was (a moved branch put back, a half-done
// rebase aborted, a half-made worktree and its new branch gone). The hooks wait on a fifo that
// only the cancel ends; the test waits for the hook to start, never on the clock.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "git/changes.h"
#include "git/git_test_support.h"
#include "support/eventually.h"

namespace velquist::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velquist::testing::eventually;

class CancelTest : public velquist::testing::ProjectCommandTest {
 protected:
  void SetUp() override {
    project_.commit_file("a.txt", "a\n", "first");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }

  // A hook in `hooks` that notes its start and waits for a writer on the fifo, which never comes;
  // with `only`, it does so only when its first argument is that (other runs pass).
  void hang_in(const fs::path& hooks, const std::string& hook, const std::string& only = "") const {
    fs::create_directories(hooks);
    const auto file = hooks / hook;
    std::ofstream out(file);
    out << "#!/bin/sh\n";
    if (!only.empty()) out << "[ \"$1\" = '" << only << "' ] || exit 0\n";
    out << "echo started >> '" << started_.string() << "'\ncat '" << fifo_.string() << "' >/dev/null\n";
    out.close();
    fs::permissions(file, fs::perms::owner_all);
  }

  // Sends `command` under a key, cancels it once its hook has started, and answers the result.
  Result<Json> cancelled_call(const std::string& command, Json args) {
    args["cancelKey"] = "key";
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    EXPECT_TRUE(dispatcher_.dispatch_command(app::CommandCall{
        command, std::move(args), [promise](Result<Json> r) { promise->set_value(std::move(r)); }}));
    EXPECT_TRUE(eventually([&] { return fs::exists(started_); }, 60s))
        << command << ": the hook never started";
    auto cancel = dispatch("cancel_call", {{"cancelKey", "key"}});
    EXPECT_TRUE(cancel && *cancel == Json(true));
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready) << command << " did not answer its cancel";
    return future.get();
  }

  std::string project_path() const { return project_.path().string(); }
  fs::path hooks() const { return project_.path() / ".git" / "hooks"; }

  fs::path fifo_ = dir_.path() / "never";
  fs::path started_ = dir_.path() / "started";
};

// The answer of a git operation (success and message): failed, with the message given.
void expect_refused(const Result<Json>& answer, const std::string& message) {
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->value("success", true), false);
  EXPECT_EQ(answer->value("message", std::string()), message);
}

TEST_F(CancelTest, ACancelledMergeLeavesMainWhereItWas) {
  auto worktree = project_.add_worktree(dir_.path() / "project/.velquist/worktrees/w", "velquist/w");
  worktree.commit_file("b.txt", "b\n", "work");
  const auto main_before = project_.head();
  const struct {
    const char* command;
    const char* state;  // where the reference-transaction hook hangs
  } cases[] = {
      {"git_merge", "prepared"},          // before main moves
      {"git_merge", "committed"},         // after: main is put back
      {"git_squash_merge", "committed"},  //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} in {}", c.command, c.state));
    fs::remove(started_);
    hang_in(hooks(), "reference-transaction", c.state);
    Json args = {{"projectPath", project_path()}, {"branchName", "velquist/w"}, {"worktreeSlug", "w"}};
    if (std::string(c.command) == "git_squash_merge") args["commitMessage"] = "Squashed";
    expect_refused(
        cancelled_call(c.command, args),
        "Merge cancelled: cancelled while the reference-transaction hook was running; main is as it was");
    EXPECT_EQ(project_.head(), main_before);
    EXPECT_EQ(project_.git({"status", "--porcelain", "--untracked-files=no"}), "")
        << "the folder on main saw nothing";
  }
  // The undone move is on record as one of ours, so the folder's sync and commit guard follow it.
  EXPECT_EQ(project_.git({"reflog", "-1", "--format=%gs", "refs/heads/main"}),
            "velquist: undo stopped merge of velquist/w into main");
  fs::remove_all(hooks());
  EXPECT_EQ(
      dispatch_ok("git_merge",
                  {{"projectPath", project_path()}, {"branchName", "velquist/w"}, {"worktreeSlug", "w"}})
          .value("success", false),
      true)
      << "the branch can still be merged";
}

TEST_F(CancelTest, ACancelledRebaseIsAbortedAndTheBranchPutBack) {
  auto worktree = project_.add_worktree(dir_.path() / "project/.velquist/worktrees/w", "velquist/w");
  const auto branch_before = worktree.commit_file("b.txt", "b\n", "work");
  project_.commit_file("c.txt", "c\n", "main moves on");
  const char* hooks_that_hang[] = {
      "post-checkout",  // mid-rebase: HEAD detached, git's state folder written
      "post-rewrite",   // at the end: the branch has moved
  };
  for (const char* hook : hooks_that_hang) {
    SCOPED_TRACE(hook);
    fs::remove(started_);
    fs::remove_all(hooks());
    hang_in(hooks(), hook);
    expect_refused(
        cancelled_call("git_rebase_onto_main", {{"worktreePath", worktree.path().string()}}),
        fmt::format("Rebase cancelled: cancelled while the {} hook was running; velquist/w is as it was",
                    hook));
    EXPECT_EQ(worktree.git({"symbolic-ref", "HEAD"}), "refs/heads/velquist/w");
    EXPECT_EQ(worktree.head(), branch_before);
    EXPECT_EQ(worktree.git({"status", "--porcelain"}), "");
    EXPECT_FALSE(fs::exists(worktree.path() / "c.txt"));
    EXPECT_FALSE(read_rebase_state(worktree.path().string())) << "no rebase left half done";
  }
}

TEST_F(CancelTest, ACancelledPushOrPullSaysSo) {
  // origin holds a commit that main lacks, so that the pull has something to bring.
  project_.commit_file("o.txt", "o\n", "on origin");
  project_.add_origin(dir_.path() / "origin.git");
  project_.git({"reset", "--hard", "--quiet", "HEAD~1"});
  project_.branch("velquist/w");
  const struct {
    const char* command;
    const char* hook;
    Json args;
    const char* message;
    std::function<void()> check;
  } cases[] = {
      {"git_push_branch",
       "pre-push",
       {{"projectPath", project_path()}, {"branchName", "velquist/w"}},
       "Push cancelled: cancelled while the pre-push hook was running",
       [&] {
         EXPECT_EQ(project_.git({"ls-remote", "origin", "refs/heads/velquist/w"}), "")
             << "nothing was pushed";
       }},
      {"git_pull_main",
       "post-merge",
       {{"projectPath", project_path()}},
       "Pull cancelled: cancelled while the post-merge hook was running",
       [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(started_);
    fs::remove_all(hooks());
    hang_in(hooks(), c.hook);
    expect_refused(cancelled_call(c.command, c.args), c.message);
    c.check();
  }
}

TEST_F(CancelTest, ANewRepositorysFirstCommitRunsInTheHookLaneAndCanBeCancelled) {
  // A global hook, as a user's hooksPath would be.
  const auto global_hooks = home_.home() / "hooks";
  hang_in(global_hooks, "pre-commit");
  std::ofstream(home_.home() / ".gitconfig", std::ios::app)
      << "[core]\n\thooksPath = " << global_hooks.string() << "\n";
  const auto folder = dir_.path() / "fresh";
  fs::create_directories(folder);
  std::ofstream(folder / "f.txt") << "f\n";

  auto answer = cancelled_call("init_git_repo", {{"path", folder.string()}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message,
            "Failed to create initial checkpoint: cancelled while the pre-commit hook was running");
  EXPECT_NE(velquist::testing::run_git_in(folder, {"rev-parse", "--verify", "--quiet", "HEAD"}).status, 0)
      << "no first commit was made";
  EXPECT_FALSE(fs::exists(folder / ".git"))
      << "the half-made repository is gone, so a retry sets it up again";
  EXPECT_TRUE(fs::exists(folder / "f.txt"));
}

TEST_F(CancelTest, ACancelledCreateLeavesNoBranchAndNoFolder) {
  const auto worktrees = project_.path() / ".velquist" / "worktrees";
  // "taken" exists already, so the add that hangs is the suffixed retry's: the taken branch stays.
  project_.branch("velquist/taken");
  for (const std::string slug : {"new", "taken"}) {
    SCOPED_TRACE(slug);
    fs::remove(started_);
    fs::remove_all(hooks());
    hang_in(hooks(), "post-checkout");
    auto answer = cancelled_call("create_worktree", {{"projectPath", project_path()}, {"slug", slug}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message,
              "Worktree creation cancelled: cancelled while the post-checkout hook was running; no "
              "branch or folder was left");
    EXPECT_EQ(project_.git({"branch", "--list", "--format=%(refname:short)", "velquist/*"}),
              "velquist/taken");
    EXPECT_TRUE(!fs::exists(worktrees) || fs::is_empty(worktrees)) << "a folder was left";
    EXPECT_EQ(project_.git({"worktree", "list", "--porcelain"}).find(".velquist"), std::string::npos);
  }
  // Nothing is in the way of the next try: it gets the plain slug.
  fs::remove_all(hooks());
  auto made = dispatch_ok("create_worktree", {{"projectPath", project_path()}, {"slug", "new"}});
  EXPECT_EQ(made.value("branchName", std::string()), "velquist/new");
}

TEST_F(CancelTest, AReopenThatIsCancelledOrRefusedByItsHookLeavesTheWorkstreamArchived) {
  dispatch_ok("create_worktree", {{"projectPath", project_path()}, {"slug", "kept"}});
  const auto folder = project_.path() / ".velquist" / "worktrees" / "kept";
  std::ofstream(folder / "work.txt") << "work\n";
  ASSERT_TRUE(dispatch("remove_worktree", {{"projectPath", project_path()}, {"slug", "kept"}}));
  const auto tip = project_.git({"rev-parse", "velquist/kept"});
  const Json args = {{"projectPath", project_path()}, {"slug", "kept"}, {"branchName", "velquist/kept"}};
  auto expect_archived = [&] {
    EXPECT_EQ(project_.git({"rev-parse", "velquist/kept"}), tip) << "the branch moved";
    EXPECT_FALSE(fs::exists(folder)) << "a half-made worktree was left";
    EXPECT_EQ(project_.git({"worktree", "list", "--porcelain"}).find(".velquist"), std::string::npos);
  };

  hang_in(hooks(), "post-checkout");
  auto answer = cancelled_call("reopen_worktree", args);
  ASSERT_FALSE(answer);
  EXPECT_EQ(
      answer.error().message,
      "Re-open cancelled: cancelled while the post-checkout hook was running; velquist/kept is as it was");
  expect_archived();

  // git keeps a worktree whose post-checkout hook fails; so that the next re-open is not refused,
  // a refused one is taken away as well.
  std::ofstream(hooks() / "post-checkout") << "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n";
  auto refused = dispatch("reopen_worktree", args);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("git worktree add failed: ")) << refused.error().message;
  EXPECT_NE(refused.error().message.find("hook says no"), std::string::npos) << refused.error().message;
  expect_archived();

  fs::remove_all(hooks());
  auto reopened = dispatch_ok("reopen_worktree", args);
  EXPECT_EQ(reopened.value("path", std::string()), folder.string());
  EXPECT_TRUE(fs::exists(folder / "work.txt"));
}

}  // namespace
}  // namespace velquist::git
