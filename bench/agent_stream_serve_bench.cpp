// A headless agent's stream end to end: a fake claude writes N `content_block_delta` lines, one
// write per line as the real CLI does. The floor is the same program writing into /dev/null; ours
// is the time from its start until the last of its session events has reached a page over serve
// mode's WebSocket (the real reader-thread body, event hub and server). A plain pseudo-terminal
// read of the same program is measured too: the terminal alone costs a line-at-a-time writer
// several times /dev/null, so app_over_raw_pty is what the app itself adds. Both run alternately in
// one go; the figure is ratio = ours / floor, goal <= 2 at 300,000 events. Beside it the former
// reader body (one "pty-output" per read, one session event per line) in the same run. Every
// delta's text must arrive, once and in order, or the run fails. The fake CLI is Python; a row with
// the same lines written by node (the real CLIs' runtime) follows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "agents/agent_session.h"
#include "agents/output_pump.h"
#include "app/dispatcher.h"
#include "platform/json.h"
#include "pty/spawn.h"
#include "shell/bridge.h"
#include "shell/permissions.h"
#include "shell/serve/serve_server.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Deltas "w0 ", "w1 ", ... so that order and completeness can be checked from the text alone.
constexpr const char* kFakeClaude = R"(import os, sys
n = int(sys.argv[1])
w = os.write
w(1, b'{"type":"system","subtype":"init","session_id":"bench"}\n')
for i in range(n):
    w(1, b'{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"w%d "}}\n' % i)
)";

// The same lines from node, the runtime of the real CLIs: one write per process.stdout.write, into
// a file and into a terminal alike. Node costs more per write than Python, so its ratio is shown
// beside the Python one, not in its place.
constexpr const char* kFakeClaudeNode = R"(const n = +process.argv[2];
process.stdout.write('{"type":"system","subtype":"init","session_id":"bench"}\n');
for (let i = 0; i < n; i++)
  process.stdout.write(`{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"w${i} "}}\n`);
)";

struct FakeCli {
  std::string interpreter;
  fs::path script;
};

FakeCli write_fake(const char* name, const char* interpreter, const char* source) {
  const fs::path p =
      fs::temp_directory_path() / ("velquist-fake-claude-" + std::to_string(::getpid()) + name);
  std::ofstream(p) << source;
  return {interpreter, p};
}

const FakeCli& fake_claude(bool node) {
  static const FakeCli python = write_fake(".py", "/usr/bin/python3", kFakeClaude);
  static const FakeCli js = write_fake(".js", "/usr/bin/node", kFakeClaudeNode);
  return node ? js : python;
}

std::string expected_text(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "w" + std::to_string(i) + " ";
  return out;
}

void exec_fake(const FakeCli& cli, int n) {
  const std::string count = std::to_string(n);
  ::execl(cli.interpreter.c_str(), cli.interpreter.c_str(), cli.script.c_str(), count.c_str(), nullptr);
  ::_exit(127);
}

double floor_seconds(const FakeCli& cli, int n) {
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    exec_fake(cli, n);
  }
  ::waitpid(pid, nullptr, 0);
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// The reader body as it was: every read as one "pty-output", every parsed line as one event.
velquist::pty::ReaderBody per_line_body(std::shared_ptr<velquist::runtime::EventHub> events, std::string id) {
  return [events = std::move(events), id = std::move(id)](velquist::pty::PtyOutputReader& reader,
                                                          std::shared_ptr<velquist::pty::PtyChild> child) {
    const std::string head = "{\"sessionId\":" + velquist::Json(id).dump() + ",\"data\":\"";
    velquist::agents::AgentLinePump pump("claude", [&](const velquist::agents::ParsedEvent& e) {
      velquist::agents::emit_session_event(*events, id, e);
    });
    std::vector<char> buf(velquist::pty::kPumpChunk);
    for (std::size_t got; (got = reader.read(buf)) > 0;) {
      const std::string_view chunk(buf.data(), got);
      (void)events->emit_raw("pty-output", head + velquist::pty::base64_encode(chunk) + "\"}");
      pump.feed(chunk);
    }
    const int code = velquist::pty::exit_code_of(child->wait());
    pump.finish();
    velquist::agents::emit_session_event(*events, id, velquist::agents::SessionEventKind::status,
                                         "exited:" + std::to_string(code));
  };
}

// The same program read from a plain pseudo-terminal and thrown away: what the terminal alone costs
// a CLI that writes a line at a time.
double raw_pty_seconds(const FakeCli& cli, int n) {
  const auto started = Clock::now();
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) exec_fake(cli, n);
  char buf[65536];
  while (::read(master, buf, sizeof buf) > 0) {
  }
  ::close(master);
  ::waitpid(pid, nullptr, 0);
  return std::chrono::duration<double>(Clock::now() - started).count();
}

