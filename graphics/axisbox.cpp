// The axis box of a 3-D subplot: the three faces of the data box behind the
// data, filled and outlined, with grid lines and tick marks on them, and the
// numeric labels and axis names beside the box's outer edges. Points behind a
// perspective camera have no pixel; the outline borrows a neighbour's instead,
// and every other mark with such an end is skipped.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/axiswalk.h"
#include "graphics/renderer.h"
#include "graphics/subplotinternal.h"

namespace {

bool Finite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

struct Box {
  const SubplotRecord* r;
  BoxGeometry3D g;
  const DrawingDevice* device;
  void* context;

  // The data point with coordinate u on axis i, v on (i + 1) mod 3, w on (i + 2) mod 3.
  void Pixel(int i, double u, double v, double w, double* px, double* py) const {
    double p[3];
    p[i] = u, p[(i + 1) % 3] = v, p[(i + 2) % 3] = w;
    double depth;
    DataToPixel(r, &p[0], &p[1], &p[2], 1, px, py, &depth);
  }
  void Segment(int i, double u0, double v0, double w0, double u1, double v1, double w1, const PlotStyle* style) const {
    double x[2], y[2];
    Pixel(i, u0, v0, w0, &x[0], &y[0]);
    Pixel(i, u1, v1, w1, &x[1], &y[1]);
    if (!Finite(x[0], y[0]) || !Finite(x[1], y[1])) return;
    device->polyline(x, y, 2, style, context);
  }
  // Marks along the axis: the whole axis length in pixels, one mark per pixel at most.
  int64_t Limit(int i) const { return AxisMarkLimit(g.scale[i] * std::fabs(g.hi[i] - g.lo[i])); }
  // Data units along axis i that make `pixels` pixels, toward the corner from the opposite side.
  double Inward(int i, double pixels) const {
    const double d = std::isnan(g.scale[i]) ? pixels * g.perPixel[i] : pixels / g.scale[i];
    return g.corner[i] >= g.opposite[i] ? d : -d;
  }
};

}  // namespace

BoxGeometry3D ComputeAxisBox3D(const SubplotRecord* r) {
  BoxGeometry3D g;
  for (int a = 0; a < 3; ++a) GetViewLimits(r, a, &g.lo[a], &g.hi[a]);
  const bool perspective = IsPerspective(r);
  for (int i = 0; i < 3; ++i) {
    const bool above = perspective ? r->position[i] >= r->target[i] : r->position[i] >= 0;
    g.corner[i] = above ? g.lo[i] : g.hi[i];
    g.opposite[i] = above ? g.hi[i] : g.lo[i];
  }
  double p[7][3];
  for (int i = 0; i < 3; ++i) {
    double* a = p[2 * i];
    double* b = p[2 * i + 1];
    std::copy(g.corner, g.corner + 3, a);
    a[i] = g.opposite[i];
    std::copy(g.opposite, g.opposite + 3, b);
    b[(i + 2) % 3] = g.corner[(i + 2) % 3];
  }
  std::copy(p[0], p[0] + 3, p[6]);
  for (int k = 0; k < 7; ++k) {
    double depth;
    DataToPixel(r, &p[k][0], &p[k][1], &p[k][2], 1, &g.outlineX[k], &g.outlineY[k], &depth);
  }
  // Behind the camera: the point before's pixel, the sixth's for the first.
  const bool sixth = Finite(g.outlineX[5], g.outlineY[5]);
  if (!Finite(g.outlineX[0], g.outlineY[0])) {
    g.outlineX[0] = sixth ? g.outlineX[5] : 0;
    g.outlineY[0] = sixth ? g.outlineY[5] : 0;
  }
  for (int k = 1; k < 7; ++k) {
    if (Finite(g.outlineX[k], g.outlineY[k])) continue;
    g.outlineX[k] = g.outlineX[k - 1];
    g.outlineY[k] = g.outlineY[k - 1];
  }
  double cx, cy, depth;
  DataToPixel(r, &g.corner[0], &g.corner[1], &g.corner[2], 1, &cx, &cy, &depth);
  for (int i = 0; i < 3; ++i) {
    // A span past the largest double is stepped along in parts. Far from 0
    // a millionth of the span may not move the corner (eight units near
    // 1e15): the step is the one taken, of a larger part where need be.
    double q[3] = {g.corner[0], g.corner[1], g.corner[2]};
    double step = 0;
    for (double part : {1e-6, 1e-3, 1.0}) {
      double want = part * (g.opposite[i] - g.corner[i]);
      if (std::isinf(want)) want = part * g.opposite[i] - part * g.corner[i];
      q[i] = g.corner[i] + want;
      step = q[i] - g.corner[i];
      if (step != 0) break;
    }
    double qx, qy;
    DataToPixel(r, &q[0], &q[1], &q[2], 1, &qx, &qy, &depth);
    const double pixels = std::hypot(qx - cx, qy - cy);
    g.scale[i] = pixels / std::fabs(step);
    g.perPixel[i] = std::fabs(step) / pixels;
    if (!std::isfinite(g.scale[i]) || !(g.scale[i] > 0)) g.scale[i] = NAN;
    if (!std::isfinite(g.perPixel[i]) || !(g.perPixel[i] > 0)) g.perPixel[i] = NAN;
  }
  return g;
}

