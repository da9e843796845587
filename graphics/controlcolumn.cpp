// Texts, fonts and the control column of a section: rows of texts, sliders,
// buttons, popup menus and text fields laid out down the plot rectangle (or
// sliders side by side across it), each control's pixel geometry written
// back into its element for the hit test. Every text inside an element is
// read within the element's own length.
#include "graphics/controlcolumn.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Used as a white background under outlines: text-field boxes, check boxes, radio circles and the
// fallback bevel box when the device has no image operation.
constexpr PlotStyle kWhiteFilled = {0x27, 255, 255, 255, 0};
// The fill behind the selected part of a text field's value while it is being edited.
constexpr PlotStyle kYellowFilled = {0x26, 255, 255, 0, 0};

// Grey levels of a bevel box: top and left edge, face, bottom and right edge.
struct Bevel {
  // Each level is a grey byte for all three channels. GreyRow paints the edge pixels with top and
  // bottom, and the inner pixels with face.
  uint8_t top, face, bottom;
};
// Raised boxes are light at the top and left and dark at the bottom and right. kSunken swaps the
// two edges so the box looks pressed in.
constexpr Bevel kRaised = {250, 220, 127};
constexpr Bevel kSunken = {127, 200, 250};

constexpr uint8_t kKnobLight = 250;
constexpr uint8_t kKnobShadow = 150;
// The size of GreyRow's stack buffer, so rows wider than this go out in several image calls.
constexpr int32_t kImagePiece = 64;

// A count read from element data: -1 unless a whole number in [lo, hi].
int64_t Whole(double v, int64_t lo, int64_t hi) {
  // NaN and infinities fail the range test, and fractions fail the trunc test. For example,
  // Whole(3.5, 0, 10) gives -1 and Whole(4, 0, 10) gives 4.
  if (!(v >= double(lo) && v <= double(hi)) || v != std::trunc(v)) return -1;
  return int64_t(v);
}

// Turns a column cell into -1..1000. Non-finite gives -1, 2.7 gives 2, and -5 gives -1. Callers
// treat a column of 0 or below as one that starts its own row.
int32_t Column(double v) {
  if (!std::isfinite(v)) return -1;
  return int32_t(std::clamp(std::trunc(v), -1.0, 1000.0));
}

// Views the element's doubles from index `at` onward as raw bytes. Texts are packed eight bytes to
// a double.
const uint8_t* Bytes(const ListElement& e, int32_t at) { return reinterpret_cast<const uint8_t*>(e.data + at); }

// The length of a NUL-terminated text starting at byte `offset` of the
// element's data from double `at` on; a text without its NUL ends with the element.
int32_t TerminatedLength(const ListElement& e, int32_t at, int64_t offset) {
  // The bytes left from index `at` to the element's end, less the offset. For example, n = 10, at
  // = 7 and offset 0 give 24 bytes. An offset past the end gives length 0.
  const int64_t room = 8 * int64_t(e.n - at) - offset;
  if (room <= 0) return 0;
  const uint8_t* p = Bytes(e, at) + offset;
  const void* nul = std::memchr(p, 0, size_t(room));
  // If no NUL is found, every remaining byte counts as text.
  return int32_t(nul != nullptr ? static_cast<const uint8_t*>(nul) - p : room);
}

// Without a textExtent operation, the width is a fixed 10 pixels per byte and the height is the
// subplot's character height.
void Measure(const uint8_t* text, int32_t length, double* width, double* height, const SubplotRecord* r,
             const DrawingDevice* device, void* context) {
  if (device->textExtent != nullptr) {
    device->textExtent(text, length, width, height, context);
  } else {
    *width = 10.0 * length;
    *height = r->characterHeight;
  }
}

// Gives 0 when the device cannot measure text. Callers that place things by this width then put
// them at the reference edge.
double TextWidth(const uint8_t* text, int32_t length, const DrawingDevice* device, void* context) {
  double w = 0, h = 0;
  if (device->textExtent != nullptr) device->textExtent(text, length, &w, &h, context);
  return w;
}

// Row direction: +1 when rows go down the plot rectangle (or across in vertical layout).
double Step(const ControlColumnState& s, const SubplotRecord* r, bool vertical) {
  // Without vertical layout, rows step by -lineHeight when plotRect[2] > plotRect[3], so they
  // still run from the rectangle's top to its bottom.
  return vertical || r->plotRect[2] <= r->plotRect[3] ? s.lineHeight : -s.lineHeight;
}

void EnsureLaidOut(ControlColumnState* s, SubplotRecord* r, bool vertical) {
  // Only the first control of a pass positions the column. The controls after it just advance
  // s->position from there.
  if (s->laidOut) return;
  LayOutControlColumn(vertical, r, s->lineHeight, s->rows, &s->position);
  s->laidOut = true;
}

// The image operation takes a row of grey bytes in pieces of at most 64 pixels.
void GreyRow(double x, double y, int32_t count, uint8_t first, uint8_t inner, uint8_t last, int32_t rows,
             const DrawingDevice* device, void* context) {
  // A text field whose box is wider than kImagePiece pixels is drawn in several calls. For
  // example, 150 pixels go out as 64, 64 and 22. Only absolute pixel 0 gets `first` and only pixel
  // 149 gets `last`.
  uint8_t piece[kImagePiece];
  for (int32_t at = 0; at < count; at += kImagePiece) {
    const int32_t n = std::min(kImagePiece, count - at);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t k = at + i;
      piece[i] = k == 0 ? first : k == count - 1 ? last : inner;
    }
    // Each piece is placed `at` pixels to the right of x. The `rows` value is handed to the image
    // operation as given.
    device->image(x + at, y, n, 1, 1, rows, piece, nullptr, nullptr, context);
  }
}

