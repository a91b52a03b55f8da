// Memory of `velquist --serve`: resident size at rest, right after bursts (terminal output of
// 3 x 100 MB, then 20 clients running large queries at once, then five headless agent streams of
// 100,000 text deltas each, read by a page to their end) and a minute later, with the
// allocator trimmed after bursts and, beside it in the same run, without (VELQUIST_MALLOC_TRIM=0).
// Figures in MiB; the goal is a return to within 10 MiB of rest. VELQUIST_BIN names the program
// (default: ../velquist beside this benchmark); VELQUIST_BENCH_SETTLE_S the wait (default 60).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.h"
#include "platform/process.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using velquist::Json;

// Finds the VmRSS line, which the kernel gives in kB, and divides by 1024: "VmRSS:   20480 kB"
// becomes 20.0, since stod skips the leading blanks and stops before the unit. Returns 0 when the
// process is gone or has no such line, so a zero means no reading.
double rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// A blocking WebSocket client of the bridge, ready for calls once constructed; connection and read
// errors are thrown. It has no locking, so each thread needs its own.
class Page {
 public:
  Page(std::uint16_t port, const std::string& token) {
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    // Must be set before the handshake, because the decorator adds the origin and token to the
    // upgrade request itself.
    ws_.set_option(websocket::stream_base::decorator([origin, token](websocket::request_type& req) {
      req.set(beast::http::field::origin, origin);
      req.set(beast::http::field::authorization, "Bearer " + token);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/bridge");
    ws_.text(true);
    // Raises Beast's default limit of 16 MiB for one incoming message to 512 MiB; a larger message
    // makes read() throw.
    ws_.read_message_max(512u << 20);
  }
  std::string read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  // Sends a call and reads until its answer; events in between are skipped.
  Json call(int id, const std::string& cmd, const Json& args) {
    const std::string text = Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
    ws_.write(net::buffer(text));
    for (;;) {
      const std::string frame = read();
      // The answer is known only by its leading "id" key and the number is not compared, so a page
      // may have just one call outstanding.
      if (frame.starts_with("{\"id\":")) return Json::parse(frame);
    }
  }
  // Searches the raw frame text, so the needle carries its JSON quotes. Every frame up to and
  // including the match is consumed, and there is no timeout.
  void wait_for_event(const std::string& needle) {
    while (read().find(needle) == std::string::npos) {
    }
  }

 private:
  // Declared before ws_, which is built on it and must be destroyed first.
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
};

// Plain data that does not own the process: measure() has to stop and reap the pid.
struct Served {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string token;
};

// A claude that streams $BENCH_DELTAS text deltas and a result, whatever it is asked; found first
// on the PATH of a fake login shell.
constexpr const char* kStreamingClaude = R"(#!/usr/bin/env python3
import os
n = int(os.environ.get("BENCH_DELTAS", "100000"))
w = os.write
w(1, b'{"type":"system","subtype":"init","session_id":"bench"}\n')
for i in range(n):
    w(1, b'{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"w%d "}}\n' % i)
w(1, b'{"type":"result","cost_usd":0.01}\n')
)";

void install_streaming_claude(const fs::path& home) {
  const fs::path bin = home / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "claude") << kStreamingClaude;
  // The fake shell drops a leading "-l" and hands the remaining arguments to /bin/sh with bin
  // first on the PATH.
  std::ofstream(home / "login-shell") << "#!/bin/sh\nPATH='" << bin.string()
                                      << ":/usr/local/bin:/usr/bin:/bin'\nexport PATH\n"
                                         "[ \"${1-}\" = \"-l\" ] && shift\nexec /bin/sh \"$@\"\n";
  // Both streams above were temporaries, so the scripts are flushed and closed by now; Linux
  // refuses to execute a file still open for writing. The resulting mode is 0750.
  for (const auto& file : {bin / "claude", home / "login-shell"})
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::create_directories(home / "work");
}

// Starts the program with its home, config and data folders under `home`, then blocks until it
// prints its address line. Aborts if it can't start or the line lacks a port or token.
Served serve(const fs::path& home, bool trim) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  velquist::platform::Environment env = velquist::platform::current_environment();
  env["HOME"] = home.string();
  env["XDG_CONFIG_HOME"] = (home / ".config").string();
  env["XDG_DATA_HOME"] = (home / ".local/share").string();
  env["VELQUIST_MALLOC_TRIM"] = trim ? "1" : "0";
  env["SHELL"] = (home / "login-shell").string();
  const char* given = std::getenv("VELQUIST_BIN");
  // Two parent steps: /build/bench/memory_bench leads to /build/velquist.
  const fs::path program =
      given ? fs::path(given) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "velquist";
  auto pid = velquist::platform::spawn_process(
      {.program = program.string(), .args = {"--serve"}, .env = env, .new_session = true},
      {.stdout_fd = fds[1]});
  ::close(fds[1]);
  if (!pid) std::abort();
  std::string line;
  // Ends at the newline, or at end of file if the program exits first; that end is only seen
  // because our copy of the write end is closed.
  for (char c; ::read(fds[0], &c, 1) == 1 && c != '\n';) line.push_back(c);
  ::close(fds[0]);
  // "Velquist serving at http://127.0.0.1:<port>/?token=<token>"
  const auto colon = line.rfind(':');
  const auto token_at = line.find("token=");
  if (colon == std::string::npos || token_at == std::string::npos) std::abort();
  return {*pid, static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1))), line.substr(token_at + 6)};
}

