// Commit records, branch history, default-branch history and "content merged" on real
// repositories, through the dispatcher as the front end calls them.
#include "git/history.h"

#include <gtest/gtest.h>

#include "git/git_test_support.h"

namespace velquist::git {
namespace {

using testing::RepoBuilder;
namespace fs = std::filesystem;

// Checks how commit records are read from text and how the history commands answer on repositories
// built under dir_. The plain tests feed hand-built lines to the parsers. The fixture tests
// prepare commits with RepoBuilder, send a named command with JSON arguments through the
// dispatcher and compare the JSON that comes back. Several of them change the repository between
// two calls, so the order of their steps matters: git_merge and git_squash_merge move the ref of
// main but leave the checked out folder and its index as they were.
std::string line(std::initializer_list<std::string_view> fields) {
  std::string out;
  // The separator is left out while the result is still empty, so the first field must not be
  // empty: {"", "a"} would give "a" and lose a field. The callers here all start with a hash.
  for (auto f : fields) out += std::string(out.empty() ? "" : "\x1f") + std::string(f);
  return out;
}

TEST(CommitRecords, ParseLinesOfTheLogFormat) {
  // The expected lists run in parallel, one entry per commit that should be read, so hashes.size()
  // is also the expected number of commits.
  struct Case {
    std::string text;
    std::vector<std::string> hashes;
    std::vector<std::vector<std::string>> parents, refs;
  };
  const Case cases[] = {
      {line({"r", "", "root", "A", "2024-01-01T00:00:00Z", ""}), {"r"}, {{}}, {{}}},
      {line({"m", "p1 p2", "merge", "A", "2024-01-01T00:00:00Z", "   "}), {"m"}, {{"p1", "p2"}}, {{}}},
      {line({"h", "p", "s", "A", "x", "HEAD -> main, origin/main, tag: v1"}),
       {"h"},
       {{"p"}},
       {{"HEAD -> main", "origin/main", "tag: v1"}}},
      // A too short line and an empty one are skipped; CRLF reads like LF.
      {"\n" + line({"a", "", "s", "A", "d"}) + "\r\n" + line({"b", "", "s", "A", "d", ""}) + "\r\n",
       {"b"},
       {{}},
       {{}}},
  };
  for (const auto& c : cases) {
    const auto commits = read_commit_lines(c.text);
    // Must be an ASSERT: the loop below uses the same index on the expected lists, and a surplus
    // commit would read past their end.
    ASSERT_EQ(commits.size(), c.hashes.size()) << c.text;
    for (std::size_t i = 0; i < commits.size(); ++i) {
      EXPECT_EQ(commits[i].hash, c.hashes[i]);
      EXPECT_EQ(commits[i].parents, c.parents[i]);
      EXPECT_EQ(commits[i].refs, c.refs[i]);
    }
  }
  // A "|" and blanks in subject or name stay where they are; a further separator stays in refs.
  const auto odd = parse_log_line(line({"h", "", " a | b ", "X|Y", "2024-01-01T00:00:00Z", "r\x1fs"}));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->message, " a | b ");
  EXPECT_EQ(odd->author, "X|Y");
  // The sixth field takes the rest of the line. Splitting at the separator inside it would leave
  // only "r" here.
  EXPECT_EQ(odd->refs, std::vector<std::string>{"r\x1fs"});
  EXPECT_EQ(
      to_json(*odd).dump(),
      R"({"hash":"h","message":" a | b ","author":"X|Y","timestamp":1704067200,"parents":[],"refs":["r\u001fs"]})");
}

TEST(CommitRecords, ReadDatesAsUnixSeconds) {
  // The first four texts are the same instant: 14:00 at +02:00 and 07:00 at -05:00 are both 12:00
  // UTC, and the .999 is dropped, not rounded up. A lower case "t" or "z" and a blank between date
  // and time are accepted. An impossible day, missing seconds or a missing offset give no value.
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"2024-03-01T14:00:00+02:00", 1709294400},
      {"2024-03-01T12:00:00Z", 1709294400},
      {"2024-03-01t07:00:00.999-05:00", 1709294400},
      {"2024-03-01 12:00:00z", 1709294400},
      {"1969-12-31T23:59:00Z", -60},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2024-03-01T12:00Z", std::nullopt},
      {"2024-03-01T12:00:00", std::nullopt},
      {"not a date", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_rfc3339(text), want) << text;
  // A date that cannot be read does not cost the commit its record; the timestamp falls back to 0.
  EXPECT_EQ(parse_log_line(line({"h", "", "s", "A", "garbage", ""}))->timestamp, 0);
}

