// What lies under the pointer in one subplot: the walk over the subplot's
// section that measures the pointer against every element with an object id,
// the control helpers shared with the drag code, and the event record.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "control/control.h"
#include "graphics/renderer.h"
#include "runtime/controlfields.h"
#include "runtime/runtime.h"

namespace {

// Candidates rank by level, lowest first: vertices replace anything not yet a point; lines,
// circles and responses are skipped once a point is taken; images, cells and regions are tried
// only while the level is still kLevelNone, and they leave it there.
constexpr int32_t kLevelPoint = 0;  // a vertex, bar or control: only a nearer point replaces it
constexpr int32_t kLevelLine = 1;   // a line, circle or response: points still beat it
constexpr int32_t kLevelNone = 2;   // nothing, or only an area (image, cell, region)

// Inclusive at both ends, whichever of a and b is larger, so a rectangle given with a negative
// width or height still works.
bool Between(double v, double a, double b) { return v >= std::min(a, b) && v <= std::max(a, b); }

// Crossings of the horizontal ray from (px, py) to the right; odd is inside.
bool InsidePolygon(const double* x, const double* y, int64_t n, double px, double py) {
  bool inside = false;
  // j trails i by one and starts at the last vertex, so the closing edge from the last vertex back
  // to the first is tested too; with n = 0 the loop never runs and the result is false.
  for (int64_t i = 0, j = n - 1; i < n; j = i++) {
    // An edge counts only when it straddles the ray's height. Because one end must be above py and
    // the other not, y[i] != y[j] here, so the division below never divides by zero, horizontal
    // edges are never counted and a vertex exactly at py is counted once.
    if ((y[i] > py) != (y[j] > py)) {
      // cx is where the edge meets the line y = py. Unit square (0,0),(2,0),(2,2),(0,2) with the
      // pointer at (1,1): the closing edge crosses at x = 0, which is not right of 1; the edge at
      // x = 2 is, so there is one crossing and the point is inside.
      const double cx = x[j] + (py - y[j]) * (x[i] - x[j]) / (y[i] - y[j]);
      if (px < cx) inside = !inside;
    }
  }
  return inside;
}

// The walk's state: the section's tab stops and layout flag, the best
// candidate so far and where the scratch lies.
struct Hit {
  RuntimeBlock* block;
  int32_t instance;
  SubplotRecord* sp;
  EventRecord* ev;
  double X, Y;  // the pointer in pixels
  // Every distance is in pixels and must be strictly below this; a NaN distance never passes.
  double tolerance;
  bool press;
  uint32_t base;  // availability bits of the pointer's own coordinates
  // Starts at tolerance * 1000, so any candidate within tolerance beats it. Area hits lower it to
  // 0, which later lines, circles, bars and responses can then never beat.
  double best;
  int32_t level;
  // Shared by every hitter. Each one first checks that its n values fit in room before writing,
  // and skips the element when they do not.
  double* scratch;
  int64_t room;  // scratch doubles
  // Null with tabCount 0 until the section's tab-stop element is read, and reset to that when the
  // walk restarts after layout.
  const double* tabs;
  int32_t tabCount;
  bool vertical;
};

// The flags are replaced by base plus the new ones, not added to, so extras of an earlier
// candidate such as kEventQ or kEventZ0 no longer show. x0, y0 and z0 keep their old values until
// the caller writes them.
void Take(Hit* h, const ListElement& e, int32_t item, int32_t index, uint32_t flags) {
  h->ev->element = WholeId(e.id);
  h->ev->item = item;
  h->ev->index = index;
  h->ev->flags = h->base | flags;
}

void HitVertices(Hit* h, const ListElement& e) {
  if (e.n < 1) return;
  // Curves hold x and y per vertex; parametric and 3-D curves hold a third array as well, either
  // the parameter or z.
  const int32_t stride = e.code == ElementCode::kCurve ? 2 : 3;
  const int64_t n = Count(e.data[0], (e.n - 1) / stride);
  // 2n doubles of scratch hold the pixel x and y of every vertex.
  if (n <= 0 || 2 * n > h->room) return;
  const double* x = e.data + 1;
  const double* y = x + n;
  const double* third = y + n;
  double* px = h->scratch;
  double* py = h->scratch + n;
  // The third array is a coordinate only for kCurve3; for a parametric curve it is the parameter,
  // so it is left out of the projection.
  DataToPixel(h->sp, x, y, e.code == ElementCode::kCurve3 ? third : nullptr, n, px, py, nullptr);
  for (int64_t i = 0; i < n; ++i) {
    // The distance is measured along the axes, not straight. A vertex at pixel (103, 98) with the
    // pointer at (100, 100) gives d = 3 + 2 = 5.
    const double d = std::fabs(px[i] - h->X) + std::fabs(py[i] - h->Y);
    // Written with negations so that NaN pixels are rejected. A vertex within tolerance replaces
    // any line or area candidate whatever its distance, but replaces an earlier vertex only when
    // it is strictly nearer, so of equal vertices the first one stays.
    if (!(d < h->tolerance) || !(h->level > kLevelPoint || d < h->best)) continue;
    uint32_t flags = kEventElement | kEventItem | kEventIndex | kEventX0 | kEventY0;
    if (e.code == ElementCode::kParamCurve) {
      h->ev->parameters[0] = third[i];
      flags |= kEventQ;
    } else if (e.code == ElementCode::kCurve3) {
      h->ev->z0 = third[i];
      flags |= kEventZ0;
    }
    // The index is 1-based, and x0 and y0 below are the vertex's data coordinates, not its pixels.
    Take(h, e, e.item, int32_t(i + 1), flags);
    h->ev->x0 = x[i];
    h->ev->y0 = y[i];
    h->best = d;
    h->level = kLevelPoint;
  }
}

void HitLine(Hit* h, const ListElement& e) {
  if (h->level == kLevelPoint || e.n < 3) return;
  const double a = e.data[0], b = e.data[1], c = e.data[2];
  double pa = 0, pb = 0, pc = 0;
  // a = b = 0 is no line at all: nothing to measure against.
  if (!LineToPixel(h->sp, a, b, c, &pa, &pb, &pc)) return;
  // The distance from the pointer's pixel to the line pa·X + pb·Y = pc, divided by the norm of its
  // normal.
  const double d = std::fabs(pa * h->X + pb * h->Y - pc) / std::sqrt(pa * pa + pb * pb);
  if (!(d < h->tolerance) || !(d < h->best)) return;
  // The foot of the perpendicular from the pointer's data point onto a·x + b·y = c. For the line y
  // = 2 (a = 0, b = 1, c = 2) and the pointer at (5, 7): s = 1, x0 = 5 and y0 = 2.
  const double x = h->ev->x, y = h->ev->y, s = a * a + b * b;
  Take(h, e, e.item, -1, kEventElement | kEventItem | kEventX0 | kEventY0);
  h->ev->x0 = (a * c + b * (b * x - a * y)) / s;
  h->ev->y0 = (b * c + a * (a * y - b * x)) / s;
  h->best = d;
  h->level = kLevelLine;
}

void HitCircles(Hit* h, const ListElement& e) {
  if (h->level == kLevelPoint || e.n < 1) return;
  const int64_t n = Count(e.data[0], (e.n - 1) / 3);
  // Four arrays of n doubles: the centre pixels and the pixels of the centre offset by r in x and
  // in y.
  if (n <= 0 || 4 * n > h->room) return;
  const double* x = e.data + 1;
  const double* y = x + n;
  const double* r = y + n;
  double* cx = h->scratch;
  double* cy = cx + n;
  double* ex = cy + n;
  double* ey = ex + n;
  DataToPixel(h->sp, x, y, nullptr, n, cx, cy, nullptr);
  for (int64_t i = 0; i < n; ++i) {
    // The radius is projected along each axis separately, so with unequal axis scales the outline
    // on screen is an ellipse with radii rx and ry.
    const double ox = x[i] + r[i], oy = y[i] + r[i];
    DataToPixel(h->sp, &ox, &oy, nullptr, 1, ex + i, ey + i, nullptr);
  }
  for (int64_t i = 0; i < n; ++i) {
    const double rx = std::fabs(ex[i] - cx[i]), ry = std::fabs(ey[i] - cy[i]);
    // Skips circles with zero or NaN radius on screen, which would divide by zero below.
    if (!(rx > 0) || !(ry > 0)) continue;
    // u and v put the pointer in units of the radii, so rr = 1 on the outline. The point on the
    // outline is then the pointer pushed out from the centre to rr = 1. Centre (100, 100), rx = ry
    // = 10, pointer (103, 104): rr = 0.5, so the outline point is (106, 108) and d = 3 + 4 = 7.
    const double u = (h->X - cx[i]) / rx, v = (h->Y - cy[i]) / ry;
    const double rr = std::sqrt(u * u + v * v);
    // At the centre every outline point is as near: take the one on the right.
    const double ox = rr > 0 ? cx[i] + (h->X - cx[i]) / rr : cx[i] + rx;
    const double oy = rr > 0 ? cy[i] + (h->Y - cy[i]) / rr : cy[i];
    const double d = std::fabs(ox - h->X) + std::fabs(oy - h->Y);
    if (!(d < h->tolerance) || !(d < h->best)) continue;
    // Here the item is the circle's 1-based number and the index is always 1; the element's own
    // item is not used.
    Take(h, e, int32_t(i + 1), 1, kEventElement | kEventItem | kEventX0 | kEventY0);
    PixelToData(h->sp, ox, oy, &h->ev->x0, &h->ev->y0);
    h->best = d;
    h->level = kLevelLine;
  }
}

void HitBars(Hit* h, const ListElement& e) {
  if (e.n < 3) return;
  const double flags = e.data[0];
  // Bit 1 marks horizontal bars and bit 2 interval bars that have a base array. A flag that is not
  // finite or lies outside [0, 4) is read as 0.
  const int32_t bits = std::isfinite(flags) && flags >= 0 && flags < 4 ? int32_t(flags) : 0;
  const bool horizontal = (bits & 1) != 0, interval = (bits & 2) != 0;
  const int64_t n = Count(e.data[2], (e.n - 3) / (interval ? 3 : 2));
  // Three arrays of n doubles: the position pixel across the bar and the pixels of its value end
  // and base end along it.
  if (n <= 0 || 3 * n > h->room) return;
  const double width = e.data[1];
  const double* pos = e.data + 3;
  const double* value = pos + n;
  const double* base = interval ? value + n : nullptr;
  // Along the bars: the pixel of each position, value end and base end.
  double* at = h->scratch;
  double* end = at + n;
  double* foot = end + n;
  for (int64_t i = 0; i < n; ++i) {
    // Plain bars stand on 0.
    const double b = interval ? base[i] : 0;
    if (horizontal) {
      // Horizontal bars swap the axes, putting the values on x and the positions on y; the call
      // after this one writes at[i] again with the same value.
      DataToPixel(h->sp, &value[i], &pos[i], nullptr, 1, &end[i], &at[i], nullptr);
      DataToPixel(h->sp, &b, &pos[i], nullptr, 1, &foot[i], &at[i], nullptr);
    } else {
      DataToPixel(h->sp, &pos[i], &value[i], nullptr, 1, &at[i], &end[i], nullptr);
      DataToPixel(h->sp, &pos[i], &b, nullptr, 1, &at[i], &foot[i], nullptr);
    }
  }
  const double across = horizontal ? h->Y : h->X, along = horizontal ? h->X : h->Y;
  for (int64_t i = 0; i < n; ++i) {
    // Half a bar width past the position in data, projected to pixels, gives the bar's half width
    // on screen.
    const double side = pos[i] + width / 2;
    double sx = 0, sy = 0;
    if (horizontal) {
      DataToPixel(h->sp, &value[i], &side, nullptr, 1, &sx, &sy, nullptr);
    } else {
      DataToPixel(h->sp, &side, &value[i], nullptr, 1, &sx, &sy, nullptr);
    }
    const double half = std::fabs((horizontal ? sy : sx) - at[i]);
    // The pointer must lie within the bar's width across before either end is measured.
    if (!(std::fabs(across - at[i]) < half)) continue;
    const double dv = std::fabs(along - end[i]);
    // Without a base array the base distance is set to twice the tolerance, so either the value
    // end wins or the distance fails the tolerance; base is never read through its null pointer.
    const double db = interval ? std::fabs(along - foot[i]) : 2 * h->tolerance;
    const bool valueEnd = !(db < dv);
    const double d = valueEnd ? dv : db;
    if (!(d < h->tolerance) || !(d < h->best)) continue;
    // For interval bars the item rises by one when the value end is strictly nearer, unless that
    // would pass the int32 maximum. Item 4, 2 px from the value end and 6 px from the base end:
    // item 5, and x0 and y0 hold the value.
    Take(h, e, e.item + (interval && dv < db && e.item < 2147483647 ? 1 : 0), int32_t(i + 1),
         kEventElement | kEventItem | kEventIndex | kEventX0 | kEventY0);
    const double v = valueEnd ? value[i] : base[i];
    h->ev->x0 = horizontal ? v : pos[i];
    h->ev->y0 = horizontal ? pos[i] : v;
    h->best = d;
    h->level = kLevelPoint;
  }
}

void HitImage(Hit* h, const ListElement& e) {
  // Needs the pointer's data coordinates (kEventX in base). data[3] to data[6] are the image's x,
  // y, width and height in data.
  if (h->level != kLevelNone || e.n < 7 || (h->base & kEventX) == 0) return;
  const double x = e.data[3], y = e.data[4], w = e.data[5], hh = e.data[6];
  if (!Between(h->ev->x, x, x + w) || !Between(h->ev->y, y, y + hh)) return;
  Take(h, e, e.item, -1, kEventElement | kEventItem | kEventX0 | kEventY0);
  h->ev->x0 = h->ev->x;
  h->ev->y0 = h->ev->y;
  // The level stays kLevelNone, so a later image, cell or region replaces this one, and only a
  // vertex can still win over it.
  h->best = 0;
}

// Grid coordinate of pcolor point (i, j): from a matrix, a vector or 1-based.
double GridValue(const double* v, bool matrix, int64_t i, int64_t j, int64_t n, bool alongRows) {
  // With no coordinates given, x runs 1, 2, … along the columns and y along the rows. A matrix is
  // read row by row with n columns.
  if (v == nullptr) return double((alongRows ? j : i) + 1);
  if (matrix) return v[i * n + j];
  return alongRows ? v[j] : v[i];
}

void HitCells(Hit* h, const ListElement& e) {
  if (h->level != kLevelNone || e.n < 3 || (h->base & kEventX) == 0) return;
  const double f = e.data[0];
  // Bits 1 and 2 give the x grid (none, a vector of n values, or an m×n matrix when bit 2 is set);
  // bits 4 and 8 give y the same way, with a vector of m values.
  const int32_t bits = std::isfinite(f) && f >= 0 && f < 16 ? int32_t(f) : 0;
  const int64_t m = Count(e.data[1], e.n), n = Count(e.data[2], e.n);
  if (m < 2 || n < 2 || m * n > e.n) return;
  const int64_t nx = (bits & 3) == 0 ? 0 : (bits & 2) != 0 ? m * n : n;
  const int64_t ny = (bits & 12) == 0 ? 0 : (bits & 8) != 0 ? m * n : m;
  // The header, both grids and the m×n values must all fit in the element.
  if (3 + nx + ny + m * n > e.n) return;
  const double* gx = nx > 0 ? e.data + 3 : nullptr;
  const double* gy = ny > 0 ? e.data + 3 + nx : nullptr;
  // Cells are measured in data coordinates, where the grid is given.
  const double px = h->ev->x, py = h->ev->y;
  for (int64_t i = 0; i + 1 < m; ++i) {
    for (int64_t j = 0; j + 1 < n; ++j) {
      double cx[4], cy[4];
      // The four corners of cell (i, j), taken in order around the cell so that they form a closed
      // quadrilateral.
      const int64_t ci[4] = {i, i, i + 1, i + 1}, cj[4] = {j, j + 1, j + 1, j};
      for (int k = 0; k < 4; ++k) {
        cx[k] = GridValue(gx, (bits & 2) != 0, ci[k], cj[k], n, true);
        cy[k] = GridValue(gy, (bits & 8) != 0, ci[k], cj[k], n, false);
      }
      if (!InsidePolygon(cx, cy, 4, px, py)) continue;
      // Cells are numbered row by row from 1. With m = 3 and n = 4 there are 2×3 cells, and cell
      // (1, 2) is 1·3 + 2 + 1 = 6. The first cell that contains the pointer ends the search.
      Take(h, e, -1, int32_t(std::min<int64_t>(i * (n - 1) + j + 1, 2147483647)), kEventElement | kEventIndex);
      h->best = 0;
      return;
    }
  }
}

void HitRegion(Hit* h, const ListElement& e) {
  if (h->level != kLevelNone || e.n < 1) return;
  const int64_t n = Count(e.data[0], (e.n - 1) / 2);
  // A region needs at least three vertices, held as an x array then a y array, and 2n doubles of
  // scratch for their pixels.
  if (n < 3 || 2 * n > h->room) return;
  double* px = h->scratch;
  double* py = px + n;
  DataToPixel(h->sp, e.data + 1, e.data + 1 + n, nullptr, n, px, py, nullptr);
  if (!InsidePolygon(px, py, n, h->X, h->Y)) return;
  Take(h, e, -1, -1, kEventElement);
  h->best = 0;
}

void HitResponse(Hit* h, const ListElement& e) {
  if (h->level == kLevelPoint || (h->base & kEventX) == 0) return;
  const bool discrete = e.code == ElementCode::kDBodeMagTf || e.code == ElementCode::kDBodePhaseTf;
  const int32_t at = discrete ? 1 : 0;
  if (e.n < at + 2) return;
  const int64_t p = Count(e.data[at], e.n), q = Count(e.data[at + 1], e.n);
  // The layout is an optional leading value, then the two degrees p and q, then p + 1 numerator
  // and q + 1 denominator coefficients.
  if (p < 0 || q < 0 || at + 2 + p + 1 + q + 1 > e.n) return;
  const double* num = e.data + at + 2;
  const double* den = num + p + 1;
  const double w = h->ev->x;
  // The pointer's x is taken as the frequency w. The continuous response is evaluated at s = j·w;
  // the discrete one at the point on the unit circle whose angle is data[0]·w.
  double sr = 0, si = w;
  if (discrete) {
    sr = std::cos(e.data[0] * w);
    si = std::sin(e.data[0] * w);
  }
  double re = 0, im = 0;
  EvaluateTransferFunction(num, int(p), den, int(q), sr, si, &re, &im);
  // Magnitude is |H|; phase is atan2, in radians between −π and π.
  const double v = e.code == ElementCode::kBodeMagTf || e.code == ElementCode::kDBodeMagTf
                       ? std::sqrt(re * re + im * im)
                       : std::atan2(im, re);
  double vx = 0, vy = 0;
  DataToPixel(h->sp, &w, &v, nullptr, 1, &vx, &vy, nullptr);
  // Only the vertical gap counts: the curve's pixel at the pointer's own frequency is compared
  // with the pointer's y.
  const double d = std::fabs(vy - h->Y);
  if (!(d < h->tolerance) || !(d < h->best)) return;
  Take(h, e, e.item, -1, kEventElement | kEventItem | kEventX0 | kEventY0);
  h->ev->x0 = w;
  h->ev->y0 = v;
  h->best = d;
  h->level = kLevelLine;
}

bool HitLegend(Hit* h, const ListElement& e, const DrawingDevice* device, void* context) {
  if ((GetPlotOptions(h->sp) & kOptionLegend) == 0 || e.n < 3 || device == nullptr) return false;
  // data[1] is the entry count k and data[2] the text length in bytes. The text starts after 3 +
  // 2k doubles, eight bytes to a double.
  const int64_t k = Count(e.data[1], (e.n - 3) / 2);
  if (k < 0) return false;
  const int64_t textAt = 3 + 2 * k;
  const int64_t textLength = Count(e.data[2], 8 * (e.n - textAt));
  if (textLength < 0) return false;
  const auto* text = reinterpret_cast<const uint8_t*>(e.data + textAt);
  const bool frame = (GetPlotOptions(h->sp) & kOptionFrame) != 0;
  if (!PointInLegend(h->sp, int32_t(k), int32_t(textLength), text, h->X, h->Y, frame, device, context)) return false;
  LegendLayout layout{};
  ComputeLegendLayout(h->sp, int32_t(k), int32_t(textLength), text, frame, device, context, &layout);
  // The flags become kEventLegend alone, dropping base and any element already taken, and the
  // caller returns at once, so the legend wins over every other candidate in the section.
  h->ev->flags = kEventLegend;
  h->ev->dx = layout.centreX - h->X;
  h->ev->dy = layout.centreY - h->Y;
  return true;
}

void HitControl(Hit* h, const ListElement& e, double* list) {
  switch (e.code) {
    case ElementCode::kSlider:
    case ElementCode::kLogSlider: {
      if (e.n < 8) return;
      // data[0] and data[1] are the range, data[3] to data[6] the track, data[7] the marker count,
      // and the marker values follow from data[8]. This walk always calls with press set.
      const int64_t k = Count(e.data[7], (e.n - 8) / 2);
      if (k < 0) return;
      const double along = h->vertical ? h->Y : h->X, across = h->vertical ? h->X : h->Y;
      if (HitOrDragSlider(along, across, e.data + 3, e.id, e.item, int32_t(k), e.data + 8, e.data[0], e.data[1],
                          e.code == ElementCode::kLogSlider, true, h->ev, h->sp))
        h->level = kLevelPoint;
      return;
    }
    case ElementCode::kPushButton:
    case ElementCode::kCheckBox:
    case ElementCode::kRadioButton:
      if (h->vertical || e.n < 4) return;
      if (HitOrDragButtonRow(h->X, h->Y, h->sp, e.code, e.id, e.item, e.data, h->tabs, h->tabCount, true, h->ev) > 0)
        h->level = kLevelPoint;
      return;
    case ElementCode::kPopupMenu:
      if (h->vertical || e.n < 9) return;
      if (HitOrDragPopupMenu(h->X, h->Y, h->sp, e.id, list + e.position + kElementHeaderDoubles, h->tabs, h->tabCount,
                             true, h->ev) > 0) {
        h->level = kLevelPoint;
        if (!h->press) return;
        // data[1] of the popup is its open item, which starts at the selected item data[0].
        list[e.position + kElementHeaderDoubles + 1] = e.data[0];  // opened at the selected item
        InstanceRecord* r = FindInstanceRecord(h->block, h->instance);
        // RunIdleHandlerIfDue only runs the idle handler while idleState is 2, so setting it to 1
        // holds idle work off while the menu is open; idleResume records that it was on.
        if (r != nullptr && r->idleState == 2) {
          r->idleState = 1;
          r->idleResume = 1;
        }
      }
      return;
    case ElementCode::kTextField: {
      if (h->vertical || e.n < 4 || !IsPointInControlRect(e.data, h->X, h->Y)) return;
      Take(h, e, e.item, -1, kEventElement | kEventItem);
      h->level = kLevelPoint;
      InstanceRecord* r = FindInstanceRecord(h->block, h->instance);
      if (h->press && r != nullptr) {
        // The edit remembers the subplot and the list position of the field; FinishTextFieldEdit
        // later reads the typed text at that position.
        r->editSubplot = h->ev->subplot;
        r->editElement = e.position;
        r->editSelectionStart = 0;
        r->editSelectionEnd = 32000;
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace

// Only subplot and flags are reset; the other fields keep stale values, and the cleared flags mark
// none of them as valid.
void ClearEventRecord(EventRecord* record) {
  record->subplot = 0;
  record->flags = 0;
}

void SetEventScrollDelta(double dx, double dy, EventRecord* record) {
  record->dx = dx;
  record->dy = dy;
  record->flags |= kEventDelta;
}

double GetTabStopPosition(double start, double end, int32_t fields, const double* widths, int32_t count, int32_t k) {
  return ControlColumnX(start, end, fields, widths, count, k);
}

int32_t FindTabColumn(double start, double end, int32_t fields, const double* widths, int32_t count, double p) {
  // d flips the comparisons for stops that run from right to left. A p before start, or a NaN p,
  // gives −1.
  const double d = end >= start ? 1 : -1;
  if (!((p - start) * d >= 0)) return -1;
  // Stops grow by at least a pixel per column only when the widths do; a
  // bound keeps flat or shrinking stops from running on.
  constexpr int32_t kMostColumns = 4096;
  for (int32_t k = 1; k < kMostColumns; ++k) {
    // The result is the column whose stop lies last at or before p. With stop 1 at 50 and stop 2
    // at 100, p = 70 first passes at k = 2 and gives 1; a p before stop 1 gives 0.
    if ((GetTabStopPosition(start, end, fields, widths, count, k) - p) * d > 0) return k - 1;
  }
  return -1;
}

bool IsPointInControlRect(const double* rect, double x, double y) {
  // rect is x0, x1, y0, y1 with x0 ≤ x1 and y0 < y1 expected; the top edge y1 is excluded.
  return x >= rect[0] && x <= rect[1] && y >= rect[2] && y < rect[3];
}

bool HitOrDragSlider(double along, double across, const double* track, double id, int32_t item, int32_t k,
                     const double* values, double minimum, double maximum, bool logarithmic, bool press,
                     EventRecord* ev, SubplotRecord* sp) {
  const double c0 = track[0], c1 = track[1];
  // A range of no size, a track of no length or a logarithmic range that
  // reaches zero has no value for any pixel.
  if (!std::isfinite(minimum) || !std::isfinite(maximum) || minimum == maximum) return false;
  if (!std::isfinite(c0) || !std::isfinite(c1) || c0 == c1) return false;
  if (logarithmic && !(minimum > 0 && maximum > 0)) return false;
  // t is not clamped. Range 0 to 10 on a track from 100 to 200, along = 150: t = 0.5 and the value
  // is 5. A logarithmic range from 1 to 100 at t = 0.5 gives 10.
  const double t = (along - c0) / (c1 - c0);
  double value = logarithmic ? minimum * std::pow(maximum / minimum, t) : minimum + (maximum - minimum) * t;
  if (!press) {
    // Moves after the press clamp the value into the range and report it only as x1, added to the
    // flags already set.
    value = std::clamp(value, std::min(minimum, maximum), std::max(minimum, maximum));
    ev->x1 = value;
    ev->flags |= kEventX1;
    return true;
  }
  // A press must land inside the track rectangle, and the slider needs at least one marker.
  if (k < 1 || !Between(along, c0, c1) || !Between(across, track[2], track[3])) return false;
  int32_t nearest = -1;
  double best = std::numeric_limits<double>::infinity();
  for (int32_t i = 0; i < k; ++i) {
    const double f = logarithmic ? std::log(values[i] / minimum) / std::log(maximum / minimum)
                                 : (values[i] - minimum) / (maximum - minimum);
    // Each marker is placed on the track the same way and compared by pixel. A NaN marker never
    // wins, and if every marker is NaN the press fails.
    const double d = std::fabs(c0 + f * (c1 - c0) - along);
    if (d < best) {
      best = d;
      nearest = i;
    }
  }
  if (nearest < 0) return false;
  ev->flags = kEventElement | kEventItem | kEventIndex | kEventX | kEventX0;
  ev->element = WholeId(id);
  ev->item = item;
  ev->index = nearest + 1;
  ev->x0 = values[nearest];
  ev->x = value;
  // The pressed slider's id, item and range are kept on the subplot for the moves that follow.
  sp->pressedControlId = WholeId(id);
  sp->pressedControlItem = item;
  sp->pressedSliderMinimum = minimum;
  sp->pressedSliderMaximum = maximum;
  return true;
}

int32_t HitOrDragButtonRow(double x, double y, SubplotRecord* sp, ElementCode code, double id, int32_t item,
                           const double* data, const double* tabs, int32_t tabCount, bool press, EventRecord* ev) {
  const double columns = data[1];
  // data[1] is the column count and must lie between 1 and 1000; data[2] and data[3] are the row's
  // vertical extent.
  const int32_t n = std::isfinite(columns) && columns >= 1 && columns <= 1000 ? int32_t(columns) : 0;
  int32_t c = 0;
  if (n > 0 && Between(y, data[2], data[3])) {
    c = FindTabColumn(sp->plotRect[0], sp->plotRect[1], n, tabs, tabCount, x);
    // Only columns 1 to n − 1 count; 0 stands for no button.
    if (c >= n) c = 0;
  }
  if (c < 0) c = 0;
  const double value = data[0];
  const int64_t bits = std::isfinite(value) && value >= 0 && value < 9.2e18 ? int64_t(value) : 0;
  // A check box's value is a bit mask, and column c flips bit c − 1. Value 5 (binary 101) at
  // column 2 gives 7. Columns past 63 leave the value unchanged.
  const double toggled = c >= 1 && c <= 63 ? double(bits ^ (int64_t{1} << (c - 1))) : value;
  if (press) {
    if (c < 1) return 0;
    ev->element = WholeId(id);
    ev->item = item;
    if (code == ElementCode::kPushButton) {
      ev->flags = kEventElement | kEventItem | kEventIndex;
      ev->index = c;
      ev->x = c;
    } else {
      ev->flags = kEventElement | kEventItem | kEventX | kEventX0;
      ev->x = code == ElementCode::kCheckBox ? toggled : c;
      ev->x0 = value;
    }
    sp->pressedControlId = WholeId(id);
    sp->pressedControlItem = item;
    return c;
  }
  if (code == ElementCode::kPushButton) {
    // A push button stays pressed only while the pointer is on the column that was pressed;
    // otherwise x becomes 0 and the index flag is cleared.
    const int32_t still = c >= 1 && c == ev->index ? c : 0;
    ev->x = still;
    ev->flags = still != 0 ? ev->flags | kEventIndex : ev->flags & ~uint32_t{kEventIndex};
    return still;
  }
  // Moves report in x1 what releasing here would give: the old value x0 off the buttons, x0 with
  // the column's bit flipped for check boxes, and the column itself for radio buttons.
  ev->x1 = c < 1 ? ev->x0
           : code == ElementCode::kCheckBox
               ? double(int64_t(ev->x0 >= 0 && ev->x0 < 9.2e18 ? ev->x0 : 0) ^ (c <= 63 ? int64_t{1} << (c - 1) : 0))
               : c;
  ev->flags |= kEventX1;
  return c;
}

int32_t HitOrDragPopupMenu(double x, double y, SubplotRecord* sp, double id, double* data, const double* tabs,
                           int32_t tabCount, bool press, EventRecord* ev) {
  // data[2] is the entry count m, data[7] and data[8] the control's vertical extent, and data[5]
  // and data[6] the menu box's horizontal extent.
  const int64_t m = Count(data[2], 100000);
  if (m < 1) return 0;
  if (press) {
    if (!Between(y, data[7], data[8])) return 0;
    int32_t c = FindTabColumn(sp->plotRect[0], sp->plotRect[1], int32_t(m), tabs, tabCount, x);
    // The caption column leads to the menu only across the menu's own box.
    if ((c < 1 || c > m - 1) && x >= std::min(data[5], data[6]) && x < std::max(data[5], data[6])) c = 1;
    // Column m is accepted here, although only columns below m are mapped from the box.
    if (c < 1 || c > m) return 0;
    ev->flags = kEventElement | kEventX | kEventX0;
    ev->element = WholeId(id);
    ev->x = c;
    ev->x0 = data[0];
    sp->pressedControlId = WholeId(id);
    return c;
  }
  // The open menu's rows, one control height each, the selected item on the
  // control's own row and the next ones below it on the screen.
  const double top = data[7], bottom = data[8];
  const double h = std::fabs(bottom - top);
  if (!(h > 0) || !std::isfinite(h)) return 0;
  // A negative character height turns the rows the other way on the screen.
  const double down = sp->characterHeight < 0 ? -1 : 1;
  const double selected = std::isfinite(data[0]) ? data[0] : 1;
  const double origin = down > 0 ? std::min(top, bottom) : std::max(top, bottom);
  // Row 0 is the control's own row. Top 100, bottom 120, selected 3, y = 145: row = floor(45 / 20)
  // = 2, so item 5, clamped to m; with m = 4 the result is 4.
  const double row = std::floor((y - origin) * down / h);
  const double item = std::clamp(std::isfinite(row) ? selected + row : selected, 1.0, double(m));
  ev->x1 = item;
  ev->flags |= kEventX1 | kEventControlMoved;
  // The hovered item is written back into the list as the open item.
  data[1] = item;
  return int32_t(item);
}

bool HitTestSubplot(RuntimeBlock* block, int32_t instance, int32_t subplot, SubplotRecord* sp, double x, double y,
                    double tolerance, uint8_t shift, uint8_t press, EventRecord* ev, const DrawingDevice* device,
                    void* context) {
  ev->subplot = subplot;
  ev->pressPixel[0] = x;
  ev->pressPixel[1] = y;
  ev->element = ev->item = ev->index = -1;
  ev->flags = 0;
  double* store = RuntimeBlockStore(block);
  // The scratch first: taking it may compact the store and move the list;
  // a list being written keeps its room.
  void* scratch = nullptr;
  int64_t bytes = 0;
  GetRuntimeScratchMemory(block, &scratch, &bytes);
  double* list = nullptr;
  int32_t length = 0;
  if (!FindBlock(store, instance, &list, &length)) return false;

  // best starts at tolerance * 1000 and level at kLevelNone, with no tab stops and horizontal
  // controls until the section says otherwise.
  Hit h{block,      instance,
        sp,         ev,
        x,          y,
        tolerance,  press != 0,
        0,          tolerance * 1000,
        kLevelNone, static_cast<double*>(scratch),
        bytes / 8,  nullptr,
        0,          false};
  // Without a scale base stays 0, so images, cells and responses are skipped and only pixel tests
  // run.
  if (sp->hasScale != 0) {
    PixelToData(sp, x, y, &ev->x, &ev->y);
    ev->x1 = ev->x;
    ev->y1 = ev->y;
    h.base = 0x2D;
    ev->flags = h.base;
  }
  int32_t marker = 0;
  if (!FindSectionInList(list, length, subplot, &marker)) return false;
  ElementCursor cursor{list, length, marker};
  ListElement e;
  // The section starts with its own marker, which is skipped here; the next marker ends the
  // section.
  if (marker < length && list[marker] == CodeDouble(ElementCode::kSectionMarker)) (void)NextElement(&cursor, &e);
  bool laidOut = false;
  while (NextElement(&cursor, &e) && e.code != ElementCode::kSectionMarker) {
    switch (e.code) {
      case ElementCode::kLegend:
        if (HitLegend(&h, e, device, context)) return true;
        continue;
      case ElementCode::kTabStops:
        ReadTabStops(e, &h.tabs, &h.tabCount);
        continue;
      case ElementCode::kVertControls:
        h.vertical = e.n >= 1 && e.data[0] != 0;
        continue;
      default:
        break;
    }
    // Only elements with an id of zero or more can be hit; a NaN id fails the test too.
    if (!(e.id >= 0)) continue;
    // Vertical controls are sliders only: the renderer lays out nothing else.
    if (h.vertical && e.code >= ElementCode::kPushButton && e.code <= ElementCode::kTextField) continue;
    if (IsControl(e.code) && ControlNeedsLayout(e)) {
      // The renderer fills the geometry; a section drawn only once in layout
      // mode has it too. The list and the scratch may move meanwhile.
      int32_t at = marker;
      // Layout runs at most once per call. A second control needing layout, or a marker no longer
      // at its place, makes the whole test fail.
      if (laidOut || list[marker] != CodeDouble(ElementCode::kSectionMarker) ||
          !DrawSubplotSection(block, instance, &at, true, device, context))
        return false;
      laidOut = true;
      GetRuntimeScratchMemory(block, &scratch, &bytes);
      h.scratch = static_cast<double*>(scratch);
      h.room = bytes / 8;
      if (!FindBlock(store, instance, &list, &length)) return false;
      // The walk starts again over the moved list, with nothing hit yet.
      cursor = ElementCursor{list, length, marker};
      ListElement skip;
      (void)NextElement(&cursor, &skip);
      h.tabs = nullptr;
      h.tabCount = 0;
      h.vertical = false;
      h.best = tolerance * 1000;
      h.level = kLevelNone;
      ev->element = ev->item = ev->index = -1;
      // Everything taken before layout is dropped, since it may point into the old list or
      // scratch.
      ev->flags = h.base;
      continue;
    }
    switch (e.code) {
      case ElementCode::kCurve:
      case ElementCode::kParamCurve:
      case ElementCode::kCurve3:
        HitVertices(&h, e);
        break;
      case ElementCode::kLine:
        HitLine(&h, e);
        break;
      case ElementCode::kCircles:
        HitCircles(&h, e);
        break;
      case ElementCode::kBars:
        HitBars(&h, e);
        break;
      case ElementCode::kImage:
        HitImage(&h, e);
        break;
      case ElementCode::kPcolor:
        HitCells(&h, e);
        break;
      case ElementCode::kActiveRegion:
        HitRegion(&h, e);
        break;
      case ElementCode::kBodeMagTf:
      case ElementCode::kBodePhaseTf:
      case ElementCode::kDBodeMagTf:
      case ElementCode::kDBodePhaseTf:
        HitResponse(&h, e);
        break;
      default:
        if (IsControl(e.code)) HitControl(&h, e, list);
        break;
    }
  }
  // Shift is added even when nothing was hit. A true result only means the section was walked;
  // whether something was hit shows in the flags.
  if (shift != 0) ev->flags |= kEventShift;
  return true;
}
