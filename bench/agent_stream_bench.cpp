// Agent stream parsing: 1 M lines of each CLI's stream format through the output pump (the
// 8 KiB reads of a headless agent, cut into lines, parsed) with a null event sink, in lines/s
// and MB/s; and one huge line fed in 8 KiB reads, whose cost must grow linearly with its size
// (compare 20 MB against 20 x 1 MB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "agents/output_pump.h"
#include "platform/memory_trim.h"
#include "pty/output.h"

namespace {

using velquist::agents::AgentLinePump;
using velquist::agents::ParsedEvent;

// Also the item count per iteration, so the items/s figure means lines/s, however many events the
// parser makes of them.
constexpr std::size_t kLines = 1'000'000;
constexpr std::size_t kRead = 8192;

// A turn's worth of typical lines per dialect, repeated.
const std::map<std::string, std::vector<std::string>> kTurns = {
    {"claude",
     {R"({"type":"system","subtype":"init","session_id":"7d1f0a9e-0c7e-4a43-9d52-2f5b1c1e9a10","tools":["Read","Edit","Bash"]})",
      R"({"type":"assistant","message":{"id":"msg_01","content":[{"type":"text","text":"Let me look at the failing test first, then fix the parser."}]}})",
      R"({"type":"assistant","message":{"id":"msg_02","content":[{"type":"tool_use","id":"tu_1","name":"Read","input":{"file_path":"/home/dev/app/src/parser.ts"}}]}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"The bug is an off-by-one in the tokenizer."}})",
      R"({"type":"assistant","message":{"id":"msg_03","content":[{"type":"tool_use","id":"tu_2","name":"Edit","input":{"file_path":"/home/dev/app/src/parser.ts","old_string":"i <= n","new_string":"i < n"}}]}})",
      R"({"type":"result","subtype":"success","cost_usd":0.0123,"duration_ms":5321})"}},
    {"codex",
     {R"({"type":"thread.started","thread_id":"0199a213-81c0-7800-8aa1-bbab2a035a53"})",
      R"({"type":"item.completed","item":{"id":"item_0","type":"reasoning","text":"Looking for the failing test in the parser module."}})",
      R"({"type":"item.completed","item":{"id":"item_1","type":"command_execution","command":"bash -lc 'npm test -- parser'","exit_code":0}})",
      R"({"type":"item.completed","item":{"id":"item_2","type":"agent_message","text":"Fixed the off-by-one in the tokenizer; tests pass."}})",
      R"({"type":"turn.completed","usage":{"input_tokens":1200,"output_tokens":300}})"}},
    {"cursor",
     {R"({"type":"system","subtype":"init","session_id":"c0ffee","model":"gpt-5"})",
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Reading the parser to find the failing branch."}]}})",
      R"({"type":"tool_call","subtype":"started","call_id":"c1","tool_call":{"readToolCall":{"args":{"path":"src/parser.ts"}}}})",
      R"({"type":"tool_call","subtype":"completed","call_id":"c1","tool_call":{"readToolCall":{"args":{"path":"src/parser.ts"}}}})",
      R"({"type":"tool_call","subtype":"completed","call_id":"c2","tool_call":{"editToolCall":{"args":{"path":"src/parser.ts"}}}})",
      R"({"type":"result","subtype":"success","duration_ms":4200})"}},
    {"opencode",
     {R"({"type":"step_start","part":{"id":"p1"}})",
      R"({"type":"reasoning","part":{"text":"The tokenizer loop bound looks wrong."}})",
      R"({"type":"tool_use","part":{"name":"edit","input":{"file_path":"src/parser.ts","old":"i <= n","new":"i < n"}}})",
      R"({"type":"text","part":{"text":"Fixed the loop bound in the tokenizer."}})",
      R"({"type":"step_finish","part":{"usage":{"cost":0.0042,"tokens":{"input":900}}}})"}},
};

// Cycles through the dialect's turn by index, so the last turn may be cut short: claude has 6
// lines and 1,000,000 % 6 is 4, so its stream ends after the fourth. A name that is not a key of
// kTurns makes at() throw.
std::string stream_of(const std::string& cli) {
  const auto& turn = kTurns.at(cli);
  std::string out;
  for (std::size_t i = 0; i < kLines; ++i) {
    out += turn[i % turn.size()];
    out += '\n';
  }
  return out;
}

// Cuts at fixed offsets regardless of newlines, so a line may begin in one read and end in a later
// one. substr clamps the last chunk to what is left; empty input goes straight to finish(), which
// must come after the last feed.
void feed(AgentLinePump& pump, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kRead)
    pump.feed(std::string_view(bytes).substr(at, kRead));
  pump.finish();
}

