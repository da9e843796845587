// The screen and printer drawing operations on the drawing layer,
// with the state they share. Coordinates are truncated toward zero; anything
// beyond kFar is cut there first (segments keep their direction), so no
// conversion to an integer can overflow.
#include "graphics/device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kFar = kFarPixel;
// Segments wholly beyond this on one side are skipped, not drawn.
constexpr double kSkip = 20000;
constexpr double kMaxEllipseRadius = 5000;
// The focus rectangle is drawn only when it may reach this screen area.
constexpr double kFocusLimit = 2000;

constexpr RgbColour kPalette[8] = {{0, 0, 0},   {0, 0, 255},   {0, 153, 0},   {0, 204, 255},
                                   {255, 0, 0}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};

struct DeviceState {
  RgbColour background = {229, 229, 229};
  bool thickLines = false;
  std::optional<FontSpec> defaultFont;
  std::optional<RgbColour> textColour;  // remembered by the font operation
  BackgroundColourChooser chooser = nullptr;
  void* chooserUser = nullptr;
};

DeviceState& State() {
  static DeviceState state;
  return state;
}

DrawingContext* Context(void* context) { return static_cast<DrawingContext*>(context); }

bool Near(double v) { return std::isfinite(v) && std::fabs(v) <= kFar; }
// Only for values already known to be finite and within kFar.
int32_t Trunc(double v) { return static_cast<int32_t>(v); }
int32_t Clamped(double v) { return Trunc(std::fmax(-kFar, std::fmin(kFar, v))); }


// Cuts the segment to the square within kFar (Liang-Barsky); false when no
// part of it lies inside. *t0 > 0 or *t1 < 1 tells that an end was moved.
bool ClipSegment(double ax, double ay, double bx, double by, double* t0, double* t1) {
  *t0 = 0, *t1 = 1;
  const double p[4] = {-(bx - ax), bx - ax, -(by - ay), by - ay};
  const double q[4] = {ax + kFar, kFar - ax, ay + kFar, kFar - ay};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    double r = q[i] / p[i];
    if (p[i] < 0) {
      *t0 = std::fmax(*t0, r);
    } else {
      *t1 = std::fmin(*t1, r);
    }
  }
  return *t0 <= *t1;
}

bool Within(double v, double limit) { return v >= -limit && v <= limit; }

// The segments of a line into the context's line, which stays open: one
// that does not start where the line stands, or was cut at kFar, starts a
// new run after a gap. The points go to the context one by one, so that a
// long curve is never copied whole: the context keeps those that decide its
// pixels.
void DrawLineRuns(DrawingContext* dc, const double* x, const double* y, int32_t count) {
  for (int32_t i = 1; i < count; ++i) {
    double ax = x[i - 1], ay = y[i - 1], bx = x[i], by = y[i];
    double t0 = 0, t1 = 1;
    // A segment within the skip limit, as nearly all are, needs no cut.
    if (!Within(ax, kSkip) || !Within(ay, kSkip) || !Within(bx, kSkip) || !Within(by, kSkip)) {
      bool skip = !std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by) ||
                  (ax < -kSkip && bx < -kSkip) || (ax > kSkip && bx > kSkip) || (ay < -kSkip && by < -kSkip) ||
                  (ay > kSkip && by > kSkip);
      if (skip || !ClipSegment(ax, ay, bx, by, &t0, &t1)) {
        dc->BreakLine();
        continue;
      }
    }
    DrawPoint a = {Trunc(ax + t0 * (bx - ax)), Trunc(ay + t0 * (by - ay))};
    DrawPoint b = {Trunc(ax + t1 * (bx - ax)), Trunc(ay + t1 * (by - ay))};
    if (t0 > 0 || !dc->LineReaches(a)) {
      dc->BreakLine();
      dc->AddLinePoint(a);
    }
    dc->AddLinePoint(b);
    if (t1 < 1) dc->BreakLine();
  }
}

