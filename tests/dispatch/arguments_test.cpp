// Argument errors as the front end sees them, through real commands of the table.
#include "dispatch_support.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace velquist::app::testing {
namespace {

using ArgumentsTest = DispatchTest;

struct Case {
  const char* command;
  const char* args;
  const char* expected;  // the whole rejection text
};

void run_cases(Dispatcher& d, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    auto r = call(d, c.command, c.args);
    ASSERT_FALSE(r) << c.command << " " << c.args;
    EXPECT_EQ(r.error().message, c.expected) << c.command << " " << c.args;
  }
}

TEST_F(ArgumentsTest, RequiredTextOfTheWrongType) {
  run_cases(
      dispatcher_,
      {
          {"git_pull_main", R"({"projectPath":null})",
           "invalid args `projectPath` for command `git_pull_main`: invalid type: null, expected a string"},
          {"git_pull_main", R"({"projectPath":5})",
           "invalid args `projectPath` for command `git_pull_main`: invalid type: integer `5`, expected a "
           "string"},
          {"git_pull_main", R"({"projectPath":-5})",
           "invalid args `projectPath` for command `git_pull_main`: invalid type: integer `-5`, expected a "
           "string"},
          {"git_pull_main", R"({"projectPath":["/tmp"]})",
           "invalid args `projectPath` for command `git_pull_main`: invalid type: sequence, expected a "
           "string"},
          {"git_pull_main", R"({"projectPath":{"a":1}})",
           "invalid args `projectPath` for command `git_pull_main`: invalid type: map, expected a string"},
          {"git_pull_main", R"({"projectPath":true})",
           "invalid args `projectPath` for command `git_pull_main`: invalid type: boolean `true`, expected a "
           "string"},
          {"git_pull_main", R"({"projectPath":1.0})",
           "invalid args `projectPath` for command `git_pull_main`: invalid type: floating point `1.0`, "
           "expected a string"},
      });
}

TEST_F(ArgumentsTest, SnakeCaseKeyIsNotFound) {
  run_cases(dispatcher_, {
                             {"git_pull_main", R"({"project_path":"/tmp"})",
                              "invalid args `projectPath` for command `git_pull_main`: command git_pull_main "
                              "missing required key "
                              "projectPath"},
                             {"git_pull_main", R"({"ProjectPath":"/tmp"})",
                              "invalid args `projectPath` for command `git_pull_main`: command git_pull_main "
                              "missing required key "
                              "projectPath"},
                         });
}

TEST_F(ArgumentsTest, UnsignedRanges) {
  run_cases(
      dispatcher_,
      {
          {"pty_resize", R"({"sessionId":"s","cols":70000,"rows":24})",
           "invalid args `cols` for command `pty_resize`: invalid value: integer `70000`, expected u16"},
          {"pty_resize", R"({"sessionId":"s","cols":-1,"rows":24})",
           "invalid args `cols` for command `pty_resize`: invalid value: integer `-1`, expected u16"},
          {"pty_resize", R"({"sessionId":"s","cols":80.5,"rows":24})",
           "invalid args `cols` for command `pty_resize`: invalid type: floating point `80.5`, expected u16"},
          {"pty_resize", R"({"sessionId":"s","cols":"80","rows":24})",
           "invalid args `cols` for command `pty_resize`: invalid type: string, expected u16"},
          {"pty_resize", R"({"sessionId":"s","cols":65535,"rows":65536})",
           "invalid args `rows` for command `pty_resize`: invalid value: integer `65536`, expected u16"},
          {"git_default_branch_history", R"({"projectPath":"/p","limit":4294967296})",
           "invalid args `limit` for command `git_default_branch_history`: invalid value: integer "
           "`4294967296`, "
           "expected u32"},
          {"read_transcript_actions", R"({"cli":"c","worktreePath":"w","cliSessionId":"s","offset":-3})",
           "invalid args `offset` for command `read_transcript_actions`: invalid value: integer `-3`, "
           "expected u64"},
          {"read_transcript_actions",
           R"({"cli":"c","worktreePath":"w","cliSessionId":"s","offset":18446744073709551616})",
           "invalid args `offset` for command `read_transcript_actions`: invalid type: floating point "
           "`18446744073709552000.0`, expected u64"},
          {"search_in_files", R"({"path":"/p","query":"q","maxResults":1e-7})",
           "invalid args `maxResults` for command `search_in_files`: invalid type: floating point "
           "`0.0000001`, "
           "expected u64"},
      });
  // The edges themselves are accepted.
  run_cases(dispatcher_,
            {
                {"pty_resize", R"({"sessionId":"s","cols":0,"rows":65535})", "PTY session not found: s"},
                {"read_transcript_actions",
                 R"({"cli":"c","worktreePath":"w","cliSessionId":"s","offset":18446744073709551615})",
                 "Transcript file not found"},
            });
}

