// The app as a child subreaper: detached grandchildren are adopted and reaped, while the exit
// statuses our own starters wait for are never taken from them.
#include "platform/child_reaper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/proc_scan.h"
#include "platform/process.h"
#include "support/eventually.h"

namespace velquist::platform {
namespace {

using namespace std::chrono_literals;

// Our children, the ones adopted after their parent shell ended included, whatever their state.
int children_of_ours() {
  int count = 0;
  for_each_process([&](const ProcEntry& process) {
    count += process.ppid == ::getpid();
    return true;
  });
  return count;
}

int adopted_zombies() {
  int count = 0;
  for_each_process([&](const ProcEntry& process) {
    count += process.ppid == ::getpid() && process.state == 'Z';
    return true;
  });
  return count;
}

TEST(ChildReaper, AdoptedOrphansAreReapedAndOwnChildrenKeepTheirStatus) {
  ASSERT_TRUE(become_child_subreaper());
  // Each run leaves a grandchild that outlives its parent shell, then exits as our zombie.
  std::atomic<bool> done{false};
  std::jthread reaper([&] {
    while (!done) {
      (void)reap_adopted_orphans();
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 40; ++i) {
    ProcessSpec launch{.program = "/bin/sh", .args = {"-c", "(sleep 0.05 &); exit " + std::to_string(i % 7)}};
    auto out = run_process(launch);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, i % 7) << "run " << i;
  }
  // Every grandchild has ended and been reaped by the loop, not by the check below.
  EXPECT_TRUE(testing::eventually([] { return children_of_ours() == 0; }, 20s));
  done = true;
  reaper.join();
  (void)reap_adopted_orphans();
  EXPECT_EQ(adopted_zombies(), 0);
}

TEST(ChildReaper, ASpawnedChildIsNeverReapedForItsStarter) {
  ASSERT_TRUE(become_child_subreaper());
  auto pid = spawn_process(ProcessSpec{.program = "/bin/sh", .args = {"-c", "exit 5"}});
  ASSERT_TRUE(pid) << pid.error();
  // It turns zombie at once; the reaper must leave it to wait_process.
  const auto is_zombie = [&] {
    bool zombie = false;
    for_each_process([&](const ProcEntry& process) {
      if (process.pid == *pid) zombie = process.state == 'Z';
      return !zombie;
    });
    return zombie;
  };
  ASSERT_TRUE(testing::eventually(is_zombie, 20s));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reap_adopted_orphans(), 0);
  auto waited = wait_process(*pid);
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(waited->exit_code, 5);
}

}  // namespace
}  // namespace velquist::platform
