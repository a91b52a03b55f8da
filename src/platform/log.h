#pragma once
// Diagnostics: one line to standard error per call, written whole, so lines from several threads
// never run into each other. A line begins with its source's bracketed tag ("[velquist] ...",
// "[hooks] ..."). Nothing secret is ever passed here. A diagnostic never throws: a line that
// cannot be formatted or written is dropped, so logging cannot end a worker or a shut-down.
#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace velquist::platform {

// Writes `line` and a line feed.
void log_line(std::string_view line) noexcept;

template <class... Args>
void log(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    log_line(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
  }
}

}  // namespace velquist::platform
