// The mapping of a subplot's data to pixels: per axis linear or logarithmic on
// the plot rectangle in 2-D, through the view matrix in 3-D; the automatic
// limits that plots widen, and the pixel rectangle that the layout gives.
#include <algorithm>
#include <cmath>
#include <limits>

#include "graphics/renderer.h"
#include "graphics/subplot.h"
#include "graphics/subplotinternal.h"

namespace {

// The offset holds the pixel of the base only to its own rounding, a part
// in 2^53 of the base times the scale: an axis at least 2^-47 of its base
// long keeps that within 1/64 of the axis, less than the padding of an
// automatic one. So data far from 0 that a double tells apart spread over
// the axis (a second of time stamps near 1.7e9, eight units near 1e15),
// and narrower ones lie in a part of it instead of leaving the plot.
constexpr double kLeastSpanOfBase = 0x1p-47;

// One axis of the 2-D mapping. ends[0] is where the minimum goes, ends[1]
// where the maximum goes (for y the bottom row, then the top).
void MapAxis(double minimum, double maximum, bool logarithmic, double m, double f, const double* ends, double* offset,
             double* scale) {
  double base = minimum;
  double span;
  if (logarithmic) {
    // Limits without a positive value would take the logarithm of a value
    // <= 0: show the decade 1 to 10 instead.
    if (!(maximum > 0)) {
      base = 0;
      span = std::log(10.0);
    } else {
      const double lo = std::max(minimum, maximum * m);
      base = std::log(lo);
      // A ratio of 1.000001 at least, as 1e-6 of the values of an automatic
      // linear axis of 1 and more. The span of a narrow ratio comes from
      // the difference, which the ratio would round away.
      const double hi = std::max(maximum, lo + 1e-6 * std::min(lo, 1.0));
      span = hi < 2 * lo ? std::log1p((hi - lo) / lo) : std::log(hi / lo);
      span = std::max(span, kLeastSpanOfBase * std::fabs(base));
    }
  } else {
    // Data of picoseconds fill the axis rather than lying along 0 of an
    // axis a microsecond long.
    const double least = std::max(LeastAxisSpan(minimum, maximum, m), kLeastSpanOfBase * std::fabs(minimum));
    span = std::max(maximum, minimum + least) - minimum;
  }
  double s = (ends[1] - ends[0]) * (1 - f) / span;
  // Limits of both signs near the largest double: their span overflows,
  // the span of their halves does not.
  if (std::isinf(span) && std::isfinite(minimum) && std::isfinite(maximum)) {
    s = (ends[1] - ends[0]) * (1 - f) / 2 / (maximum / 2 - minimum / 2);
  }
  *scale = s == 0 ? 1e-30 : s;
  *offset = ends[0] * (1 - f / 2) + ends[1] * f / 2 - base * s;
}

bool SameScale(double a, double b) { return std::fabs(a / b - 1) <= 0.001; }

// Data that all lie at one value would be mapped over the minimum span, every
// tick label reading that value and the data on the frame's edge. Such an
// automatic axis opens around the value instead: from 0 to twice it (a
// logarithmic one a decade either side), or -1 to 1 around 0. One value is
// a spread within the rounding of arithmetic (a billionth of the values)
// that is also below the least span: a second of time stamps near 1.7e9 is
// a second wide, not one value. The limits themselves stay what the data gave.
void OpenFlatAxis(bool logarithmic, double m, double* minimum, double* maximum) {
  const double lo = *minimum, hi = *maximum;
  if (!(hi >= lo)) return;
  const double spread = hi - lo;
  if (!(spread <= 1e-9 * std::max(std::fabs(lo), std::fabs(hi)) && spread < LeastAxisSpan(lo, hi, m))) return;
  const double centre = lo + (hi - lo) / 2;
  if (logarithmic) {
    if (!(centre > 0)) return;
    *minimum = centre / 10;
    *maximum = centre * 10;
    return;
  }
  const double half = centre == 0 ? 1.0 : std::max(std::fabs(centre), m / 2);
  *minimum = centre - half;
  *maximum = centre + half;
}

}  // namespace

bool IsLogX(const SubplotRecord* r) { return (r->scaleFlags & (kScaleLogX | kScaleDecibelX)) != 0; }
bool IsLogY(const SubplotRecord* r) { return (r->scaleFlags & (kScaleLogY | kScaleDecibelY)) != 0; }

