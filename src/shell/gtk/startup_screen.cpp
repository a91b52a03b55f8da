#include "shell/gtk/startup_screen.h"

#include <cmath>
#include <numbers>

namespace velquist::shell::gtk {

namespace {

// The drawing of index.html's start-up screen in its 200 x 200 box (SVG user units = pixels).
constexpr double kLogoSize = 200;
constexpr double kCentre = 100;
constexpr double kSphereRadius = 39;
constexpr double kOrbitRx = 78, kOrbitRy = 24, kOrbitTurn = -10;  // degrees
// The shine's gradient, in the sphere's bounding box: centre (62%, 30%), radius 50%.
constexpr double kShineX = 0.62, kShineY = 0.30;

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
  set_source(cr, palette.shades.muted, palette.shades.muted_alpha);
  cairo_stroke(cr);

  // The page's sphere has a drop-shadow filter too, which WebKit does not draw on SVG shapes:
  // neither is it drawn here.

  // The body: the accent at a fifth of its strength up to 40% of the radius, full at the rim.
  cairo_pattern_t* body = cairo_pattern_create_radial(kCentre, kCentre, 0, kCentre, kCentre, kSphereRadius);
  add_stop(body, 0.4, palette.shades.accent, 0.2);
  add_stop(body, 1.0, palette.shades.accent, 1.0);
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
  paint_startup_screen(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                       *static_cast<const StartupPalette*>(data));
  return TRUE;
}

}  // namespace

void paint_startup_screen(cairo_t* cr, double width, double height, const StartupPalette& palette) {
  cairo_save(cr);
  set_source(cr, palette.background);
  cairo_paint(cr);
  // Centred as the page's grid centres it.
  cairo_translate(cr, (width - kLogoSize) / 2, (height - kLogoSize) / 2);
  paint_logo(cr, palette);
  cairo_restore(cr);
}

GtkWidget* startup_screen_new(const StartupPalette& palette) {
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_hexpand(area, TRUE);
  gtk_widget_set_vexpand(area, TRUE);
  auto* kept = new StartupPalette(palette);
  g_object_set_data_full(G_OBJECT(area), "velquist-palette", kept,
                         [](gpointer p) { delete static_cast<StartupPalette*>(p); });
  g_signal_connect(area, "draw", G_CALLBACK(&on_draw), kept);
  return area;
}

void lift_startup_screen(GtkWidget* screen) {
  g_object_set_data(G_OBJECT(screen), kLifted, GINT_TO_POINTER(1));
  gtk_widget_queue_draw(screen);
}

}  // namespace velquist::shell::gtk
