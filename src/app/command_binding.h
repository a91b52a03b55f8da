#pragma once
// How a command row binds a body: the parameter specs a row names (`arg`, `field`/`request`,
// `lent`, `handle`, `sql`), and the templates that read each one from a call's arguments, run the
// body and encode what it returns. The rows themselves are in app/command_table.cpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/command_args.h"
#include "app/dispatcher.h"
#include "platform/json.h"
#include "platform/result.h"
#include "runtime/app_handle.h"

namespace velquist::db {
class SqlPoolRegistry;
}

namespace velquist::app {

enum class Mode : std::uint8_t { Sync, Async };

// Argument types, as bodies take them.
using Text = std::string;
using TextList = std::vector<std::string>;
using TextMap = std::map<std::string, std::string>;
using Attachments = std::vector<mcp::StoredAttachment>;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using I64 = std::int64_t;
template <class T>
using Opt = std::optional<T>;

using CallArgs = std::variant<Json, RawPayload>;

// What a parameter is: a JSON argument of some kind, or a lent object.
enum class ParamKind : std::uint8_t {
  Text,
  Boolean,
  U16,
  U32,
  U64,
  I64,
  TextList,
  TextMap,
  Attachments,  // JSON, same order as ArgKind
  Handle,
  Sql,
  Lent,     // a managed object
  Request,  // a record read from several JSON keys, its fields
};

struct Param {
  std::string_view key;  // camelCase JSON key; empty for a lent object or a request
  ParamKind kind = ParamKind::Text;
  bool optional = false;
  const Param* fields = nullptr;  // a request's JSON fields, in reading order
  std::uint8_t field_count = 0;

  constexpr bool is_json() const { return kind <= ParamKind::Attachments; }
  std::span<const Param> request_fields() const { return {fields, field_count}; }
};

struct CommandRow;
using Invoker = Result<Json> (*)(const CommandRow& row, const runtime::AppHandle& app, const CallArgs& args);

// A body past this takes a request record.
inline constexpr std::size_t kMaxParams = 6;

struct CommandRow {
  std::string_view name;
  Mode mode = Mode::Async;
  std::array<Param, kMaxParams> params{};
  std::uint8_t param_count = 0;
  Invoker invoke = nullptr;

  std::span<const Param> parameters() const { return {params.data(), param_count}; }
  // The JSON arguments in reading order, a request's fields in its place.
  std::vector<Param> arguments() const;
};

// ---- Parameter specs ----

template <class T>
struct Arg {
  using value_type = T;
  std::string_view key;
};

template <class T>
struct Lent {
  using value_type = std::shared_ptr<T>;
};

struct HandleParam {
  using value_type = runtime::AppHandle;
};

struct SqlParam {
  using value_type = std::shared_ptr<db::SqlPoolRegistry>;
};

namespace detail {
template <class M>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
  using record = R;
  using type = T;
};
}  // namespace detail

// One field of a request and the JSON key it is read from, as the member's own type unless `As`
// says otherwise (a required text read into an optional member that other commands leave out).
template <auto Member, class As = typename detail::member_of<decltype(Member)>::type>
struct Field {
  using record = typename detail::member_of<decltype(Member)>::record;
  using value_type = As;
  static constexpr auto member = Member;
  std::string_view key;
};

// `Fields` is a constexpr std::tuple of Field<>s, all of one record.
template <const auto& Fields>
struct RequestParam {
  using value_type = typename std::tuple_element_t<0, std::remove_cvref_t<decltype(Fields)>>::record;
};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return {key};
}
template <auto Member, class As = typename detail::member_of<decltype(Member)>::type>
constexpr Field<Member, As> field(std::string_view key) {
  return {key};
}
template <const auto& Fields>
constexpr RequestParam<Fields> request() {
  return {};
}
// True for each managed object's type; app/managed_state.h says which those are.
template <class T>
inline constexpr bool is_managed_v = false;

template <class T>
constexpr Lent<T> lent() {
  static_assert(is_managed_v<T>, "only managed objects are lent: add the type to app/managed_state.h");
  return {};
}
constexpr HandleParam handle() {
  return {};
}
constexpr SqlParam sql() {
  return {};
}

