/*
 * Checks how the login files of four command-line agents are turned into small records that say
 * whether someone is signed in and as whom. Most tests are tables of file texts given straight to
 * the parsers, with the expected record written as JSON. A separate test covers the email held
 * inside an id token. The last fixture writes real files into a temporary home folder and calls
 * the readers that locate them, including the order in which the OpenCode places are tried.
 */
#include "providers/login_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "provider_test_support.h"
#include "providers/base64url.h"
#include "providers/cli_install.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace velquist::providers {
namespace {

namespace fs = std::filesystem;
using testing::id_token_with;
using velquist::testing::ScopedEnv;
using velquist::testing::TempHome;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The name becomes part of the test's name through the lambda at the end of each table, so it must
// be unique in its table and made of letters, digits and underscores.
struct LoginCase {
  const char* name;
  std::string text;
  std::string expected;  // the record's JSON
};

class ClaudeFile : public ::testing::TestWithParam<LoginCase> {};
TEST_P(ClaudeFile, GivesTheRecord) {
  auto file = parse_claude_json(GetParam().text);
  // A file that does not parse is compared as a default record, so a broken file and a signed-out
  // one must look the same.
  EXPECT_EQ(to_json(file ? claude_status_of(*file) : ClaudeLoginStatus{}).dump(), GetParam().expected);
}
const std::string kNoClaude = R"({"detected":false,"email":null,"orgName":null})";
// An empty account object is a login, a null one is not. A field of the wrong type rejects the
// whole file, not just that field: an email of 5 hides the account too. After the JSON value only
// white space may follow, and a byte order mark or a repeated key also makes the file unusable.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeFile,
    ::testing::Values(
        LoginCase{
            "account",
            R"({"numStartups":3,"oauthAccount":{"emailAddress":"a@b.c","organizationName":"Org","x":1}})",
            R"({"detected":true,"email":"a@b.c","orgName":"Org"})"},
        LoginCase{"empty_account", R"({"oauthAccount":{}})",
                  R"({"detected":true,"email":null,"orgName":null})"},
        LoginCase{"null_account", R"({"oauthAccount":null})", kNoClaude},
        LoginCase{"number_email", R"({"oauthAccount":{"emailAddress":5}})", kNoClaude},
        LoginCase{"account_not_object", R"({"oauthAccount":"yes"})", kNoClaude},
        LoginCase{"second_value", R"({"oauthAccount":{}} {})", kNoClaude},
        LoginCase{"trailing_text", R"({"oauthAccount":{}} x)", kNoClaude},
        LoginCase{"trailing_white_space", "{\"oauthAccount\":{}}\r\n\t ",
                  R"({"detected":true,"email":null,"orgName":null})"},
        LoginCase{"byte_order_mark", "\xEF\xBB\xBF{\"oauthAccount\":{}}", kNoClaude},
        LoginCase{"duplicate_key", R"({"oauthAccount":{},"oauthAccount":{}})", kNoClaude},
        LoginCase{"top_level_array", R"([{"oauthAccount":{}}])", kNoClaude}),
    [](const auto& info) { return std::string(info.param.name); });

class CodexFile : public ::testing::TestWithParam<LoginCase> {};
TEST_P(CodexFile, GivesTheRecord) {
  auto file = parse_codex_auth_json(GetParam().text);
  EXPECT_EQ(to_json(file ? codex_status_of(*file) : CodexLoginStatus{}).dump(), GetParam().expected);
}
// The two token faults differ. "a.b" is a string but no proper id token, so the login stands and
// just the email is lost. The number 1 has the wrong type, so the file is rejected and nothing is
// detected.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodexFile,
    ::testing::Values(LoginCase{"full",
                                R"({"OPENAI_API_KEY":null,"tokens":{"id_token":")" +
                                    id_token_with(R"({"email":"c@d.e"})") +
                                    R"(","account_id":"acc-1","access_token":"secret"}})",
                                R"({"detected":true,"email":"c@d.e","account_id":"acc-1"})"},
                      LoginCase{"account_only", R"({"tokens":{"account_id":"acc-1"}})",
                                R"({"detected":true,"email":null,"account_id":"acc-1"})"},
                      LoginCase{"bad_token_keeps_login", R"({"tokens":{"id_token":"a.b"}})",
                                R"({"detected":true,"email":null,"account_id":null})"},
                      LoginCase{"no_tokens", R"({"OPENAI_API_KEY":"sk-x"})",
                                R"({"detected":false,"email":null,"account_id":null})"},
                      LoginCase{"id_token_not_string", R"({"tokens":{"id_token":1}})",
                                R"({"detected":false,"email":null,"account_id":null})"}),
    [](const auto& info) { return std::string(info.param.name); });

