#pragma once
// Errors are values: a Result carries either the value or an Error, which holds the message the
// user sees and a kind for callers that must tell one failure from another. Callers branch on the
// kind, never on the wording. A Result cannot be dropped unnoticed: it is [[nodiscard]], and the
// build turns a discarded one into an error.
#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velquist {

enum class ErrorKind : std::uint8_t {
  failed,            // the operation ran and did not succeed (the default)
  failed_to_start,   // a program or worker could not be started at all
  not_found,         // what was asked for does not exist
  invalid_argument,  // the caller's input does not fit (a missing key, a wrong type)
  refused,           // not allowed, or rejected by a check before any work
  timed_out,         // a time limit ended it
  cancelled,         // stopped on request
};

struct Error {
  ErrorKind kind = ErrorKind::failed;
  std::string message;

  bool operator==(const Error&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Error& error) {
  return out << error.message;
}

template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  // Monadic helpers of std::expected answer the base type; take it back.
  Result(const Base& base) : Base(base) {}
  Result(Base&& base) : Base(std::move(base)) {}
};

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{ErrorKind::failed, std::move(message)});
}

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error{ErrorKind::failed, fmt::format(f, std::forward<Args>(args)...)});
}

template <class... Args>
std::unexpected<Error> failf(ErrorKind kind, fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error{kind, fmt::format(f, std::forward<Args>(args)...)});
}

inline Status ok() {
  return {};
}

// The same failure told in the caller's words: "<context>: <cause>", the cause's kind kept.
inline Error with_context(std::string_view context, Error cause) {
  cause.message = fmt::format("{}: {}", context, cause.message);
  return cause;
}

}  // namespace velquist

// An Error formats as its message, so "{}" of an error reads as it always has.
template <>
struct fmt::formatter<velquist::Error> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const velquist::Error& error, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message, ctx);
  }
};

// Propagates a failure out of the enclosing function: VQ_TRY(auto x, make_x());
#define VQ_CONCAT_INNER(a, b) a##b
#define VQ_CONCAT(a, b) VQ_CONCAT_INNER(a, b)
#define VQ_TRY_IMPL(tmp, decl, expr)                        \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)
#define VQ_TRY(decl, expr) VQ_TRY_IMPL(VQ_CONCAT(vq_try_, __LINE__), decl, expr)
// As VQ_TRY, the failure put in the caller's words: VQ_TRY_CONTEXT(auto x, make_x(), "Failed to make x")
// fails with "Failed to make x: <cause>".
#define VQ_TRY_CONTEXT_IMPL(tmp, decl, expr, context)                                            \
  auto tmp = (expr);                                                                             \
  if (!tmp) return std::unexpected(::velquist::with_context((context), std::move(tmp).error())); \
  decl = std::move(*tmp)
#define VQ_TRY_CONTEXT(decl, expr, context) \
  VQ_TRY_CONTEXT_IMPL(VQ_CONCAT(vq_try_, __LINE__), decl, expr, context)
#define VQ_CHECK(expr)                                                    \
  do {                                                                    \
    auto vq_check_ = (expr);                                              \
    if (!vq_check_) return std::unexpected(std::move(vq_check_).error()); \
  } while (0)
