/*
 * Exercises the vault through its named operations, from creating a client to reading records back
 * from the snapshot file. The password comes from an environment variable, which makes the tests
 * independent of a keyring. Changes live in one VaultFacility until save writes them, so a restart
 * is played by a second instance on the same file. The refusals are checked by their messages, and
 * where it matters by the file's bytes.
 */
#include "shell/facilities/vault_facility.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/paths.h"
#include "support/temp_home.h"
#include "vault_test_support.h"

namespace velquist::shell {
namespace {

namespace fs = std::filesystem;
using testing::call_op;

class VaultFacilityTest : public testing::TempHomeTest {
 protected:
  // Set after the base class has made the temporary home and put back before that home goes away.
  testing::ScopedEnv password_{"VELQUIST_VAULT_PASSWORD", "test-installation-password"};
  fs::path snapshot() const { return platform::app_data_dir() / "vault.hold"; }
};

// The front end's flow: open, load or create the client, write, save; then a new run reads it.
TEST_F(VaultFacilityTest, RecordsSurviveARestart) {
  {
    VaultFacility vault;
    ASSERT_TRUE(call_op(vault, "initialize", {{"snapshotPath", snapshot().string()}}));
    // A new vault has no clients, and this error is what tells the caller to create one.
    auto loaded = call_op(vault, "load_client", {{"client", "velquist"}});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "vault client not found: velquist");
    ASSERT_TRUE(call_op(vault, "create_client", {{"client", "velquist"}}));
    // The string is "sk-" and a two-byte UTF-8 letter; it comes back below as the five bytes 115,
    // 107, 45, 195, 169. A null lifetime is accepted.
    ASSERT_TRUE(call_op(
        vault, "save_store_record",
        {{"client", "velquist"}, {"key", "cred-a"}, {"value", "sk-\xc3\xa9"}, {"lifetime", nullptr}}));
    // The byte array holds both ends of the range, 0 and 255, and would be cut short at the zero
    // if it were handled as a C string.
    ASSERT_TRUE(call_op(vault, "save_store_record",
                        {{"client", "velquist"}, {"key", "cred-b"}, {"value", Json::array({1, 0, 255})}}));
    ASSERT_TRUE(call_op(vault, "save_secret",
                        {{"client", "velquist"}, {"vault", "v"}, {"recordPath", "p"}, {"secret", "s"}}));
    auto saved = call_op(vault, "save");
    ASSERT_TRUE(saved) << saved.error().message;
  }
  VaultFacility vault;
  // The bare file name must lead to the same snapshot as the full path used in the first run.
  ASSERT_TRUE(call_op(vault, "initialize", {{"snapshotPath", "vault.hold"}}));
  ASSERT_TRUE(call_op(vault, "load_client", {{"client", "velquist"}}));
  auto a = call_op(vault, "get_store_record", {{"client", "velquist"}, {"key", "cred-a"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, Json::array({115, 107, 45, 0xc3, 0xa9}));
  auto b = call_op(vault, "get_store_record", {{"client", "velquist"}, {"key", "cred-b"}});
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, Json::array({1, 0, 255}));
  // A missing record is a successful call with a null answer, unlike a missing client, which is an
  // error.
  auto none = call_op(vault, "get_store_record", {{"client", "velquist"}, {"key", "cred-z"}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());

  // Removing answers the old value, and a second removal answers null.
  auto removed = call_op(vault, "remove_store_record", {{"client", "velquist"}, {"key", "cred-b"}});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, Json::array({1, 0, 255}));
  auto absent = call_op(vault, "remove_store_record", {{"client", "velquist"}, {"key", "cred-b"}});
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->is_null());
}

// Saves a vault under one password and opens it under another. The failed open must leave no
// usable vault behind, or a later save could overwrite records that the right password still
// opens.
TEST_F(VaultFacilityTest, WrongInstallationPasswordFailsAndCreatesNothing) {
  {
    VaultFacility vault;
    ASSERT_TRUE(call_op(vault, "initialize"));
    ASSERT_TRUE(call_op(vault, "create_client", {{"client", "velquist"}}));
    ASSERT_TRUE(call_op(vault, "save_store_record", {{"client", "velquist"}, {"key", "k"}, {"value", "v"}}));
    ASSERT_TRUE(call_op(vault, "save"));
  }
  // Taken before the second open, as the reference for the comparison at the end.
  const std::string before = testing::file_bytes(snapshot());
  // Overrides the fixture's password until the end of the test; being destroyed first, it puts the
  // fixture's value back before the fixture restores its own.
  testing::ScopedEnv other("VELQUIST_VAULT_PASSWORD", "some-other-password");
  VaultFacility vault;
  auto opened = call_op(vault, "initialize");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, kVaultUndecryptable);
  // The front end's "load, else create" fallback finds nothing to act on.
  for (const char* op : {"load_client", "create_client"}) {
    auto r = call_op(vault, op, {{"client", "velquist"}});
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error().message, "vault is not initialized");
  }
  EXPECT_FALSE(call_op(vault, "save"));
  EXPECT_EQ(testing::file_bytes(snapshot()), before);
}

