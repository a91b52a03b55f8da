#pragma once
// Errors are values: a Result carries either the value or the message the user sees.
#include <fmt/format.h>

#include <expected>
#include <string>
#include <utility>

namespace velquist {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

template <class... Args>
std::unexpected<std::string> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(fmt::format(f, std::forward<Args>(args)...));
}

inline Status ok() {
  return {};
}

}  // namespace velquist

// Propagates a failure out of the enclosing function: VQ_TRY(auto x, make_x());
#define VQ_CONCAT_INNER(a, b) a##b
#define VQ_CONCAT(a, b) VQ_CONCAT_INNER(a, b)
#define VQ_TRY_IMPL(tmp, decl, expr)                        \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)
#define VQ_TRY(decl, expr) VQ_TRY_IMPL(VQ_CONCAT(vq_try_, __LINE__), decl, expr)
#define VQ_CHECK(expr)                                                    \
  do {                                                                    \
    auto vq_check_ = (expr);                                              \
    if (!vq_check_) return std::unexpected(std::move(vq_check_).error()); \
  } while (0)