struct Bridge {
  velquist::runtime::AppHandle app;
  std::unique_ptr<velquist::shell::ServeServer> server;
  std::jthread thread;

  Bridge() {
    auto dispatcher = std::make_shared<velquist::app::Dispatcher>(app);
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

class Page {
 public:
  Page(std::uint16_t port, const std::string& token) {
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    ws_.set_option(websocket::stream_base::decorator([origin, token](websocket::request_type& req) {
      req.set(beast::http::field::origin, origin);
      req.set(beast::http::field::authorization, "Bearer " + token);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/bridge");
    ws_.read_message_max(512u << 20);
  }
  std::string read() {
    buffer_.clear();
    ws_.read(buffer_);
    return beast::buffers_to_string(buffer_.data());
  }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  beast::flat_buffer buffer_;
};

struct Delivery {
  double seconds = 0;
  std::size_t session_events = 0;
  std::size_t frames = 0;
  bool complete = false;
};

// Reads frames until "exited:"; the output events' texts, joined, must be the deltas in order.
Delivery through_app(const FakeCli& cli, int n, const std::string& expected, bool per_line) {
  Bridge bridge;
  Page page(bridge.server->port(), bridge.server->token());
  velquist::agents::AgentSessionContext context{
      bridge.app.events, "bench-session", "claude", "spawn-1", {}, {}};
  Delivery d;
  const auto started = Clock::now();
  auto session =
      velquist::pty::spawn_command_session(cli.interpreter, {cli.script.string(), std::to_string(n)}, "/",
                                           {{"PATH", "/usr/bin:/bin:/usr/local/bin"}}, 80, 24,
                                           per_line ? per_line_body(bridge.app.events, "bench-session")
                                                    : velquist::agents::agent_session_body(context));
  if (!session) std::abort();
  std::string text;
  text.reserve(expected.size());
  // A message is one frame, or an array of event frames that came close together.
  for (bool exited = false; !exited;) {
    const std::string message = page.read();
    ++d.frames;
    if (!message.starts_with("{\"event\":\"session-event\"") && !message.starts_with("[")) continue;
    auto json = velquist::Json::parse(message);
    if (!json.is_array()) json = velquist::Json::array({std::move(json)});
    for (const auto& frame : json) {
      if (frame.value("event", "") != "session-event") continue;
      ++d.session_events;
      const auto& payload = frame["payload"];
      const std::string content = payload["content"].get<std::string>();
      if (payload["eventType"] == "output") text += content;
      if (content.starts_with("exited:")) exited = true;
    }
  }
  d.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  d.complete = text == expected;
  (*session)->release();
  return d;
}

void BM_AgentStreamThroughServeAgainstCli(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool node = state.range(1) != 0;
  if (node && !fs::exists("/usr/bin/node")) return state.SkipWithError("no /usr/bin/node");
  const FakeCli& cli = fake_claude(node);
  const std::string expected = expected_text(n);
  double floor = 1e9, ours = 1e9, former = 1e9, pty = 1e9;
  Delivery last, last_former;
  bool complete = true;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {  // alternating, best of each
      floor = std::min(floor, floor_seconds(cli, n));
      pty = std::min(pty, raw_pty_seconds(cli, n));
      last = through_app(cli, n, expected, false);
      complete = complete && last.complete;
      ours = std::min(ours, last.seconds);
      last_former = through_app(cli, n, expected, true);
      complete = complete && last_former.complete;
      former = std::min(former, last_former.seconds);
    }
  }
  state.counters["cli_s"] = floor;
  state.counters["app_s"] = ours;
  state.counters["ratio"] = ours / floor;
  state.counters["goal_ratio"] = 2;
  state.counters["session_events"] = static_cast<double>(last.session_events);
  state.counters["frames"] = static_cast<double>(last.frames);
  state.counters["raw_pty_s"] = pty;
  state.counters["raw_pty_ratio"] = pty / floor;
  state.counters["app_over_raw_pty"] = ours / pty;
  state.counters["former_s"] = former;
  state.counters["former_ratio"] = former / floor;
  state.counters["former_session_events"] = static_cast<double>(last_former.session_events);
  if (!complete) state.SkipWithError("deltas lost, added or out of order");
}
// Second argument: 0 for the Python fake CLI, 1 for the node one.
BENCHMARK(BM_AgentStreamThroughServeAgainstCli)
    ->ArgNames({"events", "node"})
    ->Args({10'000, 0})
    ->Args({100'000, 0})
    ->Args({300'000, 0})
    ->Args({300'000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