void BM_Pump(benchmark::State& state, const std::string& cli) {
  // Built before the timed loop, so making the text does not count towards the figures.
  const std::string stream = stream_of(cli);
  std::size_t events = 0;
  for (auto _ : state) {
    // A new pump for each iteration, so no partial line or parser state carries over from the one
    // before.
    AgentLinePump pump(cli, [&](const ParsedEvent&) { ++events; });
    feed(pump, stream);
  }
  // Makes the count observable, so the compiler cannot drop the sink's work as unused.
  benchmark::DoNotOptimize(events);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLines));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

// The same with what the reader thread adds per read and per event: the chunk's Base64 for
// "pty-output" and the event's JSON, into a hub nobody listens to.
void BM_PumpWithPayloads(benchmark::State& state, const std::string& cli) {
  const std::string stream = stream_of(cli);
  std::size_t bytes = 0;
  for (auto _ : state) {
    AgentLinePump pump(
        cli, [&](const ParsedEvent& e) { bytes += velquist::agents::session_event_json("s", e).size(); });
    // Written out instead of calling feed(), because each chunk is needed twice: once for the
    // Base64 and once for the pump.
    for (std::size_t at = 0; at < stream.size(); at += kRead) {
      const auto chunk = std::string_view(stream).substr(at, kRead);
      // Only the lengths are summed; that is enough to keep both the encoding and the event JSON
      // from being optimised away.
      bytes += velquist::pty::base64_encode(chunk).size();
      pump.feed(chunk);
    }
    pump.finish();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLines));
  // Throughput is measured on the input stream, not on the payload bytes summed above, so it
  // compares directly with BM_Pump.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

// One assistant line of `mb` MB of text, in 8 KiB reads.
void BM_HugeLine(benchmark::State& state) {
  // The argument counts units of 2^20 bytes. It must be at least 1: with 0 the subtraction below
  // would wrap around to an enormous length.
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string head = R"({"type":"assistant","message":{"content":[{"type":"text","text":")";
  // The 8 leaves room for the 6-byte tail, so the line is 2 bytes short of `size`. For 1 MB: 65
  // bytes of head, 1,048,503 of text and 6 of tail make 1,048,574, which is 128 reads; 20 MB takes
  // 2,560. The newline arrives only in the last read, so any work repeated over the unfinished
  // line at each read would show up as faster than linear growth.
  const std::string line = head + std::string(size - head.size() - 8, 'x') +
                           R"("}]}})"
                           "\n";
  for (auto _ : state) {
    AgentLinePump pump("claude", [](const ParsedEvent& e) { benchmark::DoNotOptimize(e.content.size()); });
    feed(pump, line);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

// The goal in one figure: one 20 MB line against twenty 1 MB lines, alternately, best of five,
// with the allocator set up as the program sets it. Goal: ratio <= 2.
void BM_HugeLineAgainstTwentySmall(benchmark::State& state) {
  // Comes before the streams and pumps are allocated, so that all of them run under the tuned
  // settings.
  velquist::platform::tune_allocator();
  const auto line_of = [](std::size_t size) {
    const std::string head = R"({"type":"assistant","message":{"content":[{"type":"text","text":")";
    return head + std::string(size - head.size() - 8, 'x') +
           R"("}]}})"
           "\n";
  };
  const std::string huge = line_of(std::size_t{20} << 20);
  std::string small;
  // Twenty lines of 2^20 - 2 bytes against one of 20 * 2^20 - 2: the totals differ by 38 bytes, so
  // the two times can be compared without scaling.
  for (int i = 0; i < 20; ++i) small += line_of(std::size_t{1} << 20);
  const auto seconds_for = [](const std::string& bytes) {
    const auto started = std::chrono::steady_clock::now();
    AgentLinePump pump("claude", [](const ParsedEvent& e) { benchmark::DoNotOptimize(e.content.size()); });
    feed(pump, bytes);
    // The clock is read before the pump is destroyed, so the time covers construction, feeding and
    // finish() but not the release of its memory.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  // Starting values larger than any real run, so the first round replaces them.
  double one = 1e9, twenty = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      // Taking turns within a round lets a change in machine load fall on both sides, and the
      // minimum drops the disturbed rounds.
      twenty = std::min(twenty, seconds_for(small));
      one = std::min(one, seconds_for(huge));
    }
  }
  state.counters["one_20MB_ms"] = one * 1e3;
  state.counters["twenty_1MB_ms"] = twenty * 1e3;
  // Close to 1 when cost is linear in line length; 30 ms against 20 ms would give 1.5. The goal is
  // only printed beside it, and exceeding it does not fail the run.
  state.counters["ratio"] = one / twenty;
  state.counters["goal_ratio"] = 2;
}

// The second argument is just the label in the benchmark's name; the string after it is passed as
// `cli` and has to be a key of kTurns.
BENCHMARK_CAPTURE(BM_Pump, claude, std::string("claude"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pump, codex, std::string("codex"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pump, cursor, std::string("cursor"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pump, opencode, std::string("opencode"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PumpWithPayloads, claude, std::string("claude"))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeLine)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
// One iteration is enough, since the five rounds inside it already do the repeating.
BENCHMARK(BM_HugeLineAgainstTwentySmall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
