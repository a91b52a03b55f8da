#include "shell/page_policy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace velquist::shell {

std::string content_security_policy(std::string_view connect_sources) {
  std::string connect =
      connect_sources.empty() ? std::string("'self'") : fmt::format("'self' {}", connect_sources);
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "font-src 'self' data:; connect-src {}; frame-src 'none'; object-src 'none'; base-uri 'none'; "
      "form-action 'self'; frame-ancestors 'none'",
      connect);
}

std::string serve_content_security_policy(std::uint16_t port) {
  return content_security_policy(fmt::format("ws://127.0.0.1:{0} ws://localhost:{0}", port));
}

std::string window_content_security_policy() {
  return content_security_policy();
}

std::vector<HttpHeader> page_security_headers(std::string_view csp) {
  return {
      {"Content-Security-Policy", std::string(csp)},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
  };
}

namespace {

// Position just past the start tag `<name ...>` (case-insensitive), or npos.
std::size_t after_start_tag(std::string_view html, std::string_view name) {
  auto lower_eq = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    auto rest = html.substr(at + 1);
    if (rest.size() < name.size() ||
        !std::equal(name.begin(), name.end(), rest.begin(), [&](char n, char c) { return lower_eq(c, n); }))
      continue;
    // "<header>" is not "<head>": the name must end at '>', white space or '/'.
    if (rest.size() == name.size()) return std::string_view::npos;
    char next = rest[name.size()];
    if (next != '>' && next != '/' && !std::isspace(static_cast<unsigned char>(next))) continue;
    auto close = html.find('>', at);
    return close == std::string_view::npos ? std::string_view::npos : close + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string inject_bridge_script_tag(std::string_view html) {
  // Deferred: fetching it does not hold the parser, so the start-up screen paints first; deferred
  // scripts run in document order, so it still runs before the app's own (start.js, also deferred).
  const std::string tag = fmt::format("<script defer src=\"{}\"></script>", kBridgeScriptPath);
  auto at = after_start_tag(html, "head");
  if (at == std::string_view::npos) at = after_start_tag(html, "html");
  if (at == std::string_view::npos) at = 0;
  std::string out;
  out.reserve(html.size() + tag.size());
  out.append(html.substr(0, at)).append(tag).append(html.substr(at));
  return out;
}

}  // namespace velquist::shell
