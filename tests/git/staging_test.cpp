// Staging, unstaging, committing and the files of a commit, through the dispatcher.
#include <gtest/gtest.h>

#include "git/git_test_support.h"
#include "git/path_text.h"

namespace velquist::git {
namespace {

using testing::RepoBuilder;

class StagingTest : public testing::GitCommandTest {
 protected:
  Result<Json> call(const char* name, Json args) {
    args["worktreePath"] = repo_.path().string();
    return dispatch(name, std::move(args));
  }
  std::string staged() const { return repo_.git({"diff", "--cached", "--name-only"}); }
  static Json file(const std::string& path, const char* status) {
    return Json{{"path", path}, {"status", status}};
  }

  RepoBuilder repo_{dir_.path() / "r"};
};

TEST_F(StagingTest, StagesAndUnstagesExactlyTheNamedFile) {
  repo_.commit_file("base.txt", "b\n", "base");
  // Names that git would read as an option or as a pattern name themselves only.
  repo_.write("-n", "dash\n").write("a[1].txt", "x\n").write("a1.txt", "y\n").write("*", "star\n");
  for (const char* name : {"-n", "a[1].txt", "*"}) {
    auto r = call("git_stage_file", {{"filePath", name}});
    ASSERT_TRUE(r) << name << ": " << r.error().message;
    EXPECT_EQ(*r, Json(nullptr));
  }
  EXPECT_EQ(staged(), "*\n-n\na[1].txt");

  auto unknown = call("git_stage_file", {{"filePath", "no-such-file"}});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message.starts_with("git add failed: fatal: pathspec"))
      << unknown.error().message;

  ASSERT_TRUE(call("git_unstage_file", {{"filePath", "*"}}));
  EXPECT_EQ(staged(), "-n\na[1].txt");
  auto refused = call("git_unstage_file", {{"filePath", "no-such-file"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("git restore --staged failed: error: pathspec"))
      << refused.error().message;

  ASSERT_TRUE(call("git_stage_all", {}));
  EXPECT_EQ(staged(), "*\n-n\na1.txt\na[1].txt");
  repo_.commit("all");
  auto clean = call("git_stage_all", {});
  ASSERT_TRUE(clean);
  EXPECT_EQ(*clean, Json(nullptr));
}

TEST(PathText, KeepsEveryByteOfANameThroughText) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"plain.txt", "plain.txt"},
      {"\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt"},  // valid UTF-8 is itself
      {"bad\xff\xfeutf8.txt", "bad\0ff\0feutf8.txt"s},
      {"\xc3(half)", "\0c3(half)"s},      // a lead byte without its continuation
      {"\xed\xa0\x80", "\0ed\0a0\080"s},  // an encoded surrogate is no UTF-8
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(path_text(bytes), text) << bytes;
    EXPECT_EQ(path_bytes(text), bytes) << bytes;
    EXPECT_EQ(path_bytes(Json::parse(Json(path_text(bytes)).dump()).get<std::string>()), bytes);
  }
}

// A name that is not UTF-8 is listed, staged and diffed by its own bytes, through JSON as the
// page sends it.
TEST_F(StagingTest, ANameThatIsNotUtf8IsListedStagedAndDiffedAlone) {
  repo_.commit_file("base.txt", "b\n", "base");
  const std::string name = "bad\xff\xfeutf8.txt";
  repo_.write(name, "odd\n").write("bad\xef\xbf\xbd\xef\xbf\xbdutf8.txt", "lookalike\n");
  const Json listed =
      Json::parse(dispatch_ok("get_worktree_changes", Json{{"worktreePath", repo_.path().string()}}).dump());
  std::string sent;
  for (const auto& f : listed["unstaged"]) {
    if (f["path"].get<std::string>().find('\0') != std::string::npos) sent = f["path"];
  }
  ASSERT_FALSE(sent.empty()) << listed.dump();
  ASSERT_TRUE(call("git_stage_file", {{"filePath", sent}}));
  EXPECT_EQ(repo_.git({"-c", "core.quotePath=true", "diff", "--cached", "--name-only"}),
            "\"bad\\377\\376utf8.txt\"");
  const Json diff =
      dispatch_ok("get_file_diff",
                  Json{{"worktreePath", repo_.path().string()}, {"filePath", sent}, {"diffMode", "staged"}});
  EXPECT_EQ(diff["newContent"], "odd\n");
  EXPECT_TRUE(dispatch("get_file_diff", Json{{"worktreePath", repo_.path().string()}, {"filePath", sent}}));
  ASSERT_TRUE(call("git_unstage_file", {{"filePath", sent}}));
  EXPECT_EQ(staged(), "");
}

