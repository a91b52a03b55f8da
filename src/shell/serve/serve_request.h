#pragma once
// What the serve-mode server does with one HTTP request, decided from its plain header texts before
// anything is read or run: the Host and Origin checks, the token (bearer, cookie or the redirect's
// query), the method and the path. No Beast here, so every answer is tested alone.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velquist::shell {

struct ServeRequest {
  std::string_view method;                    // "GET", "POST", ...
  std::string_view target;                    // the path with its query
  bool upgrade = false;                       // a WebSocket upgrade
  std::span<const std::string_view> hosts;    // every Host header
  std::span<const std::string_view> origins;  // every Origin header
  std::string_view authorization;             // empty when absent
  std::span<const std::string_view> cookies;  // every Cookie header
  std::string_view fetch_site;                // Sec-Fetch-Site; empty when absent
};

// The server's side of the checks.
struct ServeIdentity {
  std::uint16_t port = 0;
  std::string_view token;
  std::string_view cookie_name;
};

enum class ServeRoute : std::uint8_t {
  BadRequest,        // 400, and the connection closes
  Forbidden,         // 403, and the connection closes
  NotFound,          // 404
  MethodNotAllowed,  // 405, Allow: GET
  UpgradeRequired,   // 426: the bridge's path without an upgrade
  Bridge,            // accept the WebSocket
  TokenRedirect,     // 303 to "/", setting the session cookie
  BridgeScript,      // the page script
  TextAnswer,        // a text-answer command, named by `command`
  Asset,             // a file of the front end at `path` (`index` for the page itself)
};

struct ServeDecision {
  ServeRoute route = ServeRoute::Forbidden;
  std::string origin;        // the served origin; set from the Host check on
  std::string_view path;     // the target before '?'
  std::string_view query;    // the target after '?'
  std::string_view command;  // TextAnswer: the command's name
  bool index = false;        // Asset: "/" or "/index.html"
};

ServeDecision decide_serve_request(const ServeRequest& request, const ServeIdentity& server);

}  // namespace velquist::shell
