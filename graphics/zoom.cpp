// Zooming, panning and locking a subplot's limits. A user gesture leaves the
// axes it touched fixed, so later display recomputations keep them.
#include <cmath>
#include <utility>

#include "graphics/subplot.h"
#include "graphics/subplotinternal.h"

namespace {

// New limits must be finite, and positive on a logarithmic axis; a log pan or
// zoom-out can overflow, and then the gesture changes nothing.
bool UsableLimits(double lo, double hi, bool logarithmic) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
  return !logarithmic || (lo > 0 && hi > 0);
}

// Modes 2, the mapping without padding over exactly these limits, modes 3.
void FixAxes(SubplotRecord* r, bool x, bool y) {
  if (x) r->mode[0] = kAxisSet;
  if (y) r->mode[1] = kAxisSet;
  ComputePixelMapping(r, false, 0);
  if (x) r->mode[0] = kAxisFixed;
  if (y) r->mode[1] = kAxisFixed;
}

// Records the span once per axis, from the limits at the first zoom check. Zooming is then bounded
// to 1/20 and 20 times that span; for example, a span of 10 gives 0.5 and 200.
void RecordSpan(SubplotRecord* r, int axis, double lo, double hi) {
  if (r->spanRecorded[axis] != 0 || r->mode[axis] <= 0) return;
  r->smallestSpan[axis] = 0.05 * (hi - lo);
  r->largestSpan[axis] = 20 * (hi - lo);
  r->spanRecorded[axis] = 1;
}

bool SpanAllowed(const SubplotRecord* r, int axis, double lo, double hi, bool zoomIn) {
  if (r->spanRecorded[axis] == 0) return true;
  // The 1% margin refuses a step that would end right at a bound. With a smallest span of 0.5, a
  // span of 0.505 gives 0.49995, so zooming in is refused.
  return zoomIn ? (hi - lo) * 0.99 > r->smallestSpan[axis] : (hi - lo) * 1.01 < r->largestSpan[axis];
}

// A drag shorter than a fiftieth of the plot's extent counts as a click. On a 400-pixel-wide plot,
// any drag under 8 pixels is a click.
bool IsClick(double extent, double a, double b) { return std::fabs(extent) > 50 * std::fabs(a - b); }

// Halfway to c: the arithmetic mean, or the geometric one on a log axis.
double Halfway(double limit, double c, bool logarithmic) {
  return logarithmic ? std::sqrt(limit * c) : (limit + c) / 2;
}

// The visible edges reflected through c; on a log axis the stored limits in log space.
void ZoomOutLimits(double visibleLo, double visibleHi, double c, bool logarithmic, double* lo, double* hi) {
  // On a log axis, lo*lo/c doubles the log distance from c. For example, lo 1 and c 10 give 0.1.
  // Linear example: visible 0..10 with c 4 gives -4..16.
  if (logarithmic) {
    *lo = *lo * *lo / c;
    *hi = *hi * *hi / c;
  } else {
    *lo = 2 * visibleLo - c;
    *hi = 2 * visibleHi - c;
  }
}

void Order(double* a, double* b) {
  if (*a > *b) std::swap(*a, *b);
}

// A pair of limits that is a range: ordered and finite. An infinite end
// (scale([0 Inf])) would stretch the axis as far as doubles reach and leave
// the data in a corner; like a NaN or a reversed pair, it leaves the axis
// as it was.
bool IsRange(double lo, double hi) { return lo < hi && std::isfinite(lo) && std::isfinite(hi); }

}  // namespace

