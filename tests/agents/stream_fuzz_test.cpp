// Fuzzing of the stream parser, the line pump and the tool summaries: mutated lines of every
// dialect, checked for the properties that must hold whatever an agent prints. A short run is
// part of the suite; `make fuzz` runs it for longer (VELQUIST_FUZZ_SECONDS).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "agents/delta_line.h"
#include "agents/output_pump.h"
#include "agents/stream_parser.h"
#include "platform/utf8.h"
#include "print_events.h"

namespace velquist::agents {
namespace {

// Starting points for mutate, whole lines as a rule, so damage begins from shapes the parser
// accepts. The partial_json seed is a valid line whose string is an unfinished object. In the Bash
// seed 80 one-byte characters come before the three-byte euro signs; erase 8 of them and the signs
// start at byte 72, so a cut at 77 falls inside the second one. The last seed is not valid UTF-8.
const std::vector<std::string> kSeeds = {
    R"({"type":"system","subtype":"init","session_id":"s"})",
    R"({"type":"result","cost_usd":0.0123,"duration_ms":1500})",
    R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"t"},{"type":"text","text":"Hi é"},{"type":"tool_use","name":"Edit","input":{"file_path":"/p","old_string":"a","new_string":"b"}}]}})",
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Write","input":{"file_path":"/w","content":"1\r\n2\n3"}}]}})",
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"ls -la /very/long/path/that/goes/on/and/on/and/on/until/it/is/past/eighty/bytes/€€€"}}]}})",
    R"({"type":"content_block_start","content_block":{"type":"tool_use","name":"Read","input":{}}})",
    R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{\"file_path\":\"/a"}})",
    R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})",
    R"({"type":"content_block_delta","index":12,"delta":{"type":"text_delta","text":"a\"b\\c\n\/\t é"}})",
    R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm\r\b\f"}})",
    R"({"type":"content_block_stop"})",
    R"({"type":"item.completed","item":{"type":"command_execution","command":"bash -lc 'npm test'"}})",
    R"({"type":"item.completed","item":{"type":"agent_message","text":"done","content":"c"}})",
    R"({"type":"item.completed","item":{"type":"reasoning","text":"why"}})",
    R"({"type":"tool_call","subtype":"completed","tool_call":{"editToolCall":{"args":{"path":"src/a.ts"}}}})",
    R"({"type":"tool_call","subtype":"completed","tool_call":{"ǆToolCall":{"args":{"file_path":"f"}}}})",
    R"({"type":"text","part":{"text":"hello"}})",
    R"({"type":"error","error":{"data":{"message":"quota"}}})",
    R"({"type":"tool_use","part":{"name":"edit","input":{"path":"/e"}}})",
    R"({"type":"step_finish","part":{"usage":{"cost":0.5}}})",
    "Error: connection refused",
    "plain text \xff\xfe",
};
// Each input is tried under each of these names, so a line of one dialect also reaches the parsers
// of the others.
const char* const kClis[] = {"claude", "codex", "cursor", "opencode", "aider"};
const char* const kTools[] = {
    "Read", "Edit", "Write", "NotebookEdit", "Glob", "Grep", "Bash", "AskUserQuestion", "X"};
// Pieces that upset a parser at its edges: lone brackets and quotes, half of a surrogate pair, a
// number beyond the range of double, line breaks in mid-line, and UTF-8 characters cut after their
// first one or two bytes.
const char* const kFragments[] = {
    "{",     "}",  "[",        "]",        "\"", ",",  ":",    "\\u00e9",  "\\ud800",         "null",
    "1e309", "-0", "\"type\"", "\"text\"", "\n", "\r", "\xc3", "\xe2\x82", "\xf0\x9f\x98\x80"};

// Applies one to four random edits to its own copy of the line. All randomness comes from rng, so
// a seed fixes the sequence of inputs in a given build.
std::string mutate(std::string s, std::mt19937_64& rng) {
  // Gives an index from 0 to n-1. For n == 0 it gives 0 instead of dividing by zero, so a caller
  // that indexes must check for an empty string first.
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  const int rounds = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < rounds; ++i) {
    switch (pick(6)) {
      case 0:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 1:
        // The + 1 lets the fragment land after the last byte as well as before the first.
        s.insert(pick(s.size() + 1), kFragments[pick(std::size(kFragments))]);
        break;
      case 2:
        // The count may run past the end; erase then stops at the end of the string.
        if (!s.empty()) s.erase(pick(s.size()), 1 + pick(8));
        break;
      case 3:
        s.resize(pick(s.size() + 1));
        // Cuts the line off anywhere, down to nothing, as when an agent dies while writing.
        break;
      case 4: {
        const std::string& other = kSeeds[pick(kSeeds.size())];
        // Splices in the tail of another seed, which mixes dialects and nests broken objects.
        s.insert(pick(s.size() + 1), other.substr(pick(other.size())));
        break;
      }
      default:
        break;  // keep as is: valid lines must go through too
    }
  }
  return s;
}