// ---------------------------------------------------------------------------
// Text lines and tab stops.

void DrawTabbedText(double left, double right, double position, double lineStep, int32_t columns, const double* tabs,
                    int32_t count, const uint8_t* text, int32_t length, const DrawingDevice* device, void* context) {
  if (device->text == nullptr) return;
  int32_t j = 0, line = 0, start = 0;
  for (int32_t k = 0; k <= length; ++k) {
    // k == length acts as one more separator, so the last field is drawn as well.
    if (k < length && text[k] != '\t' && text[k] != '\n') continue;
    // An empty field draws nothing but still advances the column, so "\tx" puts x in column 1.
    if (k > start) {
      const double x = ControlColumnX(left, right, columns, tabs, count, j);
      device->text(x, position + line * lineStep, text + start, k - start, kTextStartsAtPoint, nullptr, context);
    }
    if (k < length && text[k] == '\t') {
      ++j;
    } else {
      j = 0;
      ++line;
    }
    start = k + 1;
  }
}

// Each field's measured width, accumulated into the right edges of the fields.
void SetTabStops(ControlColumnState* s, double* list, const ListElement& e, const DrawingDevice* device,
                 void* context) {
  if (e.n < 1) return;
  // data[0] is the number of fields. It must leave room for at least one double of text after the
  // width cells, so it may be at most n - 2.
  const int64_t f = Whole(e.data[0], 0, e.n - 2);
  const uint8_t* text = nullptr;
  int32_t length = 0;
  if (f < 0 || !ElementText(e, int32_t(f) + 1, &text, &length)) return;
  // The widths overwrite cells of this element in the list. s->tabs then points into the list, so
  // the tab stops stay valid only while the list does.
  double* widths = list + e.position + kElementHeaderDoubles + 1;
  int64_t i = 0, start = 0;
  // Only the first f fields are measured. Any text after the f-th tab is ignored.
  for (int64_t k = 0; k <= length && i < f; ++k) {
    if (k < length && text[k] != '\t') continue;
    const uint8_t* field = text + start;
    int32_t n = int32_t(k - start);
    double w = 0;
    if (device->textExtent != nullptr) {
      // A leading byte 8 leaves room for a check box or radio button.
      const bool box = n > 0 && field[0] == 8;
      w = TextWidth(box ? field + 1 : field, box ? n - 1 : n, device, context) + (box ? 3 * s->arrowSize : 0);
    } else {
      w = 10.0 * n;
    }
    // The widths are summed into right edges. Fields 30, 50 and 20 pixels wide give 30, 80 and
    // 100.
    widths[i] = i > 0 ? widths[i - 1] + w : w;
    ++i;
    start = k + 1;
  }
  s->tabs = widths;
  s->tabCount = int32_t(f);
}

// ---------------------------------------------------------------------------
// Sliders.

