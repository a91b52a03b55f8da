#pragma once
// Turns a headless agent's raw output into lines and lines into events. Bytes are gathered as
// they come and cut at each line feed, so a character split across two reads is whole again in
// its line; each line is decoded on its own (invalid bytes become U+FFFD) and trimmed.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agents/cli_table.h"
#include "agents/stream_parser.h"

namespace velquist::agents {

// Longest line kept: beyond it one error event is sent and the rest of the line is dropped.
inline constexpr std::size_t kMaxAgentLine = std::size_t{32} << 20;

class AgentLinePump {
 public:
  using Sink = std::function<void(const ParsedEvent&)>;

  AgentLinePump(std::string cli, Sink sink, std::size_t max_line = kMaxAgentLine)
      : cli_(find_cli_row(cli)), sink_(std::move(sink)), max_line_(max_line) {}

  // One chunk as read from the terminal.
  void feed(std::string_view chunk);
  // The output has ended: a last line without a line feed is parsed now.
  void finish();

  const StreamParserState& state() const { return state_; }

 private:
  void take_line(std::string_view bytes);

  const CliRow* cli_;  // null for a CLI without a row: its lines are passed on as output
  Sink sink_;
  std::size_t max_line_;
  StreamParserState state_;
  std::string pending_;    // bytes after the last line feed
  bool dropping_ = false;  // inside a line that went past the limit
  std::string decoded_;    // reused for lines that need repair
};

// Most text events should go out at once, but a stream of token-sized deltas would cost one event
// per token all the way to the page. Consecutive events that carry nothing but text of the same
// kind ("output" or "thinking") are therefore joined into one until flush(): the joined content
// is the texts in order, and every other event first sends what is held, so the order of kinds
// and of text never changes.
inline constexpr std::size_t kMaxJoinedText = 64 * 1024;

class TextEventJoiner {
 public:
  using Emit = std::function<void(const ParsedEvent&)>;

  explicit TextEventJoiner(Emit emit, std::size_t max_text = kMaxJoinedText)
      : emit_(std::move(emit)), max_text_(max_text) {}

  // Holds a text event (sending what was held first when it cannot join it); sends any other.
  // `before_send` runs before anything is sent from here, so the caller can put its own
  // output ahead of the events.
  void add(ParsedEvent event, const std::function<void()>& before_send = {});
  // Sends what is held.
  void flush();
  bool holding() const { return held_.has_value(); }

 private:
  Emit emit_;
  std::size_t max_text_;
  std::optional<ParsedEvent> held_;
};

}  // namespace velquist::agents
