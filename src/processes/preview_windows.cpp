#include "processes/preview_windows.h"

#include <chrono>
#include <thread>

#include "processes/preview_url.h"

namespace velquist::processes {

namespace {

// A close is only a request: the shell refuses a label still in use, so give the old window a
// moment to go before its replacement is made.
void wait_until_closed(runtime::WindowHost& windows, const std::string& label) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (windows.has_window(label) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Status open_preview_window(const std::string& label, const std::string& url, const std::string& title,
                           const runtime::AppHandle& app) {
  runtime::WindowHost* windows = app.windows.get();
  if (windows && windows->has_window(label)) {
    (void)windows->close_window(label);
    wait_until_closed(*windows, label);
  }
  auto parsed = parse_absolute_url(url);
  if (!parsed) return failf("Invalid URL: {}", parsed.error());
  if (!windows) return fail("Failed to create preview window: there are no windows in serve mode");
  auto opened = windows->open_webview_window(runtime::WebviewWindowSpec{
      .label = label, .url = *parsed, .title = title, .width = kPreviewWidth, .height = kPreviewHeight});
  if (!opened) return failf("Failed to create preview window: {}", opened.error());
  return ok();
}

Status close_preview_window(const std::string& label, const runtime::AppHandle& app) {
  runtime::WindowHost* windows = app.windows.get();
  if (!windows || !windows->has_window(label)) return ok();
  return windows->close_window(label);
}

}  // namespace velquist::processes
