#pragma once
// Figures the benchmarks report over repeated samples.
#include <algorithm>
#include <vector>

namespace velquist::bench {

// The middle sample, or the mean of the two middle ones; 0 for none.
inline double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto mid = samples.size() / 2;
  return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

}  // namespace velquist::bench
