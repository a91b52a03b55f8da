/*
 * Gives provider tests executable scripts, ID tokens, raw loopback requests and a sign-in service
 * that keeps state between requests. An authorize request leaves its challenge, state and redirect
 * address in members, and a later code redemption is checked against them, so a second authorize
 * request replaces what the first one left. The request handler and the getters take the same
 * mutex, and the getters return copies, so a test can look at what was seen while the server is
 * still answering.
 */
#include "provider_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "platform/url_encoding.h"
#include "providers/base64url.h"
#include "providers/oauth_tokens.h"

namespace velquist::providers::testing {

namespace fs = std::filesystem;
using velquist::testing::LocalRequest;
using velquist::testing::LocalResponse;

void write_program(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so the script is
  // complete before it is made executable and run.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

std::string id_token_with(const std::string& payload_json) {
  // Only the middle part varies: header and signature are constants, so equal payloads give equal
  // tokens.
  return "eyJhbGciOiJub25lIn0." + base64url_encode(payload_json) + ".c2ln";
}

std::string raw_request(int port, const std::string& request, std::chrono::milliseconds limit) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  // One deadline covers the whole answer, not each read: with a limit of 5 s, bytes that arrive
  // after 3 s leave about 2 s for the rest.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than a millisecond left counts as none. A negative value
    // must not reach poll, which would then wait without end.
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, int(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the peer closed the connection, a negative value an error; both end the loop, and
    // what has arrived so far is the answer.
    if (n <= 0) break;
    answer.append(buf, std::size_t(n));
  }
  ::close(fd);
  return answer;
}

fs::path fake_browser() {
  return fs::path(VELQUIST_FIXTURES_DIR) / "providers" / "fake_browser.sh";
}

// The server is declared as the last member, so it starts after the mutex and the strings its
// handler uses are built, and is destroyed before them.
OAuthFake::OAuthFake() : server_([this](const LocalRequest& request) { return handle(request); }) {}

std::vector<std::map<std::string, std::string>> OAuthFake::token_forms() const {
  std::lock_guard lock(mutex_);
  return forms_;
}
std::string OAuthFake::last_challenge() const {
  std::lock_guard lock(mutex_);
  return challenge_;
}
std::string OAuthFake::last_state() const {
  std::lock_guard lock(mutex_);
  return state_;
}
std::string OAuthFake::last_authorize_query() const {
  std::lock_guard lock(mutex_);
  return authorize_query_;
}
bool OAuthFake::verifier_matched() const {
  std::lock_guard lock(mutex_);
  return verifier_matched_;
}

LocalResponse OAuthFake::handle(const LocalRequest& request) {
  std::lock_guard lock(mutex_);
  const auto question = request.target.find('?');
  // Without a '?' the position is npos and substr keeps the whole target; "/oauth/authorize?a=b"
  // gives "/oauth/authorize".
  const std::string path = request.target.substr(0, question);
  auto json = [](int status, std::string body) {
    return LocalResponse{status,
                         status == 200 ? "OK" : "Bad Request",
                         {{"Content-Type", "application/json"}},
                         std::move(body)};
  };
  if (request.method == "GET" && path == "/oauth/authorize") {
    authorize_query_ = question == std::string::npos ? "" : request.target.substr(question + 1);
    std::map<std::string, std::string> q;
    if (auto pairs = platform::parse_query_unique(authorize_query_)) q.insert(pairs->begin(), pairs->end());
    // Recorded before the checks below, so a refused request can be inspected too. A missing
    // parameter reads as an empty string.
    challenge_ = q["code_challenge"];
    state_ = q["state"];
    redirect_uri_ = q["redirect_uri"];
    if (q["client_id"] != client_id || q["code_challenge_method"] != "S256" || q["response_type"] != "code") {
      return json(400, R"({"error":"invalid_request"})");
    }
    return {302, "Found", {{"Location", redirect_uri_ + "?code=auth-code-1&state=" + state_}}, ""};
  }
  if (request.method != "POST" || path != "/oauth/token") return {404, "Not Found", {}, ""};
  std::map<std::string, std::string> form;
  if (auto pairs = platform::parse_query_unique(request.body)) form.insert(pairs->begin(), pairs->end());
  // Stored before any check, so refused requests are listed as well. It is a copy: the empty
  // entries that form[...] adds below for missing fields do not show up in it.
  forms_.push_back(form);
  const std::string id_token = id_token_with(R"({"email":")" + email + R"("})");
  if (form["grant_type"] == "authorization_code") {
    // Kept apart from the answer, so a test can tell a wrong verifier from a wrong code, client or
    // redirect address.
    verifier_matched_ = pkce_challenge_of(form["code_verifier"]) == challenge_;
    if (!verifier_matched_ || form["code"] != "auth-code-1" || form["redirect_uri"] != redirect_uri_ ||
        form["client_id"] != client_id) {
      return json(400, R"({"error":"invalid_grant"})");
    }
    // The configured answers come after the checks: a wrong verifier gets invalid_grant even when
    // code_status is 500.
    if (code_status != 200) return json(code_status, code_body);
    if (!code_body.empty()) return json(200, code_body);
    return json(200, R"({"access_token":"oauth-access-1","refresh_token":"refresh-1","id_token":")" +
                         id_token + R"(","expires_in":600})");
  }
  if (form["grant_type"] == "urn:ietf:params:oauth:grant-type:token-exchange") {
    return json(exchange_status, exchange_body);
  }
  if (form["grant_type"] == "refresh_token") {
    // The refresh token that was sent is not compared with anything here; it can be read from
    // token_forms().
    if (refresh_status != 200) return json(refresh_status, refresh_body);
    if (!refresh_body.empty()) return json(200, refresh_body);
    return json(200, R"({"access_token":"oauth-access-2","refresh_token":"refresh-2","id_token":")" +
                         id_token + R"(","expires_in":900})");
  }
  return json(400, R"({"error":"unsupported_grant_type"})");
}

}  // namespace velquist::providers::testing
