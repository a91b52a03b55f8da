#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "agents/agent_processes.h"
#include "app/managed_state.h"
#include "app/setup.h"
#include "checkpoint/checkpoint_manager.h"
#include "hooks/cleanup_registry.h"
#include "hooks/notify_script.h"
#include "mcp/attachment_store.h"
#include "processes/dev_server_processes.h"
#include "pty/pty_manager.h"
#include "support/temp_home.h"

namespace velquist::app {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(ManagedState, RegistersSixEmptyObjectsAndRefusesASecondRegistration) {
  runtime::StateRegistry state;
  ASSERT_TRUE(register_managed_state(state));
  EXPECT_TRUE(state.state<agents::AgentProcesses>()->table.with([](auto& t) { return t.empty(); }));
  auto devs = state.state<processes::DevServerProcesses>();
  EXPECT_FALSE(devs->error_monitoring->load());
  EXPECT_TRUE(devs->servers.with([](auto& t) { return t.empty(); }));
  EXPECT_TRUE(state.state<pty::PtyManager>()->sessions.with([](auto& t) { return t.empty(); }));
  EXPECT_FALSE(state.state<hooks::HookCleanupRegistry>()->hooks_file_for("x"));
  EXPECT_TRUE(state.state<mcp::AttachmentStore>()->table.with([](auto& t) { return t.empty(); }));
  EXPECT_TRUE(state.state<checkpoint::CheckpointManager>()->state.with(
      [](auto& s) { return s.worktrees.empty() && !s.loop; }));

  auto again = register_managed_state(state);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message,
            "state for type 'velquist::agents::AgentProcesses' is already being managed");
}

TEST(SetupApp, UpdaterFailureStopsBeforeAnythingElse) {
  velquist::testing::TempHome home;
  runtime::AppHandle app;
  auto result = setup_app(app, [] { return Status(fail("bad updater key")); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "bad updater key");
  EXPECT_FALSE(std::filesystem::exists(home.home() / ".velquist/bin/notify"));
}

TEST(SetupApp, WritesTheNotifyScriptAndRegistersTheListenerMarker) {
  velquist::testing::TempHome home;
  runtime::AppHandle app;
  CaptureStderr();
  ASSERT_TRUE(setup_app(app, [] { return ok(); }));
  for (int i = 0; i < 500 && !app.state->try_state<hooks::HookListener>(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto err = GetCapturedStderr();
  EXPECT_TRUE(app.state->try_state<hooks::HookListener>());
  auto script = home.home() / ".velquist/bin/notify";
  EXPECT_NE(err.find("[hooks] notify script written to " + script.string()), std::string::npos);
  EXPECT_NE(err.find("[velquist] hook listener registered as managed state"), std::string::npos);

  std::ifstream in(script);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, hooks::notify_script_text(home.home() / ".velquist/notify.sock"));
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the hooks run the helper by its path";
}

TEST(SetupApp, NotifyScriptFailureIsLoggedAndStartUpGoesOn) {
  velquist::testing::TempHome home;
  // A file where the folder should be makes the folder impossible to create.
  std::ofstream(home.home() / ".velquist") << "not a folder";
  runtime::AppHandle app;
  CaptureStderr();
  ASSERT_TRUE(setup_app(app, [] { return ok(); }));
  auto err = GetCapturedStderr();
  EXPECT_NE(err.find("[velquist] failed to create notify script: Failed to create "), std::string::npos)
      << err;
}

TEST(NotifyScript, AHelperAsWrittenIsKeptAndAnyOtherIsWrittenAgain) {
  velquist::testing::TempHome home;
  const auto script = home.home() / ".velquist/bin/notify";
  const std::string text = hooks::notify_script_text(home.home() / ".velquist/notify.sock");
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(script.c_str(), &st), 0);
    return st.st_ino;  // the atomic write renames a new file into place
  };
  auto read = [&] {
    std::ifstream in(script);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  ASSERT_TRUE(hooks::write_notify_script());
  const auto first = inode();
  ASSERT_TRUE(hooks::write_notify_script());
  EXPECT_EQ(inode(), first) << "an intact helper is not written again";

  struct Damage {
    const char* what;
    std::function<void()> apply;
  };
  const Damage damages[] = {
      {"edited", [&] { std::ofstream(script, std::ios::app) << "echo extra\n"; }},
      {"same size, other bytes", [&] { std::ofstream(script, std::ios::in | std::ios::out) << "X"; }},
      {"not executable", [&] { ::chmod(script.c_str(), 0600); }},
      {"a link to a copy",
       [&] {
         std::filesystem::rename(script, script.string() + ".copy");
         std::filesystem::create_symlink(script.string() + ".copy", script);
       }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.what);
    damage.apply();
    ASSERT_TRUE(hooks::write_notify_script());
    EXPECT_EQ(read(), text);
    struct stat st {};
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

TEST(NotifyScript, RunsAndEndsQuietlyWithoutASocket) {
  velquist::testing::TempHome home;
  auto script = hooks::write_notify_script();
  ASSERT_TRUE(script);
  auto cmd = script->string() + " stop >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace velquist::app
