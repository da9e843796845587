// The section walk: prologue (background, grid), one pass over the elements
// of one subplot drawing the two-dimensional lines and shapes, epilogue
// (frame, title). Every element is read through the element cursor and every
// count inside an element is checked against the element's own length, so a
// damaged list can end a section early but never leads a read astray.
#include "graphics/renderer.h"

#include <algorithm>
#include <cmath>

#include "graphics/controlcolumn.h"
#include "graphics/fieldrender.h"
#include "graphics/render3d.h"

namespace {

constexpr PlotStyle kDefaultFigureStyle = {0, 0, 0, 0, 0};
constexpr PlotStyle kDefaultFillStyle = {0x27, 0, 0, 0, 0};
constexpr PlotStyle kDefaultGridStyle = {0x100, 0, 0, 0, 0};
constexpr PlotStyle kDefaultFrameStyle = {0, 0, 0, 0, 0};

// A count read from element data: -1 unless a whole number in [0, limit].
int64_t Count(double v, int64_t limit) {
  if (!(v >= 0) || v != std::trunc(v) || v > double(limit)) return -1;
  return int64_t(v);
}

struct Walk {
  SubplotRecord* r;
  double* scratch;
  int64_t scratchLength;
  PlotStyle figure, fill, grid, diagram, frameStyle;
  bool frame;
  bool is3D;
  double lineHeight;
  double arrowSize;
  double bound;       // the largest pixel coordinate a 2-D polyline hands on
  const double* map;  // the section's colormap {red[k], green[k], blue[k]}
  int32_t mapEntries;
  const DrawingDevice* device;
  void* context;
  DepthSortList* depth;  // 3-D subplots: the primitives wait here to be drawn back to front
  uint32_t material;     // list position of the last material element met, or kNoMaterial
  int64_t* leftOut;      // primitives the depth list or the scratch had no room for
  int64_t* wanted;       // the scratch (doubles) a 2-D element needed and did not find
  BreakPoll* breakPoll;  // told the points drawn; null in layout and when the host has none
};

PlotStyle EffectiveStyle(const Walk& w, const ListElement& e) {
  PlotStyle s{e.styleWord, uint8_t(e.colour >> 16), uint8_t(e.colour >> 8), uint8_t(e.colour), 0};
  if ((e.styleWord & kStyleFigureDefault) == 0) return s;
  PlotStyle d = e.code >= ElementCode::kZGrid && e.code <= ElementCode::kNicholsGrid ? w.diagram : w.figure;
  // A marker stays a marker in the default colour.
  if (!IsLineKind(StyleKind(e.styleWord)))
    d.word = (d.word & ~kStyleKind) | (e.styleWord & kStyleKind);
  return d;
}

// Brings a finite pixel point within the bound of 2-D polylines.
void Bound(double B, double* x, double* y) {
  if (std::fabs(*x) > B) {
    double f = B / (std::fabs(*x) + std::fabs(*y));
    *x *= f;
    *y *= f;
  } else if (std::fabs(*y) > B) {
    *y = std::copysign(B, *y);
  }
}

bool Finite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// One polyline call per run of finite points; a lone point is a run too.
// px and py are a piece of a longer line when it does not start (`first`) or
// end (`last`) the line: a run that meets the piece's first point continues
// the piece before, one that meets its last goes on in the next, and the
// device joins them into the line a single call would have drawn. The runs
// of a piece go on after their gaps, so that the device may draw them as one
// line: a curve with missing values then costs what the curve would.
void DrawRuns(const Walk& w, double* px, double* py, int64_t n, const PlotStyle& style, bool first = true,
              bool last = true) {
  if (!w.is3D) {
    for (int64_t i = 0; i < n; ++i) {
      if (Finite(px[i], py[i])) Bound(w.bound, &px[i], &py[i]);
    }
  }
  auto nextRun = [&](int64_t k) {
    while (k < n && !Finite(px[k], py[k])) ++k;
    return k;
  };
  bool gap = false;  // whether a run of this piece went before, with a gap after it
  for (int64_t i = nextRun(0); i < n;) {
    int64_t j = i;
    while (j < n && Finite(px[j], py[j])) ++j;
    const int64_t next = nextRun(j);
    PlotStyle piece = style;
    piece.pieces = uint8_t((i == 0 && !first ? kPieceContinues : 0) | (gap ? kPieceAfterGap : 0) |
                          ((j == n && !last) || next < n ? kPieceGoesOn : 0));
    w.device->polyline(px + i, py + i, int32_t(j - i), &piece, w.context);
    gap = true;
    i = next;
  }
}

// The arrowhead at tip P coming from Q: two strokes 2s back and s aside.
void Arrowhead(const Walk& w, double ptx, double pty, double qx, double qy, const PlotStyle& style) {
  double dx = ptx - qx, dy = pty - qy;
  double len = std::hypot(dx, dy);
  if (!(len > 0) || !std::isfinite(len)) return;
  double ux = dx / len, uy = dy / len;
  double nx = -uy, ny = ux, s = w.arrowSize;
  const double x[3] = {ptx - 2 * s * ux + s * nx, ptx, ptx - 2 * s * ux - s * nx};
  const double y[3] = {pty - 2 * s * uy + s * ny, pty, pty - 2 * s * uy - s * ny};
  w.device->polyline(x, y, 3, &style, w.context);
}

// Room for the pixel coordinates of `arrays` arrays: the scratch is the free
// room of the display-list store, which a long curve can outgrow, so the
// points go through it in pieces, and through a buffer of the walk's own when
// it holds fewer. The device joins a line's pieces (DrawRuns), so how many
// there are changes no pixel.
struct Pieces {
  static constexpr int64_t kOwn = 256;
  double own[4 * kOwn];
  double* buffer;
  int64_t length;  // points per piece

