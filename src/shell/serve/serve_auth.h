#pragma once
// Who may use the serve-mode server, read from a request's plain header texts: the token (as a
// bearer or in the session cookie) and the Host. No Beast here, so these checks are tested alone.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace velquist::shell {

// A fresh 256-bit token in lower-case hex, from the system's random source.
Result<std::string> make_serve_token();

// Cookies are kept per host, not per port: the port in the name keeps two servers apart.
std::string serve_cookie_name(std::uint16_t port);
// The Set-Cookie value of the token redirect.
std::string serve_session_cookie(std::string_view cookie_name, std::string_view token);

// The served origin for a request's Host ("http://127.0.0.1:<port>" or "http://localhost:<port>"),
// or nullopt when the Host does not name this server.
std::optional<std::string> served_origin(std::string_view host, std::uint16_t port);

// The token of a "/?token=..." query, if it has one.
std::optional<std::string_view> query_token(std::string_view query);

struct Credentials {
  std::string_view authorization;             // the Authorization header; empty when absent
  std::span<const std::string_view> cookies;  // every Cookie header
};

// Whether a request carries the token, as "Authorization: Bearer <token>" or in the cookie.
bool carries_token(const Credentials& given, std::string_view cookie_name, std::string_view token);

}  // namespace velquist::shell
