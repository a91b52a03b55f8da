#include "shell/bridge_message.h"

#include <fmt/format.h>

namespace velquist::shell {

std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return limit + 1;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

namespace {

// Only the top level of a frame that is too deep: nested values are dropped as they are read
// (the parser keeps its own explicit stack), so the id can still be answered.
Json shallow_parse(std::string_view text) {
  Json::parser_callback_t keep_top = [](int depth, Json::parse_event_t event, Json&) {
    const bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    return !(opens && depth >= 1);
  };
  return Json::parse(text, keep_top, /*allow_exceptions=*/false);
}

}  // namespace

BridgeCall parse_bridge_call(std::string_view text, bool want_id) {
  BridgeCall call;
  const bool too_deep = json_nesting_depth(text) > kMaxFrameDepth;
  Json message = too_deep ? shallow_parse(text) : Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) {
    call.error = "invalid bridge message: expected {cmd, args}";
    return call;
  }
  call.is_object = true;
  if (auto id = message.find("id"); id != message.end()) call.id = *id;
  if (want_id && call.id && !(call.id->is_number_integer() || call.id->is_number_unsigned())) {
    call.error = "invalid call: \"id\" must be an integer";
    return call;
  }
  if (too_deep) {
    call.error = fmt::format("invalid call: the message is nested deeper than {} levels", kMaxFrameDepth);
    return call;
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    call.error = "invalid call: \"cmd\" must be a string";
    return call;
  }
  if (auto found = message.find("args"); found != message.end() && !found->is_null()) {
    if (!found->is_object()) {
      call.error = "invalid call: \"args\" must be an object";
      return call;
    }
    call.args = std::move(*found);
  }
  call.cmd = std::move(cmd->get_ref<std::string&>());
  return call;
}

}  // namespace velquist::shell