// The SQL facility's table of open databases, or null when the facility is not installed.
std::shared_ptr<db::SqlPoolRegistry> lend_sql_registry(const runtime::AppHandle& app);

namespace detail {

template <class T>
struct arg_reader {
  using type = ArgReader<T>;
  static constexpr bool optional = false;
};
template <class T>
struct arg_reader<std::optional<T>> {
  using type = ArgReader<T>;
  static constexpr bool optional = true;
};

template <class T>
constexpr Param param_of(const Arg<T>& arg) {
  using R = arg_reader<T>;
  return Param{arg.key, ParamKind(std::uint8_t(R::type::kind)), R::optional};
}
template <class T>
constexpr Param param_of(const Lent<T>&) {
  return Param{{}, ParamKind::Lent, false};
}
constexpr Param param_of(const HandleParam&) {
  return Param{{}, ParamKind::Handle, false};
}
constexpr Param param_of(const SqlParam&) {
  return Param{{}, ParamKind::Sql, false};
}
template <auto Member, class As>
constexpr Param param_of(const Field<Member, As>& field) {
  return param_of(Arg<As>{field.key});
}

template <const auto& Fields>
inline constexpr auto kRequestFields = std::apply(
    [](const auto&... fields) { return std::array<Param, sizeof...(fields)>{param_of(fields)...}; }, Fields);

template <const auto& Fields>
constexpr Param param_of(const RequestParam<Fields>&) {
  static_assert(kRequestFields<Fields>.size() <= UINT8_MAX);
  return Param{{},
               ParamKind::Request,
               false,
               kRequestFields<Fields>.data(),
               std::uint8_t(kRequestFields<Fields>.size())};
}

inline const Json* find_key(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

template <class T>
Result<T> extract(const Arg<T>*, std::string_view command, std::string_view key, const runtime::AppHandle&,
                  const CallArgs& args) {
  using R = arg_reader<T>;
  if (std::holds_alternative<RawPayload>(args)) {
    return fail(ErrorKind::invalid_argument,
                invalid_args_message(key, command, raw_payload_message(command, key)));
  }
  const Json* value = find_key(std::get<Json>(args), key);
  if constexpr (R::optional) {
    if (value == nullptr || value->is_null()) return T{};
  } else {
    if (value == nullptr)
      return fail(ErrorKind::invalid_argument,
                  invalid_args_message(key, command, missing_key_message(command, key)));
  }
  auto read = R::type::read(*value);
  if (!read)
    return fail(ErrorKind::invalid_argument, invalid_args_message(key, command, read.error().message));
  return T(std::move(*read));
}

template <class T>
Result<std::shared_ptr<T>> extract(const Lent<T>*, std::string_view, std::string_view,
                                   const runtime::AppHandle& app, const CallArgs&) {
  return app.state->state<T>();  // every managed object is registered before the first call
}
// Each field in the table's order; the first that fails stops the call.
template <const auto& Fields>
Result<typename RequestParam<Fields>::value_type> extract(const RequestParam<Fields>*,
                                                          std::string_view command, std::string_view,
                                                          const runtime::AppHandle& app,
                                                          const CallArgs& args) {
  typename RequestParam<Fields>::value_type request{};
  Error error;
  const bool read = std::apply(
      [&](const auto&... fields) {
        auto one = [&]<class F>(const F& field) {
          auto value = extract(static_cast<const Arg<typename F::value_type>*>(nullptr), command, field.key,
                               app, args);
          if (!value) {
            error = std::move(value).error();
            return false;
          }
          request.*F::member = std::move(*value);
          return true;
        };
        return (one(fields) && ...);
      },
      Fields);
  if (!read) return fail(std::move(error));
  return request;
}

inline Result<runtime::AppHandle> extract(const HandleParam*, std::string_view, std::string_view,
                                          const runtime::AppHandle& app, const CallArgs&) {
  return app;
}
inline Result<std::shared_ptr<db::SqlPoolRegistry>> extract(const SqlParam*, std::string_view,
                                                            std::string_view, const runtime::AppHandle& app,
                                                            const CallArgs&) {
  return lend_sql_registry(app);
}

// Hands an extracted value to the body's parameter: a managed object to a `T&` parameter by
// reference, anything to a non-const reference as an lvalue, the rest moved.
template <class P, class V>
decltype(auto) pass(V& value) {
  using Bare = std::remove_cvref_t<P>;
  if constexpr (std::is_lvalue_reference_v<P> && std::is_same_v<V, std::shared_ptr<Bare>>) {
    return *value;
  } else if constexpr (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>) {
    return static_cast<V&>(value);
  } else {
    return static_cast<V&&>(value);
  }
}

template <class F>
struct body_traits;
template <class R, class... P>
struct body_traits<R (*)(P...)> {
  using result = R;
  using params = std::tuple<P...>;
};
template <class R, class... P>
struct body_traits<R (*)(P...) noexcept> : body_traits<R (*)(P...)> {};

template <class T>
inline constexpr bool is_result_v = false;
template <class T>
inline constexpr bool is_result_v<Result<T>> = true;

template <class R>
Result<Json> finish(R&& outcome) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_result_v<T>) {
    if (!outcome) return fail(std::move(outcome).error());
    if constexpr (std::is_void_v<typename T::value_type>) {
      return Json(nullptr);
    } else if constexpr (std::is_same_v<typename T::value_type, std::string>) {
      return Json(std::move(*outcome));  // a file's text: moved, not copied
    } else {
      return encode_result(*outcome);
    }
  } else {
    return encode_result(outcome);
  }
}