void DrawKnob(double p, double row, double k, uint32_t rgb, bool vertical, const PlotStyle& style,
              const DrawingDevice* device, void* context) {
  if (device->image == nullptr) {
    if (vertical) {
      DrawRectangle(row - k - 1, row + k + 1, p, p + 1, &style, device, context);
    } else {
      DrawRectangle(p, p + 1, row - k - 1, row + k + 1, &style, device, context);
    }
    return;
  }
  // The colour cell is packed as 0xRRGGBB, high byte red.
  const uint8_t c[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
  // The knob is 2k + 3 pixels tall, reaching one pixel past the track's k half-height on each
  // side. For example, k = 5 gives 13 rows starting at row - 6.
  const int32_t body = int32_t(2 * k + 3);
  uint8_t red[4], green[4], blue[4];
  // The four knob columns are light edge, colour, colour, shadow edge. Only the two middle columns
  // take the knob's own colour.
  const uint8_t greys[4] = {kKnobLight, 0, 0, kKnobShadow};
  for (int i = 0; i < 4; ++i) {
    const bool coloured = i == 1 || i == 2;
    red[i] = coloured ? c[0] : greys[i];
    green[i] = coloured ? c[1] : greys[i];
    blue[i] = coloured ? c[2] : greys[i];
  }
  const uint8_t light[3] = {kKnobLight, kKnobLight, kKnobLight};
  const uint8_t shadow[3] = {kKnobShadow, kKnobShadow, kKnobShadow};
  const double top = row - k - 1;
  if (!vertical) {
    // A one-row light cap sits above the body and a one-row shadow below it, offset by one pixel,
    // to give a raised look.
    device->image(p - 1, top - 1, 3, 1, 1, 1, light, nullptr, nullptr, context);
    device->image(p - 1, top, 4, 1, 1, body, red, green, blue, context);
    device->image(p, top + body - 1, 3, 1, 1, 1, shadow, nullptr, nullptr, context);
  } else {
    device->image(top - 1, p - 1, 1, 3, 1, 1, light, nullptr, nullptr, context);
    device->image(top, p - 1, 1, 4, body, 1, red, green, blue, context);
    device->image(top + body - 1, p, 1, 3, 1, 1, shadow, nullptr, nullptr, context);
  }
}

// Where along the track a value lies, or NaN when it has no place there: out
// of range, an empty range, or a logarithmic range that does not lie above 0.
double KnobOffset(double v, double lo, double hi, bool logarithmic, double length) {
  // NaN values fail the range test. An empty or reversed range puts every value outside the track.
  if (!(v >= lo && v <= hi) || !(hi > lo)) return NAN;
  if (!logarithmic) return length * (v - lo) / (hi - lo);
  if (!(lo > 0)) return NAN;
  // Worked example: lo 1, hi 100, v 10 and length 200 give 200 × ln 10 / ln 100 = 100. Linear lo
  // 0, hi 10, v 2.5 give 50.
  return length * std::log(v / lo) / std::log(hi / lo);
}

void DrawSlider(ControlColumnState* s, double* list, const ListElement& e, const PlotStyle& style, SubplotRecord* r,
                bool layoutOnly, const DrawingDevice* device, void* context) {
  if (device->polyline == nullptr || e.n < 9) return;
  const bool vertical = s->vertical;
  // data[7] counts the knobs. Their values and colours take two doubles per knob from data[8], so
  // n = 13 allows at most 2 knobs.
  const int64_t count = Whole(e.data[7], 0, (e.n - 9) / 2);
  if (count < 0) return;
  const double* values = e.data + 8;
  const double* colours = values + count;
  const uint8_t* label = nullptr;
  int32_t labelLength = 0;
  // The label follows the value and colour cells. If it is missing, the slider is drawn without
  // one.
  if (!ElementText(e, int32_t(8 + 2 * count), &label, &labelLength)) labelLength = 0;

  const double start = vertical ? r->plotRect[2] : r->plotRect[0];
  const double end = vertical ? r->plotRect[3] : r->plotRect[1];
  const double row = s->position;
  const int32_t column = Column(e.data[2]);
  double k = s->arrowSize;
  // On tight rows the track's half-height shrinks to fit. For example, a line height of 10 gives k
  // = 4 instead of arrowSize.
  if (std::fabs(s->lineHeight) < 12) k = std::fabs(s->lineHeight) / 2 - 1;

  double lo = e.data[0], hi = e.data[1];
  const int32_t axis = vertical ? 1 : 0;  // the axis the slider runs along
  // While this slider's axis is suspended and this element is the pressed control, the range saved
  // at the press replaces data[0] and data[1]. Knobs then stay on the scale they were pressed on.
  if ((r->mode[axis] & kAxisSuspended) != 0 && r->pressedControlId == e.id && r->pressedControlItem == e.item) {
    lo = r->pressedSliderMinimum;
    hi = r->pressedSliderMaximum;
  }

  const int32_t n = s->columns;
  const double labelAt = column <= 0 ? start : ControlColumnX(start, end, n, s->tabs, s->tabCount, column);
  if (!layoutOnly && device->text != nullptr && labelLength > 0) {
    if (vertical) {
      device->text(row, labelAt, label, labelLength, kTextStandsAbove, nullptr, context);
    } else {
      device->text(labelAt, row, label, labelLength, kTextStartsAtPoint, nullptr, context);
    }
  }
  // With column 0 or -1, the label starts at the left and the track at column 1. With column c ≥
  // 1, the label is at column c and the track spans columns c + 1 to c + 2. Column -1 stretches
  // the track to the rectangle's end.
  const double t0 = ControlColumnX(start, end, n, s->tabs, s->tabCount, column <= 0 ? 1 : column + 1);
  const double t1 = column < 0 ? end : ControlColumnX(start, end, n, s->tabs, s->tabCount, column + 2);
  // The four geometry cells after the element's header and first three cells receive the track
  // extent across and the row ± k. This lets the hit test find the slider even in layout-only
  // passes.
  double* g = list + e.position + kElementHeaderDoubles + 3;
  g[0] = t0;
  g[1] = t1;
  g[2] = row - k;
  g[3] = row + k;
  if (layoutOnly) return;

  if (vertical) {
    DrawBevelBox(row - k, row + k, t0, t1, &style, true, r, device, context);
  } else {
    DrawBevelBox(t0, t1, row - k, row + k, &style, true, r, device, context);
  }
  const bool logarithmic = e.code == ElementCode::kLogSlider;
  for (int64_t i = 0; i < count; ++i) {
    const double t = KnobOffset(values[i], lo, hi, logarithmic, t1 - t0);
    if (std::isnan(t)) continue;
    const double c = colours[i];
    const uint32_t rgb = c >= 0 && c <= 0xFFFFFF ? uint32_t(c) : 0;
    // The half-pixel shift puts the knob's two coloured columns on either side of the value's
    // exact position.
    DrawKnob(t0 + t - 0.5, row, k, rgb, vertical, style, device, context);
  }
}

// ---------------------------------------------------------------------------
// Buttons.

void DrawButtonRow(ControlColumnState* s, double* list, const ListElement& e, const PlotStyle& style, SubplotRecord* r,
                   bool layoutOnly, const DrawingDevice* device, void* context) {
  if (e.n < 5) return;
  const double row = s->position, h = s->arrowSize;
  // The hit test gets the column count and the row's extent ±arrowSize. The x positions of the
  // buttons are not stored.
  double* g = list + e.position + kElementHeaderDoubles + 1;
  g[0] = s->columns;
  g[1] = row - h;
  g[2] = row + h;
  if (layoutOnly || device->polyline == nullptr) return;
  // Radio buttons are circles, so without an ellipse operation the row is not drawn at all.
  if (e.code == ElementCode::kRadioButton && device->ellipse == nullptr) return;
  const uint8_t* label = nullptr;
  int32_t length = 0;
  if (!ElementText(e, 4, &label, &length)) return;
  const double state = e.data[0];
  const double left = r->plotRect[0], right = r->plotRect[1];
  const RgbColour colour = ResolveStyleColour(style);
  int32_t j = 0, start = 0;
  for (int32_t k = 0; k <= length; ++k) {
    if (k < length && label[k] != '\t') continue;
    const uint8_t* field = label + start;
    const int32_t n = k - start;
    start = k + 1;
    // The first tab field is the row's label, drawn at the left edge. Fields 1, 2 and so on become
    // controls at columns 1, 2 and so on.
    if (j == 0) {
      if (device->text != nullptr && n > 0) device->text(left, row, field, n, kTextStartsAtPoint, nullptr, context);
      ++j;
      continue;
    }
    const double x = ControlColumnX(left, right, s->columns, s->tabs, s->tabCount, j);
    if (e.code == ElementCode::kPushButton) {
      double w = 0, hh = 0;
      Measure(field, n, &w, &hh, r, device, context);
      // data[0] names the pressed push button by its field number. That button is drawn sunken and
      // its text shifted one pixel down and right.
      const bool pressed = state == j;
      const double p = pressed ? 1 : 0;
      DrawBevelBox(x - 1, x + 2 * h + w, row - h, row + h, &style, pressed, r, device, context);
      if (device->text != nullptr) device->text(x + h + w / 2 + p, row + p, field, n, 0, &colour, context);
    } else if (e.code == ElementCode::kCheckBox) {
      DrawRectangle(x, x + 2 * h, row - h, row + h, &kWhiteFilled, device, context);
      DrawRectangle(x, x + 2 * h, row - h, row + h, &style, device, context);
      // For check boxes, data[0] is a bit mask and field j uses bit j - 1. For example, state 5
      // ticks fields 1 and 3. Values that are negative, non-finite or too big for int64 tick
      // nothing.
      const int64_t bits = std::isfinite(state) && state >= 0 && state < 9.2e18 ? int64_t(state) : 0;
      // The 63 limit keeps the shift within the 64-bit mask.
      if (j - 1 < 63 && ((bits >> (j - 1)) & 1) != 0) {
        const double ax[2] = {x, x + 2 * h}, ay[2] = {row - h, row + h};
        const double bx[2] = {x, x + 2 * h}, by[2] = {row + h, row - h};
        device->polyline(ax, ay, 2, &style, context);
        device->polyline(bx, by, 2, &style, context);
      }
      if (device->text != nullptr) device->text(x + 3 * h, row, field, n, kTextStartsAtPoint, nullptr, context);
    } else {
      device->ellipse(x + h, row, h, h, &kWhiteFilled, context);
      device->ellipse(x + h, row, h, h, &style, context);
      // For radio buttons, data[0] is the chosen field's number, like the push buttons' pressed
      // state.
      if (state == j) {
        PlotStyle dot = style;
        dot.word |= kStyleFilled;
        device->ellipse(x + h, row, h - 2, h - 2, &dot, context);
      }
      if (device->text != nullptr) device->text(x + 3 * h, row, field, n, kTextStartsAtPoint, nullptr, context);
    }
    ++j;
  }
}

// ---------------------------------------------------------------------------
// Popup menus: {selected, open item, m, L, item bytes, 4 geometry cells,
// label, items each with its NUL}.

void DrawPopupMenu(ControlColumnState* s, double* list, const ListElement& e, const PlotStyle& style, double row,
                   int32_t highlighted, SubplotRecord* r, bool layoutOnly, const DrawingDevice* device, void* context) {
  if (e.n < 9) return;
  // The bytes after the nine leading doubles. Both lengths below are checked against this.
  const int64_t room = 8 * int64_t(e.n - 9);
  const int64_t labelLength = Whole(e.data[3], 0, room);
  // A count beyond the element is cut to it.
  const int64_t itemLength = Whole(std::min(e.data[4], double(room)), 0, room);
  if (labelLength < 0 || itemLength < 0) return;
  // The items end where the element ends even if L plus the item bytes claim more. For example,
  // room 24, L 5 and 30 item bytes leave 19 bytes for items.
  const int64_t itemsEnd = std::min(room, labelLength + itemLength);
  // There can be no more items than item bytes. With 19 bytes, a count above 19 rejects the whole
  // menu.
  const int64_t count = Whole(e.data[2], 0, itemsEnd - labelLength);
  if (count < 0) return;
  const uint8_t* label = Bytes(e, 9);
  const uint8_t* items = label + labelLength;
  const int64_t itemsRoom = itemsEnd - labelLength;

  // The items one after the other, each up to its NUL within the item bytes.
  struct Items {
    const uint8_t* bytes;
    int64_t room;
    int64_t at = 0;
    const uint8_t* Next(int32_t* n) {
      // Once the bytes run out, start sticks at room, so extra items come back empty rather than
      // reading past the element.
      const int64_t start = std::min(at, room);
      const void* nul = std::memchr(bytes + start, 0, size_t(room - start));
      const int64_t end = nul != nullptr ? static_cast<const uint8_t*>(nul) - bytes : room;
      *n = int32_t(end - start);
      // The next item starts after the NUL, or past room when there was none.
      at = end + 1;
      return bytes + start;
    }
  };

  const double h = s->arrowSize;
  const double left = r->plotRect[0], right = r->plotRect[1];
  const double boxX = ControlColumnX(left, right, s->columns, s->tabs, s->tabCount, 1);
  double widest = 0, height = r->characterHeight;
  Items measured{items, itemsRoom};
  for (int64_t i = 0; i < count; ++i) {
    int32_t n = 0;
    const uint8_t* item = measured.Next(&n);
    double w = 0, hh = 0;
    if (device->textExtent != nullptr) {
      device->textExtent(item, n, &w, &hh, context);
    } else {
      w = n * r->characterWidth;
      hh = r->characterHeight;
    }
    widest = std::max(widest, w);
    // The row height is the last measured item's height. With no items, it stays the character
    // height.
    height = hh;
  }
  // On an upward axis the items follow each other upwards.
  const double H = r->plotRect[2] <= r->plotRect[3] ? std::fabs(height) : -std::fabs(height);
  // Four geometry cells after the header's first five receive the closed box: from column 1 to its
  // width plus 2 × arrowSize, and one item height around the row.
  double* g = list + e.position + kElementHeaderDoubles + 5;
  g[0] = boxX;
  g[1] = boxX + 2 * h + widest;
  g[2] = row - H / 2;
  g[3] = row + H / 2;
  if (layoutOnly) return;

  // data[0] is 1-based. 0 or any out-of-range value means no item is selected.
  const double selectedValue = e.data[0] - 1;
  const int64_t selected = selectedValue >= 0 && selectedValue < double(count) ? int64_t(selectedValue) : -1;
  const double boxRight = boxX + 2 * h + widest;
  if (highlighted < 0) {
    DrawBevelBox(boxX, boxRight, row - H / 2, row + H / 2, &style, false, r, device, context);
    if (device->text == nullptr) return;
    if (labelLength > 0) device->text(left, row, label, int32_t(labelLength), kTextStartsAtPoint, nullptr, context);
    if (selected >= 0) {
      Items walk{items, itemsRoom};
      int32_t n = 0;
      const uint8_t* item = walk.Next(&n);
      for (int64_t i = 0; i < selected; ++i) item = walk.Next(&n);
      device->text(boxX + h, row, item, n, kTextStartsAtPoint, nullptr, context);
    }
    return;
  }
  // The open list is anchored so the selected item stays on the menu's own row. For example, 5
  // items with item 2 selected give a box from row - H/2 - 2H to row + H/2 + 2H.
  const int64_t anchor = std::max<int64_t>(selected, 0);
  const double top = row - H / 2 - double(anchor) * H;
  const double bottom = row + H / 2 + double(count - anchor - 1) * H;
  DrawBevelBox(boxX, boxRight, top, bottom, &style, false, r, device, context);
  const RgbColour white = {255, 255, 255};
  Items walk{items, itemsRoom};
  for (int64_t i = 0; i < count; ++i) {
    int32_t n = 0;
    const uint8_t* item = walk.Next(&n);
    const double y = row + double(i - anchor) * H;
    if (i == highlighted) {
      PlotStyle bar = style;
      // The highlight bar keeps only the style's colour index and is filled, so it is drawn in the
      // style's colour and the item's text goes on top of it in white.
      bar.word = (style.word & kStyleColourIndex) | kStyleFilled;
      DrawRectangle(boxX, boxRight, y - H / 2, y + H / 2, &bar, device, context);
    }
    if (device->text == nullptr) continue;
    device->text(boxX + h, y, item, n, kTextStartsAtPoint, i == highlighted ? &white : nullptr, context);
  }
}

// ---------------------------------------------------------------------------
// Text fields: {4 geometry cells, column, value, text bytes, label NUL value NUL}.

void DrawTextField(ControlColumnState* s, double* list, const ListElement& e, const PlotStyle& style, SubplotRecord* r,
                   const EditState& edit, bool layoutOnly, const DrawingDevice* device, void* context) {
  if (e.n < 7) return;
  const double left = r->plotRect[0], right = r->plotRect[1];
  // Columns below 0 count as 0. The label is at column c and the box spans columns c + 1 to c + 2.
  const int32_t column = std::max(Column(e.data[4]), 0);
  // The box is 0.8 line heights tall, leaving a gap between stacked fields.
  const double row = s->position, half = 0.4 * s->lineHeight;
  const double labelX = ControlColumnX(left, right, s->columns, s->tabs, s->tabCount, column);
  const double boxLeft = ControlColumnX(left, right, s->columns, s->tabs, s->tabCount, column + 1);
  const double boxRight = ControlColumnX(left, right, s->columns, s->tabs, s->tabCount, column + 2);
  double* g = list + e.position + kElementHeaderDoubles;
  g[0] = boxLeft;
  g[1] = boxRight;
  g[2] = row - half;
  g[3] = row + half;
  if (layoutOnly || device->text == nullptr) return;

  const uint8_t* label = Bytes(e, 7);
  const int32_t labelLength = TerminatedLength(e, 7, 0);
  // The value starts right after the label's NUL. A missing NUL gives a value of length 0.
  const int64_t valueAt = int64_t(labelLength) + 1;
  const int32_t valueLength = TerminatedLength(e, 7, valueAt);
  const uint8_t* value = label + valueAt;
  const RgbColour colour = ResolveStyleColour(style);
  if (labelLength > 0) device->text(labelX, row, label, labelLength, kTextStartsAtPoint, nullptr, context);
  DrawRectangle(boxLeft, boxRight, row - half, row + half, &kWhiteFilled, device, context);
  // The selection is drawn only while this very element is being edited and its text can be
  // measured.
  if (edit.active >= 0 && edit.element == e.position && device->textExtent != nullptr) {
    const int32_t from = edit.selectionStart;
    const int32_t to = std::min(edit.selectionEnd, valueLength);
    if (from >= 0 && from < to) {
      // The value is drawn right-aligned at boxRight, so each selection edge is boxRight minus the
      // width of the text after it.
      const double x0 = boxRight - TextWidth(value + from, valueLength - from, device, context);
      const double x1 = boxRight - TextWidth(value + to, valueLength - to, device, context);
      DrawRectangle(x0, x1, row - half, row + half, &kYellowFilled, device, context);
    } else if (from >= 0 && from == to && from <= valueLength && device->polyline != nullptr) {
      const double x = boxRight - TextWidth(value + from, valueLength - from, device, context);
      const double cx[2] = {x, x}, cy[2] = {row - half, row + half};
      device->polyline(cx, cy, 2, &style, context);
    }
  }
  if (valueLength > 0) device->text(boxRight, row, value, valueLength, kTextEndsAtPoint, &colour, context);
}

// ---------------------------------------------------------------------------
// Texts at a point and fonts.

void DrawPointText(const ListElement& e, SubplotRecord* r, const DrawingDevice* device, void* context) {
  if (device->text == nullptr || e.n < 5) return;
  // In 3-D both kinds are sorted with the primitives, which draw only kPointText3.
  if (IsSubplot3D(r)) return;
  const uint8_t* text = nullptr;
  int32_t length = 0;
  if (!ElementText(e, 4, &text, &length)) return;
  double x = 0, y = 0;
  // data[0] and data[1] are the point's data coordinates. Points that map to a non-finite pixel
  // are skipped.
  DataToPixel(r, e.data, e.data + 1, nullptr, 1, &x, &y, nullptr);
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  // The alignment code is the whole part of data[3] modulo 16. Negative results fall back to 0.
  const int32_t align = std::isfinite(e.data[3]) ? int32_t(std::fmod(std::trunc(e.data[3]), 16.0)) : 0;
  device->text(x, y, text, length, std::max(align, 0), nullptr, context);
}

// The element's flags (1 bold, 2 italic, 4 underline) as the device's style bits.
int32_t DeviceFontStyle(double flags) {
  const int32_t f = std::isfinite(flags) && flags >= 0 && flags < 65536 ? int32_t(flags) : 0;
  // For example, flags 5 give kFontBold | kFontUnderline. Values that are out of range or
  // non-finite give the plain style.
  return ((f & 1) != 0 ? kFontBold : 0) | ((f & 2) != 0 ? kFontItalic : 0) | ((f & 4) != 0 ? kFontUnderline : 0);
}

void SelectElementFont(const ListElement& e, const PlotStyle& style, SubplotRecord* r, const DrawingDevice* device,
                       void* context) {
  if (device->font == nullptr || IsSubplot3D(r)) return;
  if (e.code == ElementCode::kDefaultFont) {
    // The default-font element passes a null name, size 0 and no style bits, for the device to
    // treat as a reset.
    device->font(nullptr, 0, 0, RgbColour{0, 0, 0}, context);
    return;
  }
  if (e.n < 3) return;
  // The name must end inside the element to be handed on as a C string.
  const int32_t length = TerminatedLength(e, 2, 0);
  if (int64_t(length) >= 8 * int64_t(e.n - 2)) return;
  // data[0] is passed as the size, data[1] as the flags, and the current style's RGB as the text
  // colour.
  device->font(reinterpret_cast<const char*>(e.data + 2), e.data[0], DeviceFontStyle(e.data[1]),
               RgbColour{style.red, style.green, style.blue}, context);
}

// Line breaks that are not the text's last byte.
int32_t InnerBreaks(const uint8_t* text, int32_t length) {
  int32_t n = 0;
  // For example, "a\nb\n" has one inner break, so a trailing newline adds no row. DrawTabbedText
  // and the position advance match this.
  for (int32_t k = 0; k + 1 < length; ++k) n += text[k] == '\n' ? 1 : 0;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------

double ControlColumnX(double left, double right, int32_t columns, const double* tabs, int32_t count, int32_t k) {
  // Columns run toward `right`, so a reversed rectangle places them leftward.
  const double d = right > left ? 1 : -1;
  if (tabs == nullptr || count < 1) {
    const int32_t n = std::max(columns, 1);
    // Without tab stops, a wide enough rectangle is split evenly. For example, 0..400 with 4
    // columns puts column 2 at 200. Narrower ones use 80 pixels per column, so 0..200 with 4
    // columns puts column 2 at 160.
    if (std::fabs(right - left) > 80.0 * n) return left + k * (right - left) / n;
    return left + 80.0 * k * d;
  }
  if (k <= 0) return left;
  // A single tab stop is repeated, so column k sits at k × tabs[0].
  if (count == 1) return left + d * k * tabs[0];
  if (k <= count) return left + d * tabs[k - 1];
  // Past the last stop, columns repeat the last gap. For example, stops 30, 80 and 100 put column
  // 5 at 100 + 2 × 20 = 140.
  return left + d * (tabs[count - 1] + (k - count) * (tabs[count - 1] - tabs[count - 2]));
}

void LayOutControlColumn(bool vertical, SubplotRecord* r, double lineHeight, int32_t rows, double* position) {
  const double s = lineHeight, h = s / 2;
  // A horizontal column scrolls along y (axis 1). A vertical row of sliders scrolls along x (axis
  // 0).
  const int axis = vertical ? 0 : 1;
  const double top = vertical ? r->plotRect[0] : r->plotRect[2];
  const double bottom = vertical ? r->plotRect[1] : r->plotRect[3];
  const double d = vertical || top <= bottom ? 1 : -1;
  const double start =
      d > 0 ? top + ((bottom - top) - (rows - 1) * s) / 2 : top + ((bottom - top) + (rows - 1) * s) / 2;
  // Everything fits when the first row's half-height still lies inside the top edge.
  const bool fits = d > 0 ? top + h <= start : start <= top - h;
  double& offset = vertical ? r->xOffset : r->yOffset;
  if (fits) {
    // A fitting column turns scrolling off for that axis.
    r->mode[axis] = 0;
    *position = start;
    return;
  }
  // Any state but scrolling starts scrolling from the first row.
  if ((r->mode[axis] & ~kAxisSuspended) != kAxisSet) {
    r->mode[axis] = kAxisSet;
    offset = 0;
  }
  // The maximum scroll is the total overhang plus one row. For example, 20 rows of 20 in 0..300
  // start at -40, giving 2 × 40 + 20 = 100.
  const double overflow = 2 * std::fabs(top - start) + s;
  r->maximum[axis] = overflow;
  // The offset is clamped so a shrinking list cannot leave the view scrolled past its end.
  if (offset > overflow) offset = overflow;
  *position = top + d * (h - offset);
}

void DrawRectangle(double x0, double x1, double y0, double y1, const PlotStyle* style, const DrawingDevice* device,
                   void* context) {
  if (device->polyline == nullptr) return;
  // A closed five-point outline. Whether it shows as filled is up to the style passed.
  const double x[5] = {x0, x1, x1, x0, x0}, y[5] = {y0, y0, y1, y1, y0};
  device->polyline(x, y, 5, style, context);
}

void DrawBevelBox(double x0, double x1, double y0, double y1, const PlotStyle* style, bool sunken,
                  const SubplotRecord* r, const DrawingDevice* device, void* context) {
  if (device->image == nullptr) {
    DrawRectangle(x0, x1, y0, y1, &kWhiteFilled, device, context);
    DrawRectangle(x0, x1, y0, y1, style, device, context);
    return;
  }
  // Coordinates that are not finite or are absurdly large skip the box rather than allocating
  // image rows for them.
  if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1))) return;
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  // The width in whole pixels, inclusive of both edges. For example, x0 10 and x1 19.5 give 10
  // pixels. Boxes of 2 pixels or less are not drawn.
  const double span = std::trunc(x1 - x0) + 1;
  if (span <= 2 || span > 1e6) return;
  const int32_t w = int32_t(span);
  // Raised boxes reach one pixel further in y1.
  if (!sunken) y1 += 1;
  const Bevel b = sunken ? kSunken : kRaised;
  const bool down = IsPixelYAxisDownward(r);
  // topRow is the row that appears on top on screen. It is y0 when pixel y grows downward and y1
  // otherwise.
  const double topRow = std::trunc(down ? y0 : y1), bottomRow = std::trunc(down ? y1 : y0);
  const double firstFace = std::min(topRow, bottomRow) + 1;
  const double faces = std::fabs(bottomRow - topRow) - 1;
  GreyRow(x0, topRow, w, b.top, b.top, b.top, 1, device, context);
  // The rows between the edges get the top grey at the left pixel, face inside and the bottom grey
  // at the right pixel.
  if (faces >= 1 && faces < 1e6) GreyRow(x0, firstFace, w, b.top, b.face, b.bottom, int32_t(faces), device, context);
  // The bottom edge starts one pixel in, so the top-left corner keeps its light pixel.
  GreyRow(x0 + 1, bottomRow, w - 1, b.bottom, b.bottom, b.bottom, 1, device, context);
}

