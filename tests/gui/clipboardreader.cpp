// Another X client for the desktop tests. Without arguments it prints the
// clipboard's text and exits 0, or exits 1 when the clipboard holds no
// text. With "set TEXT" it puts TEXT on the clipboard and serves it until it
// is ended, at most a minute. Waiting for the owner's answer is fine here;
// this program has nothing else to do.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 2;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (argc == 3 && std::strcmp(argv[1], "set") == 0) {
    gtk_clipboard_set_text(clipboard, argv[2], -1);
    g_timeout_add_seconds(
        60,
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    return 0;
  }
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  if (text == nullptr) return 1;
  std::fputs(text, stdout);
  g_free(text);
  return 0;
}