// Offsets are in screen pixels, scaled to the surface's (a printer's dots).
void DrawMarker(DrawingContext* dc, int32_t kind, int32_t x, int32_t y) {
  const double scale = dc->unitScale();
  auto line = [dc](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    DrawPoint p[] = {{x0, y0}, {x1, y1}};
    dc->Polyline(p, 2);
  };
  if (scale != 1) {
    // The shape at the screen's size, scaled about the point.
    dc->BeginUnitScaleAbout(x, y);
    dc->SetUnitScale(1);
    DrawMarker(dc, kind, 0, 0);
    dc->SetUnitScale(scale);
    dc->EndUnitScale();
    return;
  }
  switch (kind) {
    case kMarkerPoint:
      line(x, y, x + 1, y);
      break;
    case kMarkerCircle:
      dc->Ellipse(x - 3, y - 3, x + 3, y + 3);
      break;
    case kMarkerCross:
      line(x - 3, y - 3, x + 4, y + 4);
      line(x + 3, y - 3, x - 4, y + 4);
      break;
    case kMarkerPlus:
      line(x - 3, y, x + 4, y);
      line(x, y - 3, x, y + 4);
      break;
    case kMarkerStar:
      line(x - 2, y - 3, x + 2, y + 3);
      line(x + 2, y - 3, x - 2, y + 3);
      line(x - 3, y, x + 3, y);
      break;
    case kMarkerTriangleUp: {
      DrawPoint p[] = {{x, y - 3}, {x + 3, y + 2}, {x - 3, y + 2}};
      dc->Polygon(p, 3);
      break;
    }
    case kMarkerTriangleDown: {
      DrawPoint p[] = {{x, y + 3}, {x + 3, y - 2}, {x - 3, y - 2}};
      dc->Polygon(p, 3);
      break;
    }
    case kMarkerSquare: {
      DrawPoint p[] = {{x + 3, y + 3}, {x + 3, y - 3}, {x - 3, y - 3}, {x - 3, y + 3}};
      dc->Polygon(p, 4);
      break;
    }
    case kMarkerDiamond: {
      DrawPoint p[] = {{x, y + 3}, {x + 3, y}, {x, y - 3}, {x - 3, y}};
      dc->Polygon(p, 4);
      break;
    }
    default:
      break;
  }
}

// Selects the style's pen and brush for one drawing and the null pen state
// again afterwards.
class StylePen {
 public:
  StylePen(DrawingContext* dc, const PlotStyle& style) : dc_(dc) {
    Pen pen;
    Brush brush;
    SelectStylePen(style, &pen, &brush);
    dc_->SetPen(pen);
    dc_->SetBrush(brush);
  }
  ~StylePen() {
    dc_->SetPen(Pen{});
    dc_->SetBrush(Brush{});
  }
  StylePen(const StylePen&) = delete;
  StylePen& operator=(const StylePen&) = delete;

 private:
  DrawingContext* dc_;
};

// The screen and the printer draw through the same surface operations and
// differ only in the size of a text cell.
constexpr DrawingDevice SurfaceDevice(double cell) {
  return {.beginClip = SurfaceBeginClip,
          .endClip = SurfaceEndClip,
          .polyline = SurfacePolyline,
          .ellipse = SurfaceEllipse,
          .reserved = nullptr,
          .text = SurfaceText,
          .textExtent = SurfaceTextExtent,
          .font = SurfaceFont,
          .focusRect = SurfaceFocusRect,
          .frameRect = nullptr,
          .image = SurfaceImage,
          .pixelScale = SurfacePixelScale,
          .fillRect = SurfaceFillRect,
          .marginLeft = 5,
          .marginRight = 0.5,
          .marginTop = 1.5,
          .marginBottom = 1.5,
          .pixelsPerUnitX = 1,
          .pixelsPerUnitY = 1,
          .cellWidth = cell,
          .cellHeight = cell,
          .yUp = 0};
}

}  // namespace

DrawingDevice ScreenDrawingDevice = SurfaceDevice(8);
DrawingDevice PrinterDrawingDevice = SurfaceDevice(24);

void PrepareScreenDevice(void* /*host*/, void* /*context*/) {
  DrawingDevice& d = ScreenDrawingDevice;
  d.marginLeft = 5, d.marginRight = 0.5, d.marginTop = 2, d.marginBottom = 2;
  d.pixelsPerUnitX = 1, d.pixelsPerUnitY = 1, d.cellWidth = 8, d.cellHeight = 8;
  d.yUp = 0;
}

void SetBackgroundColour(RgbColour colour) { State().background = colour; }
RgbColour GetBackgroundColour() { return State().background; }

void SetBackgroundColourChooser(BackgroundColourChooser chooser, void* user) {
  State().chooser = chooser;
  State().chooserUser = user;
}

bool ChooseBackgroundColour() {
  DeviceState& s = State();
  RgbColour chosen = s.background;
  if (!s.chooser || !s.chooser(s.background, &chosen, s.chooserUser)) return false;
  s.background = chosen;
  return true;
}

void SetThickLines(bool on) { State().thickLines = on; }

void SetDefaultDeviceFont(const FontSpec* font) {
  if (font) {
    State().defaultFont = *font;
  } else {
    State().defaultFont.reset();
  }
}

