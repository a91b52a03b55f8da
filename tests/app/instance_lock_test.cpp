// One app per pair of folders: a second one is refused with the first one's pid, mode and
// address, and a lock left by a killed app blocks nothing.
#include "app/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "platform/fd.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace velquist::app {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(InstanceLock, ASecondLockOnTheFoldersIsRefusedWithTheFirstOnesDescription) {
  velquist::testing::TempDir dir;
  const auto config = dir.path() / "config", data = dir.path() / "data";
  auto first = InstanceLock::acquire({config, data, config});
  ASSERT_TRUE(first) << first.error().message << " (one folder named twice is locked once)";
  first->describe("serve", "http://127.0.0.1:4123/");
  EXPECT_EQ(slurp(config / kLockFileName),
            fmt::format("pid {}\nmode serve\nurl http://127.0.0.1:4123/\n", ::getpid()));

  // Either folder alone is enough to refuse: the data folder holds the settings, the
  // configuration folder the database.
  for (const auto& folders :
       {std::vector<fs::path>{config}, std::vector<fs::path>{dir.path() / "other", data}}) {
    auto second = InstanceLock::acquire(folders);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ErrorKind::refused);
    EXPECT_TRUE(second.error().message.starts_with(fmt::format(
        "Velquist is already running with these folders (pid {}, serve mode at http://127.0.0.1:4123/).",
        ::getpid())))
        << second.error().message;
  }
  first = fail("released");  // the first goes: its descriptors close and the lock with them
  EXPECT_TRUE(InstanceLock::acquire({config, data}));
}

// The real program, twice on one home.
class TwoApps : public ::testing::Test {
 protected:
  struct Started {
    pid_t pid = -1;
    platform::Fd out;
    platform::Fd err;
  };

  Started start() {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    platform::ProcessSpec launch{.program = binary_, .args = {"--serve", "--port", "0"}, .cwd = home_.home()};
    auto pid = platform::spawn_process(launch, {.stdout_fd = out[1], .stderr_fd = err[1]});
    ::close(out[1]);
    ::close(err[1]);
    EXPECT_TRUE(pid) << pid.error().message;
    return {pid.value_or(-1), platform::Fd(out[0]), platform::Fd(err[0])};
  }

  static std::string first_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  static std::string all_of(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }

  void SetUp() override {
    const char* binary = std::getenv("VELQUIST_BINARY");
    ASSERT_NE(binary, nullptr) << "VELQUIST_BINARY is set by the test set-up";
    binary_ = binary;
    fs::create_directories(home_.home());
  }

  velquist::testing::TempHome home_;
  std::string binary_;
};

TEST_F(TwoApps, TheSecondIsRefusedAndAKilledFirstBlocksNothing) {
  auto a = start();
  const auto line = first_line(a.out.get());
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(line, m, std::regex(R"(Velquist serving at (http://127\.0\.0\.1:\d+/)\?token=(\S+))")))
      << line;
  const std::string url = m[1], token = m[2];
  const auto token_file = home_.data_home() / "com.velquist.app" / "serve.token";
  const auto token_before = slurp(token_file);

  auto b = start();
  auto b_err = all_of(b.err.get());
  auto b_end = platform::wait_process(b.pid);
  ASSERT_TRUE(b_end);
  EXPECT_EQ(b_end->exit_code, 1);
  EXPECT_NE(b_err.find(fmt::format(
                "Velquist is already running with these folders (pid {}, serve mode at {})", a.pid, url)),
            std::string::npos)
      << b_err;
  EXPECT_EQ(b_err.find(token), std::string::npos) << "the token is never shown";
  EXPECT_EQ(slurp(token_file), token_before) << "the refused app wrote nothing";

  // Killed outright, the first leaves its lock file, but not its lock.
  ::kill(a.pid, SIGKILL);
  ASSERT_TRUE(platform::wait_process(a.pid));
  auto c = start();
  EXPECT_TRUE(first_line(c.out.get()).starts_with("Velquist serving at ")) << all_of(c.err.get());
  ::kill(c.pid, SIGTERM);
  auto c_end = platform::wait_process(c.pid);
  ASSERT_TRUE(c_end);
  EXPECT_EQ(c_end->exit_code, 0);
}

}  // namespace
}  // namespace velquist::app