class HistoryTest : public testing::GitCommandTest {
 protected:
  // Hands back the Result itself, so a test can look at a refusal as well as at an answer.
  Result<Json> call(const char* name, Json args) { return dispatch(name, std::move(args)); }
  Json history(const RepoBuilder& repo, const std::string& branch) {
    return dispatch_ok("git_branch_history", {{"projectPath", repo.path().string()}, {"branchName", branch}});
  }
  bool merged(const RepoBuilder& repo, const std::string& branch) {
    auto r =
        call("git_branch_content_merged", {{"projectPath", repo.path().string()}, {"branchName", branch}});
    // An error is recorded as a test failure before it is turned into false, so
    // EXPECT_FALSE(merged(...)) cannot pass quietly because the call failed.
    EXPECT_TRUE(r) << r.error().message;
    return r && r->get<bool>();
  }
  // A commit of one file with a given author date.
  static std::string commit_at(RepoBuilder& repo, const std::string& file, const std::string& message,
                               int minute) {
    // The message is the file's content too, so a new message always gives git something to
    // commit.
    repo.write(file, message + "\n");
    repo.git({"add", "-A"});
    // --date sets the author date only; the committer date stays the time of the test run. The
    // minute has to be 0 to 59 to form a valid time.
    repo.git({"commit", "-q", "-m", message, fmt::format("--date=2024-01-01T10:{:02}:00Z", minute)});
    return repo.head();
  }
  // Keeps the order of the answer, which lets the tests compare newest-first lists directly.
  static std::vector<std::string> messages(const Json& commits) {
    std::vector<std::string> out;
    for (const auto& c : commits) out.push_back(c["message"]);
    return out;
  }
};

TEST_F(HistoryTest, BranchHistoryAgainstTheDefaultBranch) {
  RepoBuilder repo(dir_.path() / "r");
  commit_at(repo, "base.txt", "base", 0);
  // Creates the branch without checking it out, so the next two commits land on main and the
  // branch falls two behind.
  repo.branch("velquist/ws");
  commit_at(repo, "m1.txt", "main one", 1);
  commit_at(repo, "m2.txt", "main two", 2);
  repo.checkout("velquist/ws");
  for (int i = 1; i <= 3; ++i) commit_at(repo, fmt::format("w{}.txt", i), fmt::format("ws {}", i), 10 + i);
  repo.checkout("main");

  const auto h = history(repo, "velquist/ws");
  std::vector<std::string> keys;
  for (const auto& [k, v] : h.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"defaultBranch", "branchName", "branchExists", "commits",
                                            "mergeInfo", "ahead", "behind"}));
  // Newest first, and the fork point "base" closes the list although it is not counted in ahead.
  EXPECT_EQ(messages(h["commits"]), (std::vector<std::string>{"ws 3", "ws 2", "ws 1", "base"}));
  // "ws 3" was written with minute 10 + 3, and 10:13:00 UTC on that day is 1704067200 + 36780 =
  // 1704103980. The value is therefore the author date.
  EXPECT_EQ(h["commits"][0]["timestamp"], 1704103980);
  EXPECT_EQ(h["ahead"], 3);
  EXPECT_EQ(h["behind"], 2);
  EXPECT_TRUE(h["mergeInfo"].is_null());

  // An unknown branch is an ordinary answer with empty values, not an error.
  EXPECT_EQ(
      history(repo, "nope").dump(),
      R"({"defaultBranch":"main","branchName":"nope","branchExists":false,"commits":[],"mergeInfo":null,"ahead":0,"behind":0})");

  // Unrelated histories share no fork point.
  repo.git({"checkout", "-q", "--orphan", "lonely"});
  commit_at(repo, "l.txt", "lonely", 30);
  repo.checkout("main");
  const auto lonely = history(repo, "lonely");
  // The branch is still reported as existing, which tells this empty commit list apart from that
  // of an unknown branch.
  EXPECT_TRUE(lonely["branchExists"]);
  EXPECT_EQ(lonely["commits"].size(), 0u);
  EXPECT_TRUE(lonely["mergeInfo"].is_null());

  // The default branch itself: its tip alone, nothing ahead or behind.
  const auto self = history(repo, "main");
  EXPECT_EQ(messages(self["commits"]), std::vector<std::string>{"main two"});
  EXPECT_EQ(self["ahead"], 0);
  EXPECT_EQ(self["behind"], 0);
}

