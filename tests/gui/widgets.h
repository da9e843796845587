// Widgets as the desktop tests look for them: the dialog open, a descendant of
// a type, and the shown menu item with a label with where it lies on the
// screen, for xdotool to click.
#pragma once

#include <gtk/gtk.h>

#include <string>

// The dialog the shell has open, or null.
inline GtkWindow* OpenDialog() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w != nullptr; w = w->next)
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) found = GTK_WINDOW(w->data);
  g_list_free(all);
  return found;
}

// The first descendant of the type, the widget itself included.
inline GtkWidget* FindWidget(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
    found = FindWidget(GTK_WIDGET(c->data), type);
  g_list_free(children);
  return found;
}

// A box on the screen, in pixels.
struct ScreenBox {
  int x = 0, y = 0, width = 0, height = 0;
  int CentreX() const { return x + width / 2; }
  int CentreY() const { return y + height / 2; }
};

// The shown menu item with the label (in the toolkit's mnemonic form, such as
// "Log _X") below a widget.
inline GtkWidget* FindShownMenuItemIn(GtkWidget* widget, const char* label) {
  // An item is mapped a moment before it is laid out, when its box is still
  // 1 x 1 at its window's corner: it counts as shown once it has its box.
  if (GTK_IS_MENU_ITEM(widget) && gtk_widget_get_mapped(widget) && gtk_widget_get_allocated_width(widget) > 1) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    if (text != nullptr && std::string(text) == label) return widget;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
    found = FindShownMenuItemIn(GTK_WIDGET(c->data), label);
  g_list_free(children);
  return found;
}

// The same among every toplevel window's widgets, with its box on the screen
// when box is given; null while no such item is shown.
inline GtkWidget* FindShownMenuItem(const char* label, ScreenBox* box = nullptr) {
  GList* tops = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* t = tops; t != nullptr && found == nullptr; t = t->next)
    found = FindShownMenuItemIn(GTK_WIDGET(t->data), label);
  g_list_free(tops);
  if (found == nullptr || box == nullptr) return found;
  GtkWidget* top = gtk_widget_get_toplevel(found);
  int x = 0, y = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(found, top, 0, 0, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(found, &a);
  *box = ScreenBox{ox + x, oy + y, a.width, a.height};
  return found;
}
