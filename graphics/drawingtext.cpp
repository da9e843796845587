// The drawing layer's text: UTF-8 made safe to lay out, and one paragraph
// laid out by Pango in a font by description, drawn or measured at 96 dpi
// whatever the surface.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <string>

#include "graphics/drawing.h"

std::string NormaliseUtf8(const uint8_t* s, size_t n) {
  std::string out;
  out.reserve(n);
  // The code point of a valid sequence at i and its length, or 0 when none
  // starts there. Surrogate halves count as valid 3-byte sequences here.
  auto decode = [&](size_t i, uint32_t* cp) -> size_t {
    uint8_t b = s[i];
    size_t len;
    uint32_t min;
    if (b < 0x80) {
      *cp = b;
      return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, *cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, *cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, *cp = b & 0x07, min = 0x10000;
    } else {
      return 0;
    }
    if (n - i < len) return 0;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return 0;
      *cp = (*cp << 6) | (s[i + k] & 0x3F);
    }
    if (*cp < min || *cp > 0x10FFFF) return 0;
    return len;
  };
  size_t i = 0;
  while (i < n) {
    uint32_t cp;
    size_t len = decode(i, &cp);
    if (len == 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) {
      ++i;
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low;
      if (i + 3 >= n || decode(i + 3, &low) != 3 || low < 0xDC00 || low > 0xDFFF) {
        ++i;
        continue;
      }
      uint32_t c = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
      i += 6;
      continue;
    }
    out.append(reinterpret_cast<const char*>(s + i), len);
    i += len;
  }
  return out;
}

namespace {

// Text measured here does not depend on the surface drawn on.
constexpr double kTextDpi = 96;
// FreeType gives up on faces some tens of thousands of pixels high (Pango
// then warns and draws nothing); a taller text is drawn at this height.
constexpr double kMaxFontPixels = 16384;

cairo_font_options_t* TextOptions() {
  static cairo_font_options_t* options = [] {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    return o;
  }();
  return options;
}

// One paragraph, never broken into lines: a tab is drawn one space wide and
// a NUL is left out, so that it cannot end the text early.
std::string PrepareText(const uint8_t* bytes, size_t length) {
  std::string text = NormaliseUtf8(bytes, length);
  std::replace(text.begin(), text.end(), '\t', ' ');
  std::erase(text, '\0');
  return text;
}

PangoLayout* MakeLayout(PangoContext* context, const FontSpec& font, const std::string& text) {
  pango_cairo_context_set_resolution(context, kTextDpi);
  pango_cairo_context_set_font_options(context, TextOptions());
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, font.family.c_str());
  pango_font_description_set_absolute_size(desc, std::clamp(font.pixels, 1.0, kMaxFontPixels) * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  if (font.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  return layout;
}

PangoContext* MeasuringContext() {
  static PangoContext* context = [] {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(surface);
    PangoContext* c = pango_cairo_create_context(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return c;
  }();
  return context;
}

}  // namespace

void DrawingContext::DrawText(int32_t x, int32_t y, const uint8_t* bytes, size_t length) {
  FinishPieces();
  std::string text = PrepareText(bytes, length);
  if (text.empty()) return;
  PangoContext* context = pango_cairo_create_context(cr_);
  PangoLayout* layout = MakeLayout(context, font_, text);
  int w, h;
  pango_layout_get_pixel_size(layout, &w, &h);
  cairo_new_path(cr_);
  SetSource(textColour_);
  cairo_move_to(cr_, x, double(y) - h);
  pango_cairo_show_layout(cr_, layout);
  cairo_new_path(cr_);
  g_object_unref(layout);
  g_object_unref(context);
}

void DrawingContext::MeasureText(const uint8_t* bytes, size_t length, double* width, double* height) const {
  std::string text = PrepareText(bytes, length);
  PangoLayout* layout = MakeLayout(MeasuringContext(), font_, text);
  int w, h;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  // An empty text still has the height of a line, as a cell does.
  if (width) *width = text.empty() ? 0 : w;
  if (height) *height = h;
}
