/*
 * Checks how vault_password() picks its value when no keyring can be reached: from the environment
 * variable, from the key file, or freshly made. The fixture gives the tests a temporary home with
 * the variable unset, so the key file under app_data_dir() is the state that successive calls
 * share. A missing key file leads to a new password only while no snapshot exists beside it.
 */
#include "shell/facilities/vault_password.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.h"
#include "support/temp_home.h"
#include "vault_test_support.h"

namespace velquist::shell {
namespace {

namespace fs = std::filesystem;

// No override and no reachable Secret Service: the file fallback is what is left. The session
// bus points at a socket that does not exist, so the real keyring is never touched.
class VaultPasswordFileTest : public testing::TempHomeTest {
 protected:
  testing::ScopedEnv no_override_{kVaultPasswordEnv, std::nullopt};
  testing::ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS",
                             "unix:path=" + (temp_home_.root() / "no-such-bus").string()};
  fs::path key_file() const { return platform::app_data_dir() / kVaultKeyFileName; }
};

TEST_F(VaultPasswordFileTest, MadeOnceThenReusedWithMode0600) {
  auto first = vault_password();
  ASSERT_TRUE(first) << first.error().message;
  // Base64 turns 3 bytes into 4 characters, so 32 bytes need 11 groups, the last one padded: 11 *
  // 4 = 44.
  EXPECT_EQ(first->size(), 44u) << "32 random bytes in Base64";
  ASSERT_TRUE(fs::exists(key_file()));
  EXPECT_EQ(testing::file_mode(key_file()), 0600u);
  EXPECT_EQ(testing::file_mode(key_file().parent_path()), 0700u);

  auto second = vault_password();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  for (const auto& entry : fs::directory_iterator(key_file().parent_path())) {
    EXPECT_EQ(entry.path().filename(), kVaultKeyFileName) << "no temporary file may be left";
  }
}

TEST_F(VaultPasswordFileTest, TwoInstallationsGetDifferentPasswords) {
  auto first = vault_password();
  ASSERT_TRUE(first);
  // Deleting the key file stands in for a second installation, since no snapshot exists to block a
  // new password.
  fs::remove(key_file());
  auto other = vault_password();
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
}

TEST_F(VaultPasswordFileTest, NoNewPasswordForAnExistingSnapshot) {
  ASSERT_TRUE(platform::ensure_private_dir(platform::app_data_dir()));
  { std::ofstream(platform::app_data_dir() / kVaultSnapshotFileName) << "an existing snapshot"; }
  // A new password could not decrypt the snapshot already there, so the call has to fail instead
  // of making one.
  auto password = vault_password();
  ASSERT_FALSE(password);
  EXPECT_NE(password.error().message.find("vault password is missing"), std::string::npos)
      << password.error().message;
  EXPECT_FALSE(fs::exists(key_file())) << "a stray password would shadow the real one";
}

TEST_F(VaultPasswordFileTest, EnvironmentOverridesTheFile) {
  auto made = vault_password();
  ASSERT_TRUE(made);
  testing::ScopedEnv forced(kVaultPasswordEnv, "from-the-test");
  auto password = vault_password();
  ASSERT_TRUE(password);
  EXPECT_EQ(*password, "from-the-test");
}

}  // namespace
}  // namespace velquist::shell
