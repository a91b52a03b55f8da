/*
 * Turns text into a JSON value under strict rules and reads typed fields out of it.
 * parse_strict_json checks the raw bytes first, then lets nlohmann's parser drive StrictBuilder,
 * whose handlers return false to stop at the first error and leave its text in error_. Containers
 * are attached to their parent when they open, so the tree grows in place and is complete when the
 * parse ends. The field readers share member, which folds absent and null into nullptr; the
 * required readers then look again to tell the two apart.
 */
#include "platform/strict_json.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/utf8.h"

namespace velquist::platform {

namespace {

// Builds the value on nlohmann's SAX interface so that a duplicate key is seen (the DOM parser
// silently keeps one of the two) and so that nesting is bounded.
class StrictBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(JsonReadOptions options) : options_(options) {}

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

  // keys_ holds one set per open object and none for arrays, so its back belongs to the object
  // whose key comes next.
  bool start_object(std::size_t) override {
    if (!open(Json::object())) return false;
    keys_.emplace_back();
    return true;
  }
  // The key is copied into the set before it is moved to pending_key_, because the set must still
  // know it after place has consumed the pending key. With duplicates allowed, the flag tells
  // place to overwrite; the next key sets it afresh.
  bool key(string_t& value) override {
    pending_duplicate_ = !keys_.back().insert(value).second;
    if (pending_duplicate_ && !options_.allow_duplicate_keys) {
      return fail_with("duplicate field `" + value + "`");
    }
    pending_key_ = std::move(value);
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // An error recorded earlier is kept, so the first cause is the one reported.
    if (error_.empty()) error_ = describe(position, ex.what());
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  static std::string describe(std::size_t position, std::string_view what) {
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 5: ...".
    const auto at = what.find("] ");
    if (at != std::string_view::npos) what.remove_prefix(at + 2);
    // The text read so far may be anything the other side sent (even a secret it echoed).
    if (const auto read = what.find("; last read:"); read != std::string_view::npos)
      what = what.substr(0, read);
    return std::string(what.empty() ? "invalid JSON at byte " + std::to_string(position) : what);
  }

  bool fail_with(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Puts the value under the innermost open container, or at the root when none is open, and
  // returns its final address, which open keeps on stack_. The address stays valid because a
  // container's vector grows only while that container is on top of the stack, when no child of it
  // is still being built.
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_object()) {
      auto& members = parent.get_ref<Json::object_t&>();
      if (pending_duplicate_) {
        // The key is already in the object, so this finds its slot and the later value replaces
        // the earlier one: {"a":1,"b":2,"a":3} gives a = 3, still ahead of b.
        Json& slot = members[pending_key_];
        slot = std::move(value);
        return &slot;
      }
      // The key is known to be new: append without ordered_map's linear search.
      auto& list = static_cast<std::vector<Json::object_t::value_type>&>(members);
      list.emplace_back(std::move(pending_key_), std::move(value));
      return &list.back().second;
    }
    parent.push_back(std::move(value));
    return &parent.back();
  }

  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    // Checked before the push, so with max_depth 256 the 256th nested container opens and the
    // 257th fails. A scalar takes no level.
    if (stack_.size() >= options_.max_depth) return fail_with("nesting too deep");
    stack_.push_back(place(std::move(container)));
    return true;
  }

  JsonReadOptions options_;
  Json root_;
  std::vector<Json*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string pending_key_;
  bool pending_duplicate_ = false;
  std::string error_;
};

// Only the type name of the value goes into the message, not its content: a field port holding "x"
// gives "invalid type: string, expected an integer for field `port`".
std::string type_error(std::string_view key, std::string_view expected, const Json& got) {
  return "invalid type: " + std::string(json_type_name(got)) + ", expected " + std::string(expected) +
         " for field `" + std::string(key) + "`";
}

// The pointer leads into the object passed in, so it is good only while that object lives and is
// unchanged. The readers that return a pointer pass this condition on to their callers.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::string_view json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    // Covers the kinds that parsed text does not yield, binary and discarded.
    default:
      return "value";
  }
}

Result<Json> parse_strict_json(std::string_view text, JsonReadOptions options) {
  // nlohmann skips a byte-order mark by itself; the documents we read must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the JSON value");
  // Runs before the parser, so bad bytes anywhere in the text fail with this message, even when a
  // syntax error comes earlier.
  if (!is_valid_utf8(text)) return fail("invalid UTF-8");
  StrictBuilder builder(options);
  const bool parsed = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return std::move(builder.root());
}

Status expect_object(const Json& value, std::string_view what) {
  if (value.is_object()) return ok();
  return failf("invalid type: {}, expected {}", json_type_name(value), what);
}

Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return fail(type_error(key, "a string", *value));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::string> required_string(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) {
    // member gives nullptr for null as well. A key that is present but null is reported as a wrong
    // type ("invalid type: null"), and only a truly absent one as missing.
    if (object.is_object() && object.contains(key)) return fail(type_error(key, "a string", nullptr));
    return failf("missing field `{}`", key);
  }
  if (!value->is_string()) return fail(type_error(key, "a string", *value));
  return value->get<std::string>();
}

Result<std::optional<std::int64_t>> optional_integer(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::optional<std::int64_t>();
  // nlohmann stores a number without a minus sign as unsigned, and is_number_integer is true for
  // both kinds, so the signed case is singled out here. -5 is read by this branch, 5 by the next.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return std::optional<std::int64_t>(value->get<std::int64_t>());
  }
  // The largest value accepted is 9223372036854775807. One more would not fit the signed result,
  // so it falls through to the error, as do 3.0 and "3".
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) {
    return std::optional<std::int64_t>(std::int64_t(value->get<std::uint64_t>()));
  }
  return fail(type_error(key, "an integer", *value));
}

// An absent or null member is a success that carries nullptr, so a caller must test the pointer as
// well as the result.
Result<const Json*> optional_object(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value != nullptr && !value->is_object()) return fail(type_error(key, "an object", *value));
  return value;
}

Result<const Json*> optional_array(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value != nullptr && !value->is_array()) return fail(type_error(key, "an array", *value));
  return value;
}

// Unlike optional_array, a success here never carries nullptr.
Result<const Json*> required_array(const Json& object, std::string_view key) {
  VQ_TRY(const Json* value, optional_array(object, key));
  if (value == nullptr) {
    if (object.is_object() && object.contains(key)) return fail(type_error(key, "an array", nullptr));
    return failf("missing field `{}`", key);
  }
  return value;
}

}  // namespace velquist::platform
