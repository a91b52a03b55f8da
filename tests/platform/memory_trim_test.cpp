// Memory freed after a burst on another thread goes back to the system once trimmed.
#include "platform/memory_trim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace velquist::platform {
namespace {

double rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

TEST(MemoryTrim, ABurstFreedOnAWorkerThreadIsGivenBack) {
  EXPECT_FALSE(trim_free_memory(std::numeric_limits<std::size_t>::max())) << "nothing to give back";
  const double before = rss_mib();
  void* last = nullptr;  // in use after the burst, it keeps the arena from shrinking by itself
  std::thread([&last] {
    // Small blocks, as a burst of events makes them: freed, they stay in the thread's arena.
    std::vector<void*> blocks(24'000);
    for (auto& block : blocks) {
      block = std::malloc(4000);
      std::memset(block, 1, 4000);
    }
    last = std::malloc(16);
    for (auto* block : blocks) std::free(block);
  }).join();
  const double after_burst = rss_mib();
  ASSERT_GT(after_burst - before, 40.0) << "the burst did not stay resident; nothing to test";
  EXPECT_TRUE(trim_free_memory(std::size_t{4} << 20));
  EXPECT_LT(rss_mib() - before, 20.0);
  std::free(last);
}

}  // namespace
}  // namespace velquist::platform