void GetViewLimits(const SubplotRecord* r, int axis, double* lo, double* hi) {
  *lo = r->minimum[axis];
  *hi = r->maximum[axis];
  if (r->mode[axis] != kAxisAutomatic) return;
  // An axis of a 3-D view whose data had no finite value (surf(NaN(3)))
  // has no limits yet; its box would span -1e30 to 1e30 reversed and
  // collapse to a line. It lies flat at 0, as a plot without z does.
  if (r->is3D != 0 && *lo > *hi) *lo = *hi = 0;
  // A 3-D view maps every axis linearly.
  const bool logarithmic = r->is3D == 0 && (axis == 0 ? IsLogX(r) : axis == 1 && IsLogY(r));
  OpenFlatAxis(logarithmic, 1e-6, lo, hi);
}

void ComputePixelMapping(SubplotRecord* r, bool automatic, double padding) {
  if (!(r->maximum[0] >= r->minimum[0])) {
    r->xOffset = 0;
    r->xScale = 1e-9;
    r->yOffset = 0;
    r->yScale = 1e-9;
    return;
  }
  if (r->is3D != 0 && r->mode[2] < kAxisFixed) {
    ComputeView3D(r);
    r->hasScale = 1;
    return;
  }
  double m = automatic ? 1e-6 : 1e-24;
  const double* p = r->plotRect;
  for (int a = 0; a < 2; ++a) {
    if (r->mode[a] >= kAxisFixed) continue;
    const bool logarithmic = a == 0 ? IsLogX(r) : IsLogY(r);
    double lo = r->minimum[a], hi = r->maximum[a];
    if (automatic) GetViewLimits(r, a, &lo, &hi);
    // For y the bottom row comes first, then the top.
    const double ends[2] = {a == 0 ? p[0] : p[3], a == 0 ? p[1] : p[2]};
    MapAxis(lo, hi, logarithmic, m, padding, ends, a == 0 ? &r->xOffset : &r->yOffset,
            a == 0 ? &r->xScale : &r->yScale);
  }
  r->hasScale = 1;
  if ((r->scaleFlags & kScaleEqual) != 0) EqualizeScales(r);
}

void EqualizeScales(SubplotRecord* r) {
  if (r->mode[0] >= kAxisFixed || r->mode[1] >= kAxisFixed) return;
  bool xLarger = std::fabs(r->xScale) > std::fabs(r->yScale);
  double* scale = xLarger ? &r->xScale : &r->yScale;
  double* offset = xLarger ? &r->xOffset : &r->yOffset;
  double other = std::fabs(xLarger ? r->yScale : r->xScale);
  double centre = xLarger ? (r->plotRect[0] + r->plotRect[1]) / 2 : (r->plotRect[2] + r->plotRect[3]) / 2;
  double next = *scale > 0 ? other : -other;
  *offset = centre - (centre - *offset) * next / *scale;
  *scale = next;
}

void SetSubplotPixelRect(SubplotRecord* r, double left, double right, double top, double bottom) {
  double ch = r->characterHeight;
  if ((top > bottom && ch > 0) || (top <= bottom && ch < 0)) ch = -ch;
  double next[4] = {left, right, top, bottom};
  if ((r->plotOptions & kOptionMargin) != 0) {
    next[0] = left + r->margins[0] * r->characterWidth;
    next[1] = right - r->margins[1] * r->characterWidth;
    next[2] = top + r->margins[2] * ch;
    next[3] = bottom - r->margins[3] * ch;
  }
  const double* old = r->plotRect;
  r->subplotRect[0] = left;
  r->subplotRect[1] = right;
  r->subplotRect[2] = top;
  r->subplotRect[3] = bottom;
  // A minimised window: keep the last real plot rectangle and the fixed
  // axes' mapping, so that restoring it rescales from there.
  if (next[1] == next[0] || next[3] == next[2] || old[1] == old[0] || old[3] == old[2]) return;
  r->characterHeight = ch;
  double rx, ry;
  if ((r->scaleFlags & kScaleEqual) != 0) {
    double s = (std::fabs(next[1] - next[0]) + std::fabs(next[3] - next[2])) /
               (std::fabs(old[1] - old[0]) + std::fabs(old[3] - old[2]));
    rx = (old[1] - old[0]) * (next[1] - next[0]) < 0 ? -s : s;
    ry = (old[2] - old[3]) * (next[2] - next[3]) < 0 ? -s : s;
  } else {
    rx = (next[1] - next[0]) / (old[1] - old[0]);
    ry = (next[3] - next[2]) / (old[3] - old[2]);
  }
  if (r->mode[0] >= kAxisFixed) {
    r->xOffset = (next[0] + next[1]) / 2 - rx * ((old[0] + old[1]) / 2 - r->xOffset);
    r->xScale *= rx;
  }
  if (r->mode[1] >= kAxisFixed) {
    r->yOffset = (next[2] + next[3]) / 2 - ry * ((old[2] + old[3]) / 2 - r->yOffset);
    r->yScale *= ry;
  }
  std::copy(next, next + 4, r->plotRect);
  ComputePixelMapping(r, true, 0.04);
}

