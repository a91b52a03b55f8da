// One output reader on a real pipe: line splitting, lenient decoding, one "ready" per reader,
// the order of a line's events, and the error events' counts and shortened messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "event_recorder.h"
#include "processes/server_output.h"

namespace velquist::processes {
namespace {

using testing::EventRecorder;

struct ReaderRun {
  std::shared_ptr<runtime::EventHub> hub = std::make_shared<runtime::EventHub>();
  EventRecorder recorder{hub};
  std::shared_ptr<ErrorTable> errors = std::make_shared<ErrorTable>();

  // Feeds `bytes` through a pipe to a reader and waits until it has read all of it.
  void feed(const std::string& bytes, bool monitoring) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    OutputReader reader{.key = "k",
                        .events = hub,
                        .errors = errors,
                        .monitoring = std::make_shared<std::atomic<bool>>(monitoring)};
    std::jthread reading([fd = platform::Fd(fds[0]), reader](std::stop_token stop) mutable {
      stream_dev_server_output(std::move(fd), reader, stop);
    });
    std::jthread writing([fd = fds[1], &bytes] {
      for (std::size_t off = 0; off < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    writing.join();
    reading.join();  // ends at the end of the stream, not by the stop request
  }

  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& e : EventRecorder::of(recorder.events(), "k", "output")) out.push_back(e["content"]);
    return out;
  }
};

TEST(OutputReader, SplitsLinesAndReadsPastInvalidBytes) {
  ReaderRun run;
  const std::string long_run(kMaxLineBytes + 10, 'x');
  run.feed("a\r\nb\n\xff\xc3(\n\x1b[1mbold\x1b[0m\n\nlast\r" + std::string("\n") + long_run + "\ntail",
           false);
  const std::vector<std::string> expected = {
      "a",          "b",   "\ufffd\ufffd(", "\x1b[1mbold\x1b[0m", "", "last", std::string(kMaxLineBytes, 'x'),
      "xxxxxxxxxx", "tail"};
  EXPECT_EQ(run.lines(), expected);
}

TEST(OutputReader, OneReadyPerReaderAndEventsInLineOrder) {
  ReaderRun run;
  run.feed(
      "Port 3000 is in use, trying another one...\nLocal: http://localhost:3001/\nerror at "
      "http://localhost:4000\n",
      true);
  std::vector<std::string> order;
  for (const auto& e : run.recorder.events())
    order.push_back(e.name + ":" + std::string(e.payload.value("eventType", "")));
  EXPECT_EQ(order, (std::vector<std::string>{"dev-server-event:output", "dev-server-event:ready",
                                             "dev-server-event:output", "dev-server-event:output",
                                             "dev-server-error:"}));
  auto ready = EventRecorder::of(run.recorder.events(), "k", "ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0]["port"], 3001);
}

TEST(OutputReader, ErrorEventsCountRepeatsAndShortenMessages) {
  ReaderRun run;
  const std::string long_error =
      "error: " + std::string(190, 'e') + "\u00e9\u00e9\u00e9" + std::string(100, 'z');
  run.feed("error x\nerror x\nCompiled with 0 errors\n" + long_error + "\n", true);
  auto errors = EventRecorder::errors_of(run.recorder.events(), "k");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0]["count"], 1);
  EXPECT_EQ(errors[1]["count"], 2);
  const std::string message = errors[2]["message"];
  EXPECT_EQ(message, "error: " + std::string(190, 'e') + "...");  // byte 197 falls inside "é"
  EXPECT_EQ(run.errors->with([](auto& t) { return t.at("k").size(); }), 2u);

  ReaderRun quiet;
  quiet.feed("error x\n", false);
  EXPECT_TRUE(EventRecorder::errors_of(quiet.recorder.events(), "k").empty());
  EXPECT_EQ(quiet.lines(), std::vector<std::string>{"error x"});
}

// Vite's real output for one syntax error, served three times: three events, not one per line,
// the last folded into the one before, each naming the broken file.
TEST(OutputReader, AViteErrorIsOneEventWithItsLocationAndTrace) {
  std::ifstream in(std::string(VELQUIST_SOURCE_DIR) + "/tests/processes/fixtures/vite_parse_error.log");
  std::stringstream text;
  text << in.rdbuf();
  ReaderRun run;
  run.feed(text.str() + "11:21:02 PM [vite] page reload src/main.tsx\n", true);
  auto errors = EventRecorder::errors_of(run.recorder.events(), "k");
  ASSERT_EQ(errors.size(), 3u);
  std::vector<int> counts;
  for (const auto& e : errors) {
    counts.push_back(e["count"]);
    EXPECT_EQ(e["location"], "src/main.tsx:9:4");
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(errors[2]["message"], errors[1]["message"]);  // the repeat names the row it folds into
  EXPECT_NE(std::string(errors[1]["detail"]).find("at transformWithOxc"), std::string::npos);
  EXPECT_EQ(run.errors->with([](auto& t) { return t.at("k").size(); }), 2u);
}

}  // namespace
}  // namespace velquist::processes
