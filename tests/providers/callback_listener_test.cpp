/*
 * Tests the OAuth callback on two levels: first the decision alone, from the request's values and
 * an open or taken slot, then a listener on a real local port, driven with raw HTTP. One rule runs
 * through both: a request that fails the slot or state check gets its page but leaves the wait
 * running, while the first accepted outcome is kept for later waits. The remaining tests cover the
 * limits on time, size and connections that keep idle or unfinished clients from holding up the
 * callback.
 */
#include "providers/callback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "provider_test_support.h"

namespace velquist::providers {
namespace {

using namespace std::chrono_literals;
using testing::raw_request;

// The state that the callback has to bring back. The "state_prefix" case drops its last character,
// so a comparison that stopped at the shorter length would show up.
const std::string kState = "s-0123456789012345678901234567890123456789";

// One call of the decision function and what it should give. The two outcome fields are compared
// only when ends_wait is true; in the other rows they are not looked at.
struct CheckCase {
  const char* name;
  std::optional<std::string> code, state, error;
  bool slot_open;
  const char* page;  // a piece of the page
  std::optional<std::string> outcome_code;
  std::optional<std::string> outcome_error;
  bool ends_wait;
};

class CallbackChecks : public ::testing::TestWithParam<CheckCase> {};

// The checks run in the order: slot, state, error, code.
TEST_P(CallbackChecks, RunInOrder) {
  const auto& c = GetParam();
  // An earlier check hides the later ones. "error_without_state" carries an error but gets the
  // state page and no outcome, so an error from a stranger cannot end the wait. With the right
  // state, "access_denied" wins even though a code came along.
  auto answer = handle_oauth_callback(c.code, c.state, c.error, kState, c.slot_open);
  EXPECT_NE(answer.page.find(c.page), std::string::npos) << answer.page;
  ASSERT_EQ(answer.outcome.has_value(), c.ends_wait);
  if (answer.outcome) {
    EXPECT_EQ(answer.outcome->code, c.outcome_code);
    EXPECT_EQ(answer.outcome->error, c.outcome_error);
  }
}

// The function at the end names each test after its row, so the names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallbackChecks,
    ::testing::Values(CheckCase{"code", "c1", kState, std::nullopt, true, "Authentication successful", "c1",
                                std::nullopt, true},
                      CheckCase{"slot_taken", "c1", kState, std::nullopt, false, "Already processed",
                                std::nullopt, std::nullopt, false},
                      CheckCase{"wrong_state", "c1", "other", std::nullopt, true, "State mismatch",
                                std::nullopt, std::nullopt, false},
                      CheckCase{"state_prefix", "c1", kState.substr(0, kState.size() - 1), std::nullopt, true,
                                "State mismatch", std::nullopt, std::nullopt, false},
                      CheckCase{"no_state", "c1", std::nullopt, std::nullopt, true, "State mismatch",
                                std::nullopt, std::nullopt, false},
                      CheckCase{"error_without_state", std::nullopt, std::nullopt, "access_denied", true,
                                "State mismatch", std::nullopt, std::nullopt, false},
                      CheckCase{"error_wins_over_code", "c1", kState, "access_denied", true,
                                "<h2>Authentication failed</h2><p>You", std::nullopt, "access_denied", true},
                      CheckCase{"no_code", std::nullopt, kState, std::nullopt, true, "No code received",
                                std::nullopt, "No authorization code received", true}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty host stands for "localhost:" and the given port, the form that the listener accepts; a
// test passes another one to see it refused.
std::string get(int port, const std::string& target, const std::string& host = "") {
  return raw_request(port, "GET " + target + " HTTP/1.1\r\nHost: " +
                               (host.empty() ? "localhost:" + std::to_string(port) : host) + "\r\n\r\n");
}

class Listener : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so it has to be read back after the start. The limits
  // are small so that tests can exceed them quickly.
  void SetUp() override {
    auto started = CallbackListener::start(
        kState, 0, {.read_limit = 500ms, .max_request_bytes = 2048, .max_connections = 3});
    ASSERT_TRUE(started) << started.error().message;
    listener_ = std::move(*started);
    port_ = listener_->port();
  }
  std::unique_ptr<CallbackListener> listener_;
  int port_ = 0;
};

TEST_F(Listener, AWrongStateGetsItsPageAndTheWaitGoesOnUntilTheRightOne) {
  const std::string wrong = get(port_, "/auth/callback?code=evil&state=guess");
  EXPECT_TRUE(wrong.starts_with("HTTP/1.1 200 OK\r\n")) << wrong;
  EXPECT_NE(wrong.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE(wrong.find("State mismatch"), std::string::npos);
  // The wrong state was answered with 200 but left no outcome, so this wait runs out its 50ms.
  EXPECT_EQ(listener_->wait(50ms), std::nullopt);

  // "%2B" is an encoded plus sign and must arrive as "+", not as a space. The extra "scope"
  // parameter does no harm.
  const std::string right = get(port_, "/auth/callback?code=good%2Bcode&state=" + kState + "&scope=x");
  EXPECT_NE(right.find("Authentication successful"), std::string::npos) << right;
  auto outcome = listener_->wait(1s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->code, "good+code");
  // The slot is now taken, so even the right state cannot replace the first code. Waiting does not
  // use the outcome up: a second wait, with no time at all, returns it again.
  EXPECT_NE(get(port_, "/auth/callback?code=again&state=" + kState).find("Already processed"),
            std::string::npos);
  EXPECT_EQ(listener_->wait(0ms)->code, "good+code");
}

TEST_F(Listener, RefusesOtherHostsPathsMethodsAndUnreadableQueries) {
  // The Host header has to match in both name and port: a foreign name with the right port is
  // refused, and so are "localhost" with port 1 and a request with no Host at all.
  EXPECT_TRUE(get(port_, "/auth/callback?code=c&state=" + kState, "evil.example:" + std::to_string(port_))
                  .starts_with("HTTP/1.1 403 "));
  EXPECT_TRUE(
      get(port_, "/auth/callback?code=c&state=" + kState, "localhost:1").starts_with("HTTP/1.1 403 "));
  EXPECT_TRUE(raw_request(port_, "GET /auth/callback HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 403 "));
  EXPECT_TRUE(get(port_, "/other?code=c&state=" + kState).starts_with("HTTP/1.1 404 "));
  // The Host is a valid one here, so the 405 comes from the method alone.
  EXPECT_TRUE(raw_request(port_, "POST /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                     "\r\nContent-Length: 0\r\n\r\n")
                  .starts_with("HTTP/1.1 405 "));
  // A parameter given twice makes the query unreadable; neither of the two codes is picked.
  EXPECT_TRUE(get(port_, "/auth/callback?code=a&code=b&state=" + kState).starts_with("HTTP/1.1 400 "));
  EXPECT_TRUE(raw_request(port_, "garbage\r\n\r\n").starts_with("HTTP/1.1 400 "));
  // HEAD is answered like GET but without the page, so the answer ends at the blank line after the
  // headers.
  const std::string head = raw_request(
      port_, "HEAD /auth/callback?state=x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  EXPECT_EQ(listener_->wait(50ms), std::nullopt);  // none of these ended the wait
}

TEST_F(Listener, BoundsRequestSize) {
  // The 4000 characters of padding alone exceed the 2048 bytes allowed in SetUp.
  EXPECT_TRUE(get(port_, "/auth/callback?pad=" + std::string(4000, 'x')).starts_with("HTTP/1.1 431 "));
}

// Connects without sending anything. The caller owns the descriptor and has to close it; a failed
// connect is recorded as a test failure, but the descriptor is still returned.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  return fd;
}

// Whether the listener ends the connection (end of file or reset) before `limit`.
bool closed_by_listener(int fd, std::chrono::milliseconds limit) {
  pollfd pfd{fd, POLLIN, 0};
  // Being readable can mean data as well as an end, so one byte is read to tell them apart: 0 is
  // end of file, a negative result is a reset, and 1 means the listener sent something and counts
  // as not closed.
  if (::poll(&pfd, 1, int(limit.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, 0) <= 0;
}

// A client that never finishes its request is dropped by the listener: the connection ends from
// its side (the long poll is only a bound on a broken listener).
TEST(ListenerConnections, AnUnfinishedRequestIsDroppedAfterTheReadLimit) {
  auto started = CallbackListener::start(kState, 0, {.read_limit = 300ms});
  ASSERT_TRUE(started) << started.error().message;
  const int fd = connect_to((*started)->port());
  // The request line is complete but the blank line that ends the headers is missing, so the
  // listener keeps waiting for more until the read limit.
  const std::string head = "GET /auth/callback HTTP/1.1\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  EXPECT_TRUE(closed_by_listener(fd, 60s));
  ::close(fd);
}

TEST(ListenerConnections, WhenFullTheOldestIdleConnectionMakesRoom) {
  // Both time limits are 60s, far beyond the 10s allowed below, so a connection that ends in this
  // test was pushed out to make room and did not time out.
  auto started = CallbackListener::start(
      kState, 0, {.request_line_limit = 60s, .read_limit = 60s, .max_connections = 3});
  ASSERT_TRUE(started) << started.error().message;
  const int port = (*started)->port();
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(connect_to(port));
  // Three idle connections fill the listener; a fourth with a request is served all the same.
  EXPECT_NE(get(port, "/auth/callback?state=x").find("State mismatch"), std::string::npos);
  EXPECT_TRUE(closed_by_listener(idle[0], 10s)) << "the oldest idle connection was dropped";
  for (int fd : idle) ::close(fd);
}

TEST(ListenerConnections, HundredsOfIdleClientsDoNotStarveTheCallback) {
  auto started = CallbackListener::start(kState, 0, {.request_line_limit = 60s, .read_limit = 60s});
  ASSERT_TRUE(started) << started.error().message;
  const int port = (*started)->port();
  std::vector<int> idle;
  // None of these sends a byte. Their descriptors belong to this process and count towards its
  // limit on open files, which matters if the number is raised.
  for (int i = 0; i < 400; ++i) idle.push_back(connect_to(port));
  const std::string page = get(port, "/auth/callback?code=c1&state=" + kState);
  EXPECT_NE(page.find("Authentication successful"), std::string::npos) << page;
  auto outcome = (*started)->wait(10s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->code, "c1");
  for (int fd : idle) ::close(fd);
}

TEST(ListenerConnections, AConnectionWithoutARequestLineIsDroppedEarly) {
  // The two limits lie far apart to show which one acts: a silent client must be gone within 20s,
  // long before the read limit of 60s.
  auto started = CallbackListener::start(kState, 0, {.request_line_limit = 100ms, .read_limit = 60s});
  ASSERT_TRUE(started) << started.error().message;
  const int silent = connect_to((*started)->port());
  EXPECT_TRUE(closed_by_listener(silent, 20s));
  ::close(silent);
}

TEST_F(Listener, StopClosesThePortAndEndsTheWait) {
  // The stop has to come from a second thread, since this one is blocked in the wait. Joining it
  // before the last request ensures that stop() has returned when the port is tried.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    listener_->stop();
  });
  EXPECT_EQ(listener_->wait(10s), std::nullopt);
  stopper.join();
  EXPECT_EQ(get(port_, "/auth/callback?state=x"), "");
}

TEST(ListenerPort, ATakenPortFailsWithTheSystemsText) {
  // This listener has to stay alive during the second start, because it is what holds the port.
  auto first = CallbackListener::start("s", 0);
  ASSERT_TRUE(first);
  auto second = CallbackListener::start("s", (*first)->port());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Address already in use");
}

}  // namespace
}  // namespace velquist::providers