  Pieces(const Walk& w, int64_t arrays) {
    length = w.scratchLength / arrays;
    buffer = w.scratch;
    if (length < kOwn) {
      length = kOwn;
      buffer = own;
    }
  }
  double* Array(int64_t k) { return buffer + k * length; }
};

// The pixel point of data point i, brought within the bound as DrawRuns does.
bool PixelPoint(const Walk& w, const double* x, const double* y, int64_t i, double* px, double* py) {
  DataToPixel(w.r, x + i, y + i, nullptr, 1, px, py, nullptr);
  if (!Finite(*px, *py)) return false;
  Bound(w.bound, px, py);
  return true;
}

void DrawPolyline(const Walk& w, const ListElement& e, const PlotStyle& style) {
  if (w.is3D || e.n < 1) return;
  const int64_t arrays = e.code == ElementCode::kCurve ? 2 : 3;
  const int64_t n = Count(e.data[0], (e.n - 1) / arrays);
  if (n < 1) return;
  const double* x = e.data + 1;
  const double* y = x + n;
  Pieces pieces(w, 2);
  double* px = pieces.Array(0);
  double* py = pieces.Array(1);
  // Pieces share their end points, so the line runs on unbroken.
  for (int64_t at = 0;;) {
    const int64_t m = std::min(pieces.length, n - at);
    DataToPixel(w.r, x + at, y + at, nullptr, m, px, py, nullptr);
    // A drawing stopped here ends its line with this piece.
    const bool stop = Halted(w.breakPoll, m);
    DrawRuns(w, px, py, m, style, at == 0, stop || at + m >= n);
    if (stop) return;
    if (at + m >= n) break;
    at += m - 1;
  }
  if (n < 2) return;
  double ax[2], ay[2];
  if ((style.word & kStyleArrowFirst) != 0 && PixelPoint(w, x, y, 0, &ax[0], &ay[0]) &&
      PixelPoint(w, x, y, 1, &ax[1], &ay[1])) {
    Arrowhead(w, ax[0], ay[0], ax[1], ay[1], style);
  }
  if ((style.word & kStyleArrowLast) != 0 && PixelPoint(w, x, y, n - 1, &ax[0], &ay[0]) &&
      PixelPoint(w, x, y, n - 2, &ax[1], &ay[1])) {
    Arrowhead(w, ax[0], ay[0], ax[1], ay[1], style);
  }
}

void DrawLine(const Walk& w, const ListElement& e, const PlotStyle& style) {
  if (w.is3D || e.n < 3) return;
  const double a = e.data[0], b = e.data[1], c = e.data[2];
  // Both ends divide by a or b.
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || (a == 0 && b == 0)) return;
  const SubplotRecord* r = w.r;
  double x[4], y[4];
  const bool steep = std::fabs(a) >= std::fabs(b);
  if (steep) {
    GetVisibleYRange(r, &y[0], &y[1]);
    x[0] = (c - b * y[0]) / a;
    x[1] = (c - b * y[1]) / a;
  } else {
    GetVisibleXRange(r, &x[0], &x[1]);
    y[0] = (c - a * x[0]) / b;
    y[1] = (c - a * x[1]) / b;
  }
  if ((r->scaleFlags & (kScaleLogX | kScaleDecibelX)) != 0 && !(x[0] > 0 && x[1] > 0)) return;
  if ((r->scaleFlags & (kScaleLogY | kScaleDecibelY)) != 0 && !(y[0] > 0 && y[1] > 0)) return;
  DataToPixel(r, x, y, nullptr, 2, x, y, nullptr);
  int32_t count = 2;
  if ((style.word & kStyleFilled) != 0) {
    // Closes the polygon over the side where a x + b y < c.
    if (steep) {
      x[2] = x[3] = a > 0 ? r->plotRect[0] : r->plotRect[1];
      y[2] = y[1];
      y[3] = y[0];
    } else {
      x[2] = x[1];
      x[3] = x[0];
      y[2] = y[3] = b > 0 ? r->plotRect[3] : r->plotRect[2];
    }
    count = 4;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!Finite(x[i], y[i])) return;
    Bound(w.bound, &x[i], &y[i]);
  }
  w.device->polyline(x, y, count, &style, w.context);
}