TEST_F(HistoryTest, MergeInfoMatchesOnlyTheMergeOfThatBranch) {
  RepoBuilder repo(dir_.path() / "r");
  commit_at(repo, "base.txt", "base", 0);
  repo.branch("velquist/fix");  // contained in main, never merged by name
  repo.branch("velquist/fix-2");
  repo.checkout("velquist/fix-2");
  commit_at(repo, "f2.txt", "fix two", 1);
  repo.checkout("main");
  auto merge = call(
      "git_merge",
      {{"projectPath", repo.path().string()}, {"branchName", "velquist/fix-2"}, {"worktreeSlug", "fix-2"}});
  ASSERT_TRUE(merge && (*merge)["success"]) << merge.value_or(Json()).dump();

  const auto merged_info = history(repo, "velquist/fix-2")["mergeInfo"];
  EXPECT_EQ(merged_info["mergeType"], "merge");
  EXPECT_EQ(merged_info["mergeMessage"], "Merge branch 'velquist/fix-2'");
  // main has just been moved to the merge commit, so its short hash is the one expected.
  EXPECT_EQ(merged_info["mergeHash"], repo.git({"rev-parse", "--short", "main"}));

  // "velquist/fix" is a prefix of "velquist/fix-2", which must not count as its merge.
  EXPECT_EQ(history(repo, "velquist/fix")["mergeInfo"].dump(),
            R"({"mergeHash":"","mergeType":"squash","mergeMessage":"Branch was merged"})");

  // A plain commit that names only the longer branch does not count; one that names the branch
  // as a whole word is the "squash" record.
  repo.git({"commit", "-q", "--allow-empty", "-m", "Follow-up to velquist/fix-2"});
  EXPECT_EQ(history(repo, "velquist/fix")["mergeInfo"]["mergeMessage"], "Branch was merged");
  repo.git({"commit", "-q", "--allow-empty", "-m", "Finish velquist/fix"});
  EXPECT_EQ(history(repo, "velquist/fix")["mergeInfo"]["mergeMessage"], "Finish velquist/fix");
}

TEST_F(HistoryTest, DefaultBranchHistoryAndCommitsSinceFork) {
  RepoBuilder repo(dir_.path() / "r");
  // Takes the limit as Json so that values of a wrong type can be sent too. An error comes back as
  // a JSON string, which is how the checks below tell a refusal from an object.
  auto log = [&](Json limit) {
    auto r = call("git_default_branch_history", {{"projectPath", repo.path().string()}, {"limit", limit}});
    return r ? *r : Json(r.error().message);
  };
  auto since = [&](const std::string& branch) {
    auto r =
        call("git_main_commits_since_fork", {{"projectPath", repo.path().string()}, {"branchName", branch}});
    EXPECT_TRUE(r) << r.error().message;
    return messages(r.value_or(Json::array()));
  };
  // On a branch without commits the answer is an empty list; an error would show up here as a
  // plain string.
  EXPECT_EQ(log(30).dump(), R"({"defaultBranch":"main","commits":[]})");  // no commit yet

  // A subject and a name with "|" come back whole.
  repo.git({"-c", "user.name=Ann|Lee", "commit", "-q", "--allow-empty", "-m", "one | two"});
  for (int i = 2; i <= 10; ++i) repo.git({"commit", "-q", "--allow-empty", "-m", fmt::format("c{}", i)});
  const auto all = log(30);
  // "one | two" and c2 to c10 make ten. It is an ASSERT because index 9 is read below.
  ASSERT_EQ(all["commits"].size(), 10u);
  EXPECT_EQ(all["commits"][0]["message"], "c10");
  EXPECT_EQ(all["commits"][9]["message"], "one | two");
  EXPECT_EQ(all["commits"][9]["author"], "Ann|Lee");
  EXPECT_EQ(log(3)["commits"].size(), 3u);
  EXPECT_EQ(log(0)["commits"].size(), 0u);
  for (Json bad : {Json(-1), Json(1.5), Json("3")}) {
    EXPECT_TRUE(log(bad).is_string()) << bad.dump();  // refused before git runs
  }

  repo.branch("velquist/ws");
  // Right after branching, the fork point is the tip of main, so nothing follows it. The two
  // commits below then move main alone.
  EXPECT_EQ(since("velquist/ws"), std::vector<std::string>{});
  repo.git({"commit", "-q", "--allow-empty", "-m", "after 1"});
  repo.git({"commit", "-q", "--allow-empty", "-m", "after 2"});
  EXPECT_EQ(since("velquist/ws"), (std::vector<std::string>{"after 2", "after 1"}));
  EXPECT_EQ(since("nope"), std::vector<std::string>{});
}

