#pragma once
// The fixed configuration the application is built with: identity, the main window, and the
// updater's settings.
#include <string>

#include "platform/result.h"

namespace velquist::app {

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Velquist";
  int width = 1400;
  int height = 900;
  int min_width = 1000;
  int min_height = 600;
  std::string background = "#191a20";  // opaque
};

struct UpdaterSettings {
  std::string endpoint;    // empty: updates are off
  std::string public_key;  // Base64 of the minisign public-key file
};

struct AppContext {
  std::string product_name = "Velquist";
  std::string version = "0.1.9";
  std::string identifier = "com.velquist.app";
  WindowConfig main_window;
  UpdaterSettings updater;
};

// Builds the context from the build's settings.
Result<AppContext> create_context();

// Creates the context on a thread of its own with an 8 MiB stack and waits for it. A thread that
// cannot be started is fatal ("unable to create thread with 8MiB stack"); a context that cannot
// be created ends the process with exit code 101 after a line on standard error.
AppContext create_context_on_context_thread();

}  // namespace velquist::app
