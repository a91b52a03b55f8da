/*
 * Pins down which event, if any, each line of an agent CLI turns into. The dialect tables feed one
 * line to a new StreamParserState and compare the whole result, while the StreamedToolCall and
 * RunState tests send several lines through one state, where order matters: a tool's start, its
 * argument fragments, then its stop. Captured runs go through the same call from first line to
 * last, together with the events queued in state.extra. The quick delta reader is held against the
 * full parse, and the shell wrapper stripping is tested directly.
 */
#include "agents/stream_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "agents/delta_line.h"
#include "print_events.h"

namespace velquist::agents {
namespace {

using K = SessionEventKind;

// One row of a dialect table. A want of nullopt means the line must be swallowed without an event.
// The line is a std::string because some rows are joined from parts at run time.
struct LineCase {
  const char* cli;
  std::string line;
  std::optional<ParsedEvent> want;
};

// Builds an expected event, with the optional parts in the order file, diff, tool. A row that
// expects only a tool name therefore passes two nullopts before it.
ParsedEvent ev(K kind, std::string content, std::optional<std::string> file = std::nullopt,
               std::optional<std::string> diff = std::nullopt,
               std::optional<std::string> tool = std::nullopt) {
  return {kind, std::move(content), std::move(file), std::move(diff), std::move(tool)};
}

// Shared by the five dialect suites below, so a new dialect needs only another table.
class OneLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(OneLine, YieldsItsEvent) {
  const auto& c = GetParam();
  // The state is new for each row, so a row can't depend on an earlier line. Only the returned
  // event is compared; what a line leaves in the state is checked by the tests further down.
  StreamParserState state;
  EXPECT_EQ(parse_stream_line(c.line, c.cli, state), c.want) << c.cli << ": " << c.line;
}

// One byte over the limit of 80: the result keeps 77 bytes and adds "...", which makes exactly 80.
const std::string kLong81 = std::string(81, 'x');
// Exactly at the limit, so it must come through whole, with no dots.
const std::string kLong80 = std::string(80, 'y');
// "é" (2 bytes) at bytes 76-77, so a cut at 77 would split it.
const std::string kSplitChar = std::string(76, 'a') + "\xc3\xa9" + std::string(10, 'b');

// Plain text becomes an error event when it reports an error, in the spellings Error, ERROR and
// error, even behind a timestamp; warnings give nothing. Terminal colour and title sequences are
// removed first, so they neither hide the word nor reach the user. For claude, a JSON object with
// trailing text, an array, a type that is no string and an unknown type are all dropped silently.
// The aider rows show a CLI without a JSON dialect: even an object is passed on as output,
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    NonJson, OneLine,
    ::testing::Values(LineCase{"claude", "Error: connection refused",
                               ev(K::error, "Error: connection refused")},
                      LineCase{"codex", "FATAL ERROR: x", ev(K::error, "FATAL ERROR: x")},
                      LineCase{"cursor", "errors were found", ev(K::error, "errors were found")},
                      LineCase{"opencode", "warning: deprecated", std::nullopt},
                      LineCase{"codex", "\x1b[2m2026-12-16T02:15:00Z\x1b[0m \x1b[31mERROR\x1b[0m: codex 401",
                               ev(K::error, "2026-12-16T02:15:00Z ERROR: codex 401")},
                      LineCase{"opencode", "\x1b]0;title\x07\x1b[1mError:\x1b[0m no model",
                               ev(K::error, "Error: no model")},
                      LineCase{"claude", "\x1b[33mwarning\x1b[0m: slow", std::nullopt},
                      LineCase{"claude", "{\"type\":\"system\"} trailing", std::nullopt},
                      LineCase{"aider", "{\"any\":1}", ev(K::output, "{\"any\":1}")},
                      LineCase{"aider", "error: no JSON", ev(K::error, "error: no JSON")},
                      LineCase{"claude", "[1,2]", std::nullopt},
                      LineCase{"claude", "{\"type\":7}", std::nullopt},
                      LineCase{"claude", "{\"type\":\"unheard_of\"}", std::nullopt}));

// In a message the first block with something to show gives the returned event: an empty thinking
// block is passed over, so "Hi" comes back and not the Read call after it. cost_usd wins over
// total_cost_usd when both are there, so 0.5 and 0.7 print as $0.5000. A cost of 0 is still a cost
// and is shown, but a string is not taken as a number. Costs have four decimals: 0.0123456 gives
// $0.0123. A tool without a name is called "unknown" and its input is not summarized. Empty deltas
// give no event.
INSTANTIATE_TEST_SUITE_P(
    Claude, OneLine,
    ::testing::Values(
        LineCase{"claude", R"({"type":"system","subtype":"init"})", ev(K::status, "Session initialized")},
        LineCase{"claude", R"({"type":"system","subtype":"other"})", std::nullopt},
        LineCase{"claude", R"({"type":"result"})", std::nullopt},
        LineCase{"claude", R"({"type":"result","subtype":"success","total_cost_usd":0.001016})",
                 ev(K::status, "result:Cost: $0.0010")},
        LineCase{"claude", R"({"type":"result","cost_usd":0.5,"total_cost_usd":0.7})",
                 ev(K::status, "result:Cost: $0.5000")},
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

// The content field counts only when text is missing: an empty text beside content "x" yields
// nothing. Commands lose their login shell wrapper and are then shortened. In the printf row two
// layers of escaping come off: the JSON parse turns four backslashes before the n into two, and
// undoing the shell's double quotes leaves one. In the kSplitChar row the cut backs up from 77 to
// 76 to keep the two-byte character whole, so the result has 79 bytes. A change of kind "add"
// shows as Write and "update" as Edit, while an empty change list gives nothing.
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
        LineCase{
            "codex",
            R"({"type":"item.completed","item":{"type":"command_execution","command":"/bin/bash -lc \"printf '%s\\\\n' 'a \\\"b\\\"' > x.txt\""}})",
            ev(K::tool_call, R"(printf '%s\n' 'a "b"' > x.txt)", std::nullopt, std::nullopt, "Bash")},
        LineCase{"codex", R"({"type":"error","message":"unexpected status 401 Unauthorized"})",
                 ev(K::error, "unexpected status 401 Unauthorized")},
        LineCase{"codex", R"({"type":"turn.failed","error":{"message":"model not found"}})",
                 ev(K::error, "model not found")},
        LineCase{"codex", R"({"type":"item.completed","item":{"id":"item_0","type":"error","message":"m"}})",
                 ev(K::error, "m")},
        LineCase{"codex", R"({"type":"thread.started","thread_id":"t-1"})", std::nullopt},
        LineCase{
            "codex",
            R"({"type":"item.completed","item":{"type":"file_change","changes":[{"path":"/w/a.ts","kind":"update"}],"status":"completed"}})",
            ev(K::file_change, "Edit", "/w/a.ts")},
        LineCase{
            "codex",
            R"({"type":"item.completed","item":{"type":"file_change","changes":[{"path":"/w/n.ts","kind":"add"}]}})",
            ev(K::file_change, "Write", "/w/n.ts")},
        LineCase{"codex", R"({"type":"item.completed","item":{"type":"file_change","changes":[]}})",
                 std::nullopt},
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

