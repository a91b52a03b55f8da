/*
 * Turns the settings file into the colours the first frame is drawn with. The stored theme and
 * accent are read leniently, and a theme that is not stored can come from GTK's settings. The
 * palette then pairs the theme's fixed background with accent shades worked out in HSL, where
 * lightness alone can be moved. The same palette is written out as a script for the page. No state
 * is kept between calls.
 */
#include "shell/gtk/startup_look.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/json.h"

namespace velquist::shell::gtk {

namespace {

struct Hsl {
  double h, s, l;
};

double channel(std::uint32_t rgb, int shift) {
  return ((rgb >> shift) & 0xff) / 255.0;
}

Hsl to_hsl(std::uint32_t rgb) {
  const double r = channel(rgb, 16), g = channel(rgb, 8), b = channel(rgb, 0);
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  const double l = (max + min) / 2;
  // A grey has no hue, and d would be 0 in the divisions below.
  if (max == min) return {0, 0, l};
  const double d = max - min;
  const double s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  // Counted in sixths of a turn from red. The added 6 keeps reds that lean to blue from going
  // negative: 0xff0080 gives about 5.5, so 330 degrees.
  double h = max == r ? (g - b) / d + (g < b ? 6 : 0) : max == g ? (b - r) / d + 2 : (r - g) / d + 4;
  return {h * 60, s, l};
}

double hue_to_channel(double p, double q, double t) {
  // The callers add or subtract a third of a turn at most, so one wrap brings t back into 0..1.
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 1.0 / 2) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

// Rounded as the page rounds (half up).
std::uint32_t byte(double v) {
  return static_cast<std::uint32_t>(std::floor(v * 255 + 0.5));
}

std::uint32_t to_rgb(const Hsl& hsl) {
  if (hsl.s == 0) {
    const std::uint32_t v = byte(hsl.l);
    return v << 16 | v << 8 | v;
  }
  const double q = hsl.l < 0.5 ? hsl.l * (1 + hsl.s) : hsl.l + hsl.s - hsl.l * hsl.s;
  const double p = 2 * hsl.l - q, hk = hsl.h / 360;
  return byte(hue_to_channel(p, q, hk + 1.0 / 3)) << 16 | byte(hue_to_channel(p, q, hk)) << 8 |
         byte(hue_to_channel(p, q, hk - 1.0 / 3));
}

std::uint32_t with_lightness(Hsl hsl, double l) {
  hsl.l = l;
  return to_rgb(hsl);
}

std::optional<std::uint32_t> parse_hex(const std::string& text) {
  // Exactly six digits keep the value within 24 bits; the short form #abc is refused.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text.substr(1)) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::string rgba(std::uint32_t rgb, double alpha) {
  return fmt::format("rgba({}, {}, {}, {})", (rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff, alpha);
}

}  // namespace

const char* theme_name(StartupTheme theme) {
  return theme == StartupTheme::Light ? "light" : "dark";
}

AccentShades accent_shades(std::uint32_t colour, StartupTheme theme) {
  const Hsl hsl = to_hsl(colour);
  // The colour itself skips the trip through HSL, so no rounding can shift it; only the hover
  // shade is computed.
  if (theme == StartupTheme::Dark)
    return {colour, with_lightness(hsl, std::min(hsl.l + 0.08, 1.0)), colour, 0.12};
  // For 0x4a90d9 the lightness goes from about 0.571 to 0.451, which gives 0x2871be. Dark colours
  // stop at black.
  const std::uint32_t light = with_lightness(hsl, std::max(hsl.l - 0.12, 0.0));
  return {light, with_lightness(hsl, std::max(hsl.l - 0.2, 0.0)), light, 0.1};
}

StoredLook stored_look(const std::filesystem::path& settings_file) {
  StoredLook look;
  std::ifstream in(settings_file, std::ios::binary);
  if (!in) return look;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Without exceptions, malformed text yields a discarded value, which fails the object test below
  // like any other non-object.
  Json file = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!file.is_object()) return look;
  auto settings = file.find("settings");
  if (settings == file.end() || !settings->is_object()) return look;
  if (auto theme = settings->find("theme"); theme != settings->end() && theme->is_string()) {
    if (*theme == "light") look.theme = StartupTheme::Light;
    if (*theme == "dark") look.theme = StartupTheme::Dark;
  }
  if (auto accent = settings->find("accentColor"); accent != settings->end() && accent->is_string()) {
    // Judged apart from the theme: an unusable value in one leaves the other in force.
    if (auto colour = parse_hex(accent->get<std::string>())) look.accent = *colour;
  }
  return look;
}

bool gtk_prefers_dark(GtkSettings* settings) {
  if (!settings) return false;
  gboolean dark = FALSE;
  gchar* name = nullptr;
  // The name comes back as a copy owned here, so it is freed once its suffix has been tested.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
  bool named_dark = name && g_str_has_suffix(name, "-dark");
  g_free(name);
  if (dark || named_dark) return true;
  // Consulted last, the variable can only add a dark answer: "Adwaita:dark" does, while "Adwaita"
  // cannot undo a dark preference.
  const char* forced = g_getenv("GTK_THEME");
  return forced && g_str_has_suffix(forced, ":dark");
}

StartupTheme system_theme() {
  return gtk_prefers_dark(gtk_settings_get_default()) ? StartupTheme::Dark : StartupTheme::Light;
}

StartupPalette startup_palette(StartupTheme theme, std::uint32_t accent) {
  return {theme, theme == StartupTheme::Light ? 0xf5f5f7u : 0x191a20u, accent_shades(accent, theme)};
}

std::string startup_look_script(const StartupPalette& palette) {
  const AccentShades& s = palette.shades;
  // Doubled braces come out as single ones, and 06x keeps leading zeros: 0x00ff00 must read
  // #00ff00, not #ff00.
  return fmt::format(
      "(function(r){{r.setAttribute('data-theme','{}');r.style.setProperty('--velquist-accent','#{:06x}');"
      "r.style.setProperty('--velquist-accent-hover','#{:06x}');"
      "r.style.setProperty('--velquist-accent-muted','{}');}})(document.documentElement);",
      theme_name(palette.theme), s.accent, s.hover, rgba(s.muted, s.muted_alpha));
}

}  // namespace velquist::shell::gtk