void SelectStylePen(const PlotStyle& style, Pen* pen, Brush* brush) {
  int32_t field = style.word & (kStyleThick | kStyleFilled);
  bool thick = State().thickLines;
  pen->width = field == 0 ? (thick ? 2 : 1) : field == kStyleThick ? (thick ? 4 : 2) : 1;
  const int32_t kind = StyleKind(style.word);
  pen->dash = PenDash::kSolid;
  if (pen->width == 1 && kind >= kLineDash && kind <= kLineDashDot) {
    pen->dash = kind == kLineDash ? PenDash::kDash : kind == kLineDot ? PenDash::kDot : PenDash::kDashDot;
  }
  int32_t index = style.word & kStyleColourIndex;
  pen->colour = index == 0 ? RgbColour{style.red, style.green, style.blue} : kPalette[index];
  brush->solid = field == kStyleFilled;
  brush->colour = pen->colour;
}

namespace {

// A style as the key of a shape in pieces: the style word and the colour.
uint64_t StyleKey(const PlotStyle& s) {
  return uint64_t(uint32_t(s.word)) << 24 | uint64_t(s.red) << 16 | uint64_t(s.green) << 8 | s.blue;
}

bool FilledOutline(const PlotStyle& style) { return (style.word & (kStyleThick | kStyleFilled)) == kStyleFilled; }

}  // namespace

void SurfaceBeginClip(double x0, double x1, double y0, double y1, void* context) {
  DrawingContext* dc = Context(context);
  dc->Save();
  // A rectangle that is not a number clips everything away.
  if (std::isnan(x0) || std::isnan(x1) || std::isnan(y0) || std::isnan(y1)) {
    dc->ClipRect(0, 0, 0, 0);
    return;
  }
  dc->ClipRect(Clamped(x0), Clamped(y0), Clamped(x1), Clamped(y1));
}

void SurfaceEndClip(void* context) { Context(context)->Restore(); }

void SurfacePolyline(const double* x, const double* y, int32_t count, const PlotStyle* style, void* context) {
  DrawingContext* dc = Context(context);
  const uint64_t key = StyleKey(*style);
  const int32_t kind = StyleKind(style->word);
  // A piece that does not go on with the shape before, in its context and
  // style, starts a shape of its own; only a line goes on after a gap.
  const bool continues = (style->pieces & kPieceContinues) != 0 && dc->PiecesOpen(key);
  const bool afterGap =
      (style->pieces & kPieceAfterGap) != 0 && dc->PiecesOpen(key) && IsLineKind(kind) && !FilledOutline(*style) && !continues;
  if (!continues && !afterGap) dc->FinishPieces();
  if (afterGap) dc->BreakLine();
  const bool goesOn = (style->pieces & kPieceGoesOn) != 0 && count > 0;
  if (count > 0 && kind != kNoLineNoMarker && kind != kStyleKindUnset) {
    // The shared first point was drawn by the call before.
    const int32_t first = continues ? 1 : 0;
    StylePen pen(dc, *style);
    if (IsMarkerKind(kind)) {
      for (int32_t i = first; i < count; ++i) {
        if (Near(x[i]) && Near(y[i])) DrawMarker(dc, kind, Trunc(x[i]), Trunc(y[i]));
      }
    } else if (FilledOutline(*style) && (continues || goesOn)) {
      dc->AddOutlinePoints(x + first, y + first, size_t(count - first));
    } else if (FilledOutline(*style)) {
      dc->Polygon(x, y, size_t(count));
    } else {
      if (!dc->lineOpen()) dc->BeginLine();
      DrawLineRuns(dc, x, y, count);
    }
  }
  // The last piece, or a line given whole, ends the shape here.
  if (goesOn) {
    dc->KeepPiecesOpen(key);
  } else {
    dc->FinishPieces();
  }
}

void SurfaceEllipse(double cx, double cy, double rx, double ry, const PlotStyle* style, void* context) {
  // A negative radius mirrors the box, so it is bounded the same way.
  if (!Near(cx) || !Near(cy) || !(std::fabs(rx) <= kMaxEllipseRadius) || !(std::fabs(ry) <= kMaxEllipseRadius)) {
    return;
  }
  DrawingContext* dc = Context(context);
  StylePen pen(dc, *style);
  dc->Ellipse(Trunc(cx - rx), Trunc(cy - ry), Trunc(cx + rx), Trunc(cy + ry));
}

