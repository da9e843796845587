// The rich document in a GtkTextView: its text in a new buffer, one tag per
// character run in the order the runs were applied (a later tag wins), and one
// tag per paragraph holding the paragraph's summed indent, since the margins of
// overlapping tags do not add up.
#pragma once

#include <gtk/gtk.h>

#include "markup/richtext.h"

void ShowRichDocument(GtkTextView* view, const RichDocument& doc);
// Tab stops every step pixels, 32 of them, from 0.
void SetTextViewTabStops(GtkTextView* view, int step);
