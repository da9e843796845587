// Toolkit helpers shared by the shell's GTK windows and dialogs.
#pragma once

#include <gtk/gtk.h>

#include <span>

namespace gui {

// The owner of a new dialog: the active top level, else the first one shown,
// which is the main window while no other is open.
GtkWindow* DialogParent();

// A pixbuf decoded from PNG bytes (one reference for the caller), or null.
GdkPixbuf* PixbufFromPng(std::span<const unsigned char> png);

}  // namespace gui
