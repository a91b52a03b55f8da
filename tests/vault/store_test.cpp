/*
 * Exercises the key-value store through its named operations, as a caller would, and checks both
 * the answers and the bytes on disk. Each test has its own temporary home, so the data folder
 * starts out without a settings file. A second StoreFacility on the same folder stands for a new
 * run of the app, because it shares nothing with the first except the file.
 */
#include "shell/facilities/store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.h"
#include "support/temp_home.h"
#include "vault_test_support.h"

namespace velquist::shell {
namespace {

namespace fs = std::filesystem;
using testing::call_op;

// The store is built after the base class has redirected the home, and destroyed before the home
// is put back.
class StoreTest : public testing::TempHomeTest {
 protected:
  fs::path file(const char* name) const { return platform::app_data_dir() / name; }
  // Runs one operation on settings.json. A failure is recorded without ending the test and gives a
  // null value, so the comparison at the call site may fail as well.
  Json at(const char* op, Json extra = Json::object()) {
    extra["path"] = "settings.json";
    auto r = call_op(store_, op, extra);
    EXPECT_TRUE(r) << op << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  StoreFacility store_;
};

// Follows values from memory to disk and into a second instance.
TEST_F(StoreTest, RoundTripThroughSaveAndANewRun) {
  // Loading a file that does not exist is no error, and a missing key reads as null.
  EXPECT_EQ(at("load"), nullptr);
  EXPECT_EQ(at("get", {{"key", "settings"}}), nullptr);
  const Json settings = {
      {"theme", "dark"}, {"navWidth", 0}, {"navExpanded", false}, {"collapsedGroups", {"g1"}}};
  at("set", {{"key", "settings"}, {"value", settings}});
  at("set", {{"key", "other"}, {"value", 7}});
  EXPECT_FALSE(fs::exists(file("settings.json"))) << "changes stay in memory until save";
  EXPECT_EQ(at("has", {{"key", "other"}}), true);
  EXPECT_EQ(at("length"), 2);
  // The order is that of insertion: sorted by name, "other" would come before "settings".
  EXPECT_EQ(at("keys"), Json::array({"settings", "other"}));
  EXPECT_EQ(at("values"), Json::array({settings, 7}));
  EXPECT_EQ(at("entries"), Json::array({Json::array({"settings", settings}), Json::array({"other", 7})}));
  // The answer tells whether the key was there, so the same call gives true and then false.
  EXPECT_EQ(at("delete", {{"key", "other"}}), true);
  EXPECT_EQ(at("delete", {{"key", "other"}}), false);
  at("save");
  // The file must be readable and writable by its owner alone.
  EXPECT_EQ(testing::file_mode(file("settings.json")), 0600u);
  for (const auto& entry : fs::directory_iterator(platform::app_data_dir())) {
    EXPECT_EQ(entry.path().filename(), "settings.json") << "no temporary file may be left";
  }

  StoreFacility next_run;
  // There is no load call before this get, so the store has to open the file by itself.
  auto got = call_op(next_run, "get", {{"path", "settings.json"}, {"key", "settings"}});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, settings);
}

// Tells apart the three ways to drop values. The theme goes from the default "system" to a saved
// "light", vanishes on clear, is "system" again on reset and "light" again on reload. Neither
// clear nor reset is followed by a save, so the file keeps "light" throughout.
TEST_F(StoreTest, ClearResetAndReload) {
  at("load", {{"defaults", {{"theme", "system"}}}});
  EXPECT_EQ(at("get", {{"key", "theme"}}), "system");
  at("set", {{"key", "theme"}, {"value", "light"}});
  at("save");
  at("clear");
  EXPECT_EQ(at("length"), 0);
  at("reset");
  EXPECT_EQ(at("get", {{"key", "theme"}}), "system");
  at("reload");
  EXPECT_EQ(at("get", {{"key", "theme"}}), "light") << "reload reads what was saved";
  EXPECT_EQ(at("get_store"), "settings.json");
}

TEST_F(StoreTest, DamagedFileIsAnErrorAndNeverOverwritten) {
  // The folder is made by hand because the test writes the file directly, before a store has saved
  // anything.
  ASSERT_TRUE(platform::ensure_private_dir(platform::app_data_dir()));
  // One sample is cut off in the middle; the other is valid JSON but an array, and it must be
  // refused with the same message.
  for (const char* contents : {"{\"settings\": {\"theme\": ", "[1, 2]"}) {
    { std::ofstream(file("settings.json"), std::ios::trunc) << contents; }
    // A new store for each sample, so no result of the previous load is carried over.
    StoreFacility store;
    auto loaded = call_op(store, "load", {{"path", "settings.json"}});
    ASSERT_FALSE(loaded) << contents;
    EXPECT_EQ(loaded.error().message, "store settings.json is not a JSON object");
    // After the failed load, both changing and saving must fail too, or an empty store could
    // replace the user's damaged file.
    EXPECT_FALSE(call_op(store, "set", {{"path", "settings.json"}, {"key", "k"}, {"value", 1}}));
    EXPECT_FALSE(call_op(store, "save", {{"path", "settings.json"}}));
    EXPECT_EQ(testing::file_bytes(file("settings.json")), contents);
  }
}

TEST_F(StoreTest, SetAsideMovesOnlyADamagedFileAndNeverOverwrites) {
  ASSERT_TRUE(platform::ensure_private_dir(platform::app_data_dir()));
  // With no file there is nothing to move, which is an error and not a silent success.
  auto missing = call_op(store_, "set_aside", {{"path", "settings.json"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "store settings.json does not exist");

  { std::ofstream(file("settings.json")) << "{\"settings\": {}}"; }
  auto sound = call_op(store_, "set_aside", {{"path", "settings.json"}});
  ASSERT_FALSE(sound);
  EXPECT_EQ(sound.error().message, "store settings.json is not damaged");
  // The refusal must leave a sound file in place, byte for byte.
  EXPECT_EQ(testing::file_bytes(file("settings.json")), "{\"settings\": {}}");

  // Two damaged files in the same second: the second copy gets a name of its own.
  std::vector<std::string> moved;
  for (const char* damaged : {"{\"settings\": {\"th", "[truncated"}) {
    { std::ofstream(file("settings.json"), std::ios::trunc) << damaged; }
    StoreFacility store;
    const Json path = {{"path", "settings.json"}};
    EXPECT_FALSE(call_op(store, "load", path));
    auto aside = call_op(store, "set_aside", path);
    ASSERT_TRUE(aside) << aside.error().message;
    // The operation answers the path of the moved copy, which is used below to read its content
    // back.
    moved.push_back(aside->get<std::string>());
    EXPECT_EQ(testing::file_bytes(moved.back()), damaged);
    EXPECT_FALSE(fs::exists(file("settings.json")));
    // The same instance that failed to load must recover after the move, without being built
    // again.
    auto fresh = call_op(store, "get", {{"path", "settings.json"}, {"key", "settings"}});
    ASSERT_TRUE(fresh) << "after the move the store opens empty";
    EXPECT_EQ(*fresh, nullptr);
  }
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_NE(moved[0], moved[1]);
  EXPECT_TRUE(moved[0].starts_with(file("settings.json").string() + ".damaged-")) << moved[0];
  // The first copy still holds its own content after the second move.
  EXPECT_EQ(testing::file_bytes(moved[0]), "{\"settings\": {\"th");
}

TEST_F(StoreTest, RefusesAnythingButAPlainJsonFileName) {
  // Covers an empty name, parent, subfolder and absolute paths, a backslash, names with nothing or
  // just a dot before the extension, and names that do not end in .json, the vault's own snapshot
  // among them.
  for (const char* name : {"", "../settings.json", "sub/settings.json", "/tmp/settings.json", "..json",
                           "a\\b.json", ".json", "vault.key", "vault.hold", "settings"}) {
    auto r = call_op(store_, "load", {{"path", name}});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, "store path not allowed: a plain .json file name in the app's data folder")
        << name;
  }
  // A path of the wrong type and a call without arguments are errors as well.
  EXPECT_FALSE(call_op(store_, "load", {{"path", 3}}));
  EXPECT_FALSE(call_op(store_, "get", Json::object()));
  auto unknown = call_op(store_, "rename", {{"path", "settings.json"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "store operation not supported: rename");
}

}  // namespace
}  // namespace velquist::shell
