// The start-up library's one entry point, looked up by the executable after dlopen.
#include "shell/gtk/startup_window.h"
#include "shell/startup_module.h"

namespace {

using velquist::shell::StartupModule;
using velquist::shell::gtk::StartupWindow;

StartupWindow* show(const char* settings_file) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return velquist::shell::gtk::show_startup_window(settings_file).release();
}

void discard(StartupWindow* shown) {
  delete shown;
  // What the destroy queued, before the process goes on without a window.
  for (int i = 0; i < 100 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

constexpr StartupModule kModule{&show, &discard};

}  // namespace

extern "C" __attribute__((visibility("default"))) const StartupModule* velquist_startup_module() {
  return &kModule;
}
