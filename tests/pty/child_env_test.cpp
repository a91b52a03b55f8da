/*
 * Checks how a child's environment is put together: the PATH a login shell reports, the fallback
 * when that shell fails, and the lookup of programs in a PATH. Small scripts play the login shell,
 * so banners, failures and hangs can be brought about at will. The tests change HOME, SHELL and
 * other variables of the whole process, so each must put back what it changed before the next one
 * runs.
 */
#include "platform/child_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace velquist::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velquist::testing::TempDir;
using velquist::testing::TempHome;

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

// Reads the state letter from Linux's /proc. The program name stands in parentheses and may itself
// hold ')' or blanks, so the search is for the last one: in "42 (a) b) S ..." the letter two
// places after it is S. A zombie (Z) counts as ended, since it only waits to be reaped, and a
// missing file gives empty text and so false.
bool pid_running(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

struct ShellCase {
  const char* name;
  const char* script;  // a fake login shell; "$3" is the command we hand it
  bool fallback;
  const char* path;  // expected when not the fallback
  const char* log;   // a piece of the log line
};

class LoginShell : public ::testing::TestWithParam<ShellCase> {
 protected:
  TempHome home_;
  TempDir dir_;
};

TEST_P(LoginShell, AnswersTheShellsPathOrTheFallback) {
  const ShellCase& c = GetParam();
  const fs::path shell = dir_.path() / "fake-shell";
  write_script(shell, c.script);
  ::testing::internal::CaptureStderr();
  // The scripts end by themselves, so the limit of 10 s is not waited out when all goes well.
  const std::string got = child_env_detail::resolve_with(shell.string(), 10s);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, c.fallback ? fallback_shell_path() : std::string(c.path));
  EXPECT_NE(log.find(c.log), std::string::npos) << log;
}

// An empty PATH is a valid answer and counts as one entry, so it must not lead to the fallback.
// FailingShell does run the command, but its exit code 1 outweighs what was printed. NoMarkers
// never runs "$3", so text that merely looks like a PATH is not taken for one.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginShell,
    ::testing::Values(
        // Banners of start-up files before and after do not end up in the PATH; blanks are trimmed.
        ShellCase{"Banners", "echo 'Welcome, friend'\nPATH=' /a:/b\n'\neval \"$3\"\necho 'bye'", false,
                  "/a:/b", "[velquist] resolved shell PATH (2 entries)"},
        ShellCase{"EmptyPath", "PATH=''\neval \"$3\"", false, "", "resolved shell PATH (1 entries)"},
        ShellCase{"FailingShell", "eval \"$3\"\nexit 1", true, "",
                  "[velquist] shell PATH resolution failed (exit 1), using fallback"},
        ShellCase{"NoMarkers", "echo /not/the:/path", true, "", "printed no PATH, using fallback"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoginShellStart, MissingShellIsLoggedAndFallsBack) {
  TempHome home;
  ::testing::internal::CaptureStderr();
  const std::string got = child_env_detail::resolve_with("/nonexistent/zsh", 10s);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, fallback_shell_path());
  EXPECT_NE(log.find("[velquist] could not run /nonexistent/zsh: No such file or directory, using fallback"),
            std::string::npos)
      << log;
}

TEST(LoginShellStart, HangingShellIsEndedWithItsChildrenAtTheTimeLimit) {
  TempHome home;
  TempDir dir;
  const fs::path shell = dir.path() / "hanging-shell";
  const fs::path pid_file = dir.path() / "pid";
  // $! is the process ID of the background sleep, not of the shell, so the check below is about
  // the child. The wait keeps the shell itself alive until the limit.
  write_script(shell, "sleep 1000 &\necho $! > '" + pid_file.string() + "'\nwait");
  ::testing::internal::CaptureStderr();
  // Long enough for a loaded machine to start the shell and its child before the limit ends it.
  const std::string got = child_env_detail::resolve_with(shell.string(), 2s);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, fallback_shell_path());
  EXPECT_NE(log.find("timed out"), std::string::npos) << log;

  std::string pid;
  std::ifstream(pid_file) >> pid;
  // An empty ID would mean that the shell was ended before it wrote the file, and the check below
  // would then pass without proving anything.
  ASSERT_FALSE(pid.empty());
  // The end of the child may show a little late, so it is polled for. The sleep of 1000 s far
  // outlasts these 10 s and cannot end by itself in time.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (pid_running(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(pid_running(pid)) << "the shell's background child outlived the time limit";
}

TEST(LoginShellStart, ShellComesFromTheShellVariable) {
  const char* old = std::getenv("SHELL");
  // Copied, because setenv and unsetenv may make the pointer from getenv invalid.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("SHELL", "/some/shell", 1);
  EXPECT_EQ(child_env_detail::login_shell_program(), "/some/shell");
  ::unsetenv("SHELL");
  EXPECT_FALSE(child_env_detail::login_shell_program().empty());  // password database or a default
  // If SHELL was not set at the start, the unsetenv above has already restored that.
  if (saved) ::setenv("SHELL", saved->c_str(), 1);
}

