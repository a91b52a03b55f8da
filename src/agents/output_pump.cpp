/*
 * Cuts agent output that arrives in arbitrary chunks into lines, parses each and hands the
 * resulting events to a sink; a separate joiner merges neighbouring text events of one kind. An
 * unfinished line waits in pending_ between feed() calls, so finish() must follow the last chunk
 * or that tail is never parsed. Likewise, text held by the joiner goes out only on a later add()
 * that cannot join it or on flush().
 */
#include "agents/output_pump.h"

#include <fmt/format.h>

#include "platform/utf8.h"

namespace velquist::agents {

namespace {

// A limit of 33554432 reads "32 MiB", while 1000, not a whole number of MiB, reads "1000 bytes".
std::string overlong_message(std::size_t limit) {
  const std::string size =
      limit % (1u << 20) == 0 ? fmt::format("{} MiB", limit >> 20) : fmt::format("{} bytes", limit);
  return fmt::format("Agent output line longer than {}; the rest of the line was dropped", size);
}

}  // namespace

void AgentLinePump::take_line(std::string_view bytes) {
  std::string_view text = bytes;
  if (!platform::is_valid_utf8(bytes)) {
    // The text view points into decoded_, so the repaired copy must outlive the parsing below.
    decoded_ = platform::utf8_lossy(bytes);
    text = decoded_;
  }
  text = platform::trim(text);
  if (text.empty()) return;
  if (auto parsed = parse_stream_line(text, cli_, state_)) sink_(*parsed);
  // One line can yield several events: the extras follow the main one and are cleared so the next
  // line does not send them again.
  if (!state_.extra.empty()) {
    for (const auto& more : state_.extra) sink_(more);
    state_.extra.clear();
  }
}

void AgentLinePump::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const auto nl = chunk.find('\n');
    const std::string_view piece = chunk.substr(0, nl);
    if (dropping_) {
      // The overlong line ends at its line feed; what follows is a fresh line.
      if (nl == std::string_view::npos) return;
      dropping_ = false;
    } else if (pending_.size() + piece.size() > max_line_) {
      // Both the gathered bytes and this piece are discarded. A line of exactly max_line_ bytes
      // still passes.
      pending_.clear();
      sink_(ParsedEvent{SessionEventKind::error, overlong_message(max_line_), std::nullopt, std::nullopt,
                        std::nullopt});
      if (nl == std::string_view::npos) {
        dropping_ = true;
        return;
      }
    } else if (nl == std::string_view::npos) {
      pending_.append(piece);
      return;
    } else if (pending_.empty()) {
      take_line(piece);  // the common case: a whole line inside one read, never copied
    } else {
      pending_.append(piece);
      take_line(pending_);
      // Cleared only after take_line, which reads a view of this buffer.
      pending_.clear();
    }
    chunk.remove_prefix(nl + 1);
  }
}

namespace {

bool joinable(const ParsedEvent& e) {
  return (e.kind == SessionEventKind::output || e.kind == SessionEventKind::thinking) && !e.file_path &&
         !e.diff && !e.tool_name;
}

}  // namespace

void TextEventJoiner::add(ParsedEvent event, const std::function<void()>& before_send) {
  if (held_ && joinable(event) && event.kind == held_->kind &&
      held_->content.size() + event.content.size() <= max_text_) {
    held_->content += event.content;
    return;
  }
  // A text event that finds nothing held is merely stored, so before_send does not run for it.
  if (held_ || !joinable(event)) {
    if (before_send) before_send();
    flush();
  }
  if (joinable(event)) {
    held_ = std::move(event);
  } else {
    emit_(event);
  }
}

void TextEventJoiner::flush() {
  if (!held_) return;
  const ParsedEvent event = std::move(*held_);
  // Emptied before emitting, so holding() is already false while emit_ runs.
  held_.reset();
  emit_(event);
}

void AgentLinePump::finish() {
  if (!dropping_ && !pending_.empty()) take_line(pending_);
  pending_.clear();
  dropping_ = false;
}

}  // namespace velquist::agents
