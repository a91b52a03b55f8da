#include "platform/memory_trim.h"

#include <malloc.h>

namespace velquist::platform {

void tune_allocator() {
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  ::mallopt(M_ARENA_MAX, 4);
}

bool trim_free_memory(std::size_t threshold) {
  // mallinfo2 walks every arena under its lock: cheap at this pace, and it spares the trim
  // (which touches every free page) when there is little to give back.
  const struct mallinfo2 info = ::mallinfo2();
  if (info.fordblks < threshold) return false;
  ::malloc_trim(0);
  return true;
}

MemoryTrimmer::MemoryTrimmer(std::chrono::milliseconds every, std::size_t threshold)
    : thread_([this, every, threshold](std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
          wake_.wait_for(lock, stop, every, [] { return false; });
          if (stop.stop_requested()) return;
          lock.unlock();
          (void)trim_free_memory(threshold);
          lock.lock();
        }
      }) {}

MemoryTrimmer::~MemoryTrimmer() {
  thread_.request_stop();
}

}  // namespace velquist::platform
