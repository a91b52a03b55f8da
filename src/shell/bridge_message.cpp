#include "shell/bridge_message.h"

#include <fmt/format.h>

#include "platform/json_writer.h"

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

// Walks a frame the full parse refused, to learn whether it still names an id to answer to: an
// object whose top-level "id" came before the fault, or whose "id" itself is out of range (1e400).
class IdFinder : public nlohmann::json_sax<Json> {
 public:
  std::optional<Json> id;
  std::string fault;

  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t v, const string_t&) override { return value(v); }
  bool string(string_t& v) override { return value(v); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    at_id_ = depth_ == 1 && top_is_object_ && k == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // An id the caller sent but no number type here can hold; a frame cut off at its id has none.
    if (at_id_ && e.id == 406) id = Json(nullptr);
    fault = e.id == 406 ? "a number is out of range" : "the message is not valid JSON";
    return false;
  }

 private:
  bool value(const Json& v) {
    if (at_id_) id = v;
    at_id_ = false;
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) top_is_object_ = object;
    at_id_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  bool top_is_object_ = false;
  bool at_id_ = false;
};

}  // namespace

BridgeCall parse_bridge_call(std::string_view text, bool want_id) {
  BridgeCall call;
  const bool too_deep = json_nesting_depth(text) > kMaxFrameDepth;
  Json message = too_deep ? shallow_parse(text) : Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() && !too_deep) {
    // Answer what can be answered: a frame that broke after its id, or on its id, still has a caller.
    IdFinder finder;
    Json::sax_parse(text, &finder);
    call.error = "invalid bridge message: expected {cmd, args}";
    if (finder.id) {
      call.is_object = true;
      call.id = std::move(finder.id);
      call.error = call.id->is_null() ? "invalid call: \"id\" must be an integer"
                                      : fmt::format("invalid call: {}", finder.fault);
    }
    return call;
  }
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

std::string event_frame(std::string_view name, std::string_view payload_json) {
  std::string out;
  std::string quoted = Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace);
  out.reserve(quoted.size() + payload_json.size() + 24);
  out.append("{\"event\":").append(quoted).append(",\"payload\":");
  out.append(payload_json.empty() ? std::string_view("null") : payload_json);
  out.push_back('}');
  return out;
}

std::string error_frame(const Json& id, std::string_view message) {
  Json out = Json::object();
  out["id"] = id;
  out["err"] = std::string(message);
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string answer_frame(const Json& id, const Result<Json>& result) {
  if (!result) return error_frame(id, result.error().message);
  // Written straight into the frame, which is sized once: an answer may carry a whole file.
  std::string out = "{\"id\":";
  out.append(id.dump()).append(",\"ok\":");
  if (!platform::append_json(out, *result))
    return error_frame(id, "the answer could not be encoded as JSON (invalid UTF-8)");
  out.push_back('}');
  return out;
}

}  // namespace velquist::shell
