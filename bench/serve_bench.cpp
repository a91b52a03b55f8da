// Serve mode's bridge on loopback: what a command round trip costs over the floor of a bare
// WebSocket echo on the same kind of connection, and how fast events reach a page.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/health.h"
#include "bench_stats.h"
#include "pty/output.h"
#include "pty/spawn.h"
#include "shell/bridge.h"
#include "shell/permissions.h"
#include "shell/serve/serve_server.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using velquist::Json;
using velquist::bench::median;

// Pins the calling thread to one CPU; a negative number leaves it where the scheduler put it.
void pin_to_cpu(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  (void)::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

class Client {
 public:
  void open(std::uint16_t port, const std::string& token) {
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    std::string origin = "http://127.0.0.1:" + std::to_string(port);
    ws_.set_option(websocket::stream_base::decorator([origin, token](websocket::request_type& req) {
      req.set(beast::http::field::origin, origin);
      req.set(beast::http::field::authorization, "Bearer " + token);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/bridge");
    ws_.text(true);
  }
  void send(const std::string& text) { ws_.write(net::buffer(text)); }
  std::size_t read() {
    buffer_.clear();
    return ws_.read(buffer_);
  }
  std::string read_text() {
    buffer_.clear();
    ws_.read(buffer_);
    return beast::buffers_to_string(buffer_.data());
  }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  beast::flat_buffer buffer_;
};

// The floor: a WebSocket server that sends every frame straight back.
class EchoServer {
 public:
  explicit EchoServer(int cpu = -1) {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::jthread([this, cpu] {
      pin_to_cpu(cpu);
      tcp::socket socket(ioc_);
      acceptor_.accept(socket);
      socket.set_option(tcp::no_delay(true));
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept();
      ws.text(true);
      beast::flat_buffer buffer;
      beast::error_code ec;
      for (;;) {
        buffer.clear();
        ws.read(buffer, ec);
        if (ec) return;
        ws.write(buffer.data(), ec);
        if (ec) return;
      }
    });
  }
  std::uint16_t port() const { return port_; }

 private:
  net::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  std::uint16_t port_ = 0;
  std::jthread thread_;
};

class EchoClient {
 public:
  explicit EchoClient(std::uint16_t port) {
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
    ws_.text(true);
  }
  void round_trip(const std::string& text) {
    ws_.write(net::buffer(text));
    buffer_.clear();
    ws_.read(buffer_);
  }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  beast::flat_buffer buffer_;
};

// The health check's body as an ordinary synchronous row: it takes the hop to the serial thread
// that every synchronous call took before the health check was answered at once.
constexpr std::array kHopRowsRenamed = {
    velquist::app::command<&velquist::app::health_check>("health_check_by_hop", velquist::app::Mode::Sync)};

// The program's bridge: real dispatcher and router behind the server.
struct Bridge {
  velquist::runtime::AppHandle app;
  std::unique_ptr<velquist::shell::ServeServer> server;
  std::jthread thread;

  explicit Bridge(bool by_hop = false, int cpu = -1) {
    auto dispatcher = by_hop ? std::make_shared<velquist::app::Dispatcher>(app, kHopRowsRenamed)
                             : std::make_shared<velquist::app::Dispatcher>(app);
    auto router =
        std::make_shared<velquist::shell::BridgeRouter>(dispatcher, velquist::shell::granted_operations());
    velquist::shell::ServeOptions options{.assets = [](std::string_view) { return std::nullopt; }};
    server = std::make_unique<velquist::shell::ServeServer>(router, app.events, options);
    if (!server->start()) std::abort();
    thread = std::jthread([this, cpu] {
      pin_to_cpu(cpu);
      server->run();
    });
  }
  ~Bridge() {
    server->stop();
    thread.join();
  }
};

double percentile(std::vector<double>& samples, double p) {
  if (samples.empty()) return 0;
  auto at = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  return samples[at];
}

// Each iteration: one health_check over the bridge, then one echo of the same frame's size.
// With `by_hop`, the same body as a plain synchronous row (the serial thread's hop, as before).
//
// Where the threads run decides most of a loopback round trip: waking a thread that sleeps on
// another CPU costs far more than the work, and left alone the scheduler tends to put one of the
// two servers beside the client and not the other, so the comparison would be of placements.
// Both servers therefore run where the other one runs: `server_cpu` == `client_cpu` measures the
// work alone (one CPU), different CPUs measure a page and the app on separate cores.
void health_check_vs_echo(benchmark::State& state, bool by_hop, int client_cpu, int server_cpu) {
  cpu_set_t before;
  (void)::pthread_getaffinity_np(::pthread_self(), sizeof before, &before);
  pin_to_cpu(client_cpu);
  {
    Bridge bridge(by_hop, server_cpu);
    Client client;
    client.open(bridge.server->port(), bridge.server->token());
    EchoServer echo_server(server_cpu);
    EchoClient echo(echo_server.port());

    const std::string call = by_hop ? R"({"id":1,"cmd":"health_check_by_hop","args":{}})"
                                    : R"({"id":1,"cmd":"health_check","args":{}})";
    std::vector<double> bridge_us;
    std::vector<double> echo_us;
    for (auto _ : state) {
      auto t0 = Clock::now();
      client.send(call);
      client.read();
      auto t1 = Clock::now();
      echo.round_trip(call);
      auto t2 = Clock::now();
      bridge_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      echo_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    double b50 = percentile(bridge_us, 0.50), b99 = percentile(bridge_us, 0.99);
    double e50 = percentile(echo_us, 0.50), e99 = percentile(echo_us, 0.99);
    state.counters["health_p50_us"] = b50;
    state.counters["health_p99_us"] = b99;
    state.counters["echo_p50_us"] = e50;
    state.counters["echo_p99_us"] = e99;
    state.counters["ratio_p50"] = e50 > 0 ? b50 / e50 : 0;
    state.counters["ratio_p99"] = e99 > 0 ? b99 / e99 : 0;
  }
  (void)::pthread_setaffinity_np(::pthread_self(), sizeof before, &before);
}
// Arguments: client CPU, server CPU.
void BM_HealthCheckVsEcho(benchmark::State& state) {
  health_check_vs_echo(state, false, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
void BM_HealthCheckBySerialHopVsEcho(benchmark::State& state) {
  health_check_vs_echo(state, true, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
// One CPU when the machine has one; else client and servers on CPUs 0 and 1.
void placements(benchmark::internal::Benchmark* b) {
  b->Args({0, 0});
  if (std::thread::hardware_concurrency() > 1) b->Args({0, 1});
}
BENCHMARK(BM_HealthCheckBySerialHopVsEcho)
    ->Apply(placements)
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HealthCheckVsEcho)->Apply(placements)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// Each iteration: a burst of 8 KiB events from EventHub::emit until the page has read them all.
void BM_EventThroughput(benchmark::State& state) {
  constexpr int kBurst = 1000;
  Bridge bridge;
  Client client;
  client.open(bridge.server->port(), bridge.server->token());
  const Json payload = {{"sessionId", "bench"}, {"data", std::string(8192, 'x')}};

  std::size_t bytes = 0;
  for (auto _ : state) {
    std::jthread emitter([&] {
      for (int i = 0; i < kBurst; ++i) (void)bridge.app.events->emit("pty-output", payload);
    });
    // Events that come close together arrive as one message, an array of their frames: count frames.
    for (int seen = 0; seen < kBurst;) {
      const std::string message = client.read_text();
      bytes += message.size();
      for (auto at = message.find("{\"event\":"); at != std::string::npos;
           at = message.find("{\"event\":", at + 1))
        ++seen;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBurst);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EventThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// A key's echo: one small event after a quiet spell, from the hub (on another thread, as a
// terminal's reader emits) until the page has read it. The spell between two events is longer than
// the hold that gathers a stream's events into one message.
void BM_LoneEventToPage(benchmark::State& state) {
  Bridge bridge;
  Client client;
  client.open(bridge.server->port(), bridge.server->token());
  client.send(R"({"id":1,"cmd":"health_check","args":{}})");  // the page is registered before any event
  client.read();
  const std::string payload = R"({"sessionId":"key","data":"YQ=="})";
  std::vector<double> us;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto t0 = Clock::now();
    (void)bridge.app.events->emit_raw("pty-output", payload);
    client.read();
    const double took = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    us.push_back(took);
    state.SetIterationTime(took / 1e6);
  }
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
}
BENCHMARK(BM_LoneEventToPage)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Terminal output end to end: a program writes 200 MiB into its terminal; the page reads the
// "pty-output" frames off the WebSocket and counts the decoded bytes. The limit is the same program
// on a plain pseudo-terminal read by a loop with a 64 KiB buffer; the former pump (one event per
// read of at most 8 KiB) runs beside ours.
//
// The bare read itself swings by half from run to run. The terminal's flip buffer is moved by a
// kernel worker (an unbound work queue) that runs on whichever core is free, and under
// `taskset -c 0,1` it ran outside the pinned pair for both sides alike (under 1% of its time on
// cores 0 and 1 for the bare read and for ours, by perf's workqueue events): how fast either side
// goes follows how busy the rest of the machine is at that moment, so one bare read set against
// one of ours mostly measured that luck. The two therefore run in pairs, back to back, kPairs
// pairs in one run; every pair gives a ratio, and the run's ratio is their median. Both sides
// start the same writer from the same thread (so with the same affinity) and read until the
// terminal closes; the time runs from the writer's start until the bare loop reads the end, or
// until the page has the program's exit. Every run must deliver every byte.
constexpr const char* kFlood = "head -c 200M /dev/zero | tr '\\0' x";
constexpr std::size_t kFloodBytes = 200u << 20;
constexpr int kPairs = 11;

struct FloodRun {
  double mib_per_s = 0;
  std::size_t bytes = 0;
  std::size_t frames = 0;
};

double mib_per_s(std::size_t bytes, Clock::time_point started) {
  return static_cast<double>(bytes) / (1 << 20) /
         std::chrono::duration<double>(Clock::now() - started).count();
}

FloodRun raw_pty_read() {
  int master = -1;
  const auto started = Clock::now();
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", kFlood, nullptr);
    ::_exit(127);
  }
  char buf[65536];
  FloodRun run;
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) run.bytes += static_cast<std::size_t>(n);
  run.mib_per_s = mib_per_s(run.bytes, started);
  ::close(master);
  ::waitpid(pid, nullptr, 0);
  return run;
}

velquist::pty::ReaderBody per_read_body(velquist::pty::PtyEventContext context) {
  return [context = std::move(context)](velquist::pty::PtyOutputReader& reader,
                                        std::shared_ptr<velquist::pty::PtyChild> child) {
    const std::string head = R"({"sessionId":"flood","data":")";
    std::vector<char> buf(8192);
    for (std::size_t got; (got = reader.read(buf)) > 0;) {
      (void)context.events->emit_raw(
          "pty-output", head + velquist::pty::base64_encode(std::string_view(buf.data(), got)) + "\"}");
    }
    velquist::pty::emit_pty_exit(context, velquist::pty::exit_code_of(child->wait()));
  };
}

// The decoded bytes that reached the page, until the program's exit did.
FloodRun websocket_read(bool per_read) {
  Bridge bridge;
  Client client;
  client.open(bridge.server->port(), bridge.server->token());
  const auto started = Clock::now();
  auto context = velquist::pty::PtyEventContext::of(bridge.app, "flood");
  auto session = velquist::pty::spawn_command_session(
      "/bin/sh", {"-c", kFlood}, "/", {{"PATH", "/usr/bin:/bin"}}, 80, 24,
      per_read ? per_read_body(context) : velquist::pty::command_body(context, context));
  if (!session) std::abort();
  FloodRun run;
  for (;;) {
    const std::string frame = client.read_text();
    // {"event":"pty-output","payload":{"sessionId":"flood","data":"<base64>"}}, or an array of
    // such frames that came close together.
    for (auto data = frame.find("\"data\":\""); data != std::string::npos;
         data = frame.find("\"data\":\"", data)) {
      const auto start = data + 8;
      const auto end = frame.find('"', start);
      std::size_t len = end - start, pad = 0;
      if (len > 0 && frame[end - 1] == '=') ++pad;
      if (len > 1 && frame[end - 2] == '=') ++pad;
      run.bytes += len / 4 * 3 - pad;
      ++run.frames;
      data = end;
    }
    if (frame.find("\"pty-exit\"") != std::string::npos) break;
  }
  run.mib_per_s = mib_per_s(run.bytes, started);
  (*session)->release();
  return run;
}

void BM_PtyOutputOverWebSocketAgainstRawRead(benchmark::State& state) {
  std::vector<double> raw, ours, per_read, ratios, per_read_ratios;
  std::size_t frames = 0, bytes = 0, per_read_frames = 0, per_read_bytes = 0;
  bool every_byte = true;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      const FloodRun bare = raw_pty_read();
      const FloodRun app = websocket_read(false);
      const FloodRun former = websocket_read(true);
      every_byte =
          every_byte && bare.bytes == kFloodBytes && app.bytes == kFloodBytes && former.bytes == kFloodBytes;
      raw.push_back(bare.mib_per_s);
      ours.push_back(app.mib_per_s);
      per_read.push_back(former.mib_per_s);
      ratios.push_back(app.mib_per_s / bare.mib_per_s);
      per_read_ratios.push_back(former.mib_per_s / bare.mib_per_s);
      frames += app.frames;
      bytes += app.bytes;
      per_read_frames += former.frames;
      per_read_bytes += former.bytes;
    }
  }
  state.counters["raw_MiB_per_s"] = median(raw);
  state.counters["ws_MiB_per_s"] = median(ours);
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["per_read_ratio"] = median(per_read_ratios);
  state.counters["bytes_per_frame"] = frames ? static_cast<double>(bytes) / static_cast<double>(frames) : 0;
  state.counters["per_read_bytes_per_frame"] =
      per_read_frames ? static_cast<double>(per_read_bytes) / static_cast<double>(per_read_frames) : 0;
  std::string label = "pairs (ours/raw):";
  for (double r : ratios) label += fmt::format(" {:.2f}", r);
  state.SetLabel(label);
  if (!every_byte) state.SkipWithError("bytes lost or added");
}
BENCHMARK(BM_PtyOutputOverWebSocketAgainstRawRead)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
