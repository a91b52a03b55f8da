// The hook clean-up registry over real files: registration, look-up, clean-up, replacement,
// the live-file list of the stale-file scan, the drain at exit and the command.
#include "hooks/cleanup_registry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/managed_state.h"
#include "support/temp_home.h"

namespace velquist::hooks {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class CleanupRegistryTest : public ::testing::Test {
 protected:
  velquist::testing::TempDir dir_;
  HookCleanupRegistry registry_;

  fs::path file(const std::string& name) {
    auto p = dir_.path() / name;
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before the path is handed out.
    std::ofstream(p) << "{}";
    return p;
  }
  // The same path fills two separate roles: the list of files to delete, and the hooks file that
  // `hooks_file_for` answers. An entry may have the first without the second.
  HookCleanupEntry entry_of(const fs::path& p) { return HookCleanupEntry{{p}, p.string()}; }
};

TEST_F(CleanupRegistryTest, CleanUpDeletesTheSessionsFilesOnceAndOnlyThose) {
  const auto a = file("claude-settings-aaaa.json"), b = file("cursor-hooks-bbbb.json");
  registry_.register_session_hooks("a", entry_of(a));
  registry_.register_session_hooks("b", entry_of(b));
  // A session may be registered with nothing to delete; looking it up then gives the same empty
  // answer as an id that was never registered.
  registry_.register_session_hooks("codex", HookCleanupEntry{});
  EXPECT_EQ(registry_.hooks_file_for("a"), a.string());
  EXPECT_EQ(registry_.hooks_file_for("codex"), std::nullopt);
  EXPECT_EQ(registry_.hooks_file_for("never"), std::nullopt);
  EXPECT_EQ(registry_.live_files(), (std::vector<fs::path>{a, b}));

  const struct {
    const char* id;
    std::string log;
  } steps[] = {
      {"a", "[hooks] removed " + a.string() + "\n"},
      {"a", ""},      // a second clean-up finds no entry
      {"never", ""},  // never registered
      {"codex", ""},  // an entry without files
  };
  // The steps share one registry and their order counts: the second "a" is silent only because the
  // first has already taken the entry out.
  for (const auto& s : steps) {
    CaptureStderr();
    registry_.cleanup_hook_files(s.id);
    EXPECT_EQ(GetCapturedStderr(), s.log) << s.id;
  }
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_EQ(registry_.live_files(), std::vector<fs::path>{b});
  EXPECT_EQ(registry_.hooks_file_for("a"), std::nullopt);
}

TEST_F(CleanupRegistryTest, ASecondRegistrationReplacesTheFirstWithoutDeletingItsFiles) {
  const auto first = file("first.json"), second = file("second.json");
  registry_.register_session_hooks("s", entry_of(first));
  registry_.register_session_hooks("s", entry_of(second));
  EXPECT_EQ(registry_.hooks_file_for("s"), second.string());
  // Only the entry now held counts: first.json lost its place in the registry when the second
  // registration came, so nothing here deletes it.
  registry_.cleanup_hook_files("s");
  EXPECT_TRUE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(CleanupRegistryTest, FilesAlreadyGoneAreSkippedAndFoldersReported) {
  const auto gone = file("gone.json");
  // Leaves a registered path with no file behind it; the log expected below has no line for it,
  // neither as removed nor as failed.
  fs::remove(gone);
  const auto folder = dir_.path() / "a-folder.json";
  // The folder is empty, so `std::filesystem::remove` would delete it without complaint; the test
  // wants an "Is a directory" error and the folder left in place.
  fs::create_directory(folder);
  const auto kept = file("kept.json");
  // The folder stands before `kept` so that the test also shows that a failure does not stop the
  // rest of the list.
  registry_.register_session_hooks("s", HookCleanupEntry{{gone, folder, kept}, std::nullopt});
  CaptureStderr();
  registry_.cleanup_hook_files("s");
  EXPECT_EQ(GetCapturedStderr(), "[hooks] failed to remove " + folder.string() + ": Is a directory\n" +
                                     "[hooks] removed " + kept.string() + "\n");
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_TRUE(registry_.live_files().empty()) << "a failed path is forgotten with its entry";
}

TEST_F(CleanupRegistryTest, TheDrainDeletesEveryRegisteredFileAndEmptiesTheRegistry) {
  const auto a = file("a.json"), b = file("b.json");
  registry_.register_session_hooks("cancelled", entry_of(a));
  registry_.register_session_hooks("scratch", entry_of(b));
  CaptureStderr();
  // No id is passed: the drain has to find both sessions by itself, and true is expected when it
  // gets through them within the limit.
  EXPECT_TRUE(registry_.drain_session_hooks(std::chrono::seconds(1)));
  EXPECT_EQ(GetCapturedStderr(), "[hooks] removed " + a.string() + "\n[hooks] removed " + b.string() + "\n");
  EXPECT_FALSE(fs::exists(a) || fs::exists(b));
  EXPECT_TRUE(registry_.live_files().empty());
  EXPECT_EQ(registry_.hooks_file_for("scratch"), std::nullopt);
}

TEST_F(CleanupRegistryTest, TheCommandCleansUpAndAlwaysAnswersNull) {
  runtime::AppHandle app;
  ASSERT_TRUE(app::register_managed_state(*app.state));
  const auto a = file("a.json");
  // The command works on the registry in the app's managed state, so the entry goes there and not
  // into the fixture's `registry_`, which the command cannot see.
  app.state->state<HookCleanupRegistry>()->register_session_hooks("s", entry_of(a));
  // Only the first round has a file to delete; the repeated id and the unknown one must still
  // succeed with null rather than an error.
  for (const char* id : {"s", "s", "unknown"}) {
    auto r = app::run_command(*app::find_command("cleanup_session_hooks"), app, Json{{"sessionId", id}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->is_null());
  }
  EXPECT_FALSE(fs::exists(a));
}

}  // namespace
}  // namespace velquist::hooks
