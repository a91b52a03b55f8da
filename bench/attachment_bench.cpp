// Saving a 50 MiB Base64 attachment (a large dropped file): its time next to coreutils'
// `base64 -d` of the same text from a file into a file, and its peak memory as a multiple of the
// payload. Two paths: the command body given the text, and the whole command given the parsed
// call arguments (the argument reader copies the text once).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/command_table.h"
#include "app/managed_state.h"
#include "mcp/attachment_files.h"
#include "platform/process.h"
#include "pty/output.h"

namespace {

using namespace velquist;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayloadBytes = std::size_t(50) * 1024 * 1024;  // of Base64 text

struct BenchRoot {
  fs::path root;
  BenchRoot() {
    std::string tmpl = (fs::temp_directory_path() / "velquist-attach-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  }
  ~BenchRoot() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

BenchRoot& bench_root() {
  static BenchRoot r;
  return r;
}

std::string payload() {
  std::string bytes(kPayloadBytes / 4 * 3, '\0');
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const auto v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return pty::base64_encode(bytes);
}

// Kibibytes from /proc/self/status ("VmRSS", "VmHWM").
long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string name;
  long value = 0;
  while (status >> name) {
    if (name == std::string(key) + ":") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The time of coreutils' decoder on the same text, measured once.
double base64_tool_seconds() {
  static const double seconds = [] {
    const auto in = bench_root().root / "in.b64", out = bench_root().root / "out.bin";
    std::ofstream(in, std::ios::binary) << payload();
    platform::ProcessSpec launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", "base64 -d \"$1\" > \"$2\"", "sh", in.string(), out.string()};
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      const auto start = Clock::now();
      auto done = platform::run_process(launch);
      if (!done || !done->success()) std::abort();
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    fs::remove(in);
    fs::remove(out);
    return best;
  }();
  return seconds;
}

template <class Save>
void measure(benchmark::State& state, Save save) {
  bench_root();
  const double tool = base64_tool_seconds();
  double peak_ratio = 0, total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const long before = status_kib("VmRSS");
    auto input = payload();
    const double payload_kib = double(input.size()) / 1024;
    reset_peak();
    state.ResumeTiming();
    const auto start = Clock::now();
    save(std::move(input));
    total += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    peak_ratio = std::max(peak_ratio, double(status_kib("VmHWM") - before) / payload_kib);
    std::error_code ec;
    fs::remove_all(bench_root().root / "velquist", ec);
    state.ResumeTiming();
  }
  state.counters["peak_x_payload"] = peak_ratio;
  state.counters["time_x_base64_d"] = total / double(state.iterations()) / tool;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kPayloadBytes));
}

void BM_SaveDroppedFileBody(benchmark::State& state) {
  measure(state, [](const std::string& data) {
    auto saved = mcp::save_dropped_file("bench-workstream", data, "big.bin");
    if (!saved) std::abort();
  });
}
BENCHMARK(BM_SaveDroppedFileBody)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SaveDroppedFileCommand(benchmark::State& state) {
  static runtime::AppHandle app = [] {
    runtime::AppHandle a;
    if (!app::register_managed_state(*a.state)) std::abort();
    return a;
  }();
  const auto* row = app::find_command("save_dropped_file");
  measure(state, [&](std::string data) {
    Json args{{"workstreamId", "bench-workstream"}, {"filename", "big.bin"}};
    args["data"] = std::move(data);  // as the bridge hands it over: parsed, the text held once
    const app::CallArgs call = std::move(args);
    auto saved = app::run_command(*row, app, call);
    if (!saved) std::abort();
  });
}
BENCHMARK(BM_SaveDroppedFileCommand)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
