#pragma once
// The main window as it first appears: opened on the display with the native start-up screen and
// on the screen before WebKit is loaded at all. This part of window mode is a library of its own
// (libvelquist_startup.so) that needs GTK alone: the executable puts the window up with it first,
// then loads the window module, whose shell takes the window over (StartupWindow) and adds the web
// view. It uses nothing of the rest of the program, so that it loads without the executable's
// symbols and before the back end has started.
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/startup_look.h"

namespace velquist::shell::gtk {

// The main window's size and title.
inline constexpr const char* kMainTitle = "Velquist";
inline constexpr int kMainWidth = 1400;
inline constexpr int kMainHeight = 900;
inline constexpr int kMainMinWidth = 1000;
inline constexpr int kMainMinHeight = 600;

// The first frame is awaited no longer than this: a window manager that never maps the window
// must not keep the app from starting.
inline constexpr std::chrono::milliseconds kFirstFrameLimit{250};

// Sets GTK's dark-theme preference for "dark" or "light" (nullopt: the system's, as it was before
// the first call, which `system_prefers_dark` keeps). False for another name.
bool apply_theme(std::optional<gboolean>& system_prefers_dark, const std::optional<std::string>& theme);

// The shown main window and what its shell takes over. Main thread. A window never taken over
// is destroyed with this.
struct StartupWindow {
  GtkWidget* window = nullptr;    // the toplevel
  GtkWidget* overlay = nullptr;   // its child: the start-up screen, under the web view to come
  GtkWidget* screen = nullptr;    // the start-up screen
  GtkCssProvider* css = nullptr;  // the window's background
  StartupPalette palette = startup_palette(StartupTheme::Dark);
  std::optional<gboolean> system_prefers_dark;
  // Until taken over, closing the window only records the wish: the shell that takes it over
  // acts on it, so that nothing it holds is destroyed under it.
  gulong close_handler = 0;
  bool close_requested = false;

  StartupWindow() = default;
  StartupWindow(const StartupWindow&) = delete;
  StartupWindow& operator=(const StartupWindow&) = delete;
  ~StartupWindow();

  // For the shell taking the window over: the close handler goes, the widgets become its own.
  void release();
};

// After gtk_init: creates the main window in the look the settings file gives (theme and
// accent), shows it and returns once its first frame is in the X server, or after `limit`.
std::unique_ptr<StartupWindow> show_startup_window(const std::filesystem::path& settings_file,
                                                   std::chrono::milliseconds limit = kFirstFrameLimit);

}  // namespace velquist::shell::gtk