// Resident sizes in MiB, in the order they are taken from one process. The last follows the settle
// wait, which may be set to something other than a minute.
struct Figures {
  double idle = 0, after_terminal = 0, after_sql = 0, after_streams = 0, a_minute_later = 0;
};

// One full run against a fresh server and home. The bursts share that process, so each figure also
// carries what the earlier bursts left behind.
Figures measure(bool trim) {
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/velquist-memory-bench-XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  fs::create_directories(home / ".config");
  fs::create_directories(home / ".local/share");
  install_streaming_claude(home);
  const Served app = serve(home, trim);
  const char* settle_text = std::getenv("VELQUIST_BENCH_SETTLE_S");
  const auto settle = std::chrono::seconds(settle_text ? std::atoi(settle_text) : 60);
  Figures f;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  // The baseline, taken before any page connects.
  f.idle = rss_mib(app.pid);
  {
    Page page(app.port, app.token);
    for (int i = 0; i < 3; ++i) {
      const std::string key = "burst-" + std::to_string(i);
      auto id = page.call(1, "pty_spawn_command",
                          {{"sessionKey", key},
                           {"program", "/bin/sh"},
                           {"args", {"-c", "head -c 100M /dev/zero | tr '\\0' x"}},
                           {"cwd", "/"}});
      // Waiting for the exit also drains the output frames, so the whole burst has passed through
      // before the session is killed.
      page.wait_for_event("\"pty-exit\"");
      (void)page.call(2, "pty_kill", {{"sessionId", id["ok"]}});
    }
    f.after_terminal = rss_mib(app.pid);
    (void)page.call(3, "plugin:sql|load", {{"db", "sqlite:velquist.db"}});
  }
  {
    // The jthreads join at the end of this block, so the next figure is taken after all 20 x 5
    // queries are answered. Each answer holds 20,000 rows with 100 characters of padding, about 2
    // MB.
    std::vector<std::jthread> clients;
    for (int c = 0; c < 20; ++c) {
      clients.emplace_back([&app] {
        Page page(app.port, app.token);
        for (int q = 0; q < 5; ++q) {
          (void)page.call(q, "plugin:sql|select",
                          {{"db", "sqlite:velquist.db"},
                           {"query",
                            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 20000) "
                            "SELECT x, printf('%0100d', x) AS pad FROM c"},
                           {"values", Json::array()}});
        }
      });
    }
  }
  f.after_sql = rss_mib(app.pid);
  {
    Page page(app.port, app.token);
    for (int run = 0; run < 5; ++run) {
      // The run number is the last digit that completes the UUID, so it has to stay a single
      // digit.
      const std::string session = "00000000-0000-4000-8000-00000000000" + std::to_string(run);
      const Json answer = page.call(10 + run, "spawn_agent",
                                    {{"workstreamId", "w1"},
                                     {"sessionId", session},
                                     {"agentCli", "claude"},
                                     {"worktreePath", (home / "work").string()},
                                     {"prompt", "stream"},
                                     {"env", {{"BENCH_DELTAS", "100000"}}},
                                     {"continueSession", false},
                                     {"contextFiles", Json::array()},
                                     {"model", nullptr},
                                     {"effort", nullptr}});
      // Without a started agent no exit event would come, and the wait below would never end.
      if (answer.contains("err")) {
        std::fprintf(stderr, "spawn_agent failed: %s\n", answer["err"].dump().c_str());
        std::abort();
      }
      // The closing quote is left out so that any text after the colon matches. Waiting here makes
      // the five streams run one after another.
      page.wait_for_event("\"exited:");
    }
  }
  f.after_streams = rss_mib(app.pid);
  std::this_thread::sleep_for(settle);
  f.a_minute_later = rss_mib(app.pid);
  ::kill(app.pid, SIGTERM);
  ::waitpid(app.pid, nullptr, 0);
  std::error_code ec;
  // Runs after the server is reaped, so nothing it does can race the removal; the error_code keeps
  // a failed cleanup from throwing away the figures.
  fs::remove_all(home, ec);
  return f;
}

// The result is in the counters, not the time, which is mostly sleeping. Both variants get their
// own server, one after the other.
void BM_ServeMemoryAfterBursts(benchmark::State& state) {
  Figures trimmed, untrimmed;
  for (auto _ : state) {
    trimmed = measure(true);
    untrimmed = measure(false);
  }
  state.counters["idle_MiB"] = trimmed.idle;
  state.counters["after_terminal_MiB"] = trimmed.after_terminal;
  state.counters["after_sql_MiB"] = trimmed.after_sql;
  state.counters["after_streams_MiB"] = trimmed.after_streams;
  state.counters["later_MiB"] = trimmed.a_minute_later;
  // Growth that remained after the wait: 30 MiB at rest and 36 later gives 6. It is negative if
  // the process ends below its baseline.
  state.counters["later_over_idle_MiB"] = trimmed.a_minute_later - trimmed.idle;
  state.counters["untrimmed_idle_MiB"] = untrimmed.idle;
  state.counters["untrimmed_after_sql_MiB"] = untrimmed.after_sql;
  state.counters["untrimmed_after_streams_MiB"] = untrimmed.after_streams;
  state.counters["untrimmed_later_MiB"] = untrimmed.a_minute_later;
  state.counters["untrimmed_later_over_idle_MiB"] = untrimmed.a_minute_later - untrimmed.idle;
}
// One iteration is already two full runs, at least 2 x (5 + 60) seconds with the default wait.
BENCHMARK(BM_ServeMemoryAfterBursts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
