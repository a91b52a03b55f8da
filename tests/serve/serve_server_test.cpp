// Serve mode over real HTTP and WebSocket on 127.0.0.1, spoken with a Beast client.
#include "shell/serve/serve_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dispatcher.h"
#include "app/health.h"
#include "app/migrations.h"
#include "db/sql_registry.h"
#include "platform/url_encoding.h"
#include "shell/bridge.h"
#include "shell/facilities/sql.h"
#include "shell/page_policy.h"
#include "shell/permissions.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace velquist::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using ::testing::HasSubstr;
using ::testing::Not;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 0;
  http::response<http::string_body> res;
  std::string header(std::string_view name) const {
    return std::string(res[beast::string_view(name.data(), name.size())]);
  }
};

HttpAnswer http_get(std::uint16_t port, const std::string& target, const Headers& headers,
                    bool default_host = true) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  if (default_host) req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
  for (auto& [name, value] : headers) req.set(name, value);
  http::write(stream, req);
  beast::flat_buffer buffer;
  HttpAnswer answer;
  http::read(stream, buffer, answer.res);
  answer.status = static_cast<int>(answer.res.result_int());
  return answer;
}

// A page's WebSocket, as a test drives it.
class Page {
 public:
  Page() : ws_(ioc_) {}

  // Throws beast::system_error when the server refuses the upgrade.
  void open(std::uint16_t port, const Headers& headers, std::string host = {}) {
    if (receive_buffer_ > 0) {
      // Set before connecting, so the kernel neither scales the window nor grows the buffer.
      ws_.next_layer().open(tcp::v4());
      ws_.next_layer().set_option(net::socket_base::receive_buffer_size(receive_buffer_));
    }
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (auto& [name, value] : headers) req.set(name, value);
    }));
    ws_.handshake(host.empty() ? fmt::format("127.0.0.1:{}", port) : host, "/bridge");
    ws_.text(true);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) pings_.fetch_add(1);
    });
  }

  // A fixed, small receive buffer: a page that stops reading then holds little in the kernel (with
  // autotuning a loopback socket can buffer tens of megabytes, hiding the server's own bound).
  void keep_receive_buffer(int bytes) { receive_buffer_ = bytes; }

  // Pings that came in while a read was pending (the stream answers each by itself).
  int pings() const { return pings_.load(); }

  void send(std::string_view text) { ws_.write(net::buffer(text.data(), text.size())); }
  void send_json(const Json& frame) { send(frame.dump()); }

  // The next frame; a message that joins several events is read as those frames, in order.
  Json read() {
    if (joined_.empty()) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      Json message = Json::parse(beast::buffers_to_string(buffer.data()));
      if (!message.is_array()) return message;
      for (auto& frame : message) joined_.push_back(std::move(frame));
    }
    Json frame = std::move(joined_.front());
    joined_.pop_front();
    return frame;
  }

  // The next whole message (an array when it joins events), or nothing when none comes within
  // `wait`: the connection is then cut, which ends the pending read.
  std::optional<Json> message_within(std::chrono::milliseconds wait) {
    auto message = std::async(std::launch::async, [this]() -> std::optional<Json> {
      try {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return Json::parse(beast::buffers_to_string(buffer.data()));
      } catch (const beast::system_error&) {
        return std::nullopt;
      }
    });
    if (message.wait_for(wait) != std::future_status::ready)
      ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR);
    return message.get();
  }

  // Whether the server ends the connection within `wait`; a read still blocked then is cut off.
  bool ended_within(std::chrono::milliseconds wait) {
    auto ended = std::async(std::launch::async, [this] {
      try {
        for (;;) read();
      } catch (const beast::system_error&) {
        return true;
      } catch (const Json::exception&) {
        return false;
      }
    });
    if (ended.wait_for(wait) == std::future_status::ready) return ended.get();
    ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR);
    (void)ended.get();
    return false;
  }

  // Sends a call and reads frames until its answer (events in between are skipped).
  Json call(std::int64_t id, const std::string& cmd, Json args = Json::object()) {
    send_json(Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    for (;;) {
      Json frame = read();
      if (frame.contains("id") && frame["id"] == id) return frame;
    }
  }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  std::atomic<int> pings_{0};
  int receive_buffer_ = 0;
  std::deque<Json> joined_;
};

std::string index_html() {
  return "<!doctype html>\n<html lang=\"en\">\n  <HEAD data-x=\"1\">\n    <meta charset=\"UTF-8\">\n"
         "    <script type=\"module\" crossorigin src=\"/assets/index-abc.js\"></script>\n  </head>\n"
         "  <body><header>x</header><div id=\"app\"></div></body>\n</html>\n";
}

AssetLookup fixture_assets() {
  return [](std::string_view path) -> std::optional<Asset> {
    if (path == "/" || path == "/index.html") return Asset{"text/html; charset=utf-8", index_html()};
    if (path == "/assets/index-abc.js") return Asset{"text/javascript; charset=utf-8", "console.log(1)"};
    return std::nullopt;
  };
}