// git reads a bare revision that is also a file's name as ambiguous unless "--" ends the revisions.
TEST_F(HistoryTest, AFileNamedLikeTheDefaultBranchChangesNothing) {
  RepoBuilder repo(dir_.path() / "r");
  commit_at(repo, "main", "a file called main", 0);
  repo.branch("velquist/ws");
  repo.checkout("velquist/ws");
  commit_at(repo, "velquist-ws.txt", "ws work", 1);
  repo.checkout("main");
  auto merge =
      call("git_merge",
           {{"projectPath", repo.path().string()}, {"branchName", "velquist/ws"}, {"worktreeSlug", "ws"}});
  ASSERT_TRUE(merge && (*merge)["success"]) << merge.value_or(Json()).dump();
  // The merge moved only the ref, so this brings the folder and the index to the new tip. The "--"
  // makes git take the first "main" as the branch, not as the file.
  repo.git({"checkout", "-q", "main", "--", "."});

  const auto h = history(repo, "velquist/ws");
  // After the merge the branch tip is itself the common ancestor with main, so the list shrinks to
  // that one commit and the older one is not in it.
  EXPECT_EQ(messages(h["commits"]), std::vector<std::string>{"ws work"});
  EXPECT_EQ(h["mergeInfo"]["mergeType"], "merge");
  auto main_log = call("git_default_branch_history", {{"projectPath", repo.path().string()}, {"limit", 10}});
  ASSERT_TRUE(main_log) << main_log.error().message;
  // The first commit, the branch's commit and the merge commit.
  EXPECT_EQ((*main_log)["commits"].size(), 3u);
}

TEST_F(HistoryTest, ContentMergedComparesExactPaths) {
  RepoBuilder repo(dir_.path() / "r");
  repo.write("keep.txt", "k\n").write("old.txt", "o\n").commit("base");
  // Each branch starts from main, gets one edit and one commit, and leaves main checked out for
  // the next.
  auto branch = [&](const std::string& name, auto&& edit) {
    repo.git({"checkout", "-q", "-b", name, "main"});
    edit();
    repo.commit(name);
    repo.checkout("main");
  };
  // Names that git quotes in its default output.
  branch("velquist/odd", [&] { repo.write("ü x.txt", "1\n").write("q\"uote.txt", "2\n"); });
  branch("velquist/squashed", [&] { repo.write("s.txt", "s\n"); });
  branch("velquist/renamed", [&] { repo.remove("old.txt").write("new.txt", "o\n"); });
  branch("velquist/empty", [] {});

  EXPECT_FALSE(merged(repo, "velquist/odd"));  // nothing of it is on main
  // A branch that changes no path has no content that could be on main, so the answer is false,
  // not trivially true.
  EXPECT_FALSE(merged(repo, "velquist/empty"));
  EXPECT_FALSE(merged(repo, "nope"));

  auto squash = [&](const std::string& name) {
    auto r = call("git_squash_merge", {{"projectPath", repo.path().string()},
                                       {"branchName", name},
                                       {"worktreeSlug", "x"},
                                       {"commitMessage", "squash"}});
    // An ASSERT inside a lambda leaves only the lambda; the test itself would run on.
    ASSERT_TRUE(r && (*r)["success"]) << r.value_or(Json()).dump();
  };
  squash("velquist/squashed");
  squash("velquist/odd");
  EXPECT_TRUE(merged(repo, "velquist/squashed"));
  EXPECT_TRUE(merged(repo, "velquist/odd"));

  // The rename's new file is on main while the old one still is: not merged.
  repo.git({"reset", "-q", "--hard", "main"});
  repo.commit_file("new.txt", "o\n", "copy only");
  EXPECT_FALSE(merged(repo, "velquist/renamed"));

  repo.commit_file("ü x.txt", "changed\n", "later change");
  // The path exists on main but its content now differs from the branch's, and that is enough for
  // false.
  EXPECT_FALSE(merged(repo, "velquist/odd"));
  repo.commit_file("keep.txt", "other\n", "untouched by the branch");
  // keep.txt is not among the paths the branch changed, so a later change to it does not count.
  EXPECT_TRUE(merged(repo, "velquist/squashed"));
}

TEST_F(HistoryTest, BranchValuesThatLookLikeOptionsAreRefused) {
  RepoBuilder repo(dir_.path() / "r");
  repo.commit_file("a.txt", "a\n", "base");
  const auto marker = dir_.path() / "pwned";
  for (const char* name :
       {"git_branch_history", "git_main_commits_since_fork", "git_branch_content_merged"}) {
    auto r =
        call(name, {{"projectPath", repo.path().string()}, {"branchName", "--output=" + marker.string()}});
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().message.find("must not start with '-'"), std::string::npos) << r.error().message;
  }
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace velquist::git