// Each axis takes new limits only when it is not already fixed and they form a range; a locked or
// gesture-fixed axis ignores them. X and y then forget their recorded zoom spans, so the next zoom
// check records spans from the new limits.
void SetSubplotLimits(SubplotRecord* r, double xMin, double xMax, double yMin, double yMax, double zMin, double zMax) {
  const double lows[3] = {xMin, yMin, zMin};
  const double highs[3] = {xMax, yMax, zMax};
  int32_t kept[3];
  bool given[3];
  for (int a = 0; a < 3; ++a) {
    // The given test depends on mode values being ordered: any mode below kAxisFixed accepts new
    // limits.
    given[a] = r->mode[a] < kAxisFixed && IsRange(lows[a], highs[a]);
    if (given[a]) {
      r->minimum[a] = lows[a];
      r->maximum[a] = highs[a];
      r->mode[a] = kAxisSet;
      if (a < 2) r->spanRecorded[a] = 0;
    }
    kept[a] = r->mode[a];
    // Axes without new limits are fixed only for this mapping, so the 0.04 padding pass keeps
    // their current limits.
    if (!given[a]) r->mode[a] = kAxisFixed;
  }
  ComputePixelMapping(r, true, 0.04);
  for (int a = 0; a < 3; ++a) r->mode[a] = kept[a];
}

bool CanZoomSubplot(SubplotRecord* r, bool zoomIn) {
  double xlo = r->minimum[0], xhi = r->maximum[0];
  // Equal stored limits carry no span, so the visible range is read from the plot rectangle's
  // edges instead.
  if (xlo == xhi) {
    PixelToData(r, r->plotRect[0], 0, &xlo, nullptr);
    PixelToData(r, r->plotRect[1], 0, &xhi, nullptr);
  }
  double ylo = r->minimum[1], yhi = r->maximum[1];
  if (ylo == yhi) {
    // plotRect[3] gives the low y value and plotRect[2] the high one.
    PixelToData(r, 0, r->plotRect[3], nullptr, &ylo);
    PixelToData(r, 0, r->plotRect[2], nullptr, &yhi);
  }
  RecordSpan(r, 0, xlo, xhi);
  RecordSpan(r, 1, ylo, yhi);
  return SpanAllowed(r, 0, xlo, xhi, zoomIn) && SpanAllowed(r, 1, ylo, yhi, zoomIn);
}

bool CanZoomXAxis(SubplotRecord* r, bool zoomIn) {
  // Unlike CanZoomSubplot, this uses the stored limits even when they are equal.
  RecordSpan(r, 0, r->minimum[0], r->maximum[0]);
  return SpanAllowed(r, 0, r->minimum[0], r->maximum[0], zoomIn);
}

void ZoomSubplotToRect(SubplotRecord* r, double px0, double px1, double py0, double py1) {
  if (r->hasScale == 0 || !CanZoomSubplot(r, true)) return;
  const double* p = r->plotRect;
  // If either axis moved only a little, the gesture counts as a click, not a rectangle.
  bool click = IsClick(p[1] - p[0], px0, px1) || IsClick(p[3] - p[2], py0, py1);
  if (r->is3D != 0) {
    if (click) ZoomCamera(r, 2);
  } else {
    double xlo, xhi, ylo, yhi;
    // A click halves each span around the clicked point. With x limits 0..10 and a click at 4, the
    // new limits are 2..7.
    if (click) {
      double cx, cy;
      PixelToData(r, (px0 + px1) / 2, (py0 + py1) / 2, &cx, &cy);
      xlo = Halfway(r->minimum[0], cx, IsLogX(r));
      xhi = Halfway(r->maximum[0], cx, IsLogX(r));
      ylo = Halfway(r->minimum[1], cy, IsLogY(r));
      yhi = Halfway(r->maximum[1], cy, IsLogY(r));
    } else {
      PixelToData(r, px0, py0, &xlo, &ylo);
      PixelToData(r, px1, py1, &xhi, &yhi);
      Order(&xlo, &xhi);
      Order(&ylo, &yhi);
    }
    // Returning here leaves both the limits and the modes unchanged.
    if (!UsableLimits(xlo, xhi, IsLogX(r)) || !UsableLimits(ylo, yhi, IsLogY(r))) return;
    r->minimum[0] = xlo;
    r->maximum[0] = xhi;
    r->minimum[1] = ylo;
    r->maximum[1] = yhi;
  }
  FixAxes(r, true, true);
}