void DrawAxisBox3D(const SubplotRecord* r, const PlotStyle* frameStyle, const PlotStyle* gridStyle,
                   const PlotStyle* fillStyle, const DrawingDevice* device, void* context) {
  if (device == nullptr || device->polyline == nullptr) return;
  const Box b{r, ComputeAxisBox3D(r), device, context};
  const BoxGeometry3D& g = b.g;
  device->polyline(g.outlineX, g.outlineY, 7, fillStyle, context);
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    b.Segment(i, g.lo[i], g.corner[j], g.corner[k], g.hi[i], g.corner[j], g.corner[k], gridStyle);
  }
  const int32_t options = GetPlotOptions(r);
  for (int i = 0; i < 3; ++i) {
    const bool ticks = (options & (kOptionTicksX << (kOptionAxisShift * i))) != 0,
               grid = (options & (kOptionGridX << (kOptionAxisShift * i))) != 0;
    if ((!ticks && !grid) || std::isnan(g.scale[i])) continue;
    const double s = r->scaleFactors[i], hi = g.hi[i] * s;
    TickChoice t;
    if (!ChooseAxisTicks(g.lo[i] * s, hi, hi, r->tickSpacing / g.scale[i] * s, 6 * r->characterWidth / g.scale[i] * s,
                         &t, false)) {
      continue;
    }
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    const double *c = g.corner, *o = g.opposite;
    if (grid) {
      WalkLinear(t.firstMajor, t.majorStep, hi, b.Limit(i), [&](double v) {
        b.Segment(i, v / s, o[j], c[k], v / s, c[j], c[k], gridStyle);
        b.Segment(i, v / s, c[j], o[k], v / s, c[j], c[k], gridStyle);
      });
    }
    if (ticks) {
      auto mark = [&](double v, double length) {
        b.Segment(i, v / s, o[j], c[k], v / s, o[j] + b.Inward(j, length), c[k], frameStyle);
        b.Segment(i, v / s, c[j], o[k], v / s, c[j], o[k] + b.Inward(k, length), frameStyle);
      };
      WalkLinear(t.firstMinor, t.minorStep, hi, b.Limit(i), [&](double v) { mark(v, r->minorTickLength); });
      WalkLinear(t.firstMajor, t.majorStep, hi, b.Limit(i), [&](double v) { mark(v, r->majorTickLength); });
    }
  }
}

