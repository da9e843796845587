// The backgrounds of control-design diagrams: the z-plane and s-plane grids,
// the Hall chart of Nyquist diagrams and the Nichols chart, their single
// curves, and the gain map of a root-locus design, an image of a gain measure
// over the complex plane. Every loop here has a bound fixed before it starts.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graphics/renderer.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

bool LogAxes(const SubplotRecord* r) { return (r->scaleFlags & (kScaleLogX | kScaleLogY)) != 0; }

// A circle in data units; none on logarithmic axes, where it would not be round.
void Circle(const SubplotRecord* r, double cx, double cy, double radius, const PlotStyle* style,
            const DrawingDevice* device, void* context) {
  if (LogAxes(r)) return;
  DrawDataCircle(r, cx, cy, radius, style, device, context);
}

void DrawUnitCircle(const SubplotRecord* r, const PlotStyle* style, const DrawingDevice* device, void* context) {
  Circle(r, 0, 0, 1, style, device, context);
}

// Up to 16 data points as one polyline per run of finite pixel points (a
// point of a logarithmic axis at or below 0 breaks the line); `shift` is
// taken off every pixel x. Far points are pulled in as the renderer does, so
// the device never sees coordinates beyond the reach of its arithmetic.
constexpr int kMaxPoints = 16;
void Stroke(const SubplotRecord* r, const double* x, const double* y, int n, double shift, const PlotStyle* style,
            const DrawingDevice* device, void* context) {
  double px[kMaxPoints], py[kMaxPoints];
  n = std::min(n, kMaxPoints);
  DataToPixel(r, x, y, nullptr, n, px, py, nullptr);
  const double bound = 100 * (std::fabs(r->plotRect[1] - r->plotRect[0]) + std::fabs(r->plotRect[3] - r->plotRect[2]));
  for (int i = 0; i < n; ++i) {
    px[i] -= shift;
    if (!std::isfinite(px[i]) || !std::isfinite(py[i])) continue;
    if (std::fabs(px[i]) > bound) {
      const double f = bound / (std::fabs(px[i]) + std::fabs(py[i]));
      px[i] *= f;
      py[i] *= f;
    } else if (std::fabs(py[i]) > bound) {
      py[i] = std::copysign(bound, py[i]);
    }
  }
  int i = 0;
  while (i < n) {
    int j = i;
    while (j < n && std::isfinite(px[j]) && std::isfinite(py[j])) ++j;
    if (j - i >= 2) device->polyline(px + i, py + i, j - i, style, context);
    i = std::max(j, i + 1);
  }
}

// The polyline and its mirror image in the real axis.
void StrokeMirrored(const SubplotRecord* r, const double* x, const double* y, int n, const PlotStyle* style,
                    const DrawingDevice* device, void* context) {
  Stroke(r, x, y, n, 0, style, device, context);
  double ny[kMaxPoints];
  for (int i = 0; i < n && i < kMaxPoints; ++i) ny[i] = -y[i];
  Stroke(r, x, ny, n, 0, style, device, context);
}

// The damping family of a grid: 1/a, 2/a, ... summed step by step; the bound
// 0.9999 keeps out the a-th sum, which rounds a hair below 1. Nothing for a
// count that is not positive.
template <typename F>
void DampingFamily(int32_t a, F draw) {
  if (a <= 0) return;
  const double step = 1.0 / a;
  for (double zeta = step; zeta < 0.9999; zeta += step) draw(zeta);
}

// One M contour of the Nichols chart as 16 (phase, magnitude) points per
// half, drawn for every period k by moving the pixel x by k pixel lengths of 2 pi.
struct NicholsPeriods {
  double first;  // kmin
  int count;
  double period;  // pixels per 2 pi
};

void StrokePeriods(const SubplotRecord* r, const NicholsPeriods& p, const double* phase, const double* magnitude,
                   const PlotStyle* style, const DrawingDevice* device, void* context) {
  for (int j = 0; j < p.count; ++j) {
    Stroke(r, phase, magnitude, kMaxPoints, (p.first + j) * p.period, style, device, context);
  }
}

