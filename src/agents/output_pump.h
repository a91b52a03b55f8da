#pragma once
// Turns a headless agent's raw output into lines and lines into events. Bytes are gathered as
// they come and cut at each line feed, so a character split across two reads is whole again in
// its line; each line is decoded on its own (invalid bytes become U+FFFD) and trimmed.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "agents/stream_parser.h"

namespace velquist::agents {

// Longest line kept: beyond it one error event is sent and the rest of the line is dropped.
inline constexpr std::size_t kMaxAgentLine = std::size_t{32} << 20;

class AgentLinePump {
 public:
  using Sink = std::function<void(const ParsedEvent&)>;

  AgentLinePump(std::string cli, Sink sink, std::size_t max_line = kMaxAgentLine)
      : cli_(std::move(cli)), sink_(std::move(sink)), max_line_(max_line) {}

  // One chunk as read from the terminal.
  void feed(std::string_view chunk);
  // The output has ended: a last line without a line feed is parsed now.
  void finish();

  const StreamParserState& state() const { return state_; }

 private:
  void take_line(std::string_view bytes);

  std::string cli_;
  Sink sink_;
  std::size_t max_line_;
  StreamParserState state_;
  std::string pending_;    // bytes after the last line feed
  bool dropping_ = false;  // inside a line that went past the limit
  std::string decoded_;    // reused for lines that need repair
};

}  // namespace velquist::agents
