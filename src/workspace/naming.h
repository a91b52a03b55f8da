#pragma once
// A short slug for a new workstream from its first prompt, asked of a small model; any failure
// gives a random fallback name instead, so naming never fails.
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

std::string generate_workstream_name(const std::string& prompt);

}  // namespace velquist::workspace
