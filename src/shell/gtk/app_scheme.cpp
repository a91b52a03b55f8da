/*
 * Answers the web view's requests for the app's own origin from the page's in-memory assets. serve
 * checks the origin, then the method, then the decoded path, and each outcome goes through
 * respond, so error answers carry the page's headers too. The origin test is shared with
 * is_app_uri, which keeps both answers about what belongs to the app the same. The page data is
 * held by the scheme registration and lives as long as that does.
 */
#include "shell/gtk/app_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "shell/gtk/startup_trace.h"

namespace velquist::shell::gtk {

namespace {

// Shown for the start page when the assets have no file for it.
constexpr std::string_view kNoFrontEndPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velquist</title>"
    "<style>body{background:#191a20;color:#e4e4e7;font:15px system-ui,sans-serif;display:flex;"
    "align-items:center;justify-content:center;height:100vh;margin:0}</style></head>"
    "<body><div><h1>Velquist</h1><p>No front end is built into this program.</p>"
    "<p>Build it with the front end enabled (VELQUIST_WITH_FRONTEND=ON).</p></div></body></html>";

struct GUriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, GUriDeleter>;

// The copy supplies the terminating NUL that GLib needs. Percent escapes are kept, so serve can
// decode the path under its own rules. The result is null for text that is not a URI.
UriPtr parse(std::string_view uri) {
  std::string text(uri);
  return UriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

bool on_app_origin(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  return scheme && host && g_ascii_strcasecmp(scheme, std::string(kAppScheme).c_str()) == 0 &&
         g_ascii_strcasecmp(host, "app") == 0 && g_uri_get_userinfo(uri) == nullptr &&
         g_uri_get_port(uri) == -1;
}

void respond(WebKitURISchemeRequest* request, const WindowPage& page, int status, const char* reason,
             std::string_view mime, std::string body) {
  // The bytes object points into this string's buffer instead of copying it. The string must stay
  // on the heap until the last reference to the bytes is gone, when the free function deletes it.
  auto owned = std::make_unique<std::string>(std::move(body));
  const auto size = owned->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
      owned.get());
  // The bytes object now owns the string, so letting the unique_ptr delete it as well would free
  // it twice.
  owned.release();
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string content_type(mime);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  // Appended, not replaced: a page header with a name already set above is sent in addition to it.
  for (const auto& header : page.headers)
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& page = **static_cast<std::shared_ptr<const WindowPage>*>(data);
  auto uri = parse(webkit_uri_scheme_request_get_uri(request));
  if (!uri || !on_app_origin(uri.get())) {
    respond(request, page, 404, "Not Found", "text/plain; charset=utf-8", "Not found");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A missing method is treated like GET, and HEAD gets the same answer as GET.
  if (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    respond(request, page, 405, "Method Not Allowed", "text/plain; charset=utf-8", "Method not allowed");
    return;
  }
  // Paths are compared decoded; an encoded "/" or NUL would name no file of ours.
  char* decoded = g_uri_unescape_string(g_uri_get_path(uri.get()), "/");
  // Null also stands for a malformed escape. "/a%20b.js" decodes to "/a b.js", but "/a%2Fb.js"
  // ends here.
  if (!decoded) {
    respond(request, page, 404, "Not Found", "text/plain; charset=utf-8", "Not found");
    return;
  }
  std::string path = *decoded ? decoded : "/";
  g_free(decoded);

  std::optional<Asset> asset = page.assets ? page.assets(path) : std::nullopt;
  if (startup_tracing()) startup_trace(("served " + path).c_str());
  if (asset) {
    respond(request, page, 200, "OK", asset->mime, std::move(asset->body));
    return;
  }
  // Assets are tried first, so a real index page takes precedence over the built-in notice.
  if (path == "/" || path == "/index.html") {
    respond(request, page, 200, "OK", "text/html; charset=utf-8", std::string(kNoFrontEndPage));
    return;
  }
  respond(request, page, 404, "Not Found", "text/plain; charset=utf-8", "Not found");
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  auto parsed = parse(uri);
  return parsed && on_app_origin(parsed.get());
}

void register_app_scheme(WebKitWebContext* context, std::shared_ptr<const WindowPage> page) {
  std::string scheme(kAppScheme);
  // The C callback takes only a raw pointer, so a heap-allocated shared_ptr serves as its user
  // data. The destroy function passed below deletes it and with it this share of the page.
  auto holder = std::make_unique<std::shared_ptr<const WindowPage>>(std::move(page));
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve, holder.get(), [](gpointer p) {
    std::unique_ptr<std::shared_ptr<const WindowPage>>(static_cast<std::shared_ptr<const WindowPage>*>(p));
  });
  holder.release();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace velquist::shell::gtk