void SurfaceText(double x, double y, const uint8_t* bytes, int32_t length, int32_t alignment, const RgbColour* colour,
                 void* context) {
  if (!Near(x) || !Near(y) || length <= 0) return;
  DrawingContext* dc = Context(context);
  double w, h;
  dc->MeasureText(bytes, size_t(length), &w, &h);
  std::optional<RgbColour> set = colour ? std::optional<RgbColour>(*colour) : State().textColour;
  if (set) dc->SetTextColour(*set);
  int32_t wi = Trunc(w), hi = Trunc(h);
  int32_t dy = (alignment & kTextHangsBelow) ? hi + 1 : (alignment & kTextStandsAbove) ? -1 : hi / 2;
  int32_t dx = (alignment & kTextStartsAtPoint) ? 0 : (alignment & kTextEndsAtPoint) ? -1 - wi : -(wi / 2);
  dc->DrawText(Trunc(x) + dx, Trunc(y) + dy, bytes, size_t(length));
  if (set) dc->SetTextColour({0, 0, 0});
}

void SurfaceTextExtent(const uint8_t* bytes, int32_t length, double* width, double* height, void* context) {
  Context(context)->MeasureText(bytes, size_t(std::max(length, 0)), width, height);
}

void SurfaceFont(const char* name, double size, int32_t style, RgbColour colour, void* context) {
  DrawingContext* dc = Context(context);
  DeviceState& s = State();
  if (!name) {
    dc->SetFont(s.defaultFont.value_or(FontSpec{}));
    s.textColour.reset();
    return;
  }
  FontSpec font;
  std::string family = NormaliseUtf8(reinterpret_cast<const uint8_t*>(name), std::strlen(name));
  // At most 32 characters of the face name; continuation bytes are not characters.
  size_t chars = 0, end = 0;
  while (end < family.size() && (chars < 32 || (uint8_t(family[end]) & 0xC0) == 0x80)) {
    if ((uint8_t(family[end]) & 0xC0) != 0x80) ++chars;
    ++end;
  }
  family.resize(end);
  font.family = family;
  // The size is the character height in pixels; a height of 0 asks for the default size.
  int32_t pixels = std::abs(Trunc(std::isnan(size) ? 0 : std::fmax(-kFar, std::fmin(kFar, size))));
  if (pixels != 0) font.pixels = pixels;
  font.bold = style & kFontBold;
  font.italic = style & kFontItalic;
  font.underline = style & kFontUnderline;
  dc->SetFont(font);
  if (colour == RgbColour{0, 0, 0}) {
    s.textColour.reset();
  } else {
    s.textColour = colour;
  }
}

void SurfaceFocusRect(double left, double top, double right, double bottom, int32_t /*style*/, void* context) {
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) return;
  if ((left < 0 && right < 0) || (left > kFocusLimit && right > kFocusLimit) || (top < 0 && bottom < 0) ||
      (top > kFocusLimit && bottom > kFocusLimit)) {
    return;
  }
  Context(context)->FocusRect(Clamped(left), Clamped(top), Clamped(right), Clamped(bottom));
}

void SurfaceImage(double x, double y, int32_t columns, int32_t rows, int32_t hRepeat, int32_t vRepeat,
                  const uint8_t* red, const uint8_t* green, const uint8_t* blue, void* context) {
  if (hRepeat <= 0 || vRepeat <= 0 || columns <= 0 || rows <= 0 || !Near(x) || !Near(y)) return;
  int64_t width = int64_t(columns) * hRepeat;
  if (width * 3 > std::numeric_limits<int32_t>::max()) return;
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[size_t(width) * 3]);
  if (!row) return;
  DrawingContext* dc = Context(context);
  bool rgb = green && blue;
  for (int32_t k = 0; k < rows; ++k) {
    int64_t top = int64_t(Trunc(y)) + int64_t(k) * vRepeat;
    if (top > std::numeric_limits<int32_t>::max() - vRepeat) break;
    uint8_t* out = row.get();
    for (int32_t i = 0; i < columns; ++i) {
      size_t at = size_t(k) * size_t(columns) + size_t(i);
      uint8_t r = red[at], g = rgb ? green[at] : r, b = rgb ? blue[at] : r;
      for (int32_t j = 0; j < hRepeat; ++j) *out++ = r, *out++ = g, *out++ = b;
    }
    dc->BlitRgbRow(Trunc(x), int32_t(top), row.get(), int32_t(width), vRepeat);
  }
}

void SurfacePixelScale(double* x, double* y, void* /*context*/) {
  *x = 1;
  *y = 1;
}

void SurfaceFillRect(double left, double top, double right, double bottom, int32_t mode, void* context) {
  if (std::isnan(left) || std::isnan(top) || std::isnan(right) || std::isnan(bottom)) return;
  RgbColour colour = mode == 1 ? RgbColour{255, 255, 255} : State().background;
  Context(context)->FillRect(Clamped(left), Clamped(top), Clamped(right), Clamped(bottom), colour);
}
