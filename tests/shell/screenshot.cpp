// Saves the whole X screen as a PNG: the window tests' artefact of the real program's window.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "usage: qlm-screenshot <file.png> (needs a display)\n");
    return 2;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", nullptr, nullptr))
    return 1;
  g_object_unref(shot);
  return 0;
}