void ZoomXAxisToRange(SubplotRecord* r, double px0, double px1) {
  if (r->hasScale == 0 || !CanZoomXAxis(r, true)) return;
  double lo, hi;
  // Only the x drag decides between click and range; y limits and mode stay as they were.
  if (IsClick(r->plotRect[1] - r->plotRect[0], px0, px1)) {
    double c;
    PixelToData(r, (px0 + px1) / 2, 0, &c, nullptr);
    lo = Halfway(r->minimum[0], c, IsLogX(r));
    hi = Halfway(r->maximum[0], c, IsLogX(r));
  } else {
    PixelToData(r, px0, 0, &lo, nullptr);
    PixelToData(r, px1, 0, &hi, nullptr);
    Order(&lo, &hi);
  }
  if (!UsableLimits(lo, hi, IsLogX(r))) return;
  r->minimum[0] = lo;
  r->maximum[0] = hi;
  FixAxes(r, true, false);
}

void ZoomOutSubplotAt(SubplotRecord* r, double px, double py) {
  if (r->hasScale == 0 || !CanZoomSubplot(r, false)) return;
  if (r->is3D != 0) {
    // A 3D zoom-out returns without fixing any axis.
    ZoomCamera(r, 0.5);
    return;
  }
  const double* p = r->plotRect;
  double cx, cy, left, bottom, right, top;
  PixelToData(r, px, py, &cx, &cy);
  // The low corner pairs pixel x plotRect[0] with pixel y plotRect[3], and the high corner pairs
  // plotRect[1] with plotRect[2].
  PixelToData(r, p[0], p[3], &left, &bottom);
  PixelToData(r, p[1], p[2], &right, &top);
  double xlo = r->minimum[0], xhi = r->maximum[0], ylo = r->minimum[1], yhi = r->maximum[1];
  ZoomOutLimits(left, right, cx, IsLogX(r), &xlo, &xhi);
  ZoomOutLimits(bottom, top, cy, IsLogY(r), &ylo, &yhi);
  if (!UsableLimits(xlo, xhi, IsLogX(r)) || !UsableLimits(ylo, yhi, IsLogY(r))) return;
  r->minimum[0] = xlo;
  r->maximum[0] = xhi;
  r->minimum[1] = ylo;
  r->maximum[1] = yhi;
  FixAxes(r, true, true);
}

void ZoomOutXAxisAt(SubplotRecord* r, double px) {
  if (r->hasScale == 0 || !CanZoomXAxis(r, false)) return;
  double c, left, right;
  PixelToData(r, px, 0, &c, nullptr);
  PixelToData(r, r->plotRect[0], 0, &left, nullptr);
  PixelToData(r, r->plotRect[1], 0, &right, nullptr);
  double lo = r->minimum[0], hi = r->maximum[0];
  ZoomOutLimits(left, right, c, IsLogX(r), &lo, &hi);
  if (!UsableLimits(lo, hi, IsLogX(r))) return;
  r->minimum[0] = lo;
  r->maximum[0] = hi;
  FixAxes(r, true, false);
}

namespace {

// The limits of one axis shifted by a pixel displacement; false when they
// leave the finite (or, on a logarithmic axis, the positive) numbers.
bool PanLimits(const SubplotRecord* r, double d, double scale, bool logarithmic, int axis, double* lo, double* hi) {
  // The shift is in data units, or natural-log units on a log axis. For example, d 30 at scale 10
  // shifts limits 0..10 to -3..7.
  double shift = d / scale;
  *lo = r->minimum[axis];
  *hi = r->maximum[axis];
  if (logarithmic) {
    // Multiplying both limits by exp(-shift) keeps their ratio, so the span in log space is
    // unchanged.
    double factor = std::exp(-shift);
    *lo *= factor;
    *hi *= factor;
  } else {
    *lo -= shift;
    *hi -= shift;
  }
  return UsableLimits(*lo, *hi, logarithmic);
}

}  // namespace