// A server on its own I/O thread, stopped and joined at the end.
class RunningServer {
 public:
  RunningServer(std::unique_ptr<ServeServer> server) : server_(std::move(server)) {
    auto started = server_->start();
    EXPECT_TRUE(started) << started.error().message;
    thread_ = std::jthread([this] { server_->run(); });
  }
  ~RunningServer() {
    server_->stop();
    thread_.join();
  }
  ServeServer& operator*() { return *server_; }
  ServeServer* operator->() { return server_.get(); }
  std::string bearer() const { return "Bearer " + server_->token(); }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", server_->port()); }
  Headers page_headers() const { return {{"Origin", origin()}, {"Authorization", bearer()}}; }

 private:
  std::unique_ptr<ServeServer> server_;
  std::jthread thread_;
};

// A route that answers from another thread, counting what reached it.
struct FakeRoute {
  std::atomic<int> calls{0};
  RouteCall route() {
    return [this](const Caller& caller, const std::string& name, Json args, Reply reply) {
      ++calls;
      std::thread([caller, name, args = std::move(args), reply = std::move(reply)] {
        if (name == "echo") {
          reply(Json{{"args", args}, {"origin", caller.origin}, {"app", caller.page == PageKind::App}});
        } else if (name == "bad_utf8") {
          reply(Json(std::string("\xff\xfe")));
        } else if (name == "read_text_file" && args.value("path", "") == "none") {
          reply(Json(nullptr));
        } else if (name == "read_text_file" && args.value("path", "") == "big") {
          reply(Json(std::string(3u << 20, 'x') + "\xc3\xa9"));
        } else if (name == "read_text_file" && args.value("path", "") != "missing") {
          reply(
              Json(fmt::format("{} from {} ({})", args.dump(), caller.origin, caller.page == PageKind::App)));
        } else {
          reply(fail(fmt::format("Command {} not found", name)));
        }
      }).detach();
    };
  }
};

class ServeServerTest : public velquist::testing::TempHomeTest {
 protected:
  RunningServer fake_server(AssetLookup assets = fixture_assets()) {
    ServeOptions options{
        .port = 0, .token_file = temp_home_.root() / "run" / "serve.token", .assets = std::move(assets)};
    return RunningServer(std::make_unique<ServeServer>(fake_.route(), events_, std::move(options)));
  }

  std::shared_ptr<runtime::EventHub> events_ = std::make_shared<runtime::EventHub>();
  FakeRoute fake_;
};

