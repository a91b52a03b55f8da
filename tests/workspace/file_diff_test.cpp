// get_file_diff in each mode on a real repository, and the paths and commit names it refuses;
// get_file_baseline, the working copy's old side alone.
#include "workspace/file_diff.h"

#include <gtest/gtest.h>

#include <fstream>

#include "git/git_test_support.h"

namespace velquist::workspace {
namespace {

namespace fs = std::filesystem;
using testing::RepoBuilder;

// Gives app.txt a different text in each place a diff can read: "base" in the first commit,
// "committed" in the worktree's commit, "staged" in the index and "on disk" in the working copy.
// The text in a result therefore tells which side was read. new.txt is never added to git.
class FileDiffTest : public testing::ProjectCommandTest {
 protected:
  void SetUp() override {
    first_ = project_.commit_file("app.txt", "base\n", "first");
    worktree_ = std::make_unique<RepoBuilder>(project_.add_worktree(dir_.path() / "wt", "velquist/wt"));
    checkpoint_ = worktree_->commit_file("app.txt", "committed\n", "checkpoint");
    // The order matters: the staged text must be added before the file is overwritten, or the
    // index and the disk would hold the same text.
    worktree_->write("app.txt", "staged\n");
    worktree_->git({"add", "app.txt"});
    worktree_->write("app.txt", "on disk\n").write("new.txt", "brand new\n");
  }
  Result<Json> diff(const std::string& file, Json mode) {
    Json args{{"worktreePath", worktree_->path().string()}, {"filePath", file}};
    // A discarded value leaves the argument out altogether, which is a different request from
    // sending null.
    if (!mode.is_discarded()) args["diffMode"] = mode;
    return dispatch("get_file_diff", args);
  }
  static Json pair(const std::string& old_text, const std::string& new_text, bool is_new) {
    return Json{{"oldContent", old_text}, {"newContent", new_text}, {"isNewFile", is_new}};
  }

