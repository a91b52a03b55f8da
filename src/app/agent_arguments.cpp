#include "app/agent_arguments.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "platform/json.h"

namespace velquist::app {

namespace {

bool ascii_letter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ascii_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Shown quoted and escaped, so that a newline or an escape sequence cannot shape the message.
std::string shown(std::string_view value) {
  return Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Unicode white space (U+00A0, U+2028 and the like too) and control characters (C0, DEL, C1).
bool holds_space_or_control(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && (u_isUWhiteSpace(c) || u_iscntrl(c))) return true;
  }
  return false;
}

}  // namespace

Status check_cli_value(std::string_view what, std::string_view value) {
  if (value.starts_with('-')) {
    return failf(ErrorKind::invalid_argument, "Invalid {} {}: it must not start with \"-\"", what,
                 shown(value));
  }
  if (holds_space_or_control(value)) {
    return failf(ErrorKind::invalid_argument,
                 "Invalid {} {}: it must not hold white space or control characters", what, shown(value));
  }
  return ok();
}

Status check_env_names(const platform::EnvMap& env) {
  for (const auto& [name, value] : env) {
    bool valid = !name.empty() && !ascii_digit(static_cast<unsigned char>(name.front()));
    for (unsigned char c : name) valid = valid && (ascii_letter(c) || ascii_digit(c) || c == '_');
    // The name is not repeated: a "NAME=value" slip would put the value, often a key, in the message.
    if (!valid) {
      return fail(
          ErrorKind::invalid_argument,
          "Invalid environment variable name: use letters, digits and \"_\", not starting with a digit");
    }
  }
  return ok();
}

Status check_prompt(std::string_view prompt) {
  if (prompt.find('\0') != std::string_view::npos) {
    return fail(ErrorKind::invalid_argument,
                "The prompt holds a NUL character, which cannot be passed to the agent CLI: remove it and "
                "send again");
  }
  return ok();
}

}  // namespace velquist::app
