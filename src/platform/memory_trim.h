#pragma once
// Gives memory back after a burst. glibc keeps what a burst of terminal output or of queries
// freed inside its arenas (one per busy thread), so the process stays at its peak long after
// the work is done; a look now and then returns the free pages once enough has piled up.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace velquist::platform {

// Keeps the allocator from holding on to what bursts leave: large blocks (answers, frames) are
// mapped on their own and unmapped when freed, a heap shrinks once 128 KiB at its top are free
// (glibc otherwise raises both limits after each large free, up to 32 and 64 MiB), and threads
// share a few arenas. Call before any thread starts.
void tune_allocator();

// Trims the allocator when it holds more than `threshold` bytes free; answers whether it did.
bool trim_free_memory(std::size_t threshold);

class MemoryTrimmer {
 public:
  explicit MemoryTrimmer(std::chrono::milliseconds every = std::chrono::seconds(10),
                         std::size_t threshold = std::size_t{4} << 20);
  ~MemoryTrimmer();
  MemoryTrimmer(const MemoryTrimmer&) = delete;
  MemoryTrimmer& operator=(const MemoryTrimmer&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace velquist::platform
