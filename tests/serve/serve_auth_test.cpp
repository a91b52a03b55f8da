// The serve-mode checks read from plain header texts: the token as a bearer, in the session
// cookie or in the redirect's query, and the Host that names this server. Hostile forms included.
#include "shell/serve/serve_auth.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velquist::shell {
namespace {

// Feeds literal header and query strings to the serve_auth functions and compares what comes back
// with expected values, without a server or a socket. The tests share a fixed port, a fixed token
// and the cookie name derived from that port; none of these change, so the tests can run in any
// order. The tables are walked with EXPECT checks, so one failing row is reported with its text
// and the rows after it still run.
constexpr std::uint16_t kPort = 43117;
const std::string kToken = "3f2a9c7e10d54b8a96e1c0ffee42d00d3f2a9c7e10d54b8a96e1c0ffee42d00d";
const std::string kCookie = serve_cookie_name(kPort);

TEST(ServeAuth, TokensAreFreshLowerCaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto token = make_serve_token();
    // Stops the test when no token could be made, because the lines below dereference the result.
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->size(), 64u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  // The set merges equal strings, so a size of 8 after 8 draws means that no token came twice.
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(kCookie, "velquist_43117");
  EXPECT_EQ(serve_session_cookie(kCookie, "t"), "velquist_43117=t; HttpOnly; SameSite=Strict; Path=/");
}

TEST(ServeAuth, TheTokenCountsAsABearerOrInOurCookieOnly) {
  struct Case {
    const char* name;
    std::string authorization;
    std::vector<std::string> cookies;
    bool authorised;
  };
  // The scheme name matches in any case and blanks around the token are dropped, but the token
  // itself must match exactly: 63 of its 64 characters fail, and so does one extra. Each string in
  // the cookie list stands for a separate Cookie header. The last row shows that a wrong bearer
  // does not cancel a right cookie.
  const Case cases[] = {
      {"nothing", "", {}, false},
      {"bearer", "Bearer " + kToken, {}, true},
      {"bearer in any case, padded", "bEARER \t" + kToken + " ", {}, true},
      {"other scheme", "Basic " + kToken, {}, false},
      {"scheme without a space", "Bearer" + kToken, {}, false},
      {"bare token", kToken, {}, false},
      {"wrong token", "Bearer " + std::string(64, '0'), {}, false},
      {"token cut short", "Bearer " + kToken.substr(0, 63), {}, false},
      {"token with more after it", "Bearer " + kToken + "0", {}, false},
      {"token upper-cased",
       "Bearer 3F2A9C7E10D54B8A96E1C0FFEE42D00D3F2A9C7E10D54B8A96E1C0FFEE42D00D",
       {},
       false},
      {"empty bearer", "Bearer ", {}, false},
      {"bearer with a NUL", "Bearer " + kToken + std::string(1, '\0'), {}, false},
      {"cookie", "", {kCookie + "=" + kToken}, true},
      {"cookie among others", "", {"theme=dark; " + kCookie + "=" + kToken + "; lang=en"}, true},
      {"cookie in a second Cookie header", "", {"theme=dark", kCookie + "=" + kToken}, true},
      {"cookie of another port", "", {"velquist_1=" + kToken}, false},
      {"cookie whose name only ends with ours", "", {"x" + kCookie + "=" + kToken}, false},
      {"cookie name in another case", "", {"VELQUIST_43117=" + kToken}, false},
      {"cookie with a wrong token", "", {kCookie + "=nope"}, false},
      {"cookie without a value", "", {kCookie}, false},
      {"cookie with the token quoted", "", {kCookie + "=\"" + kToken + "\""}, false},
      {"wrong bearer, right cookie", "Bearer nope", {kCookie + "=" + kToken}, true},
  };
  for (const auto& c : cases) {
    // The views point into the strings of the current row, which outlives the call.
    std::vector<std::string_view> cookies(c.cookies.begin(), c.cookies.end());
    EXPECT_EQ(carries_token({c.authorization, cookies}, kCookie, kToken), c.authorised) << c.name;
  }
}

TEST(ServeAuth, TheRedirectQueryCarriesTheToken) {
  struct Case {
    std::string query;
    std::optional<std::string> token;
  };
  // Names match whole and in exact case, and the first of two tokens wins. An empty value still
  // counts as present, unlike a missing one.
  const Case cases[] = {
      {"token=abc", "abc"},           {"x=1&token=abc&y=2", "abc"}, {"token=", ""},
      {"token=abc&token=def", "abc"}, {"", std::nullopt},           {"tokens=abc", std::nullopt},
      {"xtoken=abc", std::nullopt},   {"token", std::nullopt},      {"TOKEN=abc", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = query_token(c.query);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.token) << c.query;
  }
}

TEST(ServeAuth, OnlyALoopbackHostOnOurPortIsServed) {
  struct Case {
    std::string host;
    std::optional<std::string> origin;
  };
  // Case and outer blanks are normalised, so " localhost:43117\t" yields the plain origin. The
  // port must match as written: 043117 is refused though it is the same number. The explicit
  // length 16 keeps the NUL after the 15 visible characters.
  const Case cases[] = {
      {"127.0.0.1:43117", "http://127.0.0.1:43117"},
      {"localhost:43117", "http://localhost:43117"},
      {"LocalHost:43117", "http://localhost:43117"},
      {" localhost:43117\t", "http://localhost:43117"},
      {"", std::nullopt},
      {"localhost", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"localhost:43118", std::nullopt},
      {"localhost:043117", std::nullopt},
      {"localhost:431170", std::nullopt},
      {"localhost.:43117", std::nullopt},
      {"localhost:43117.evil.example", std::nullopt},
      {"evil.example:43117", std::nullopt},
      {"127.0.0.1.evil.example:43117", std::nullopt},
      {"127.1:43117", std::nullopt},
      {"[::1]:43117", std::nullopt},
      {"user@localhost:43117", std::nullopt},
      {"localhost:43117/", std::nullopt},
      {"localhost:43117\r\nX: y", std::nullopt},
      {std::string("localhost:43117\0", 16), std::nullopt},
      {"localhost :43117", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(served_origin(c.host, kPort), c.origin) << c.host;
}

}  // namespace
}  // namespace velquist::shell
