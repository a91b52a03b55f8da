// Classification, folding keys and the buffer's entries, windows and summary.
#include "processes/error_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velquist::processes {
namespace {

using namespace std::chrono_literals;
using Sev = std::optional<ErrorSeverity>;

// Letter case is ignored and colour codes do not hide a word. The rows mostly pin where a word
// must end: "warn" and "warning" count, while "warnings", "panicky" and "fatalistic" do not.
TEST(ClassifyLine, ErrorsWarningsAndNeither) {
  const Sev E = ErrorSeverity::Error, W = ErrorSeverity::Warning, none = std::nullopt;
  struct Case {
    std::string line;
    Sev expected;
  } cases[] = {
      {"\x1b[31mERROR\x1b[0m: failed", E},
      {"Compiled with 0 errors", none},                // no boundary after "error"
      {"TypeError: x is undefined", E},                // no boundary needed before "error"
      {"Warning: deprecated option, fatal later", E},  // an error pattern wins
      {"    at render (app.js:10:5)", E},
      {"\u3000at x", E},  // Unicode white space before a stack frame
      {"DEPRECATED: use y", W},
      {"warn: slow", W},
      {"warnings: 3", none},
      {"thread 'main' panicked at src/main.rs", E},
      {"panicky", none},
      {"Unhandled rejection", E},
      {"fatalistic", none},
      {"errorné", none},  // é is a word character: no boundary
      {"error_x", none},  // so is the connector "_"
      {"error-x", E},
      {"all good", none},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_line(c.line), c.expected) << c.line;
}

TEST(ClassifyLine, PathologicalLinesStayLinear) {
  // A megabyte of "at " without a "file:line:column" makes a backtracking engine try every
  // start against every end; this one must come back (timing is bench/error_buffer_bench.cpp's).
  std::string line;
  while (line.size() < (1u << 20)) line += "at ";
  EXPECT_EQ(classify_line(line), std::nullopt);
  // The suffix completes a stack frame at the very end, so the answer changes to Error only if the
  // whole megabyte is really searched and not cut short.
  EXPECT_EQ(classify_line(line + ":1:1"), ErrorSeverity::Error);
}

// The result serves as a key for comparing messages and is not shown: entries keep their original
// text. Spaces around a removed part stay, so the first row becomes " error at ". A time needs two
// digits in each field and a hex number at least one digit after "0x", so the last row is left
// alone.
TEST(NormalizeMessage, RemovesColoursTimesAndHexOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"12:00:01 error at 0x7ffd12", " error at "},
      {"\x1b[33m10:20:30.123\x1b[0m x 0xDEAD", " x "},
      {" error x", " error x"},  // no trimming
      {"Error X", "Error X"},    // no case folding
      {"1:2:3 and 0x", "1:2:3 and 0x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_message(c.in), c.out) << c.in;
}

// The limit is 200 bytes including the dots: 200 letters stay whole, while 201 are cut to 197 plus
// "...".
TEST(ShortenMessage, CutsOnCharacterBoundaries) {
  EXPECT_EQ(shorten_message(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(shorten_message(std::string(201, 'a')), std::string(197, 'a') + "...");
  // Byte 197 inside "€" (3 bytes at 196..198): the cut moves back to 196.
  std::string euro = std::string(196, 'a') + "\u20ac" + std::string(10, 'b');
  EXPECT_EQ(shorten_message(euro), std::string(196, 'a') + "...");
}

TEST(ErrorBuffer, FoldsOnlyIntoTheLastEntryOfTheSameSeverity) {
  // A fixed point in time, passed to every call, keeps the test independent of the real clock.
  const auto t0 = std::chrono::system_clock::time_point{} + 1'000'000s;
  ErrorBuffer buffer(50);
  buffer.push_at(ErrorSeverity::Error, "12:00:01 error at 0x7ffd12", t0);
  // Both lines have the key " error at ", so this one folds into the entry before it. The count
  // becomes 2 and last_seen moves on, while the text and first_seen stay those of the first line.
  buffer.push_at(ErrorSeverity::Error, "12:00:05 error at 0x7ffe99", t0 + 4s);
  auto all = buffer.query_at(std::nullopt, std::nullopt, t0 + 5s);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->count, 2u);
  EXPECT_EQ(all[0]->message, "12:00:01 error at 0x7ffd12");
  EXPECT_EQ(all[0]->first_seen, t0);
  EXPECT_EQ(all[0]->last_seen, t0 + 4s);

  buffer.push_at(ErrorSeverity::Warning, "12:00:09 error at 0x1", t0 + 6s);  // other severity
  buffer.push_at(ErrorSeverity::Error, "A", t0 + 7s);
  buffer.push_at(ErrorSeverity::Error, "B", t0 + 7s);
  buffer.push_at(ErrorSeverity::Error, "A", t0 + 7s);  // A, B, A: three entries
  // One folded error, one warning, then A, B and A again. The second A does not fold, because B
  // came in between.
  EXPECT_EQ(buffer.size(), 5u);
  EXPECT_EQ(buffer.query_at(ErrorSeverity::Warning, std::nullopt, t0).size(), 1u);
}

// Message 0 is pushed out by the 51st, so the front is number 1, "message B1". Ten repeats of the
// newest then raise its count from 1 to 11. They add no entry, so a full buffer must not evict for
// them.
TEST(ErrorBuffer, EvictsTheOldestButNeverWhenFolding) {
  const auto now = std::chrono::system_clock::now();
  ErrorBuffer buffer(50);
  for (int i = 0; i < 51; ++i)
    buffer.push_at(ErrorSeverity::Error, "message " + std::string(1, char('A' + i % 26)) + std::to_string(i),
                   now);
  auto all = buffer.query_at(std::nullopt, std::nullopt, now);
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all.front()->message, "message B1");
  for (int i = 0; i < 10; ++i) buffer.push_at(ErrorSeverity::Error, all.back()->message, now);
  EXPECT_EQ(buffer.size(), 50u);
  EXPECT_EQ(buffer.query_at(std::nullopt, std::nullopt, now).back()->count, 11u);
}

// The two "old" lines fold into one entry last seen 2 minutes ago, and "stale" was seen 20 minutes
// ago. A window of 10 keeps the first only, 30 keeps both, and -5 puts the limit in the future and
// keeps none.
TEST(ErrorBuffer, WindowsFilterByLastOccurrence) {
  const auto now = std::chrono::system_clock::time_point{} + 1'000'000'000s;
  ErrorBuffer buffer(50);
  buffer.push_at(ErrorSeverity::Error, "old", now - 60min);
  buffer.push_at(ErrorSeverity::Error, "old", now - 2min);  // seen long ago, but again lately
  buffer.push_at(ErrorSeverity::Warning, "stale", now - 20min);
  struct Case {
    std::optional<std::int64_t> minutes;
    std::size_t kept;
  } cases[] = {
      {std::nullopt, 2},     {10, 1}, {30, 2}, {-5, 0}, {INT64_MAX, 2}, {INT64_MAX / 60, 2}, {INT64_MIN, 2},
      {-(INT64_MAX / 60), 2}};
  // The extreme values check that turning minutes into clock units does not overflow. INT64_MAX /
  // 60 still fits as seconds but not as nanoseconds. A window too large to express keeps
  // everything, in either direction, unlike the small negative one.
  for (const auto& c : cases) {
    EXPECT_EQ(buffer.query_at(std::nullopt, c.minutes, now).size(), c.kept) << c.minutes.value_or(-999);
  }
  // An absent window means 5 minutes for the summary, whereas query_at with no window applies no
  // time limit at all.
  EXPECT_EQ(buffer.summary_at(std::nullopt, now), "1 errors, 0 warnings in last 5 min");
  EXPECT_EQ(buffer.summary_at(30, now), "1 errors, 1 warnings in last 30 min");
}

// Feeds the text line by line, as a process would print it. A report comes out of feed only when a
// later line shows that its block has ended, so flush is needed for the block still open at the
// end.
std::vector<ErrorReport> grouped(const std::string& output) {
  ErrorGrouper grouper;
  std::vector<ErrorReport> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (auto report = grouper.feed(line)) out.push_back(*report);
  }
  if (auto report = grouper.flush()) out.push_back(*report);
  return out;
}

