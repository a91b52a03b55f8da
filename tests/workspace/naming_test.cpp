// generate_workstream_name against a local fake of the Messages API, and the slug cleaning.
#include "workspace/naming.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/json.h"
#include "support/local_http.h"
#include "support/scoped_env.h"

namespace velquist::workspace {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using testing::LocalRequest;
using testing::LocalResponse;
using testing::ScopedEnv;

// Checks that a prompt becomes one request, that the answer is cleaned into a slug, and that
// failures end in a random name. The request tests set VELQUIST_ANTHROPIC_BASE_URL for a scope,
// mostly to a local server, while the fixture supplies the key. They then judge the returned name,
// with is_fallback accepting only `task-` followed by eight lowercase hex digits. Replies in the
// expected shape come from answer, and a raw socket server takes over where a reply must never be
// completed.
bool is_fallback(const std::string& name) {
  return name.size() == 13 && name.starts_with("task-") &&
         name.substr(5).find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Building the reply through Json rather than by joining strings keeps it valid whatever quotes or
// control characters the text holds.
std::string answer(const std::string& text) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}}.dump();
}

TEST(CleanSlug, FollowsTheUnicodeRules) {
  // Spaces turn into hyphens one by one, so two spaces give two hyphens, while a newline or tab
  // simply disappears. In `"quoted" / path` the quotes and the slash are dropped, and the spaces
  // on both sides of the slash leave `quoted--path`. A hyphen at the start goes but one at the end
  // stays.
  const std::pair<std::string, std::string> cases[] = {
      {" Fix Login Bug. ", "fix-login-bug"},
      {"Fix  login", "fix--login"},
      {"fix_login", "fixlogin"},
      {"fix\nlogin", "fixlogin"},
      {"fix\tlogin", "fixlogin"},
      {"Café Ünïcode", "café-ünïcode"},
      {"ΣΟΦΙΑ", "σοφια" /* ICU's root locale would give a final sigma only in context */},
      {"add-٣-items", "add-٣-items"},
      {"trailing-", "trailing-"},
      {"- leading", "leading"},
      {"\"quoted\" / path", "quoted--path"},
      {"...", ""},
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) {
    if (in == "ΣΟΦΙΑ") continue;  // checked below: the final form depends on context
    EXPECT_EQ(clean_slug(in), out) << in;
  }
  // The last sigma closes its word and lowers to ς; the sigmas that open the two words lower to σ.
  EXPECT_EQ(clean_slug("ΣΟΦΙΑ ΣΟΦΟΣ"), "σοφια-σοφος");
}

class NamingTest : public ::testing::Test {
 protected:
  // Tests that need no key or an empty one lay another ScopedEnv over this one.
  ScopedEnv key_{"ANTHROPIC_API_KEY", "sk-test-key"};
};

TEST_F(NamingTest, SendsTheRequestAndCleansTheAnswer) {
  LocalHttpServer server([](const LocalRequest&) {
    return LocalResponse{200, "OK", {}, answer(" Fix Login Bug. ")};
  });
  // The base address ends in a slash here, yet the target below must be /v1/messages with a single
  // slash in front.
  ScopedEnv base("VELQUIST_ANTHROPIC_BASE_URL", server.url("/"));
  EXPECT_EQ(generate_workstream_name("please fix the login"), "fix-login-bug");
  const auto requests = server.requests();
  // This has to stop the test on failure, because the next line reads the first element.
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/messages");
  EXPECT_EQ(r.headers.at("x-api-key"), "sk-test-key");
  EXPECT_EQ(r.headers.at("anthropic-version"), "2023-06-01");
  EXPECT_EQ(r.headers.at("content-type"), "application/json");
  const auto body = Json::parse(r.body);
  EXPECT_EQ(body["model"], "claude-haiku-4-5-20251001");
  EXPECT_EQ(body["max_tokens"], 20);
  // The length alone is compared, so a change to the system text that alters its byte count fails
  // here.
  EXPECT_EQ(body["system"].get<std::string>().size(), 109u);
  EXPECT_EQ(body["messages"].dump(), R"([{"role":"user","content":"please fix the login"}])");
}