// Durations must be non-negative integers: 12345 gives 12.3s, but 1500.0 and -5 give nothing. Only
// completed tool calls count, so a call isn't shown twice. The tool name comes from the key:
// "ToolCall" is cut off the end and the first letter is put in upper case, which can lengthen it,
// as ß becomes SS; a bare "ToolCall" leaves an empty name. Of the two keys zToolCall and
// readToolCall the second is used, so the order in the text does not decide. An edit becomes a
// file_change, while reads and listings stay tool calls.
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

// Fields are looked up in more than one place. A part.text that is no string falls back to the
// outer content, the tool name may be in part.name or part.tool, its input in part.input or
// part.state.input, and the cost in part.cost or part.usage.cost. An empty text gives no event,
// but an empty error message is still an error; only a missing one becomes "Unknown error". File
// paths are given both as content and as file_path. In the grep row the path is shown and not the
// pattern. Edits stay tool calls here, with the name in the CLI's own lower case.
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
        LineCase{
            "opencode",
            R"({"type":"tool_use","sessionID":"ses_1","part":{"type":"tool","tool":"write","state":{"status":"completed","input":{"filePath":"/w/o.txt","content":"x"}}}})",
            ev(K::tool_call, "/w/o.txt", "/w/o.txt", std::nullopt, "write")},
        // opencode 1.19's shell and search calls name no file.
        LineCase{
            "opencode",
            R"({"type":"tool_use","part":{"type":"tool","tool":"bash","state":{"status":"completed","input":{"command":"printf ran > ran.txt","description":"d"}}}})",
            ev(K::tool_call, "printf ran > ran.txt", std::nullopt, std::nullopt, "bash")},
        LineCase{
            "opencode",
            R"({"type":"tool_use","part":{"tool":"grep","state":{"input":{"pattern":"TODO","path":"src"}}}})",
            ev(K::tool_call, "src", "src", std::nullopt, "grep")},
        LineCase{"opencode", R"({"type":"step_finish","part":{"type":"step-finish","cost":0.0123}})",
                 ev(K::status, "result:step completed ($0.0123)")},
        LineCase{"opencode", R"({"type":"tool_use"})",
                 ev(K::tool_call, "", std::nullopt, std::nullopt, "unknown")},
        LineCase{"opencode", R"({"type":"step_finish","part":{"usage":{"cost":0.5}}})",
                 ev(K::status, "result:step completed ($0.5000)")},
        LineCase{"opencode", R"({"type":"step_start"})", std::nullopt}));

