#pragma once
// Driving the virtual display from the window tests: X tools, polls with a hang guard, and the
// window loop with a checker thread beside it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/gtk/window_app.h"

namespace velquist::testing {

// Only a guard against a hang: the checks wait for states, not for time.
inline constexpr std::chrono::seconds kXLimit{60};

// Runs an X tool (xdotool, xwininfo …); its standard output, or "" when it fails.
std::string run_tool(std::vector<std::string> argv);

// Polls until `check` holds; false after `limit`.
bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds limit = kXLimit);

std::string first_line(const std::string& text);

// The id of the visible window with exactly this title ("" when there is none now).
std::string window_titled(const std::string& title);

// A picture of the virtual display's screen, 0xRRGGBB per pixel.
struct Screen {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  bool empty() const { return pixels.empty(); }
};

// The screen as it is now, or a part of it from (x, y) (straight from the X server: a small part is
// quick enough to catch a state that lasts a frame).
Screen grab_screen();
Screen grab_screen(int x, int y, int width, int height);

// Writes the top-left width x height of the screen as a PNG.
void save_png(const Screen& screen, int width, int height, const std::filesystem::path& file);

// Runs the window's loop with `checker` on a thread of its own, started once the loop is up;
// answers the loop's exit code once the checker has finished too.
int run_with_checker(shell::WindowApp& window, std::function<void()> checker,
                     std::function<void()> on_exit = {});

}  // namespace velquist::testing
