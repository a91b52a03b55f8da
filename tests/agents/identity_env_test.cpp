/*
 * Checks how an identity's stored credentials become environment variables for a CLI, against a
 * real database in a temporary home. Each test inserts credential rows, resolves them for a CLI
 * and compares the whole answer, so an unexpected variable or warning fails it as well.
 */
#include "agents/identity_env.h"

#include <gtest/gtest.h>

#include "app/migrations.h"
#include "support/temp_home.h"

namespace velquist::agents {
namespace {

class IdentityEnv : public velquist::testing::TempHomeTest {
 protected:
  IdentityEnv() {
    // Migrations are registered before the load, so the inserts below find their tables. The
    // second identity exists to own credentials that "me" must not get.
    sql_->register_migrations(app::kDatabaseKey, app::build_migrations());
    EXPECT_TRUE(sql_->load(app::kDatabaseKey));
    run("INSERT INTO identities (id, name, created_at, updated_at) VALUES ('me', 'Me', 0, 0), ('other', 'O', "
        "0, 0)");
  }
  void run(const std::string& query, Json values = Json::array()) {
    auto done = sql_->execute(app::kDatabaseKey, query, values);
    // A failed assertion leaves only this helper; the test goes on and fails at its later
    // expectations too.
    ASSERT_TRUE(done) << done.error().message;
  }
  // One credential row; NULL for an absent optional value.
  void credential(const std::string& id, const std::string& provider, const std::string& auth,
                  const std::string& vault_ref = "", Json profile = nullptr, Json region = nullptr,
                  Json config_dir = nullptr, const std::string& identity = "me") {
    // The id doubles as the display name. An absent vault_ref is stored as an empty string, while
    // the other optional columns become NULL.
    run("INSERT INTO provider_credentials (id, identity_id, provider, auth_type, vault_ref, display_name, "
        "aws_profile_name, aws_region, config_dir, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
        "?, 0, 0)",
        Json::array({id, identity, provider, auth, vault_ref, id, profile, region, config_dir}));
  }
  Json resolve(const std::string& cli, std::optional<std::string> credential_id = std::nullopt) {
    auto got = resolve_identity_env("me", cli, credential_id, sql_);
    EXPECT_TRUE(got) << got.error().message;
    // A failure gives a null value, which equals no answer() and so fails the caller's comparison
    // as well.
    return got ? *got : Json();
  }

  std::shared_ptr<db::SqlPoolRegistry> sql_ = std::make_shared<db::SqlPoolRegistry>();
};

Json answer(Json env, Json warnings = Json::array()) {
  return Json{{"env", std::move(env)}, {"warnings", std::move(warnings)}};
}

TEST_F(IdentityEnv, EachAuthTypeGivesItsVariables) {
  credential("k", "anthropic", "api_key", "cred-42");
  // The variable holds a reference, the "__vault__:" prefix followed by vault_ref, not the key
  // itself.
  EXPECT_EQ(resolve("claude"), answer({{"ANTHROPIC_API_KEY", "__vault__:cred-42"}}));

  credential("o", "openai", "codex_oauth", "cred-o");
  EXPECT_EQ(resolve("codex"), answer({{"OPENAI_API_KEY", "__vault__:cred-o"}}));

  // An empty vault_ref gives neither a variable nor a warning. "google" is passed as the CLI name
  // here, and the credential of the provider with that name is still found.
  credential("g", "google", "api_key", "");
  EXPECT_EQ(resolve("google"), answer(Json::object()));

  // A detected login has no vault entry; its config_dir alone becomes the CLI's folder variable.
  credential("c", "cursor", "detected", "", nullptr, nullptr, "/home/u/.cursor-work");
  EXPECT_EQ(resolve("cursor"), answer({{"CURSOR_CONFIG_DIR", "/home/u/.cursor-work"}}));

  credential("r", "openrouter", "oauth");
  // An auth type that is not known is reported as a warning, and the call still succeeds.
  EXPECT_EQ(resolve("openrouter"), answer(Json::object(), {"Unknown auth type: oauth"}));
}

TEST_F(IdentityEnv, NoCredentialOfTheProviderFallsBackToTheMachine) {
  // The provider matches but the row belongs to "other", so the lookup has to filter by identity
  // as well.
  credential("x", "openai", "api_key", "v", nullptr, nullptr, nullptr, "other");
  EXPECT_EQ(
      resolve("codex"),
      answer(Json::object(), {"No openai credential on this identity \xe2\x80\x94 using system default"}));
}

TEST_F(IdentityEnv, TheChosenCredentialWinsEvenWhenItIsBedrock) {
  credential("first", "anthropic", "api_key", "cred-first");
  credential("bedrock", "bedrock", "aws_profile", "", "work", nullptr);
  // With no id given, the Anthropic row is preferred over the Bedrock one. An id that matches no
  // row falls back to the same choice, without a warning.
  EXPECT_EQ(resolve("claude"), answer({{"ANTHROPIC_API_KEY", "__vault__:cred-first"}}));
  EXPECT_EQ(resolve("claude", "bedrock"), answer({{"AWS_PROFILE", "work"}}));
  EXPECT_EQ(resolve("claude", "unknown-id"), answer({{"ANTHROPIC_API_KEY", "__vault__:cred-first"}}));

  // Without an Anthropic credential, the Bedrock profile is the one.
  run("DELETE FROM provider_credentials WHERE id = 'first'");
  // While the region was NULL only AWS_PROFILE was set; now AWS_REGION joins it.
  run("UPDATE provider_credentials SET aws_region = 'eu-west-1' WHERE id = 'bedrock'");
  EXPECT_EQ(resolve("claude"), answer({{"AWS_PROFILE", "work"}, {"AWS_REGION", "eu-west-1"}}));
}

TEST_F(IdentityEnv, PicksTheNamedRowAmongSeveral) {
  // Both rows have the same provider and creation time, so only the id passed in can select the
  // second; without it the first inserted is used.
  credential("one", "openai", "api_key", "cred-1");
  credential("two", "openai", "api_key", "cred-2");
  EXPECT_EQ(resolve("opencode", "two"), answer({{"OPENAI_API_KEY", "__vault__:cred-2"}}));
  EXPECT_EQ(resolve("opencode"), answer({{"OPENAI_API_KEY", "__vault__:cred-1"}}));
}

TEST_F(IdentityEnv, FailsWithoutTheDatabase) {
  // A registry with nothing loaded and a null registry give the same error. The resolve helper is
  // bypassed because it expects success.
  auto none = resolve_identity_env("me", "claude", std::nullopt, std::make_shared<db::SqlPoolRegistry>());
  EXPECT_EQ(none.error().message, "Database not initialized");
  EXPECT_EQ(resolve_identity_env("me", "claude", std::nullopt, nullptr).error().message,
            "Database not initialized");
}

}  // namespace
}  // namespace velquist::agents