void DrawEllipses(const Walk& w, const ListElement& e, const PlotStyle& style) {
  if (w.is3D || (w.r->scaleFlags & (kScaleLogX | kScaleLogY)) != 0 || w.device->ellipse == nullptr || e.n < 1) return;
  const int64_t arrays = e.code == ElementCode::kCircles ? 3 : 4;
  const int64_t n = Count(e.data[0], (e.n - 1) / arrays);
  if (n < 1) return;
  const double* x = e.data + 1;
  const double* y = x + n;
  const double* rx = y + n;
  const double* ry = e.code == ElementCode::kCircles ? rx : rx + n;
  Pieces pieces(w, 4);
  double* cx = pieces.Array(0);
  double* cy = pieces.Array(1);
  double* prx = pieces.Array(2);
  double* pry = pieces.Array(3);
  for (int64_t at = 0; at < n; at += pieces.length) {
    const int64_t m = std::min(pieces.length, n - at);
    DataToPixel(w.r, x + at, y + at, nullptr, m, cx, cy, nullptr);
    DataToPixelPerAxis(w.r, rx + at, ry + at, nullptr, m, prx, pry);
    for (int64_t i = 0; i < m; ++i) {
      if (!Finite(cx[i], cy[i]) || !Finite(prx[i], pry[i])) continue;
      w.device->ellipse(cx[i], cy[i], std::fabs(prx[i]), std::fabs(pry[i]), &style, w.context);
    }
  }
}

// A coordinate outside [lo, hi] moves to one extent beyond the nearer edge.
double Fold(double v, double lo, double hi) {
  if (v < lo) return 2 * lo - hi;
  if (v > hi) return 2 * hi - lo;
  return v;
}

void DrawBars(const Walk& w, const ListElement& e, const PlotStyle& style) {
  if (w.is3D || e.n < 3) return;
  const int32_t flags = std::isfinite(e.data[0]) ? int32_t(std::fmod(std::trunc(e.data[0]), 4.0)) : 0;
  const bool horizontal = (flags & 1) != 0, ownBase = (flags & 2) != 0;
  const double half = e.data[1] / 2;
  const int64_t n = Count(e.data[2], (e.n - 3) / (ownBase ? 3 : 2));
  if (n < 1) return;
  const double* pos = e.data + 3;
  const double* value = pos + n;
  const double* base = ownBase ? value + n : nullptr;
  const SubplotRecord* r = w.r;
  const double left = std::min(r->plotRect[0], r->plotRect[1]), right = std::max(r->plotRect[0], r->plotRect[1]);
  const double top = std::min(r->plotRect[2], r->plotRect[3]), bottom = std::max(r->plotRect[2], r->plotRect[3]);
  for (int64_t i = 0; i < n; ++i) {
    const double p = pos[i], v = value[i], b = base != nullptr ? base[i] : 0;
    // An infinite value is a gap, as NaN is; the pixels cannot tell it, since
    // a base of 0 on a logarithmic axis maps to an infinite pixel too.
    if (!std::isfinite(p) || !std::isfinite(v) || !std::isfinite(b)) continue;
    double x[5], y[5];
    if (horizontal) {
      const double xs[5] = {b, b, v, v, b}, ys[5] = {p - half, p + half, p + half, p - half, p - half};
      std::copy(xs, xs + 5, x);
      std::copy(ys, ys + 5, y);
    } else {
      const double xs[5] = {p - half, p + half, p + half, p - half, p - half}, ys[5] = {b, b, v, v, b};
      std::copy(xs, xs + 5, x);
      std::copy(ys, ys + 5, y);
    }
    DataToPixel(r, x, y, nullptr, 5, x, y, nullptr);
    if (std::isnan(x[0]) || std::isnan(x[2]) || std::isnan(y[0]) || std::isnan(y[2])) continue;
    for (int k = 0; k < 5; ++k) {
      x[k] = Fold(x[k], left, right);
      y[k] = Fold(y[k], top, bottom);
    }
    w.device->polyline(x, y, 5, &style, w.context);
  }
}

