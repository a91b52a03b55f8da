#pragma once
// The policy every page of the app is served under, shared by serve mode and window mode: the
// Content-Security-Policy, the other security headers and the bridge script's place in index.html.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velquist::shell {

// Where serve mode serves the injected bridge script; index.html runs it before the app's own.
inline constexpr std::string_view kBridgeScriptPath = "/__velquist/bridge.js";

// Scripts only from the app itself: no inline scripts or handlers, no remote scripts, no frames.
// `connect_sources` is the connect-src list after 'self' (empty for 'self' alone).
std::string content_security_policy(std::string_view connect_sources = {});

// Serve mode: the page also talks to the bridge's WebSocket on either loopback name.
std::string serve_content_security_policy(std::uint16_t port);

// Window mode (origin velquist://app): connect-src 'self' alone.
std::string window_content_security_policy();

struct HttpHeader {
  std::string name;
  std::string value;
};

// The headers of every page response: the policy, nosniff and no referrer (the token URL must
// never leak through a Referer).
std::vector<HttpHeader> page_security_headers(std::string_view csp);

// Inserts <script defer src="/__velquist/bridge.js"></script> as the first element of <head>.
// Without a <head> the tag goes after the <html> start tag, or at the very start.
std::string inject_bridge_script_tag(std::string_view html);

}  // namespace velquist::shell
