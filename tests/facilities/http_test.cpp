/*
 * Drives the HTTP facility against a local server and checks both what was sent and what came
 * back. A request takes three calls tied together by a request id: "fetch" stores the
 * configuration, "fetch_send" performs it and answers status and headers, and "fetch_read_body"
 * hands over the bytes. The server echoes method and body, so one answer shows what arrived.
 */
#include "shell/facilities/http.h"

#include <gtest/gtest.h>

#include "call_helpers.h"
#include "support/local_http.h"

namespace velquist::shell {
namespace {

using velquist::testing::call_facility;
using velquist::testing::LocalHttpServer;
using velquist::testing::LocalRequest;
using velquist::testing::LocalResponse;

LocalResponse route(const LocalRequest& request) {
  // The redirect carries its own body, "moved", so a test can tell the 302 answer itself from the
  // page it points to.
  if (request.target == "/hop") return {302, "Found", {{"Location", "/echo"}}, "moved"};
  return {201, "Created", {{"X-Reply", "yes"}}, request.method + ":" + request.body};
}

// Headers arrive as an array of name and value pairs. The match is case-sensitive, the first hit
// wins, and a missing header gives an empty string.
std::string header(const Json& headers, std::string_view name) {
  for (const auto& pair : headers) {
    if (pair[0] == name) return pair[1];
  }
  return "";
}

struct Fetched {
  Json response;
  std::string body;
};

Fetched fetch(HttpFacility& http, Json config) {
  auto rid = call_facility(http, "fetch", {{"clientConfig", std::move(config)}});
  EXPECT_TRUE(rid) << rid.error().message;
  auto response = call_facility(http, "fetch_send", {{"rid", *rid}});
  EXPECT_TRUE(response) << response.error().message;
  auto body = call_facility(http, "fetch_read_body", {{"rid", *rid}});
  EXPECT_TRUE(body) << body.error().message;
  std::string text;
  // The body is a JSON array of byte numbers; the cast turns each back into one character, so 104
  // and 105 become "hi".
  for (const auto& b : *body) text.push_back(static_cast<char>(b.get<int>()));
  return {*response, text};
}

TEST(HttpFacility, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  LocalHttpServer server(route);
  HttpFacility http;
  // The lower-case method must reach the server as "POST", and the bytes 104, 105 as "hi", which
  // gives the echo "POST:hi".
  auto got = fetch(http, {{"method", "post"},
                          {"url", server.url("/echo")},
                          {"headers", {{"X-Token", "abc"}, {"Content-Type", "text/plain"}}},
                          {"data", {104, 105}}});
  EXPECT_EQ(got.response["status"], 201);
  EXPECT_EQ(got.response["statusText"], "Created");
  EXPECT_EQ(header(got.response["headers"], "X-Reply"), "yes");
  EXPECT_EQ(got.body, "POST:hi");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers.at("x-token"), "abc");
  // The body is handed out once; the request id is then gone.
  EXPECT_FALSE(call_facility(http, "fetch_read_body", {{"rid", got.response["rid"]}}));
}

TEST(HttpFacility, FollowsRedirectsOnlyWhenAsked) {
  LocalHttpServer server(route);
  HttpFacility http;
  auto plain = fetch(http, {{"url", server.url("/hop")}});
  EXPECT_EQ(plain.response["status"], 302);
  EXPECT_EQ(plain.body, "moved");
  // The limit of 3 leaves room for the single hop. The reported url is then the final address, and
  // the echo "GET:" shows the default method with an empty body.
  auto followed = fetch(http, {{"url", server.url("/hop")}, {"maxRedirections", 3}});
  EXPECT_EQ(followed.response["status"], 201);
  EXPECT_EQ(followed.response["url"], server.url("/echo"));
  EXPECT_EQ(followed.body, "GET:");
}

TEST(HttpFacility, RefusesOtherSchemesAndHeaderInjection) {
  HttpFacility http;
  for (Json config : {Json{{"url", "file:///etc/passwd"}},
                      Json{{"url", "http://127.0.0.1:9/"}, {"headers", {{"X-A", "b\r\nX-Injected: 1"}}}}}) {
    // Starting the request succeeds even with a bad configuration; the refusal comes from
    // fetch_send, so the id must be valid before the second call is judged.
    auto rid = call_facility(http, "fetch", {{"clientConfig", config}});
    ASSERT_TRUE(rid);
    EXPECT_FALSE(call_facility(http, "fetch_send", {{"rid", *rid}})) << config.dump();
  }
}

}  // namespace
}  // namespace velquist::shell