RgbColour ResolveStyleColour(const PlotStyle& style) {
  static constexpr RgbColour kTable[8] = {{0, 0, 0},   {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                          {255, 0, 0}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
  const int32_t index = style.word & kStyleColourIndex;
  // A colour index of 0 means the style's own RGB. Other indices pick a fixed primary or mixed
  // colour from the table.
  if (index == 0) return RgbColour{style.red, style.green, style.blue};
  return kTable[index];
}

void CountControlColumn(const double* list, int32_t length, int32_t start, ControlColumnState* s) {
  s->rows = 0;
  s->columns = 1;
  s->vertical = false;
  ElementCursor cursor{list, length, start};
  ListElement e;
  // If the section does not open with a marker, the first element is counted too. If it does, the
  // marker is skipped.
  if (NextElement(&cursor, &e) && e.code != ElementCode::kSectionMarker) cursor.position = start;
  bool vertical = false;
  // Counting stops at the next section marker, so each section has its own column.
  while (NextElement(&cursor, &e) && e.code != ElementCode::kSectionMarker) {
    switch (e.code) {
      case ElementCode::kColumnText: {
        const uint8_t* text = nullptr;
        int32_t n = 0;
        // After a kVertControls element turns vertical layout on, only sliders are counted. Every
        // other control is ignored in that layout.
        if (vertical || !ElementText(e, 0, &text, &n)) break;
        s->rows += 1 + InnerBreaks(text, n);
        int32_t tabs = 0, most = 0;
        for (int32_t k = 0; k < n; ++k) {
          if (text[k] == '\n') tabs = 0;
          if (text[k] == '\t') most = std::max(most, ++tabs);
        }
        // The column count follows the line with the most tabs. For example, "a\tb\tc\nd" adds 2
        // rows and needs 3 columns.
        s->columns = std::max(s->columns, 1 + most);
        break;
      }
      case ElementCode::kSlider:
      case ElementCode::kLogSlider: {
        if (e.n < 3) break;
        const int32_t column = Column(e.data[2]);
        // A slider in column 1 or later shares the previous row, so only column 0 or -1 adds a
        // row. This matches the step back in HandleControlElement.
        if (column <= 0) s->rows += 1;
        s->columns = std::max({s->columns, 2, column + 2});
        break;
      }
      case ElementCode::kPushButton:
      case ElementCode::kCheckBox:
      case ElementCode::kRadioButton: {
        if (vertical) break;
        s->rows += 1;
        const uint8_t* text = nullptr;
        int32_t n = 0;
        if (!ElementText(e, 4, &text, &n)) break;
        int32_t tabs = 0;
        // Tabs are counted over the whole label, because button labels are a single row.
        for (int32_t k = 0; k < n; ++k) tabs += text[k] == '\t' ? 1 : 0;
        s->columns = std::max(s->columns, 1 + tabs);
        break;
      }
      case ElementCode::kPopupMenu:
        if (vertical) break;
        s->rows += 1;
        s->columns = std::max(s->columns, 2);
        break;
      case ElementCode::kTextField: {
        if (vertical || e.n < 5) break;
        const int32_t column = Column(e.data[4]);
        if (column <= 0) s->rows += 1;
        s->columns = std::max({s->columns, 2, column + 2});
        break;
      }
      case ElementCode::kVertControls:
        vertical = e.n >= 1 && e.data[0] != 0;
        break;
      default:
        break;
    }
  }
  s->vertical = vertical;
}

void HandleControlElement(ControlColumnState* s, double* list, const ListElement& e, const PlotStyle& style,
                          SubplotRecord* r, const EditState& edit, bool layoutOnly, const DrawingDevice* device,
                          void* context) {
  switch (e.code) {
    case ElementCode::kColumnText: {
      // Once vertical, column texts are neither drawn nor advanced, matching CountControlColumn.
      if (s->vertical) return;
      const uint8_t* text = nullptr;
      int32_t n = 0;
      if (!ElementText(e, 0, &text, &n)) return;
      EnsureLaidOut(s, r, false);
      const double step = Step(*s, r, false);
      if (!layoutOnly) {
        DrawTabbedText(r->plotRect[0], r->plotRect[1], s->position, step, s->columns, s->tabs, s->tabCount, text, n,
                       device, context);
      }
      s->position += step * (1 + InnerBreaks(text, n));
      return;
    }
    case ElementCode::kPointText:
    case ElementCode::kPointText3:
      if (!layoutOnly) DrawPointText(e, r, device, context);
      return;
    case ElementCode::kSlider:
    case ElementCode::kLogSlider: {
      if (e.n < 3) return;
      EnsureLaidOut(s, r, s->vertical);
      const double step = Step(*s, r, s->vertical);
      // Stepping back puts a slider in column 1 or later on the previous element's row. The step
      // after it then returns to the next fresh row.
      if (Column(e.data[2]) >= 1) s->position -= step;
      DrawSlider(s, list, e, style, r, layoutOnly, device, context);
      s->position += step;
      return;
    }
    case ElementCode::kPushButton:
    case ElementCode::kCheckBox:
    case ElementCode::kRadioButton:
      if (s->vertical) return;
      EnsureLaidOut(s, r, false);
      DrawButtonRow(s, list, e, style, r, layoutOnly, device, context);
      s->position += Step(*s, r, false);
      return;
    case ElementCode::kPopupMenu:
      if (s->vertical || e.n < 9) return;
      EnsureLaidOut(s, r, false);
      // A negative or NaN data[1] means the menu is closed and drawn now. Otherwise it is
      // remembered for DrawDeferredPopup. Only one menu is remembered; a later open menu replaces
      // an earlier one.
      if (e.data[1] < 0 || !(e.data[1] == e.data[1])) {
        DrawPopupMenu(s, list, e, style, s->position, -1, r, layoutOnly, device, context);
      } else {
        s->popup = e.position;
        s->popupRow = s->position;
        s->popupStyle = style;
      }
      s->position += Step(*s, r, false);
      return;
    case ElementCode::kTextField: {
      if (s->vertical || e.n < 5) return;
      EnsureLaidOut(s, r, false);
      const double step = Step(*s, r, false);
      if (Column(e.data[4]) >= 1) s->position -= step;
      DrawTextField(s, list, e, style, r, edit, layoutOnly, device, context);
      s->position += step;
      return;
    }
    case ElementCode::kTabStops:
      // Tab stops take effect only for the elements that come after them in the list.
      SetTabStops(s, list, e, device, context);
      return;
    case ElementCode::kFont:
    case ElementCode::kDefaultFont:
      if (!layoutOnly) SelectElementFont(e, style, r, device, context);
      return;
    default:
      return;
  }
}

void DrawDeferredPopup(ControlColumnState* s, double* list, int32_t length, SubplotRecord* r, bool layoutOnly,
                       const DrawingDevice* device, void* context) {
  // s->popup holds the open menu's list position, or a negative value when there is none.
  if (s->popup < 0) return;
  ElementCursor cursor{list, length, s->popup};
  ListElement e;
  if (!NextElement(&cursor, &e) || e.code != ElementCode::kPopupMenu || e.n < 9) return;
  const double open = e.data[1];
  // data[1] is the 1-based highlighted item. For example, 3 highlights item index 2, while 0 draws
  // the menu closed.
  const int32_t highlighted = std::isfinite(open) && open >= 0 && open < 1e9 ? int32_t(open) - 1 : -1;
  DrawPopupMenu(s, list, e, s->popupStyle, s->popupRow, highlighted, r, layoutOnly, device, context);
}

void DrawScrollMarks(const ControlColumnState& s, const SubplotRecord* r, const DrawingDevice* device, void* context) {
  // Dots appear only for a scrolling axis 1 column in a subplot without a scale.
  if (r->hasScale != 0 || s.rows < 1 || r->mode[1] == 0 || device->text == nullptr) return;
  const auto* dots = reinterpret_cast<const uint8_t*>("...");
  // Dots at the top show that rows are scrolled out above. Dots at the bottom show that rows
  // remain below the maximum offset.
  if (r->yOffset > 0) {
    device->text(r->plotRect[1], (r->subplotRect[2] + r->plotRect[2]) / 2, dots, 3, kTextEndsAtPoint, nullptr, context);
  }
  if (r->yOffset < r->maximum[1]) {
    device->text(r->plotRect[1], r->plotRect[3], dots, 3, kTextEndsAtPoint | kTextHangsBelow, nullptr, context);
  }
}
