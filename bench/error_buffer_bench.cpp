// How fast the error buffer classifies dev-server output: typical lines (in lines per second)
// and single 1 MiB lines built to make a backtracking engine go quadratic (goal: well under
// 50 ms each).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "processes/error_buffer.h"

namespace {

using velquist::processes::classify_line;
using velquist::processes::ErrorBuffer;
using velquist::processes::ErrorSeverity;

const std::vector<std::string>& typical_lines() {
  static const std::vector<std::string> lines = {
      "  \x1b[32m➜\x1b[39m  \x1b[1mLocal\x1b[22m:   \x1b[36mhttp://localhost:\x1b[1m5173\x1b[22m/\x1b[39m",
      "12:00:01 [vite] page reload src/App.vue",
      "\x1b[31m[vite] Internal server error: Failed to resolve import \"./x\" from \"src/main.ts\"\x1b[39m",
      "    at TransformContext.error (file:///app/node_modules/vite/dist/node/chunks/dep.js:42:12)",
      "(node:1234) [DEP0040] DeprecationWarning: The `punycode` module is deprecated.",
      "GET /api/items 200 in 34ms",
      "webpack compiled successfully in 812 ms",
      "Compiled with 0 errors and 0 warnings",
  };
  return lines;
}

void BM_ClassifyTypicalLines(benchmark::State& state) {
  const auto& lines = typical_lines();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(classify_line(lines[i]));
    i = (i + 1) % lines.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClassifyTypicalLines);

void BM_ClassifyAndPush(benchmark::State& state) {
  const auto& lines = typical_lines();
  ErrorBuffer buffer;
  std::size_t i = 0;
  for (auto _ : state) {
    if (auto severity = classify_line(lines[i])) buffer.push(*severity, lines[i]);
    i = (i + 1) % lines.size();
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClassifyAndPush);

// What the output reader does per line: group it into the error it belongs to, push finished ones.
void BM_GroupAndPush(benchmark::State& state) {
  const auto& lines = typical_lines();
  velquist::processes::ErrorGrouper grouper;
  ErrorBuffer buffer;
  std::size_t i = 0;
  for (auto _ : state) {
    if (auto report = grouper.feed(lines[i])) buffer.push(*report);
    i = (i + 1) % lines.size();
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GroupAndPush);

// 1 MiB lines: "at " repeated without a position, one with a position at the very end, and
// a run of colons and digits.
void BM_ClassifyMegabyteLine(benchmark::State& state) {
  std::string line;
  const char* unit = state.range(0) == 2 ? ":1" : "at ";
  if (state.range(0) == 2) line = "at ";
  while (line.size() < (1u << 20)) line += unit;
  if (state.range(0) == 1) line += "x:1:1";
  for (auto _ : state) benchmark::DoNotOptimize(classify_line(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ClassifyMegabyteLine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
