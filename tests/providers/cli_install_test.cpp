#include "providers/cli_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "provider_test_support.h"
#include "runtime/agent_cli.h"
#include "support/local_http.h"
#include "support/temp_home.h"

namespace velquist::providers {
namespace {

namespace fs = std::filesystem;
using testing::write_program;
using velquist::testing::LocalHttpServer;
using velquist::testing::LocalRequest;
using velquist::testing::LocalResponse;
using velquist::testing::TempDir;
using velquist::testing::TempHome;

// A file that cannot be opened reads as an empty string, so a missing log shows up as a mismatch
// in the comparison.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class CliInstall : public ::testing::Test {
 protected:
  fs::path bin(const char* name) const { return dir_.path() / "bin" / name; }
  std::string path() const { return (dir_.path() / "bin").string(); }
  fs::path log() const { return dir_.path() / "log"; }
  // npm that records its arguments, then behaves as `tail` says.
  void fake_npm(const std::string& tail) {
    // Arguments are logged before `tail` runs, so a fake that exits with an error still leaves its
    // line behind. A second call replaces the program but keeps the log.
    write_program(bin("npm"), "echo \"$@\" >> " + log().string() + "\n" + tail);
  }
  // The user's login shell: what its start-up files export (`profile`) holds in their terminal.
  std::string shell(const std::string& profile = "") {
    const auto path = dir_.path() / "login-shell";
    write_program(path, profile + "\n[ \"$1\" = -l ] && shift\nexec /bin/sh \"$@\"");
    return path.string();
  }
  TempHome home_;
  TempDir dir_;
  ProviderConfig config_;
};

TEST_F(CliInstall, NpmRowsInstallTheirPackageGlobally) {
  fake_npm("echo 'npm WARN deprecated' >&2; exit 0");
  for (const char* name : {"claude", "codex", "opencode"}) {
    EXPECT_EQ(to_json(install_cli_with(name, config_, path(), shell())).dump(),
              R"({"success":true,"error":null})");
  }
  EXPECT_EQ(read_all(log()),
            "install -g @anthropic-ai/claude-code\ninstall -g @openai/codex\ninstall -g opencode-ai\n");
}

TEST_F(CliInstall, NpmRunsWithWhatTheLoginShellSets) {
  // A prefix and registry the user set in their shell's start-up files, as their terminal has them.
  write_program(bin("npm"), "echo \"$NPM_CONFIG_PREFIX $npm_config_registry $PATH\" > " + log().string());
  // $HOME is left for the shell to expand, so the prefix in the log also proves that the command
  // ran with the temporary home folder.
  const auto login =
      shell("export NPM_CONFIG_PREFIX=$HOME/.npm-global npm_config_registry=http://127.0.0.1:4873/");
  EXPECT_TRUE(install_cli_with("opencode", config_, path(), login).success);
  EXPECT_EQ(read_all(log()), home_.home().string() + "/.npm-global http://127.0.0.1:4873/ " + path() + "\n");
  // A login shell that does not exist makes the start itself fail, which is reported differently
  // from an npm that ran and failed.
  auto broken = install_cli_with("opencode", config_, path(), (dir_.path() / "no-shell").string());
  EXPECT_FALSE(broken.success);
  EXPECT_TRUE(broken.error->starts_with("Failed to run install command: ")) << *broken.error;
}

TEST_F(CliInstall, NpmFailuresCarryItsStandardErrorWhole) {
  fake_npm(
      R"(printf 'npm ERR! code EACCES\nnpm ERR! permission denied, mkdir /usr/lib/node_modules\n' >&2; exit 243)");
  EXPECT_EQ(
      to_json(install_cli_with("codex", config_, path(), shell())).dump(),
      R"({"success":false,"error":"npm ERR! code EACCES\nnpm ERR! permission denied, mkdir /usr/lib/node_modules\n"})");
  // A failure with nothing on standard error gives an empty string, not null, so success has to be
  // read from its own field.
  fake_npm("exit 1");
  EXPECT_EQ(to_json(install_cli_with("codex", config_, path(), shell())).dump(),
            R"({"success":false,"error":""})");
}

TEST_F(CliInstall, UnknownNamesAndMissingNpmStartNothing) {
  fake_npm("exit 0");
  // Names are matched with their case: 'Claude' is refused although 'claude' installs, and the
  // absent log proves npm was not started.
  EXPECT_EQ(install_cli_with("Claude", config_, path(), shell()).error,
            "'Claude' is not installable from the app");
  EXPECT_FALSE(fs::exists(log()));
  auto missing = install_cli_with("claude", config_, (dir_.path() / "empty").string(), shell());
  EXPECT_FALSE(missing.success);
  EXPECT_TRUE(missing.error->starts_with("Failed to run install command: ")) << *missing.error;
}

// Every CLI is installable, each the way its row says: npm rows by their own package, the
// script row by its download (refused here before anything runs, as the address is not allowed).
TEST_F(CliInstall, EachCliIsInstalledAsItsRowSays) {
  fake_npm("exit 0");
  config_.cursor_install_url = "http://example.invalid/install";
  for (const auto& row : runtime::agent_cli_rows()) {
    SCOPED_TRACE(row.name);
    // The fake npm appends, so without this the second npm row would also see the line of the
    // first.
    fs::remove(log());
    const auto result = install_cli_with(std::string(row.name), config_, path(), shell());
    if (row.install == runtime::InstallKind::Npm) {
      EXPECT_TRUE(result.success) << result.error.value_or("");
      EXPECT_EQ(read_all(log()), "install -g " + std::string(row.npm_package) + "\n");
    } else {
      ASSERT_TRUE(result.error);
      EXPECT_TRUE(result.error->starts_with("Failed to download the Cursor install script: "))
          << *result.error;
      EXPECT_FALSE(fs::exists(log())) << "npm was not asked";
    }
  }
}

// Adds a local server that plays the download address of the Cursor script. The handler reads
// status_ and script_ at each request, so a test can change them between two installs. Both are
// declared before server_, which means they are built before the server and destroyed after it;
// keep that order.
class CursorInstall : public CliInstall {
 protected:
  void SetUp() override {
    // bash itself comes from the test's PATH folder, as the login shell's PATH would give it.
    fs::create_directories(dir_.path() / "bin");
    fs::create_symlink("/bin/bash", bin("bash"));
    config_.cursor_install_url = server_.url("/install");
  }
  int status_ = 200;
  std::string script_;
  LocalHttpServer server_{[this](const LocalRequest&) {
    return LocalResponse{status_, status_ == 200 ? "OK" : "Not Found", {}, script_};
  }};
};

TEST_F(CursorInstall, RunsTheDownloadedScriptFromAPrivateFileThatIsRemovedAfter) {
  const fs::path marker = dir_.path() / "marker";
  // The script reports on itself: the first line of the marker is the mode of its own file, the
  // second its path. Tools are named by full path because the PATH in use holds only the test's
  // bin folder.
  script_ = "/usr/bin/stat -c %a \"$0\" > " + marker.string() + "\necho \"$0\" >> " + marker.string() + "\n";
  EXPECT_EQ(to_json(install_cli_with("cursor", config_, path(), shell())).dump(),
            R"({"success":true,"error":null})");
  std::ifstream in(marker);
  std::string mode, script_path;
  in >> mode >> script_path;
  EXPECT_EQ(mode, "700");
  // The path was noted while the script ran, so its absence now shows that the file was removed
  // after the run.
  EXPECT_FALSE(fs::exists(script_path)) << script_path;
}

TEST_F(CursorInstall, AFailedOrEmptyDownloadIsAFailedInstall) {
  const fs::path marker = dir_.path() / "ran";
  status_ = 404;
  // The 404 answer carries a runnable body on purpose: the marker would appear if an error page
  // were executed.
  script_ = "/usr/bin/touch " + marker.string();
  auto r = install_cli_with("cursor", config_, path(), shell());
  EXPECT_EQ(r.error, "Failed to download the Cursor install script: server answered 404 Not Found");
  status_ = 200;
  // Blanks and a newline count as an empty download, even with status 200.
  script_ = "  \n";
  EXPECT_EQ(install_cli_with("cursor", config_, path(), shell()).error,
            "Failed to download the Cursor install script: the download was empty");
  // Once the script has started, its own standard error becomes the message, without the download
  // prefix.
  script_ = "echo 'cannot write to ~/.local/bin' >&2; exit 3";
  EXPECT_EQ(to_json(install_cli_with("cursor", config_, path(), shell())).dump(),
            R"({"success":false,"error":"cannot write to ~/.local/bin\n"})");
  config_.cursor_install_url = "http://example.invalid/install";  // never asked: plain http off this machine
  EXPECT_TRUE(install_cli_with("cursor", config_, path(), shell())
                  .error->ends_with("plain http is allowed only to this machine"));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(CliInstall, CursorLoginRunsTheFoundProgramAndReadsTheLoginBack) {
  EXPECT_EQ(cursor_cli_login_with(config_, path()).error().message,
            "Cursor CLI not found — install it from https://cursor.com/cli");

  // Both program names exist from here on, and each logs its own name. The single line "agent
  // login" expected below therefore shows that agent was preferred and cursor-agent was not run.
  write_program(bin("cursor-agent"), "echo cursor-agent >> " + log().string());
  write_program(bin("agent"), "echo \"agent $1\" >> " + log().string() + R"(
/bin/mkdir -p "$HOME/.cursor" && printf '{"authInfo":{"email":"me@x","authId":"u"}}' > "$HOME/.cursor/cli-config.json")");
  auto login = cursor_cli_login_with(config_, path());
  ASSERT_TRUE(login) << login.error().message;
  EXPECT_EQ(to_json(*login).dump(), R"({"detected":true,"email":"me@x"})");
  EXPECT_EQ(read_all(log()), "agent login\n");

  write_program(bin("agent"), "exit 0");  // signed in, says the program, but the file shows nothing
  // The login file written by the earlier run must go, or it would still be read back. An exit
  // status of 0 is then a successful call with nothing detected, whereas status 2 below is an
  // error.
  fs::remove(home_.home() / ".cursor" / "cli-config.json");
  EXPECT_EQ(to_json(*cursor_cli_login_with(config_, path())).dump(), R"({"detected":false,"email":null})");
  write_program(bin("agent"), "exit 2");
  EXPECT_EQ(cursor_cli_login_with(config_, path()).error().message, "Cursor login cancelled or failed");
}

}  // namespace
}  // namespace velquist::providers
