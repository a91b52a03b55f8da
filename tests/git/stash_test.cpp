// The stash commands on real repositories, including worktrees that share one stash.
#include "git/stash.h"

#include <gtest/gtest.h>

#include <fstream>

#include "git/git_test_support.h"

namespace velquist::git {
namespace {

using testing::RepoBuilder;

class StashTest : public testing::GitCommandTest {
 protected:
  Result<Json> call(const char* name, const std::filesystem::path& folder, Json args = Json::object()) {
    args["worktreePath"] = folder.string();
    return dispatch(name, std::move(args));
  }
  std::vector<std::string> messages(const std::filesystem::path& folder) {
    auto r = call("git_stash_list", folder);
    EXPECT_TRUE(r) << r.error().message;
    std::vector<std::string> out;
    if (!r) return out;
    for (std::size_t i = 0; i < r->size(); ++i) out.push_back((*r)[i]["message"]);
    return out;
  }
};

TEST(StashSubjects, NameTheBranchTheyWereMadeOn) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"WIP on main: abc1234 subject", "main"},
      {"On velquist/ws-1: Set aside: before apply", "velquist/ws-1"},
      {"WIP on (no branch): abc1234 x", "(no branch)"},
      {"autostash", std::nullopt},
      {"On main", std::nullopt},
  };
  for (const auto& [subject, branch] : cases) EXPECT_EQ(stash_branch(subject), branch) << subject;
}

TEST_F(StashTest, PushesListsAndPops) {
  RepoBuilder repo(dir_.path() / "r");
  repo.commit_file("a.txt", "a\n", "base");
  EXPECT_EQ(call("git_stash_list", repo.path())->dump(), "[]");

  // A clean working copy: nothing is added.
  ASSERT_TRUE(call("git_stash_push", repo.path(), {{"message", nullptr}}));
  EXPECT_TRUE(messages(repo.path()).empty());

  repo.write("a.txt", "one\n");
  ASSERT_TRUE(call("git_stash_push", repo.path(), {{"message", nullptr}}));
  repo.write("untracked.txt", "u\n");
  ASSERT_TRUE(call("git_stash_push", repo.path(), {{"message", "Set aside | before apply"}}));
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "untracked.txt"));
  repo.write("a.txt", "three\n");
  ASSERT_TRUE(call("git_stash_push", repo.path(), {{"message", ""}}));

  auto listed = call("git_stash_list", repo.path());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*listed)[i]["index"], i);
  EXPECT_EQ((*listed)[1].dump(), R"({"index":1,"message":"On main: Set aside | before apply"})");
  EXPECT_TRUE((*listed)[0]["message"].get<std::string>().starts_with("WIP on main: "));
  EXPECT_TRUE((*listed)[2]["message"].get<std::string>().ends_with(" base"));

  auto popped = call("git_stash_pop", repo.path());
  ASSERT_TRUE(popped) << popped.error().message;
  EXPECT_EQ(*popped, Json(nullptr));
  EXPECT_EQ(repo.read("a.txt"), "three\n");
  EXPECT_EQ(messages(repo.path()).size(), 2u);

  repo.git({"checkout", "--", "a.txt"});
  ASSERT_TRUE(call("git_stash_pop", repo.path()));
  ASSERT_TRUE(call("git_stash_pop", repo.path()));
  EXPECT_EQ(repo.read("untracked.txt"), "u\n");
  auto none = call("git_stash_pop", repo.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "git stash pop failed: No stash entries found.");
}

