// The tutor's folder: new, empty and private each time, inside the temporary folder; old ones go.
#include "agents/tutor_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace velquist::agents {
namespace {

namespace fs = std::filesystem;
using velquist::testing::ScopedEnv;
using velquist::testing::TempDir;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class TutorFolderTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
};

TEST_F(TutorFolderTest, EachRequestGetsANewEmptyPrivateFolderInTheTemporaryFolder) {
  auto first = create_tutor_folder();
  auto second = create_tutor_folder();
  ASSERT_TRUE(first && second) << (first ? second.error().message : first.error().message);
  EXPECT_NE(*first, *second);
  for (const auto& made : {*first, *second}) {
    const fs::path path(made);
    EXPECT_EQ(path.parent_path(), tmp_.path());
    EXPECT_TRUE(path.filename().string().starts_with("velquist-tutor-")) << made;
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(fs::is_empty(path));
    EXPECT_EQ(mode_of(path), 0700u);
  }
}

TEST_F(TutorFolderTest, RemovesOnlyItsOwnOldFoldersAndNeverFollowsALink) {
  const auto old = fs::file_time_type::clock::now() - kTutorFolderLifetime - std::chrono::hours(1);
  const fs::path stale = tmp_.path() / "velquist-tutor-old111";
  fs::create_directories(stale / "sub");
  std::ofstream(stale / "sub" / "notes.md") << "left over";
  fs::last_write_time(stale, old);

  const fs::path recent = tmp_.path() / "velquist-tutor-new222";
  fs::create_directories(recent);

  const fs::path other = tmp_.path() / "velquist-attachments";
  fs::create_directories(other);
  fs::last_write_time(other, old);

  // A link that looks like a tutor folder leads to data that is not ours to remove.
  TempDir outside;
  std::ofstream(outside.path() / "keep.txt") << "keep";
  const fs::path link = tmp_.path() / "velquist-tutor-link33";
  fs::create_directory_symlink(outside.path(), link);

  ASSERT_TRUE(create_tutor_folder());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));
}

TEST_F(TutorFolderTest, AMissingTemporaryFolderIsReported) {
  ScopedEnv gone{"TMPDIR", (tmp_.path() / "missing").string()};
  auto made = create_tutor_folder();
  ASSERT_FALSE(made);
  EXPECT_FALSE(made.error().message.empty());
}

}  // namespace
}  // namespace velquist::agents
