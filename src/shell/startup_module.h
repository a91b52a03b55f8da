#pragma once
// The start-up part of window mode (libvelquist_startup.so, beside the executable): it opens the
// display and puts the main window up with its start-up screen using GTK alone, before the window
// module and WebKit are loaded. What it hands out goes to the window module's create().
namespace velquist::shell {

namespace gtk {
struct StartupWindow;
}

struct StartupModule {
  // Opens the display and shows the main window in the look of `settings_file`, returning once
  // its first frame is on the screen; null when no display can be opened. Main thread.
  gtk::StartupWindow* (*show)(const char* settings_file);
  // Closes a shown window that no window module takes over.
  void (*discard)(gtk::StartupWindow* shown);
};

inline constexpr const char* kStartupModuleFile = "libvelquist_startup.so";
inline constexpr const char* kStartupModuleEntry = "velquist_startup_module";

}  // namespace velquist::shell
