/*
 * Checks how a tool call becomes a summary event: its kind, its short content, the file it touches
 * and, for an edit, a small diff. The table cases go through the streamed path, where a pending
 * tool is set, its input is appended as text and the summary is read at the end; other tests hand
 * over a parsed value or shorten a command directly. Input that is empty or not JSON still has to
 * give an event.
 */
#include "agents/tool_summary.h"

#include <gtest/gtest.h>

#include <string>

#include "print_events.h"

namespace velquist::agents {
namespace {

using K = SessionEventKind;

// name and input are bare pointers, so the text behind them must outlive the test run; the long
// inputs rely on kWrite25 and kBash120 staying alive.
struct SummaryCase {
  const char* name;
  const char* input;  // JSON text, or text that is not JSON
  K kind;
  std::string content;
  std::optional<std::string> file_path;
  std::optional<std::string> diff;
  std::optional<std::string> tool;
};

class Summary : public ::testing::TestWithParam<SummaryCase> {};

// Through the streamed path: the input arrives as text and is read at the stop.
TEST_P(Summary, OfStreamedInput) {
  const auto& c = GetParam();
  StreamParserState state;
  set_pending_tool(state, c.name);
  append_tool_input(state, c.input);
  auto summary = summarize_tool_call(state);
  ASSERT_TRUE(summary);
  const ParsedEvent got = tool_summary_to_event(std::move(*summary));
  EXPECT_EQ(got, (ParsedEvent{c.kind, c.content, c.file_path, c.diff, c.tool}));
}

// The doubled backslashes leave \r\n as JSON escapes in the text, which the parser then reads as
// 25 lines ending in CR LF.
std::string write_of_25_lines() {
  std::string text;
  for (int i = 1; i <= 25; ++i) text += "line" + std::to_string(i) + "\\r\\n";
  return R"({"file_path":"/w","content":")" + text + "\"}";
}
// The diff expected for those 25 lines: the first 20, joined by LF without the CR, with no break
// after line20 and nothing to mark the cut.
std::string first_20_lines() {
  std::string text;
  for (int i = 1; i <= 20; ++i) text += (i > 1 ? "\\n" : "") + ("line" + std::to_string(i));
  return R"({"new":")" + text + R"(","old":""})";
}
const std::string kWrite25 = write_of_25_lines();
// 120 characters are over the limit of 80, so the result is 77 of them plus three dots.
const std::string kBash120 = R"({"command":")" + std::string(120, 'c') + "\"}";

// An absent path reads as unknown and an absent Glob pattern as *, while a path given as an empty
// string stays empty.
INSTANTIATE_TEST_SUITE_P(
    Tools, Summary,
    ::testing::Values(
        SummaryCase{"Read", R"({"file_path":"/x/y.ts"})", K::tool_call, "/x/y.ts", {}, {}, "Read"},
        SummaryCase{"Read", R"({"file_path":""})", K::tool_call, "", {}, {}, "Read"},
        SummaryCase{"Read", "{not json", K::tool_call, "unknown", {}, {}, "Read"},
        SummaryCase{"Glob", "{}", K::tool_call, "*", {}, {}, "Glob"},
        SummaryCase{"Glob", R"({"pattern":"**/*.rs"})", K::tool_call, "**/*.rs", {}, {}, "Glob"},
        SummaryCase{"Grep", R"({"path":"src"})", K::tool_call, "", {}, {}, "Grep"},
        SummaryCase{"Bash", kBash120.c_str(), K::tool_call, std::string(77, 'c') + "...", {}, {}, "Bash"},
        SummaryCase{"Bash", R"({"command":""})", K::tool_call, "", {}, {}, "Bash"},
        SummaryCase{"Bash", "", K::tool_call, "", {}, {}, "Bash"},
        SummaryCase{"Edit",
                    R"({"file_path":"/p","old_string":"a","new_string":"b"})",
                    K::file_change,
                    "Edit",
                    "/p",
                    R"({"new":"b","old":"a"})",
                    {}},
        SummaryCase{"Edit",
                    R"({"file_path":"/p","old_string":"","new_string":""})",
                    K::file_change,
                    "Edit",
                    "/p",
                    {},
                    {}},
        SummaryCase{"Edit",
                    R"({"file_path":"/p","old_string":"q\"\n"})",
                    K::file_change,
                    "Edit",
                    "/p",
                    R"({"new":"","old":"q\"\n"})",
                    {}},
        SummaryCase{"Write", kWrite25.c_str(), K::file_change, "Write", "/w", first_20_lines(), {}},
        SummaryCase{"Write", "", K::file_change, "Write", "unknown", {}, {}},
        SummaryCase{"NotebookEdit",
                    R"({"notebook_path":"/n.ipynb"})",
                    K::file_change,
                    "NotebookEdit",
                    "/n.ipynb",
                    {},
                    {}},
        SummaryCase{"WebFetch", R"({"url":"https://x"})", K::tool_call, "", {}, {}, "WebFetch"}));

TEST(SummaryOfWholeCall, ReadsTheInputObject) {
  EXPECT_EQ(summarize_tool_use("Edit", JsonValue::parse(R"({"file_path":"/p","new_string":"n"})")),
            (ParsedEvent{K::file_change, "Edit", "/p", R"({"new":"n","old":""})", std::nullopt}));
  // An empty object or a non-object is no input.
  EXPECT_EQ(summarize_tool_use("Write", JsonValue::array()).file_path, "unknown");
  EXPECT_EQ(summarize_tool_use("AskUserQuestion", JsonValue::parse(R"({"b":1,"a":2})")).content,
            R"({"a":2,"b":1})");
}

TEST(SummaryOfWholeCall, NothingPendingLeavesTheStateAlone) {
  StreamParserState state;
  // Text is buffered even with no tool set; a summary that finds nothing pending must not clear
  // it.
  append_tool_input(state, "kept");
  EXPECT_FALSE(summarize_tool_call(state));
  EXPECT_EQ(state.partial_json, "kept");
}

TEST(Shorten, CutsOnCharacterBoundaries) {
  EXPECT_EQ(shorten_command(std::string(80, 'a')), std::string(80, 'a'));
  // A 3-byte "€" across byte 77: the cut moves before it.
  const std::string text = std::string(75, 'a') + "\xe2\x82\xac" + std::string(10, 'b');
  EXPECT_EQ(shorten_command(text), std::string(75, 'a') + "...");
  // This is 82 bytes but 79 characters, so being cut shows that the limit counts bytes. Byte 77
  // starts the 4-byte character, so the cut stays at 77.
  const std::string four = std::string(77, 'a') + "\xf0\x9f\x98\x80" + "z";
  EXPECT_EQ(shorten_command(four), std::string(77, 'a') + "...");
}

}  // namespace
}  // namespace velquist::agents
