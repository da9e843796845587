// rvo-screenshot OUT.png [WINDOW]: the X screen, or the top-level X window
// given by its id, as a PNG once what it shows has settled (two grabs 100 ms
// apart agree), so that a window's first paint is in the picture rather than
// its blank frame. Used by the demonstration run on a display without a
// person in front of it.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The window's rectangle on the root window; the whole screen without one.
GdkRectangle gArea;

GdkPixbuf* Grab() {
  return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), gArea.x, gArea.y, gArea.width, gArea.height);
}

bool Same(GdkPixbuf* a, GdkPixbuf* b) {
  if (a == nullptr || b == nullptr) return false;
  const gsize n = gdk_pixbuf_get_byte_length(a);
  return n == gdk_pixbuf_get_byte_length(b) &&
         std::memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), n) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: rvo-screenshot OUT.png [WINDOW]\n");
    return 2;
  }
  if (!gdk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "rvo-screenshot: no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  gArea = {0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
  if (argc == 3) {
    GdkWindow* window =
        gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), std::strtoul(argv[2], nullptr, 0));
    if (window == nullptr) {
      std::fprintf(stderr, "rvo-screenshot: no window %s\n", argv[2]);
      return 1;
    }
    gdk_window_get_origin(window, &gArea.x, &gArea.y);
    gArea.width = gdk_window_get_width(window);
    gArea.height = gdk_window_get_height(window);
    g_object_unref(window);
  }
  GdkPixbuf* last = Grab();
  // At most five seconds for the screen to stop changing.
  for (int k = 0; k < 50; ++k) {
    g_usleep(100000);
    GdkPixbuf* next = Grab();
    const bool settled = Same(last, next);
    if (last != nullptr) g_object_unref(last);
    last = next;
    if (settled) break;
  }
  GError* error = nullptr;
  if (last == nullptr || !gdk_pixbuf_save(last, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "rvo-screenshot: cannot write %s%s%s\n", argv[1], error != nullptr ? ": " : "",
                 error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    return 1;
  }
  g_object_unref(last);
  return 0;
}