void PanSubplotByPixels(SubplotRecord* r, double dx, double dy) {
  if (r->hasScale == 0) return;
  double xlo, xhi, ylo, yhi;
  // Both axes are computed before anything is stored, so a failure on either axis leaves the
  // limits, offsets and modes untouched.
  if (!PanLimits(r, dx, r->xScale, IsLogX(r), 0, &xlo, &xhi) ||
      !PanLimits(r, dy, r->yScale, IsLogY(r), 1, &ylo, &yhi)) {
    return;
  }
  // No pixel mapping is recomputed here; the offsets accumulate the drag in pixels.
  r->xOffset += dx;
  r->yOffset += dy;
  r->minimum[0] = xlo;
  r->maximum[0] = xhi;
  r->minimum[1] = ylo;
  r->maximum[1] = yhi;
  r->mode[0] = kAxisFixed;
  r->mode[1] = kAxisFixed;
}

void PanXAxisByPixels(SubplotRecord* r, double dx) {
  if (r->hasScale == 0) return;
  double lo, hi;
  if (!PanLimits(r, dx, r->xScale, IsLogX(r), 0, &lo, &hi)) return;
  r->xOffset += dx;
  r->minimum[0] = lo;
  r->maximum[0] = hi;
  r->mode[0] = kAxisFixed;
}

void LockSubplotLimits(SubplotRecord* r) {
  if (r->hasScale == 0) return;
  // Locks all three axes, including z.
  for (int32_t& m : r->mode) m = kAxisFixed;
}

void UnlockSubplotLimits(SubplotRecord* r) {
  for (int32_t& m : r->mode) {
    // Only fixed axes become set; every other mode stays. The camera flag is raised even when
    // there is no scale.
    if (m == kAxisFixed) m = kAxisSet;
  }
  r->cameraFlags |= kCameraAutoZoom;
}

// The z mode is not checked.
bool IsSubplotLocked(const SubplotRecord* r) { return r->mode[0] == kAxisFixed && r->mode[1] == kAxisFixed; }
bool IsXAxisLocked(const SubplotRecord* r) { return r->mode[0] == kAxisFixed; }

void GetLockedLimits(const SubplotRecord* r, double* xLow, double* xHigh, double* yLow, double* yHigh) {
  // Each pair is written only when both its pointers are non-null, and it reads 0..0 unless that
  // axis is fixed.
  if (xLow != nullptr && xHigh != nullptr) {
    *xLow = *xHigh = 0;
    if (r->mode[0] == kAxisFixed) GetVisibleXRange(r, xLow, xHigh);
  }
  if (yLow != nullptr && yHigh != nullptr) {
    *yLow = *yHigh = 0;
    if (r->mode[1] == kAxisFixed) GetVisibleYRange(r, yLow, yHigh);
  }
}

void SetFixedLimits3D(SubplotRecord* r, double xMin, double xMax, double yMin, double yMax, double zMin, double zMax) {
  const double lows[3] = {xMin, yMin, zMin};
  const double highs[3] = {xMax, yMax, zMax};
  bool given[3];
  for (int a = 0; a < 3; ++a) {
    // Unlike SetSubplotLimits, a fixed axis here still takes new limits, and the mapping gets no
    // padding.
    given[a] = IsRange(lows[a], highs[a]);
    if (!given[a]) continue;
    r->minimum[a] = lows[a];
    r->maximum[a] = highs[a];
    r->mode[a] = kAxisSet;
  }
  ComputePixelMapping(r, false, 0);
  for (int a = 0; a < 3; ++a) {
    // Only axes given new limits end fixed; the rest keep the mode that shaped the mapping.
    if (given[a]) r->mode[a] = kAxisFixed;
  }
}

void SetFixedLimits(SubplotRecord* r, double xMin, double xMax, double yMin, double yMax) {
  // A z range of 0..0 is not a range, so the z axis keeps its limits and mode.
  SetFixedLimits3D(r, xMin, xMax, yMin, yMax, 0, 0);
}
