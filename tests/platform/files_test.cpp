/*
 * Checks that an atomic file write gives the requested mode, replaces old content completely and,
 * on failure, names the path and leaves no temporary file, and that reading reports its failures
 * in the same manner. Each test works in its own temporary folder. Stray files are found by
 * counting the folder's entries after a write, so each count depends on what the test has put
 * there before.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_home.h"

namespace velquist::platform {
namespace {

namespace fs = std::filesystem;
using velquist::testing::TempDir;

// Directory iteration leaves out "." and "..", so an empty folder gives 0 and a forgotten
// temporary file adds one.
std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(WriteFileAtomic, WritesWithTheModeAndReplacesContent) {
  TempDir dir;
  const auto file = dir.path() / "settings.json";
  // With the mask cleared, the 0600 seen below must come from the writer itself. The mask belongs
  // to the whole process, so it is put back right after the call.
  auto old_mask = ::umask(0);
  ASSERT_TRUE(write_file_atomic(file, "first, and longer"));
  ::umask(old_mask);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(file).value(), "first, and longer");

  // The new text is shorter than the old one, so leftover bytes would show if the file were
  // overwritten without being cut.
  ASSERT_TRUE(write_file_atomic(file, "second"));
  EXPECT_EQ(read_file(file).value(), "second");
  ASSERT_TRUE(write_file_atomic(file, ""));
  EXPECT_EQ(read_file(file).value(), "");
  EXPECT_EQ(entries_in(dir.path()), 1u);  // no temp file left behind

  ASSERT_TRUE(write_file_atomic(dir.path() / "shared", std::string(300000, 'z'), 0644));
  EXPECT_EQ(fs::status(dir.path() / "shared").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(read_file(dir.path() / "shared").value().size(), 300000u);
}

TEST(WriteFileAtomic, FailsNamingThePathAndLeavesNothingBehind) {
  TempDir dir;
  // The parent folder is not created on demand; its absence is an error that carries the system's
  // own text.
  auto missing = write_file_atomic(dir.path() / "no-such-folder" / "f", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("no-such-folder/f"), std::string::npos) << missing.error().message;
  EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos)
      << missing.error().message;

  // The target is a folder: the temp file is made, the rename fails, the temp must go.
  fs::create_directory(dir.path() / "taken");
  fs::create_directory(dir.path() / "taken" / "inner");
  auto onto_dir = write_file_atomic(dir.path() / "taken", "x");
  ASSERT_FALSE(onto_dir);
  EXPECT_NE(onto_dir.error().message.find("taken"), std::string::npos) << onto_dir.error().message;
  // Only "taken" itself may be left.
  EXPECT_EQ(entries_in(dir.path()), 1u);

  if (::geteuid() != 0) {  // root writes anywhere
    fs::create_directory(dir.path() / "locked");
    // Without the write bit no temporary file can be created in the folder, so this fails earlier
    // than the rename case above.
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto locked = write_file_atomic(dir.path() / "locked" / "f", "x");
    ASSERT_FALSE(locked);
    EXPECT_NE(locked.error().message.find("Permission denied"), std::string::npos) << locked.error().message;
    // The write bit has to return before the folder can be changed or cleared.
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    EXPECT_EQ(entries_in(dir.path() / "locked"), 0u);
  }
}

TEST(ReadFile, FailsNamingThePath) {
  TempDir dir;
  auto r = read_file(dir.path() / "absent");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("absent: No such file or directory"), std::string::npos)
      << r.error().message;
  // Linux lets a folder be opened for reading and fails only at the read itself, so a successful
  // open is not enough to go by.
  EXPECT_FALSE(read_file(dir.path()));
}

}  // namespace
}  // namespace velquist::platform
