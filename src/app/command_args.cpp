/*
 * Turns JSON command arguments into typed values, or into an error text saying what was found and
 * what was expected. The readers for single values are also the building blocks for lists, maps
 * and attachments, where the first bad element fails the whole read. Type errors share one wording
 * through describe_unexpected, which uses float_text for floating-point numbers.
 */
#include "app/command_args.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include "mcp/attachment_record.h"

namespace velquist::app {

namespace {

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

}  // namespace

std::string float_text(double value) {
  char buf[64];
  // Shortest digits that read back as the same double, then laid out in fixed notation.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) return "NaN";
  std::string_view text(buf, end - buf);
  // These come back as words without an exponent, so they must leave before the digits are taken
  // apart.
  if (text == "inf" || text == "-inf" || text == "nan" || text == "-nan") {
    return text == "inf" ? "inf" : text == "-inf" ? "-inf" : "NaN";
  }
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  // The text is now like "1.25e+02": the digits without their point are "125", and the exponent is
  // 2.
  const auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int point = exponent + 1;  // digits before the decimal point
  // 1.5e-03 has its point at -2, so two zeros go in before the digits: "0.0015".
  if (point <= 0) {
    out += "0.";
    out.append(std::size_t(-point), '0');
    out += digits;
  } else if (std::size_t(point) >= digits.size()) {
    // 5e+03 has one digit and its point at 4, giving "5000.0". The ".0" keeps a whole number
    // recognisable as floating point, and zero comes out as "0.0".
    out += digits;
    out.append(std::size_t(point) - digits.size(), '0');
    out += ".0";
  } else {
    // The point falls inside the digits: 1.25e+01 gives "12.5".
    out += digits.substr(0, std::size_t(point));
    out += '.';
    out += digits.substr(std::size_t(point));
  }
  return out;
}

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    // Signed and unsigned are separate kinds in the JSON library; reading each as its own type
    // keeps values above the signed maximum intact.
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      return "string";  // never the content: it may be a key or a token
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  return "null";
}

std::string missing_key_message(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string raw_payload_message(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                     key);
}

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get_ref<const std::string&>();
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// The caller sets the upper limit, inclusive, and the type name used in messages. A floating-point
// value is refused even when whole, such as 3.0.
Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view type_name) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) return failf("invalid value: integer `{}`, expected {}", n, type_name);
    return n;
  }
  // The parser stores non-negative integers as unsigned, but a value built in code may hold a
  // positive number as signed, so this branch accepts those too.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615 and let it
    // pass under the largest limit.
    if (n < 0 || std::uint64_t(n) > max)
      return failf("invalid value: integer `{}`, expected {}", n, type_name);
    return std::uint64_t(n);
  }
  return fail(invalid_type(value, type_name));
}

Result<std::int64_t> read_signed(const Json& value) {
  // The library also answers yes to is_number_integer for unsigned values; without the second
  // test, 9223372036854775808 would skip the range check below and turn negative.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > std::uint64_t(INT64_MAX)) return failf("invalid value: integer `{}`, expected i64", n);
    return std::int64_t(n);
  }
  return fail(invalid_type(value, "i64"));
}

namespace {
// A list reports the first element that fails its own reader.
template <class T, class ReadOne>
Result<std::vector<T>> read_sequence(const Json& value, ReadOne read_one) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    // Returns at the first failure, dropping the items read so far; the message does not give the
    // element's position.
    VQ_TRY(auto item, read_one(element));
    out.push_back(std::move(item));
  }
  return out;
}
}  // namespace

Result<std::vector<std::string>> read_text_list(const Json& value) {
  return read_sequence<std::string>(value, read_text);
}

Result<std::map<std::string, std::string>> read_text_map(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [key, element] : value.items()) {
    VQ_TRY(auto text, read_text(element));
    out.insert_or_assign(key, std::move(text));
  }
  return out;
}

Result<mcp::StoredAttachment> read_attachment(const Json& value) {
  // Hands this file's readers to the mcp parser, so that it can report wrong types in the same
  // words as other arguments.
  static constexpr mcp::ValueReaders kReaders{read_text, read_bool, describe_unexpected};
  return mcp::read_attachment_record(value, kReaders);
}

Result<std::vector<mcp::StoredAttachment>> read_attachment_list(const Json& value) {
  return read_sequence<mcp::StoredAttachment>(value, read_attachment);
}

}  // namespace velquist::app