TEST_F(ServeServerTest, ServingLineNamesTheTokenWrittenPrivately) {
  auto server = fake_server();
  std::smatch m;
  std::string line = server->serving_line();
  ASSERT_TRUE(std::regex_match(
      line, m, std::regex(R"(Velquist serving at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
      << line;
  EXPECT_EQ(std::stoi(m[1]), server->port());
  EXPECT_EQ(m[2], server->token());
  EXPECT_EQ(server->url(), line.substr(std::string("Velquist serving at ").size()));

  auto file = temp_home_.root() / "run" / "serve.token";
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, server->token() + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // A second server makes a token of its own.
  auto other = fake_server();
  EXPECT_NE(other->token(), server->token());
  EXPECT_NE(other->port(), server->port());
}

TEST_F(ServeServerTest, EveryRequestNeedsTheTokenAndALoopbackHost) {
  auto server = fake_server();
  const auto port = server->port();
  const std::string bearer = server.bearer();
  struct Case {
    std::string what;
    std::string target;
    Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token, no cookie", "/", {}, 403},
      {"no credentials for an asset", "/assets/index-abc.js", {}, 403},
      {"no credentials for the script", "/__velquist/bridge.js", {}, 403},
      {"wrong token in the query", "/?token=" + std::string(64, '0'), {}, 403},
      {"token cut short", "/?token=" + server->token().substr(0, 63), {}, 403},
      {"wrong bearer", "/", {{"Authorization", "Bearer " + std::string(64, 'a')}}, 403},
      {"wrong cookie", "/", {{"Cookie", fmt::format("velquist_{}={}", port, std::string(64, 'b'))}}, 403},
      {"token under another port's cookie",
       "/",
       {{"Cookie", fmt::format("velquist_{}={}", port + 1, server->token())}},
       403},
      {"foreign host", "/", {{"Host", fmt::format("evil.example:{}", port)}, {"Authorization", bearer}}, 403},
      {"loopback host, other port",
       "/",
       {{"Host", fmt::format("127.0.0.1:{}", port + 1)}, {"Authorization", bearer}},
       403},
      {"host without port", "/", {{"Host", "localhost"}, {"Authorization", bearer}}, 403},
      {"token with foreign host", "/?token=" + server->token(), {{"Host", "attacker.test"}}, 403},
      {"bearer", "/", {{"Authorization", bearer}}, 200},
      {"bearer, scheme in lower case", "/", {{"Authorization", "bearer " + server->token()}}, 200},
      {"localhost host", "/", {{"Host", fmt::format("localhost:{}", port)}, {"Authorization", bearer}}, 200},
      {"asset with bearer", "/assets/index-abc.js", {{"Authorization", bearer}}, 200},
      {"missing asset", "/assets/nope.js", {{"Authorization", bearer}}, 404},
  };
  for (const auto& c : cases) {
    auto answer = http_get(port, c.target, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.what;
    for (auto& field : answer.res) {
      EXPECT_FALSE(std::string_view(field.name_string().data(), field.name_string().size())
                       .starts_with("Access-Control"))
          << c.what;
    }
  }
  // Without any Host header at all.
  EXPECT_EQ(http_get(port, "/", {{"Authorization", bearer}}, false).status, 403);
  EXPECT_EQ(fake_.calls.load(), 0);
}

TEST_F(ServeServerTest, TokenRedirectSetsAStrictCookieThatThenWorks) {
  auto server = fake_server();
  auto answer = http_get(server->port(), "/?token=" + server->token(), {});
  ASSERT_EQ(answer.status, 303);
  EXPECT_EQ(answer.header("Location"), "/");
  std::string cookie = answer.header("Set-Cookie");
  EXPECT_THAT(cookie, HasSubstr("HttpOnly"));
  EXPECT_THAT(cookie, HasSubstr("SameSite=Strict"));
  EXPECT_THAT(cookie, HasSubstr("Path=/"));
  std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(pair, fmt::format("velquist_{}={}", server->port(), server->token()));

  auto page = http_get(server->port(), "/", {{"Cookie", "theme=dark; " + pair + "; other=1"}});
  EXPECT_EQ(page.status, 200);
  auto script = http_get(server->port(), "/__velquist/bridge.js", {{"Cookie", pair}});
  EXPECT_EQ(script.status, 200);
}

TEST_F(ServeServerTest, IndexCarriesThePolicyAndTheBridgeScriptFirstInHead) {
  auto server = fake_server();
  const auto port = server->port();
  auto page = http_get(port, "/", {{"Authorization", server.bearer()}});
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(
      page.header("Content-Security-Policy"),
      fmt::format("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
                  "data: blob:; font-src 'self' data:; connect-src 'self' ws://127.0.0.1:{0} "
                  "ws://localhost:{0}; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action "
                  "'self'; frame-ancestors 'none'",
                  port));
  EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(page.header("Cache-Control"), "no-store");
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  const std::string& body = page.res.body();
  auto head = body.find("<HEAD data-x=\"1\">");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(body.substr(head + std::strlen("<HEAD data-x=\"1\">"), 51),
            "<script defer src=\"/__velquist/bridge.js\"></script>");
  EXPECT_LT(body.find("/__velquist/bridge.js"), body.find("/assets/index-abc.js"));
  EXPECT_EQ(body.find("<header><script"), std::string::npos);

  auto script = http_get(port, "/__velquist/bridge.js", {{"Authorization", server.bearer()}});
  EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(script.header("X-Content-Type-Options"), "nosniff");
  EXPECT_THAT(script.res.body(), HasSubstr("__velquist"));
  EXPECT_EQ(script.header("Cross-Origin-Resource-Policy"), "same-origin");
  for (const char* site : {"same-origin", "none"}) {
    EXPECT_EQ(http_get(port, "/__velquist/bridge.js",
                       {{"Authorization", server.bearer()}, {"Sec-Fetch-Site", site}})
                  .status,
              200)
        << site;
  }
  EXPECT_EQ(http_get(port, "/__velquist/bridge.js",
                     {{"Authorization", server.bearer()}, {"Sec-Fetch-Site", "same-site"}})
                .status,
            403);

  auto asset = http_get(port, "/assets/index-abc.js?v=1", {{"Authorization", server.bearer()}});
  EXPECT_EQ(asset.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(asset.res.body(), "console.log(1)");
  EXPECT_FALSE(asset.header("Content-Security-Policy").empty());
}

TEST_F(ServeServerTest, WithoutAFrontEndTheIndexSaysSo) {
  auto server = fake_server([](std::string_view) { return std::nullopt; });
  auto page = http_get(server->port(), "/", {{"Authorization", server.bearer()}});
  EXPECT_EQ(page.status, 404);
  EXPECT_THAT(page.res.body(), HasSubstr("No front end is built"));
  EXPECT_FALSE(page.header("Content-Security-Policy").empty());
}

TEST_F(ServeServerTest, UpgradeNeedsOurOriginAndTheToken) {
  auto server = fake_server();
  const auto port = server->port();
  const std::string bearer = server.bearer();
  const std::string cookie = fmt::format("velquist_{}={}", port, server->token());
  struct Case {
    std::string what;
    Headers headers;
    std::string host;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"foreign origin", {{"Origin", "http://evil.example"}, {"Authorization", bearer}}, "", false},
      {"origin of another port",
       {{"Origin", fmt::format("http://127.0.0.1:{}", port + 1)}, {"Authorization", bearer}},
       "",
       false},
      {"localhost origin on the 127.0.0.1 host",
       {{"Origin", fmt::format("http://localhost:{}", port)}, {"Cookie", cookie}},
       "",
       false},
      {"https origin",
       {{"Origin", fmt::format("https://127.0.0.1:{}", port)}, {"Cookie", cookie}},
       "",
       false},
      {"no origin", {{"Authorization", bearer}}, "", false},
      {"null origin", {{"Origin", "null"}, {"Cookie", cookie}}, "", false},
      {"our origin, no token", {{"Origin", server.origin()}}, "", false},
      {"our origin, foreign host",
       {{"Origin", "http://evil.example"}, {"Cookie", cookie}},
       "evil.example",
       false},
      {"our origin and cookie", {{"Origin", server.origin()}, {"Cookie", cookie}}, "", true},
      {"localhost origin and host",
       {{"Origin", fmt::format("http://localhost:{}", port)}, {"Authorization", bearer}},
       fmt::format("localhost:{}", port),
       true},
  };
  for (const auto& c : cases) {
    Page page;
    bool accepted = true;
    try {
      page.open(port, c.headers, c.host);
    } catch (const beast::system_error&) {
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.what;
    if (accepted) {
      EXPECT_EQ(page.call(1, "echo")["ok"]["app"], true) << c.what;
    }
  }
  EXPECT_EQ(fake_.calls.load(), 2);
}

TEST_F(ServeServerTest, CallsAnswerByIdAndMalformedFramesNeverReachARoute) {
  auto server = fake_server();
  Page page;
  page.open(server->port(), server.page_headers());

  auto answer = page.call(7, "echo", {{"path", "/tmp/x"}});
  EXPECT_EQ(answer,
            (Json{{"id", 7},
                  {"ok", {{"args", {{"path", "/tmp/x"}}}, {"origin", server.origin()}, {"app", true}}}}));
  EXPECT_EQ(page.call(8, "nope"), (Json{{"id", 8}, {"err", "Command nope not found"}}));
  // A call without args gets an empty object.
  page.send(R"({"id": 9, "cmd": "echo"})");
  EXPECT_EQ(page.read()["ok"]["args"], Json::object());
  // An answer that cannot be encoded is reported as a failure, not sent broken.
  EXPECT_THAT(page.call(10, "bad_utf8")["err"].get<std::string>(), HasSubstr("could not be encoded"));

  const int before = fake_.calls.load();
  page.send("this is not json");
  page.send(R"({"cmd": "echo"})");  // no id: dropped
  page.send(R"([1, 2])");
  page.send(R"({"id": 11})");
  page.send(R"({"id": 12, "cmd": 5})");
  page.send(R"({"id": 13, "cmd": "echo", "args": [1]})");
  // An id of another type is answered to that id, so its caller does not wait for ever.
  page.send(R"({"id": "x", "cmd": "echo"})");
  page.send(R"({"id": 1.5, "cmd": "echo"})");
  page.send(R"({"id": 1e400, "cmd": "echo"})");
  EXPECT_EQ(page.read(), (Json{{"id", 11}, {"err", "invalid call: \"cmd\" must be a string"}}));
  EXPECT_EQ(page.read(), (Json{{"id", 12}, {"err", "invalid call: \"cmd\" must be a string"}}));
  EXPECT_EQ(page.read(), (Json{{"id", 13}, {"err", "invalid call: \"args\" must be an object"}}));
  EXPECT_EQ(page.read(), (Json{{"id", "x"}, {"err", "invalid call: \"id\" must be an integer"}}));
  EXPECT_EQ(page.read(), (Json{{"id", 1.5}, {"err", "invalid call: \"id\" must be an integer"}}));
  EXPECT_EQ(page.read(), (Json{{"id", nullptr}, {"err", "invalid call: \"id\" must be an integer"}}));
  EXPECT_EQ(page.call(14, "echo")["id"], 14);
  EXPECT_EQ(fake_.calls.load(), before + 1);
}

// A value nested this deep used to overflow the stack wherever it was copied or printed.
TEST_F(ServeServerTest, DeeplyNestedFramesAreRefusedBeforeAnyRoute) {
  auto server = fake_server();
  Page page;
  page.open(server->port(), server.page_headers());
  auto nested = [](std::size_t depth) {
    return R"({"id": 3, "cmd": "echo", "args": {"value": )" + std::string(depth, '[') +
           std::string(depth, ']') + "}}";
  };
  const int before = fake_.calls.load();
  page.send(nested(70'000));
  EXPECT_EQ(page.read(),
            (Json{{"id", 3}, {"err", "invalid call: the message is nested deeper than 512 levels"}}));
  // Brackets inside strings are text, and a value at the limit passes whole.
  page.send(R"({"id": 4, "cmd": "echo", "args": {"s": ")" + std::string(5000, '[') + R"("}})");
  EXPECT_EQ(page.read()["ok"]["args"]["s"].get<std::string>().size(), 5000u);
  page.send(nested(509));
  Json answer = page.read();
  EXPECT_EQ(answer["id"], 3);
  EXPECT_TRUE(answer["ok"]["args"]["value"].is_array()) << answer.dump().substr(0, 80);
  EXPECT_EQ(fake_.calls.load(), before + 2);
}

TEST_F(ServeServerTest, TwoHostOrOriginHeadersAreABadRequest) {
  auto server = fake_server();
  const auto port = server->port();
  auto raw_status = [&](const std::string& extra) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    std::string request = fmt::format(
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: {}\r\n{}Connection: close\r\n\r\n", port,
        server.bearer(), extra);
    net::write(socket, net::buffer(request));
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return static_cast<int>(res.result_int());
  };
  EXPECT_EQ(raw_status(""), 200);
  EXPECT_EQ(raw_status(fmt::format("Host: 127.0.0.1:{}\r\n", port)), 400);
  EXPECT_EQ(raw_status("Host: evil.example\r\n"), 400);
  EXPECT_EQ(raw_status(fmt::format("Origin: http://127.0.0.1:{0}\r\nOrigin: http://127.0.0.1:{0}\r\n", port)),
            400);
  EXPECT_EQ(fake_.calls.load(), 0);
}

TEST_F(ServeServerTest, EventsReachEveryPageInEmissionOrder) {
  auto server = fake_server();
  Page first;
  Page second;
  first.open(server->port(), server.page_headers());
  second.open(server->port(), server.page_headers());
  // A round trip each makes sure both pages are registered before the first event.
  first.call(1, "echo");
  second.call(1, "echo");
  ASSERT_EQ(events_->sink_count(), 1u);

  // Large payloads (written from where they lie) mixed with small ones (gathered into one run),
  // as text and as shared payloads, joined into messages as they come.
  constexpr int kEvents = 500;
  auto size_of = [](int i) { return std::size_t(i % 3 == 0 ? 20000 : 100); };
  std::jthread emitter([&] {
    for (int i = 0; i < kEvents; ++i) {
      const Json payload{{"n", i}, {"data", std::string(size_of(i), 'x')}};
      ASSERT_TRUE(
          i % 2 ? events_->emit_shared("pty-output", std::make_shared<const std::string>(payload.dump()))
                : events_->emit("pty-output", payload));
    }
  });
  for (Page* page : {&first, &second}) {
    for (int i = 0; i < kEvents; ++i) {
      Json frame = page->read();
      ASSERT_EQ(frame["event"], "pty-output");
      ASSERT_EQ(frame["payload"]["n"], i);
      ASSERT_EQ(frame["payload"]["data"].get<std::string>().size(), size_of(i));
    }
  }
}

// A call answered on the I/O thread itself is queued at once; events sent earlier from other
// threads, still waiting for the loop, must still reach the page first. An answer from a worker
// after its own events (which find the loop holding or writing) comes after them too.
TEST_F(ServeServerTest, AnswersOnTheLoopThreadNeverOvertakeEarlierEvents) {
  static constexpr int kEvents = 200;
  std::vector<std::jthread> workers;
  auto route = [&](const Caller&, const std::string& name, Json, Reply reply) {
    auto burst = [this](int from) {
      for (int i = from; i < kEvents; ++i)
        (void)events_->emit("tick", Json{{"n", i}, {"data", std::string(i % 7 ? 10 : 30000, 'x')}});
    };
    if (name == "burst_in_worker") {
      workers.emplace_back([burst, reply = std::move(reply), this] {
        (void)events_->emit("tick", Json{{"n", -1}});
        burst(0);
        (void)events_->emit("tick", Json{{"n", kEvents}});
        reply(Json(true));
      });
      return;
    }
    (void)events_->emit("tick", Json{{"n", -1}});
    std::thread(burst, 0).join();
    (void)events_->emit("tick", Json{{"n", kEvents}});
    reply(Json(true));
  };
  RunningServer server(
      std::make_unique<ServeServer>(route, events_, ServeOptions{.assets = fixture_assets()}));
  Page page;
  page.open(server->port(), server.page_headers());
  for (std::int64_t id = 1; id <= 6; ++id) {
    page.send_json(Json{{"id", id}, {"cmd", id % 2 ? "burst" : "burst_in_worker"}});
    for (int i = -1; i <= kEvents; ++i) {
      Json frame = page.read();
      ASSERT_EQ(frame.value("event", ""), "tick") << frame.dump();
      ASSERT_EQ(frame["payload"]["n"], i);
    }
    EXPECT_EQ(page.read(), (Json{{"id", id}, {"ok", true}}));
  }
  for (auto& worker : workers) worker.join();
}

// A lone event after a quiet spell (a key's echo) goes to the page at once; the events that follow
// it closely wait for the hold and leave together. The hold here outlasts the test, so a message
// that arrives before an answer flushes the queue was written at once.
TEST_F(ServeServerTest, ALoneEventGoesAtOnceAndTheEventsThatFollowItGather) {
  RunningServer server(std::make_unique<ServeServer>(
      fake_.route(), events_, ServeOptions{.assets = fixture_assets(), .event_hold = std::chrono::hours(1)}));
  Page page;
  page.open(server->port(), server.page_headers());
  page.call(1, "echo");  // registered before the first event
  ASSERT_TRUE(events_->emit("key", Json{{"n", 1}}));
  EXPECT_EQ(page.message_within(std::chrono::seconds(30)), (Json{{"event", "key"}, {"payload", {{"n", 1}}}}))
      << "the lone event waited for the hold";

  for (int n = 2; n <= 4; ++n) ASSERT_TRUE(events_->emit("key", Json{{"n", n}}));
  page.send_json(Json{{"id", 2}, {"cmd", "echo"}});
  const auto joined = page.message_within(std::chrono::seconds(30));
  ASSERT_TRUE(joined && joined->is_array()) << (joined ? joined->dump() : "nothing");
  ASSERT_EQ(joined->size(), 3u) << joined->dump();
  for (int n = 2; n <= 4; ++n) EXPECT_EQ((*joined)[n - 2]["payload"]["n"], n);
  const auto answer = page.message_within(std::chrono::seconds(30));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["id"], 2);
}

// A lone event that meets a write under way (an answer too large for the socket at once) goes as
// soon as that write ends, not after the hold.
TEST_F(ServeServerTest, ALoneEventThatMeetsAWriteGoesWhenTheWriteEnds) {
  auto route = [&](const Caller&, const std::string&, Json, Reply reply) {
    reply(Json(std::string(8u << 20, 'x')));
    (void)events_->emit("key", Json{{"n", 1}});
  };
  RunningServer server(std::make_unique<ServeServer>(
      route, events_, ServeOptions{.assets = fixture_assets(), .event_hold = std::chrono::hours(1)}));
  Page page;
  page.open(server->port(), server.page_headers());
  page.send_json(Json{{"id", 1}, {"cmd", "big"}});
  const auto answer = page.message_within(std::chrono::seconds(30));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["id"], 1);
  EXPECT_EQ(page.message_within(std::chrono::seconds(30)), (Json{{"event", "key"}, {"payload", {{"n", 1}}}}))
      << "the event waited for the hold";
}

// An agent's raw output and the events read from it are sent one right after the other from its
// reader thread. Found waiting together, they leave as one message, at once: neither the first
// alone and the rest after the hold, nor all of them held.
TEST_F(ServeServerTest, EventsThatWaitTogetherLeaveAsOneMessageAtOnce) {
  std::promise<void> entered;
  std::promise<void> emitted;
  auto route = [&](const Caller&, const std::string& name, Json, Reply reply) {
    if (name == "busy") {
      // The loop is busy here while another thread sends.
      entered.set_value();
      emitted.get_future().wait();
    }
    reply(Json(name));
  };
  RunningServer server(std::make_unique<ServeServer>(
      route, events_, ServeOptions{.assets = fixture_assets(), .event_hold = std::chrono::hours(1)}));
  Page page;
  page.open(server->port(), server.page_headers());
  page.call(1, "echo");  // registered before the events
  page.send_json(Json{{"id", 2}, {"cmd", "busy"}});
  entered.get_future().wait();
  std::thread([&] {
    ASSERT_TRUE(events_->emit("pty-output", Json{{"n", 1}}));
    ASSERT_TRUE(events_->emit("session-event", Json{{"n", 2}}));
  }).join();
  emitted.set_value();

  const auto joined = page.message_within(std::chrono::seconds(30));
  ASSERT_TRUE(joined && joined->is_array()) << (joined ? joined->dump() : "nothing");
  ASSERT_EQ(joined->size(), 2u) << joined->dump();
  EXPECT_EQ((*joined)[0]["event"], "pty-output");
  EXPECT_EQ((*joined)[1]["event"], "session-event");
  const auto answer = page.message_within(std::chrono::seconds(30));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["id"], 2);
}

// A page that answers pings stays however long it is quiet; one that answers nothing (its read
// never runs, as with a frozen or vanished browser) is pinged and then dropped.
TEST_F(ServeServerTest, AQuietPageIsPingedAndDroppedOnlyWhenItNeverAnswers) {
  ServeOptions options{.assets = fixture_assets(), .quiet_interval = std::chrono::milliseconds(200)};
  RunningServer server(std::make_unique<ServeServer>(fake_.route(), events_, std::move(options)));
  Page silent;
  Page listening;
  silent.open(server->port(), server.page_headers());
  listening.open(server->port(), server.page_headers());
  listening.call(1, "echo");  // registered for events before the wait

  // The listening page's read is pending all along, so its stream answers the pings itself. A
  // second ping comes only after the server heard the answer to the first and kept the page.
  std::atomic<bool> pinged_twice = false;
  std::jthread waiter([&] {
    pinged_twice = testing::eventually([&] { return listening.pings() >= 2; });
    (void)events_->emit("tick", Json{{"n", 1}});
  });
  EXPECT_EQ(listening.read(), (Json{{"event", "tick"}, {"payload", {{"n", 1}}}}));
  waiter.join();
  EXPECT_TRUE(pinged_twice);
  EXPECT_TRUE(silent.ended_within(std::chrono::seconds(3)));
}

// A page that stops reading holds little more than the bound in the server: past it, its connection
// is closed (the page reconnects and its views catch up), while a page that reads, however far a
// burst puts it behind, gets every frame, and one answer larger than the bound still goes out whole.
TEST_F(ServeServerTest, APageThatStopsReadingIsCutOffAtTheBoundAndOneThatReadsIsNot) {
  ServeOptions options{.assets = fixture_assets(),
                       .max_queued_bytes = 1u << 20,
                       .stalled_after = std::chrono::milliseconds(300)};
  RunningServer server(std::make_unique<ServeServer>(fake_.route(), events_, std::move(options)));
  Page stopped;
  Page reading;
  stopped.keep_receive_buffer(64 * 1024);
  stopped.open(server->port(), server.page_headers());
  reading.open(server->port(), server.page_headers());
  stopped.call(1, "echo");
  reading.call(1, "echo");

  // Far more than the bound and what the sockets' buffers hold on the way.
  constexpr int kEvents = 3000;
  const std::string data(10'000, 'x');
  // The emitter keeps within 20 events (200 kB) of the reading page, so that page never nears the
  // bound however slowly a loaded machine lets it read; the stopped one passes it by far.
  std::atomic<int> read{0};
  std::jthread emitter([&](std::stop_token stop) {
    for (int i = 0; i < kEvents && !stop.stop_requested(); ++i) {
      while (i - read.load() > 20 && !stop.stop_requested())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      (void)events_->emit("pty-output", Json{{"n", i}, {"data", data}});
    }
  });
  for (int i = 0; i < kEvents; ++i) {
    Json frame = reading.read();
    ASSERT_EQ(frame["payload"]["n"], i);
    read = i + 1;
  }
  emitter.join();
  // Not read until the server has let it go: a read would be the progress that keeps it.
  EXPECT_TRUE(testing::eventually([&] { return server->page_count() == 1; }))
      << "the page that stopped reading was never cut off";
  // The reader reads what reached it before the cut, then finds the connection closed.
  EXPECT_TRUE(stopped.ended_within(std::chrono::seconds(10)));

  Json big = reading.call(2, "read_text_file", Json{{"path", "big"}});
  EXPECT_EQ(big["ok"].get<std::string>().size(), (3u << 20) + 2);
}

TEST_F(ServeServerTest, AServerGoneAwayIgnoresLateRepliesAndEvents) {
  Reply late;
  std::atomic<bool> held{false};
  {
    ServeOptions options{.assets = fixture_assets()};
    auto route = [&](const Caller&, const std::string&, Json, Reply reply) {
      late = std::move(reply);
      held = true;
    };
    RunningServer server(std::make_unique<ServeServer>(route, events_, options));
    Page page;
    page.open(server->port(), server.page_headers());
    page.send(R"({"id": 1, "cmd": "slow"})");
    ASSERT_TRUE(testing::eventually([&] { return held.load(); })) << "the slow command never started";
  }
  late(Json(true));
  EXPECT_TRUE(events_->emit("checkpoint", Json::object()));
  EXPECT_EQ(events_->sink_count(), 0u);
}

TEST_F(ServeServerTest, TextAnswersComeOverAPlainRequestWithTheSameChecks) {
  auto server = fake_server();
  const auto port = server->port();
  const std::string bearer = server.bearer();
  const std::string read = "/__velquist/text/read_text_file?path=";
  struct Case {
    std::string what;
    std::string target;
    Headers headers;
    int status;
    std::string body;
  };
  const std::vector<Case> refused = {
      {"no credentials", read + "a", {}, 403, "Forbidden\n"},
      {"wrong bearer", read + "a", {{"Authorization", "Bearer " + std::string(64, 'a')}}, 403, "Forbidden\n"},
      {"token in the query", read + "a&token=" + server->token(), {}, 403, "Forbidden\n"},
      {"foreign host",
       read + "a",
       {{"Host", fmt::format("evil.example:{}", port)}, {"Authorization", bearer}},
       403,
       "Forbidden\n"},
      {"a command that is not a read",
       "/__velquist/text/echo?a=1",
       {{"Authorization", bearer}},
       404,
       "Not found\n"},
      {"no command", "/__velquist/text/", {{"Authorization", bearer}}, 404, "Not found\n"},
      {"malformed escape", read + "%zz", {{"Authorization", bearer}}, 400, "Bad request\n"},
      {"a name given twice", read + "a&path=b", {{"Authorization", bearer}}, 400, "Bad request\n"},
      {"a page on another port",
       read + "a",
       {{"Authorization", bearer}, {"Sec-Fetch-Site", "same-site"}},
       403,
       "Forbidden\n"},
      {"a page of another site",
       read + "a",
       {{"Authorization", bearer}, {"Sec-Fetch-Site", "cross-site"}},
       403,
       "Forbidden\n"},
  };
  for (const auto& c : refused) {
    auto answer = http_get(port, c.target, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.res.body(), c.body) << c.what;
  }
  EXPECT_EQ(fake_.calls.load(), 0) << "no refused request reached a command";

  const std::string cookie = fmt::format("velquist_{}={}", port, server->token());
  const std::vector<Case> answered = {
      {"form-encoded path",
       read + "%2Ftmp%2Fa+b%C3%A9",
       {{"Authorization", bearer}},
       200,
       fmt::format(R"({{"path":"/tmp/a bé"}} from {} (true))", server.origin())},
      {"the session cookie",
       read + "c",
       {{"Cookie", cookie}},
       200,
       fmt::format(R"({{"path":"c"}} from {} (true))", server.origin())},
      {"no answer", read + "none", {{"Authorization", bearer}}, 204, ""},
      {"a failure", read + "missing", {{"Authorization", bearer}}, 422, "Command read_text_file not found"},
  };
  for (const auto& c : answered) {
    auto answer = http_get(port, c.target, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.res.body(), c.body) << c.what;
    EXPECT_EQ(answer.header("Cache-Control"), "no-store") << c.what;
    EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff") << c.what;
    EXPECT_EQ(answer.header("Cross-Origin-Resource-Policy"), "same-origin") << c.what;
  }
  auto big = http_get(port, read + "big", {{"Authorization", bearer}});
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(big.res.body(), std::string(3u << 20, 'x') + "\xc3\xa9");

  // One connection, one request after another: the answer of one does not end it.
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
  for (const std::string path : {"k1", "k2"}) {
    http::request<http::empty_body> req{http::verb::get, read + path, 11};
    req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
    req.set(http::field::authorization, bearer);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    EXPECT_EQ(res.body(), fmt::format(R"({{"path":"{}"}} from {} (true))", path, server.origin()));
  }
}

TEST_F(ServeServerTest, AServerGoneAwayDropsAWaitingTextRequest) {
  Reply late;
  std::atomic<bool> held{false};
  std::future<int> asked;
  {
    ServeOptions options{.assets = fixture_assets()};
    auto route = [&](const Caller&, const std::string&, Json, Reply reply) {
      late = std::move(reply);
      held = true;
    };
    RunningServer server(std::make_unique<ServeServer>(route, events_, options));
    asked = std::async(std::launch::async, [port = server->port(), bearer = server.bearer()] {
      try {
        return http_get(port, "/__velquist/text/read_text_file?path=a", {{"Authorization", bearer}}).status;
      } catch (const beast::system_error&) {
        return -1;
      }
    });
    ASSERT_TRUE(testing::eventually([&] { return held.load(); })) << "the read never started";
  }
  late(Json("too late"));
  EXPECT_EQ(asked.get(), -1) << "the connection closed with the server, unanswered";
}

// The real router and dispatcher behind the server, as the program assembles them.
class ServeBridgeTest : public velquist::testing::TempHomeTest {
 protected:
  ServeBridgeTest() {
    registry_->register_migrations(app::kDatabaseKey, app::build_migrations());
    auto dispatcher = std::make_shared<app::Dispatcher>(app_);
    router_ = std::make_shared<BridgeRouter>(dispatcher, granted_operations());
    router_->add_facility(std::make_shared<SqlFacility>(registry_));
  }

  RunningServer server() {
    ServeOptions options{.assets = fixture_assets()};
    return RunningServer(std::make_unique<ServeServer>(router_, app_.events, options));
  }

  runtime::AppHandle app_;
  std::shared_ptr<db::SqlPoolRegistry> registry_ = std::make_shared<db::SqlPoolRegistry>();
  std::shared_ptr<BridgeRouter> router_;
};

TEST_F(ServeBridgeTest, CommandsAndFacilitiesOverTheWire) {
  auto running = server();
  Page page;
  page.open(running->port(), running.page_headers());

  EXPECT_EQ(page.call(1, "health_check"), (Json{{"id", 1}, {"ok", app::health_check()}}));
  EXPECT_EQ(page.call(2, "Health_check"), (Json{{"id", 2}, {"err", "Command Health_check not found"}}));
  EXPECT_EQ(page.call(3, "plugin:fs|write_file", {{"path", "/tmp/x"}}),
            (Json{{"id", 3}, {"err", "Command plugin:fs|write_file not allowed by ACL"}}));
  EXPECT_EQ(page.call(4, "plugin:vault|destroy"),
            (Json{{"id", 4}, {"err", "Command plugin:vault|destroy not allowed by ACL"}}));

  EXPECT_EQ(page.call(5, "plugin:sql|load", {{"db", "sqlite:velquist.db"}}),
            (Json{{"id", 5}, {"ok", "sqlite:velquist.db"}}));
  auto tables =
      page.call(6, "plugin:sql|select",
                {{"db", "sqlite:velquist.db"},
                 {"query",
                  "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                  "AND name <> '_schema_migrations'"},
                 {"values", Json::array()}});
  ASSERT_TRUE(tables.contains("ok")) << tables.dump();
  EXPECT_EQ(tables["ok"].size(), 25u) << tables.dump();
  EXPECT_TRUE(std::filesystem::exists(temp_home_.config_home() / "com.velquist.app" / "velquist.db"));
}

TEST_F(ServeBridgeTest, AnAttachmentOverItsLimitIsAnsweredAndThePageKeepsItsBridge) {
  auto running = server();
  Page page;
  page.open(running->port(), running.page_headers());
  // A little over the limit: the frame holds it, so the command itself refuses it.
  const std::string data((mcp::kMaxAttachmentBytes + 3 + 2) / 3 * 4, 'A');
  const auto answer =
      page.call(1, "save_dropped_file", {{"workstreamId", "w-big"}, {"data", data}, {"filename", "big.bin"}});
  EXPECT_EQ(answer, (Json{{"id", 1},
                          {"err", fmt::format("Attachment too large: {} bytes (limit {})",
                                              data.size() / 4 * 3, mcp::kMaxAttachmentBytes)}}));
  EXPECT_EQ(page.call(2, "health_check"), (Json{{"id", 2}, {"ok", app::health_check()}}));
}

TEST_F(ServeBridgeTest, AFileReadOverAPlainRequestIsTheBridgesAnswer) {
  auto running = server();
  Page page;
  page.open(running->port(), running.page_headers());
  const auto file = temp_home_.root() / "big file é.ts";
  std::string text;
  for (int i = 0; i < 50000; ++i)
    text += fmt::format("export const value{} = \"é {}\" // \\ \"quoted\"\n", i, i);
  std::ofstream(file, std::ios::binary) << text;
  const auto get = [&](const std::string& path) {
    return http_get(running->port(),
                    "/__velquist/text/read_text_file?" + platform::form_urlencode({{"path", path}}),
                    {{"Authorization", running.bearer()}});
  };
  auto answer = get(file.string());
  ASSERT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.res.body() == text) << "the body is the file, byte for byte";
  EXPECT_EQ(page.call(1, "read_text_file", {{"path", file.string()}}), (Json{{"id", 1}, {"ok", text}}));

  const auto missing = (temp_home_.root() / "missing.txt").string();
  auto failed = get(missing);
  EXPECT_EQ(failed.status, 422);
  EXPECT_EQ(page.call(2, "read_text_file", {{"path", missing}}),
            (Json{{"id", 2}, {"err", failed.res.body()}}));
}

}  // namespace
}  // namespace velquist::shell