class CursorFile : public ::testing::TestWithParam<LoginCase> {};
TEST_P(CursorFile, GivesTheRecord) {
  auto file = parse_cursor_cli_config(GetParam().text);
  EXPECT_EQ(to_json(file ? cursor_decision(*file) : CursorLoginStatus{}).dump(), GetParam().expected);
}
// An authInfo with an email or an authId decides alone: with authId "u1" and no email inside, the
// record's email is null although a top-level one exists. An empty authInfo is passed over, and
// then accessToken decides and the top-level email is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, CursorFile,
    ::testing::Values(
        LoginCase{"auth_email", R"({"email":"top@x","authInfo":{"email":"in@x"}})",
                  R"({"detected":true,"email":"in@x"})"},
        LoginCase{"auth_id_only_ignores_top_email", R"({"email":"top@x","authInfo":{"authId":"u1"}})",
                  R"({"detected":true,"email":null})"},
        LoginCase{"empty_auth_info_with_token", R"({"email":"top@x","accessToken":"t","authInfo":{}})",
                  R"({"detected":true,"email":"top@x"})"},
        LoginCase{"token_only", R"({"accessToken":"t"})", R"({"detected":true,"email":null})"},
        LoginCase{"nothing", R"({"authInfo":{}})", R"({"detected":false,"email":null})"},
        LoginCase{"token_not_string", R"({"accessToken":true})", R"({"detected":false,"email":null})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the other tables, this one can expect no record at all, since the search reports a
// missing login as an empty optional.
struct OpencodeCase {
  const char* name;
  std::string text;
  std::optional<std::string> expected;  // the record's JSON, or no login
};
class OpencodeFile : public ::testing::TestWithParam<OpencodeCase> {};
TEST_P(OpencodeFile, FindsTheLogin) {
  auto login = opencode_login_from_text(GetParam().text);
  // Must be fatal: if a login turned up where none is expected, the next line would read an empty
  // optional.
  ASSERT_EQ(login.has_value(), GetParam().expected.has_value());
  if (login) EXPECT_EQ(to_json(*login).dump(), *GetParam().expected);
}
// The top level is tried first, where an empty email counts but a blank token does not. Providers
// follow, known names before others: anthropic wins although openrouter comes first in the file.
// Unknown names go by byte value, so "Zed" (Z is 0x5A) precedes "zed" (z is 0x7A). A repeated key
// is allowed here, unlike in the Claude file; the last one counts, and its blank key leaves no
// login.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpencodeFile,
    ::testing::Values(
        OpencodeCase{"top_level_empty_email", R"({"email":""})",
                     R"({"detected":true,"email":"","provider":null})"},
        OpencodeCase{"top_level_token", R"({"token":"t","provider":"p"})",
                     R"({"detected":true,"email":null,"provider":"p"})"},
        OpencodeCase{"blank_token_searches_providers", R"({"token":"  ","zeta":{"key":"k"}})",
                     R"({"detected":true,"email":null,"provider":"zeta"})"},
        OpencodeCase{"known_order_beats_file_order",
                     R"({"openrouter":{"api_key":"a"},"anthropic":{"api_key":"b"}})",
                     R"({"detected":true,"email":null,"provider":"anthropic"})"},
        OpencodeCase{"unknown_in_byte_order", R"({"zed":{"key":"a"},"Zed":{"key":"b","email":"z@x"}})",
                     R"({"detected":true,"email":"z@x","provider":"Zed"})"},
        OpencodeCase{"blank_access_then_access_token", R"({"openai":{"access":"","access_token":"x"}})",
                     R"({"detected":true,"email":null,"provider":"openai"})"},
        OpencodeCase{"duplicate_keeps_last", R"({"openai":{"key":"x"},"openai":{"key":" "}})", std::nullopt},
        OpencodeCase{"nothing", R"({"openai":{"type":"oauth"}})", std::nullopt},
        OpencodeCase{"not_an_object", R"(["token"])", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdTokenEmail, ReadsOnlyAWellFormedPayload) {
  const std::string good = base64url_encode(R"({"email":"e@x"})");
  EXPECT_EQ(email_from_id_token("h." + good + ".s"), "e@x");
  // Each token breaks one rule: two parts, four parts, a padding sign, an email that is a number,
  // a single character (6 bits, less than a byte), a '+' from the standard alphabet that base64url
  // replaces, and "QR". The last holds 12 bits, 010000 010001: one byte, 'A', plus four spare bits
  // that are not zero, and 'A' is not JSON either.
  for (const std::string& token : {"h." + good, "h." + good + ".s.t", "h." + good + "=.s",
                                   "h." + base64url_encode(R"({"email":7})") + ".s", std::string("h.a.s"),
                                   "h." + good.substr(0, good.size() - 1) + "+.s", std::string("h.QR.s")}) {
    EXPECT_EQ(email_from_id_token(token), std::nullopt) << token;
  }
}

class LoginReaders : public ::testing::Test {
 protected:
  TempHome home_;
};

// Starts with an empty home folder to show that a missing file is simply no login.
TEST_F(LoginReaders, ReadTheHomeFoldersFilesAndNothingElse) {
  EXPECT_EQ(to_json(detect_claude_login()).dump(), kNoClaude);
  write_file(home_.home() / ".claude.json", R"({"oauthAccount":{"emailAddress":"a@b"}})");
  write_file(home_.home() / ".codex" / "auth.json", R"({"tokens":{"account_id":"acc"}})");
  write_file(home_.home() / ".cursor" / "cli-config.json", R"({"accessToken":"secret-token"})");
  EXPECT_TRUE(detect_claude_login().detected);
  EXPECT_EQ(detect_codex_login().account_id, "acc");
  // The whole record is compared, which also shows that the access token does not leak into it.
  EXPECT_EQ(to_json(detect_cursor_login()).dump(), R"({"detected":true,"email":null})");
  // Without a path there is no fallback to the home folder, even though a valid file lies there by
  // now.
  EXPECT_EQ(read_claude_login(std::nullopt).detected, false);
}

TEST_F(LoginReaders, OpencodeSkipsAnUnusableXdgFileForTheHomeOne) {
  // The file under the XDG data folder exists but is not JSON. It must not end the search, so the
  // provider found comes from the second file.
  write_file(home_.data_home() / "opencode" / "auth.json", "{not json");
  write_file(home_.home() / ".local" / "share" / "opencode" / "auth.json", R"({"anthropic":{"key":"k"}})");
  EXPECT_EQ(to_json(detect_opencode_login()).dump(),
            R"({"detected":true,"email":null,"provider":"anthropic"})");
  {
    // A value of blanks is not taken as a folder name. The inner scope ends the override before
    // the next check.
    ScopedEnv blank("XDG_DATA_HOME", "   ");
    EXPECT_EQ(detect_opencode_login().provider, "anthropic");
  }
  // With the home file gone, just the unreadable one is left, and the result is a record with
  // nothing detected instead of an error.
  fs::remove(home_.home() / ".local" / "share" / "opencode" / "auth.json");
  EXPECT_EQ(to_json(run_opencode_auth()).dump(), R"({"detected":false,"email":null,"provider":null})");
}

}  // namespace
}  // namespace velquist::providers
