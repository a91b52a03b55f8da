// The index reader against git's own listing of the same index, in each form git writes.
#include "workspace/git_index.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/repo_builder.h"
#include "support/temp_home.h"
#include "workspace/project_files.h"

namespace velquist::workspace {
namespace {

namespace fs = std::filesystem;
using testing::RepoBuilder;

std::vector<std::string> nul_split(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (c == '\0') {
      out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return out;
}

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

const auto every = [](std::string_view) { return true; };

class GitIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("a.txt", "a\n").write(".github/workflows/ci.yml", "on: push\n").write("ü/ñ.txt", "x\n");
    repo.write("conf.txt", "base\n").commit("first");
    // A name past the 12 bits of the entry's length field.
    std::string long_path;
    for (int i = 0; i < 22; ++i) long_path += std::string(190, char('a' + i)) + "/";
    long_path += "end.txt";
    repo.git({"update-index", "--add", "--cacheinfo",
              "100644," + repo.git({"rev-parse", "HEAD:a.txt"}) + "," + long_path});
    repo.git({"commit", "-q", "-m", "long"});
    // A conflict leaves three entries of one path; an intent-to-add entry has extended flags.
    repo.git({"checkout", "-q", "-b", "side"});
    repo.write("conf.txt", "side\n").commit("side");
    repo.git({"checkout", "-q", "main"});
    repo.write("conf.txt", "main\n").commit("main");
    repo.git({"merge", "-q", "side"}, true);
    repo.write("later.txt", "x\n");
    repo.git({"add", "-N", "later.txt"});
  }

  std::vector<std::string> git_listing() const {
    return nul_split(repo.git({"ls-files", "-z", "--cached", "--deduplicate"}));
  }

  testing::TempDir dir_;
  RepoBuilder repo{dir_.path() / "repo"};
};

TEST_F(GitIndexTest, ReadsEveryFormGitWritesAsGitListsIt) {
  const auto index = index_file_of(repo.path());
  ASSERT_TRUE(index);
  for (const char* version : {"2", "3", "4"}) {
    SCOPED_TRACE(version);
    repo.git({"update-index", "--index-version", version});
    const auto bytes = bytes_of(*index);
    // Version 2 cannot hold the intent-to-add flag: git writes 3 for it.
    ASSERT_EQ(bytes[7], std::string(version) == "4" ? 4 : 3);
    const auto ours = index_paths(bytes, every);
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, git_listing());
    EXPECT_EQ(ours->size(), 6u);
    // Only what is asked for is kept.
    EXPECT_EQ(*index_paths(bytes, [](std::string_view p) { return p.starts_with('.'); }),
              std::vector<std::string>{".github/workflows/ci.yml"});
  }
}

TEST_F(GitIndexTest, LeavesToGitWhatItDoesNotRead) {
  repo.git({"update-index", "--index-version", "4"});
  const auto bytes = bytes_of(*index_file_of(repo.path()));
  // Damaged anywhere: never a wrong list, never a read past the end.
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{13}, std::size_t{100}, bytes.size() / 2, bytes.size() - 21})
    EXPECT_FALSE(index_paths(bytes.substr(0, cut), every)) << cut;
  std::string other_version = bytes;
  other_version[7] = 5;
  EXPECT_FALSE(index_paths(other_version, every));

  // A split index keeps most entries in another file.
  repo.git({"update-index", "--split-index"});
  EXPECT_FALSE(index_paths(bytes_of(*index_file_of(repo.path())), every));
  // The listing then asks git, and still has the dot-folder's file.
  testing::TempHome home;
  const auto listed = list_project_files(repo.path().string());
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_NE(std::find(listed->begin(), listed->end(), ".github/workflows/ci.yml"), listed->end());
}

TEST(GitIndexFile, FindsTheIndexOfALinkedWorktree) {
  testing::TempDir dir_;
  RepoBuilder repo(dir_.path() / "repo");
  repo.write("a.txt", "a\n").write(".github/ci.yml", "on: push\n").commit("first");
  const auto worktree = repo.add_worktree(dir_.path() / "wt", "velquist/wt");
  const auto index = index_file_of(worktree.path());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->parent_path().parent_path().filename(), "worktrees");
  const auto ours = index_paths(bytes_of(*index), every);
  ASSERT_TRUE(ours);
  EXPECT_EQ(*ours, nul_split(worktree.git({"ls-files", "-z", "--cached"})));
  EXPECT_FALSE(index_file_of(dir_.path()));
}

}  // namespace
}  // namespace velquist::workspace
