#include "git/runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/repo_builder.h"
#include "support/temp_home.h"

namespace velquist::git {
namespace {

using testing::RepoBuilder;
using testing::TempDir;

TEST(GitRunner, SplitsLinesAndFieldsAsGitPrintsThem) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\r\n", {"a\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.text), c.lines) << c.text;
  EXPECT_EQ(nul_fields(std::string_view("a\0b c\0", 6)), (std::vector<std::string_view>{"a", "b c"}));
  EXPECT_EQ(nul_fields(std::string_view("a\0\0b", 4)), (std::vector<std::string_view>{"a", "", "b"}));
}

TEST(GitRunner, RunsInBothFormsAndDecodesLossily) {
  TempDir dir;
  RepoBuilder repo(dir.path() / "r");
  repo.commit_file("f.txt", "x", "first");
  auto a = run_git(repo.path(), {"rev-parse", "--abbrev-ref", "HEAD"}, Form::WorkingDir);
  auto b = run_git(repo.path(), {"rev-parse", "--abbrev-ref", "HEAD"}, Form::DashC);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->out_trimmed(), "main");
  EXPECT_EQ(b->out_trimmed(), "main");

  // Bytes that are not UTF-8 come back with U+FFFD in their place.
  repo.commit_file("bad.txt", "bad \xff byte\n", "second");
  auto log = run_git(repo.path(), {"show", "HEAD:bad.txt"}, Form::WorkingDir);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->out_trimmed(), "bad \xEF\xBF\xBD byte");

  // A missing folder: the working-directory form fails to start, the -C form is git's refusal.
  auto missing = run_git(dir.path() / "nope", {"status"}, Form::WorkingDir);
  EXPECT_FALSE(missing);
  auto dash_c = run_git(dir.path() / "nope", {"status"}, Form::DashC);
  ASSERT_TRUE(dash_c);
  EXPECT_FALSE(dash_c->ok());
  EXPECT_FALSE(dash_c->err_trimmed().empty());
}

// The change view reads the status over and over; a read that rewrote the index would hold its
// lock and make a commit started at that moment fail.
TEST(GitRunner, AStatusReadLeavesTheIndexAlone) {
  TempDir dir;
  RepoBuilder repo(dir.path() / "r");
  repo.commit_file("f.txt", "x", "first");
  const auto index = repo.path() / ".git" / "index";
  // A changed time stamp makes git's stat data stale, so a plain status would save a fresh index.
  std::filesystem::last_write_time(
      repo.path() / "f.txt", std::filesystem::last_write_time(repo.path() / "f.txt") - std::chrono::hours(1));
  const auto before = std::filesystem::last_write_time(index);
  std::filesystem::last_write_time(index, before - std::chrono::hours(2));
  const auto aged = std::filesystem::last_write_time(index);
  auto status = run_git(repo.path(), {"status", "--porcelain"}, Form::WorkingDir);
  ASSERT_TRUE(status && status->ok());
  EXPECT_EQ(status->out, "");
  EXPECT_EQ(std::filesystem::last_write_time(index), aged);
}

// A user's shell prompt or editor runs git in the project folder too; a step that meets its index
// lock waits for it to go instead of failing, and a lock that stays is still reported.
TEST(GitRunner, WaitsForAnotherGitsIndexLock) {
  TempDir dir;
  RepoBuilder repo(dir.path() / "r");
  repo.commit_file("f.txt", "x", "first");
  repo.write("g.txt", "y");
  const auto lock = repo.path() / ".git" / "index.lock";
  const auto trace = dir.path() / "trace.json";
  std::ofstream(lock) << "";
  // git's own trace shows when the first attempt has failed on the lock; only then does it go.
  ::setenv("GIT_TRACE2_EVENT", trace.c_str(), 1);
  std::thread other([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(trace);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find("\"event\":\"exit\"") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::filesystem::remove(lock);
  });
  auto added = run_git(repo.path(), {"add", "g.txt"}, Form::WorkingDir);
  other.join();
  ::unsetenv("GIT_TRACE2_EVENT");
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->ok()) << added->err;
  auto staged = run_git(repo.path(), {"diff", "--cached", "--name-only"}, Form::WorkingDir);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->out_trimmed(), "g.txt");

  std::ofstream(lock) << "";
  auto stale = run_git(repo.path(), {"add", "g.txt"}, Form::WorkingDir);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(stale->ok());
  EXPECT_NE(stale->err.find("index.lock': File exists"), std::string::npos) << stale->err;
}

TEST(GitRunner, RefusesOptionsAndBadBranchNames) {
  TempDir dir;
  RepoBuilder repo(dir.path() / "r");
  EXPECT_TRUE(check_branch_name(repo.path(), "velquist/fix-2"));
  for (const char* bad : {"--receive-pack=touch x", "-b", "a..b", "a b", "x~1", "", "HEAD@{1}"}) {
    EXPECT_FALSE(check_branch_name(repo.path(), bad)) << bad;
  }
  EXPECT_FALSE(check_not_option("hash", "--output=/tmp/x"));
  EXPECT_TRUE(check_not_option("hash", "abc123"));
}

TEST(GitRunner, RedactsCredentialsInUrls) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://user:tok3n@github.com/o/r.git", "https://github.com/o/r.git"},
      {"fatal: unable to access 'https://ghp_abc@host/x/': 403",
       "fatal: unable to access 'https://host/x/': 403"},
      {"https://github.com/o/r.git", "https://github.com/o/r.git"},
      {"git@github.com:o/r.git", "git@github.com:o/r.git"},
      {"ssh://git@host:22/r and https://a:b@c/d", "ssh://host:22/r and https://c/d"},
      {"fatal: 'https://user:pa/ss@host/o/r.git' not found", "fatal: 'https://host/o/r.git' not found"},
      {"https://host:8080/o/r.git", "https://host:8080/o/r.git"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_credentials(in), out) << in;
}

}  // namespace
}  // namespace velquist::git