void DrawPolylineRecords(const Walk& w, const ListElement& e, const PlotStyle& style) {
  if (w.is3D) return;
  int64_t at = 0;
  while (at < e.n) {
    const double c = e.data[at];
    if (!(c >= 0)) return;
    const int64_t count = Count(c, (e.n - at - 1) / 2);
    if (count < 0) return;
    const double* x = e.data + at + 1;
    const double* y = x + count;
    Pieces pieces(w, 2);
    for (int64_t from = 0; from < count;) {
      const int64_t m = std::min(pieces.length, count - from);
      DataToPixel(w.r, x + from, y + from, nullptr, m, pieces.Array(0), pieces.Array(1), nullptr);
      const bool stop = Halted(w.breakPoll, m);
      DrawRuns(w, pieces.Array(0), pieces.Array(1), m, style, from == 0, stop || from + m >= count);
      if (stop) return;
      if (from + m >= count) break;
      from += m - 1;
    }
    at += 1 + 2 * count;
  }
}

// A 3-D line in a 2-D subplot is one straight polyline across the limits.
void DrawLine3D(const Walk& w, const ListElement& e, const PlotStyle& style) {
  double x[2], y[2], z[2];
  if (!Line3DEnds(w.r, e, x, y, z)) return;
  if (w.is3D) {
    *w.leftOut += AddLine3DToDepthList(w.r, e, w.material, w.depth);
    return;
  }
  DataToPixel(w.r, x, y, nullptr, 2, x, y, nullptr);
  for (int i = 0; i < 2; ++i) {
    if (!Finite(x[i], y[i])) return;
    Bound(w.bound, &x[i], &y[i]);
  }
  w.device->polyline(x, y, 2, &style, w.context);
}

void DrawLegendElement(const Walk& w, const ListElement& e) {
  if ((GetPlotOptions(w.r) & kOptionLegend) == 0 || e.n < 3) return;
  const int64_t k = Count(e.data[1], (e.n - 3) / 2);
  if (k < 0) return;
  const int64_t textAt = 3 + 2 * k;
  const int64_t textLength = Count(e.data[2], 8 * (e.n - textAt));
  if (textLength < 0) return;
  DrawLegend(w.r, int32_t(k), int32_t(textLength), reinterpret_cast<const uint8_t*>(e.data + textAt), e.data + 3,
             w.frame, &w.frameStyle, &w.fill, w.device, w.context);
}

// kGainMap to kSGridDamping: the control-design grids while the grid level is
// basic or full, their single curves and the gain map always.
void DrawControlElement(const Walk& w, const ListElement& e, const PlotStyle& style) {
  if (w.is3D) return;
  const int32_t level = GetPlotOptions(w.r) & (kOptionGridBasic | kOptionGridFull);
  const bool full = (level & kOptionGridFull) != 0;
  const DrawingDevice* d = w.device;
  switch (e.code) {
    case ElementCode::kGainMap:
      *w.wanted = std::max(*w.wanted, DrawGainMap(w.r, e.data, e.n, w.scratch, w.scratchLength, d, w.context));
      return;
    case ElementCode::kZGrid:
      if (level != 0) DrawZPlaneGrid(w.r, 10, 10, &style, full, d, w.context);
      return;
    case ElementCode::kSGrid:
      if (level != 0) DrawSPlaneGrid(w.r, 10, 10, &style, full, d, w.context);
      return;
    case ElementCode::kHallGrid:
      if (level != 0) DrawHallGrid(w.r, &style, full, d, w.context);
      return;
    case ElementCode::kNicholsGrid:
      if (level != 0) DrawNicholsGrid(w.r, &style, full, d, w.context);
      return;
    default:
      break;
  }
  if (e.n < 1) return;
  const double v = e.data[0];
  if (e.code == ElementCode::kZGridFrequency) DrawZPlaneFrequencyCurve(w.r, v, &style, d, w.context);
  if (e.code == ElementCode::kZGridDamping) DrawZPlaneDampingCurve(w.r, v, &style, d, w.context);
  if (e.code == ElementCode::kSGridFrequency) DrawSPlaneFrequencyCircle(w.r, v, &style, d, w.context);
  if (e.code == ElementCode::kSGridDamping) DrawSPlaneDampingRays(w.r, v, &style, d, w.context);
}

