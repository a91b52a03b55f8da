#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pty/commands.h"
#include "pty/process_tree.h"
#include "pty_test_support.h"
#include "support/temp_home.h"

namespace velquist::pty {
namespace {

using namespace std::chrono_literals;

// Twenty threads spawn, write, resize, list and kill at once, and kill each other's sessions
// too. Nothing may crash or hang, every answer is one of the known ones, and at the end no
// session and no program is left.
TEST(PtyConcurrency, SpawnWriteResizeKillFromManyThreads) {
  velquist::testing::TempHome home;
  runtime::AppHandle app;
  PtyManager ptys;
  testing::EventRecorder events(app);
  constexpr int kThreads = 20;
  std::mutex mutex;
  std::vector<pid_t> leaders;
  std::vector<std::string> unexpected;

  auto note = [&](const Status& status, std::string_view what) {
    if (status) return;
    const std::string& e = status.error().message;
    if (e.starts_with("PTY session not found: ") || e == "PTY write: the session is closed" ||
        e == "PTY resize: the session is closed") {
      return;  // another thread killed it first
    }
    std::lock_guard lock(mutex);
    unexpected.push_back(std::string(what) + ": " + e);
  };

  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(static_cast<unsigned>(t));
        for (int round = 0; round < 3; ++round) {
          auto id = pty_spawn_command({.session_key = "k", .program = "/bin/cat", .cwd = "/"}, app, ptys);
          if (!id) {
            std::lock_guard lock(mutex);
            unexpected.push_back("spawn: " + id.error().message);
            continue;
          }
          if (auto session = ptys.find(*id)) {
            std::lock_guard lock(mutex);
            leaders.push_back(session->child_pid());
          }
          note(pty_write(*id, "hello " + std::to_string(t) + "\n", ptys), "write");
          note(pty_resize(*id, static_cast<std::uint16_t>(40 + t), 20, ptys), "resize");
          auto all = pty_list_sessions(ptys);
          if (all && !all->empty() && random() % 3 == 0) {
            note(pty_kill((*all)[random() % all->size()], ptys), "kill other");
          }
          note(pty_kill(*id, ptys), "kill own");
        }
      });
    }
  }

  EXPECT_TRUE(unexpected.empty()) << ::testing::PrintToString(unexpected);
  EXPECT_TRUE(ptys.ids().empty());
  EXPECT_GE(leaders.size(), static_cast<std::size_t>(kThreads));  // the rest were killed before we looked
  for (pid_t leader : leaders) {
    EXPECT_FALSE(testing::pid_running(leader)) << leader;
    EXPECT_TRUE(session_members(leader).empty()) << leader;
  }
}

}  // namespace
}  // namespace velquist::pty