// A file that cannot be opened gives empty text, so a missing fixture shows up as a wrong number
// of reports.
std::string fixture(const char* name) {
  std::ifstream in(std::string(VELQUIST_SOURCE_DIR) + "/tests/processes/fixtures/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Vite 8's own output for one syntax error, requested three times: a pre-transform error, then
// an internal server error per request, each with its code frame and (the latter) a stack.
TEST(ErrorGrouper, OneViteSyntaxErrorIsTwoEntriesNamingTheBrokenFile) {
  const auto reports = grouped(fixture("vite_parse_error.log"));
  ASSERT_EQ(reports.size(), 3u);
  // All three name the user's own file, although the stack frames of the later ones point into
  // node_modules.
  for (const auto& r : reports) {
    EXPECT_EQ(r.location, "src/main.tsx:9:4");
    EXPECT_EQ(r.severity, ErrorSeverity::Error);
    EXPECT_NE(r.detail.find("9 │   </StrictMode>,"), std::string::npos) << r.detail;
  }
  EXPECT_EQ(reports[0].message,
            "11:20:47 PM [vite] (client) Pre-transform error: Transform failed with 1 error: [PARSE_ERROR] "
            "Unexpected token");
  EXPECT_EQ(reports[0].detail.find("at transformWithOxc"), std::string::npos);
  EXPECT_NE(reports[1].detail.find("      at transformWithOxc (file:///home/dev/shop/node_modules/vite/"),
            std::string::npos);
  // The detail begins with the code frame, indentation included, and does not repeat the headline.
  EXPECT_TRUE(reports[1].detail.starts_with("   ╭─[ src/main.tsx:9:4 ]")) << reports[1].detail;

  // The grouper reports every block it sees. Merging repeats is left to the buffer, which turns
  // the three reports into two entries.
  ErrorBuffer buffer(50);
  for (const auto& r : reports) buffer.push(r);
  auto entries = buffer.query(std::nullopt, std::nullopt);
  ASSERT_EQ(entries.size(), 2u);  // the second request's error folds into the first's
  EXPECT_EQ(entries[1]->count, 2u);
  EXPECT_EQ(entries[1]->location, "src/main.tsx:9:4");
}

// "GET /index.html 200" is not indented, so it closes the TypeError block and is itself dropped.
// The indented frame after it has no open block and becomes a report of its own, with its leading
// spaces removed. The two equal "error x" lines stay separate, as folding is not done here.
TEST(ErrorGrouper, BlocksEndAtTheNextUnindentedLine) {
  const auto reports = grouped(
      "\x1b[31mTypeError\x1b[0m: x is undefined\n"
      "    at render (/app/src/App.jsx:10:5)\n"
      "    at run (/app/node_modules/react/index.js:1:2)\n"
      "GET /index.html 200\n"
      "    at stray (/app/x.js:1:1)\n"
      "warning: deprecated flag\n"
      "error x\n"
      "error x\n");
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0].message, "TypeError: x is undefined");
  EXPECT_EQ(reports[0].location, "/app/src/App.jsx:10:5");
  EXPECT_EQ(reports[0].detail,
            "    at render (/app/src/App.jsx:10:5)\n    at run (/app/node_modules/react/index.js:1:2)");
  EXPECT_EQ(reports[1].message, "at stray (/app/x.js:1:1)");  // a frame with no headline of its own
  EXPECT_EQ(reports[2].severity, ErrorSeverity::Warning);
  EXPECT_EQ(reports[3].message, "error x");
  EXPECT_EQ(reports[4].message, "error x");
}

