#pragma once
// The commands behind preview windows: a dev server's page in a window of its own, whose page
// can call nothing of the application. The shell's window list is the only state.
#include <string>

#include "platform/result.h"
#include "runtime/app_handle.h"

namespace velquist::processes {

inline constexpr double kPreviewWidth = 1200;
inline constexpr double kPreviewHeight = 800;

// Replaces a window of the same label (asked to close first), then opens `url` at 1200 x 800.
Status open_preview_window(const std::string& label, const std::string& url, const std::string& title,
                           const runtime::AppHandle& app);

// Asks the window to close; a label without a window is no error.
Status close_preview_window(const std::string& label, const runtime::AppHandle& app);

}  // namespace velquist::processes
