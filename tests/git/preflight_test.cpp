// The merge preflight on real repositories: dirty copies, a default branch behind its upstream,
// conflicts, and what it probes when the project folder has another branch checked out.
#include "git/preflight.h"

#include <gtest/gtest.h>

#include "git/git_test_support.h"

namespace velquist::git {
namespace {

using testing::RepoBuilder;
namespace fs = std::filesystem;

// Checks the four readiness checks that git_merge_preflight reports before a merge, and the two
// readers that parse git's NUL-separated output. SetUp commits to the project and adds an origin,
// so main has an upstream to be compared with. Each fixture test brings the worktree, the project
// folder or main into one state, calls preflight() and picks single entries out of the answer with
// check(). A failed check is part of a normal answer; only a refused argument makes the call
// itself fail.
class PreflightTest : public testing::ProjectCommandTest {
 protected:
  void SetUp() override {
    project_.commit_file("a.txt", "a\n", "base");
    project_.add_origin(dir_.path() / "origin.git");
  }
  Json preflight(const fs::path& worktree, const std::string& branch) {
    return dispatch_ok("git_merge_preflight", Json{{"projectPath", project_.path().string()},
                                                   {"worktreePath", worktree.string()},
                                                   {"branchName", branch}});
  }
  static Json check(const Json& readiness, std::string_view key) {
    for (const auto& c : readiness["checks"]) {
      if (c["key"] == key) return c;
    }
    // A key that is not there gives a null value, whose dump matches none of the expected texts.
    return Json();
  }
};

TEST_F(PreflightTest, CleanCopiesPassEveryCheck) {
  auto ws = project_.add_worktree(dir_.path() / "ws", "velquist/ws");
  ws.commit_file("w.txt", "w\n", "work");
  // Comparing the whole text fixes the order of the checks and that each one carries a files list
  // even when it passes.
  EXPECT_EQ(preflight(ws.path(), "velquist/ws").dump(),
            R"({"checks":[{"key":"worktree_dirty","passed":true,"message":"Worktree is clean","files":[]},)"
            R"({"key":"main_dirty","passed":true,"message":"Main is clean","files":[]},)"
            R"({"key":"main_behind","passed":true,"message":"Main is up to date","files":[]},)"
            R"({"key":"conflicts","passed":true,"message":"No merge conflicts","files":[]}],"ready":true})");
  // A worktree folder that is no repository counts as clean.
  fs::create_directories(dir_.path() / "plain");
  EXPECT_TRUE(check(preflight(dir_.path() / "plain", "velquist/ws"), "worktree_dirty")["passed"]);
}

TEST_F(PreflightTest, DirtyCopiesListTheirPathsExactly) {
  auto ws = project_.add_worktree(dir_.path() / "ws", "velquist/ws");
  ws.write("ü new.txt", "x");
  // A staged rename is a single entry in git's status, so it counts as one file and is shown as
  // "old -> new".
  project_.git({"mv", "a.txt", "b c.txt"});
  const auto r = preflight(ws.path(), "velquist/ws");
  EXPECT_EQ(
      check(r, "worktree_dirty").dump(),
      R"j({"key":"worktree_dirty","passed":false,"message":"1 uncommitted file(s) in worktree","files":["ü new.txt"]})j");
  EXPECT_EQ(check(r, "main_dirty")["files"], Json::array({"a.txt -> b c.txt"}));
  EXPECT_EQ(check(r, "main_dirty")["message"], "1 uncommitted file(s) on main");
  // The conflict check compares commits, so uncommitted changes in either folder do not affect it.
  EXPECT_TRUE(check(r, "conflicts")["passed"]);
  EXPECT_FALSE(r["ready"]);
}

TEST_F(PreflightTest, BehindAndConflictsLookAtTheDefaultBranchNotTheFoldersHead) {
  // Someone else pushes three commits; the project fetches them.
  RepoBuilder other(dir_.path() / "other");
  other.git({"pull", "-q", (dir_.path() / "origin.git").string(), "main"});
  for (int i = 0; i < 3; ++i) other.commit_file("o.txt", std::to_string(i), "other " + std::to_string(i));
  other.git({"push", "-q", (dir_.path() / "origin.git").string(), "main"});
  // Fetching moves only the remote-tracking branch; the local main stays where it was, three
  // commits behind.
  project_.git({"fetch", "-q", "origin"});

  // The project folder has a branch checked out that has no upstream and conflicts with the
  // workstream; the merge goes into main, which does not.
  project_.git({"checkout", "-q", "-b", "side"});
  project_.commit_file("ü.txt", "side\n", "side");
  // Names main as the start point, since the project folder now has "side" checked out. Only
  // "side" and the workstream have a ü.txt, so a check against the folder's HEAD would report a
  // conflict.
  auto ws = project_.add_worktree(dir_.path() / "ws", "velquist/ws", "main");
  ws.commit_file("ü.txt", "ws\n", "ws");

  const auto r = preflight(ws.path(), "velquist/ws");
  EXPECT_EQ(
      check(r, "main_behind").dump(),
      R"j({"key":"main_behind","passed":false,"message":"Main is 3 commit(s) behind remote","files":[]})j");
  EXPECT_TRUE(check(r, "conflicts")["passed"]) << r.dump();
}

TEST_F(PreflightTest, ConflictsNameTheirFiles) {
  project_.write("b.txt", "b\n").write("gone.txt", "g\n").commit("more");
  auto ws = project_.add_worktree(dir_.path() / "ws", "velquist/ws");
  ws.write("ü.txt", "ws\n").write("b.txt", "ws\n").commit("ws");
  project_.write("ü.txt", "main\n").write("b.txt", "main\n").commit("main");
  auto r = preflight(ws.path(), "velquist/ws");
  EXPECT_EQ(
      check(r, "conflicts").dump(),
      R"j({"key":"conflicts","passed":false,"message":"2 file(s) with conflicts","files":["b.txt","ü.txt"]})j");

  // Only a modify/delete conflict: failed, without files.
  auto ws2 = project_.add_worktree(dir_.path() / "ws2", "velquist/ws2", "HEAD~1");
  ws2.commit_file("gone.txt", "changed\n", "change");
  project_.remove("gone.txt").commit("delete");
  EXPECT_EQ(check(preflight(ws2.path(), "velquist/ws2"), "conflicts")["message"], "0 file(s) with conflicts");

  // A branch that does not exist fails this one check with a note in place of a file name, and the
  // call still succeeds.
  EXPECT_EQ(
      check(preflight(ws.path(), "nope"), "conflicts").dump(),
      R"j({"key":"conflicts","passed":false,"message":"1 file(s) with conflicts","files":["(could not resolve branch refs)"]})j");
}

TEST_F(PreflightTest, ABranchThatLooksLikeAnOptionIsRefused) {
  const auto marker = dir_.path() / "pwned";
  auto r = dispatch("git_merge_preflight", Json{{"projectPath", project_.path().string()},
                                                {"worktreePath", project_.path().string()},
                                                {"branchName", "--output=" + marker.string()}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("must not start with '-'"), std::string::npos);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(PreflightReaders, ReadNulSeparatedOutput) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NULs; a plain literal would end at the first one. A rename takes two
  // fields, the new path first and the old one after it, so the reader has to consume both or
  // "old" would be read as an entry of its own.
  EXPECT_EQ(status_entries("?? a b\0R  new\0old\0 M x\0"sv),
            (std::vector<std::string>{"a b", "old -> new", "x"}));
  // After the tree and the conflicted paths an empty field opens the messages, each made of a path
  // count, that many paths, a type and a text. The literals are split before the digits because
  // "\01" would be read as one octal character.
  const auto probe =
      "tree\0f1\0f2\0\0"
      "1\0f1\0CONFLICT (contents)\0CONFLICT (content): Merge conflict in f1\n\0"
      "2\0f2\0f3\0CONFLICT (rename/delete)\0text\n\0"
      "1\0f4\0Auto-merging\0Auto-merging f4\n\0"sv;
  // f2 is listed as conflicted as well, but its message is a rename/delete, and f4 was merged
  // cleanly, so only f1 remains.
  EXPECT_EQ(content_conflicts(probe), std::vector<std::string>{"f1"});
  EXPECT_EQ(content_conflicts("tree\0"sv), std::vector<std::string>{});
  // The count promises nine paths and one follows, so the reader must stop at the end of the input
  // and not trust the count.
  EXPECT_EQ(content_conflicts("tree\0\0"
                              "9\0x\0"sv),
            std::vector<std::string>{});  // truncated: no crash
}

}  // namespace
}  // namespace velquist::git