TEST(ErrorGrouper, LocationsAndLongTraces) {
  struct Case {
    std::string headline;
    std::vector<std::string> detail;
    std::string location;
  } cases[] = {
      {"src/a.ts:3:7 - error TS2322: Type 'x'", {}, "src/a.ts:3:7"},
      {"Error: boom", {"  File: /app/src/b.vue:4:1"}, "/app/src/b.vue:4:1"},
      {"Error: boom",
       {"    at f (node:internal/x:1:2)", "    at g (file:///app/src/c.js:8:9)"},
       "/app/src/c.js:8:9"},
      {"error at http://localhost:4000", {}, ""},
      {"error[E0425]: not found", {"  --> src/main.rs:2:5"}, "src/main.rs:2:5"},
  };
  for (const auto& c : cases) EXPECT_EQ(location_of(c.headline, c.detail), c.location) << c.headline;

  std::string trace = "Error: deep\n";
  for (int i = 0; i < 100; ++i) trace += "    at f" + std::to_string(i) + " (/app/x.js:1:1)\n";
  const auto reports = grouped(trace);
  ASSERT_EQ(reports.size(), 1u);
  // Of the 100 frames f0 to f39 are kept, which is 40 lines, and the cut is marked with a last
  // line of dots.
  EXPECT_TRUE(reports[0].detail.ends_with("    at f39 (/app/x.js:1:1)\n..."));
  // The 4 extra bytes are the line break and the three dots, which are added after the cut.
  EXPECT_LE(reports[0].detail.size(), kDetailBytes + 4);
}

// The fraction is left out when it is zero and otherwise written with 3, 6 or 9 digits, the
// shortest that is exact: 1500 microseconds become ".001500".
TEST(ErrorEntryJson, WritesRfc3339Times) {
  using namespace std::chrono;
  const auto at = sys_days{2024y / 3 / 9} + 8h + 7min + 6s;
  EXPECT_EQ(rfc3339_utc(at), "2024-03-09T08:07:06+00:00");
  EXPECT_EQ(rfc3339_utc(at + 120ms), "2024-03-09T08:07:06.120+00:00");
  EXPECT_EQ(rfc3339_utc(at + 1500us), "2024-03-09T08:07:06.001500+00:00");
  EXPECT_EQ(rfc3339_utc(at + 7ns), "2024-03-09T08:07:06.000000007+00:00");

  // The location and the detail are not set here, and the JSON still carries both keys, as empty
  // strings.
  ErrorEntry entry{"m", at, at + 1s, 3, ErrorSeverity::Warning};
  EXPECT_EQ(to_json(entry).dump(),
            R"({"severity":"warning","message":"m","count":3,"firstSeen":"2024-03-09T08:07:06+00:00",)"
            R"("lastSeen":"2024-03-09T08:07:07+00:00","location":"","detail":""})");
}

}  // namespace
}  // namespace velquist::processes
