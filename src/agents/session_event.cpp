#include "agents/session_event.h"

#include <chrono>

#include "platform/json.h"
#include "platform/uuid.h"

namespace velquist::agents {

std::string_view kind_name(SessionEventKind kind) {
  switch (kind) {
    case SessionEventKind::output:
      return "output";
    case SessionEventKind::thinking:
      return "thinking";
    case SessionEventKind::tool_call:
      return "tool_call";
    case SessionEventKind::file_change:
      return "file_change";
    case SessionEventKind::error:
      return "error";
    case SessionEventKind::status:
      return "status";
  }
  return "output";
}

std::uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string session_event_json(std::string_view session_id, const ParsedEvent& event) {
  Json payload = Json::object();
  payload["id"] = platform::uuid_v4();
  payload["sessionId"] = session_id;
  payload["eventType"] = kind_name(event.kind);
  payload["content"] = event.content;
  payload["timestamp"] = now_millis();
  payload["filePath"] = optional_text(event.file_path);
  payload["diff"] = optional_text(event.diff);
  payload["toolName"] = optional_text(event.tool_name);
  payload["model"] = nullptr;
  // Agent text may carry invalid UTF-8 in odd places; the event still goes out.
  return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void emit_session_event(runtime::EventHub& events, std::string_view session_id, const ParsedEvent& event) {
  (void)events.emit_raw("session-event", session_event_json(session_id, event));
}

void emit_session_event(runtime::EventHub& events, std::string_view session_id, SessionEventKind kind,
                        std::string content) {
  emit_session_event(events, session_id, ParsedEvent{kind, std::move(content), {}, {}, {}});
}

}  // namespace velquist::agents