  std::string first_, checkpoint_;
  std::unique_ptr<RepoBuilder> worktree_;
};

TEST_F(FileDiffTest, EachModeComparesItsTwoSides) {
  const Json absent = Json(Json::value_t::discarded);
  // Null, empty and unknown modes behave like "unstaged", whose old side is the last commit and
  // not the index: "staged" never appears there. A commit is compared with its parent, so the
  // first commit, having none, shows app.txt as new with an empty old side. In the last row "sub"
  // does not exist, so the ".." has to be resolved without it.
  const struct {
    std::string file;
    Json mode;
    Json expected;
  } cases[] = {
      {"app.txt", absent, pair("committed\n", "on disk\n", false)},
      {"app.txt", nullptr, pair("committed\n", "on disk\n", false)},
      {"app.txt", "unstaged", pair("committed\n", "on disk\n", false)},
      {"app.txt", "", pair("committed\n", "on disk\n", false)},
      {"app.txt", "foo", pair("committed\n", "on disk\n", false)},
      {"new.txt", "unstaged", pair("", "brand new\n", true)},
      {"app.txt", "staged", pair("committed\n", "staged\n", false)},
      {"app.txt", "against_base", pair("base\n", "committed\n", false)},
      {"app.txt", "commit:" + checkpoint_, pair("base\n", "committed\n", false)},
      {"app.txt", "commit:" + checkpoint_.substr(0, 7), pair("base\n", "committed\n", false)},
      {"app.txt", "commit:HEAD", pair("base\n", "committed\n", false)},
      {"app.txt", "commit:" + first_, pair("", "base\n", true)},
      {(worktree_->path() / "sub" / ".." / "app.txt").string(), nullptr,
       pair("committed\n", "on disk\n", false)},
  };
  for (const auto& c : cases) {
    auto r = diff(c.file, c.mode);
    ASSERT_TRUE(r) << c.file << " " << c.mode.dump() << ": " << r.error().message;
    EXPECT_EQ(r->dump(), c.expected.dump()) << c.file << " " << c.mode.dump();
  }
}

TEST_F(FileDiffTest, RefusesPathsOutsideAndCommitNamesThatAreOptions) {
  const auto victim = dir_.path() / "victim.txt";
  const fs::path outside = dir_.path() / "secret.txt";
  // The outside file really exists, so its refusal cannot be explained by a failed read.
  std::ofstream(outside) << "secret\n";
  fs::create_symlink(outside, worktree_->path() / "link.txt");
  // The link lies inside the worktree but its target does not, so checking the path text alone
  // would let it through. Names starting with a dash would be read by git as options, and --output
  // would create the victim file. HEAD:app.txt is valid to git but names a file's content, not a
  // commit.
  const struct {
    std::string file;
    Json mode;
    std::string error;
  } cases[] = {
      {"../secret.txt", nullptr, "File is not inside worktree"},
      {outside.string(), "staged", "File is not inside worktree"},
      {"link.txt", nullptr, "File is not inside worktree"},
      {"app.txt", "commit:--output=" + victim.string(), "Invalid commit: --output=" + victim.string()},
      {"app.txt", "commit:-p", "Invalid commit: -p"},
      {"app.txt", "commit:", "Invalid commit: "},
      {"app.txt", "commit:no-such-ref", "Invalid commit: no-such-ref"},
      {"app.txt", "commit:HEAD:app.txt", "Invalid commit: HEAD:app.txt"},
      {"missing.txt", "staged", "File not found in staging area"},
      {"sub", nullptr, "Path is a directory, not a file"},
  };
  fs::create_directories(worktree_->path() / "sub");
  for (const auto& c : cases) {
    auto r = diff(c.file, c.mode);
    ASSERT_FALSE(r) << c.file << " " << c.mode.dump();
    EXPECT_EQ(r.error().message, c.error) << c.file << " " << c.mode.dump();
  }
  EXPECT_FALSE(fs::exists(victim)) << "the commit name never reached git as an option";

  // Forty hex digits have the form of a full commit id, so this name passes the check that stops
  // no-such-ref and fails only when the file is read. The message shortens it to seven digits.
  const std::string unknown(40, 'e');
  auto r = diff("app.txt", "commit:" + unknown);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Could not read file at checkpoint eeeeeee: "))
      << r.error().message;
  r = diff("gone.txt", nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Cannot read file: ")) << r.error().message;
}

TEST_F(FileDiffTest, TextsFromGitAreDecodedLossilyWhileTheDiskReadMustBeUtf8) {
  // The byte 0xff can never occur in UTF-8. From git it is replaced by U+FFFD, the bytes EF BF BD,
  // whereas the read from disk fails rather than put altered text on the editable side.
  worktree_->commit_file("bin.txt", "ok \xff\n", "binary-ish");
  auto from_git = diff("bin.txt", "commit:HEAD");
  ASSERT_TRUE(from_git) << from_git.error().message;
  EXPECT_EQ((*from_git)["newContent"], "ok \xEF\xBF\xBD\n");
  auto from_disk = diff("bin.txt", nullptr);
  ASSERT_FALSE(from_disk);
  EXPECT_TRUE(from_disk.error().message.starts_with("Cannot read file: ")) << from_disk.error().message;
}

// The editor's baseline is the working-copy diff's old side, and it fails where that diff fails.
TEST_F(FileDiffTest, BaselineIsTheWorkingCopyDiffsOldSide) {
  const fs::path outside = dir_.path() / "secret.txt";
  std::ofstream(outside) << "secret\n";
  fs::create_symlink(outside, worktree_->path() / "link.txt");
  fs::create_directories(worktree_->path() / "sub");
  // The list mixes files that can be compared with paths that must be refused, so both outcomes of
  // the two commands are matched against each other.
  const std::string files[] = {
      "app.txt",       "new.txt",  (worktree_->path() / "sub" / ".." / "app.txt").string(),
      "../secret.txt", "link.txt", "sub",
      "gone.txt"};
  for (const auto& file : files) {
    auto whole = diff(file, "unstaged");
    auto baseline =
        dispatch("get_file_baseline", Json{{"worktreePath", worktree_->path().string()}, {"filePath", file}});
    // Success has to agree first; only then is it clear whether to compare contents or messages.
    ASSERT_EQ(bool(baseline), bool(whole)) << file;
    if (whole) {
      EXPECT_EQ(*baseline, (*whole)["oldContent"]) << file;
    } else if (file != "gone.txt") {
      // Refusals must match word for word. For gone.txt only the start of the baseline's message
      // is fixed.
      EXPECT_EQ(baseline.error().message, whole.error().message) << file;
    } else {
      EXPECT_TRUE(baseline.error().message.starts_with("Cannot read file: ")) << baseline.error().message;
    }
  }
  // The loop only compares two commands with each other, so this pins the actual text in case both
  // were wrong in the same way.
  EXPECT_EQ(*dispatch("get_file_baseline",
                      Json{{"worktreePath", worktree_->path().string()}, {"filePath", "app.txt"}}),
            "committed\n");
}

}  // namespace
}  // namespace velquist::workspace