TEST(StreamedToolCall, GivesOneEventAtItsStop) {
  StreamParserState state;
  // The fragments break inside the key "file_path", so neither can be parsed alone. They must be
  // joined as text and read only at the stop.
  const std::vector<std::string> lines = {
      R"({"type":"content_block_start","content_block":{"type":"tool_use","name":"Read","input":{}}})",
      R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{\"file_pa"}})",
      R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"th\":\"/a/b.rs\"}"}})",
  };
  // Nothing may come out early, or the user would see the call twice or with half its input.
  for (const auto& line : lines) EXPECT_EQ(parse_stream_line(line, "claude", state), std::nullopt) << line;
  // Joined, the fragments are {"file_path":"/a/b.rs"}. The empty input object of the start must
  // not be put in front of them, as that would spoil the JSON. For Read the path becomes the
  // content and file_path stays unset.
  EXPECT_EQ(parse_stream_line(R"({"type":"content_block_stop"})", "claude", state),
            ev(K::tool_call, "/a/b.rs", std::nullopt, std::nullopt, "Read"));
  // The stop clears both the tool and its text; otherwise a later stop would repeat the call, or
  // the next tool's fragments would be added to old ones.
  EXPECT_FALSE(state.pending_tool);
  EXPECT_EQ(state.partial_json, "");
  // A stop with nothing pending (after a text block) yields nothing.
  EXPECT_EQ(parse_stream_line(R"({"type":"content_block_stop"})", "claude", state), std::nullopt);
}

