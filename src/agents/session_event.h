#pragma once
// The session event: the one record a headless agent session sends the front end, for every
// parsed output line, the start, spawn failures and the final exit status.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/event_hub.h"

namespace velquist::agents {

enum class SessionEventKind : std::uint8_t { output, thinking, tool_call, file_change, error, status };

std::string_view kind_name(SessionEventKind kind);

// What the stream parser makes of one line.
struct ParsedEvent {
  SessionEventKind kind = SessionEventKind::output;
  std::string content;
  std::optional<std::string> file_path;
  std::optional<std::string> diff;
  std::optional<std::string> tool_name;

  bool operator==(const ParsedEvent&) const = default;
};

// Milliseconds since the Unix epoch; 0 for a clock set before it.
std::uint64_t now_millis();

// The "session-event" payload: id, sessionId, eventType, content, timestamp, filePath, diff,
// toolName, model, in that order, absent values as null.
std::string session_event_json(std::string_view session_id, const ParsedEvent& event);

// Builds and broadcasts one event; a failed broadcast is dropped.
void emit_session_event(runtime::EventHub& events, std::string_view session_id, const ParsedEvent& event);
void emit_session_event(runtime::EventHub& events, std::string_view session_id, SessionEventKind kind,
                        std::string content);

}  // namespace velquist::agents
