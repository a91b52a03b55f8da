/*
 * Checks how the config and data folders are derived from HOME and the XDG variables, and how
 * private folders are made. The tests run on the temporary home of the TempHomeTest fixture and
 * change process-wide state, the environment and the umask, so they must not run alongside other
 * threads that depend on it.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_home.h"

namespace velquist::platform {
namespace {

namespace fs = std::filesystem;
using PathsTest = velquist::testing::TempHomeTest;

TEST_F(PathsTest, UsesXdgFoldersWhenSetToAbsolutePaths) {
  EXPECT_EQ(home_dir(), temp_home_.home());
  EXPECT_EQ(config_home(), temp_home_.config_home());
  EXPECT_EQ(data_home(), temp_home_.data_home());
  EXPECT_EQ(app_config_dir(), temp_home_.config_home() / "com.velquist.app");
  EXPECT_EQ(app_data_dir(), temp_home_.data_home() / "com.velquist.app");
}

TEST_F(PathsTest, FallsBackToHomeWhenXdgIsUnsetEmptyOrRelative) {
  // A null pointer stands for "unset". The cast gives the list a single element type, which the
  // compiler could not deduce from a plain nullptr beside string literals.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    if (value) {
      ::setenv("XDG_CONFIG_HOME", value, 1);
      ::setenv("XDG_DATA_HOME", value, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
      ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(config_home(), temp_home_.home() / ".config");
    EXPECT_EQ(data_home(), temp_home_.home() / ".local" / "share");
    EXPECT_EQ(app_data_dir(), temp_home_.home() / ".local" / "share" / "com.velquist.app");
  }
}

TEST_F(PathsTest, HomeFallsBackToThePasswordDatabase) {
  ::setenv("HOME", "", 1);
  auto home = home_dir();
  ASSERT_TRUE(home);
  EXPECT_TRUE(home->is_absolute());
  // An empty HOME counts as missing, so the result must be an absolute path from elsewhere, not
  // the fixture's home.
  EXPECT_NE(*home, temp_home_.home());
}

TEST_F(PathsTest, EnsurePrivateDirCreatesMissingFoldersPrivate) {
  // With this umask a plain mkdir with mode 0777 would give 0755, so finding 0700 below shows that
  // the function restricts the mode itself.
  auto old_mask = ::umask(022);
  const auto target = temp_home_.root() / "x" / "y" / "z";
  ASSERT_TRUE(ensure_private_dir(target));
  for (const auto& dir : {temp_home_.root() / "x", temp_home_.root() / "x" / "y", target}) {
    // The mask drops the set-id and sticky bits, so only the nine permission bits are compared.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
  }
  // Existing parents keep their mode; an existing target is made private.
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(ensure_private_dir(target));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(temp_home_.root()).permissions() & fs::perms::all,
            fs::perms::owner_all);  // made by mkdtemp, untouched
  ::umask(old_mask);

  std::ofstream(temp_home_.root() / "file") << "x";
  // The parent is a regular file, so no folder can be made beneath it.
  auto blocked = ensure_private_dir(temp_home_.root() / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message.find("not a folder"), std::string::npos) << blocked.error().message;
}

}  // namespace
}  // namespace velquist::platform