// The half drawn, then its mirror about -pi (phase -> -2 pi - phase).
void StrokeNicholsHalf(const SubplotRecord* r, const NicholsPeriods& p, double* phase, const double* magnitude,
                       const PlotStyle* style, const DrawingDevice* device, void* context) {
  StrokePeriods(r, p, phase, magnitude, style, device, context);
  for (int i = 0; i < kMaxPoints; ++i) phase[i] = -2 * kPi - phase[i];
  StrokePeriods(r, p, phase, magnitude, style, device, context);
}

// A count or index read from element data: -1 unless a whole number in [0, limit].
int64_t Whole(double v, int64_t limit) {
  if (!(v >= 0) || v != std::trunc(v) || v > double(limit)) return -1;
  return int64_t(v);
}

struct Rgb {
  uint8_t r, g, b;
};

Rgb FixedScaleColour(double k) {
  if (std::isnan(k) || k <= 0.01) return {0, 0, 0};
  if (k <= 0.25) return {0, 0, 255};
  if (k <= 1) return {102, 102, 255};
  if (k <= 4) return {204, 204, 204};
  return {255, 255, 255};
}

}  // namespace

// ---------------------------------------------------------------------------
// The z-plane

void DrawZPlaneFrequencyCurve(const SubplotRecord* r, double omega, const PlotStyle* style, const DrawingDevice* device,
                              void* context) {
  if (device->polyline == nullptr) return;
  // The quarter circle |s| = omega of the left half plane under z = e^s.
  double x[16], y[16];
  x[0] = std::cos(omega);
  y[0] = std::sin(omega);
  for (int i = 1; i <= 14; ++i) {
    const double phi = i * kPi / 30;
    const double m = std::exp(-omega * std::sin(phi)), theta = omega * std::cos(phi);
    x[i] = m * std::cos(theta);
    y[i] = m * std::sin(theta);
  }
  x[15] = std::exp(-omega);
  y[15] = 0;
  StrokeMirrored(r, x, y, 16, style, device, context);
}

void DrawZPlaneDampingCurve(const SubplotRecord* r, double zeta, const PlotStyle* style, const DrawingDevice* device,
                            void* context) {
  if (device->polyline == nullptr || !(zeta >= 0 && zeta <= 1)) return;
  if (zeta == 1) {
    const double x[2] = {0, 1}, y[2] = {0, 0};
    Stroke(r, x, y, 2, 0, style, device, context);
    return;
  }
  // A logarithmic spiral from 1: 0.05 radian per step; the angle passes pi
  // within 63 steps (or the point underflows to 0), so the bound never bites.
  const double f = std::exp(-0.05 * zeta / std::sqrt(1 - zeta * zeta));
  const double c = f * std::cos(0.05), s = f * std::sin(0.05);
  double x[16] = {1}, y[16] = {0};
  int n = 1;
  for (int step = 0; step < 1000; ++step) {
    const double px = x[n - 1], py = y[n - 1];
    if (step > 0 && py <= 0 && px <= 0) break;
    double nx = c * px - s * py, ny = c * py + s * px;
    if (ny < 0) {
      nx = px + (nx - px) * py / (py - ny);
      ny = 0;
    }
    x[n] = nx;
    y[n] = ny;
    ++n;
    if (n == 16 || ny == 0) {
      StrokeMirrored(r, x, y, n, style, device, context);
      x[0] = nx;
      y[0] = ny;
      n = 1;
    }
  }
}

void DrawZPlaneGrid(const SubplotRecord* r, int32_t a, int32_t b, const PlotStyle* style, bool full,
                    const DrawingDevice* device, void* context) {
  if (device->polyline == nullptr) return;
  DrawUnitCircle(r, style, device, context);
  if (!full) return;
  DampingFamily(a, [&](double zeta) { DrawZPlaneDampingCurve(r, zeta, style, device, context); });
  if (b <= 0) return;
  const double step = kPi / b;
  for (double omega = step; omega <= kPi; omega += step) DrawZPlaneFrequencyCurve(r, omega, style, device, context);
}

// ---------------------------------------------------------------------------
// The s-plane

void DrawSPlaneFrequencyCircle(const SubplotRecord* r, double omega, const PlotStyle* style,
                               const DrawingDevice* device, void* context) {
  if (device->polyline == nullptr) return;
  Circle(r, 0, 0, omega, style, device, context);
}

