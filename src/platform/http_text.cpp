/*
 * Helpers that work on views of a request's text, mostly without copying. find_pair trims each
 * item through trim_ows, and loopback_host builds on trimming and the case-insensitive comparison,
 * which follows ASCII rules alone and so ignores the locale. Views returned here point into the
 * caller's text and must not outlive it.
 */
#include "platform/http_text.h"

#include <fmt/format.h>
#include <sodium.h>

namespace velquist::platform {

namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool same_secret(std::span<const std::byte> given, std::span<const std::byte> secret) {
  // The lengths are compared first because sodium_memcmp reads the same number of bytes from both
  // sides.
  return given.size() == secret.size() && sodium_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

bool same_secret(std::string_view given, std::string_view secret) {
  return same_secret(std::as_bytes(std::span(given)), std::as_bytes(std::span(secret)));
}

std::optional<std::string_view> find_pair(std::string_view text, std::string_view key, char separator) {
  while (!text.empty()) {
    const auto end = text.find(separator);
    const auto item = trim_ows(text.substr(0, end));
    const auto eq = item.find('=');
    // Only the first equals sign splits, so a=b=c with key a gives b=c; an item without one is
    // skipped.
    if (eq != std::string_view::npos && item.substr(0, eq) == key) return item.substr(eq + 1);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<std::string> loopback_host(std::string_view host, std::uint16_t port) {
  host = trim_ows(host);
  for (std::string form : {fmt::format("127.0.0.1:{}", port), fmt::format("localhost:{}", port)}) {
    // Returns our own spelling, not the caller's: LOCALHOST:80 gives localhost:80.
    if (equals_ignoring_ascii_case(host, form)) return form;
  }
  return std::nullopt;
}

}  // namespace velquist::platform
