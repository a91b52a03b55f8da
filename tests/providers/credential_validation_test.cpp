/*
 * Checks the verdict given on a stored credential: its status, message, remedy and whether it
 * blocks. The first tests call validate_row with a hand-made row and a context that fixes the
 * clock, so the limits can be hit exactly. A table of cases then covers logins that are judged by
 * a file in a configuration folder. The last fixture goes through validate_credential, which looks
 * the row up by id in a migrated database and uses the real clock and a temporary home folder.
 */
#include "providers/credential_validation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/migrations.h"
#include "db/sql_registry.h"
#include "support/temp_home.h"

namespace velquist::providers {
namespace {

namespace fs = std::filesystem;
using velquist::testing::TempDir;
using velquist::testing::TempHome;

// Parent folders are made first because an ofstream does not create them. The stream is a
// temporary, so the text is flushed and closed before the function returns.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The values are given by position and must follow the field order of CredentialRow. The last four
// start unset; tests fill in token_expires_at or config_dir where they need it.
CredentialRow row(std::string auth_type, std::string provider) {
  return {std::move(auth_type), std::move(provider), "cred-x",    std::nullopt,
          std::nullopt,         std::nullopt,        std::nullopt};
}

TEST(CredentialRules, OauthExpiryNeedsMoreThanFiveMinutesLeft) {
  // Times are in milliseconds and the clock stands at 1,000,000. Five minutes are 300,000, so an
  // expiry of 1,300,000 leaves exactly five minutes and is refused, while 1,300,001 is accepted.
  const ValidationContext at{std::nullopt, 1'000'000, {}};
  auto oauth = row("codex_oauth", "openai");
  EXPECT_EQ(to_json(validate_row(oauth, at)).dump(),
            R"({"status":"expired","message":"OpenAI OAuth token has no expiry set",)"
            R"("remediation":"Re-authenticate with OpenAI","blocking":true})");
  oauth.token_expires_at = 1'300'000;
  EXPECT_EQ(validate_row(oauth, at).message, "OpenAI OAuth token expired or expiring soon");
  oauth.token_expires_at = 1'300'001;
  EXPECT_EQ(
      to_json(validate_row(oauth, at)).dump(),
      R"({"status":"valid","message":"OpenAI OAuth token active","remediation":null,"blocking":false})");
  EXPECT_EQ(to_json(validate_row(row("api_key", "openai"), at)).dump(),
            R"({"status":"valid","message":"API key validation deferred to frontend",)"
            R"("remediation":"Re-enter key in credential settings","blocking":false})");
  // A pair of type and provider without a rule still gets a verdict, with a message that names
  // what was not recognised.
  EXPECT_EQ(validate_row(row("detected", "opencode"), at).message,
            "No validation for detected opencode provider");
  EXPECT_EQ(validate_row(row("oauth", "google"), at).message, "No validation for auth type: oauth");
}

// One login file and the verdict expected for it. A null text and an empty object are different
// cases: the first means the file is absent, the second that it holds no login.
struct LoginFileCase {
  const char* provider;
  const char* file;  // under the configuration folder
  const char* text;  // nullptr: no file
  const char* status;
  const char* message;  // "{}" stands for the file's path
};

class DetectedLogin : public ::testing::TestWithParam<LoginFileCase> {
 protected:
  TempDir dir_;
};

TEST_P(DetectedLogin, IsCheckedByItsLoginFileAndNeverBlocks) {
  const auto& c = GetParam();
  const fs::path file = dir_.path() / c.file;
  if (c.text) write_file(file, c.text);
  auto credential = row("detected", c.provider);
  credential.config_dir = dir_.path().string();
  auto v = validate_row(credential, {std::nullopt, 0, {}});
  std::string message = c.message;
  // The temporary folder is known only at run time, so the table holds a placeholder that is
  // filled in here.
  if (auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, file.string());
  EXPECT_EQ(v.status, c.status);
  EXPECT_EQ(v.message, message);
  EXPECT_FALSE(v.blocking);
  // A remedy is offered exactly when the status is not valid.
  EXPECT_EQ(v.remediation.has_value(), std::string(c.status) != "valid");
}

// The edges are in the contents. An oauthAccount of 7 counts as a login since it is not null, and
// an empty tokens object is enough for Codex. Text after the JSON value spoils the file, which
// then reads as having no tokens. For Cursor an email alone does not do; an authId or an
// accessToken does.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectedLogin,
    ::testing::Values(
        LoginFileCase{"anthropic", ".claude.json", R"({"oauthAccount":7})", "valid",
                      "Claude Code login active"},
        LoginFileCase{"anthropic", ".claude.json", R"({"oauthAccount":null})", "expired",
                      "Claude Code OAuth account not found in config"},
        LoginFileCase{"anthropic", ".claude.json", nullptr, "expired", "Config file not found: {}"},
        LoginFileCase{"openai", "auth.json", R"({"tokens":{}} trailing)", "expired",
                      "Codex CLI tokens not found in auth file"},
        LoginFileCase{"openai", "auth.json", nullptr, "expired", "Auth file not found: {}"},
        LoginFileCase{"openai", "auth.json", R"({"tokens":{}})", "valid", "Codex CLI login active"},
        LoginFileCase{"cursor", "cli-config.json", R"({"authInfo":{"email":"a@b"}})", "expired",
                      "Cursor CLI auth not found in config"},
        LoginFileCase{"cursor", "cli-config.json", R"({"authInfo":{"authId":"u"}})", "valid",
                      "Cursor CLI login active"},
        LoginFileCase{"cursor", "cli-config.json", R"({"accessToken":"t"})", "valid",
                      "Cursor CLI login active"}));

// Each test starts with a migrated database and one identity. Migrations are registered before the
// load, and the insert needs the tables they make. The identity 'i1' is the one that add() ties
// its credentials to.
class ValidateCredential : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_->register_migrations(app::kDatabaseKey, app::build_migrations());
    ASSERT_TRUE(registry_->load(app::kDatabaseKey));
    exec("INSERT INTO identities (id, name, created_at, updated_at) VALUES ('i1', 'Work', 1, 1)");
  }
  void exec(const std::string& sql, Json values = Json::array()) {
    // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
    auto r = registry_->execute(app::kDatabaseKey, sql, values);
    ASSERT_TRUE(r) << r.error().message;
  }
  void add(const std::string& id, const std::string& provider, const std::string& auth_type) {
    exec(
        "INSERT INTO provider_credentials (id, identity_id, provider, auth_type, display_name, created_at, "
        "updated_at) "
        "VALUES (?, 'i1', ?, ?, 'x', 1, 1)",
        Json::array({id, provider, auth_type}));
  }
  TempHome home_;
  std::shared_ptr<db::SqlPoolRegistry> registry_ = std::make_shared<db::SqlPoolRegistry>();
};

