// Another X client for the desktop tests: prints the clipboard's text and
// exits 0, or exits 1 when the clipboard holds no text. Waiting for the
// owner's answer is fine here; this program has nothing else to do.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 2;
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (text == nullptr) return 1;
  std::fputs(text, stdout);
  g_free(text);
  return 0;
}
