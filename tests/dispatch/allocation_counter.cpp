#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace velquist::testing {
std::atomic<bool> g_counting_allocations{false};
std::atomic<int> g_allocations{0};
}  // namespace velquist::testing

void* operator new(std::size_t size) {
  if (velquist::testing::g_counting_allocations.load(std::memory_order_relaxed)) {
    velquist::testing::g_allocations.fetch_add(1);
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
