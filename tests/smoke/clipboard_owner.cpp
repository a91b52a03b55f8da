// Test helper: puts an image file on the X clipboard and owns it for the given number of seconds,
// so a window test can paste a real clipboard image into the app.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: clipboard_owner <image> <seconds>\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!image) {
    std::fprintf(stderr, "clipboard_owner: %s\n", error->message);
    return 1;
  }
  gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
  std::printf("owning\n");
  std::fflush(stdout);
  g_timeout_add_seconds(
      static_cast<guint>(std::atoi(argv[2])),
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  g_object_unref(image);
  return 0;
}
