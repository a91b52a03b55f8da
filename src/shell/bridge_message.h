#pragma once
// Call frames from a page, read the same way in both modes. The JSON library copies, compares
// and prints values recursively, so a frame nested too deeply is refused here, before anything
// holds it as a value: a page cannot take the process down with a 100,000-deep array.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::shell {

inline constexpr std::size_t kMaxFrameDepth = 512;

// The deepest nesting of arrays and objects in `text` (outside strings), or `limit + 1` as
// soon as it goes past `limit`. Reads the bytes once; the text need not be valid JSON.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit = kMaxFrameDepth);

struct BridgeCall {
  std::optional<Json> id;  // the frame's "id" as sent (the window's frames carry none)
  std::string cmd;
  Json args = Json::object();
  std::string error;       // not empty: the call is refused with this, and `cmd` and `args` are unset
  bool is_object = false;  // the frame was a JSON object (else nothing in it can be answered)
};

// {"id"?, "cmd": <string>, "args"?: <object or null>}. With `want_id`, an "id" other than an
// integer is an error (answered to the id as sent).
BridgeCall parse_bridge_call(std::string_view text, bool want_id);

// The frames sent back to a page: {"id", "ok"} or {"id", "err"} for a call, and
// {"event", "payload"} for an event whose payload is JSON text already (empty for null).
std::string answer_frame(const Json& id, const Result<Json>& result);
std::string error_frame(const Json& id, std::string_view message);
std::string event_frame(std::string_view name, std::string_view payload_json);

}  // namespace velquist::shell
