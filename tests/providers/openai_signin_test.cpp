// The whole OpenAI sign-in and the token refresh against a local OAuth fake and a fake browser.
#include "providers/openai_signin.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <thread>

#include "platform/url_encoding.h"
#include "provider_test_support.h"
#include "providers/callback_listener.h"
#include "providers/oauth_tokens.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace velquist::providers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::OAuthFake;
using velquist::testing::ScopedEnv;
using velquist::testing::TempDir;

// A file that cannot be opened reads as an empty string, so a page can be polled for before the
// browser has created it. The empty braces stand for the end-of-stream iterator.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The fake browser may still be saving the page when the sign-in has already answered.
std::string page_when_saved(const fs::path& path) {
  (void)velquist::testing::eventually([&] { return read_all(path).ends_with("</html>"); });
  // The file is read again after the wait, whatever its outcome, so a page that never got complete
  // shows up in the caller's own search of the text.
  return read_all(path);
}

class SignIn : public ::testing::Test {
 protected:
  // Points every address at the fake OAuth service. Port 0 lets the system pick a free port, so
  // tests do not collide with each other or with a real sign-in. The 20 s wait is an upper limit
  // and not a delay: a sign-in that gets its callback ends at once.
  void SetUp() override {
    config_.openai_authorize_url = fake_.authorize_url();
    config_.openai_token_url = fake_.token_url();
    config_.openai_client_id = fake_.client_id;
    config_.callback_port = 0;
    config_.browser = testing::fake_browser().string();
    config_.signin_wait = 20s;
  }
  // A query that cannot be parsed gives an empty map, which the size check in the test then
  // reports.
  std::map<std::string, std::string> authorize_query() const {
    std::map<std::string, std::string> q;
    if (auto pairs = platform::parse_query_unique(fake_.last_authorize_query()))
      q.insert(pairs->begin(), pairs->end());
    return q;
  }
  TempDir pages_;
  // Declared after pages_ because it uses that folder's path, and destroyed before it. The
  // variable has to be set before a sign-in starts the fake browser, which saves the pages it
  // receives there.
  ScopedEnv pages_env_{"FAKE_BROWSER_PAGES", pages_.path().string()};
  OAuthFake fake_;
  ProviderConfig config_;
};

// Follows a full sign-in: the browser brings back a code, the code is traded for OAuth tokens, and
// the id token is traded for an API key. The access token returned is that key and not the OAuth
// token.
TEST_F(SignIn, CodeAndKeyExchangeGiveTheCredential) {
  // Taken before the sign-in, so the real expiry lies a little later than before + 3600 s. The
  // 5000 ms tolerance below absorbs the time that the whole flow takes.
  const auto before = std::chrono::system_clock::now();
  const OAuthResult result = start_openai_oauth_with(config_);
  ASSERT_TRUE(result.success) << result.error.value_or("");
  EXPECT_EQ(result.email, "dev@example.com");
  EXPECT_EQ(result.access_token, "sk-exchanged-key");
  EXPECT_EQ(result.refresh_token, "refresh-1");
  EXPECT_EQ(result.error, std::nullopt);
  const auto expected =
      std::chrono::duration_cast<std::chrono::milliseconds>((before + 3600s).time_since_epoch()).count();
  EXPECT_NEAR(double(*result.expires_at), double(expected), 5000.0);
  EXPECT_NE(page_when_saved(pages_.path() / "callback.html").find("Authentication successful"),
            std::string::npos);

  // PKCE S256 with a 43-character verifier, a fresh 43-character state, nothing else sent.
  EXPECT_TRUE(fake_.verifier_matched());
  auto q = authorize_query();
  EXPECT_EQ(q.size(), 7u);
  EXPECT_EQ(q["scope"], "openid profile email offline_access");
  // A SHA-256 hash is 32 bytes, or 256 bits. Base64url holds 6 bits per character, so without
  // padding it takes 43 characters.
  EXPECT_EQ(q["code_challenge"].size(), 43u);
  EXPECT_EQ(q["state"].size(), 43u);
  EXPECT_TRUE(q["redirect_uri"].starts_with("http://localhost:") &&
              q["redirect_uri"].ends_with("/auth/callback"));
  // Parsing has already undone the escapes, so they can be checked just on the raw text. The scope
  // contains spaces and the redirect address contains ":" and "/", so finding none of them proves
  // that the values were encoded.
  const std::string raw = fake_.last_authorize_query();
  EXPECT_EQ(raw.find_first_of(" :/"), std::string::npos) << raw;

  // The order matters: form 0 trades the code and carries the verifier, form 1 trades the id token
  // for the key.
  const auto forms = fake_.token_forms();
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[0].at("code_verifier").size(), 43u);
  EXPECT_EQ(forms[1].at("requested_token"), "openai-api-key");
  EXPECT_EQ(forms[1].at("subject_token_type"), "urn:ietf:params:oauth:token-type:id_token");

  // The port is free again: a second sign-in can listen on it.
  config_.callback_port = std::uint16_t(std::stoi(q["redirect_uri"].substr(17)));
  auto again = start_openai_oauth_with(config_);
  EXPECT_TRUE(again.success) << again.error.value_or("");
  // The map q still holds the first sign-in's state, so this compares two separate runs.
  EXPECT_NE(fake_.last_state(), q["state"]);
}