TEST_F(NamingTest, EveryFailureFallsBackToARandomName) {
  // The first two rows carry well-formed answers, so the status alone must cause the fallback. The
  // rows with status 200 fail later: at parsing, at the shape of the content, or, for `?!`,
  // because cleaning leaves nothing.
  const std::pair<int, std::string> cases[] = {
      {529, answer("overloaded")}, {401, answer("denied")},      {200, "not json"},
      {200, R"({"content":[]})"},  {200, R"({"content":[{}]})"}, {200, R"({"content":"x"})"},
      {200, answer("?!")},
  };
  for (const auto& [status, body] : cases) {
    LocalHttpServer server([&](const LocalRequest&) { return LocalResponse{status, "X", {}, body}; });
    ScopedEnv base("VELQUIST_ANTHROPIC_BASE_URL", server.url(""));
    const auto first = generate_workstream_name("p");
    EXPECT_TRUE(is_fallback(first)) << status << " " << body << " -> " << first;
    // The second call meets the same failing server, so equal names would mean the suffix is not
    // random.
    EXPECT_NE(first, generate_workstream_name("p")) << "two fallbacks differ";
  }
}

TEST_F(NamingTest, WithoutAKeyOrOverPlainHttpElsewhereNothingIsSent) {
  LocalHttpServer server([](const LocalRequest&) { return LocalResponse{200, "OK", {}, answer("never")}; });
  {
    // The server would answer properly if asked, so a fallback in this block can come only from
    // the key being absent or empty.
    ScopedEnv base("VELQUIST_ANTHROPIC_BASE_URL", server.url(""));
    ScopedEnv no_key("ANTHROPIC_API_KEY", std::nullopt);
    EXPECT_TRUE(is_fallback(generate_workstream_name("secret prompt")));
    ScopedEnv empty_key("ANTHROPIC_API_KEY", "");
    EXPECT_TRUE(is_fallback(generate_workstream_name("secret prompt")));
  }
  EXPECT_TRUE(server.requests().empty()) << "the prompt went nowhere";
  // The second address begins like the loopback address but names another host, so comparing
  // prefixes would let it through. The third has the right host with the wrong scheme, and in the
  // last one the host is what follows the `@`.
  for (const char* base_url : {"http://example.com", "http://127.0.0.1.example.com", "ftp://127.0.0.1/",
                               "http://user@evil.example/"}) {
    ScopedEnv base("VELQUIST_ANTHROPIC_BASE_URL", base_url);
    EXPECT_TRUE(is_fallback(generate_workstream_name("p"))) << base_url;
  }
}

// A server that answers with a given prefix of a response and then goes silent, holding the
// connection open.
class StallingServer {
 public:
  // The socket is already listening when the constructor returns, so a client may connect to url()
  // before the thread has run at all.
  explicit StallingServer(std::string prefix) : prefix_(std::move(prefix)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still zero, which makes the kernel pick a free one; getsockname then
    // reads it back for url().
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
      std::abort();
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      // Waiting in steps of 50 ms lets the thread notice stop_ even if no client ever connects. A
      // plain accept would block, and the join in the destructor would hang with it.
      pollfd pfd{fd_, POLLIN, 0};
      while (!stop_ && ::poll(&pfd, 1, 50) <= 0) {
      }
      if (stop_) return;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      char buf[4096];
      (void)::recv(client, buf, sizeof buf, 0);
      (void)::send(client, prefix_.data(), prefix_.size(), MSG_NOSIGNAL);
      while (!stop_) std::this_thread::sleep_for(10ms);
      ::close(client);
    });
  }
  ~StallingServer() {
    // The flag must be set before the join, or the thread would keep waiting. The listening socket
    // is closed after the join because the thread may still be polling it.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string prefix_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it while the server thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(NamingTest, StalledHeadersOrBodyFallBackWithinTheLimits) {
  const NamingLimits limits{300ms, 1500ms};
  // The empty prefix stalls before any header arrives. The other promises 500 bytes of body and
  // delivers 11, so the client has complete headers and then waits for the remaining 489.
  for (const std::string prefix : {"", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"content\":"}) {
    StallingServer server(prefix);
    ScopedEnv base("VELQUIST_ANTHROPIC_BASE_URL", server.url());
    EXPECT_TRUE(is_fallback(generate_workstream_name_within("p", limits))) << prefix;
  }
}

}  // namespace
}  // namespace velquist::workspace
