#pragma once
// The strict JSON reader for documents we read from other programs and services: exactly one
// value with only JSON white space around it, valid UTF-8, no byte-order mark, no key twice in
// one object. Field readers on top of it treat absent and null alike and refuse a value of
// the wrong type, so a record either reads whole or fails with a short description.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::platform {

struct JsonReadOptions {
  bool allow_duplicate_keys = false;  // when allowed, the last value of a key wins
  std::size_t max_depth = 256;        // nesting deeper than this fails
};

Result<Json> parse_strict_json(std::string_view text, JsonReadOptions options = {});

// Field readers for a JSON object. A non-object `object` reads as having no fields.
// Absent and null are the same; any other type than the one asked for fails.
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key);
Result<std::string> required_string(const Json& object, std::string_view key);
Result<std::optional<std::int64_t>> optional_integer(const Json& object, std::string_view key);
// The member when it is an object, nullptr when absent or null.
Result<const Json*> optional_object(const Json& object, std::string_view key);
Result<const Json*> optional_array(const Json& object, std::string_view key);
Result<const Json*> required_array(const Json& object, std::string_view key);
// Fails unless the document is an object.
Status expect_object(const Json& value, std::string_view what);

// "string", "number", "object", ... for messages.
std::string_view json_type_name(const Json& value);

}  // namespace velquist::platform
