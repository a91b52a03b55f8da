// Screen pictures for the window tests, kept apart: Xlib's names (Status, Window …) clash with ours.
#include "x_tools.h"
// After our headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

namespace velquist::testing {

Screen grab_screen() {
  return grab_screen(0, 0, -1, -1);
}

// The loop's own connection is never touched from here: each grab opens one of its own.
Screen grab_screen(int x, int y, int width, int height) {
  Screen screen;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return screen;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  if (width < 0) width = attributes.width - x;
  if (height < 0) height = attributes.height - y;
  if (XImage* image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap)) {
    screen.width = width;
    screen.height = height;
    screen.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i)
        screen.pixels[static_cast<std::size_t>(j) * width + i] = XGetPixel(image, i, j) & 0xffffff;
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return screen;
}

void save_png(const Screen& screen, int width, int height, const std::filesystem::path& file) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height && y < screen.height; ++y)
    for (int x = 0; x < width && x < screen.width; ++x)
      *reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4) = screen.at(x, y);
  cairo_surface_mark_dirty(surface);
  cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
}

}  // namespace velquist::testing