// Reads the parameters one by one in row order; the first that fails stops the call.
template <class... Specs, std::size_t... I>
bool extract_all(const CommandRow& row, const runtime::AppHandle& app, const CallArgs& args,
                 std::tuple<std::optional<typename Specs::value_type>...>& values, Error& error,
                 std::index_sequence<I...>) {
  [[maybe_unused]] auto one = [&]<std::size_t N, class ArgT>(std::integral_constant<std::size_t, N>,
                                                             const ArgT* tag) {
    auto value = extract(tag, row.name, row.params[N].key, app, args);
    if (!value) {
      error = std::move(value).error();
      return false;
    }
    std::get<N>(values).emplace(std::move(*value));
    return true;
  };
  return (one(std::integral_constant<std::size_t, I>{}, static_cast<const Specs*>(nullptr)) && ...);
}

template <auto Body, class... Specs>
Result<Json> invoke_row(const CommandRow& row, const runtime::AppHandle& app, const CallArgs& args) {
  using Seq = std::index_sequence_for<Specs...>;
  std::tuple<std::optional<typename Specs::value_type>...> values;
  Error error;
  if (!extract_all<Specs...>(row, app, args, values, error, Seq{})) return fail(std::move(error));
  {
    using Traits = body_traits<std::remove_cv_t<decltype(Body)>>;
    using Params = typename Traits::params;
    static_assert(std::tuple_size_v<Params> == sizeof...(Specs),
                  "the row must name exactly the body's parameters, in order");
    return [&]<std::size_t... I>(std::index_sequence<I...>)->Result<Json> {
      if constexpr (std::is_void_v<typename Traits::result>) {
        Body(pass<std::tuple_element_t<I, Params>>(*std::get<I>(values))...);
        return Json(nullptr);
      } else {
        return finish(Body(pass<std::tuple_element_t<I, Params>>(*std::get<I>(values))...));
      }
    }
    (Seq{});
  }
}

}  // namespace detail

template <auto Body, class... Specs>
constexpr CommandRow command(std::string_view name, Mode mode, Specs... specs) {
  static_assert(sizeof...(Specs) <= kMaxParams, "raise kMaxParams");
  CommandRow row;
  row.name = name;
  row.mode = mode;
  row.param_count = std::uint8_t(sizeof...(Specs));
  row.invoke = &detail::invoke_row<Body, Specs...>;
  std::size_t i = 0;
  ((row.params[i++] = detail::param_of(specs)), ...);
  return row;
}

// What a row naming `request<Fields>()` hands its body, read from a call's arguments.
template <const auto& Fields>
Result<typename RequestParam<Fields>::value_type> read_request(std::string_view command,
                                                               const runtime::AppHandle& app,
                                                               const CallArgs& args) {
  return detail::extract(static_cast<const RequestParam<Fields>*>(nullptr), command, {}, app, args);
}

}  // namespace velquist::app