void DrawSPlaneDampingRays(const SubplotRecord* r, double zeta, const PlotStyle* style, const DrawingDevice* device,
                           void* context) {
  if (device->polyline == nullptr) return;
  if (zeta == 0) {
    DrawVerticalLineAt(r, 0, style, device, context);
    return;
  }
  double x0;
  GetVisibleXRange(r, &x0, nullptr);
  const double y0 = std::sqrt(1 - zeta * zeta) / zeta * x0;
  // Beyond 1 (or NaN) there is no such pair of rays: not the lone origin either.
  if (!std::isfinite(y0)) return;
  const double x[3] = {x0, 0, x0}, y[3] = {-y0, 0, y0};
  Stroke(r, x, y, 3, 0, style, device, context);
}

void DrawSPlaneGrid(const SubplotRecord* r, int32_t a, int32_t count, const PlotStyle* style, bool full,
                    const DrawingDevice* device, void* context) {
  if (device->polyline == nullptr) return;
  DrawVerticalLineAt(r, 0, style, device, context);
  if (!full) return;
  DampingFamily(a, [&](double zeta) { DrawSPlaneDampingRays(r, zeta, style, device, context); });
  // The circles reach the left edge in steps of a tenth of pi * 10^m.
  double e;
  GetVisibleXRange(r, &e, nullptr);
  e = std::fabs(e);
  if (!(e > 0) || !std::isfinite(e) || count <= 0) return;
  // The doubles span some 630 decades; a subnormal f may stop moving, hence the bound.
  double f = kPi;
  for (int i = 0; i < 700 && e < kPi && f > e; ++i) f /= 10;
  for (int i = 0; i < 700 && f < e; ++i) f *= 10;
  for (int32_t i = 1; i <= count; ++i) Circle(r, 0, 0, f * i / count, style, device, context);
}

// ---------------------------------------------------------------------------
// The Hall chart: circles of constant closed-loop magnitude M and phase N.

void DrawHallGrid(const SubplotRecord* r, const PlotStyle* style, bool full, const DrawingDevice* device,
                  void* context) {
  if (device->polyline == nullptr || device->ellipse == nullptr) return;
  DrawUnitCircle(r, style, device, context);
  DrawHorizontalLineAt(r, 0, style, device, context);
  if (!full) return;
  // Circles much smaller or larger than the view are left out.
  double x0, x1, y0, y1;
  GetSubplotLimits(r, &x0, &x1, &y0, &y1, nullptr, nullptr);
  const double h = (x1 - x0 + y1 - y0) * 0.1;
  auto fits = [h](double radius) { return h < radius && radius < 25 * h; };
  // M = 1: Re G = -1/2.
  DrawVerticalLineAt(r, -0.5, style, device, context);
  for (double m : {0.2, 0.5, 0.8}) {
    const double radius = std::fabs(m / (1 - m * m));
    if (!fits(radius)) continue;
    for (double v : {m, 1 / m}) Circle(r, v * v / (1 - v * v), 0, radius, style, device, context);
  }
  Circle(r, -0.5, 0, 0.5, style, device, context);
  for (double degrees : {75.0, 60.0, 45.0, 30.0, 20.0, 10.0}) {
    const double phi = degrees * kPi / 180;
    const double radius = 0.5 / std::sin(phi), cy = 0.5 / std::tan(phi);
    if (!fits(radius)) continue;
    Circle(r, -0.5, cy, radius, style, device, context);
    Circle(r, -0.5, -cy, radius, style, device, context);
  }
}

// ---------------------------------------------------------------------------
// The Nichols chart: phase in radians across, magnitude up.