TEST_F(VaultFacilityTest, RefusesOtherFilesBadArgumentsAndUngrantedOps) {
  VaultFacility vault;
  // Another name in the right folder, relative and absolute paths elsewhere, a subfolder, and a
  // path that starts in the data folder but climbs out of it through "..".
  const std::vector<std::string> refused = {"other.hold", "../vault.hold", "/tmp/vault.hold",
                                            "sub/vault.hold",
                                            (platform::app_data_dir() / ".." / "vault.hold").string()};
  for (const auto& path : refused) {
    auto r = call_op(vault, "initialize", {{"snapshotPath", path}});
    ASSERT_FALSE(r) << path;
    EXPECT_NE(r.error().message.find("not allowed"), std::string::npos) << path;
  }
  // The refused paths must not spoil the instance: the same vault still opens with the default
  // path.
  ASSERT_TRUE(call_op(vault, "initialize"));
  ASSERT_TRUE(call_op(vault, "create_client", {{"client", "velquist"}}));
  struct Case {
    const char* op;
    Json args;
    const char* error;
  };
  // These run in order on one open vault whose single client was created above, which is why
  // creating it again is the error and "nobody" is not found. 256 is the first number that does
  // not fit in a byte. The last three are operations the facility does not offer, whatever their
  // arguments.
  const Case cases[] = {
      {"save_store_record",
       {{"client", "velquist"}, {"key", "k"}},
       "vault operation missing required key value"},
      {"save_store_record",
       {{"client", "velquist"}, {"key", "k"}, {"value", Json::array({256})}},
       "vault argument value must be an array of bytes or a string"},
      {"save_store_record",
       {{"client", "velquist"}, {"key", 5}, {"value", "v"}},
       "vault argument key must be a string"},
      {"get_store_record", {{"client", "nobody"}, {"key", "k"}}, "vault client not found: nobody"},
      {"create_client", {{"client", "velquist"}}, "vault client already exists: velquist"},
      {"remove_secret", {{"client", "velquist"}}, "vault operation not supported: remove_secret"},
      {"destroy", Json::object(), "vault operation not supported: destroy"},
      {"password", Json::object(), "vault operation not supported: password"},
  };
  for (const auto& c : cases) {
    auto r = call_op(vault, c.op, c.args);
    ASSERT_FALSE(r) << c.op << " " << c.args.dump();
    EXPECT_EQ(r.error().message, c.error) << c.op << " " << c.args.dump();
  }
}

// The client is created but not saved, so it exists in memory alone. Loading it after the second
// initialize works just if that call kept the open vault instead of reading the snapshot again.
TEST_F(VaultFacilityTest, ReinitializeKeepsUnsavedChanges) {
  VaultFacility vault;
  ASSERT_TRUE(call_op(vault, "initialize"));
  ASSERT_TRUE(call_op(vault, "create_client", {{"client", "velquist"}}));
  ASSERT_TRUE(call_op(vault, "initialize"));
  EXPECT_TRUE(call_op(vault, "load_client", {{"client", "velquist"}}));
}

}  // namespace
}  // namespace velquist::shell