TEST_F(ValidateCredential, ReadsTheRowFromTheOpenDatabase) {
  EXPECT_EQ(validate_credential("c1", nullptr).error().message, "Database not initialized");
  // A registry in which the database was not loaded gives the same answer as no registry at all.
  EXPECT_EQ(validate_credential("c1", std::make_shared<db::SqlPoolRegistry>()).error().message,
            "Database not initialized");
  EXPECT_EQ(validate_credential("nope", registry_).error().message, "Credential not found: nope");

  add("c1", "anthropic", "detected");
  auto missing = validate_credential("c1", registry_);
  ASSERT_TRUE(missing) << missing.error().message;
  // The added row names no configuration folder, so the file is looked for directly in the home
  // folder.
  EXPECT_EQ(missing->message, "Config file not found: " + (home_.home() / ".claude.json").string());
  write_file(home_.home() / ".claude.json", R"({"oauthAccount":{"emailAddress":"a@b"}})");
  EXPECT_EQ(validate_credential("c1", registry_)->message, "Claude Code login active");

  add("c2", "openai", "codex_oauth");
  // No clock can be passed to validate_credential, so the expiry is put far in the future to keep
  // the result steady.
  exec("UPDATE provider_credentials SET token_expires_at = 4102444800000 WHERE id = 'c2'");  // 2100
  EXPECT_EQ(
      to_json(*validate_credential("c2", registry_)).dump(),
      R"({"status":"valid","message":"OpenAI OAuth token active","remediation":null,"blocking":false})");
}

}  // namespace
}  // namespace velquist::providers
