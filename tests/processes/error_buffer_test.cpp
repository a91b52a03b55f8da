// Classification, folding keys and the buffer's entries, windows and summary.
#include "processes/error_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace velquist::processes {
namespace {

using namespace std::chrono_literals;
using Sev = std::optional<ErrorSeverity>;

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
  EXPECT_EQ(classify_line(line + ":1:1"), ErrorSeverity::Error);
}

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

TEST(ShortenMessage, CutsOnCharacterBoundaries) {
  EXPECT_EQ(shorten_message(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(shorten_message(std::string(201, 'a')), std::string(197, 'a') + "...");
  // Byte 197 inside "€" (3 bytes at 196..198): the cut moves back to 196.
  std::string euro = std::string(196, 'a') + "\u20ac" + std::string(10, 'b');
  EXPECT_EQ(shorten_message(euro), std::string(196, 'a') + "...");
}

TEST(ErrorBuffer, FoldsOnlyIntoTheLastEntryOfTheSameSeverity) {
  const auto t0 = std::chrono::system_clock::time_point{} + 1'000'000s;
  ErrorBuffer buffer(50);
  buffer.push_at(ErrorSeverity::Error, "12:00:01 error at 0x7ffd12", t0);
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
  EXPECT_EQ(buffer.size(), 5u);
  EXPECT_EQ(buffer.query_at(ErrorSeverity::Warning, std::nullopt, t0).size(), 1u);
}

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
  for (const auto& c : cases) {
    EXPECT_EQ(buffer.query_at(std::nullopt, c.minutes, now).size(), c.kept) << c.minutes.value_or(-999);
  }
  EXPECT_EQ(buffer.summary_at(std::nullopt, now), "1 errors, 0 warnings in last 5 min");
  EXPECT_EQ(buffer.summary_at(30, now), "1 errors, 1 warnings in last 30 min");
}

TEST(ErrorEntryJson, WritesRfc3339Times) {
  using namespace std::chrono;
  const auto at = sys_days{2024y / 3 / 9} + 8h + 7min + 6s;
  EXPECT_EQ(rfc3339_utc(at), "2024-03-09T08:07:06+00:00");
  EXPECT_EQ(rfc3339_utc(at + 120ms), "2024-03-09T08:07:06.120+00:00");
  EXPECT_EQ(rfc3339_utc(at + 1500us), "2024-03-09T08:07:06.001500+00:00");
  EXPECT_EQ(rfc3339_utc(at + 7ns), "2024-03-09T08:07:06.000000007+00:00");

  ErrorEntry entry{"m", at, at + 1s, 3, ErrorSeverity::Warning};
  EXPECT_EQ(to_json(entry).dump(),
            R"({"severity":"warning","message":"m","count":3,"firstSeen":"2024-03-09T08:07:06+00:00",)"
            R"("lastSeen":"2024-03-09T08:07:07+00:00"})");
}

}  // namespace
}  // namespace velquist::processes
