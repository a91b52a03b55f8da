// The main window's first frame: the native start-up screen, shown before the web view exists
// (startup_window.h), then lifted once the page has painted its own copy of it.
#include "platform/paths.h"
#include "shell/gtk/startup_trace.h"
#include "shell/gtk/window_shell.h"

namespace velquist::shell::gtk {

namespace {

// A page that said it painted and then draws nothing more is shown after this. WebKit hands its
// first frame to the view late on a busy machine, and lifting the screen before it shows an empty
// window, so the limit is generous: it only matters for a page that never draws.
constexpr guint kStillPageMs = 5000;

}  // namespace

struct PagePaintCallbacks {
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
};

bool WindowShell::take_main_window() {
  if (!shown_) {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    shown_ = show_startup_window(platform::app_data_dir() / "settings.json");
  }
  main_window_ = shown_->window;
  overlay_ = shown_->overlay;
  startup_screen_ = shown_->screen;
  window_css_ = shown_->css;
  startup_palette_ = shown_->palette;
  system_prefers_dark_ = shown_->system_prefers_dark;
  // Asked to close before it was taken over: the loop ends as soon as it runs.
  if (shown_->close_requested) {
    exit_code_ = 0;
    quit_requested_ = true;
  }
  shown_->release();
  shown_.reset();
  g_signal_connect(main_window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<WindowShell*>(self)->on_main_window_destroyed();
                   }),
                   this);
  return true;
}

// The page has shown a frame, but WebKit may not have handed it to this process yet: the view's
// next draw holds it. A page that draws nothing more is shown a little later all the same.
void WindowShell::on_page_painted() {
  if (!startup_screen_ || !main_view_ || view_drawn_handler_) return;
  view_drawn_handler_ =
      g_signal_connect_after(main_view_, "draw", G_CALLBACK(&PagePaintCallbacks::on_view_drawn), this);
  if (reveal_timeout_) g_source_remove(reveal_timeout_);
  reveal_timeout_ = g_timeout_add(kStillPageMs, &PagePaintCallbacks::on_page_still, this);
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
  startup_trace("start-up screen lifted");
  lift_startup_screen(startup_screen_);
  startup_screen_ = nullptr;
}

void WindowShell::forget_startup_screen() {
  view_drawn_handler_ = 0;
  if (reveal_timeout_) g_source_remove(reveal_timeout_);
  reveal_timeout_ = 0;
  startup_screen_ = nullptr;
  overlay_ = nullptr;
}

}  // namespace velquist::shell::gtk
