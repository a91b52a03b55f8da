#include "shell/gtk/startup_window.h"

#include <fmt/format.h>

#include "shell/gtk/startup_screen.h"

namespace velquist::shell::gtk {

bool apply_theme(std::optional<gboolean>& system_prefers_dark, const std::optional<std::string>& theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if (!system_prefers_dark) system_prefers_dark = current;
  gboolean dark = *system_prefers_dark;
  if (theme == "dark") {
    dark = TRUE;
  } else if (theme == "light") {
    dark = FALSE;
  } else if (theme) {
    return false;
  }
  // WebKit derives the page's prefers-color-scheme from this setting and restyles the whole page
  // at every change of it: only a real change is made.
  if (dark != current) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  return true;
}

StartupWindow::~StartupWindow() {
  if (window) gtk_widget_destroy(window);
  if (css) g_object_unref(css);
}

void StartupWindow::release() {
  if (close_handler && window) g_signal_handler_disconnect(window, close_handler);
  close_handler = 0;
  window = overlay = screen = nullptr;
  css = nullptr;
}

namespace {

struct FirstFrame {
  GtkWidget* window;
  bool done = false;
  guint limit_source = 0;
};

void on_after_paint(GdkFrameClock*, gpointer data) {
  auto* wait = static_cast<FirstFrame*>(data);
  GdkWindow* surface = gtk_widget_get_window(wait->window);
  // Drawn before the window was mapped: the frame that counts follows the expose.
  if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_WITHDRAWN)) return;
  wait->done = true;
}

gboolean on_limit(gpointer data) {
  auto* wait = static_cast<FirstFrame*>(data);
  wait->limit_source = 0;
  wait->done = true;
  return G_SOURCE_REMOVE;
}

gboolean on_close(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<StartupWindow*>(data)->close_requested = true;
  return TRUE;
}

}  // namespace

std::unique_ptr<StartupWindow> show_startup_window(const std::filesystem::path& settings_file,
                                                   std::chrono::milliseconds limit) {
  auto shown = std::make_unique<StartupWindow>();
  shown->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shown->window);
  gtk_window_set_title(window, kMainTitle);
  gtk_window_set_default_size(window, kMainWidth, kMainHeight);
  GdkGeometry minimum{};
  minimum.min_width = kMainMinWidth;
  minimum.min_height = kMainMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  shown->close_handler = g_signal_connect(shown->window, "delete-event", G_CALLBACK(&on_close), shown.get());

  // The look the page will take from its settings is the page's from its first frame, its
  // prefers-color-scheme too: the page's own calls once its settings are in change nothing.
  const StoredLook stored = stored_look(settings_file);
  shown->palette = startup_palette(stored.theme.value_or(system_theme()), stored.accent);
  if (stored.theme) (void)apply_theme(shown->system_prefers_dark, theme_name(*stored.theme));
  shown->css = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(shown->window), GTK_STYLE_PROVIDER(shown->css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  const std::string css = fmt::format("window {{ background-color: #{:06x}; }}", shown->palette.background);
  gtk_css_provider_load_from_data(shown->css, css.c_str(), -1, nullptr);

  // The start-up screen is the overlay's main child; the web view goes over it.
  shown->overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(shown->window), shown->overlay);
  shown->screen = startup_screen_new(shown->palette);
  gtk_container_add(GTK_CONTAINER(shown->overlay), shown->screen);

  FirstFrame wait{shown->window};
  gtk_widget_show_all(shown->window);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(shown->window);
  const gulong painted =
      clock ? g_signal_connect(clock, "after-paint", G_CALLBACK(&on_after_paint), &wait) : 0;
  wait.limit_source = g_timeout_add(static_cast<guint>(limit.count()), &on_limit, &wait);
  while (!wait.done) g_main_context_iteration(nullptr, TRUE);
  if (painted) g_signal_handler_disconnect(clock, painted);
  if (wait.limit_source) g_source_remove(wait.limit_source);
  // The frame is in the X server before what comes next takes the main thread.
  gdk_display_sync(gdk_display_get_default());
  return shown;
}

}  // namespace velquist::shell::gtk
