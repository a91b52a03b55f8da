#pragma once
// How the start-up screen looks: the user's theme and accent colour as the page will apply them
// once its settings are in, read from the settings file at start-up so that the native screen and
// the page's own start-up screen are drawn in them from the first frame.
#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velquist::shell::gtk {

enum class StartupTheme { Dark, Light };

const char* theme_name(StartupTheme theme);

inline constexpr std::uint32_t kDefaultAccent = 0x4a90d9;

// The accent's shades in a theme (0xRRGGBB), computed as the page computes them: the dark theme
// takes the colour itself, the light one darkens it.
struct AccentShades {
  std::uint32_t accent;
  std::uint32_t hover;
  std::uint32_t muted;  // drawn at muted_alpha
  double muted_alpha;
};
AccentShades accent_shades(std::uint32_t colour, StartupTheme theme);

// What the settings file ({"settings": {"theme": ..., "accentColor": ...}}) holds: a theme of
// "light" or "dark" (else the user follows the system), and an accent of # and six hex digits
// (else the default). A missing or unreadable file holds neither, as the page then starts.
struct StoredLook {
  std::optional<StartupTheme> theme;
  std::uint32_t accent = kDefaultAccent;
};
StoredLook stored_look(const std::filesystem::path& settings_file);

// Whether WebKit answers prefers-color-scheme with dark under these GTK settings.
bool gtk_prefers_dark(GtkSettings* settings);

// The theme a page that follows the system resolves to. After gtk_init.
StartupTheme system_theme();

// The start-up screen's colours; the page's index.html draws with the same.
struct StartupPalette {
  StartupTheme theme;
  std::uint32_t background;
  AccentShades shades;
};
StartupPalette startup_palette(StartupTheme theme, std::uint32_t accent = kDefaultAccent);

// The document-start script that gives the page this theme and accent before its first frame:
// the attribute and the style variables that the page itself sets once its settings are in.
std::string startup_look_script(const StartupPalette& palette);

}  // namespace velquist::shell::gtk
