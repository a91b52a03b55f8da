// git_diff_stats on real repositories: tracked files against the default branch's tip, then
// untracked files, with names that git would quote.
#include <gtest/gtest.h>

#include "git/changes.h"
#include "git/git_test_support.h"

namespace velquist::git {
namespace {

using namespace std::string_literals;
using testing::RepoBuilder;

// Calls git_diff_stats through the dispatcher. stats() hands back the result unchecked, so a test
// can look at failures as well as answers.
class DiffStatsTest : public testing::GitCommandTest {
 protected:
  Result<Json> stats(const std::filesystem::path& folder) {
    return dispatch("git_diff_stats", Json{{"worktreePath", folder.string()}});
  }
  static Json stat(const std::string& path, int added, int deleted, const char* status) {
    return Json{{"path", path}, {"additions", added}, {"deletions", deleted}, {"status", status}};
  }
};

TEST(DiffStatsParsers, ReadsNumstatRecords) {
  // The literal is split after bin.dat because \0 followed by the digit 2 would be read as one
  // octal escape. A binary file has dashes for its counts, which become 0. A rename has an empty
  // path field followed by the old and new names; the last record has an empty path but no names
  // after it, so four records give three entries.
  const auto entries = parse_numstat(
      "3\t1\ta b.txt\0-\t-\tbin.dat\0"
      "2\t0\t\0old.txt\0new.txt\0x\t\t\0"s);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, "a b.txt");
  EXPECT_EQ(entries[0].additions, 3u);
  EXPECT_EQ(entries[1].additions + entries[1].deletions, 0u);
  EXPECT_EQ(entries[2].path, "new.txt");
  EXPECT_EQ(entries[2].additions, 2u);
}

TEST_F(DiffStatsTest, CountsTrackedAndUntrackedFiles) {
  RepoBuilder project(dir_.path() / "project");
  // The NUL byte makes git treat bin.dat as binary, so its later change is listed with 0 and 0.
  project.write("edit.txt", "one\ntwo\nthree\n").write("bin.dat", "\0\1\2"s).write("old.txt", "a\nb\nc\nd\n");
  project.commit("base");
  project.add_origin(dir_.path() / "origin.git");
  auto ws = project.add_worktree(dir_.path() / "ws", "velquist/ws");
  // The default branch gains a file after the fork: against its tip the branch "deletes" it.
  project.commit_file("main-only.txt", "m1\nm2\n", "main moves");

  ws.write("bin.dat", "\0\3\4\5"s).commit("binary change");
  ws.git({"mv", "old.txt", "new.txt"});
  ws.commit("rename");
  // Against the base, "2" and "four" are added and "two" is removed: 2 additions, 1 deletion.
  ws.write("edit.txt", "one\n2\nthree\nfour\n");  // uncommitted: the working tree counts
  ws.write("main", "x\n").git({"add", "main"});   // a file named like the default branch
  ws.write("-dash.txt", "1\n2\n");
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "line\n";
  // The file inside an untracked folder is listed by its full path, unlike in
  // get_worktree_changes, which leaves such a folder out.
  ws.write("newdir/ten.txt", ten);
  ws.write("\xc3\xbcml\xc3\xa4ut \"q\".txt", "1\n2\n3\n");

  auto answer = stats(ws.path());
  ASSERT_TRUE(answer) << answer.error().message;
  // Tracked files come first, then untracked ones. The additions are 2 + 1 + 2 + 10 + 3 = 18, and
  // the deletions 1 + 2 = 3. The pure rename adds nothing to either.
  const Json expected = {
      {"files",
       {stat("bin.dat", 0, 0, "modified"), stat("edit.txt", 2, 1, "modified"), stat("main", 1, 0, "added"),
        stat("main-only.txt", 0, 2, "deleted"), stat("new.txt", 0, 0, "renamed"),
        stat("-dash.txt", 2, 0, "added"), stat("newdir/ten.txt", 10, 0, "added"),
        stat("\xc3\xbcml\xc3\xa4ut \"q\".txt", 3, 0, "added")}},
      {"totalAdditions", 18},
      {"totalDeletions", 3},
  };
  EXPECT_EQ(answer->dump(), expected.dump());
}

// Untracked files are counted without a git process each; git's own no-index diff is the oracle.
TEST_F(DiffStatsTest, UntrackedCountsMatchGitsOwnDiff) {
  RepoBuilder project(dir_.path() / "project");
  // Attributes override what the content suggests: *.forced is compared as text despite its NUL,
  // and *.bin is binary although it holds plain text. Committed first, so this file is tracked and
  // not part of the listing.
  project.write(".gitattributes", "*.forced diff\n*.bin binary\n*.drv diff=words\n*.filtered filter=upper\n");
  project.commit("base");
  project.add_origin(dir_.path() / "origin.git");
  project.git({"config", "filter.upper.clean", "tr a-z A-Z"});
  // The NUL is at offset 9001, past the first 8000 bytes in which git looks for one, so git takes
  // the file for text and counts 2 lines.
  const std::string late_nul = std::string(9000, 'x') + "\n" + "\0\n"s;
  const std::pair<std::string, std::string> files[] = {
      {"no-final-newline.txt", "a\nb"},  {"empty.txt", ""},
      {"crlf.txt", "a\r\nb\r\n"},        {"nul.dat", "a\n\0b\n"s},
      {"nul-after-probe.dat", late_nul}, {"text.bin", "plain\ntext\n"},
      {"nul.forced", "q\n\0\n"s},        {"words.drv", "one\ntwo\n"},
      {"lower.filtered", "x\ny\n"},      {"only-newlines.txt", "\n\n\n"},
  };
  for (const auto& [name, content] : files) project.write(name, content);
  // To git, a link's content is the name it points to: one line here, where following the link
  // would count the two lines of its target.
  std::filesystem::create_symlink("no-final-newline.txt", project.path() / "link");
  std::string big;
  // 100,000 lines of 13 bytes are 1.3 MB, enough to show a count that stops early or loses lines
  // between reads.
  for (int i = 0; i < 100'000; ++i) big += "line of text\n";
  project.write("big.txt", big);

  auto answer = stats(project.path());
  ASSERT_TRUE(answer) << answer.error();
  // The two extra entries are the link and big.txt.
  ASSERT_EQ((*answer)["files"].size(), std::size(files) + 2);
  std::uint32_t total = 0;
  for (const auto& file : (*answer)["files"]) {
    const std::string path = file["path"];
    const auto oracle =
        testing::run_git_in(project.path(), {"diff", "--no-index", "--numstat", "--", "/dev/null", path});
    // Numstat output starts with the additions, up to the first tab. Output without a tab counts
    // as 0, and so does the dash of a binary file, which stoul could not parse.
    const auto tab = oracle.out.find('\t');
    const std::string field = tab == std::string::npos ? "0" : oracle.out.substr(0, tab);
    const std::uint32_t expected = field == "-" ? 0 : static_cast<std::uint32_t>(std::stoul(field));
    EXPECT_EQ(file["additions"], expected) << path;
    EXPECT_EQ(file["status"], "added") << path;
    total += expected;
  }
  // The total is checked against the sum of git's counts, not of the answer's own entries.
  EXPECT_EQ((*answer)["totalAdditions"], total);
}

TEST_F(DiffStatsTest, EmptyWhenCleanOrNoRepositoryAndFailsOnlyToStart) {
  RepoBuilder project(dir_.path() / "project");
  project.commit_file("a.txt", "a\n", "base");
  project.add_origin(dir_.path() / "origin.git");
  const char* empty = R"({"files":[],"totalAdditions":0,"totalDeletions":0})";
  auto clean = stats(project.path());
  ASSERT_TRUE(clean) << clean.error().message;
  // Having no changes and having nothing to compare with give the same empty answer, so a caller
  // cannot tell them apart.
  EXPECT_EQ(clean->dump(), empty);

  // No origin and neither main nor master: the numeric listing fails, so even untracked files are
  // left out.
  RepoBuilder lone(dir_.path() / "lone", "trunk");
  lone.commit_file("a.txt", "a\n", "base");
  lone.write("new.txt", "n\n");
  auto degraded = stats(lone.path());
  ASSERT_TRUE(degraded);
  EXPECT_EQ(degraded->dump(), empty);

  // A folder that does not exist is different: git cannot be started in it, and the call fails
  // instead of answering with an empty listing.
  auto missing = stats(dir_.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("git diff --numstat failed: ")) << missing.error().message;
}

}  // namespace
}  // namespace velquist::git
