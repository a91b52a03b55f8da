/*
 * Creates the serve token and checks requests against it. The token goes out through the session
 * cookie's text and comes back as a bearer header, a cookie or a query value. Nothing is stored
 * here: callers pass the port, cookie name and token into each check.
 */
#include "shell/serve/serve_auth.h"

#include <fmt/format.h>
#include <sodium.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/http_text.h"

namespace velquist::shell {

Result<std::string> make_serve_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // May return fewer bytes than asked, so each pass requests only the rest, after those already
    // filled.
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failf("cannot read the system random source: {}", std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first, so the byte 0x3f becomes "3f" and 32 bytes give 64 characters.
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  // Clears the raw bytes even where an optimiser would drop a plain memset.
  sodium_memzero(bytes.data(), bytes.size());
  return token;
}

std::string serve_cookie_name(std::uint16_t port) {
  return fmt::format("velquist_{}", port);
}

std::string serve_session_cookie(std::string_view cookie_name, std::string_view token) {
  return fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", cookie_name, token);
}

std::optional<std::string> served_origin(std::string_view host, std::uint16_t port) {
  auto ours = platform::loopback_host(host, port);
  if (!ours) return std::nullopt;
  return "http://" + *ours;
}

std::optional<std::string_view> query_token(std::string_view query) {
  return platform::find_pair(query, "token", '&');
}

bool carries_token(const Credentials& given, std::string_view cookie_name, std::string_view token) {
  constexpr std::string_view kBearer = "Bearer ";
  // The matched prefix makes the substr safe; a wrong bearer still falls through to the cookies.
  if (platform::starts_with_ignoring_ascii_case(given.authorization, kBearer) &&
      platform::same_secret(platform::trim_ows(given.authorization.substr(kBearer.size())), token))
    return true;
  for (std::string_view cookies : given.cookies) {
    if (auto value = platform::find_pair(cookies, cookie_name, ';');
        value && platform::same_secret(*value, token))
      return true;
  }
  return false;
}

}  // namespace velquist::shell