void SetSubplotMargins(SubplotRecord* r, double left, double right, double top, double bottom) {
  r->margins[0] = left;
  r->margins[1] = right;
  r->margins[2] = top;
  r->margins[3] = bottom;
  SetSubplotPixelRect(r, r->subplotRect[0], r->subplotRect[1], r->subplotRect[2], r->subplotRect[3]);
  r->metricsStale = 0;
}

void GetSubplotPixelRect(const SubplotRecord* r, double* left, double* right, double* top, double* bottom) {
  if (left != nullptr) *left = r->subplotRect[0];
  if (right != nullptr) *right = r->subplotRect[1];
  if (top != nullptr) *top = r->subplotRect[2];
  if (bottom != nullptr) *bottom = r->subplotRect[3];
}

void GetMarginSize(const SubplotRecord* r, double* width, double* height) {
  if (width != nullptr) *width = 2 * (r->margins[0] + r->margins[1]) * r->characterWidth;
  if (height != nullptr) *height = 2 * (r->margins[2] + r->margins[3]) * std::fabs(r->characterHeight);
}

bool IsPixelYAxisDownward(const SubplotRecord* r) { return r->plotRect[2] <= r->plotRect[3]; }

namespace {

// Only finite values count: one infinite value would make the span infinite
// and leave nothing of the data visible, so it is a gap in the limits as it is
// in the drawing. Limits not yet given (the minimum above the maximum, 1e30
// against -1e30) start at the first value: data beyond 1e30 would otherwise
// stretch the axis back to it.
void Widen(SubplotRecord* r, int axis, double v) {
  if (!std::isfinite(v)) return;
  if (r->minimum[axis] > r->maximum[axis]) r->minimum[axis] = r->maximum[axis] = v;
  r->minimum[axis] = std::min(r->minimum[axis], v);
  r->maximum[axis] = std::max(r->maximum[axis], v);
}

// Widens `axis` with `values`; with a set or fixed other axis only the points
// whose other value lies within its limits count.
void ExtendAxis(SubplotRecord* r, int axis, const double* values, int other, const double* others, int64_t count) {
  bool filter = others != nullptr && r->mode[other] >= kAxisSet;
  for (int64_t i = 0; i < count; ++i) {
    if (filter && !(r->minimum[other] <= others[i] && others[i] <= r->maximum[other])) continue;
    Widen(r, axis, values[i]);
  }
  r->mode[axis] = kAxisAutomatic;
}

}  // namespace

void ExtendAutoLimits(SubplotRecord* r, const double* x, const double* y, const double* z, int64_t count) {
  if (x != nullptr && r->mode[0] <= kAxisAutomatic) ExtendAxis(r, 0, x, 1, y, count);
  if (y != nullptr && r->mode[1] <= kAxisAutomatic) ExtendAxis(r, 1, y, 0, x, count);
  if (r->mode[2] <= kAxisAutomatic) {
    if (z != nullptr) {
      for (int64_t i = 0; i < count; ++i) Widen(r, 2, z[i]);
    } else {
      // A flat plot lies in the plane z = 0.
      r->minimum[2] = std::min(r->minimum[2], 0.0);
      r->maximum[2] = std::max(r->maximum[2], 0.0);
    }
    r->mode[2] = kAxisAutomatic;
  }
  ComputePixelMapping(r, true, 0.04);
}

