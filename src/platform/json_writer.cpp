/*
 * Turns a JSON value into compact text in two walks over the same tree: the first estimates the
 * length so the output string can be enlarged once, the second appends the text. Valid strings are
 * escaped here, while numbers, literals and invalid strings in replace mode go through the JSON
 * library's dump(). A refused string ends the second walk at once through a chain of false
 * returns, and append_json then cuts off what was written.
 */
#include "platform/json_writer.h"

#include <array>
#include <cstddef>

#include "platform/utf8.h"

namespace velquist::platform {

namespace {

// The bytes dump() escapes when it keeps non-ASCII as it is: the quote, the backslash and the
// controls below 0x20 (0x7F stays).
constexpr bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

constexpr std::size_t escaped_length(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\t':
    case '\n':
    case '\f':
    case '\r':
      return 2;
    default:
      return 6;  // \u00XX
  }
}

// Two quotes plus the bytes, with each escaped byte counted at its longer form: a 4-byte string of
// a, quote, b and line feed gives 4 + 2 + 1 + 1 = 8.
std::size_t string_size(const std::string& s) {
  std::size_t size = s.size() + 2;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_escape(c)) size += escaped_length(c) - 1;
  }
  return size;
}

// Scalars other than strings are short: their own dump() is exact, and room for the widest is
// reserved without asking it.
constexpr std::size_t kScalarRoom = 32;

// An estimate for reserving, not an exact length: an object whose key a holds the array true, null
// counts 2 + 3 + 2 + (2 + 33 + 33) = 75, though its text has 17 characters.
std::size_t size_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return string_size(value.get_ref<const std::string&>());
    case Json::value_t::object: {
      std::size_t size = 2;
      for (const auto& [key, member] : value.items()) size += string_size(key) + 2 + size_of(member);
      return size;
    }
    case Json::value_t::array: {
      std::size_t size = 2;
      for (const auto& item : value) size += size_of(item) + 1;
      return size;
    }
    default:
      return kScalarRoom;
  }
}

void append_escaped(std::string& out, const std::string& s) {
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  out.push_back('"');
  // Start of the bytes not yet copied; they go out in one piece when an escape or the end is
  // reached.
  const char* run = s.data();
  const char* const end = s.data() + s.size();
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!needs_escape(c)) continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default: {
        const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(code, sizeof code);
      }
    }
  }
  out.append(run, end);
  out.push_back('"');
}

bool append_string(std::string& out, const std::string& s, InvalidUtf8 invalid) {
  if (is_valid_utf8(s)) {
    append_escaped(out, s);
    return true;
  }
  // The caller may already have written part of a container, which append_json removes.
  if (invalid == InvalidUtf8::Fail) return false;
  out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
  return true;
}

bool append_value(std::string& out, const Json& value, InvalidUtf8 invalid) {
  switch (value.type()) {
    case Json::value_t::string:
      return append_string(out, value.get_ref<const std::string&>(), invalid);
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_string(out, key, invalid)) return false;
        out.push_back(':');
        if (!append_value(out, member, invalid)) return false;
      }
      out.push_back('}');
      return true;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_value(out, item, invalid)) return false;
      }
      out.push_back(']');
      return true;
    }
    default:
      out += value.dump();
      return true;
  }
}

}  // namespace

bool append_json(std::string& out, const Json& value, InvalidUtf8 invalid) {
  const std::size_t start = out.size();
  // A little more than the value needs, for what a frame closes with after it.
  const std::size_t want = start + size_of(value) + 64;
  if (out.capacity() < want) out.reserve(want);
  if (append_value(out, value, invalid)) return true;
  // Shrinking to the old length keeps the text that was there before the call.
  out.resize(start);
  return false;
}

}  // namespace velquist::platform
