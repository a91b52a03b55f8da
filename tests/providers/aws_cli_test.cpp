// Bedrock listing, the Bedrock catalogue and the AWS profile check, with a fake `aws` on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "provider_test_support.h"
#include "providers/bedrock.h"
#include "providers/credential_validation.h"
#include "providers/model_catalogue.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace velquist::providers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write_program;
using velquist::testing::ScopedEnv;
using velquist::testing::TempDir;

// Points PATH at a directory whose one program is a scripted `aws`, so the code under test runs
// the script and the test reads back its arguments. Nothing else is on that PATH, so a script has
// to use shell builtins, full paths or a PATH of its own.
class AwsCli : public ::testing::Test {
 protected:
  // `aws` that records its arguments one per line and then runs `tail`.
  void fake_aws(const std::string& tail) {
    // Each argument gets its own brackets and each call its own line, so an empty argument shows
    // as [] and calls stay apart. The log is appended to, which is why checks after a second call
    // look at its end.
    write_program(dir_.path() / "bin" / "aws", "for a in \"$@\"; do printf '[%s]' \"$a\" >> " +
                                                   log().string() + "; done\necho >> " + log().string() +
                                                   "\n" + tail);
  }
  fs::path log() const { return dir_.path() / "args"; }
  std::string args_seen() const {
    std::ifstream in(log());
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Must stay above path_: members are initialised in order of declaration, and path_ is built
  // from this directory.
  TempDir dir_;
  ScopedEnv path_{"PATH", (dir_.path() / "bin").string()};
};

// One model is ACTIVE, one has no lifecycle and one is LEGACY. The test expects two back, so a
// missing status counts as active.
const char* kListing =
    R"(cat <<'JSON'
{"modelSummaries":[{"modelId":"anthropic.claude-3-5-sonnet-20240620-v1:0","modelName":"Claude 3.5 Sonnet",
"modelLifecycle":{"status":"ACTIVE"}},{"modelId":"anthropic.claude-v2"},
{"modelId":"anthropic.claude-instant-v1","modelLifecycle":{"status":"LEGACY"}}]}
JSON)";

TEST_F(AwsCli, BedrockListRunsTheTenArgumentsAndKeepsActiveModels) {
  // The listing uses `cat`, which is not a builtin, so the script first sets a PATH that has it.
  fake_aws(std::string("PATH=/usr/bin:/bin\n") + kListing);
  auto ids = list_bedrock_summaries("work", "eu-west-1", 5s);
  ASSERT_TRUE(ids) << ids.error().message;
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_EQ(
      args_seen(),
      "[bedrock][list-foundation-models][--by-provider][Anthropic][--profile][work][--region][eu-west-1]"
      "[--output][json]\n");
  // With no profile and region given, the call falls back to "default" and "us-east-1". The model
  // without a name gets one made from its id: "anthropic.claude-v2" becomes "Anthropic.claude V2".
  EXPECT_EQ(to_json(fetch_provider_models_with("bedrock", "ignored", std::nullopt, std::nullopt, {})).dump(),
            R"({"models":[{"provider":"bedrock","model_id":"anthropic.claude-3-5-sonnet-20240620-v1:0",)"
            R"("display_name":"Claude 3.5 Sonnet"},{"provider":"bedrock","model_id":"anthropic.claude-v2",)"
            R"("display_name":"Anthropic.claude V2"}],"error":null})");
  EXPECT_TRUE(args_seen().ends_with("[--profile][default][--region][us-east-1][--output][json]\n"));
  // An answer without "modelSummaries" is an empty list, not an error. The empty profile is passed
  // on as an empty argument, unlike the absent one above.
  fake_aws("echo '{}'");
  auto empty = list_bedrock_models("", "r");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(args_seen().ends_with("[--profile][][--region][r][--output][json]\n"));
}

TEST_F(AwsCli, BedrockFailuresHaveTheirMessages) {
  fake_aws("printf '   profile not found\\n' >&2; exit 255");
  EXPECT_EQ(list_bedrock_summaries("p", "r", 5s).error().message,
            "AWS Bedrock list failed: profile not found");
  fake_aws("echo 'not json'");
  EXPECT_TRUE(
      list_bedrock_summaries("p", "r", 5s).error().message.starts_with("Failed to parse Bedrock response: "));
  // `exec` puts sleep in the place of the shell, so the process that was started is the one that
  // sleeps, with no child of its own.
  fake_aws("exec /bin/sleep 30");
  // The message counts in whole seconds, and 300ms appears as 1s, not 0s.
  EXPECT_EQ(list_bedrock_summaries("p", "r", 300ms).error().message, "AWS Bedrock list timed out (1s)");
  fs::remove(dir_.path() / "bin" / "aws");
  EXPECT_TRUE(list_bedrock_summaries("p", "r", 5s).error().message.starts_with("Failed to run AWS CLI: "));
  EXPECT_TRUE(fetch_provider_models_with("bedrock", std::nullopt, "p", "r", {})
                  .error->starts_with("Failed to run AWS CLI: "));
}

TEST_F(AwsCli, ProfileCheckAsksForTheCallerIdentity) {
  const ValidationContext context{std::nullopt, 0, 10s};
  CredentialRow row{"aws_profile", "bedrock", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  fake_aws("echo '{\"Account\":\"1\"}'");
  EXPECT_EQ(
      to_json(validate_row(row, context)).dump(),
      R"({"status":"valid","message":"AWS profile 'default' session active","remediation":null,"blocking":false})");
  EXPECT_EQ(args_seen(), "[sts][get-caller-identity][--profile][default]\n");

  // The row has no command of its own, so the remediation is built from the profile name. The
  // blank line and the spaces around the error text are trimmed from the message.
  fake_aws("printf '\\nThe SSO session has expired  \\n' >&2; exit 255");
  EXPECT_EQ(
      to_json(validate_row(row, context)).dump(),
      R"({"status":"expired","message":"AWS profile 'default' session expired: The SSO session has expired",)"
      R"("remediation":"aws sso login --profile default","blocking":true})");
  // A command stored in the row takes the place of the built one, as the timeout answer below
  // shows.
  row.aws_profile_name = "work";
  row.remediation_cmd = "aws sso login --sso-session corp";
  fake_aws("exec /bin/sleep 30");
  EXPECT_EQ(to_json(validate_row(row, {std::nullopt, 0, 300ms})).dump(),
            R"({"status":"error","message":"AWS STS check timed out for profile 'work'",)"
            R"("remediation":"aws sso login --sso-session corp","blocking":true})");
  // With the script gone the program cannot even start; this too blocks, but as "error", not
  // "expired".
  fs::remove(dir_.path() / "bin" / "aws");
  auto missing = validate_row(row, context);
  EXPECT_EQ(missing.status, "error");
  EXPECT_TRUE(missing.blocking);
  EXPECT_TRUE(missing.message.starts_with("Failed to run AWS CLI: ")) << missing.message;
}

}  // namespace
}  // namespace velquist::providers