// The ASSERT macros need a void function and leave only this one, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void check_event(const ParsedEvent& e) {
  if (e.diff) {
    // Parsing without exceptions turns bad text into a value that fails is_object, so the failure
    // message can show the diff.
    auto diff = JsonValue::parse(*e.diff, nullptr, false);
    ASSERT_TRUE(diff.is_object() && diff.size() == 2 && diff.contains("new") && diff.contains("old"))
        << *e.diff;
  }
  if (e.tool_name == "Bash" && e.kind == SessionEventKind::tool_call) ASSERT_LE(e.content.size(), 80u);
  // The hand-written payload reads back as the event it carries.
  const auto payload = JsonValue::parse(session_event_json("s", e), nullptr, false);
  ASSERT_TRUE(payload.is_object()) << session_event_json("s", e);
  // An event may hold bytes that are not UTF-8 while JSON text may not, hence the comparison with
  // the lossy form and not with the raw content.
  ASSERT_EQ(payload["content"], platform::utf8_lossy(e.content));
  ASSERT_EQ(payload["diff"].is_null(), !e.diff.has_value());
}

// One input: every dialect line by line, and the pump over several chunkings of all lines.
void fuzz_one(const std::string& input, std::mt19937_64& rng) {
  for (const char* cli : kClis) {
    // A new state for each dialect keeps a pending tool or a remembered error from leaking into
    // the next one.
    StreamParserState state;
    if (auto e = parse_stream_line(input, cli, state)) ASSERT_NO_FATAL_FAILURE(check_event(*e));
  }
  // The quick read of a delta agrees with the whole parse (a leading space sends the line there).
  if (auto quick = read_text_delta_line(input)) {
    StreamParserState state;
    ASSERT_EQ(parse_stream_line(" " + input, "claude", state), quick) << input;
  }
  // The raw input stands in for a tool's collected arguments. Even when it is no JSON at all, a
  // pending tool must give a summary.
  for (const char* tool : kTools) {
    StreamParserState state;
    set_pending_tool(state, tool);
    append_tool_input(state, input);
    auto summary = summarize_tool_call(state);
    ASSERT_TRUE(summary);
    ASSERT_NO_FATAL_FAILURE(check_event(tool_summary_to_event(std::move(*summary))));
  }
  const std::string cut = shorten_command(input);
  ASSERT_LE(cut.size(), 80u);
  // The cut must not split a character, but that can only be asked of input that was valid to
  // begin with.
  if (platform::is_valid_utf8(input)) ASSERT_TRUE(platform::is_valid_utf8(cut));

  // However the bytes are split into reads, the events are the same.
  const std::string stream = input + "\n" + input;
  std::vector<ParsedEvent> whole, pieces;
  {
    AgentLinePump pump(
        "claude", [&](const ParsedEvent& e) { whole.push_back(e); }, 256);
    pump.feed(stream);
    pump.finish();
  }
  {
    AgentLinePump pump(
        "claude", [&](const ParsedEvent& e) { pieces.push_back(e); }, 256);
    for (std::size_t at = 0; at < stream.size();) {
      // Reads of 1 to 7 bytes can end inside a character, an escape or a line. The last one may
      // ask for too much, which substr trims.
      const std::size_t n = 1 + rng() % 7;
      pump.feed(std::string_view(stream).substr(at, n));
      at += n;
    }
    pump.finish();
  }
  // The sizes are compared first because the loop below indexes both lists by the length of one.
  ASSERT_EQ(whole.size(), pieces.size()) << input;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // Event ids differ; the parsed content must not.
    ASSERT_EQ(whole[i], pieces[i]) << input;
  }
}

// Without the variable the budget is zero and the seed fixed, so the suite does the same 20000
// runs each time. With it the seed is random, and the loop goes on until both the 20000 runs and
// the time are used up.
TEST(StreamFuzz, MutatedLinesKeepTheParsersProperties) {
  const char* seconds = std::getenv("VELQUIST_FUZZ_SECONDS");
  const auto budget = std::chrono::seconds(seconds ? std::atoi(seconds) : 0);
  const auto until = std::chrono::steady_clock::now() + budget;
  const std::uint64_t seed = seconds ? std::random_device{}() : 20261215;
  std::mt19937_64 rng(seed);
  std::size_t runs = 0;
  for (; runs < 20000 || std::chrono::steady_clock::now() < until; ++runs) {
    const std::string input = mutate(kSeeds[rng() % kSeeds.size()], rng);
    // The generator is shared by mutate and fuzz_one, so replaying a failure means starting from
    // the printed seed and going through the runs before it.
    ASSERT_NO_FATAL_FAILURE(fuzz_one(input, rng)) << "seed " << seed << " run " << runs;
  }
  RecordProperty("runs", static_cast<int>(runs));
}

}  // namespace
}  // namespace velquist::agents
