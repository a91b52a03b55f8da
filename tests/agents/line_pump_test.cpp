/*
 * Tests the two stages that turn a CLI's raw output into events. AgentLinePump gathers chunks into
 * lines and parses each one, with finish() handling whatever is left after the last line feed.
 * TextEventJoiner then merges neighbouring text events of one kind up to a size limit and passes
 * the others through in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/output_pump.h"

namespace velquist::agents {
namespace {

struct Pumped {
  std::vector<ParsedEvent> events;
  std::vector<std::string> contents() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(std::string(kind_name(e.kind)) + ":" + e.content);
    return out;
  }
};

// Feeds `chunks` in order to a pump for `cli`, then ends the output.
Pumped pump(const std::vector<std::string>& chunks, const char* cli = "claude",
            std::size_t max_line = kMaxAgentLine) {
  Pumped out;
  AgentLinePump p(
      cli, [&](const ParsedEvent& e) { out.events.push_back(e); }, max_line);
  // Chunks stand for single reads, so where a test cuts them decides what the pump must carry over
  // from one call to the next.
  for (const auto& c : chunks) p.feed(c);
  p.finish();
  return out;
}

const std::string kInit = R"({"type":"system","subtype":"init"})";

TEST(LinePump, CutsLinesWhereverTheReadsFall) {
  const std::string line = kInit + "\n";
  // Nine bytes end right after {"type":" so neither chunk is valid JSON alone.
  EXPECT_EQ(pump({line.substr(0, 9), line.substr(9)}).contents(),
            std::vector<std::string>{"status:Session initialized"});
  std::vector<std::string> bytes;
  // The harshest split: one byte per read, over two complete lines, must still give two events.
  for (char c : line + line) bytes.emplace_back(1, c);
  EXPECT_EQ(pump(bytes).contents().size(), 2u);
}

TEST(LinePump, SkipsBlankLinesAndTrimsCarriageReturns) {
  EXPECT_EQ(pump({"\n   \n\r\n" + kInit + "\r\n\t\n"}).contents(),
            std::vector<std::string>{"status:Session initialized"});
}

TEST(LinePump, ParsesALastLineWithoutLineFeedAtTheEnd) {
  Pumped got;
  AgentLinePump p("claude", [&](const ParsedEvent& e) { got.events.push_back(e); });
  p.feed(kInit);
  // Without a line feed the pump cannot know the line is complete, so nothing is sent before
  // finish().
  EXPECT_TRUE(got.events.empty());
  p.finish();
  EXPECT_EQ(got.contents(), std::vector<std::string>{"status:Session initialized"});
}

// A character split by the 8192-byte read boundary reaches the event whole.
TEST(LinePump, KeepsACharacterSplitAcrossReads) {
  const std::string head = R"({"type":"assistant","message":{"content":[{"type":"text","text":")";
  // Head and padding fill 8191 bytes, so the first chunk ends with \xe2 and the second begins with
  // \x82\xac. Repairing each chunk on its own would damage the character; bytes must be joined
  // into a line first.
  std::string text(8192 - head.size() - 1, 'a');
  text += "\xe2\x82\xac tail";  // the euro sign's first byte is byte 8191 of the output
  const std::string all = head + text + R"("}]}})" + "\n";
  const auto got = pump({all.substr(0, 8192), all.substr(8192)});
  ASSERT_EQ(got.events.size(), 1u);
  EXPECT_EQ(got.events[0].content, text);
}

TEST(LinePump, RepairsInvalidBytesInsteadOfDroppingTheLine) {
  // \xff can never occur in UTF-8; it becomes U+FFFD, the three bytes \xef\xbf\xbd, and the rest
  // of the line survives.
  const auto got = pump({"Error: bad \xff byte\n"});
  EXPECT_EQ(got.contents(), std::vector<std::string>{"error:Error: bad \xef\xbf\xbd byte"});
}

TEST(LinePump, DropsTheRestOfAnOverlongLineWithOneError) {
  const std::size_t limit = 64;
  const std::string big(100, 'x');
  // The line has 40 bytes after the first chunk and 100 after the second, past the limit of 64.
  // The third chunk's 100 bytes still belong to it and must not bring a second error; its line
  // feed ends the skipping, so the next line parses normally.
  const auto got = pump({big.substr(0, 40), big.substr(40), big + "\n" + kInit + "\n"}, "claude", limit);
  ASSERT_EQ(got.events.size(), 2u);
  EXPECT_EQ(got.events[0].kind, SessionEventKind::error);
  EXPECT_NE(got.events[0].content.find("64 bytes"), std::string::npos);
  EXPECT_EQ(got.contents()[1], "status:Session initialized");
  // An overlong last line without a line feed gives its one error and nothing else.
  EXPECT_EQ(pump({big}, "claude", limit).events.size(), 1u);
}

TEST(LinePump, StreamsToolStateAcrossLines) {
  // The argument fragments {"pattern":"fo and o"} make sense only together, so the parser state
  // must outlive a line. The single event depends on the stop record, which has no line feed and
  // is therefore read by finish().
  const auto got = pump({
      R"({"type":"content_block_start","content_block":{"type":"tool_use","name":"Grep"}})"
      "\n",
      R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{\"pattern\":\"fo"}})"
      "\n",
      R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"o\"}"}})"
      "\n"
      R"({"type":"content_block_stop"})",
  });
  ASSERT_EQ(got.events.size(), 1u);
  EXPECT_EQ(got.events[0].content, "foo");
  EXPECT_EQ(got.events[0].tool_name, "Grep");
}

ParsedEvent text(SessionEventKind kind, std::string content) {
  // The optional fields stay empty, which is what makes an event plain text to the joiner.
  return ParsedEvent{kind, std::move(content), {}, {}, {}};
}

TEST(TextEventJoiner, JoinsRunsOfOneKindAndKeepsEverythingElseInPlace) {
  using K = SessionEventKind;
  Pumped got;
  std::vector<std::string> log;  // what the caller sent ahead of the events
  TextEventJoiner joiner([&](const ParsedEvent& e) { got.events.push_back(e); }, /*max_text=*/8);
  // Logs how many events had been delivered when the callback ran. The tool call shows 1 and the
  // next entry 3: one callback covers both the held thinking text and the tool event behind it.
  const auto before = [&] { log.push_back("before:" + std::to_string(got.events.size())); };
  ParsedEvent tool = text(K::tool_call, "Read a.ts");
  tool.tool_name = "Read";
  ParsedEvent change = text(K::output, "edit");
  change.file_path = "a.ts";  // text with more than text: never joined
  // With a limit of 8, "12345" and "678" fit exactly and are joined, while "9" has to start a new
  // event. The edit has the same kind as "9" but carries a file path, so it stays separate.
  for (auto e : {text(K::output, "a"), text(K::output, "b"), text(K::thinking, "t1"), text(K::thinking, "t2"),
                 tool, text(K::output, "12345"), text(K::output, "678"), text(K::output, "9"), change,
                 text(K::status, "result:ok")})
    joiner.add(e, before);
  // The status event is not joinable, so it went out at once with nothing kept back.
  EXPECT_FALSE(joiner.holding());
  EXPECT_EQ(got.contents(),
            (std::vector<std::string>{"output:ab", "thinking:t1t2", "tool_call:Read a.ts", "output:12345678",
                                      "output:9", "output:edit", "status:result:ok"}));
  EXPECT_EQ(got.events[2].tool_name, "Read");
  EXPECT_EQ(got.events[5].file_path, "a.ts");
  // The caller's own output goes ahead of every send from inside add().
  EXPECT_EQ(log, (std::vector<std::string>{"before:0", "before:1", "before:3", "before:4", "before:6"}));
  // Text alone is held until something follows it, so the last run needs an explicit flush().
  joiner.add(text(K::output, "held"));
  EXPECT_TRUE(joiner.holding());
  joiner.flush();
  EXPECT_EQ(got.contents().back(), "output:held");
}

}  // namespace
}  // namespace velquist::agents