// The browser first calls back with a wrong state and then with the right one. The first call gets
// an error page, but the listener must go on waiting, or any local page could end a sign-in by
// calling the port.
TEST_F(SignIn, AHostilePagesWrongStateDoesNotEndTheWait) {
  ScopedEnv hostile("FAKE_BROWSER_HOSTILE_FIRST", "1");
  const OAuthResult result = start_openai_oauth_with(config_);
  EXPECT_TRUE(result.success) << result.error.value_or("");
  EXPECT_NE(page_when_saved(pages_.path() / "hostile.html").find("State mismatch"), std::string::npos);
  EXPECT_NE(page_when_saved(pages_.path() / "callback.html").find("Authentication successful"),
            std::string::npos);
}

// The access token is chosen in steps: the exchanged key if there is one, else the OAuth access
// token, else failure. A refused key exchange is therefore not an error, and it is not tried
// without an id token. A refused or unreadable answer to the code ends the sign-in, with the
// server's status and body in the message for a refusal.
TEST_F(SignIn, TokenStepsFallBackOrFailWithTheirMessages) {
  struct Case {
    const char* name;
    int code_status;
    std::string code_body;
    int exchange_status;
    std::string exchange_body;
    std::string expected;  // the OAuthResult without expiresAt
  };
  // The expected email comes from this token's claim, so an answer without an id token gives a
  // null email.
  const std::string id_token = testing::id_token_with(R"({"email":"dev@example.com"})");
  const Case cases[] = {
      {"exchange_refused_keeps_oauth_token", 200, "", 401, R"({"error":"nope"})",
       R"({"success":true,"email":"dev@example.com","accessToken":"oauth-access-1","refreshToken":"refresh-1","error":null})"},
      {"exchange_without_key_keeps_oauth_token", 200, "", 200, "{}",
       R"({"success":true,"email":"dev@example.com","accessToken":"oauth-access-1","refreshToken":"refresh-1","error":null})"},
      {"no_id_token_no_exchange", 200, R"({"access_token":"a","expires_in":60})", 200, "",
       R"({"success":true,"email":null,"accessToken":"a","refreshToken":null,"error":null})"},
      {"nothing_to_return", 200, R"({"refresh_token":"r","id_token":")" + id_token + R"("})", 200, "{}",
       R"({"success":false,"email":"dev@example.com","accessToken":null,"refreshToken":"r","error":"No access token received"})"},
      {"code_refused", 400, R"({"error":"invalid_grant"})", 200, "",
       R"({"success":false,"email":null,"accessToken":null,"refreshToken":null,)"
       R"("error":"Token exchange failed (400 Bad Request): {\"error\":\"invalid_grant\"}"})"},
      {"unreadable_answer", 200, R"({"access_token":5})", 200, "",
       R"({"success":false,"email":null,"accessToken":null,"refreshToken":null,)"
       R"("error":"Failed to parse token response: invalid type: number, expected a string for field `access_token`"})"},
  };
  for (const auto& c : cases) {
    fake_.code_status = c.code_status;
    fake_.code_body = c.code_body;
    fake_.exchange_status = c.exchange_status;
    fake_.exchange_body = c.exchange_body;
    Json answer = to_json(start_openai_oauth_with(config_));
    // The expiry depends on the clock, so it is taken out before the rest is compared as exact
    // text.
    answer.erase("expiresAt");
    EXPECT_EQ(answer.dump(), c.expected) << c.name;
  }
}

