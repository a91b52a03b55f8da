// Terminal output throughput: a program writes 200 MB into its terminal; how fast does it reach
// a recording event sink as "pty-output" events, against the limit of reading the same
// program's output from a plain pseudo-terminal in a loop? Printed as MB/s and a ratio, with the
// former pump (one event per read) beside it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pty/spawn.h"
#include "runtime/app_handle.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kScript = "head -c 200M /dev/zero | tr '\\0' x";
constexpr double kMiB = 1024.0 * 1024.0;

// CPU time of the calling thread: the readers' cost per byte, which the machine's load does not
// change the way it changes wall-clock throughput.
double thread_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

velquist::platform::EnvMap bench_env() {
  return {{"PATH", "/usr/bin:/bin"}, {"HOME", std::getenv("HOME") ? std::getenv("HOME") : "/"}};
}

// The limit: the same program on a plain pseudo-terminal, read in a loop until it closes.
double raw_read_mb_per_s(std::size_t& bytes, double& cpu) {
  int master = -1;
  const auto started = Clock::now();
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", kScript, nullptr);
    ::_exit(127);
  }
  char buf[65536];
  bytes = 0;
  const double cpu_start = thread_cpu_seconds();
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    bytes += static_cast<std::size_t>(n);
  }
  cpu = thread_cpu_seconds() - cpu_start;
  ::close(master);
  ::waitpid(pid, nullptr, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return static_cast<double>(bytes) / kMiB / seconds;
}

// The former pump, for comparison in the same run: one event per read of at most 8 KiB.
velquist::pty::ReaderBody per_read_body(velquist::pty::PtyEventContext context) {
  return [context = std::move(context)](velquist::pty::PtyOutputReader& reader,
                                        std::shared_ptr<velquist::pty::PtyChild> child) {
    const std::string head = R"({"sessionId":"bench","data":")";
    std::vector<char> buf(8192);
    std::string payload;
    for (std::size_t got; (got = reader.read(buf)) > 0;) {
      payload = head + velquist::pty::base64_encode(std::string_view(buf.data(), got)) + "\"}";
      (void)context.events->emit_raw("pty-output", payload);
    }
    velquist::pty::emit_pty_exit(context, velquist::pty::exit_code_of(child->wait()));
  };
}

// Ours: spawn, reader thread, Base64, event hub, a sink that records the decoded sizes.
double events_mb_per_s(std::size_t& bytes, std::size_t& events, double& cpu, bool per_read = false) {
  velquist::runtime::AppHandle app;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::atomic<std::size_t> seen_bytes = 0, seen_events = 0;
  const auto sink = app.events->subscribe([&](std::string_view name, const std::string& payload) {
    if (name == "pty-exit") {
      std::lock_guard lock(mutex);
      done = true;
      done_cv.notify_all();
      return;
    }
    // {"sessionId":"bench","data":"<base64>","end":<n>}: the decoded size from the Base64 text's
    // length, so that the sink costs next to nothing.
    constexpr std::size_t kHead = sizeof(R"({"sessionId":"bench","data":")") - 1;
    const std::size_t len = payload.find('"', kHead) - kHead;
    const char* data = payload.data() + kHead;
    std::size_t pad = 0;
    if (len > 0 && data[len - 1] == '=') ++pad;
    if (len > 1 && data[len - 2] == '=') ++pad;
    seen_bytes += len / 4 * 3 - pad;
    ++seen_events;
  });
  const auto started = Clock::now();
  auto context = velquist::pty::PtyEventContext::of(app, "bench");
  auto session = velquist::pty::spawn_command_session(
      "/bin/sh", {"-c", kScript}, "/", bench_env(), 80, 24,
      [&, body = per_read ? per_read_body(context) : velquist::pty::command_body(context, context)](
          auto& reader, auto child) mutable {
        const double start = thread_cpu_seconds();
        body(reader, std::move(child));
        cpu = thread_cpu_seconds() - start;
      });
  if (!session) return 0;
  {
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [&] { return done; });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  (*session)->release();
  app.events->unsubscribe(sink);
  bytes = seen_bytes;
  events = seen_events;
  return static_cast<double>(bytes) / kMiB / seconds;
}

// Our spawner and reader with a body that only counts: what the events themselves cost.
double reader_only_mb_per_s(std::size_t& bytes) {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::size_t counted = 0;
  const auto started = Clock::now();
  auto session = velquist::pty::spawn_command_session(
      "/bin/sh", {"-c", kScript}, "/", bench_env(), 80, 24,
      [&](velquist::pty::PtyOutputReader& reader, std::shared_ptr<velquist::pty::PtyChild> child) {
        std::size_t n = 0;
        velquist::pty::pump_pty_output(reader, [&](std::string_view chunk) { n += chunk.size(); });
        (void)child->wait();
        std::lock_guard lock(mutex);
        counted = n;
        done = true;
        done_cv.notify_all();
      });
  if (!session) return 0;
  {
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [&] { return done; });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  (*session)->release();
  bytes = counted;
  return static_cast<double>(bytes) / kMiB / seconds;
}

void BM_PtyOutputEventsAgainstRawRead(benchmark::State& state) {
  double raw = 0, ours = 0, reader_only = 0, raw_cpu = 1e9, our_cpu = 1e9, per_read = 0;
  std::size_t raw_bytes = 0, our_bytes = 0, reader_bytes = 0, events = 0, per_read_bytes = 0,
              per_read_events = 0;
  for (auto _ : state) {
    // Alternating rounds, best of each: a shared machine's load then weighs on both alike.
    for (int round = 0; round < 3; ++round) {
      double cpu = 0;
      raw = std::max(raw, raw_read_mb_per_s(raw_bytes, cpu));
      raw_cpu = std::min(raw_cpu, cpu);
      ours = std::max(ours, events_mb_per_s(our_bytes, events, cpu));
      our_cpu = std::min(our_cpu, cpu);
      reader_only = std::max(reader_only, reader_only_mb_per_s(reader_bytes));
      per_read = std::max(per_read, events_mb_per_s(per_read_bytes, per_read_events, cpu, true));
    }
  }
  state.counters["raw_MiB_per_s"] = raw;
  state.counters["events_MiB_per_s"] = ours;
  state.counters["reader_only_MiB_per_s"] = reader_only;
  state.counters["raw_cpu_s"] = raw_cpu;
  state.counters["events_cpu_s"] = our_cpu;
  state.counters["ratio"] = raw > 0 ? ours / raw : 0;
  state.counters["per_read_ratio"] = raw > 0 ? per_read / raw : 0;
  state.counters["per_read_bytes_per_event"] =
      per_read_events ? static_cast<double>(per_read_bytes) / static_cast<double>(per_read_events) : 0;
  state.counters["bytes_per_event"] =
      events ? static_cast<double>(our_bytes) / static_cast<double>(events) : 0;
  if (our_bytes != raw_bytes || reader_bytes != raw_bytes || per_read_bytes != raw_bytes) {
    const std::string counts = "the events lost or added bytes: raw " + std::to_string(raw_bytes) +
                               ", events " + std::to_string(our_bytes) + ", reader " +
                               std::to_string(reader_bytes) + ", per read " + std::to_string(per_read_bytes);
    state.SkipWithError(counts.c_str());
  }
}
BENCHMARK(BM_PtyOutputEventsAgainstRawRead)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
