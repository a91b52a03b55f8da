/*
 * Checks that a text is an absolute URL and returns it tidied. parse_absolute_url trims it,
 * isolates the scheme and, for schemes that need a host, cuts out host and port for check_host and
 * check_port. The first failed check decides the error.
 */
#include "processes/preview_url.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace velquist::processes {

namespace {

bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

bool needs_host(std::string_view scheme) {
  static constexpr std::array<std::string_view, 5> kHostSchemes = {"http", "https", "ws", "wss", "ftp"};
  return std::find(kHostSchemes.begin(), kHostSchemes.end(), scheme) != kHostSchemes.end();
}

Status check_host(std::string_view host) {
  if (host.empty()) return fail("empty host");
  if (host.front() == '[') {
    // The size test rejects "[]"; "[::1]" passes.
    if (host.size() < 3 || host.back() != ']') return fail("invalid IPv6 address");
    for (char c : host.substr(1, host.size() - 2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
        return fail("invalid IPv6 address");
    }
    return ok();
  }
  static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  for (char c : host) {
    // The cast keeps bytes of non-ASCII names, negative where char is signed, from looking like
    // controls.
    if (kForbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return fail("invalid domain character");
  }
  return ok();
}

Status check_port(std::string_view port) {
  if (port.empty()) return ok();
  // Five digits at most keeps stoul from overflowing; values such as 99999 are left to the range
  // check.
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail("invalid port number");
  if (std::stoul(std::string(port)) > 65535) return fail("invalid port number");
  return ok();
}

}  // namespace

Result<std::string> parse_absolute_url(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string url;
  for (char c : text) {
    // Browsers drop tabs and line breaks even inside a URL, so they go before anything is split.
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  }

  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
    return fail("relative URL without a base");
  std::string scheme;
  for (char c : std::string_view(url).substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return fail("relative URL without a base");
    // Lowercased for the lookup only; the returned URL keeps its spelling.
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (!needs_host(scheme)) return url;  // file:, data:, about: and the like need no host here

  std::string_view rest = std::string_view(url).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  // User information goes first, so that the colon in "user:pw@host" is not read as a port
  // separator.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  const auto bracket = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  // Colons inside brackets belong to the address: "[::1]:8080" splits into "[::1]" and "8080",
  // while "[::1]" has no port.
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  VQ_CHECK(check_host(host));
  VQ_CHECK(check_port(port));
  return url;
}

}  // namespace velquist::processes
