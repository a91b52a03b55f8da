// A sentinel key and token go through every command that handles secrets, against services
// that misbehave in every way we know; none may show up in an answer (other than the tokens a
// sign-in is meant to hand back), a log line, or any file under the temporary home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/migrations.h"
#include "db/sql_registry.h"
#include "dispatch/dispatch_support.h"
#include "provider_test_support.h"
#include "support/local_http.h"
#include "support/scoped_env.h"

namespace velquist::providers {
namespace {

namespace fs = std::filesystem;
using velquist::testing::LocalHttpServer;
using velquist::testing::LocalRequest;
using velquist::testing::LocalResponse;
using velquist::testing::ScopedEnv;

const std::string kKey = "sk-SENTINEL-4f1c9a";
const std::string kToken = "rt-SENTINEL-77d0e2";

// Every way a service can answer badly, chosen by a counter, each echoing what it was sent.
LocalResponse misbehave(const LocalRequest& request, int n) {
  const std::string echoed =
      request.target + " " + request.body + " " +
      (request.headers.count("authorization") ? request.headers.at("authorization") : "") +
      (request.headers.count("x-api-key") ? request.headers.at("x-api-key") : "");
  switch (n % 4) {
    case 0:
      return {200, "OK", {}, "not json: " + echoed};
    case 1:
      return {401, "Unauthorized", {}, echoed};
    case 2:
      return {302, "Found", {{"Location", "https://127.0.0.1:1/?" + echoed}}, echoed};
    default:
      return {200, "OK", {}, R"({"data":[{"id":{"x":")" + kKey + R"("}}]})"};
  }
}

bool holds_secret(std::string_view text) {
  return text.find("SENTINEL") != std::string_view::npos;
}

class SecretSweep : public app::testing::DispatchTest {
 protected:
  int counter_ = 0;
  LocalHttpServer services_{[this](const LocalRequest& r) { return misbehave(r, counter_++); }};
  ScopedEnv openai_{"VELQUIST_OPENAI_BASE_URL", services_.url("")};
  ScopedEnv anthropic_{"VELQUIST_ANTHROPIC_BASE_URL", services_.url("")};
  ScopedEnv openrouter_{"VELQUIST_OPENROUTER_BASE_URL", services_.url("")};
  ScopedEnv google_{"VELQUIST_GOOGLE_BASE_URL", services_.url("")};
  ScopedEnv token_{"VELQUIST_OPENAI_TOKEN_URL", services_.url("/oauth/token")};
  ScopedEnv client_{"VELQUIST_OPENAI_CLIENT_ID", "app_0123456789abcdefghijklmn"};
};

TEST_F(SecretSweep, NoKeyOrTokenInAnswersLogsOrFiles) {
  ::testing::internal::CaptureStderr();
  std::vector<std::string> answers;
  auto record = [&](Result<Json> r) { answers.push_back(r ? r->dump() : "error: " + r.error().message); };

  for (int round = 0; round < 4; ++round) {
    for (const char* provider : {"openai", "anthropic", "openrouter", "google"}) {
      record(app::testing::call(dispatcher_, "validate_api_key",
                                Json{{"provider", provider}, {"apiKey", kKey}}));
    }
    for (const char* provider : {"openai", "anthropic"}) {
      record(app::testing::call(dispatcher_, "fetch_provider_models",
                                Json{{"provider", provider}, {"apiKey", kKey}}));
    }
    record(app::testing::call(dispatcher_, "refresh_openai_token", Json{{"refreshToken", kToken}}));
  }
  for (const std::string& bad : {kKey + "\r\nX: y", kKey + "\x01"}) {
    record(
        app::testing::call(dispatcher_, "validate_api_key", Json{{"provider", "openai"}, {"apiKey", bad}}));
  }
  {
    // No service at all: the transport's own failure text, with the key in Google's address.
    ScopedEnv closed("VELQUIST_GOOGLE_BASE_URL", "http://127.0.0.1:1");
    ScopedEnv closed_token("VELQUIST_OPENAI_TOKEN_URL", "http://127.0.0.1:1/oauth/token");
    record(
        app::testing::call(dispatcher_, "validate_api_key", Json{{"provider", "google"}, {"apiKey", kKey}}));
    record(app::testing::call(dispatcher_, "refresh_openai_token", Json{{"refreshToken", kToken}}));
  }
  // A credential row points at the vault; validating it reads the row and nothing else.
  auto sql = std::make_shared<db::SqlPoolRegistry>();
  ASSERT_TRUE(app_.state->manage(sql));
  {
    sql->register_migrations(app::kDatabaseKey, app::build_migrations());
    ASSERT_TRUE(sql->load(app::kDatabaseKey));
    ASSERT_TRUE(sql->execute(
        app::kDatabaseKey,
        "INSERT INTO identities (id, name, created_at, updated_at) VALUES ('i', 'n', 1, 1)", Json::array()));
    ASSERT_TRUE(sql->execute(
        app::kDatabaseKey,
        "INSERT INTO provider_credentials (id, identity_id, provider, auth_type, vault_ref, "
        "display_name, created_at, updated_at) VALUES ('c', 'i', 'openai', 'api_key', 'cred-c', 'k', 1, 1)",
        Json::array()));
    record(app::testing::call(dispatcher_, "validate_credential", Json{{"credentialId", "c"}}));
  }
  const std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_GT(answers.size(), 30u);
  for (const auto& answer : answers) EXPECT_FALSE(holds_secret(answer)) << answer;
  EXPECT_FALSE(holds_secret(log)) << log;
  for (const auto& entry : fs::recursive_directory_iterator(home_.root())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(holds_secret(bytes)) << entry.path();
  }
  // The services did get the secrets: the sweep would be empty otherwise.
  EXPECT_GT(counter_, 20);
}

}  // namespace
}  // namespace velquist::providers