void DrawElement(const Walk& w, const ListElement& e) {
  // Ellipses and the gain map's image rows need no polyline operation.
  if (w.device->polyline == nullptr && e.code != ElementCode::kCircles && e.code != ElementCode::kEllipses &&
      e.code != ElementCode::kGainMap)
    return;
  const PlotStyle style = EffectiveStyle(w, e);
  switch (e.code) {
    case ElementCode::kCurve:
    case ElementCode::kParamCurve:
    case ElementCode::kCurve3:
      if (w.is3D) {
        *w.leftOut += AddCurveToDepthList(w.r, e, style, w.material, w.depth);
      } else {
        DrawPolyline(w, e, style);
      }
      break;
    case ElementCode::kLine3:
      DrawLine3D(w, e, style);
      break;
    case ElementCode::kPolygonSet:
      if (w.is3D) *w.leftOut += AddPolygonSetToDepthList(w.r, e, w.material, w.scratch, w.scratchLength, w.depth);
      break;
    case ElementCode::kLine:
      DrawLine(w, e, style);
      break;
    case ElementCode::kCircles:
    case ElementCode::kEllipses:
      DrawEllipses(w, e, style);
      break;
    case ElementCode::kBars:
      DrawBars(w, e, style);
      break;
    case ElementCode::kPolylines:
      DrawPolylineRecords(w, e, style);
      break;
    case ElementCode::kImage:
    case ElementCode::kPcolor:
      if (!w.is3D) {
        const FieldView v{w.r, w.scratch, w.scratchLength, w.map, w.mapEntries, w.device, w.context, w.wanted};
        if (e.code == ElementCode::kImage) {
          DrawImageElement(v, e);
        } else {
          DrawPcolorElement(v, e, style);
        }
      }
      break;
    case ElementCode::kLegend:
      DrawLegendElement(w, e);
      break;
    case ElementCode::kGainMap:
    case ElementCode::kZGrid:
    case ElementCode::kSGrid:
    case ElementCode::kHallGrid:
    case ElementCode::kNicholsGrid:
    case ElementCode::kZGridFrequency:
    case ElementCode::kZGridDamping:
    case ElementCode::kSGridFrequency:
    case ElementCode::kSGridDamping:
      DrawControlElement(w, e, style);
      break;
    default:
      // Texts, fonts, controls and everything three-dimensional are drawn
      // elsewhere or not at all.
      break;
  }
}

}  // namespace

void ColormapLookup(double v, const double* map, int32_t k, uint8_t* red, uint8_t* green, uint8_t* blue) {
  if (k < 1) {
    // NaN fails both tests and lands on grey 0 like every value below 0.
    uint8_t g = v >= 1 ? 255 : v > 0 ? uint8_t(std::floor(v * 255.9999)) : 0;
    *red = *green = *blue = g;
    return;
  }
  int32_t i = v >= 1 ? k - 1 : v > 0 ? std::min(k - 1, int32_t(std::floor(v * k))) : 0;
  auto byte = [](double c) { return c >= 1 ? uint8_t(255) : c > 0 ? uint8_t(std::floor(c * 255.9999)) : uint8_t(0); };
  *red = byte(map[i]);
  *green = byte(map[k + i]);
  *blue = byte(map[2 * k + i]);
}

void SetupSubplotFontMetrics(SubplotRecord* r, const DrawingDevice* device, void* context) {
  double width = 10, height = 12;
  if (device != nullptr && device->textExtent != nullptr) {
    device->textExtent(reinterpret_cast<const uint8_t*>("0"), 1, &width, &height, context);
  }
  SetCharacterSize(r, width, height);
  if (device != nullptr) {
    SetSubplotMargins(r, device->marginLeft, device->marginRight, device->marginTop, device->marginBottom);
  } else {
    SetSubplotMargins(r, 5, 0.5, 1.5, 1.5);
  }
}

