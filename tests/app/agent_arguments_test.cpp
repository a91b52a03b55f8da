// The page's agent arguments are checked before any CLI starts: ids and models that a CLI would
// read as options or split, environment names that are not plain variables, prompts with a NUL.
#include "app/agent_arguments.h"

#include <gtest/gtest.h>

#include "app/agent_commands.h"
#include "app/command_listing.h"
#include "dispatch/dispatch_support.h"

namespace velquist::app {
namespace {

TEST(AgentArguments, CliValues) {
  const struct {
    std::string value;
    bool ok;
  } cases[] = {
      {"claude-sonnet-4-5", true},
      {"openrouter/anthropic/claude-3.5:beta", true},
      {"3fa1c2d7-0b1e-4c7a-9d2f-5e8a7b6c4d3e", true},
      {"gpt-5.1-codex", true},
      {"", true},
      {"--dangerously-skip-permissions", false},
      {"-m", false},
      {"a b", false},
      {"a\tb", false},
      {"a\nb", false},
      {"id\x1b[31m", false},
      {"x\x7f", false},
      {"x\xc2\x85y", false},      // U+0085, a C1 control
      {"x\xc2\xa0y", false},      // U+00A0, a no-break space
      {"x\xe2\x80\xa8y", false},  // U+2028
      {"x\xe3\x80\x80y", false},  // U+3000
      {"mod\xc3\xa9le", true},
  };
  for (const auto& c : cases) {
    auto checked = check_cli_value("model", c.value);
    EXPECT_EQ(bool(checked), c.ok) << c.value;
    if (!checked) {
      EXPECT_EQ(checked.error().kind, ErrorKind::invalid_argument);
      EXPECT_TRUE(checked.error().message.starts_with("Invalid model \"")) << checked.error().message;
      EXPECT_EQ(checked.error().message.find('\n'), std::string::npos);
    }
  }
}

TEST(AgentArguments, EnvironmentNames) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"ANTHROPIC_API_KEY", true},
      {"_x1", true},
      {"a", true},
      {"A=B", false},
      {"", false},
      {"1A", false},
      {"A\nB", false},
      {"A B", false},
      {"A-B", false},
      {"\xc3\xa9", false},
      {std::string("A\0B", 3), false},
  };
  for (const auto& c : cases) {
    auto checked = check_env_names({{"OK", "1"}, {c.name, "v"}});
    EXPECT_EQ(bool(checked), c.ok) << c.name;
    // The name is not repeated: it may be a "NAME=secret" slip.
    if (!checked)
      EXPECT_EQ(
          checked.error().message,
          "Invalid environment variable name: use letters, digits and \"_\", not starting with a digit");
  }
}

TEST(AgentArguments, PromptsWithANulAreRefused) {
  EXPECT_TRUE(check_prompt("before after\n\ttabs and \xc3\xa9"));
  auto checked = check_prompt(std::string("before\0after", 12));
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().message.find("NUL"), std::string::npos);
}

// The commands refuse before anything else runs: the worktree does not exist, so an answer
// other than the refusal would show the CLI was tried.
class AgentArgumentCommands : public testing::DispatchTest {};

TEST_F(AgentArgumentCommands, RefuseBeforeStartingAnything) {
  const Json base_spawn = {{"workstreamId", "w"},      {"sessionId", "s"},
                           {"agentCli", "claude"},     {"worktreePath", "/nope"},
                           {"prompt", "hi"},           {"env", Json::object()},
                           {"continueSession", false}, {"contextFiles", Json::array()}};
  const Json base_terminal = {
      {"workstreamId", "w"}, {"agentCli", "claude"}, {"worktreePath", "/nope"}, {"env", Json::object()}};
  Json resume = base_terminal;
  resume["cliSessionId"] = "abc";
  const struct {
    const char* command;
    Json base;
    const char* key;
    Json value;
    const char* starts;
  } cases[] = {
      {"spawn_agent", base_spawn, "model", "--dangerously-skip-permissions", "Invalid model \"--danger"},
      {"spawn_agent", base_spawn, "effort", "high --x", "Invalid effort \"high --x\""},
      {"spawn_agent", base_spawn, "env", Json{{"TOKEN=sk-ant-secret", "c"}},
       "Invalid environment variable name: "},
      {"spawn_agent", base_spawn, "prompt", std::string("before\0after", 12), "The prompt holds a NUL"},
      {"spawn_terminal_agent", base_terminal, "model", "-x", "Invalid model \"-x\""},
      {"spawn_terminal_agent", base_terminal, "env", Json{{"", "c"}}, "Invalid environment variable name: "},
      {"resume_terminal_agent", resume, "cliSessionId", "--dangerously-skip-permissions",
       "Invalid cliSessionId \"--danger"},
      {"resume_terminal_agent", resume, "cliSessionId", "a\nb", "Invalid cliSessionId \"a\\nb\""},
      {"resume_terminal_agent", resume, "env", Json{{"A\nB", "c"}}, "Invalid environment variable name: "},
  };
  for (const auto& c : cases) {
    Json args = c.base;
    args[c.key] = c.value;
    auto answer = testing::call(dispatcher_, c.command, args);
    ASSERT_FALSE(answer) << c.command << " " << c.key;
    SCOPED_TRACE(std::string(c.command) + " " + c.key);
    EXPECT_TRUE(answer.error().message.starts_with(c.starts)) << answer.error().message;
  }
}

// The page names each spawn argument; the request keeps each in its own field. A crossed pair of
// free-text fields (model and effort) would reach the CLI as the other's flag with no error.
TEST_F(AgentArgumentCommands, SpawnAgentReadsEachKeyIntoItsOwnField) {
  const Json args = {{"workstreamId", "w"},     {"sessionId", "s"},
                     {"agentCli", "codex"},     {"worktreePath", "/wt"},
                     {"prompt", "p"},           {"env", Json{{"K", "v"}}},
                     {"continueSession", true}, {"contextFiles", Json::array({"a", "b"})},
                     {"model", "the-model"},    {"effort", "the-effort"}};
  auto request = read_request<kSpawnAgentRequest>("spawn_agent", app_, args);
  ASSERT_TRUE(request) << request.error().message;
  EXPECT_EQ(request->workstream_id, "w");
  EXPECT_EQ(request->session_id, "s");
  EXPECT_EQ(request->agent_cli, "codex");
  EXPECT_EQ(request->worktree_path, "/wt");
  EXPECT_EQ(request->prompt, "p");
  EXPECT_EQ(request->env, (platform::EnvMap{{"K", "v"}}));
  EXPECT_TRUE(request->continue_session);
  EXPECT_EQ(request->context_files, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(request->model, "the-model");
  EXPECT_EQ(request->effort, "the-effort");

  Json without = args;
  without.erase("model");
  without["effort"] = nullptr;
  request = read_request<kSpawnAgentRequest>("spawn_agent", app_, without);
  ASSERT_TRUE(request) << request.error().message;
  EXPECT_EQ(request->model, std::nullopt);
  EXPECT_EQ(request->effort, std::nullopt);

  // The wire keeps its names, types and order.
  std::vector<std::string> wire;
  for (const auto& p : find_command("spawn_agent")->arguments())
    wire.push_back(fmt::format("{} {}", p.key, param_type_name(p)));
  EXPECT_EQ(wire,
            (std::vector<std::string>{"workstreamId text", "sessionId text", "agentCli text",
                                      "worktreePath text", "prompt text", "env map", "continueSession bool",
                                      "contextFiles text[]", "model text?", "effort text?"}));
}

}  // namespace
}  // namespace velquist::app