TEST_F(ArgumentsTest, StringContentIsNeverEchoed) {
  auto r = call(dispatcher_, "pty_resize", R"({"sessionId":"s","cols":"sk-ant-secret","rows":1})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("sk-ant-secret"), std::string::npos) << r.error().message;
  r = call(dispatcher_, "spawn_terminal_agent",
           R"({"workstreamId":"w","agentCli":"claude","worktreePath":"/w","env":["TOKEN=sk-ant-secret"]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("sk-ant-secret"), std::string::npos) << r.error().message;
}

TEST_F(ArgumentsTest, ListAndMapElements) {
  run_cases(
      dispatcher_,
      {
          {"scan_project_resources",
           R"({"projectPath":"/p","knownWorktreePaths":["a",3],"knownBranchNames":[]})",
           "invalid args `knownWorktreePaths` for command `scan_project_resources`: invalid type: integer "
           "`3`, "
           "expected a string"},
          {"scan_project_resources", R"({"projectPath":"/p","knownWorktreePaths":"a","knownBranchNames":[]})",
           "invalid args `knownWorktreePaths` for command `scan_project_resources`: invalid type: string, "
           "expected a "
           "sequence"},
          {"spawn_terminal_agent",
           R"({"workstreamId":"w","agentCli":"claude","worktreePath":"/w","env":{"A":"1","B":2}})",
           "invalid args `env` for command `spawn_terminal_agent`: invalid type: integer `2`, expected a "
           "string"},
          {"spawn_terminal_agent",
           R"({"workstreamId":"w","agentCli":"claude","worktreePath":"/w","env":{"A":null}})",
           "invalid args `env` for command `spawn_terminal_agent`: invalid type: null, expected a string"},
          {"spawn_terminal_agent", R"({"workstreamId":"w","agentCli":"claude","worktreePath":"/w","env":[]})",
           "invalid args `env` for command `spawn_terminal_agent`: invalid type: sequence, expected a map"},
          // Empty list and map are valid.
          {"spawn_terminal_agent", R"({"workstreamId":"w","agentCli":"claude","worktreePath":"/w","env":{}})",
           "Worktree path does not exist: /w"},
      });
  // The body runs: its stale clean-up must stay inside a temporary home.
  velquist::testing::TempHome home;
  velquist::testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", home.root().string());
  auto scan = call(dispatcher_, "scan_project_resources",
                   R"({"projectPath":"/p","knownWorktreePaths":[],"knownBranchNames":[]})");
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ((*scan)["orphanWorktrees"], Json::array());
}

TEST_F(ArgumentsTest, AttachmentRecords) {
  const std::string prefix = "invalid args `attachments` for command `mcp_stage_attachments`: ";
  const struct {
    const char* attachments;
    std::string expected;
  } cases[] = {
      {R"([{"path":"/a","mimeType":"image/png"}])", prefix + "missing field `isImage`"},
      {R"([{"isImage":true,"mimeType":"image/png"}])", prefix + "missing field `path`"},
      {R"([{"path":"/a","mimeType":"image/png","isImage":"yes"}])",
       prefix + "invalid type: string, expected a boolean"},
      {R"([{"path":7,"mimeType":"image/png","isImage":true}])",
       prefix + "invalid type: integer `7`, expected a string"},
      {R"(["/a"])", prefix + "invalid type: string, expected struct StoredAttachment"},
      {R"([null])", prefix + "invalid type: null, expected struct StoredAttachment"},
      {R"([["/a","image/png"]])",
       prefix + "invalid length 2, expected struct StoredAttachment with 3 elements"},
      {R"([[]])", prefix + "invalid length 0, expected struct StoredAttachment with 3 elements"},
      {R"([["/a","image/png",true,1]])", prefix + "invalid length 4, expected fewer elements in array"},
      {R"([["/a","image/png",1]])", prefix + "invalid type: integer `1`, expected a boolean"},
      {R"({"path":"/a"})", prefix + "invalid type: map, expected a sequence"},
      // Accepted (answered null): extra keys, any key order, the positional form, the empty list.
      {R"([{"isImage":false,"extra":1,"mimeType":"text/plain","path":"/a"}])", ""},
      {R"([["/a","image/png",true]])", ""},
      {R"([])", ""},
  };
  for (const auto& c : cases) {
    Json args{{"workstreamId", "w"}, {"attachments", Json::parse(c.attachments)}};
    auto r = call(dispatcher_, "mcp_stage_attachments", args);
    if (c.expected.empty()) {
      ASSERT_TRUE(r) << c.attachments << ": " << r.error().message;
      EXPECT_TRUE(r->is_null());
      continue;
    }
    ASSERT_FALSE(r) << c.attachments;
    EXPECT_EQ(r.error().message, c.expected) << c.attachments;
  }
}

TEST_F(ArgumentsTest, MissingAndNullOptionalAreTheSame) {
  for (const char* args : {R"({"worktreePath":"/w"})", R"({"worktreePath":"/w","message":null})"}) {
    // The arguments were accepted: the body ran and git could not enter the folder.
    auto r = call(dispatcher_, "git_stash_push", args);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("git stash push failed: "))
        << args << ": " << r.error().message;
  }
  auto r = call(dispatcher_, "git_stash_push", R"({"worktreePath":"/w","message":false})");
  EXPECT_EQ(r.error().message,
            "invalid args `message` for command `git_stash_push`: invalid type: boolean `false`, expected a "
            "string");
}

TEST_F(ArgumentsTest, CommandsWithoutArgumentsIgnoreWhateverTheyGet) {
  for (const char* args : {"{}", R"({"path":5,"sessionId":null})", "null", "[1]", "\"text\"", "42"}) {
    auto settings = call(dispatcher_, "detect_editor_settings", args);
    ASSERT_TRUE(settings) << args << ": " << settings.error();
    EXPECT_TRUE(settings->contains("detectedFrom")) << args;
    auto logins = call(dispatcher_, "detect_all_logins", args);
    ASSERT_TRUE(logins) << args << ": " << logins.error().message;
    EXPECT_EQ(logins->at("aws").dump(), R"({"profiles":[]})") << args;
    auto sessions = call(dispatcher_, "pty_list_sessions", args);
    ASSERT_TRUE(sessions) << args << ": " << sessions.error().message;
    EXPECT_EQ(sessions->dump(), "[]") << args;
  }
}

TEST_F(ArgumentsTest, ArgumentsThatAreNotAnObjectHaveNoKeys) {
  for (const char* args : {"null", "[\"/tmp\"]", "\"/tmp\""}) {
    auto r = call(dispatcher_, "git_pull_main", args);
    EXPECT_EQ(
        r.error().message,
        "invalid args `projectPath` for command `git_pull_main`: command git_pull_main missing required key "
        "projectPath")
        << args;
  }
}

TEST_F(ArgumentsTest, KeysNamedLikeLentResourcesAreIgnored) {
  auto r =
      call(dispatcher_, "pty_kill", R"({"sessionId":"s","manager":1,"ptyManager":null,"app":{},"state":[]})");
  EXPECT_EQ(r.error().message, "PTY session not found: s");
}

}  // namespace
}  // namespace velquist::app::testing
