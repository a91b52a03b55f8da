// The main window's first frame: the native start-up screen, shown before the web view exists,
// then lifted once the page has painted its own copy of it.
#include <fmt/format.h>

#include "platform/paths.h"
#include "shell/gtk/window_shell.h"

namespace velquist::shell::gtk {

namespace {

// The first frame is awaited no longer than this: a window manager that never maps the window
// must not keep the web view from starting.
constexpr guint kFirstFrameLimitMs = 250;
// A page that said it painted and then draws nothing more is shown after this. WebKit hands its
// first frame to the view late on a busy machine, and lifting the screen before it shows an empty
// window, so the limit is generous: it only matters for a page that never draws.
constexpr guint kStillPageMs = 5000;

}  // namespace

struct FirstFrameCallbacks {
  static void on_after_paint(GdkFrameClock*, gpointer data) {
    auto* self = static_cast<WindowShell*>(data);
    GdkWindow* surface = self->main_window_ ? gtk_widget_get_window(self->main_window_) : nullptr;
    // Drawn before the window was mapped: the frame that counts follows the expose.
    if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_WITHDRAWN)) return;
    done(self);
  }

  static gboolean on_late(gpointer data) {
    auto* self = static_cast<WindowShell*>(data);
    self->first_frame_timeout_ = 0;
    done(self);
    return G_SOURCE_REMOVE;
  }

  static void done(WindowShell* self) {
    stop_waiting(self);
    if (!self->on_first_frame_) return;
    // The frame is in the X server before the web view's start-up takes the main thread.
    gdk_display_sync(gdk_display_get_default());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* shell = static_cast<WindowShell*>(data);
          auto next = std::move(shell->on_first_frame_);
          shell->on_first_frame_ = nullptr;
          if (next && shell->main_window_) next();
          return G_SOURCE_REMOVE;
        },
        self, nullptr);
  }

  static gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer data) {
    auto* self = static_cast<WindowShell*>(data);
    g_signal_handler_disconnect(self->main_view_, self->view_drawn_handler_);
    self->view_drawn_handler_ = 0;
    // Not from inside the view's draw: lifting the screen queues another.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer shell) -> gboolean {
          static_cast<WindowShell*>(shell)->reveal_main_view();
          return G_SOURCE_REMOVE;
        },
        self, nullptr);
    return FALSE;
  }

  static gboolean on_page_still(gpointer data) {
    auto* self = static_cast<WindowShell*>(data);
    self->reveal_timeout_ = 0;
    self->reveal_main_view();
    return G_SOURCE_REMOVE;
  }

  static void stop_waiting(WindowShell* self) {
    if (self->first_frame_handler_ && self->main_window_) {
      if (GdkFrameClock* clock = gtk_widget_get_frame_clock(self->main_window_))
        g_signal_handler_disconnect(clock, self->first_frame_handler_);
    }
    self->first_frame_handler_ = 0;
    if (self->first_frame_timeout_) g_source_remove(self->first_frame_timeout_);
    self->first_frame_timeout_ = 0;
  }
};

void WindowShell::show_main_window(std::function<void()> painted) {
  main_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(main_window_);
  gtk_window_set_title(window, kMainTitle);
  gtk_window_set_default_size(window, kMainWidth, kMainHeight);
  GdkGeometry minimum{};
  minimum.min_width = kMainMinWidth;
  minimum.min_height = kMainMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  g_signal_connect(main_window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<WindowShell*>(self)->on_main_window_destroyed();
                   }),
                   this);

  // The look the page will take from its settings is the page's from its first frame, its
  // prefers-color-scheme too: the page's own calls once its settings are in change nothing.
  const StoredLook stored = stored_look(platform::app_data_dir() / "settings.json");
  startup_palette_ = startup_palette(stored.theme.value_or(system_theme()), stored.accent);
  if (stored.theme) (void)apply_theme(theme_name(*stored.theme));
  window_css_ = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(main_window_), GTK_STYLE_PROVIDER(window_css_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  const std::uint32_t background = startup_palette_.background;
  std::string css = "window { background-color: #" + fmt::format("{:06x}", background) + "; }";
  gtk_css_provider_load_from_data(window_css_, css.c_str(), -1, nullptr);

  // The start-up screen is the overlay's main child; the web view goes over it.
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(main_window_), overlay_);
  startup_screen_ = startup_screen_new(startup_palette_);
  gtk_container_add(GTK_CONTAINER(overlay_), startup_screen_);

  on_first_frame_ = std::move(painted);
  gtk_widget_show_all(main_window_);
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(main_window_))
    first_frame_handler_ =
        g_signal_connect(clock, "after-paint", G_CALLBACK(&FirstFrameCallbacks::on_after_paint), this);
  first_frame_timeout_ = g_timeout_add(kFirstFrameLimitMs, &FirstFrameCallbacks::on_late, this);
}

// The page has shown a frame, but WebKit may not have handed it to this process yet: the view's
// next draw holds it. A page that draws nothing more is shown a little later all the same.
void WindowShell::on_page_painted() {
  if (!startup_screen_ || !main_view_ || view_drawn_handler_) return;
  view_drawn_handler_ =
      g_signal_connect_after(main_view_, "draw", G_CALLBACK(&FirstFrameCallbacks::on_view_drawn), this);
  if (reveal_timeout_) g_source_remove(reveal_timeout_);
  reveal_timeout_ = g_timeout_add(kStillPageMs, &FirstFrameCallbacks::on_page_still, this);
}

// Lifts the start-up screen, so that it is no longer drawn under the page at every frame. The view
// stays clear until the page sets its own background once its settings are in; until then the
// window's background, the theme's, shows where the page has none.
void WindowShell::reveal_main_view() {
  if (reveal_timeout_) g_source_remove(reveal_timeout_);
  reveal_timeout_ = 0;
  if (view_drawn_handler_ && main_view_) g_signal_handler_disconnect(main_view_, view_drawn_handler_);
  view_drawn_handler_ = 0;
  if (!startup_screen_) return;
  lift_startup_screen(startup_screen_);
  startup_screen_ = nullptr;
}

void WindowShell::forget_startup_screen() {
  FirstFrameCallbacks::stop_waiting(this);
  view_drawn_handler_ = 0;
  on_first_frame_ = nullptr;
  if (reveal_timeout_) g_source_remove(reveal_timeout_);
  reveal_timeout_ = 0;
  startup_screen_ = nullptr;
  overlay_ = nullptr;
}

}  // namespace velquist::shell::gtk
