/*
 * Gives facilities that answer at once their shared frame: call() runs the derived invoke() and
 * sends its result as the one reply. The readers below it take values out of the JSON arguments
 * and return errors that name the key, which invoke() can pass straight on. They share find(), so
 * a null value is treated like an absent one.
 */
#include "shell/facilities/sync_facility.h"

#include <exception>

namespace velquist::shell {

void SyncFacility::call(std::string_view op, const Json& args, const Caller& caller, Reply reply) {
  Result<Json> result;
  try {
    result = invoke(op, args, caller);
  } catch (const std::exception& error) {
    result = failf("plugin:{}|{} failed: {}", id(), op, error.what());
  }
  // Outside the try block, so an exception from the reply is not turned into a second reply.
  reply(std::move(result));
}

std::unexpected<Error> SyncFacility::unknown_op(std::string_view op) const {
  return failf(ErrorKind::not_found, "Command plugin:{}|{} not found", id(), op);
}

namespace {
// The pointer leads into args, so it is good only while args lives and is unchanged.
const Json* find(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}
}  // namespace

Result<std::string> string_arg(const Json& args, std::string_view key) {
  const Json* value = find(args, key);
  if (!value) return failf("invalid args `{}`: missing value", key);
  if (!value->is_string()) return failf("invalid args `{}`: expected a string", key);
  return value->get<std::string>();
}

// Absent or null is a success with no value; only a value of another type is an error.
Result<std::optional<std::string>> optional_string_arg(const Json& args, std::string_view key) {
  const Json* value = find(args, key);
  if (!value) return std::optional<std::string>{};
  if (!value->is_string()) return failf("invalid args `{}`: expected a string", key);
  return std::optional<std::string>{value->get<std::string>()};
}

Result<bool> bool_arg(const Json& args, std::string_view key, bool fallback) {
  const Json* value = find(args, key);
  if (!value) return fallback;
  if (!value->is_boolean()) return failf("invalid args `{}`: expected a boolean", key);
  return value->get<bool>();
}

Result<std::int64_t> int_arg(const Json& args, std::string_view key) {
  const Json* value = find(args, key);
  if (!value) return failf("invalid args `{}`: missing value", key);
  // A number written with a fraction, even 3.0, is stored as floating point and refused.
  if (!value->is_number_integer()) return failf("invalid args `{}`: expected an integer", key);
  return value->get<std::int64_t>();
}

Result<std::string> bytes_arg(const Json& args, std::string_view key) {
  const Json* value = find(args, key);
  if (!value) return failf("invalid args `{}`: missing value", key);
  if (value->is_string()) return value->get<std::string>();
  if (!value->is_array()) return failf("invalid args `{}`: expected bytes", key);
  std::string bytes;
  bytes.reserve(value->size());
  for (const auto& item : *value) {
    // The type is tested first because get() throws on a value that is not a number, and the range
    // before the cast because a char would silently cut 256 down to 0.
    if (!item.is_number_integer() || item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255) {
      return failf("invalid args `{}`: expected bytes", key);
    }
    bytes.push_back(static_cast<char>(item.get<int>()));
  }
  return bytes;
}

Json bytes_json(std::string_view bytes) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(bytes.size());
  // Read as unsigned, so that byte 0xff becomes 255 and not -1.
  for (unsigned char byte : bytes) out.push_back(byte);
  return out;
}

}  // namespace velquist::shell
