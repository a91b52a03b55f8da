#pragma once
// The native start-up screen: the page's own start-up screen (the still logo of index.html on the
// theme's background) drawn with Cairo, so that the window's first frame needs neither WebKit nor
// its processes. The page is given the same look before its first frame (startup_look.h), and
// the web view takes over once the page says it has painted.
#include <gtk/gtk.h>

#include "shell/gtk/startup_look.h"

namespace velquist::shell::gtk {

// Paints the screen over a width x height area in logical pixels: the 200 px logo centred.
void paint_startup_screen(cairo_t* cr, double width, double height, const StartupPalette& palette);

// A drawing area that paints the screen until lifted; it takes no input.
GtkWidget* startup_screen_new(const StartupPalette& palette);
// From now on the area paints nothing. It stays in place: it is the overlay's main child, which
// gives the web view over it its size.
void lift_startup_screen(GtkWidget* screen);

}  // namespace velquist::shell::gtk