void DrawNicholsContour(const SubplotRecord* r, double m, const PlotStyle* style, const DrawingDevice* device,
                        void* context) {
  if (device->polyline == nullptr) return;
  double x0, x1, y0, y1;
  GetVisibleXRange(r, &x0, &x1);
  GetVisibleYRange(r, &y0, &y1);
  if (!(y1 > 0 && x0 < x1 && y0 < y1)) return;
  // The periods are counted, not stepped, so far-off phases still end.
  const double kmin = x1 <= 0 ? std::floor(-x1 / (2 * kPi)) : 0;
  const double kmax = std::min(std::ceil(-x0 / (2 * kPi)), kmin + 4);
  if (!(kmax >= kmin)) return;
  NicholsPeriods periods{kmin, int(kmax - kmin) + 1, 0};
  const double twoPi = 2 * kPi;
  DataToPixelPerAxis(r, &twoPi, nullptr, nullptr, 1, &periods.period, nullptr);
  if (!std::isfinite(periods.period)) return;

  double phase[16], magnitude[16];
  if (m == 1) {
    // Re G = -1/2, up to the top of the view.
    if (!(y1 >= 0.5)) return;
    const double top = std::sqrt(y1 * y1 - 0.25);
    for (int q = 0; q < 16; ++q) {
      const double v = top > 10 && q <= 14 ? q * q / 22.5 : q * q * top / 225;
      phase[q] = std::atan2(v, -0.5) - 2 * kPi;
      magnitude[q] = std::sqrt(v * v + 0.25);
    }
    StrokeNicholsHalf(r, periods, phase, magnitude, style, device, context);
    return;
  }
  // The M circle of the G plane, centre c and radius R, in two quarters that meet.
  const double c = m * m / (1 - m * m), R = m / (1 - m * m);
  const double wrap = m < 1 ? 2 * kPi : 0;
  for (int half = 0; half < 2; ++half) {
    const double sign = half == 0 ? 1 : -1;
    phase[0] = half == 0 && m < 1 ? -2 * kPi : -kPi;
    magnitude[0] = std::fabs(c + sign * R);
    for (int i = 1; i < 16; ++i) {
      const double t = i * kPi / 30;
      const double re = c + sign * R * std::cos(t), im = R * std::sin(t);
      phase[i] = std::atan2(im, re) - wrap;
      magnitude[i] = std::hypot(re, im);
    }
    StrokeNicholsHalf(r, periods, phase, magnitude, style, device, context);
  }
}

void DrawNicholsGrid(const SubplotRecord* r, const PlotStyle* style, bool full, const DrawingDevice* device,
                     void* context) {
  if (device->polyline == nullptr) return;
  for (int k = 1; k <= 9; k += 2) DrawVerticalLineAt(r, -k * kPi, style, device, context);
  DrawHorizontalLineAt(r, 1, style, device, context);
  if (!full) return;
  for (double m : {4.0, 2.0, std::sqrt(2.0), 1.0, 1 / std::sqrt(2.0), 0.5, 0.25}) {
    DrawNicholsContour(r, m, style, device, context);
  }
}

// ---------------------------------------------------------------------------
// The gain map

double EvaluateGainMap(const double* p, const double* q, int32_t n, double x, double y, double* scratch) {
  // u(s) = (s^(n-1), ..., s, 1), real parts first.
  double* ur = scratch;
  double* ui = scratch + n;
  if (n > 0) {
    ur[n - 1] = 1;
    ui[n - 1] = 0;
    for (int32_t i = n - 2; i >= 0; --i) {
      ur[i] = ur[i + 1] * x - ui[i + 1] * y;
      ui[i] = ur[i + 1] * y + ui[i + 1] * x;
    }
  }
  auto form = [&](const double* left, const double* right) {
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < n; ++j) sum += left[i] * q[int64_t(i) * n + j] * right[j];
    }
    return sum;
  };
  if (y == 0) {
    double value = p[0];
    for (int32_t i = 1; i <= n; ++i) value = value * x + p[i];
    return value * value / form(ur, ur);
  }
  double re = p[0], im = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const double t = re * x - im * y + p[i];
    im = re * y + im * x;
    re = t;
  }
  const double a = form(ur, ur), b = form(ui, ui), c = form(ui, ur);
  return (a * im * im + b * re * re - 2 * c * re * im) / (a * b - c * c);
}

