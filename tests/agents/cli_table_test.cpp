// The agent CLIs' table: each row is what the code asks about its CLI, so the arguments, the
// program look-up, the stream dialect and the identity's variables all follow the row, and a
// name without a row is refused the same way everywhere.
#include "agents/cli_table.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "agents/cli_args.h"
#include "agents/identity_env.h"
#include "agents/stream_parser.h"
#include "agents/transcripts.h"

namespace velquist::agents {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

SpawnRequest request_for(std::string_view cli) {
  return {.workstream_id = "ws",
          .session_id = "s",
          .agent_cli = std::string(cli),
          .worktree_path = "/w",
          .prompt = "hello"};
}

TEST(CliTable, EachRowIsFoundByItsNameAndItsDialectHasItsFile) {
  std::set<std::string_view> names;
  for (const auto& row : cli_rows()) {
    EXPECT_TRUE(names.insert(row.name()).second) << row.name();
    EXPECT_EQ(find_cli_row(row.name()), &row);
    EXPECT_EQ(parse_agent_cli(row.name()), row.cli);
    EXPECT_EQ(&cli_row(row.cli), &row);
    EXPECT_FALSE(row.programs()[0].empty()) << row.name();
    EXPECT_FALSE(row.providers[0].empty()) << row.name();
    EXPECT_TRUE(
        fs::exists(fs::path(VELQUIST_SOURCE_DIR) / "src/agents" / fmt::format("stream_{}.cpp", row.dialect)))
        << row.name() << " names the dialect " << row.dialect;
  }
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(cli_rows().size(), runtime::agent_cli_rows().size()) << "one row here for every CLI";
}

// What each CLI is started with comes from its row: its first program, its own terminal
// arguments, its stream dialect, its identity's variables.
TEST(CliTable, EachCliIsStartedAndReadAsItsRowSays) {
  struct Case {
    std::string_view cli;
    const char* program;
    Args resumed;  // terminal arguments resuming conversation "c-1" in /w
    std::vector<std::string> providers;
    const char* config_dir_var;
    const char* line;     // a line of its stream,
    const char* content;  // read in its own dialect
  };
  const Case cases[] = {
      {"claude",
       "claude",
       {"--resume", "c-1"},
       {"anthropic", "bedrock"},
       "CLAUDE_CONFIG_DIR",
       R"({"type":"result","total_cost_usd":0.25})",
       "result:Cost: $0.2500"},
      {"codex",
       "codex",
       {"resume", "c-1", "-C", "/w"},
       {"openai"},
       "CODEX_CONFIG_DIR",
       R"({"type":"item.completed","item":{"type":"agent_message","text":"hi"}})",
       "hi"},
      {"cursor",
       "agent",
       {"--continue", "--workspace", "/w"},
       {"cursor"},
       "CURSOR_CONFIG_DIR",
       R"({"type":"result","duration_ms":1500})",
       "result:Completed in 1.5s"},
      {"opencode",
       "opencode",
       {"--session", "c-1"},
       {"openai", "anthropic"},
       "OPENCODE_CONFIG_DIR",
       R"({"type":"step_finish","part":{"cost":0.5}})",
       "result:step completed ($0.5000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cli);
    auto headless = build_headless_args(request_for(c.cli));
    ASSERT_TRUE(headless) << headless.error().message;
    EXPECT_EQ(headless->program, c.program);
    const Args terminal = build_terminal_args(std::string(c.cli), "/w", std::nullopt, "c-1");
    ASSERT_GE(terminal.size(), c.resumed.size());
    EXPECT_EQ(Args(terminal.begin(), terminal.begin() + std::ptrdiff_t(c.resumed.size())), c.resumed);
    EXPECT_EQ(providers_for_cli(std::string(c.cli)), c.providers);
    EXPECT_EQ(config_dir_env_var(std::string(c.cli)), c.config_dir_var);
    StreamParserState state;
    auto parsed = parse_stream_line(c.line, c.cli, state);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->content, c.content);
    // Each line means something in its own dialect only.
    for (const auto& other : cases) {
      if (other.cli == c.cli) continue;
      StreamParserState fresh;
      auto elsewhere = parse_stream_line(c.line, other.cli, fresh);
      EXPECT_TRUE(!elsewhere || elsewhere->content != c.content) << "read alike by " << other.cli;
    }
  }
}

TEST(CliTable, ANameWithoutARowIsRefusedEverywhere) {
  for (std::string_view name : {"Claude", "cursor-agent", "", "gemini"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_cli_row(name), nullptr);
    EXPECT_FALSE(is_agent_cli(std::string(name)));
    auto headless = build_headless_args(request_for(name));
    ASSERT_FALSE(headless);
    EXPECT_EQ(headless.error().message, fmt::format("Unsupported agent CLI: {}", name));
    EXPECT_TRUE(build_terminal_args(std::string(name), "/w", "m", "c").empty());
    EXPECT_FALSE(transcript_dir_for_cli(std::string(name), "/w", {{"HOME", "/h"}}));
    // Its output is passed on as it is, never read in another CLI's dialect.
    StreamParserState state;
    auto parsed = parse_stream_line(R"({"type":"result","result":"x"})", name, state);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->kind, SessionEventKind::output);
  }
}

}  // namespace
}  // namespace velquist::agents
