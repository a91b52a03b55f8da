// Repository set-up and the single-fact queries, through the dispatcher.
#include "git/repo.h"

#include <gtest/gtest.h>

#include <fstream>

#include "git/git_test_support.h"

namespace velquist::git {
namespace {

namespace fs = std::filesystem;
using testing::RepoBuilder;
using testing::run_git_in;

// The home is a fresh account: git has no identity of its own here.
class RepoTest : public testing::GitCommandTest {
 protected:
  Result<Json> call(const char* name, const char* key, const fs::path& folder) {
    return dispatch(name, Json{{key, folder.string()}});
  }
  std::string check(const fs::path& folder) { return call("check_git_repo", "path", folder)->dump(); }
  static std::string git_out(const fs::path& folder, const std::vector<std::string>& args) {
    auto r = run_git_in(folder, args);
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
};

constexpr const char* kNone = R"({"isGitRepo":false,"hasCommits":false})";
constexpr const char* kEmpty = R"({"isGitRepo":true,"hasCommits":false})";
constexpr const char* kReady = R"({"isGitRepo":true,"hasCommits":true})";

TEST(InitialCheckpoint, NamesTheFolderAsWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/my app", "my app"},
      {"/home/u/app/", "app"},
      {"rel/app/.", "app"},
      {"/home/u/..", ""},
      {"/", ""},
      {"app", "app"},
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(initial_checkpoint_message(path), "Initial checkpoint \u2014 " + name) << path;
  }
}

TEST_F(RepoTest, ChecksWhatAFolderIs) {
  fs::create_directories(dir_.path() / "plain");
  EXPECT_EQ(check(dir_.path() / "plain"), kNone);
  EXPECT_EQ(check(dir_.path() / "missing"), kNone);
  RepoBuilder repo(dir_.path() / "repo");
  EXPECT_EQ(check(repo.path()), kEmpty);
  repo.commit_file("sub/a.txt", "a\n", "base");
  EXPECT_EQ(check(repo.path()), kReady);
  EXPECT_EQ(check(repo.path() / "sub"), kNone);  // inside a repository, but no ".git" of its own
  auto wt = repo.add_worktree(dir_.path() / "wt", "velquist/wt");
  EXPECT_EQ(check(wt.path()), kReady);  // ".git" is a file there
}

TEST_F(RepoTest, SetsUpAPlainFolderInAFreshAccount) {
  const fs::path folder = dir_.path() / "My Project";
  fs::create_directories(folder / "src");
  std::ofstream(folder / "src" / "main.c") << "int main() {}\n";
  auto r = call("init_git_repo", "path", folder);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, Json(nullptr));
  EXPECT_EQ(check(folder), kReady);
  EXPECT_EQ(git_out(folder, {"log", "--format=%s|%an <%ae>"}),
            "Initial checkpoint \u2014 My Project|Velquist <velquist@localhost>");
  EXPECT_EQ(git_out(folder, {"ls-files"}), "src/main.c");
  // The made-up identity was for that one commit: nothing was written to the configuration.
  EXPECT_NE(run_git_in(folder, {"config", "user.name"}).status, 0);
}

TEST_F(RepoTest, UsesTheUsersIdentityAndCommitsPendingWork) {
  std::ofstream(home_.home() / ".gitconfig") << "[user]\n\tname = Ada\n\temail = ada@example.com\n";
  RepoBuilder repo(dir_.path() / "repo", "trunk");
  repo.commit_file("a.txt", "a\n", "base");
  repo.write("a.txt", "pending\n").write("b.txt", "b\n");
  ASSERT_TRUE(call("init_git_repo", "path", repo.path()));
  EXPECT_EQ(git_out(repo.path(), {"log", "--format=%s", "trunk"}), "Initial checkpoint \u2014 repo\nbase");
  EXPECT_EQ(git_out(repo.path(), {"status", "--porcelain"}), "");
  // Nothing pending: an empty commit.
  ASSERT_TRUE(call("init_git_repo", "path", repo.path()));
  EXPECT_EQ(git_out(repo.path(), {"rev-list", "--count", "HEAD"}), "3");

  const fs::path fresh = dir_.path() / "fresh";
  fs::create_directories(fresh);
  ASSERT_TRUE(call("init_git_repo", "path", fresh));
  EXPECT_EQ(git_out(fresh, {"log", "--format=%an"}), "Ada");
}

TEST_F(RepoTest, ReportsEveryStepThatGitRefuses) {
  const fs::path bad_gitfile = dir_.path() / "bad-gitfile";
  fs::create_directories(bad_gitfile);
  std::ofstream(bad_gitfile / ".git") << "not a gitfile\n";

  RepoBuilder locked(dir_.path() / "locked");
  locked.write("a.txt", "a\n");
  std::ofstream(locked.path() / ".git" / "index.lock") << "";

  RepoBuilder hooked(dir_.path() / "hooked");
  const fs::path hook = hooked.path() / ".git" / "hooks" / "pre-commit";
  std::ofstream(hook) << "#!/bin/sh\necho 'refused by hook' >&2\nexit 1\n";
  fs::permissions(hook, fs::perms::owner_all);

  const std::pair<fs::path, std::string> cases[] = {
      {dir_.path() / "missing", "Failed to run git init: "},
      {bad_gitfile, "Failed to run git init: fatal: invalid gitfile format"},
      {locked.path(), "Failed to stage files: fatal: Unable to create"},
      {hooked.path(), "Failed to create initial checkpoint: refused by hook"},
  };
  for (const auto& [folder, prefix] : cases) {
    auto r = call("init_git_repo", "path", folder);
    ASSERT_FALSE(r) << folder;
    EXPECT_TRUE(r.error().message.starts_with(prefix)) << r.error().message;
  }
}

TEST_F(RepoTest, AnswersBranchAndHead) {
  RepoBuilder repo(dir_.path() / "repo");
  EXPECT_EQ(call("git_current_branch", "path", repo.path()).error().message,
            "Not a git repository");  // no commit yet
  const std::string head = repo.commit_file("a.txt", "a\n", "base");
  EXPECT_EQ(*call("git_current_branch", "path", repo.path()), "main");
  auto short_hash = call("git_head_hash", "repoPath", repo.path());
  ASSERT_TRUE(short_hash);
  const std::string text = *short_hash;
  EXPECT_GE(text.size(), 7u);
  EXPECT_TRUE(head.starts_with(text)) << text;

  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(*call("git_current_branch", "path", repo.path()), "HEAD");

  fs::create_directories(dir_.path() / "plain");
  EXPECT_EQ(call("git_current_branch", "path", dir_.path() / "plain").error().message,
            "Not a git repository");
  EXPECT_TRUE(call("git_current_branch", "path", dir_.path() / "nope")
                  .error()
                  .message.starts_with("git rev-parse failed: "));
  EXPECT_TRUE(call("git_head_hash", "repoPath", dir_.path() / "plain")
                  .error()
                  .message.starts_with("git rev-parse failed: fatal:"));
}

TEST_F(RepoTest, ListsPathsChangedSinceTheFork) {
  RepoBuilder project(dir_.path() / "project");
  project.commit_file("a.txt", "a\n", "base");
  auto ws = project.add_worktree(dir_.path() / "ws", "velquist/ws");
  auto changed = [&] { return call("git_changed_files_vs_main", "worktreePath", ws.path()); };
  EXPECT_EQ(changed()->dump(), "[]");

  ws.commit_file("a.txt", "changed\n", "change");
  ws.commit_file("a.txt", "a\n", "change back");
  ws.write("\xc3\xa9 \"x\".txt", "1\n").write("-dash", "2\n").commit("add");
  project.commit_file("main-only.txt", "m\n", "main moves");  // not the branch's change
  ws.write("uncommitted.txt", "u\n");
  EXPECT_EQ(*changed(), Json::array({"-dash", "\xc3\xa9 \"x\".txt"}));

  RepoBuilder other(dir_.path() / "other", "trunk");
  other.commit_file("a.txt", "a\n", "base");
  auto missing = call("git_changed_files_vs_main", "worktreePath", other.path());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("git diff failed: fatal:")) << missing.error().message;
}

}  // namespace
}  // namespace velquist::git
