#pragma once
// Most facilities answer at once: they implement invoke() and this base turns its result (or a
// stray exception from a JSON access) into the one reply. Also the small argument readers
// they share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"

namespace velquist::shell {

class SyncFacility : public Facility {
 public:
  void call(std::string_view op, const Json& args, const Caller& caller, Reply reply) final;

 protected:
  virtual Result<Json> invoke(std::string_view op, const Json& args, const Caller& caller) = 0;
  // The answer for an operation this facility does not have.
  std::unexpected<Error> unknown_op(std::string_view op) const;
};

// Argument readers: a missing, null or mistyped value fails with a message naming the key.
Result<std::string> string_arg(const Json& args, std::string_view key);
Result<std::optional<std::string>> optional_string_arg(const Json& args, std::string_view key);
Result<bool> bool_arg(const Json& args, std::string_view key, bool fallback);
Result<std::int64_t> int_arg(const Json& args, std::string_view key);
// Bytes given as an array of numbers 0..255 (or a string, taken as its UTF-8 bytes).
Result<std::string> bytes_arg(const Json& args, std::string_view key);
// Bytes as the array of numbers the page reads back into a Uint8Array.
Json bytes_json(std::string_view bytes);

}  // namespace velquist::shell