namespace {

// Linear or logarithmic; on a logarithmic axis a value <= 0 after the first
// point takes the previous pixel, so that a curve stays connected. Far from 0
// (an offset of 2^40 pixels and more) the product of scale and value is far
// larger than a pixel and so is its rounding: there a fused product and sum
// rounds once, at the pixel, and a logarithm, whose rounding near 1e15 is
// wider than eight units of the value, is taken from a value c that every
// call picks alike (the one at pixel 0), so that c's own rounding moves every
// pixel the same way. Nearer, the plain sums stay: their last bits decide
// where a line clipped at the plot's edge starts, and pictures hold them.
void MapValues(const double* in, int64_t count, bool logarithmic, double offset, double scale, double* out) {
  const bool far = !(std::fabs(offset) < 0x1p40);
  if (!logarithmic) {
    for (int64_t i = 0; i < count; ++i) out[i] = far ? std::fma(scale, in[i], offset) : offset + scale * in[i];
    return;
  }
  const double c = far ? std::exp(-offset / scale) : 0;
  const bool fromC = c > 0 && std::isfinite(c);
  const double pixelOfC = fromC ? std::fma(scale, std::log(c), offset) : offset;
  double previous = 0;
  for (int64_t i = 0; i < count; ++i) {
    const double v = in[i];
    double p;
    if (i > 0 && !(v > 0)) {
      p = previous;
    } else if (fromC && v > 0.5 * c && v < 2 * c) {
      p = pixelOfC + scale * std::log1p((v - c) / c);
    } else {
      p = offset + scale * std::log(v);
    }
    out[i] = p;
    previous = p;
  }
}

}  // namespace

// The view's rows apply to the scaled point's offset from the camera (from
// the target in an orthographic view, whose depth then adds the stored -1)
// rather than to the point and their translations: so data far from 0 keep
// their differences, each offset rounded once, and depths stay near the box,
// as the depth sort's floats need them (near 1.7e9 a float's step is 128).
void ProjectPoint(const SubplotRecord* r, double x, double y, double z, double* a, double* b, double* depth) {
  const bool perspective = r->orthographic == 0;
  const double* from = perspective ? r->position : r->target;
  const double* s = r->axisScale;
  const double q[3] = {std::fma(x, s[0], -from[0]), std::fma(y, s[1], -from[1]), std::fma(z, s[2], -from[2])};
  const double* v = r->view;
  *a = v[0] * q[0] + v[1] * q[1] + v[2] * q[2];
  *b = v[4] * q[0] + v[5] * q[1] + v[6] * q[2];
  *depth = v[8] * q[0] + v[9] * q[1] + v[10] * q[2] + (perspective ? 0 : v[11]);
}

bool ProjectToPixel(const SubplotRecord* r, double x, double y, double z, double* px, double* py, double* depth) {
  double a, b, d;
  ProjectPoint(r, x, y, z, &a, &b, &d);
  bool perspective = r->orthographic == 0;
  if (perspective && !(d < 0)) {
    // Behind the camera: no pixel.
    *px = *py = *depth = NAN;
    return false;
  }
  double w = perspective ? d : r->view[11];
  *px = r->xOffset - a * r->xScale / w;
  *py = r->yOffset - b * r->yScale / w;
  *depth = d;
  return true;
}

void DataToPixel(const SubplotRecord* r, const double* x, const double* y, const double* z, int64_t count, double* outX,
                 double* outY, double* outDepth) {
  if (r->is3D != 0) {
    for (int64_t i = 0; i < count; ++i) {
      double px, py, depth;
      ProjectToPixel(r, x[i], y[i], z != nullptr ? z[i] : 0.0, &px, &py, &depth);
      outX[i] = px;
      outY[i] = py;
      if (z != nullptr && outDepth != nullptr) outDepth[i] = depth;
    }
    return;
  }
  if (x != nullptr) MapValues(x, count, IsLogX(r), r->xOffset, r->xScale, outX);
  if (y != nullptr) MapValues(y, count, IsLogY(r), r->yOffset, r->yScale, outY);
  if (outDepth != nullptr) std::fill(outDepth, outDepth + count, 0.0);
}

void DataToPixelPerAxis(const SubplotRecord* r, const double* x, const double* y, const double* z, int64_t count,
                        double* outX, double* outY) {
  if (r->is3D != 0) {
    if (x == nullptr || y == nullptr || z == nullptr) return;
    for (int64_t i = 0; i < count; ++i) {
      double a, b, d;
      ProjectPoint(r, x[i], y[i], z[i], &a, &b, &d);
      double w = r->orthographic == 0 ? d : r->view[11];
      outX[i] = a * r->xScale / w;
      outY[i] = b * r->yScale / w;
    }
    return;
  }
  for (int64_t i = 0; i < count; ++i) {
    if (x != nullptr) outX[i] = r->xScale * (IsLogX(r) ? std::log(x[i]) : x[i]);
    if (y != nullptr) outY[i] = r->yScale * (IsLogY(r) ? std::log(y[i]) : y[i]);
  }
}

