#pragma once
// JSON in and out of command bodies. Readers turn one JSON value into a typed argument and,
// on a mismatch, answer the text the front end shows (the wording of serde's messages, which
// the front end already knows). A string is never echoed in a message: it may be a secret.
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "mcp/attachment_store.h"
#include "platform/json.h"
#include "platform/result.h"

namespace velquist::app {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string", "sequence", "map".
std::string describe_unexpected(const Json& value);
// Rust's Display of a float (fixed notation, shortest digits, always a decimal point).
std::string float_text(double value);

std::string missing_key_message(std::string_view command, std::string_view key);
std::string raw_payload_message(std::string_view command, std::string_view key);
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view cause);

Result<std::string> read_text(const Json& value);
Result<bool> read_bool(const Json& value);
// A non-negative integer no larger than `max`; `type_name` is "u16", "u32" or "u64".
Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view type_name);
// Any integer that fits in a signed 64-bit number.
Result<std::int64_t> read_signed(const Json& value);
Result<std::vector<std::string>> read_text_list(const Json& value);
Result<std::map<std::string, std::string>> read_text_map(const Json& value);
// An object with `path`, `mimeType` and `isImage`, each once (other keys ignored), or an array of
// those three values in that order; the record's rules are the attachment module's.
Result<mcp::StoredAttachment> read_attachment(const Json& value);
Result<std::vector<mcp::StoredAttachment>> read_attachment_list(const Json& value);

// The argument kinds a command row may name, one reader each.
enum class ArgKind { Text, Boolean, U16, U32, U64, I64, TextList, TextMap, Attachments };

template <class T>
struct ArgReader;  // only the kinds above are readable

template <>
struct ArgReader<std::string> {
  static constexpr ArgKind kind = ArgKind::Text;
  static Result<std::string> read(const Json& v) { return read_text(v); }
};
template <>
struct ArgReader<bool> {
  static constexpr ArgKind kind = ArgKind::Boolean;
  static Result<bool> read(const Json& v) { return read_bool(v); }
};
template <>
struct ArgReader<std::uint16_t> {
  static constexpr ArgKind kind = ArgKind::U16;
  static Result<std::uint16_t> read(const Json& v) {
    VQ_TRY(auto n, read_unsigned(v, UINT16_MAX, "u16"));
    return std::uint16_t(n);
  }
};
template <>
struct ArgReader<std::uint32_t> {
  static constexpr ArgKind kind = ArgKind::U32;
  static Result<std::uint32_t> read(const Json& v) {
    VQ_TRY(auto n, read_unsigned(v, UINT32_MAX, "u32"));
    return std::uint32_t(n);
  }
};
template <>
struct ArgReader<std::uint64_t> {
  static constexpr ArgKind kind = ArgKind::U64;
  static Result<std::uint64_t> read(const Json& v) { return read_unsigned(v, UINT64_MAX, "u64"); }
};
template <>
struct ArgReader<std::int64_t> {
  static constexpr ArgKind kind = ArgKind::I64;
  static Result<std::int64_t> read(const Json& v) { return read_signed(v); }
};
template <>
struct ArgReader<std::vector<std::string>> {
  static constexpr ArgKind kind = ArgKind::TextList;
  static Result<std::vector<std::string>> read(const Json& v) { return read_text_list(v); }
};
template <>
struct ArgReader<std::map<std::string, std::string>> {
  static constexpr ArgKind kind = ArgKind::TextMap;
  static Result<std::map<std::string, std::string>> read(const Json& v) { return read_text_map(v); }
};
template <>
struct ArgReader<std::vector<mcp::StoredAttachment>> {
  static constexpr ArgKind kind = ArgKind::Attachments;
  static Result<std::vector<mcp::StoredAttachment>> read(const Json& v) { return read_attachment_list(v); }
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// ---- Encoding a body's outcome ----

template <class T>
Json encode_result(const T& value);

namespace detail {
template <class T>
inline constexpr bool is_vector_v = false;
template <class T, class A>
inline constexpr bool is_vector_v<std::vector<T, A>> = true;
template <class T>
inline constexpr bool is_pair_v = false;
template <class A, class B>
inline constexpr bool is_pair_v<std::pair<A, B>> = true;
template <class T>
inline constexpr bool is_text_map_v = false;
template <class V, class C, class A>
inline constexpr bool is_text_map_v<std::map<std::string, V, C, A>> = true;

// A record encodes itself with a free `Json to_json(const Record&)` found next to its type.
template <class T>
concept SelfEncoding = requires(const T& t) {
  { to_json(t) } -> std::convertible_to<Json>;
};
}  // namespace detail

template <class T>
Json encode_result(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (detail::SelfEncoding<T>) {
    return to_json(value);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                       std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
    return Json(value);
  } else if constexpr (is_optional_v<T>) {
    return value ? encode_result(*value) : Json(nullptr);
  } else if constexpr (detail::is_vector_v<T>) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(encode_result(element));
    return out;
  } else if constexpr (detail::is_pair_v<T>) {
    return Json::array({encode_result(value.first), encode_result(value.second)});
  } else if constexpr (detail::is_text_map_v<T>) {
    Json out = Json::object();
    for (const auto& [key, element] : value) out[key] = encode_result(element);
    return out;
  } else {
    static_assert(sizeof(T) == 0, "give the record a `Json to_json(const T&)` beside its type");
  }
}

}  // namespace velquist::app
