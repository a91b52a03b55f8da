// What the window facility may do to the main window.
#include <fmt/format.h>

#include "shell/gtk/window_shell.h"

namespace velquist::shell::gtk {

namespace {

// The answer whenever an object an operation needs is null. That test runs inside the queued call,
// on the main thread, because the window can go away between the request and its turn.
constexpr const char* kNoWindow = "the main window is not open";

Json size(int width, int height) {
  return Json{{"width", width}, {"height", height}};
}
Json point(int x, int y) {
  return Json{{"x", x}, {"y", y}};
}

}  // namespace

// The lambda refers to this frame's argument, so the queue must not return from call() while the
// lambda can still run. The same holds for the other operations here.
Status WindowShell::set_theme(std::optional<std::string> theme) {
  return queue.call([&]() -> Status { return apply_theme(theme); });
}

// Main thread.
Status WindowShell::apply_theme(const std::optional<std::string>& theme) {
  // GTK has settings as soon as there is a default screen, so this needs a display but no open
  // window.
  if (!gtk_settings_get_default()) return fail(kNoWindow);
  // The qualified name picks the namespace's function; a bare one would find this member again. A
  // false return is reported as an unknown theme.
  if (!gtk::apply_theme(system_prefers_dark_, theme)) return failf("unknown theme: {}", theme.value_or(""));
  return ok();
}

Status WindowShell::set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return queue.call([&]() -> Status {
    if (!main_window_ || !main_view_) return fail(kNoWindow);
    // GdkRGBA channels run from 0 to 1, so a byte of 128 becomes about 0.502.
    GdkRGBA color{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
    webkit_web_view_set_background_color(main_view_, &color);
    // CSS takes the colours as 0 to 255 and only alpha as a fraction: 30, 30, 46, 128 gives
    // rgba(30, 30, 46, 0.5020). fmt ignores the locale here, so the decimal point stays a point.
    std::string css =
        fmt::format("window {{ background-color: rgba({}, {}, {}, {:.4f}); }}", r, g, b, a / 255.0);
    // Loading replaces what the provider held before, so repeated calls do not pile up rules.
    gtk_css_provider_load_from_data(window_css_, css.c_str(), -1, nullptr);
    return ok();
  });
}

Status WindowShell::toggle_maximize() {
  return queue.call([&]() -> Status {
    if (!main_window_) return fail(kNoWindow);
    GtkWindow* window = GTK_WINDOW(main_window_);
    // Both branches only ask the window manager; the state read here changes once it has acted, so
    // success means the request was made.
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return ok();
  });
}

// Sizes and positions in logical pixels; `scaleFactor` turns them into physical ones.
Result<Json> WindowShell::properties() {
  return queue.call([&]() -> Result<Json> {
    if (!main_window_) return fail(kNoWindow);
    GtkWindow* window = GTK_WINDOW(main_window_);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_get_position(window, &x, &y);
    // Starts as the inner geometry, so a window not yet realized, which has no GdkWindow, answers
    // equal inner and outer sizes, with minimized and fullscreen false.
    GdkRectangle frame{x, y, width, height};
    GdkWindowState state{};
    if (GdkWindow* surface = gtk_widget_get_window(main_window_)) {
      gdk_window_get_frame_extents(surface, &frame);
      state = gdk_window_get_state(surface);
    }
    Json windows = Json::array({kMainLabel});
    // The main window comes first, then the previews in the map's label order.
    for (const auto& [label, preview] : previews_) windows.push_back(label);
    // GTK returns a null title when none was set, hence the empty string. gboolean is an int, so
    // comparing with FALSE yields true or false instead of a number.
    return Json{
        {"label", kMainLabel},
        {"title", gtk_window_get_title(window) ? gtk_window_get_title(window) : ""},
        {"innerSize", size(width, height)},
        {"outerSize", size(frame.width, frame.height)},
        {"innerPosition", point(x, y)},
        {"outerPosition", point(frame.x, frame.y)},
        {"minInnerSize", size(kMainMinWidth, kMainMinHeight)},
        {"scaleFactor", gtk_widget_get_scale_factor(main_window_)},
        {"maximized", gtk_window_is_maximized(window) != FALSE},
        {"minimized", (state & GDK_WINDOW_STATE_ICONIFIED) != 0},
        {"fullscreen", (state & GDK_WINDOW_STATE_FULLSCREEN) != 0},
        {"focused", gtk_window_is_active(window) != FALSE},
        {"visible", gtk_widget_is_visible(main_window_) != FALSE},
        {"decorated", gtk_window_get_decorated(window) != FALSE},
        {"resizable", gtk_window_get_resizable(window) != FALSE},
        {"theme", gtk_prefers_dark(gtk_settings_get_default()) ? "dark" : "light"},
        {"windows", std::move(windows)},
    };
  });
}

// GTK serves the text to whoever asks until another program takes the selection; as plain text it
// is offered under every text target (UTF8_STRING, text/plain, STRING ...).
Status WindowShell::write_clipboard(const std::string& text, bool primary) {
  return queue.call([&]() -> Status {
    if (!main_window_) return fail(kNoWindow);
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(
        gtk_widget_get_display(main_window_), primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD);
    // GTK keeps its own copy, so the text need not outlive this call.
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return ok();
  });
}

Status WindowShell::toggle_devtools() {
  return queue.call([&]() -> Status {
    if (!main_view_) return fail(kNoWindow);
    WebKitSettings* settings = webkit_web_view_get_settings(main_view_);
    // The inspector is unavailable without this setting, which stays on after the inspector
    // closes.
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(main_view_);
    // The inspector's own view exists exactly while it is open, whoever opened it.
    if (webkit_web_inspector_get_web_view(inspector)) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return ok();
  });
}

}  // namespace velquist::shell::gtk
