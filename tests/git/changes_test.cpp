// get_worktree_changes on real repositories, and the parsers of git's -z listings.
#include "git/changes.h"

#include <gtest/gtest.h>

#include "git/git_test_support.h"

namespace velquist::git {
namespace {

using namespace std::string_literals;
using testing::RepoBuilder;

// The command goes through the dispatcher and its JSON answer is compared with entries built by
// file(). The parser tests below need neither a home nor a dispatcher, so they stand outside this
// fixture.
class WorktreeChangesTest : public testing::GitCommandTest {
 protected:
  // A failed call is reported as a test failure and gives null here, so a test that expects an
  // error calls dispatch itself.
  Json changes(const std::filesystem::path& folder) {
    return dispatch_ok("get_worktree_changes", Json{{"worktreePath", folder.string()}});
  }
  // One test compares whole answers as dumped text, so path must come before status here, as in
  // the command's answer.
  static Json file(const std::string& path, const char* status) {
    return Json{{"path", path}, {"status", status}};
  }
};

// The records are written out by hand, so that cases hard to provoke in a real repository, such as
// a truncated record, are covered too.
TEST(WorktreeChangesParsers, ReadPorcelainRecords) {
  // The s suffix keeps the NULs that end each record; a plain char pointer would stop at the first
  // one. The two letters after the record type are the index state and the working tree state,
  // with a dot for unchanged. A "2" record is followed by one more NUL-ended field, the old path,
  // which must be consumed or it would be taken for the next record.
  const std::string z =
      "1 A. N... 000000 100644 100644 0000 1111 new file.txt\0"s
      "1 .M N... 100644 100644 100644 1111 1111 -dash\0"s
      "1 MD N... 100644 100644 000000 1111 2222 both\0"s
      "2 R. N... 100644 100644 100644 1111 1111 R100 moved\tname.txt\0old.txt\0"s
      "1 .T N... 100644 100644 120000 1111 1111 \xc3\xbc \"quoted\".txt\0"s
      "u UU N... 100644 100644 100644 100644 1 2 3 conflict.txt\0"s
      "? untracked.txt\0"s
      "? newdir/\0"s
      "1 .M too few fields\0"s
      "! ignored.log\0"s;
  const auto lists = parse_porcelain_v2(z);
  // Entries come from the first letter. MD puts "both" here as modified and in the unstaged list
  // as deleted. The rename is listed under its new path, and the tab inside that name does not
  // split it.
  const std::vector<FileChange> staged = {{"new file.txt", FileStatus::Added},
                                          {"both", FileStatus::Modified},
                                          {"moved\tname.txt", FileStatus::Renamed}};
  // Entries come from the second letter, and a type change (T) counts as modified. The unmerged,
  // ignored and truncated records and the untracked folder "newdir/" appear in neither list.
  const std::vector<FileChange> unstaged = {{"-dash", FileStatus::Modified},
                                            {"both", FileStatus::Deleted},
                                            {"\xc3\xbc \"quoted\".txt", FileStatus::Modified},
                                            {"untracked.txt", FileStatus::Untracked}};
  EXPECT_EQ(lists.staged, staged);
  EXPECT_EQ(lists.unstaged, unstaged);
}

TEST(WorktreeChangesParsers, ReadNameStatusCountsAndCommits) {
  // A status is followed by one path, but R and C are followed by two, old then new, and the
  // digits after the letter do not matter. Reading one path too few would shift every later pair.
  // The new path is the one kept, and a copy counts as modified.
  const std::string z = "M\0a b.txt\0R087\0old.txt\0new.txt\0C75\0src.txt\0copy.txt\0D\0gone\0A\0\xff.bin\0"s;
  const std::vector<FileChange> expected = {{"a b.txt", FileStatus::Modified},
                                            {"new.txt", FileStatus::Renamed},
                                            {"copy.txt", FileStatus::Modified},
                                            {"gone", FileStatus::Deleted},
                                            {"\0ff.bin"s, FileStatus::Added}};
  EXPECT_EQ(parse_name_status(z), expected);
  // A rename whose new path is absent gives no entry, rather than one under the old path.
  EXPECT_TRUE(parse_name_status("R100\0only-old\0"s).empty());

  // Each side is read by itself once there are exactly two fields: "x" and 4 give 0 and 4, while
  // one field or three give 0 for both. A number past 32 bits becomes 0 and does not wrap, so
  // 4294967295 is kept and 4294967296 is not.
  const std::pair<std::string_view, std::pair<std::uint32_t, std::uint32_t>> counts[] = {
      {"3\t5\n", {3, 5}},
      {"0\t0", {0, 0}},
      {"1\t2\t3\n", {0, 0}},
      {"7\n", {0, 0}},
      {"x\t4\n", {0, 4}},
      {"+2\t-1", {2, 0}},
      {"4294967295\t4294967296", {4294967295u, 0}},
      {"", {0, 0}},
  };
  for (const auto& [text, pair] : counts) EXPECT_EQ(parse_left_right_count(text), pair) << text;

  // The literal is split because a hex escape takes every hex digit after it: joined, the f of
  // "fix" would become part of \x1f. The bar in the subject shows that only the \x1f byte
  // separates.
  EXPECT_EQ(parse_oneline_commit("abc1234\x1f"
                                 "fix: a | b"),
            (CommitSummary{"abc1234", "fix: a | b"}));
  // An empty subject still makes a commit; without the separator there is none.
  EXPECT_EQ(parse_oneline_commit("abc1234\x1f"), (CommitSummary{"abc1234", ""}));
  EXPECT_FALSE(parse_oneline_commit("abc1234 no separator"));
  // The final newline must not add a third, empty commit, and a CRLF line end is accepted.
  EXPECT_EQ(parse_oneline_commits("a\x1fone\r\nb\x1ftwo\n").size(), 2u);
}

TEST_F(WorktreeChangesTest, ListsEveryKindOfChangeWithExactPaths) {
  RepoBuilder project(dir_.path() / "project");
  project.write("keep.txt", "keep\n").write("gone.txt", "gone\n").write("old name.txt", "moved\n");
  project.commit("base");
  project.add_origin(dir_.path() / "origin.git");
  auto ws = project.add_worktree(dir_.path() / "ws", "velquist/ws");
  // With this file in the folder, a bare "main" on a git command line could mean the branch or the
  // path, and git refuses to guess unless the command tells them apart.
  ws.write("main", "a file named like the default branch\n");
  ws.write("\xc3\xa9t\xc3\xa9 \"1\".txt", "branch work\n").write("-lead.txt", "x\n").commit("branch work");
  // Committed apart from the earlier work, so that ahead is 2 and the order of the commits can be
  // checked.
  ws.git({"mv", "old name.txt", "renamed name.txt"});
  ws.commit("move");

  // Staged as "1" and then rewritten as "2", so the same path must appear twice: added in staged,
  // modified in unstaged.
  ws.write("staged new.txt", "1\n");
  ws.git({"add", "--", "staged new.txt"});
  ws.write("staged new.txt", "2\n");
  ws.remove("gone.txt");
  ws.git({"mv", "keep.txt", "kept.txt"});
  // The untracked folder is expected nowhere in the answer, while the loose file beside it is
  // listed.
  ws.write("loose\ttab.txt", "u\n").write("newdir/inner.txt", "folder\n");

  const Json answer = changes(ws.path());
  // Only committed work belongs in againstBase, so the edits made after the second commit are
  // missing there. The commits are copied from the answer because their hashes are not known
  // beforehand; they are checked separately below.
  const Json expected = {
      {"defaultBranch", "main"},
      {"againstBase",
       {file("-lead.txt", "added"), file("main", "added"), file("renamed name.txt", "renamed"),
        file("\xc3\xa9t\xc3\xa9 \"1\".txt", "added")}},
      {"commits", answer["commits"]},
      {"staged", {file("kept.txt", "renamed"), file("staged new.txt", "added")}},
      {"unstaged",
       {file("gone.txt", "deleted"), file("staged new.txt", "modified"),
        file("loose\ttab.txt", "untracked")}},
      {"ahead", 2},
      {"behind", 0},
      {"conflicted", Json::array()},
      {"rebase", nullptr},
  };
  // Comparing the text makes the order of keys and entries part of the check: tracked changes come
  // before untracked files in unstaged.
  EXPECT_EQ(answer.dump(), expected.dump());
  ASSERT_EQ(answer["commits"].size(), 2u);
  // The newest commit comes first, and its hash may be shortened, so it is compared as a prefix of
  // HEAD.
  EXPECT_EQ(answer["commits"][0]["message"], "move");
  EXPECT_EQ(answer["commits"][1]["message"], "branch work");
  EXPECT_TRUE(ws.head().starts_with(answer["commits"][0]["hash"].get<std::string>()));

  // The default branch moves on: behind counts it, the fork-point listing does not.
  project.commit_file("later.txt", "later\n", "main moves");
  project.git({"push", "-q", "origin", "main"});
  const Json later = changes(ws.path());
  EXPECT_EQ(later["behind"], 1);
  // Compared with the new tip, later.txt would show as deleted and make five entries.
  EXPECT_EQ(later["againstBase"].size(), 4u);
}

TEST_F(WorktreeChangesTest, DegradesOutsideRepositoriesAndForMissingBranches) {
  // Neither main nor master and no origin: the rule answers "main", which does not exist here.
  RepoBuilder project(dir_.path() / "project", "trunk");
  project.commit_file("a.txt", "a\n", "base");
  project.write("a.txt", "changed\n");
  Json answer = changes(project.path());
  EXPECT_EQ(answer["defaultBranch"], "main");
  // The file status needs no default branch, so it is still listed; only the parts that compare
  // with "main" come back empty or 0.
  EXPECT_EQ(answer["unstaged"], Json::array({file("a.txt", "modified")}));
  EXPECT_TRUE(answer["againstBase"].empty() && answer["commits"].empty());
  EXPECT_EQ(answer["ahead"], 0);

  // An existing folder outside a repository gives a complete but empty answer, whereas a folder
  // that does not exist is an error.
  std::filesystem::create_directories(dir_.path() / "plain");
  answer = changes(dir_.path() / "plain");
  EXPECT_EQ(
      answer.dump(),
      R"({"defaultBranch":"main","againstBase":[],"commits":[],"staged":[],"unstaged":[],"ahead":0,"behind":0,)"
      R"("conflicted":[],"rebase":null})");

  auto missing = dispatch("get_worktree_changes", Json{{"worktreePath", (dir_.path() / "nope").string()}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("git status failed: ")) << missing.error().message;
}

// A fresh "git init" repository (master, no origin): the workstream's work is compared with master.
TEST_F(WorktreeChangesTest, MasterOnlyRepositoryWithoutRemoteComparesWithMaster) {
  RepoBuilder project(dir_.path() / "project", "master");
  project.commit_file("a.txt", "a\n", "base");
  auto ws = project.add_worktree(dir_.path() / "ws", "velquist/ws");
  ws.commit_file("feature.txt", "f\n", "feature");
  const Json answer = changes(ws.path());
  EXPECT_EQ(answer["defaultBranch"], "master");
  EXPECT_EQ(answer["againstBase"], Json::array({file("feature.txt", "added")}));
  EXPECT_EQ(answer["commits"].size(), 1u);
  EXPECT_EQ(answer["ahead"], 1);
  EXPECT_EQ(answer["behind"], 0);
  const Json stats = dispatch_ok("git_diff_stats", Json{{"worktreePath", ws.path().string()}});
  ASSERT_EQ(stats["files"].size(), 1u);
  EXPECT_EQ(stats["files"][0]["path"], "feature.txt");
}

TEST_F(WorktreeChangesTest, ListsUnmergedFilesApart) {
  RepoBuilder repo(dir_.path() / "r");
  repo.commit_file("c.txt", "base\n", "base");
  // Branched before the next commit, so both sides change the same line of c.txt from a common
  // base and the merge must stop.
  repo.branch("other");
  repo.commit_file("c.txt", "ours\n", "ours");
  repo.checkout("other");
  repo.commit_file("c.txt", "theirs\n", "theirs");
  EXPECT_NE(repo.git_status({"merge", "main"}), 0);
  // Staged while the merge is stopped, to show that ordinary changes are still listed beside the
  // conflict.
  repo.write("side.txt", "s\n");
  repo.git({"add", "side.txt"});
  const Json answer = changes(repo.path());
  EXPECT_EQ(answer["staged"], Json::array({file("side.txt", "added")}));
  EXPECT_TRUE(answer["unstaged"].empty());
  // A merge stopped on a conflict: the file is listed as conflicted; no rebase is in progress.
  EXPECT_EQ(answer["conflicted"], Json::array({"c.txt"}));
  EXPECT_TRUE(answer["rebase"].is_null());
}

}  // namespace
}  // namespace velquist::git
