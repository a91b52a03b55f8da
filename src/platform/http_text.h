#pragma once
// Small pieces of reading HTTP requests, shared by the loopback listeners: header values, list
// items, case-insensitive names, the Host check and the comparison of secrets.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velquist::platform {

// HTTP's optional white space (spaces and tabs only) off both ends of a value or list item.
std::string_view trim_ows(std::string_view text);

// ASCII case-insensitive comparison, as HTTP compares header names, schemes and host names.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

// Whether a secret a caller gave equals ours, in a time that depends on the lengths alone.
bool same_secret(std::span<const std::byte> given, std::span<const std::byte> secret);
bool same_secret(std::string_view given, std::string_view secret);

// The value of the first `key` in a "key=value" list split at `separator`: '&' for a query
// string (the value is not percent-decoded), ';' for a Cookie header. Items are trimmed of
// optional white space; the key compares exactly.
std::optional<std::string_view> find_pair(std::string_view text, std::string_view key, char separator);

// A Host value that names a loopback listener on `port` ("127.0.0.1:<port>" or "localhost:<port>",
// ignoring case and optional white space), in its lower-case form; nullopt for any other host.
std::optional<std::string> loopback_host(std::string_view host, std::uint16_t port);

}  // namespace velquist::platform
