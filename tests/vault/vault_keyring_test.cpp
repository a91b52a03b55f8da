// The vault password in a real Secret Service: a private session bus with gnome-keyring on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "shell/facilities/vault_password.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "vault_test_support.h"

namespace velquist::shell {
namespace {

namespace fs = std::filesystem;

// Everything is prepared before fork: the parent has threads (GLib's), so the child may only
// make async-signal-safe calls before exec.
pid_t spawn(std::vector<std::string> argv, int stdin_fd = -1, int stdout_fd = -1,
            std::vector<std::string> extra_env = {}) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (auto& e : extra_env) env.push_back(e.data());
  env.push_back(nullptr);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid != 0) {
    ::close(null_fd);
    return pid;
  }
  ::dup2(stdin_fd >= 0 ? stdin_fd : null_fd, 0);
  ::dup2(stdout_fd >= 0 ? stdout_fd : null_fd, 1);
  ::dup2(null_fd, 2);
  ::close_range(3, ~0U, 0);  // the pipes' other ends too, or the readers never see their end
  ::execvpe(args[0], args.data(), env.data());
  ::_exit(127);
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGCONT);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

bool secrets_on_bus() {
  FILE* out = ::popen(
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null",
      "r");
  if (out == nullptr) return false;
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, out) != nullptr) text += buf;
  ::pclose(out);
  return text.find("boolean true") != std::string::npos;
}

// One run of the app. libsecret and GLib keep process-wide state (and threads that a plain fork
// would not carry), so each run is this test binary started afresh, running only the case below.
constexpr const char* kChildEnv = "VELQUIST_VAULT_PASSWORD_CHILD";

struct RunResult {
  bool ok = false;
  std::string text;
};
RunResult run_vault_password() {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid =
      spawn({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=VaultPasswordChild.PrintsOneRun"},
            -1, fds[1], {std::string(kChildEnv) + "=1"});
  ::close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  const auto at = out.find("@@");
  const auto stop_at = out.find("@@", at + 2);
  if (at == std::string::npos || stop_at == std::string::npos || stop_at < at + 3) return {};
  return {out[at + 2] == '1', out.substr(at + 3, stop_at - at - 3)};
}

// Only does something when started by run_vault_password.
TEST(VaultPasswordChild, PrintsOneRun) {
  if (std::getenv(kChildEnv) == nullptr) GTEST_SKIP() << "helper of VaultKeyringTest";
  auto password = vault_password();
  std::printf("@@%c%s@@\n", password ? '1' : '0',
              password ? password->c_str() : password.error().message.c_str());
  std::fflush(stdout);
}

bool have(const char* program) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", program).c_str()) == 0;
}

class VaultKeyringTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    if (!have("dbus-daemon") || !have("gnome-keyring-daemon") || !have("dbus-send")) {
      GTEST_SKIP() << "dbus-daemon, dbus-send or gnome-keyring-daemon missing";
    }
    fs::create_directories(runtime_dir_);
    fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--address=" + bus_address_});
    (void)testing::eventually([&] { return fs::exists(temp_home_.root() / "bus"); });
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    keyring_ = spawn({"gnome-keyring-daemon", "--unlock", "--foreground", "--components=secrets"}, fds[0]);
    ::close(fds[0]);
    (void)::write(fds[1], "keyring-login", 13);  // the test keyring's own unlock password
    ::close(fds[1]);
    ASSERT_TRUE(testing::eventually([&] { return secrets_on_bus(); }, std::chrono::seconds(20),
                                    std::chrono::milliseconds(50)))
        << "gnome-keyring did not come up on the private bus";
  }
  void TearDown() override {
    stop(keyring_);
    stop(bus_);
  }

  testing::ScopedEnv no_override_{kVaultPasswordEnv, std::nullopt};
  fs::path runtime_dir_ = temp_home_.root() / "runtime";
  std::string bus_address_ = "unix:path=" + (temp_home_.root() / "bus").string();
  testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", runtime_dir_.string()};
  testing::ScopedEnv bus_env_{"DBUS_SESSION_BUS_ADDRESS", bus_address_};
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

TEST_F(VaultKeyringTest, KeptInTheServiceAndNeverShadowedWhenItStalls) {
  const fs::path key_file = platform::app_data_dir() / kVaultKeyFileName;
  RunResult first = run_vault_password();
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.text.size(), 44u);
  EXPECT_FALSE(fs::exists(key_file)) << "the service keeps it: no file";
  RunResult second = run_vault_password();
  ASSERT_TRUE(second.ok) << second.text;
  EXPECT_EQ(second.text, first.text);

  // A snapshot exists and the service stops answering: the call gives up after its time limit,
  // and makes no new password that would shadow the one in the service.
  ASSERT_TRUE(platform::ensure_private_dir(platform::app_data_dir()));
  { std::ofstream(platform::app_data_dir() / kVaultSnapshotFileName) << "snapshot"; }
  ::kill(keyring_, SIGSTOP);
  RunResult stalled = run_vault_password();
  ::kill(keyring_, SIGCONT);
  ASSERT_FALSE(stalled.ok);
  EXPECT_NE(stalled.text.find("vault password is missing"), std::string::npos) << stalled.text;
  EXPECT_FALSE(fs::exists(key_file));

  RunResult again = run_vault_password();
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.text, first.text);
}

}  // namespace
}  // namespace velquist::shell
