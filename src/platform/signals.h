#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into one callback on a thread of its own, so that quitting
// from the desktop or the terminal runs the same orderly exit as closing the window.
#include <functional>

namespace velquist::platform {

// Installs the handlers once; later calls replace the callback. The callback gets the signal.
void on_termination_signal(std::function<void(int)> callback);

}  // namespace velquist::platform
