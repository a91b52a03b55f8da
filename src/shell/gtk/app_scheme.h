#pragma once
// The app's own origin, velquist://app: the page's files served from memory under the page's
// security headers. No network port is involved.
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "shell/gtk/window_app.h"

namespace velquist::shell::gtk {

inline constexpr std::string_view kAppScheme = "velquist";
inline constexpr std::string_view kAppOrigin = "velquist://app";
inline constexpr const char* kAppStartUri = "velquist://app/";

// Whether `uri` is on the origin velquist://app (no user info, no port).
bool is_app_uri(std::string_view uri);

// Registers the scheme on `context`, secure and CORS-enabled so that module scripts load.
void register_app_scheme(WebKitWebContext* context, std::shared_ptr<const WindowPage> page);

}  // namespace velquist::shell::gtk