TEST_F(StashTest, EachWorktreeSeesAndPopsOnlyItsOwnEntries) {
  RepoBuilder project(dir_.path() / "project");
  project.commit_file("shared.txt", "base\n", "base");
  auto a = project.add_worktree(dir_.path() / "a", "velquist/a");
  auto b = project.add_worktree(dir_.path() / "b", "velquist/b");

  a.write("shared.txt", "work of a\n");
  ASSERT_TRUE(call("git_stash_push", a.path(), {{"message", "a's work"}}));
  b.write("shared.txt", "work of b\n");
  ASSERT_TRUE(call("git_stash_push", b.path(), {{"message", "b's work"}}));  // now the newest

  EXPECT_EQ(messages(a.path()), std::vector<std::string>{"On velquist/a: a's work"});
  EXPECT_EQ(messages(b.path()), std::vector<std::string>{"On velquist/b: b's work"});
  EXPECT_TRUE(messages(project.path()).empty());
  // The entry keeps its number in git's stash, so it names the entry git would pop.
  EXPECT_EQ(call("git_stash_list", a.path())->dump(), R"([{"index":1,"message":"On velquist/a: a's work"}])");

  ASSERT_TRUE(call("git_stash_pop", a.path()));
  EXPECT_EQ(a.read("shared.txt"), "work of a\n");
  EXPECT_EQ(b.read("shared.txt"), "base\n");
  EXPECT_EQ(messages(b.path()), std::vector<std::string>{"On velquist/b: b's work"});
  auto nothing_left = call("git_stash_pop", project.path());
  ASSERT_FALSE(nothing_left);
  EXPECT_EQ(nothing_left.error().message, "git stash pop failed: No stash entries found.");
}

// An entry made on main stays reachable from the project folder after it switched branches, as
// do entries of a workstream whose worktree is gone; entries of live worktrees stay theirs.
TEST_F(StashTest, ProjectFolderAlsoSeesEntriesOfBranchesCheckedOutNowhere) {
  RepoBuilder project(dir_.path() / "project");
  project.commit_file("shared.txt", "base\n", "base");
  auto a = project.add_worktree(dir_.path() / "a", "velquist/a");
  auto gone = project.add_worktree(dir_.path() / "gone", "velquist/gone");
  project.write("shared.txt", "work on main\n");
  ASSERT_TRUE(call("git_stash_push", project.path(), {{"message", "main's work"}}));
  gone.write("shared.txt", "work of gone\n");
  ASSERT_TRUE(call("git_stash_push", gone.path(), {{"message", "gone's work"}}));
  project.git({"worktree", "remove", "--force", gone.path().string()});
  a.write("shared.txt", "work of a\n");
  ASSERT_TRUE(call("git_stash_push", a.path(), {{"message", "a's work"}}));
  project.git({"checkout", "-q", "-b", "feature"});

  EXPECT_EQ(messages(project.path()),
            (std::vector<std::string>{"On velquist/gone: gone's work", "On main: main's work"}));
  EXPECT_EQ(messages(a.path()), std::vector<std::string>{"On velquist/a: a's work"});
  // git's newest entry is a's: the pop takes the folder's own newest.
  ASSERT_TRUE(call("git_stash_pop", project.path()));
  EXPECT_EQ(project.read("shared.txt"), "work of gone\n");
  project.git({"checkout", "-q", "--", "shared.txt"});
  ASSERT_TRUE(call("git_stash_pop", project.path()));
  EXPECT_EQ(project.read("shared.txt"), "work on main\n");
  EXPECT_EQ(messages(a.path()), std::vector<std::string>{"On velquist/a: a's work"});
  EXPECT_FALSE(call("git_stash_pop", project.path()));
}

TEST_F(StashTest, ListIsEmptyOutsideARepositoryAndFailsOnlyToStart) {
  std::filesystem::create_directories(dir_.path() / "plain");
  EXPECT_EQ(call("git_stash_list", dir_.path() / "plain")->dump(), "[]");
  const auto nope = dir_.path() / "nope";
  for (const char* name : {"git_stash_list", "git_stash_push", "git_stash_pop"}) {
    auto r = call(name, nope);
    ASSERT_FALSE(r) << name;
    const std::string prefix =
        std::string("git stash ") + std::string(std::string_view(name).substr(10)) + " failed: ";
    EXPECT_TRUE(r.error().message.starts_with(prefix)) << r.error().message;
  }
  auto pop = call("git_stash_pop", dir_.path() / "plain");
  ASSERT_FALSE(pop);
  EXPECT_TRUE(pop.error().message.starts_with("git stash pop failed: fatal: not a git repository"))
      << pop.error().message;
}

// The app's own folder holds the worktrees, repositories of their own: "everything" in the project
// folder (a save before applying, a stash that takes untracked files) never takes it along,
// whatever the ignore files say.
TEST_F(StashTest, SavingOrSettingAsideEverythingLeavesTheAppFolderAlone) {
  // With the app's folder ignored (as the app makes it) and without an ignore entry for it.
  for (const bool ignored : {true, false})
    for (const char* step : {"git_stage_all", "git_stash_push"}) {
      RepoBuilder project(dir_.path() / (std::string(step) + (ignored ? "-ignored" : "")));
      project.commit_file("a.txt", "a\n", "first");
      if (ignored) {
        std::filesystem::create_directories(project.path() / ".git" / "info");
        std::ofstream(project.path() / ".git" / "info" / "exclude") << ".velquist/\n";
      }
      auto worktree = project.add_worktree(project.path() / ".velquist" / "worktrees" / "w", "velquist/w");
      worktree.write("agent.txt", "work in progress\n");
      project.write("a.txt", "changed\n").write("new.txt", "new\n");
      ASSERT_TRUE(call(step, project.path())) << step << (ignored ? " ignored" : "");
      if (std::string_view(step) == "git_stage_all") {
        EXPECT_EQ(project.git({"diff", "--cached", "--name-only"}), "a.txt\nnew.txt") << step;
      } else {
        EXPECT_EQ(project.git({"show", "--name-only", "--format=", "stash@{0}^3"}), "new.txt") << step;
        EXPECT_FALSE(std::filesystem::exists(project.path() / "new.txt"));
      }
      EXPECT_EQ(project.git({"status", "--porcelain", "--", ".velquist"}), ignored ? "" : "?? .velquist/")
          << step;
      EXPECT_EQ(worktree.git({"status", "--porcelain"}), "?? agent.txt") << "the worktree is untouched";
    }
}

}  // namespace
}  // namespace velquist::git