bool RenderDisplayList(const RenderRequest& request) {
  double* list = request.list;
  const int32_t length = request.length;
  double* scratch = request.scratch;
  SubplotRecord* r = request.subplot;
  int32_t* position = request.position;
  const EditState& edit = request.edit;
  const bool layoutOnly = request.layoutOnly;
  const DrawingDevice* device = request.device;
  void* context = request.context;
  const FrameStyleSet& styles = request.styles;
  int64_t* leftOut = request.leftOut;
  Walk w{};
  w.breakPoll = layoutOnly ? nullptr : request.breakPoll;
  int64_t uncounted = 0, unasked = 0;
  w.leftOut = leftOut != nullptr ? leftOut : &uncounted;
  *w.leftOut = 0;
  w.wanted = request.scratchWanted != nullptr ? request.scratchWanted : &unasked;
  *w.wanted = 0;
  w.r = r;
  w.scratch = scratch;
  w.scratchLength = scratch != nullptr ? std::max<int64_t>(request.scratchLength, 0) : 0;
  w.figure = styles.figure != nullptr ? *styles.figure : kDefaultFigureStyle;
  w.fill = styles.fill != nullptr ? *styles.fill : kDefaultFillStyle;
  w.grid = styles.grid != nullptr ? *styles.grid : kDefaultGridStyle;
  w.diagram = styles.diagramGrid != nullptr ? *styles.diagramGrid : kDefaultGridStyle;
  w.frameStyle = styles.frame != nullptr ? *styles.frame : kDefaultFrameStyle;
  // A stored style's last byte means nothing to the device's polyline.
  for (PlotStyle* own : {&w.figure, &w.fill, &w.grid, &w.diagram, &w.frameStyle}) own->pieces = 0;
  w.context = context;
  w.is3D = IsSubplot3D(r);
  const int32_t options = GetPlotOptions(r);
  w.frame = r->hasScale != 0 && (options & kOptionFrame) != 0;

  if (r->metricsStale != 0) SetupSubplotFontMetrics(r, device, context);
  if (!IsSubplot3D(r) && r->hasScale != 0) {
    // The names' lines first, as they shorten the y axis; then the y labels,
    // as the left margin they take narrows the x axis.
    FitMarginsToAxisNames(r, device, context);
    FitLeftMarginToYLabels(r, device, context);
    FitRightMarginToXLabels(r, device, context);
  }
  static const DrawingDevice kNoOperations{};
  if (device == nullptr) device = &kNoOperations;
  w.device = device;
  const double* p = r->plotRect;
  const double* s = r->subplotRect;
  const bool draw = !layoutOnly;
  if (draw) {
    if (device->beginClip != nullptr) device->beginClip(p[0], p[1], p[2], p[3], context);
    if (device->fillRect != nullptr) device->fillRect(p[0], p[2], p[1], p[3], w.frame && !w.is3D ? 1 : 2, context);
    if (w.frame && w.is3D) {
      DrawAxisBox3D(r, &w.frameStyle, &w.grid, &w.fill, device, context);
      // In perspective the labels may stand where the data will cover them.
      if (IsPerspective(r)) DrawAxisLabels3D(r, &w.frameStyle, &w.grid, device, context);
    } else if (w.frame) {
      DrawSubplotGridLines(r, &w.grid, device, context);
      DrawPolarAxes(r, &w.grid, device, context);
    }
  }

  if (device->textExtent != nullptr) {
    double width = 0, h = 0;
    device->textExtent(reinterpret_cast<const uint8_t*>("M"), 1, &width, &h, context);
    w.lineHeight = std::trunc(1.2 * h);
    w.arrowSize = 0.4 * h;
  } else {
    w.lineHeight = std::fabs(p[2] - s[2]);
    w.arrowSize = 5;
  }
  w.bound = 100 * (std::fabs(p[1] - p[0]) + std::fabs(p[3] - p[2]));
  if (w.is3D) w.scratchLength /= 2;

  ControlColumnState column;
  CountControlColumn(list, length, *position, &column);
  column.lineHeight = w.lineHeight;
  column.arrowSize = w.arrowSize;

  ElementCursor cursor{list, length, *position};
  ListElement e;
  // The marker that opens the section, and the subplot it names.
  int32_t start = cursor.position;
  double owner = 0;
  if (NextElement(&cursor, &e)) {
    if (e.code != ElementCode::kSectionMarker) {
      cursor.position = start;
    } else if (e.n >= 1) {
      owner = e.data[0];
    }
  }
  start = cursor.position;

  // Pre-pass: the subplot's colormap serves every element of the section,
  // though set in another of its sections (a plain-code application may
  // come back to a subplot), and the section's last light element every
  // 3-D primitive.
  const double* lights = nullptr;
  int32_t lightCount = 0;
  w.map = nullptr;
  w.mapEntries = 0;
  if (ListElement m{}; draw && FindSubplotColormap(list, length, owner, &m)) {
    const int64_t k = Count(m.data[0], (m.n - 1) / 3);
    if (k >= 0) w.map = m.data + 1, w.mapEntries = int32_t(k);
  }
  for (ElementCursor pre{list, length, start}; NextElement(&pre, &e) && e.code != ElementCode::kSectionMarker;) {
    if (e.code == ElementCode::kLights) {
      lights = e.data;
      lightCount = e.n / 6;
    }
  }
  w.material = kNoMaterial;
  w.depth = nullptr;
  if (w.is3D && w.scratch != nullptr) {
    w.depth = InitDepthSortList(w.scratch + w.scratchLength, 8 * w.scratchLength, p[3] > p[2] ? 1 : 0);
  }

  for (;;) {
    const int32_t at = cursor.position;
    if (!NextElement(&cursor, &e)) break;
    if (e.code == ElementCode::kSectionMarker) {
      cursor.position = at;
      break;
    }
    // A stopped drawing only looks for the section's end. Every element counts
    // as a point at least, so a section of many small ones is asked too; a
    // 3-D one by its data, which goes to the depth list in one call.
    if (Halted(w.breakPoll, 1 + (w.is3D ? e.n : 0))) continue;
    if (e.code == ElementCode::kMaterial) {
      w.material = uint32_t(e.position);
    } else if (w.is3D && (e.code == ElementCode::kPointText || e.code == ElementCode::kPointText3) && draw) {
      *w.leftOut += AddPointTextToDepthList(r, e, w.depth);
    }
    if (e.code >= ElementCode::kColumnText && e.code <= ElementCode::kDefaultFont && e.code != ElementCode::kLegend) {
      // Laid out in both modes: the hit test reads the geometry they write.
      HandleControlElement(&column, list, e, EffectiveStyle(w, e), r, edit, layoutOnly, device, context);
    } else if (draw) {
      DrawElement(w, e);
    }
  }
  *position = std::min(cursor.position, length);
  if (w.breakPoll != nullptr && w.breakPoll->stopped()) {
    *w.leftOut = 0;
  } else if (w.is3D && !(request.deferShortDepthList && *w.leftOut > 0)) {
    // The sort is told its work by the same poll as the walk; a break there
    // ends the painting as one between elements does.
    // The pixel coordinates in the scratch's first half are spent: the sort indexes the list there.
    DrawDepthSortedPrimitives(w.depth, list, length, device, context, w.map, w.mapEntries, lights, lightCount,
                              w.scratch, 8 * w.scratchLength, w.breakPoll);
    if (w.breakPoll != nullptr && w.breakPoll->stopped()) *w.leftOut = 0;
  }
  DrawDeferredPopup(&column, list, length, r, layoutOnly, device, context);

  if (draw) {
    if (w.frame && w.is3D && !IsPerspective(r)) DrawAxisLabels3D(r, &w.frameStyle, &w.grid, device, context);
    if (device->endClip != nullptr) device->endClip(context);
    if (device->beginClip != nullptr) device->beginClip(s[0], s[1], s[2], s[3], context);
    if (w.frame && !w.is3D) DrawSubplotFrame(r, &w.frameStyle, device, context);
    const int32_t titled = kOptionLabel | kOptionMargin;
    if ((options & titled) == titled && r->title[0] != 0 && device->text != nullptr) {
      int32_t n = 0;
      while (n < int32_t(sizeof r->title) && r->title[n] != 0) ++n;
      device->text(p[0], (s[2] + p[2]) / 2, r->title, n, kTextStartsAtPoint, nullptr, context);
    }
    DrawScrollMarks(column, r, device, context);
    if (device->endClip != nullptr) device->endClip(context);
  }
  return *position < length;
}
