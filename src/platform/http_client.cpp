/*
 * Runs one blocking HTTP request through a libcurl that is loaded at run time. The first call of
 * curl() loads the library and looks up its functions; later calls share that table, and its error
 * text must be checked before a pointer in it is called. http_perform checks the request, sets up
 * a fresh handle and gives libcurl one Exchange, which the body, header and progress callbacks
 * update during the transfer. Afterwards the flags in that Exchange tell why a callback stopped
 * it, which libcurl's result code alone does not say.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace velquist::platform {

namespace {

// libcurl brings two dozen libraries of its own (TLS, Kerberos, LDAP, SSH, IDN). Linked, they are
// loaded and relocated before main(), which delays the first window by tens of milliseconds. Few
// runs make a request that early, so the library is loaded on first use instead.
struct CurlApi {
  // The types come from curl's header through decltype, which does not evaluate its operand, so
  // naming the functions here does not link the program against libcurl.
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
  std::string error;  // why the library is not usable; empty once it is
};

constexpr const char* kCurlLibrary = "libcurl.so.4";

CurlApi load_curl() {
  CurlApi api;
  // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, instead of at some
  // later call.
  void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    api.error = why ? why : kCurlLibrary;
    return api;
  }
  // Collects each absent name rather than stopping at the first, so one message can read
  // "libcurl.so.4 lacks curl_url, curl_free".
  std::string missing;
  auto bind = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    if (!function) missing += missing.empty() ? name : std::string(", ") + name;
  };
  bind(api.easy_init, "curl_easy_init");
  bind(api.easy_setopt, "curl_easy_setopt");
  bind(api.easy_perform, "curl_easy_perform");
  bind(api.easy_getinfo, "curl_easy_getinfo");
  bind(api.easy_cleanup, "curl_easy_cleanup");
  bind(api.easy_strerror, "curl_easy_strerror");
  bind(api.slist_append, "curl_slist_append");
  bind(api.slist_free_all, "curl_slist_free_all");
  bind(api.url, "curl_url");
  bind(api.url_set, "curl_url_set");
  bind(api.url_get, "curl_url_get");
  bind(api.url_cleanup, "curl_url_cleanup");
  bind(api.free, "curl_free");
  decltype(&::curl_global_init) global_init = nullptr;
  bind(global_init, "curl_global_init");
  if (!missing.empty()) {
    api.error = std::string(kCurlLibrary) + " lacks " + missing;
    return api;
  }
  // Must come before any handle is made, and after the check above, since a missing function is
  // null. Running inside curl()'s one-time initialisation keeps two threads from doing it at once.
  if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    api.error = std::string(kCurlLibrary) + " did not start: " + api.easy_strerror(code);
  }
  return api;
}

// Loaded once, by whichever thread asks first; never unloaded.
const CurlApi& curl() {
  // Other threads wait here until the first has finished loading. A failed load is kept as well:
  // error stays set, and later requests fail without another try.
  static const CurlApi api = load_curl();
  return api;
}

// A CR or LF ends a line in an HTTP/1 request head, so a method, URL or header containing one
// would spill over into further header lines.
bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// What one transfer's callbacks share. It borrows the response and the cancel flag (null when the
// request cannot be cancelled), so both must outlive the transfer. libcurl holds its address as
// user data, so it must not move meanwhile.
struct Exchange {
  HttpResponse* response;
  const std::atomic<bool>* cancel;
  std::optional<std::chrono::steady_clock::time_point> header_deadline;
  bool headers_done = false;
  bool in_informational = false;  // a 1xx response: the final one is still to come
  bool header_timed_out = false;
  std::optional<std::size_t> max_body;
  bool body_too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  // Checked before appending, so the stored body stays within the limit: with a limit of 10 and 8
  // bytes held, a piece of 2 is kept and a piece of 3 ends the transfer.
  if (exchange->max_body && exchange->response->body.size() + size * count > *exchange->max_body) {
    exchange->body_too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  exchange->response->body.append(data, size * count);
  return size * count;
}

// libcurl passes one complete header line per call, status lines and the closing blank line
// included. Each path returns the full size, because another count would fail the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    // A blank line closes a header block. After a 1xx block the header deadline keeps running,
    // since the real answer has yet to arrive.
    if (!exchange->in_informational) exchange->headers_done = true;
    return size * count;
  }
  if (line.starts_with("HTTP/")) {
    const auto code = line.find(' ');
    exchange->in_informational = code != std::string_view::npos && line.substr(code + 1).starts_with('1');
    // A new response (after a redirect or a 100 Continue): its headers replace the earlier ones.
    exchange->response->headers.clear();
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // The text after the second space: "HTTP/1.1 404 Not Found" gives "Not Found". HTTP/2 has no
    // reason phrase, so the text is then empty.
    exchange->response->status_text =
        second == std::string_view::npos ? "" : std::string(line.substr(second + 1));
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    exchange->response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// libcurl calls this regularly during a transfer, also while no data moves; a nonzero answer
// aborts it. The header deadline is looked at first, so it wins when a cancel is pending too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* exchange = static_cast<Exchange*>(user);
  if (exchange->header_deadline && !exchange->headers_done &&
      std::chrono::steady_clock::now() >= *exchange->header_deadline) {
    exchange->header_timed_out = true;
    return 1;
  }
  return exchange->cancel && exchange->cancel->load() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl().url_cleanup(url); }
};

}  // namespace

Result<HttpResponse> http_perform(const HttpRequest& request, const std::atomic<bool>* cancel) {
  const CurlApi& api = curl();
  if (!api.error.empty()) return failf("HTTP is unavailable: {}", api.error);
  if (has_line_break(request.method) || request.method.empty()) return fail("invalid HTTP method");
  if (has_line_break(request.url)) return fail("invalid URL");
  if (request.plain_http_loopback_only && !is_https_or_loopback_url(request.url)) {
    return fail("plain http is allowed only to this machine");
  }
  std::unique_ptr<CURL, CurlDeleter> handle(api.easy_init());
  if (!handle) return fail("cannot start an HTTP request");
  CURL* h = handle.get();

  HttpResponse response;
  Exchange exchange{&response, cancel};
  if (request.header_timeout)
    exchange.header_deadline = std::chrono::steady_clock::now() + *request.header_timeout;
  exchange.max_body = request.max_body_bytes;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_line_break(name) || has_line_break(value) ||
        name.find(':') != std::string::npos) {
      return failf("invalid header {}", name);
    }
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = api.slist_append(headers.get(), line.c_str());
    if (!grown) return fail("out of memory");
    // The new head includes the nodes already owned, so ownership is given up first; a plain reset
    // would free those nodes while the list still uses them.
    headers.release();
    headers.reset(grown);
  }

  api.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.https_redirects_only ? "https" : "http,https");
  api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without this libcurl may use SIGALRM to time out name lookups, which does not suit a program
  // with several threads.
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // With 0 a 3xx answer is returned as it is; with 3 a fourth redirect fails the request. A
  // negative count, which libcurl reads as unlimited, turns following off here.
  api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.max_redirections > 0 ? 1L : 0L);
  api.easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirections);
  api.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // NOBODY also tells libcurl to expect no body; a custom "HEAD" would change just the word sent
  // and could leave it waiting for one.
  if (request.method == "HEAD") {
    api.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // libcurl does not copy these bytes; they stay valid because request outlives the transfer.
    // The explicit size lets the body contain zero bytes.
    api.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    // Setting POSTFIELDS turns the request into a POST, so GET has to be named again.
    if (request.method == "GET") api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
  }
  if (headers) api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.connect_timeout)
    api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
  if (request.timeout) api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  api.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  api.easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
  // Progress calls are off by default; without this line neither cancel nor the header deadline
  // would take effect.
  api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = api.easy_perform(h);
  // The flags are read before the general failure below, since libcurl's own text would speak only
  // of a callback or a write error.
  if (code == CURLE_ABORTED_BY_CALLBACK && exchange.header_timed_out)
    return fail("HTTP request failed: no response headers in time");
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail("request cancelled");
  if (exchange.body_too_large) return fail("HTTP request failed: response body too large");
  if (code != CURLE_OK) return failf("HTTP request failed: {}", api.easy_strerror(code));
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // The string belongs to the handle, so it is copied before the handle is cleaned up.
  char* effective = nullptr;
  api.easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  response.url = effective ? effective : request.url;
  return response;
}

// Lets libcurl split the URL instead of searching the text. A failure on the way, such as an
// unusable library or a URL without a scheme, answers false, so doubt counts as refusal.
bool is_https_or_loopback_url(const std::string& url) {
  const CurlApi& api = curl();
  if (!api.error.empty()) return false;
  std::unique_ptr<CURLU, UrlDeleter> parsed(api.url());
  if (!parsed || api.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  if (api.url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  std::string scheme_text(scheme);
  api.free(scheme);
  if (scheme_text == "https") return true;
  if (scheme_text != "http") return false;
  if (api.url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
  std::string host_text(host);
  api.free(host);
  for (auto& c : host_text) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (host_text == "localhost" || host_text == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal parts.
  unsigned a = 0, b = 0, c = 0, d = 0;
  char tail = 0;
  return std::sscanf(host_text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 && b < 256 &&
         c < 256 && d < 256;
}

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    // Also reached by 0, the status a response has before it is filled in.
    default:
      return "<unknown status code>";
  }
}

// Uses the table above, not the phrase the server sent; an unlisted status such as 299 keeps its
// number before the fallback text.
std::string http_status_line(long status) {
  return std::to_string(status) + " " + std::string(http_reason_phrase(status));
}

}  // namespace velquist::platform
