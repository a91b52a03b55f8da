#pragma once
// The native start-up screen: the page's own start-up screen (the still logo of index.html on the
// theme's background) drawn with Cairo, so that the window's first frame needs neither WebKit nor
// its processes. The page is then given the same theme before its first frame, and the web view
// takes over once the page says it has painted.
#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velquist::shell::gtk {

enum class StartupTheme { Dark, Light };

// The colours of the start-up screen in one theme (0xRRGGBB); the page's index.html uses the same.
struct StartupPalette {
  std::uint32_t background;
  std::uint32_t accent;
  double muted_alpha;  // the orbit: the accent at this opacity
};

const StartupPalette& startup_palette(StartupTheme theme);
const char* theme_name(StartupTheme theme);

// The theme stored in the page's settings file ({"settings": {"theme": ...}}); nullopt when the
// user follows the system, or the file is missing or unreadable (the page then starts the same way).
std::optional<StartupTheme> stored_theme(const std::filesystem::path& settings_file);

// Whether WebKit answers prefers-color-scheme with dark under these GTK settings.
bool gtk_prefers_dark(GtkSettings* settings);

// The theme a page that follows the system resolves to. After gtk_init.
StartupTheme system_theme();

// Paints the screen over a width x height area in logical pixels: the 200 px logo centred.
void paint_startup_screen(cairo_t* cr, double width, double height, StartupTheme theme);

// A drawing area that paints the screen until lifted; it takes no input.
GtkWidget* startup_screen_new(StartupTheme theme);
// From now on the area paints nothing. It stays in place: it is the overlay's main child, which
// gives the web view over it its size.
void lift_startup_screen(GtkWidget* screen);

// The document-start script that gives the page's start-up screen this theme before it paints.
std::string startup_theme_script(StartupTheme theme);

}  // namespace velquist::shell::gtk
