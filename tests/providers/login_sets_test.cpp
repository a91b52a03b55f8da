/*
 * Compares the JSON dumps of the AWS profile parser and of the login detectors with exact expected
 * text. The parser cases run on plain strings and touch no disk. The fixture cases write files
 * under a temporary home or folder and then call a detector, which answers from what is on disk at
 * that moment. Steps inside one test build on the files left by earlier steps, so their order is
 * part of what they check.
 */
#include "providers/login_sets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "provider_test_support.h"
#include "support/temp_home.h"

namespace velquist::providers {
namespace {

namespace fs = std::filesystem;
using velquist::testing::TempDir;
using velquist::testing::TempHome;

void write_file(const fs::path& path, const std::string& text) {
  // The stream below does not create folders, so ".aws" has to exist before "config" can be opened
  // in it.
  fs::create_directories(path.parent_path());
  // Opening truncates, so a second write to the same path replaces the old text. The temporary
  // stream closes at the end of the statement, so the bytes are written out before a detector
  // reads them.
  std::ofstream(path, std::ios::binary) << text;
}

std::string profiles_json(const std::string& text) {
  return to_json(AwsProfiles{parse_aws_config(text)}).dump();
}

struct AwsCase {
  const char* name;
  const char* text;
  const char* expected;  // the "profiles" list
};

class AwsConfig : public ::testing::TestWithParam<AwsCase> {};

// The expected list is wrapped in the "profiles" object here, so a case states just the array.
// Comparing the dump makes the order of profiles and keys count too.
TEST_P(AwsConfig, ListsProfilesWithTheirLastRegion) {
  EXPECT_EQ(profiles_json(GetParam().text), std::string(R"({"profiles":)") + GetParam().expected + "}");
}

// A name is what stands between "[profile " and "]". The prefix takes one space, so "[profile
// spaced]" yields " spaced" and "[profile ]" yields an empty name. A region read before a profile
// header is dropped and not carried into the next profile, and a profile listed twice stays twice
// in the list. A profile with no region gives null, while "region=" gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, AwsConfig,
    ::testing::Values(
        AwsCase{"default_then_profile", "[default]\nregion = eu-west-1\n[profile work]\noutput=json\n",
                R"([{"name":"default","region":"eu-west-1"},{"name":"work","region":null}])"},
        AwsCase{"crlf_and_indent", "  [profile a]  \r\n  region=us-east-2  \r\n",
                R"([{"name":"a","region":"us-east-2"}])"},
        AwsCase{"extra_space_kept", "[profile  spaced]\n", R"([{"name":" spaced","region":null}])"},
        AwsCase{"blank_default_is_no_profile", "[ default ]\nregion=x\n", "[]"},
        AwsCase{"comment_after_header", "[default] # main\nregion=x\n", "[]"},
        AwsCase{"settings_outside_profiles", "region=early\n[sso-session s]\nregion=x\n[default]\n",
                R"([{"name":"default","region":null}])"},
        AwsCase{"key_case_and_empty_value", "[default]\nRegion=x\nregion=\n",
                R"([{"name":"default","region":""}])"},
        AwsCase{"comment_kept_in_value", "[default]\nregion = us-west-2 # main\n",
                R"([{"name":"default","region":"us-west-2 # main"}])"},
        AwsCase{"later_region_wins", "[default]\nregion=a\nregion = b\n",
                R"([{"name":"default","region":"b"}])"},
        AwsCase{"duplicates_and_empty_name", "[profile x]\n[profile x]\n[profile ]\n",
                R"([{"name":"x","region":null},{"name":"x","region":null},{"name":"","region":null}])"}),
    [](const auto& info) { return std::string(info.param.name); });

// Googletest builds a new fixture object for each test, so files written by one test are not there
// for the next.
class LoginSets : public ::testing::Test {
 protected:
  TempHome home_;
  TempDir dir_;
};

TEST_F(LoginSets, AwsProfilesNeedAReadableUtf8File) {
  EXPECT_EQ(to_json(detect_aws_profiles()).dump(), R"({"profiles":[]})");
  // The byte 0xff cannot occur in UTF-8. It spoils just the region value, yet the whole file then
  // counts as having no profiles, "default" included.
  write_file(home_.home() / ".aws" / "config", "[default]\nregion=\xff\n");
  EXPECT_EQ(to_json(detect_aws_profiles()).dump(), R"({"profiles":[]})");
  write_file(home_.home() / ".aws" / "config", "[default]\nregion=eu-central-1\n");
  EXPECT_EQ(to_json(detect_aws_profiles()).dump(),
            R"({"profiles":[{"name":"default","region":"eu-central-1"}]})");
}

TEST_F(LoginSets, AllLoginsOnAnEmptyMachine) {
  EXPECT_EQ(
      to_json(detect_all_logins()).dump(),
      R"({"claude":{"detected":false,"email":null,"orgName":null},)"
      R"("codex":{"detected":false,"email":null,"account_id":null},"cursor":{"detected":false,"email":null},)"
      R"("opencode":{"detected":false,"email":null,"provider":null},"aws":{"profiles":[]}})");
}

// The files arrive from the lowest rank to the highest and stay in place, so each new answer shows
// the later file winning over those already there. Adding them in another order would no longer
// show the ranking.
TEST_F(LoginSets, ConfigFolderTriesClaudeThenCodexThenCursor) {
  const fs::path folder = dir_.path();
  const std::string dir = folder.string();
  auto answer = [&] { return to_json(detect_login_from_config_dir(dir)).dump(); };

  // The folder path is pasted into the expected JSON as it is, which holds as long as the path has
  // no character that JSON escapes.
  EXPECT_EQ(answer(), R"({"detected":false,"provider":"","email":null,"orgName":null,"configDir":")" + dir +
                          R"(","error":"No CLI auth found in this directory"})");
  write_file(folder / "auth.json", R"({"anthropic":{"key":"k"}})");  // OpenCode's: not looked for
  EXPECT_FALSE(detect_login_from_config_dir(dir).detected);

  write_file(folder / "cli-config.json", R"({"authInfo":{"email":"cur@x","authId":"1"}})");
  EXPECT_EQ(detect_login_from_config_dir(dir).provider, "cursor");
  // This replaces the earlier auth.json. The expected email "cx@x" comes from inside the id token,
  // as the file has no email field of its own.
  write_file(folder / "auth.json", R"({"tokens":{"id_token":")" +
                                       testing::id_token_with(R"({"email":"cx@x"})") +
                                       R"(","account_id":"a"}})");
  EXPECT_EQ(answer(), R"({"detected":true,"provider":"openai","email":"cx@x","orgName":null,"configDir":")" +
                          dir + R"(","error":null})");
  write_file(folder / ".claude.json", R"({"userID":"u"})");  // no sign-in: the search goes on
  EXPECT_EQ(detect_login_from_config_dir(dir).provider, "openai");
  write_file(folder / ".claude.json", R"({"oauthAccount":{"emailAddress":"cl@x","organizationName":"O"}})");
  EXPECT_EQ(answer(),
            R"({"detected":true,"provider":"anthropic","email":"cl@x","orgName":"O","configDir":")" + dir +
                R"(","error":null})");
  // A folder that does not exist gets the same message as one without any known login file.
  EXPECT_EQ(detect_login_from_config_dir(dir + "/missing").error, "No CLI auth found in this directory");
}

}  // namespace
}  // namespace velquist::providers