// The last name in byte order wins, not the highest version: "v9.0.0" comes after "v20.11.0"
// because '9' is greater than '2', and "node-old" comes before both. "vz-not-a-folder" then beats
// "v9.0.0", as 'z' is greater than '9'.
TEST(FallbackPath, NodeFolderIsChosenByByteOrder) {
  TempDir dir;
  const std::string home = dir.path().string();
  const fs::path node = dir.path() / ".nvm" / "versions" / "node";
  const std::string tail = "/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  const std::string head = home + "/.local/bin:" + home + "/.cargo/bin:";

  EXPECT_EQ(child_env_detail::fallback_for(home), head + tail);  // no Node folder: eight entries

  for (const char* v : {"v18.20.1", "v20.11.0", "v9.0.0", "node-old"}) fs::create_directories(node / v);
  EXPECT_EQ(child_env_detail::fallback_for(home), head + node.string() + "/v9.0.0/bin:" + tail);

  std::ofstream(node / "vz-not-a-folder") << "";  // entries need not be folders
  EXPECT_EQ(child_env_detail::fallback_for(home), head + node.string() + "/vz-not-a-folder/bin:" + tail);

  // Without a home folder a fixed one takes its place, and no Node entry is added.
  EXPECT_EQ(child_env_detail::fallback_for(std::nullopt),
            "/Users/unknown/.local/bin:/Users/unknown/.cargo/bin:" + tail);
}

TEST(BuildChildEnv, AddsPathAndHomeOnlyWhereMissing) {
  TempHome home;
  const EnvMap added = build_child_env({{"LANG", "C"}});
  EXPECT_EQ(added.at("PATH"), login_shell_path());
  EXPECT_EQ(added.at("HOME"), home.home().string());
  EXPECT_EQ(added.at("LANG"), "C");

  // Values the caller gives are kept as they are, even if the login shell would answer otherwise.
  const EnvMap own = build_child_env({{"PATH", "/mine"}, {"HOME", "/my/home"}});
  EXPECT_EQ(own.at("PATH"), "/mine");
  EXPECT_EQ(own.at("HOME"), "/my/home");

  ::unsetenv("HOME");
  // With HOME unset here and not given by the caller, the variable is left out rather than set to
  // an empty or invented value.
  EXPECT_FALSE(build_child_env({}).contains("HOME"));
}  // TempHome restores HOME

TEST(BuildChildEnv, KeepsTheVaultPasswordFromEveryChild) {
  velquist::testing::ScopedEnv password("VELQUIST_VAULT_PASSWORD", "vault-SENTINEL");
  EXPECT_FALSE(current_environment().contains("VELQUIST_VAULT_PASSWORD"));
  EXPECT_FALSE(
      build_child_env({{"VELQUIST_VAULT_PASSWORD", "page-SENTINEL"}}).contains("VELQUIST_VAULT_PASSWORD"));
  // The name must match in full: one more letter makes it another variable, which is passed on.
  EXPECT_TRUE(build_child_env({{"VELQUIST_VAULT_PASSWORDS", "x"}}).contains("VELQUIST_VAULT_PASSWORDS"));

  // A child whose ProcessSpec names no environment inherits ours, minus the secret.
  auto ran = run_process({.program = "/usr/bin/env"});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->out.find("SENTINEL"), std::string::npos) << ran->out;
  // Shows that env did print its variables; otherwise the check for the secret would also pass on
  // empty output.
  EXPECT_NE(ran->out.find("PATH="), std::string::npos);
}

TEST(FindInPath, TakesTheFirstRegularFileFollowingLinks) {
  TempDir dir;
  // The four folders are searched in this order. The first two hold entries that must be skipped,
  // the third holds the expected match, and the fourth a plain file that would be found if the
  // link in the third were passed over.
  const fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c", d = dir.path() / "d";
  for (const auto& p : {a, b, c, d}) fs::create_directories(p);
  fs::create_directories(a / "tool");                      // a folder does not count
  fs::create_symlink(dir.path() / "missing", b / "tool");  // nor does a dangling link
  std::ofstream(dir.path() / "real-tool") << "#!/bin/sh\n";
  fs::create_symlink(dir.path() / "real-tool", c / "tool");  // a link to a file does
  std::ofstream(d / "tool") << "";

  const std::string path = a.string() + ":" + b.string() + ":" + c.string() + ":" + d.string();
  auto found = find_in_path("tool", path);
  ASSERT_TRUE(found) << found.error().message;
  // The answer is the path of the link, not of the file it points to.
  EXPECT_EQ(*found, c.string() + "/tool");

  // An empty entry tries the bare name as written.
  auto bare = find_in_path((d / "tool").string(), "/nowhere::/elsewhere");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(*bare, (d / "tool").string());
}

// Entries are what the colons separate, empty ones included: "/x::/y" has three, and an empty PATH
// has one. As an empty entry tries the bare name, the names used here must not exist in the
// working directory.
TEST(FindInPath, NotFoundCountsEveryEntry) {
  auto missing = find_in_path("no-such-tool-xyz", "/x::/y");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "'no-such-tool-xyz' not found in PATH. Searched 3 directories. Install it or check that it's in "
            "your shell PATH.");
  EXPECT_NE(find_in_path("x", "").error().message.find("Searched 1 directories"), std::string::npos);
}

TEST(LoginShellPath, ConcurrentFirstCallersShareOneAnswer) {
  TempHome home;  // the login shell reads its start-up files from HOME
  // Sized before the threads start, so each writes its own slot and no slot moves.
  std::vector<const std::string*> seen(8);
  {
    // The threads are joined at the end of this block, so the slots are all written before they
    // are read below.
    std::vector<std::jthread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = &login_shell_path(); });
  }
  // Compares addresses, not text: the callers must get the same stored string, not equal copies.
  for (const auto* s : seen) EXPECT_EQ(s, seen.front());
  auto sh = find_in_shell_path("sh");
  // Whether sh is found depends on the machine's PATH, so either result is accepted, but a failure
  // must carry the usual text.
  EXPECT_TRUE(sh.has_value() || sh.error().message.find("not found in PATH") != std::string::npos);
}

}  // namespace
}  // namespace velquist::platform
