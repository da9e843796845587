// Another X client for the desktop tests. Without arguments it prints the
// clipboard's text and exits 0, or exits 1 when the clipboard holds no
// text. With "get TYPE" it writes the bytes the owner gives for the target
// TYPE (exit 1 when it gives none); "targets" prints the offered targets, one
// a line. With "set TEXT" it puts TEXT on the clipboard and serves it until it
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
  if (argc == 3 && std::strcmp(argv[1], "get") == 0) {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(argv[2], FALSE));
    if (data == nullptr) return 1;
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    const bool got = bytes != nullptr && length > 0;
    if (got) std::fwrite(bytes, 1, static_cast<size_t>(length), stdout);
    gtk_selection_data_free(data);
    return got ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "targets") == 0) {
    GdkAtom* targets = nullptr;
    gint count = 0;
    if (!gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) return 1;
    for (gint i = 0; i < count; ++i) {
      gchar* name = gdk_atom_name(targets[i]);
      std::printf("%s\n", name);
      g_free(name);
    }
    g_free(targets);
    return 0;
  }
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  if (text == nullptr) return 1;
  std::fputs(text, stdout);
  g_free(text);
  return 0;
}