// The steps share one config_ and change it as they go, so each relies on the fields that the step
// before has set or restored.
TEST_F(SignIn, EndsEarlyWhenItCannotListenOpenOrIsNotConfigured) {
  // Takes a free port and keeps it until the test ends, since holder lives that long. Port 0
  // cannot clash, so the real number is read back and given to the sign-in.
  auto holder = CallbackListener::start("another sign-in", 0);
  ASSERT_TRUE(holder) << holder.error().message;
  config_.callback_port = (*holder)->port();
  EXPECT_EQ(start_openai_oauth_with(config_).error,
            "Failed to start callback server: Address already in use");
  // This has to come before the step that runs the fake browser below. It shows that the listener
  // is started before the browser, so a taken port never leaves the user on a page that cannot
  // come back.
  EXPECT_TRUE(fake_.last_authorize_query().empty());  // no browser was opened

  config_.callback_port = 0;
  config_.browser = "/nonexistent/browser";
  EXPECT_TRUE(start_openai_oauth_with(config_).error->starts_with("Failed to open browser: "));

  config_.browser = "/bin/true";  // opens nothing: nobody comes back
  // This step runs the wait out in full, so it is cut to 200 ms here and put back to 20 s before
  // the next real browser run.
  config_.signin_wait = 200ms;
  EXPECT_EQ(to_json(start_openai_oauth_with(config_)).dump(),
            R"({"success":false,"email":null,"accessToken":null,"refreshToken":null,"expiresAt":null,)"
            R"("error":"OAuth timed out or was cancelled"})");

  // Set from here to the end of the test, so that the fake browser comes back with an error
  // instead of a code. That error text becomes the message unchanged.
  ScopedEnv declined("FAKE_BROWSER_DECLINE", "access_denied");
  config_.browser = testing::fake_browser().string();
  config_.signin_wait = 20s;
  EXPECT_EQ(start_openai_oauth_with(config_).error, "access_denied");

  // An empty client id is reported by the sign-in and by the refresh with the same message.
  config_.openai_client_id.clear();
  EXPECT_EQ(start_openai_oauth_with(config_).error, "OpenAI sign-in is not configured");
  EXPECT_EQ(refresh_openai_token_with("r", config_).error, "OpenAI sign-in is not configured");
}