// Covers a fragment that arrives while no tool is pending, and a tool whose whole input is already
// in its start line.
TEST(StreamedToolCall, StartInputIsKeptAndStrayFragmentsWaitForTheNextStart) {
  StreamParserState state;
  parse_stream_line(
      R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"junk"}})", "claude",
      state);
  EXPECT_EQ(state.partial_json, "junk");
  // The start has to replace the stray text: "junk" in front of {"command":"ls"} would not parse,
  // and the command would be lost from the summary.
  parse_stream_line(
      R"({"type":"content_block_start","content_block":{"type":"tool_use","name":"Bash","input":{"command":"ls"}}})",
      "claude", state);
  // No fragment came after the start, so "ls" can only be from the input given there.
  EXPECT_EQ(parse_stream_line(R"({"type":"content_block_stop"})", "claude", state),
            ev(K::tool_call, "ls", std::nullopt, std::nullopt, "Bash"));
}

// For this tool the collected text itself is the content. The input here never becomes valid JSON,
// and the space after the colon has to survive, so parsing and writing it out again would fail
// this test.
TEST(StreamedToolCall, QuestionInputPassesByteForByte) {
  StreamParserState state;
  // The start has no input at all, which must leave the collected text empty.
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

// Checks what the parser leaves in the state for its caller beside the returned event: the
// conversation id, whether the turn has ended, and further events from the same line.
TEST(RunState, RemembersTheConversationTheTurnsEndAndFurtherEdits) {
  StreamParserState codex;
  parse_stream_line(R"({"type":"thread.started","thread_id":"t-1"})", "codex", codex);
  EXPECT_EQ(codex.conversation_id, "t-1");
  // Learning the id must not count as the end of a turn.
  EXPECT_FALSE(codex.turn_ended);
  // A failed turn repeats the error line before it: shown once.
  EXPECT_EQ(parse_stream_line(R"({"type":"error","message":"401"})", "codex", codex), ev(K::error, "401"));
  // The message equals the one just shown, so no event comes back, but the line must still mark
  // the turn as ended. A turn.failed with no such error before it does give an event, as the Codex
  // table shows.
  EXPECT_EQ(parse_stream_line(R"({"type":"turn.failed","error":{"message":"401"}})", "codex", codex),
            std::nullopt);
  EXPECT_TRUE(codex.turn_ended);
  // One line can carry several file changes but the call returns one event. The first change is
  // returned and the others wait in extra, in their order in the line, so a caller that ignores
  // extra loses /b and /c.
  EXPECT_EQ(
      parse_stream_line(
          R"({"type":"item.completed","item":{"type":"file_change","changes":[{"path":"/a","kind":"add"},{"path":"/b","kind":"delete"},{"path":"/c","kind":"update"}]}})",
          "codex", codex),
      ev(K::file_change, "Write", "/a"));
  EXPECT_EQ(codex.extra,
            (std::vector<ParsedEvent>{ev(K::file_change, "Delete", "/b"), ev(K::file_change, "Edit", "/c")}));

  StreamParserState opencode;
  parse_stream_line(R"({"type":"step_start","sessionID":"ses_9","part":{}})", "opencode", opencode);
  EXPECT_EQ(opencode.conversation_id, "ses_9");
  StreamParserState claude;
  // A result without a cost gives nothing to show, yet it still ends the turn.
  parse_stream_line(R"({"type":"result","subtype":"success"})", "claude", claude);
  EXPECT_TRUE(claude.turn_ended);
}

// Lines the real CLIs printed, read as a run reads them.
std::vector<std::string> read_captured(const std::string& name, const char* cli, StreamParserState& state) {
  std::ifstream in(std::string(VELQUIST_FIXTURES_DIR) + "/captures/" + name + ".jsonl");
  // The ASSERT macros can't be used in a function that returns a value. If the file is missing,
  // the empty list then also fails the caller's comparison.
  EXPECT_TRUE(in) << name;
  std::vector<std::string> got;
  // Writes an event as kind, colon and content. A tool call gets its tool name before the content
  // and a file change its path after it, so a new file reads "file_change:Write" followed by the
  // path.
  auto show = [&](const ParsedEvent& e) {
    std::string shown = std::string(kind_name(e.kind)) + ":";
    if (e.kind == K::tool_call) shown += e.tool_name.value_or("") + " ";
    shown += e.content;
    if (e.kind == K::file_change) shown += " " + e.file_path.value_or("");
    got.push_back(shown);
  };
  for (std::string line; std::getline(in, line);) {
    // The returned event comes first and the queued ones after it, which keeps the order they had
    // in the line.
    if (auto e = parse_stream_line(line, cli, state)) show(*e);
    for (const auto& more : state.extra) show(more);
    // Emptied after each line so that queued events are shown once.
    state.extra.clear();
  }
  return got;
}

TEST(CapturedLines, ReadAsTheUserSeesThem) {
  // The reconnect messages quote this same text, so it is written once and joined into each. The
  // full text stands alone only at the end of the list, and once.
  const std::string k401 =
      "unexpected status 401 Unauthorized: Incorrect API key provided: bad-key., url: "
      "http://127.0.0.1:18431/v1/responses";
  // The want list holds every event of the run in order, so an extra event fails as well as a
  // missing one. In the opencode rows turn_ended stays false even after the last step has
  // finished, so it can't serve there as the sign that a run is over.
  struct Case {
    const char* file;
    const char* cli;
    std::vector<std::string> want;
    bool turn_ended;
  } cases[] = {
      {"claude-p-write",
       "claude",
       {"status:Session initialized", "thinking:The user wants notes.txt; writing it.",
        "file_change:Write /tmp/cx/repo/notes.txt", "thinking:The file is written; saying so.",
        "output:Wrote the file.", "status:result:Cost: $0.0010"},
       true},
      {"claude-p-unknown-model",
       "claude",
       {"status:Session initialized",
        "error:There's an issue with the selected model (unknown-model). It may not exist or you may not "
        "have "
        "access to it. Run --model to pick a different model.",
        "status:result:Cost: $0.0000"},
       true},
      {"codex-exec-write",
       "codex",
       {"thinking:The user wants notes.txt; writing it.", "file_change:Write /tmp/cx/repo/notes.txt",
        "thinking:The file is written; saying so.", "output:Wrote the file."},
       true},
      {"codex-exec-401",
       "codex",
       {"error:Reconnecting... 1/5 (" + k401 + ")", "error:Reconnecting... 2/5 (" + k401 + ")",
        "error:Reconnecting... 3/5 (" + k401 + ")", "error:Reconnecting... 4/5 (" + k401 + ")",
        "error:Reconnecting... 5/5 (" + k401 + ")", "error:" + k401},
       true},
      {"codex-exec-unknown-model",
       "codex",
       {"error:Model metadata for `unknown-model` not found. Defaulting to fallback metadata; this can "
        "degrade "
        "performance and cause issues.",
        "error:The model `unknown-model` does not exist or you do not have access to it."},
       true},
      {"opencode-run-write",
       "opencode",
       {"tool_call:write /tmp/cx/repo/notes.txt", "status:result:step completed ($0.0000)",
        "output:Wrote the file.", "status:result:step completed ($0.0000)"},
       false},
      {"opencode-run-thinking-resume",
       "opencode",
       {"thinking:A plain question; answering it.", "output:Stand-in reply 2: \"and what did you do?\"",
        "status:result:step completed ($0.0000)"},
       false},
      {"opencode-run-401", "opencode", {"error:Incorrect API key provided: bad-key."}, false},
  };
  for (const auto& c : cases) {
    // One state serves the whole capture, because tool input, repeated errors and the conversation
    // id all reach across lines. The next capture starts clean.
    StreamParserState state;
    const auto got = read_captured(c.file, c.cli, state);
    EXPECT_EQ(got, c.want) << c.file;
    EXPECT_EQ(state.turn_ended, c.turn_ended) << c.file;
    // The codex and opencode captures must leave a conversation id behind; for claude none is
    // demanded.
    EXPECT_TRUE(state.conversation_id || std::string(c.cli) == "claude") << c.file;
  }
}

// The quick read of the common delta line: it answers only for the exact shape, and then as the
// whole parse does; everything else is left to the whole parse, which still reads it.
TEST(QuickDeltaRead, AnswersOnlyForTheCommonShapeAndAsTheWholeParse) {
  // The two expectations are separate because a declined line may still be good: nullopt in quick
  // beside an event in whole means the slow path has to find it.
  struct Case {
    std::string line;
    std::optional<ParsedEvent> quick;  // nullopt: declined
    std::optional<ParsedEvent> whole;
  };
  const auto out = [](std::string text) { return ev(K::output, std::move(text)); };
  // Stops just before the value of text, so each case adds its own string, quotes and closing
  // braces, and can break any of them.
  const std::string head = R"({"type":"content_block_delta","index":3,"delta":{"type":"text_delta","text":)";
  const std::vector<Case> cases = {
      {head + R"("w1 "}})", out("w1 "), out("w1 ")},
      {head + R"("q\"b\\s\/n\nt\tr\r")" + "}}", out("q\"b\\s/n\nt\tr\r"), out("q\"b\\s/n\nt\tr\r")},
      {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"é€😀"}})", out("é€😀"),
       out("é€😀")},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})",
       ev(K::thinking, "hm"), ev(K::thinking, "hm")},
      // Declined, and read in full.
      {head + R"("\u00e9\ud83d\ude00"}})", std::nullopt, out("é😀")},
      {head + R"("x"}, "extra": 1})", std::nullopt, out("x")},
      {R"({"type":"content_block_delta","index":1.5,"delta":{"type":"text_delta","text":"x"}})", std::nullopt,
       out("x")},
      {R"({"type":"content_block_delta","index":01,"delta":{"type":"text_delta","text":"x"}})", std::nullopt,
       std::nullopt},
      {R"({"type":"content_block_delta","delta":{"text":"x","type":"text_delta"}})", std::nullopt, out("x")},
      {head + R"(""}})", std::nullopt, std::nullopt},
      {head + "\"a\x01\"}}", std::nullopt, std::nullopt},
      {head + "\"bad \xff\"}}", std::nullopt, std::nullopt},
      {head + R"("\q"}})", std::nullopt, std::nullopt},
      {head + R"("open}})", std::nullopt, std::nullopt},
      {head + R"("x"}}})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Both directions matter here: accepting a line that should be declined fails just as
    // declining a common one does.
    EXPECT_EQ(read_text_delta_line(c.line), c.quick);
    StreamParserState state;
    // The line as it stands may take the quick path and the one with a leading space takes the
    // full parse. Equal results show that the shortcut can't be noticed from outside.
    EXPECT_EQ(parse_stream_line(c.line, "claude", state), c.whole);
    StreamParserState whole_state;
    EXPECT_EQ(parse_stream_line(" " + c.line, "claude", whole_state), c.whole);
  }
}

TEST(ShellWrapper, StripsOnlyTheLoginShellForm) {
  EXPECT_EQ(strip_shell_wrapper("bash -lc 'npm test'"), "npm test");
  // The shell's name is not checked, and only the last quote is taken as the closing one, so the
  // quote inside a'b stays.
  EXPECT_EQ(strip_shell_wrapper("x -lc 'a'b'"), "a'b");
  // Plain -c is not the login form. The nullopt says there was no wrapper, which differs from a
  // wrapper around an empty command.
  EXPECT_EQ(strip_shell_wrapper("sh -c 'ls'"), std::nullopt);
  // A missing closing quote is tolerated, and what follows the opening quote is kept to the end.
  EXPECT_EQ(strip_shell_wrapper("-lc 'unterminated"), "unterminated");
  EXPECT_EQ(strip_shell_wrapper(R"(/bin/bash -lc "echo \"\$HOME\" \\ 'x'")"), R"(echo "$HOME" \ 'x')");
}

}  // namespace
}  // namespace velquist::agents
