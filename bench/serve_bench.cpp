// Serve mode's bridge on loopback: what a command round trip costs over the floor of a bare
// WebSocket echo on the same kind of connection, and how fast events reach a page.
#include <benchmark/benchmark.h>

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

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  beast::flat_buffer buffer_;
};

// The floor: a WebSocket server that sends every frame straight back.
class EchoServer {
 public:
  EchoServer() {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::jthread([this] {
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

  explicit Bridge(bool by_hop = false) {
    auto dispatcher = by_hop ? std::make_shared<velquist::app::Dispatcher>(app, kHopRowsRenamed)
                             : std::make_shared<velquist::app::Dispatcher>(app);
    auto router =
        std::make_shared<velquist::shell::BridgeRouter>(dispatcher, velquist::shell::granted_operations());
    velquist::shell::ServeOptions options{.assets = [](std::string_view) { return std::nullopt; }};
    server = std::make_unique<velquist::shell::ServeServer>(router, app.events, options);
    if (!server->start()) std::abort();
    thread = std::jthread([this] { server->run(); });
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
void health_check_vs_echo(benchmark::State& state, bool by_hop) {
  Bridge bridge(by_hop);
  Client client;
  client.open(bridge.server->port(), bridge.server->token());
  EchoServer echo_server;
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
void BM_HealthCheckVsEcho(benchmark::State& state) {
  health_check_vs_echo(state, false);
}
void BM_HealthCheckBySerialHopVsEcho(benchmark::State& state) {
  health_check_vs_echo(state, true);
}
BENCHMARK(BM_HealthCheckBySerialHopVsEcho)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HealthCheckVsEcho)->Iterations(20000)->Unit(benchmark::kMicrosecond);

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
    for (int i = 0; i < kBurst; ++i) bytes += client.read();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBurst);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EventThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