int64_t DrawGainMap(const SubplotRecord* r, const double* data, int32_t length, double* scratch,
                    int64_t scratchLength, const DrawingDevice* device, void* context) {
  if (device->image == nullptr || data == nullptr || length < 1) return 0;
  // {n; P[n + 1]; Q[n x n]; k; threshold[k]; k colours of 3 bytes}, every
  // count held against what the element holds.
  const int64_t n = Whole(data[0], length);
  if (n < 0 || 3 + n + n * n > length) return 0;
  const double* p = data + 1;
  const double* q = p + n + 1;
  const int64_t kAt = 2 + n + n * n;
  const int64_t k = Whole(data[kAt], length);
  if (k < 0 || kAt + 1 + k + (3 * k + 7) / 8 > length) return 0;
  const double* thresholds = data + kAt + 1;
  const uint8_t* colours = reinterpret_cast<const uint8_t*>(thresholds + k);

  double sx = 1, sy = 1;
  if (device->pixelScale != nullptr) device->pixelScale(&sx, &sy, context);
  if (!(sx > 0 && sy > 0 && std::isfinite(sx) && std::isfinite(sy))) return 0;
  double dx, dy;
  PixelDeltaToData(r, sx, sy, &dx, &dy);
  dy = std::fabs(dy);
  // Steps that are not positive and finite would never reach the far edge.
  if (!(dx > 0 && dy > 0 && std::isfinite(dx) && std::isfinite(dy))) return 0;

  double left, right;
  GetVisibleXRange(r, &left, &right);
  int64_t g = 0;
  while (left + double(g) * dx < right) {
    if (g >= INT32_MAX / 3) return 0;  // the planes would be no row of an image
    ++g;
  }
  if (g == 0) return 0;
  // 2n doubles for the evaluation, then the three planes of a row: short of
  // them nothing is drawn, and the caller hears what it takes.
  const int64_t need = 2 * n + (3 * g + 7) / 8;
  if (scratch == nullptr || need > scratchLength) return need;
  uint8_t* red = reinterpret_cast<uint8_t*>(scratch + 2 * n);
  uint8_t* green = red + g;
  uint8_t* blue = green + g;

  double y0, y1;
  GetVisibleYRange(r, &y0, &y1);
  const double top = std::max(std::fabs(y0), std::fabs(y1));
  const double w = y0 * y1 > 0 ? std::min(std::fabs(y0), std::fabs(y1)) : 0;
  double zeroX = left, zeroY = 0, axisY, wPixels;
  DataToPixel(r, &zeroX, &zeroY, nullptr, 1, &zeroX, &axisY, nullptr);
  DataToPixelPerAxis(r, nullptr, &w, nullptr, 1, nullptr, &wPixels);
  if (!std::isfinite(axisY) || !(std::fabs(wPixels) / sy < 1e9)) return 0;
  axisY = std::floor(axisY / sy + 0.5) * sy;
  const double upper = std::min(r->plotRect[2], r->plotRect[3]), lower = std::max(r->plotRect[2], r->plotRect[3]);
  auto inside = [&](double py) { return upper < py && py < lower; };
  // Rows further from the axis than this lie outside the plot on both sides.
  const double reach = std::max(std::fabs(axisY - upper), std::fabs(axisY - lower)) / sy;
  // A device whose image pixels are a vanishing fraction of its units would
  // ask for rows without end.
  if (!(reach < 1 << 24)) return 0;
  const int64_t first = int64_t(std::fabs(wPixels) / sy);

  for (int64_t i = 0;; ++i) {
    double v = w + double(i) * dy;
    const int64_t index = first + i;
    if (!(v < top) || double(index) > reach + 1) break;
    const double below = axisY + double(index) * sy, above = axisY - double(index) * sy;
    const bool drawBelow = inside(below), drawAbove = index > 0 && inside(above);
    if (!drawBelow && !drawAbove) continue;
    // Within a step of the axis, the row is the axis.
    if (v < dy) v = 0;
    for (int64_t c = 0; c < g; ++c) {
      const double K = EvaluateGainMap(p, q, int32_t(n), left + double(c) * dx, v, scratch);
      Rgb rgb{255, 255, 255};
      if (k == 0) {
        rgb = FixedScaleColour(K);
      } else {
        int64_t at = std::isnan(K) ? 0 : k;
        for (int64_t t = 0; t < k && at == k; ++t) {
          if (K < thresholds[t]) at = t;
        }
        if (at < k) rgb = {colours[3 * at], colours[3 * at + 1], colours[3 * at + 2]};
      }
      red[c] = rgb.r;
      green[c] = rgb.g;
      blue[c] = rgb.b;
    }
    const double x = r->plotRect[0];
    if (drawBelow) device->image(x, below, int32_t(g), 1, 1, 1, red, green, blue, context);
    if (drawAbove) device->image(x, above, int32_t(g), 1, 1, 1, red, green, blue, context);
  }
  return 0;
}
