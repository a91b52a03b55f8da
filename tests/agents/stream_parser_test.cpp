#include "agents/stream_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "print_events.h"

namespace velquist::agents {
namespace {

using K = SessionEventKind;

struct LineCase {
  const char* cli;
  std::string line;
  std::optional<ParsedEvent> want;
};

ParsedEvent ev(K kind, std::string content, std::optional<std::string> file = std::nullopt,
               std::optional<std::string> diff = std::nullopt,
               std::optional<std::string> tool = std::nullopt) {
  return {kind, std::move(content), std::move(file), std::move(diff), std::move(tool)};
}

class OneLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(OneLine, YieldsItsEvent) {
  const auto& c = GetParam();
  StreamParserState state;
  EXPECT_EQ(parse_stream_line(c.line, c.cli, state), c.want) << c.cli << ": " << c.line;
}

const std::string kLong81 = std::string(81, 'x');
const std::string kLong80 = std::string(80, 'y');
// "é" (2 bytes) at bytes 76-77, so a cut at 77 would split it.
const std::string kSplitChar = std::string(76, 'a') + "\xc3\xa9" + std::string(10, 'b');

INSTANTIATE_TEST_SUITE_P(
    NonJson, OneLine,
    ::testing::Values(LineCase{"claude", "Error: connection refused",
                               ev(K::error, "Error: connection refused")},
                      LineCase{"codex", "FATAL ERROR: x", ev(K::error, "FATAL ERROR: x")},
                      LineCase{"cursor", "errors were found", ev(K::error, "errors were found")},
                      LineCase{"opencode", "warning: deprecated", std::nullopt},
                      LineCase{"claude", "{\"type\":\"system\"} trailing", std::nullopt},
                      LineCase{"aider", "{\"any\":1}", ev(K::output, "{\"any\":1}")},
                      LineCase{"aider", "error: no JSON", ev(K::error, "error: no JSON")},
                      LineCase{"claude", "[1,2]", std::nullopt},
                      LineCase{"claude", "{\"type\":7}", std::nullopt},
                      LineCase{"claude", "{\"type\":\"unheard_of\"}", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    Claude, OneLine,
    ::testing::Values(
        LineCase{"claude", R"({"type":"system","subtype":"init"})", ev(K::status, "Session initialized")},
        LineCase{"claude", R"({"type":"system","subtype":"other"})", std::nullopt},
        LineCase{"claude", R"({"type":"result"})", std::nullopt},
        LineCase{"claude", R"({"type":"result","cost_usd":0})", ev(K::status, "result:Cost: $0.0000")},
        LineCase{"claude", R"({"type":"result","cost_usd":0.0123456})",
                 ev(K::status, "result:Cost: $0.0123")},
        LineCase{"claude", R"({"type":"result","cost_usd":"1"})", std::nullopt},
        LineCase{
            "claude",
            R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":""},{"type":"text","text":"Hi"},{"type":"tool_use","name":"Read"}]}})",
            ev(K::output, "Hi")},
        LineCase{"claude",
                 R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"hmm"}]}})",
                 ev(K::thinking, "hmm")},
        LineCase{
            "claude",
            R"({"type":"assistant","message":{"content":[{"type":"text","text":""},{"type":"tool_use","input":{"file_path":"/q"}}]}})",
            ev(K::tool_call, "", std::nullopt, std::nullopt, "unknown")},
        LineCase{"claude", R"({"type":"assistant","message":{"content":"not an array"}})", std::nullopt},
        LineCase{"claude", R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"ab"}})",
                 ev(K::output, "ab")},
        LineCase{"claude",
                 R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"t"}})",
                 ev(K::thinking, "t")},
        LineCase{"claude", R"({"type":"content_block_delta","delta":{"type":"text_delta","text":""}})",
                 std::nullopt},
        LineCase{"claude", R"({"type":"content_block_stop"})", std::nullopt},
        LineCase{"claude", R"({"type":"message_start"})", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    Codex, OneLine,
    ::testing::Values(
        LineCase{"codex", R"({"type":"item.completed","item":{"type":"agent_message","text":"done"}})",
                 ev(K::output, "done")},
        LineCase{"codex", R"({"type":"item.completed","item":{"type":"message","content":"c"}})",
                 ev(K::output, "c")},
        LineCase{"codex",
                 R"({"type":"item.completed","item":{"type":"agent_message","text":"","content":"x"}})",
                 std::nullopt},
        LineCase{"codex", R"({"type":"item.completed","item":{"type":"reasoning","text":"why"}})",
                 ev(K::thinking, "why")},
        LineCase{
            "codex",
            R"({"type":"item.completed","item":{"type":"command_execution","command":"bash -lc 'npm test'"}})",
            ev(K::tool_call, "npm test", std::nullopt, std::nullopt, "Bash")},
        LineCase{
            "codex",
            R"({"type":"item.completed","item":{"type":"command_execution","command":"/bin/zsh -lc 'ls -la'"}})",
            ev(K::tool_call, "ls -la", std::nullopt, std::nullopt, "Bash")},
        LineCase{"codex",
                 R"({"type":"item.completed","item":{"type":"command_execution","command":"git status"}})",
                 ev(K::tool_call, "git status", std::nullopt, std::nullopt, "Bash")},
        LineCase{"codex", R"({"type":"item.completed","item":{"type":"command_execution"}})",
                 ev(K::tool_call, "", std::nullopt, std::nullopt, "Bash")},
        LineCase{
            "codex",
            R"({"type":"item.completed","item":{"type":"command_execution","command":")" + kLong81 + "\"}}",
            ev(K::tool_call, std::string(77, 'x') + "...", std::nullopt, std::nullopt, "Bash")},
        LineCase{
            "codex",
            R"({"type":"item.completed","item":{"type":"command_execution","command":")" + kLong80 + "\"}}",
            ev(K::tool_call, kLong80, std::nullopt, std::nullopt, "Bash")},
        LineCase{"codex",
                 R"({"type":"item.completed","item":{"type":"command_execution","command":")" + kSplitChar +
                     "\"}}",
                 ev(K::tool_call, std::string(76, 'a') + "...", std::nullopt, std::nullopt, "Bash")},
        LineCase{"codex", R"({"type":"turn.completed"})", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    Cursor, OneLine,
    ::testing::Values(
        LineCase{"cursor", R"({"type":"system","subtype":"init"})", ev(K::status, "Session initialized")},
        LineCase{"cursor", R"({"type":"result","duration_ms":1500})",
                 ev(K::status, "result:Completed in 1.5s")},
        LineCase{"cursor", R"({"type":"result","duration_ms":12345})",
                 ev(K::status, "result:Completed in 12.3s")},
        LineCase{"cursor", R"({"type":"result","duration_ms":1500.0})", std::nullopt},
        LineCase{"cursor", R"({"type":"result","duration_ms":-5})", std::nullopt},
        LineCase{"cursor",
                 R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"no"}]}})",
                 std::nullopt},
        LineCase{"cursor", R"({"type":"tool_call","subtype":"started","tool_call":{"readToolCall":{}}})",
                 std::nullopt},
        LineCase{
            "cursor",
            R"({"type":"tool_call","subtype":"completed","tool_call":{"editToolCall":{"args":{"path":"src/a.ts"}}}})",
            ev(K::file_change, "Edit", "src/a.ts")},
        LineCase{"cursor",
                 R"({"type":"tool_call","subtype":"completed","tool_call":{"lsToolCall":{"args":{}}}})",
                 ev(K::tool_call, "", std::nullopt, std::nullopt, "Ls")},
        LineCase{
            "cursor",
            R"({"type":"tool_call","subtype":"completed","tool_call":{"zToolCall":{},"readToolCall":{"args":{"file_path":"/r"}}}})",
            ev(K::tool_call, "/r", std::nullopt, std::nullopt, "Read")},
        LineCase{"cursor", R"({"type":"tool_call","subtype":"completed","tool_call":{"ToolCall":{}}})",
                 ev(K::tool_call, "", std::nullopt, std::nullopt, "")},
        LineCase{"cursor", R"({"type":"tool_call","subtype":"completed","tool_call":{"ßToolCall":{}}})",
                 ev(K::tool_call, "", std::nullopt, std::nullopt, "SS")},
        LineCase{"cursor", R"({"type":"tool_call","subtype":"completed","tool_call":{}})", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    OpenCode, OneLine,
    ::testing::Values(
        LineCase{"opencode", R"({"type":"text","part":{"text":"hello"}})", ev(K::output, "hello")},
        LineCase{"opencode", R"({"type":"text","part":{"text":7},"content":"c"})", ev(K::output, "c")},
        LineCase{"opencode", R"({"type":"reasoning","text":"r"})", ev(K::thinking, "r")},
        LineCase{"opencode", R"({"type":"text","text":""})", std::nullopt},
        LineCase{"opencode", R"({"type":"error"})", ev(K::error, "Unknown error")},
        LineCase{"opencode", R"({"type":"error","message":""})", ev(K::error, "")},
        LineCase{"opencode", R"({"type":"error","error":{"data":{"message":"quota"}}})",
                 ev(K::error, "quota")},
        LineCase{"opencode", R"({"type":"tool_use","part":{"name":"edit","input":{"file_path":"/e"}}})",
                 ev(K::tool_call, "/e", "/e", std::nullopt, "edit")},
        LineCase{"opencode", R"({"type":"tool_use"})",
                 ev(K::tool_call, "", std::nullopt, std::nullopt, "unknown")},
        LineCase{"opencode", R"({"type":"step_finish","part":{"usage":{"cost":0.5}}})",
                 ev(K::status, "result:step completed ($0.5000)")},
        LineCase{"opencode", R"({"type":"step_start"})", std::nullopt}));