bool LineToPixel(const SubplotRecord* r, double a, double b, double c, double* pa, double* pb, double* pc) {
  if (a == 0 && b == 0) {
    *pa = *pb = *pc = 0;
    return false;
  }
  if (a == 0) {
    double v = c / b;
    *pa = 0;
    *pb = 1;
    MapValues(&v, 1, IsLogY(r), r->yOffset, r->yScale, pc);
  } else if (b == 0) {
    double v = c / a;
    *pa = 1;
    *pb = 0;
    MapValues(&v, 1, IsLogX(r), r->xOffset, r->xScale, pc);
  } else {
    *pa = a / r->xScale;
    *pb = b / r->yScale;
    *pc = c + *pa * r->xOffset + *pb * r->yOffset;
  }
  return true;
}

void PixelToData(const SubplotRecord* r, double px, double py, double* x, double* y) {
  if (x != nullptr) {
    double v = (px - r->xOffset) / r->xScale;
    *x = IsLogX(r) ? std::exp(v) : v;
  }
  if (y != nullptr) {
    double v = (py - r->yOffset) / r->yScale;
    *y = IsLogY(r) ? std::exp(v) : v;
  }
}

void PixelDeltaToData(const SubplotRecord* r, double dx, double dy, double* x, double* y) {
  if (x != nullptr) *x = IsLogX(r) ? std::exp(dx / r->xScale) : dx / r->xScale;
  if (y != nullptr) *y = IsLogY(r) ? std::exp(dy / r->yScale) : dy / r->yScale;
}

namespace {

// A visible end past the largest double (limits near it, widened by the
// padding) is taken at the largest double.
double Finite(double v) {
  const double most = std::numeric_limits<double>::max();
  return std::clamp(v, -most, most);
}

}  // namespace

void GetVisibleXRange(const SubplotRecord* r, double* low, double* high) {
  double lo = r->minimum[0], hi = r->maximum[0];
  if (std::fabs(r->xScale) <= 1e9) {
    PixelToData(r, r->plotRect[0], 0, &lo, nullptr);
    PixelToData(r, r->plotRect[1], 0, &hi, nullptr);
    if (std::isnan(lo)) lo = r->minimum[0];
    if (std::isnan(hi)) hi = r->maximum[0];
    lo = Finite(lo);
    hi = Finite(hi);
  }
  if (low != nullptr) *low = lo;
  if (high != nullptr) *high = hi;
}

void GetVisibleYRange(const SubplotRecord* r, double* low, double* high) {
  double lo = r->minimum[1], hi = r->maximum[1];
  if (std::fabs(r->yScale) <= 1e9) {
    PixelToData(r, 0, r->plotRect[3], nullptr, &lo);
    PixelToData(r, 0, r->plotRect[2], nullptr, &hi);
    if (std::isnan(lo)) lo = r->minimum[1];
    if (std::isnan(hi)) hi = r->maximum[1];
    lo = Finite(lo);
    hi = Finite(hi);
  }
  if (low != nullptr) *low = lo;
  if (high != nullptr) *high = hi;
}

bool HaveSameScale(const SubplotRecord* a, const SubplotRecord* b, bool xOnly) {
  if (((a->scaleFlags ^ b->scaleFlags) & kScaleMappingX) != 0 || !SameScale(a->xScale, b->xScale) ||
      std::fabs((a->xOffset - a->plotRect[0]) - (b->xOffset - b->plotRect[0])) > 0.1) {
    return false;
  }
  if (xOnly) return true;
  return ((a->scaleFlags ^ b->scaleFlags) & kScaleMappingY) == 0 && SameScale(a->yScale, b->yScale) &&
         std::fabs((a->yOffset - a->plotRect[2]) - (b->yOffset - b->plotRect[2])) <= 0.1;
}

void TranslateBetweenSubplots(const SubplotRecord* from, const SubplotRecord* to, double* px, double* py) {
  if (px != nullptr) *px += to->plotRect[0] - from->plotRect[0];
  if (py != nullptr) *py += to->plotRect[2] - from->plotRect[2];
}