// A refresh makes two requests like a sign-in: one for new tokens, then one that trades the id
// token for an API key, which is what access_token holds.
TEST_F(SignIn, RefreshReturnsTheNewTokenAndTheRotatedRefreshToken) {
  auto r = refresh_openai_token_with("refresh-1", config_);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.access_token, "sk-exchanged-key");
  EXPECT_EQ(r.refresh_token, "refresh-2");
  ASSERT_TRUE(r.expires_at);
  const auto forms = fake_.token_forms();
  ASSERT_EQ(forms.size(), 2u);
  // The whole form is compared, so an additional field would fail too. The scope here has no
  // "offline_access", unlike the one sent at sign-in.
  EXPECT_EQ(forms[0], (std::map<std::string, std::string>{{"grant_type", "refresh_token"},
                                                          {"client_id", fake_.client_id},
                                                          {"refresh_token", "refresh-1"},
                                                          {"scope", "openid profile email"}}));

  // A refresh token equal to the one sent is reported as null, so a value in that field means that
  // the stored token must be replaced. With no lifetime in the answer the expiry is null as well.
  fake_.refresh_body = R"({"access_token":"a2","refresh_token":"refresh-1"})";  // not rotated
  EXPECT_EQ(to_json(refresh_openai_token_with("refresh-1", config_)).dump(),
            R"({"success":true,"accessToken":"a2","expiresAt":null,"error":null,"refreshToken":null})");
  // The refused key exchange falls back to the refreshed OAuth token, by the same rule as at
  // sign-in.
  fake_.exchange_status = 403;
  fake_.refresh_body = "";
  EXPECT_EQ(refresh_openai_token_with("refresh-1", config_).access_token, "oauth-access-2");
  fake_.refresh_status = 400;
  fake_.refresh_body = R"({"error":"invalid_grant"})";
  EXPECT_EQ(
      to_json(refresh_openai_token_with("refresh-1", config_)).dump(),
      R"({"success":false,"accessToken":null,"expiresAt":null,)"
      R"("error":"Refresh failed (400 Bad Request): {\"error\":\"invalid_grant\"}","refreshToken":null})");
  // Nothing is expected to listen on port 1, so no answer arrives. That is worded "Refresh request
  // failed", apart from "Refresh failed" with a status, which reports an answer from the server.
  config_.openai_token_url = "http://127.0.0.1:1/oauth/token";
  EXPECT_TRUE(refresh_openai_token_with("refresh-1", config_).error->starts_with("Refresh request failed: "));
}

// Servers send what they like as expires_in: the expiry never wraps past the clock's range.
TEST(TokenExpiry, LifetimesPastTheClockSaturate) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(expiry_from_now(std::nullopt), std::nullopt);
  const auto hour = expiry_from_now(3600);
  ASSERT_TRUE(hour);
  // 3600 s are 3,600,000 ms. The upper bound leaves 100 s for a slow run between reading the clock
  // and the call.
  EXPECT_GE(*hour, now + 3'600'000);
  EXPECT_LT(*hour, now + 3'700'000);
  // The two values overflow at different steps. 9223372036854775 s times 1000 is
  // 9223372036854775000, which still fits with 807 to spare, so it is adding the current time that
  // goes past the maximum. For kMax the multiplication by 1000 is already too large.
  EXPECT_EQ(expiry_from_now(9223372036854775), kMax);
  EXPECT_EQ(expiry_from_now(kMax), kMax);
  const auto past = expiry_from_now(std::numeric_limits<std::int64_t>::min());
  ASSERT_TRUE(past);
  EXPECT_GE(*past, now);  // a negative lifetime is an expiry now, not a wrap
  EXPECT_LT(*past, now + 60'000);
}

// The fixed pair pins the hash and its encoding to the standard, which a check against the code's
// own output could not do.
TEST(Pkce, ChallengeIsTheS256OfTheVerifierAndEachCallIsFresh) {
  // RFC 7636's example pair.
  EXPECT_EQ(pkce_challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const auto a = generate_pkce_pair(), b = generate_pkce_pair();
  // 43 characters is also the shortest verifier that RFC 7636 allows.
  EXPECT_EQ(a.verifier.size(), 43u);
  EXPECT_NE(a.verifier, b.verifier);
  // The challenge must belong to the verifier in the same pair, since the server hashes the
  // verifier it gets and compares the two.
  EXPECT_EQ(pkce_challenge_of(a.verifier), a.challenge);
  EXPECT_NE(generate_oauth_state(), generate_oauth_state());
}

}  // namespace
}  // namespace velquist::providers
