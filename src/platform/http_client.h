#pragma once
// One HTTP exchange through libcurl: TLS verification always on, http and https only, and no
// redirect followed unless the request allows some.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace velquist::platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  long max_redirections = 0;
  bool https_redirects_only = false;  // a redirect may not leave https
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> timeout;
  // From the start of the exchange until the final response's status line and headers are in;
  // the body is then bounded by `timeout` alone.
  std::optional<std::chrono::milliseconds> header_timeout;
  std::optional<std::size_t> max_body_bytes;  // a longer body fails the request
  bool plain_http_loopback_only = false;      // http:// only to 127.0.0.1, ::1 or localhost
};

struct HttpResponse {
  long status = 0;
  std::string status_text;
  std::string url;     // the final address, after any redirects followed
  HeaderList headers;  // of the final response, names as sent
  std::string body;
};

// Fails on transport errors (connection, TLS, a cancel through `cancel`); an HTTP error status
// is a response, not a failure.
Result<HttpResponse> http_perform(const HttpRequest& request, const std::atomic<bool>* cancel = nullptr);

// https, or http to a loopback host (127.0.0.0/8, ::1, localhost).
bool is_https_or_loopback_url(const std::string& url);

// The standard reason phrase of a status ("Unauthorized"), "<unknown status code>" for others.
std::string_view http_reason_phrase(long status);
// "401 Unauthorized".
std::string http_status_line(long status);

}  // namespace velquist::platform