TEST_F(StagingTest, CommitsWhatIsStagedAndAnswersTheFullHash) {
  repo_.commit_file("base.txt", "b\n", "base");
  auto nothing = call("git_commit_staged", {{"message", "empty"}});
  ASSERT_FALSE(nothing);
  // git explains this refusal on standard output alone, and that is the reason shown.
  EXPECT_TRUE(nothing.error().message.starts_with("git commit failed: On branch main"))
      << nothing.error().message;

  repo_.write("new.txt", "n\n").git({"add", "new.txt"});
  auto made = call("git_commit_staged", {{"message", "-m looks like an option\n\nbody"}});
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, repo_.head());
  EXPECT_EQ(made->get<std::string>().size(), 40u);
  EXPECT_EQ(repo_.git({"log", "-1", "--format=%B"}), "-m looks like an option\n\nbody");
}

TEST_F(StagingTest, ListsTheFilesOfACommit) {
  const std::string root = repo_.commit_file("a.txt", "a\n", "root");
  repo_.write("b.txt", "b\n").write("move me.txt", "m\n").commit("more");
  repo_.write("a.txt", "changed\n").remove("b.txt");
  repo_.git({"mv", "move me.txt", "d\xc3\xa9plac\xc3\xa9 \"1\".txt"});
  const std::string change = repo_.commit("change");
  repo_.branch("side", root);
  repo_.checkout("side");
  repo_.commit_file("side.txt", "s\n", "side");
  repo_.checkout("main");
  repo_.git({"merge", "-q", "--no-edit", "side"});

  struct Case {
    std::string hash;
    Json files;
  };
  const Case cases[] = {
      {change,
       {file("a.txt", "modified"), file("b.txt", "deleted"), file("d\xc3\xa9plac\xc3\xa9 \"1\".txt", "added"),
        file("move me.txt", "deleted")}},
      {change.substr(0, 8),
       {file("a.txt", "modified"), file("b.txt", "deleted"), file("d\xc3\xa9plac\xc3\xa9 \"1\".txt", "added"),
        file("move me.txt", "deleted")}},
      {root, Json::array()},
      {"HEAD", Json::array()},  // a merge commit
  };
  for (const auto& c : cases) {
    auto r = call("git_commit_files", {{"hash", c.hash}});
    ASSERT_TRUE(r) << c.hash << ": " << r.error().message;
    EXPECT_EQ(*r, c.files) << c.hash;
  }

  auto unknown = call("git_commit_files", {{"hash", "deadbeef"}});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message.starts_with("git diff-tree failed: fatal:")) << unknown.error().message;
}

TEST_F(StagingTest, RefusesHashesThatGitWouldReadAsOptions) {
  repo_.commit_file("a.txt", "a\n", "root");
  repo_.commit_file("b.txt", "b\n", "second");
  const auto target = dir_.path() / "written-by-git";
  const std::string hashes[] = {"--output=" + target.string(), "-o" + target.string(), "--ext-diff", "-"};
  for (const auto& hash : hashes) {
    auto r = call("git_commit_files", {{"hash", hash}});
    ASSERT_FALSE(r) << hash;
    EXPECT_EQ(r.error().message, "Invalid hash: '" + hash + "' must not start with '-'");
  }
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace velquist::git