void DrawAxisLabels3D(const SubplotRecord* r, const PlotStyle* frameStyle, const PlotStyle*,
                      const DrawingDevice* device, void* context) {
  if (device == nullptr || device->polyline == nullptr) return;
  const Box b{r, ComputeAxisBox3D(r), device, context};
  const BoxGeometry3D& g = b.g;
  device->polyline(g.outlineX, g.outlineY, 7, frameStyle, context);
  if (device->text == nullptr) return;
  const int32_t options = GetPlotOptions(r);
  const double cw = r->characterWidth, ch = r->characterHeight;
  for (int i = 0; i < 3; ++i) {
    if ((options & (kOptionTickLabelsX << (kOptionAxisShift * i))) == 0 || std::isnan(g.scale[i])) continue;
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    const double *c = g.corner, *o = g.opposite;
    const uint8_t* name = r->axisName[i];
    const int32_t nameLength = int32_t(strnlen(reinterpret_cast<const char*>(name), sizeof r->axisName[i]));

    double ex[2], ey[2];
    b.Pixel(i, c[i], c[j], c[k], &ex[0], &ey[0]);
    b.Pixel(i, o[i], c[j], c[k], &ex[1], &ey[1]);
    const bool horizontal = std::fabs(ey[1] - ey[0]) <= std::fabs(ex[1] - ex[0]);
    const double s = r->scaleFactors[i];
    const double limit = g.hi[i] * s;
    const double labelSpacing = (horizontal ? 6 * cw : 2 * std::fabs(ch)) / g.scale[i] * s;
    // Labels along an edge drawn across the picture stand side by side and
    // take the room of their digits; along any other they stand one above
    // the other, a line apart, whatever their digits.
    const LabelMeasure measure{device, context, std::fabs(g.scale[i] / s), cw, 3, b.Limit(i)};
    const double tickSpacing = r->tickSpacing / g.scale[i] * s;
    TickChoice t;
    if (horizontal ? !ChooseMeasuredAxisTicks(g.lo[i] * s, limit, limit, tickSpacing, labelSpacing, measure, &t)
                   : !ChooseAxisTicks(g.lo[i] * s, limit, limit, tickSpacing, labelSpacing, &t)) {
      continue;
    }
    // The labels stand one character outside the far edge of the face.
    const double a = o[j] - b.Inward(j, cw);
    double p0x, p0y, p1x, p1y, p2x, p2y;
    b.Pixel(i, t.firstLabel / s, a, c[k], &p0x, &p0y);
    b.Pixel(i, t.firstLabel / s, o[j], c[k], &p1x, &p1y);
    b.Pixel(i, (t.firstLabel + t.labelStep) / s, o[j], c[k], &p2x, &p2y);
    const double dx = p2x - p1x, dy = p1y - p2y;
    const bool side = dx * p1y + dy * p1x < dx * p0y + dy * p0x;
    int32_t align;
    if (std::fabs(p2y - p1y) <= std::fabs(dx)) {
      align = (((ch > 0) != side) != (dx > 0)) ? 4 : 8;
    } else {
      align = dy <= 0 ? int32_t(side) + 1 : int32_t(!side) + 1;
    }
    // How far the labels reach from the edge: across it by their widest
    // width when they stand beside it, their height when above or below.
    double reach = 0;
    WalkLabels(t.firstLabel, t.labelStep, limit, b.Limit(i), [&](double v) {
      double px, py;
      b.Pixel(i, v / s, a, c[k], &px, &py);
      if (!Finite(px, py)) return;
      char buf[kAxisLabelBytes];
      const int32_t n = FormatAxisLabel(v, t.labelStep, 3, buf);
      const auto* text = reinterpret_cast<const uint8_t*>(buf);
      device->text(px, py, text, n, align, nullptr, context);
      if (nameLength == 0) return;
      double w = n * cw, h = std::fabs(ch);
      if (device->textExtent != nullptr) device->textExtent(text, n, &w, &h, context);
      reach = std::max(reach, align <= 2 ? w + cw : std::fabs(h));
    });
    // The name stands beside the middle of the edge, past the labels, so
    // that it takes no label's place.
    double px, py;
    b.Pixel(i, (g.lo[i] + g.hi[i]) / 2, a, c[k], &px, &py);
    const double down = ch > 0 ? 1 : -1;  // the screen's downward pixel direction
    px += align == 1 ? reach : align == 2 ? -reach : 0;
    py += align == 4 ? down * reach : align == 8 ? -down * reach : 0;
    if (nameLength > 0 && Finite(px, py)) device->text(px, py, name, nameLength, align, nullptr, context);
  }
}
