#pragma once
// Counts heap allocations while `counting` is set. allocation_counter.cpp replaces the global
// operator new of the whole test executable; outside a check it only forwards to malloc.
#include <atomic>

namespace velquist::testing {
extern std::atomic<bool> g_counting_allocations;
extern std::atomic<int> g_allocations;
}  // namespace velquist::testing
