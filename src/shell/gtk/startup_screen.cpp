#include "shell/gtk/startup_screen.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include "platform/json.h"

namespace velquist::shell::gtk {

namespace {

// The drawing of index.html's start-up screen in its 200 x 200 box (SVG user units = pixels).
constexpr double kLogoSize = 200;
constexpr double kCentre = 100;
constexpr double kSphereRadius = 39;
constexpr double kOrbitRx = 78, kOrbitRy = 24, kOrbitTurn = -10;  // degrees
// The shine's gradient, in the sphere's bounding box: centre (62%, 30%), radius 50%.
constexpr double kShineX = 0.62, kShineY = 0.30;

constexpr StartupPalette kDark{0x191a20, 0x4a90d9, 0x1f / 255.0};
constexpr StartupPalette kLight{0xf5f5f7, 0x2e6bbf, 0x1a / 255.0};

void set_source(cairo_t* cr, std::uint32_t rgb, double alpha = 1) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0,
                        alpha);
}

void add_stop(cairo_pattern_t* pattern, double offset, std::uint32_t rgb, double alpha) {
  cairo_pattern_add_color_stop_rgba(pattern, offset, ((rgb >> 16) & 0xff) / 255.0,
                                    ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha);
}

void fill_with(cairo_t* cr, cairo_pattern_t* pattern) {
  cairo_set_source(cr, pattern);
  cairo_fill(cr);
  cairo_pattern_destroy(pattern);
}

void paint_logo(cairo_t* cr, const StartupPalette& palette) {
  // The orbit: a one-pixel ellipse turned by ten degrees.
  cairo_save(cr);
  cairo_translate(cr, kCentre, kCentre);
  cairo_rotate(cr, kOrbitTurn * std::numbers::pi / 180);
  cairo_scale(cr, kOrbitRx, kOrbitRy);
  cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
  cairo_restore(cr);
  cairo_set_line_width(cr, 1);
  set_source(cr, palette.accent, palette.muted_alpha);
  cairo_stroke(cr);

  // The page's sphere has a drop-shadow filter too, which WebKit does not draw on SVG shapes:
  // neither is it drawn here.

  // The body: the accent at a fifth of its strength up to 40% of the radius, full at the rim.
  cairo_pattern_t* body = cairo_pattern_create_radial(kCentre, kCentre, 0, kCentre, kCentre, kSphereRadius);
  add_stop(body, 0.4, palette.accent, 0.2);
  add_stop(body, 1.0, palette.accent, 1.0);
  cairo_arc(cr, kCentre, kCentre, kSphereRadius, 0, 2 * std::numbers::pi);
  fill_with(cr, body);

  // The shine: a white highlight up and to the right, inside the sphere.
  const double box = kCentre - kSphereRadius, diameter = 2 * kSphereRadius;
  const double sx = box + kShineX * diameter, sy = box + kShineY * diameter;
  cairo_pattern_t* shine = cairo_pattern_create_radial(sx, sy, 0, sx, sy, kSphereRadius);
  add_stop(shine, 0.08, 0xffffff, 0.8);
  add_stop(shine, 0.28, 0xffffff, 0.0);
  cairo_arc(cr, kCentre, kCentre, kSphereRadius, 0, 2 * std::numbers::pi);
  fill_with(cr, shine);
}

constexpr const char* kLifted = "velquist-lifted";

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  if (g_object_get_data(G_OBJECT(widget), kLifted)) return FALSE;
  const auto theme = static_cast<StartupTheme>(GPOINTER_TO_INT(data));
  paint_startup_screen(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                       theme);
  return TRUE;
}

}  // namespace

const StartupPalette& startup_palette(StartupTheme theme) {
  return theme == StartupTheme::Light ? kLight : kDark;
}

const char* theme_name(StartupTheme theme) {
  return theme == StartupTheme::Light ? "light" : "dark";
}

std::optional<StartupTheme> stored_theme(const std::filesystem::path& settings_file) {
  std::ifstream in(settings_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json file = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!file.is_object()) return std::nullopt;
  auto settings = file.find("settings");
  if (settings == file.end() || !settings->is_object()) return std::nullopt;
  auto theme = settings->find("theme");
  if (theme == settings->end() || !theme->is_string()) return std::nullopt;
  if (*theme == "light") return StartupTheme::Light;
  if (*theme == "dark") return StartupTheme::Dark;
  return std::nullopt;
}

bool gtk_prefers_dark(GtkSettings* settings) {
  if (!settings) return false;
  gboolean dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
  bool named_dark = name && g_str_has_suffix(name, "-dark");
  g_free(name);
  if (dark || named_dark) return true;
  const char* forced = g_getenv("GTK_THEME");
  return forced && g_str_has_suffix(forced, ":dark");
}

StartupTheme system_theme() {
  return gtk_prefers_dark(gtk_settings_get_default()) ? StartupTheme::Dark : StartupTheme::Light;
}

void paint_startup_screen(cairo_t* cr, double width, double height, StartupTheme theme) {
  const StartupPalette& palette = startup_palette(theme);
  cairo_save(cr);
  set_source(cr, palette.background);
  cairo_paint(cr);
  // Centred as the page's grid centres it.
  cairo_translate(cr, (width - kLogoSize) / 2, (height - kLogoSize) / 2);
  paint_logo(cr, palette);
  cairo_restore(cr);
}

GtkWidget* startup_screen_new(StartupTheme theme) {
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_hexpand(area, TRUE);
  gtk_widget_set_vexpand(area, TRUE);
  g_signal_connect(area, "draw", G_CALLBACK(&on_draw), GINT_TO_POINTER(static_cast<int>(theme)));
  return area;
}

void lift_startup_screen(GtkWidget* screen) {
  g_object_set_data(G_OBJECT(screen), kLifted, GINT_TO_POINTER(1));
  gtk_widget_queue_draw(screen);
}

std::string startup_theme_script(StartupTheme theme) {
  return std::string("document.documentElement.setAttribute('data-theme','") + theme_name(theme) + "');";
}

}  // namespace velquist::shell::gtk
