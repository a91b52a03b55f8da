#pragma once
// A short slug for a new workstream from its first prompt, asked of a small model; any failure
// gives a random fallback name instead, so naming never fails.
#include <chrono>
#include <string>
#include <string_view>

namespace velquist::workspace {

inline constexpr const char* kDefaultAnthropicBaseUrl = "https://api.anthropic.com";

// "task-" and 8 hexadecimal digits.
std::string fallback_name();

// The model's answer made into a slug: trimmed, lower-cased, spaces to "-", only "-" and
// letters or digits of any script kept; leading "-" dropped, since no worktree may start with
// one. Empty when nothing usable is left.
std::string clean_slug(std::string_view answer);

struct NamingLimits {
  std::chrono::milliseconds headers = std::chrono::seconds(3);  // until the status line and headers
  // The header limit does not cover the body: a server that stalls after its headers is cut
  // off here.
  std::chrono::milliseconds overall = std::chrono::seconds(10);
};

std::string generate_workstream_name(const std::string& prompt);
std::string generate_workstream_name_within(const std::string& prompt, const NamingLimits& limits);

}  // namespace velquist::workspace