TEST(StreamedToolCall, GivesOneEventAtItsStop) {
  StreamParserState state;
  const std::vector<std::string> lines = {
      R"({"type":"content_block_start","content_block":{"type":"tool_use","name":"Read","input":{}}})",
      R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{\"file_pa"}})",
      R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"th\":\"/a/b.rs\"}"}})",
  };
  for (const auto& line : lines) EXPECT_EQ(parse_stream_line(line, "claude", state), std::nullopt) << line;
  EXPECT_EQ(parse_stream_line(R"({"type":"content_block_stop"})", "claude", state),
            ev(K::tool_call, "/a/b.rs", std::nullopt, std::nullopt, "Read"));
  EXPECT_FALSE(state.pending_tool);
  EXPECT_EQ(state.partial_json, "");
  // A stop with nothing pending (after a text block) yields nothing.
  EXPECT_EQ(parse_stream_line(R"({"type":"content_block_stop"})", "claude", state), std::nullopt);
}

TEST(StreamedToolCall, StartInputIsKeptAndStrayFragmentsWaitForTheNextStart) {
  StreamParserState state;
  parse_stream_line(
      R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"junk"}})", "claude",
      state);
  EXPECT_EQ(state.partial_json, "junk");
  parse_stream_line(
      R"({"type":"content_block_start","content_block":{"type":"tool_use","name":"Bash","input":{"command":"ls"}}})",
      "claude", state);
  EXPECT_EQ(parse_stream_line(R"({"type":"content_block_stop"})", "claude", state),
            ev(K::tool_call, "ls", std::nullopt, std::nullopt, "Bash"));
}

TEST(StreamedToolCall, QuestionInputPassesByteForByte) {
  StreamParserState state;
  parse_stream_line(
      R"({"type":"content_block_start","content_block":{"type":"tool_use","name":"AskUserQuestion"}})",
      "claude", state);
  parse_stream_line(
      R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{\"q\": [1,"}})",
      "claude", state);
  parse_stream_line(
      R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":" oops"}})",
      "claude", state);
  EXPECT_EQ(parse_stream_line(R"({"type":"content_block_stop"})", "claude", state),
            ev(K::tool_call, "{\"q\": [1, oops", std::nullopt, std::nullopt, "AskUserQuestion"));
}

TEST(ShellWrapper, StripsOnlyTheLoginShellForm) {
  EXPECT_EQ(strip_shell_wrapper("bash -lc 'npm test'"), "npm test");
  EXPECT_EQ(strip_shell_wrapper("x -lc 'a'b'"), "a'b");
  EXPECT_EQ(strip_shell_wrapper("sh -c 'ls'"), std::nullopt);
  EXPECT_EQ(strip_shell_wrapper("-lc 'unterminated"), "unterminated");
}

}  // namespace
}  // namespace velquist::agents
