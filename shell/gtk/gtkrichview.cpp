// Showing the rich document through GtkTextBuffer tags. Twips become pixels at
// 96 dpi (15 to a pixel) for margins, points (20 to a point) for sizes and rise.
#include "shell/gtk/gtkrichview.h"

#include <algorithm>

namespace {

constexpr const char* kLinkColour = "#1A5FB4";

// Creates an anonymous tag in the buffer's own tag table and sets only the properties whose mask
// bit is set. Unset attributes therefore fall through to earlier tags or the view's defaults. A
// set bit with a false value writes the normal value, which overrides an earlier run.
GtkTextTag* CharTag(GtkTextBuffer* buffer, const RichCharFormat& f) {
  GtkTextTag* tag = gtk_text_buffer_create_tag(buffer, nullptr, nullptr);
  if (f.mask & kCharBold) g_object_set(tag, "weight", f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL, nullptr);
  if (f.mask & kCharItalic) g_object_set(tag, "style", f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL, nullptr);
  if (f.mask & kCharUnderline) {
    g_object_set(tag, "underline", f.underline ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE, nullptr);
  }
  // The rise is converted from twips to Pango units, multiplying before dividing so fractions of a
  // point survive. For example, 60 twips becomes 60 * 1024 / 20 = 3072, which is 3 points, and 10
  // twips becomes 512 rather than 0.
  if (f.mask & kCharRise) g_object_set(tag, "rise", f.rise * PANGO_SCALE / kTwipsPerPoint, nullptr);
  // Pango finds the family through fontconfig, which maps "Courier" to a monospace face.
  if ((f.mask & kCharFamily) && !f.family.empty()) g_object_set(tag, "family", f.family.c_str(), nullptr);
  // A size of zero or less is skipped. Otherwise twips become fractional points, so 240 becomes
  // 12.0.
  if ((f.mask & kCharSize) && f.size > 0) {
    g_object_set(tag, "size-points", static_cast<double>(f.size) / kTwipsPerPoint, nullptr);
  }
  if (f.mask & kCharHidden) g_object_set(tag, "invisible", f.hidden ? TRUE : FALSE, nullptr);
  // A run marked as not a link sets nothing, so it leaves a lower tag's link colour in place.
  if ((f.mask & kCharLink) && f.link) {
    g_object_set(tag, "foreground", kLinkColour, "underline", PANGO_UNDERLINE_SINGLE, nullptr);
  }
  return tag;
}

// The start and end are character offsets, not byte offsets into the UTF-8 text.
void ApplyTag(GtkTextBuffer* buffer, GtkTextTag* tag, int start, int end) {
  GtkTextIter from, to;
  gtk_text_buffer_get_iter_at_offset(buffer, &from, start);
  gtk_text_buffer_get_iter_at_offset(buffer, &to, end);
  gtk_text_buffer_apply_tag(buffer, tag, &from, &to);
}

}  // namespace

// Each call builds a fresh buffer, so earlier tags go away with the old buffer. Character tags are
// made before paragraph tags, and tag priority follows creation order.
void ShowRichDocument(GtkTextView* view, const RichDocument& doc) {
  GtkTextBuffer* buffer = gtk_text_buffer_new(nullptr);
  gtk_text_buffer_set_text(buffer, doc.text.data(), static_cast<int>(doc.text.size()));
  for (const RichCharRun& run : doc.charRuns) ApplyTag(buffer, CharTag(buffer, run.format), run.start, run.end);
  for (const RichParagraph& p : ResolveParagraphs(doc)) {
    // A plain left-aligned paragraph with no indent needs no tag.
    if (p.startIndent == 0 && p.offset == 0 && p.alignment == RichAlignment::kLeft) continue;
    // The first line starts at the start indent, the others offset from it.
    int left = std::max(0, p.startIndent + p.offset);
    GtkTextTag* tag = gtk_text_buffer_create_tag(buffer, nullptr, "left-margin", left / kTwipsPerPixel, "indent",
                                                 (p.startIndent - left) / kTwipsPerPixel, nullptr);
    if (p.alignment == RichAlignment::kCenter) g_object_set(tag, "justification", GTK_JUSTIFY_CENTER, nullptr);
    ApplyTag(buffer, tag, p.start, p.end);
  }
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer, &start);
  gtk_text_buffer_place_cursor(buffer, &start);
  // The view takes its own reference, so dropping ours leaves the buffer owned by the view.
  gtk_text_view_set_buffer(view, buffer);
  g_object_unref(buffer);
}

void SetTextViewTabStops(GtkTextView* view, int step) {
  // TRUE means positions are in pixels, so stop k lies at k * step, with the first stop at 0.
  PangoTabArray* tabs = pango_tab_array_new(32, TRUE);
  for (int k = 0; k < 32; ++k) pango_tab_array_set_tab(tabs, k, PANGO_TAB_LEFT, k * step);
  gtk_text_view_set_tabs(view, tabs);
  pango_tab_array_free(tabs);
}
