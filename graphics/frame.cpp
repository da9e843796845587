// The decoration of a 2-D subplot: grid lines and polar axes behind the data,
// the frame with its tick marks, numeric labels and axis names in front.
// Tick choices work in displayed units (data value * scale factor); every walk
// is bounded by one mark per pixel of its axis and ends when a step no longer
// moves the value, so axes far from 0 with tiny spans still end.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/values/textformat.h"
#include "graphics/axiswalk.h"
#include "graphics/renderer.h"
#include "graphics/subplotinternal.h"

namespace {

constexpr double kLn10 = 2.302585092994046;
// The step of logarithmic labels: their multipliers have at most two
// significant digits, fewer than the least precision writes.
constexpr double kLogLabelStep = 0;

struct Ctx {
  const SubplotRecord* r;
  const PlotStyle* style;
  const DrawingDevice* device;
  void* context;

  double Left() const { return r->plotRect[0]; }
  double Right() const { return r->plotRect[1]; }
  double Top() const { return r->plotRect[2]; }
  double Bottom() const { return r->plotRect[3]; }
  double PixelX(double v) const {
    double p;
    DataToPixel(r, &v, nullptr, nullptr, 1, &p, nullptr, nullptr);
    return p;
  }
  double PixelY(double v) const {
    double p;
    DataToPixel(r, nullptr, &v, nullptr, 1, nullptr, &p, nullptr);
    return p;
  }
  void Segment(double x0, double y0, double x1, double y1) const {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    const double x[2] = {x0, x1}, y[2] = {y0, y1};
    device->polyline(x, y, 2, style, context);
  }
  // Marks along x: from the bottom and the top edge toward the inside.
  void XMark(double px, double length) const {
    double in = Top() - Bottom() >= 0 ? length : -length;
    Segment(px, Bottom(), px, Bottom() + in);
    Segment(px, Top(), px, Top() - in);
  }
  void YMark(double py, double length) const {
    Segment(Left(), py, Left() + length, py);
    Segment(Right(), py, Right() - length, py);
  }
  void Text(double x, double y, const char* text, int32_t length, int32_t alignment) const {
    if (device->text == nullptr || length <= 0 || !std::isfinite(x) || !std::isfinite(y)) return;
    device->text(x, y, reinterpret_cast<const uint8_t*>(text), length, alignment, nullptr, context);
  }
  void Label(double x, double y, double value, double step, int precision, int32_t alignment) const {
    char buf[kAxisLabelBytes];
    Text(x, y, buf, FormatAxisLabel(value, step, precision, buf), alignment);
  }
  // How the x labels, written with `precision`, are measured on an axis
  // of `perUnit` pixels per displayed unit (per unit of ln on a logarithmic one).
  LabelMeasure XLabels(double perUnit, int precision) const {
    return {device, context, perUnit, r->characterWidth, precision, XLimit()};
  }
  static int64_t Limit(double pixels) { return AxisMarkLimit(pixels); }
  int64_t XLimit() const { return Limit(Right() - Left()); }
  int64_t YLimit() const { return Limit(Bottom() - Top()); }
};

// d * m for the pattern's multipliers, decade after decade, up to `end`;
// `draw` gets the displayed values whose data value lies in [lo, hi]. The
// bounds are widened by a relative 1e-9, as a visible range read back through
// exp(ln(hi)) may end a rounding step short of a decade that it reaches.
template <typename F>
void WalkLog(double d, LogTickPattern p, double lo, double hi, double s, double end, int64_t limit, F draw) {
  constexpr double kSlack = 1e-9;
  lo *= 1 - kSlack;
  hi *= 1 + kSlack;
  end *= 1 + kSlack;
  int i = 0;
  int64_t marks = 0;
  while (d < end) {
    double m = p[i];
    if (m > 0) {
      double t = d * m;
      if (lo <= t / s && t / s <= hi) {
        if (marks++ >= limit) return;
        draw(t);
      }
      ++i;
    } else {
      double next = d * -m;
      if (!(next > d)) return;
      d = next;
      i = 0;
    }
  }
}

// The visible range read back through the mapping may end a rounding step
// inside a tick that lies on the edge; widening it by a relative 1e-9 keeps
// that tick (the bottom label of a dB axis over [0.01, 100] is -40). A
// logarithmic axis narrower than a ratio of e widens by 1e-9 of its span of
// logarithms: near 1.7e9 a relative 1e-9 is wider than a second.
void VisibleRange(const SubplotRecord* r, bool y, double* lo, double* hi) {
  if (y) {
    GetVisibleYRange(r, lo, hi);
  } else {
    GetVisibleXRange(r, lo, hi);
  }
  const bool down = *lo > *hi;
  double* low = down ? hi : lo;
  double* high = down ? lo : hi;
  if (y ? IsLogY(r) : IsLogX(r)) {
    const double e = 1e-9 * std::fmin(1.0, std::fabs(std::log(*hi / *lo)));
    // At least to the next double, as on a linear axis.
    *low = std::fmin(*low * (1 - e), std::nextafter(*low, 0.0));
    *high = std::fmax(*high * (1 + e), std::nextafter(*high, INFINITY));
  } else {
    double e = 1e-9 * std::fabs(*hi - *lo);
    if (std::isinf(e)) e = std::fabs(*hi * 1e-9 - *lo * 1e-9);
    // At least to the next double, as far from 0 1e-9 of the span may not
    // move a bound (a second at 1.7e9); bounds at the largest double stay there.
    const double l = std::fmin(*low - e, std::nextafter(*low, -INFINITY));
    const double h = std::fmax(*high + e, std::nextafter(*high, INFINITY));
    if (std::isfinite(l)) *low = l;
    if (std::isfinite(h)) *high = h;
  }
}

// A logarithmic axis narrower than a ratio of 1.1 holds a mark or two of its
// patterns (1, 1.1, 1.2, ... of a decade) at most, a second of time stamps
// near 1.7e9 none: it is marked and labelled in linear steps, each mark where
// the logarithmic mapping puts its value.
bool LogTicks(const SubplotRecord* r, int32_t flag, double lo, double hi) {
  if ((r->scaleFlags & flag) == 0) return false;
  const double a = std::fmin(lo, hi), b = std::fmax(lo, hi);
  return !(a > 0 && b < 1.1 * a);
}

// Pixels per data unit along an axis of this scale, marked in linear steps:
// on a logarithmic one the fewest, at the visible end farthest from 0.
double PixelsPerUnit(double scale, bool logarithmic, double lo, double hi) {
  return logarithmic ? std::fabs(scale) / std::fmax(std::fabs(lo), std::fabs(hi)) : std::fabs(scale);
}

int32_t NameLength(const uint8_t* field) { return int32_t(strnlen(reinterpret_cast<const char*>(field), 16)); }

double Extent(const Ctx& c, const uint8_t* text, int32_t length, bool height) {
  double w = 0, h = 0;
  c.device->textExtent(text, length, &w, &h, c.context);
  return height ? h : w;
}

// The width of the widest label that `walk` hands to its callback, as the
// device measures it, or 0 where none can be wider than `room` pixels: no
// glyph of a number ('+', 'e', '-', '.') is wider than one and a half
// digits, so the labels of most axes need no measuring.
template <typename Walk>
double WidestLabel(const LabelMeasure& m, double room, Walk walk) {
  if (m.device == nullptr || m.device->textExtent == nullptr) return 0;
  int32_t most = 0;
  walk([&](const char*, int32_t length) { most = std::max(most, length); });
  if (1.5 * m.digit * most <= room) return 0;
  double widest = 0;
  walk([&](const char* text, int32_t length) {
    double w = 0, h = 0;
    m.device->textExtent(reinterpret_cast<const uint8_t*>(text), length, &w, &h, m.context);
    widest = std::max(widest, w);
  });
  return widest;
}

void VerticalLine(const Ctx& c, double x) { c.Segment(c.PixelX(x), c.Bottom(), c.PixelX(x), c.Top()); }
void HorizontalLine(const Ctx& c, double y) { c.Segment(c.Left(), c.PixelY(y), c.Right(), c.PixelY(y)); }

// Pixel y of a dB value w on a decibel axis with scale factor s.
double DecibelPixel(const SubplotRecord* r, double w, double s) {
  return (w * kLn10 / 20 - std::log(s)) * r->yScale + r->yOffset;
}

void PolarGridCircles(const Ctx& c) {
  const SubplotRecord* r = c.r;
  double x0, x1, y0, y1;
  GetVisibleXRange(r, &x0, &x1);
  GetVisibleYRange(r, &y0, &y1);
  double mx = std::max(std::fabs(x0), std::fabs(x1)), my = std::max(std::fabs(y0), std::fabs(y1));
  // The squares of radii near 1e308 overflow, those of radii near 1e-170
  // vanish.
  const double R = std::hypot(mx, my);
  const double sx = r->scaleFactors[0], sy = r->scaleFactors[1];
  TickChoice t;
  if (!ChooseAxisTicks(0, R * sy, 0, r->tickSpacing / std::fabs(r->xScale) * sy,
                       6 * r->characterWidth / std::fabs(r->xScale) * sy, &t)) {
    return;
  }
  int64_t limit = c.XLimit() + c.YLimit();
  for (int64_t k = 1; k <= limit && double(k) * t.minorStep < R * sx; ++k) {
    DrawDataCircle(r, 0, 0, double(k) * t.minorStep / sy, c.style, c.device, c.context);
  }
}

void GridX(const Ctx& c) {
  const SubplotRecord* r = c.r;
  double lo, hi;
  VisibleRange(r, false, &lo, &hi);
  const double s = r->scaleFactors[0];
  if (LogTicks(r, kScaleLogX, lo, hi)) {
    LogTickChoice t;
    if (!ChooseLogAxisTicks(lo * s, hi * s, hi * s, std::exp(r->tickSpacing / std::fabs(r->xScale)),
                            std::exp(6 * r->characterWidth / std::fabs(r->xScale)), &t)) {
      return;
    }
    WalkLog(t.firstDecade, t.minor, lo, hi, s, hi * s, c.XLimit(), [&](double v) { VerticalLine(c, v / s); });
    return;
  }
  const double perUnit = PixelsPerUnit(r->xScale, (r->scaleFlags & kScaleLogX) != 0, lo, hi);
  TickChoice t;
  if (!ChooseAxisTicks(lo * s, hi * s, hi * s, r->tickSpacing / perUnit * s, 6 * r->characterWidth / perUnit * s, &t,
                       false)) {
    return;
  }
  WalkLinear(t.firstMinor, t.minorStep, hi * s, c.XLimit(), [&](double v) { VerticalLine(c, v / s); });
}

void GridY(const Ctx& c) {
  const SubplotRecord* r = c.r;
  double lo, hi;
  VisibleRange(r, true, &lo, &hi);
  const double s = r->scaleFactors[1];
  const double ch = std::fabs(r->characterHeight);
  const bool logarithmic = (r->scaleFlags & kScaleLogY) != 0;
  if (LogTicks(r, kScaleLogY, lo, hi)) {
    LogTickChoice t;
    if (!ChooseLogAxisTicks(lo * s, hi * s, hi * s, std::exp(r->tickSpacing / std::fabs(r->yScale)),
                            std::exp(2 * ch / std::fabs(r->yScale)), &t)) {
      return;
    }
    WalkLog(t.firstDecade, t.minor, lo, hi, s, hi * s, c.YLimit(), [&](double v) { HorizontalLine(c, v / s); });
    return;
  }
  if (!logarithmic && (r->scaleFlags & kScaleDecibelY) != 0) {
    if (!(hi > 0)) return;
    const double g = 20 * std::log10(s), d = r->yScale * kLn10 / 20;
    TickChoice t;
    if (!ChooseAxisTicks(20 * std::log10(lo) + g, 20 * std::log10(hi) + g, 20 * std::log10(hi) + g,
                         r->tickSpacing / std::fabs(d), 2 * std::fabs(ch / d), &t, false)) {
      return;
    }
    // The walk's end in dB: w ln 10 / 20 < ln(hi s).
    WalkLinear(t.firstMinor, t.minorStep, 20 * std::log10(hi * s), c.YLimit(), [&](double w) {
      double py = DecibelPixel(r, w, s);
      c.Segment(c.Left(), py, c.Right(), py);
    });
    return;
  }
  const double perUnit = PixelsPerUnit(r->yScale, logarithmic, lo, hi);
  TickChoice t;
  if (!ChooseAxisTicks(lo * s, hi * s, hi * s, r->tickSpacing / perUnit * s, 2 * ch / perUnit * s, &t, false)) {
    return;
  }
  WalkLinear(t.firstMinor, t.minorStep, hi * s, c.YLimit(), [&](double v) { HorizontalLine(c, v / s); });
}

void PolarLabels(const Ctx& c, int32_t options) {
  const SubplotRecord* r = c.r;
  double x0, x1, y0, y1;
  GetVisibleXRange(r, &x0, &x1);
  GetVisibleYRange(r, &y0, &y1);
  const double sx = r->scaleFactors[0], sy = r->scaleFactors[1];
  const double ch = r->characterHeight, cw = r->characterWidth;
  const bool shown = (options & kOptionMargin) != 0;
  TickChoice t;
  // Signs, not products, say where 0 lies: products of bounds near 1e-170
  // vanish.
  auto opposite = [](double a, double b) { return (a < 0 && b > 0) || (a > 0 && b < 0); };
  auto same = [](double a, double b) { return (a > 0 && b > 0) || (a < 0 && b < 0); };
  if ((options & kOptionTickLabelsX) != 0 && shown && opposite(x0, x1) && (y1 < x1 || same(y0, y1))) {
    if (!ChooseMeasuredAxisTicks(0, x1 * sx, x1 * sx, r->tickSpacing / std::fabs(r->xScale) * sx,
                                 6 * cw / std::fabs(r->xScale) * sx, c.XLabels(std::fabs(r->xScale / sx), 3), &t)) {
      return;
    }
    WalkLinear(t.firstLabel, t.labelStep, x1 * sx, c.XLimit(), [&](double v) {
      c.Label(c.PixelX(v / sx), c.Bottom() + 0.15 * ch, v, t.labelStep, 3, kTextHangsBelow);
    });
  } else if ((options & kOptionTickLabelsY) != 0 && shown && opposite(y0, y1)) {
    if (!ChooseAxisTicks(0, y1 * sy, y1 * sy, r->tickSpacing / std::fabs(r->yScale) * sy,
                         2 * std::fabs(ch / r->yScale) * sy, &t)) {
      return;
    }
    WalkLinear(t.firstLabel, t.labelStep, y1 * sy, c.YLimit(),
               [&](double v) { c.Label(c.Left() - 0.5 * cw, c.PixelY(v / sy), v, t.labelStep, 1, kTextEndsAtPoint); });
  }
}

// The x labels of a logarithmic axis as the device draws them: the least
// ratio between neighbours grows until it holds the widest label and a
// digit's width more.
void ChooseMeasuredLogTicks(double lo, double hi, double s, double f, double g, const LabelMeasure& m,
                            LogTickChoice* t) {
  constexpr int kRounds = 4;
  for (int round = 0;; ++round) {
    ChooseLogAxisTicks(lo * s, hi * s, hi * s, f, g, t);
    if (round == kRounds || !(lo * s > 0) || !std::isfinite(hi * s)) return;
    const double widest = WidestLabel(m, std::log(g) * m.pixelsPerUnit - m.digit, [&](auto label) {
      WalkLog(t->firstDecade, t->label, lo, hi, s, hi * s, m.marks, [&](double v) {
        char buf[kAxisLabelBytes];
        label(buf, FormatAxisLabel(v, kLogLabelStep, m.precision, buf));
      });
    });
    const double need = std::exp((widest + m.digit) / m.pixelsPerUnit);
    if (!(g < need * (1 - 1e-9))) return;
    g = need;
  }
}

// The y axis name, and "[dB]" after it on a decibel axis, stand above the
// plot rectangle, ending where the labels end: the labels keep the whole axis.
void AxisNameAbove(const Ctx& c, double x, bool decibel) {
  const SubplotRecord* r = c.r;
  const int32_t length = NameLength(r->axisName[1]);
  const double y = c.Top() - 0.5 * r->characterHeight;
  const int32_t align = kTextEndsAtPoint | kTextStandsAbove;
  if (decibel) {
    c.Text(x, y, "[dB]", 4, align);
    if (length == 0) return;
    const auto* mark = reinterpret_cast<const uint8_t*>("[dB]");
    x -=
        (c.device->textExtent != nullptr ? Extent(c, mark, 4, false) : 4 * r->characterWidth) + 0.5 * r->characterWidth;
  }
  c.Text(x, y, reinterpret_cast<const char*>(r->axisName[1]), length, align);
}

// The x axis name's line: the one below the numeric labels.
double XNameY(const Ctx& c) { return c.Bottom() + 1.15 * c.r->characterHeight; }

void FrameX(const Ctx& c, int32_t options) {
  const SubplotRecord* r = c.r;
  double lo, hi;
  VisibleRange(r, false, &lo, &hi);
  const double s = r->scaleFactors[0], cw = r->characterWidth, ch = r->characterHeight;
  const bool logarithmic = (r->scaleFlags & kScaleLogX) != 0;
  const bool labels =
      (options & kOptionTickLabelsX) != 0 && (options & kOptionMargin) != 0 && c.device->text != nullptr;
  const double labelY = c.Bottom() + 0.15 * ch;
  const double minorLength = r->minorTickLength, majorLength = r->majorTickLength;

  if (LogTicks(r, kScaleLogX, lo, hi)) {
    LogTickChoice t;
    ChooseMeasuredLogTicks(lo, hi, s, std::exp(r->tickSpacing / std::fabs(r->xScale)),
                           std::exp(6 * cw / std::fabs(r->xScale)), c.XLabels(std::fabs(r->xScale), 3), &t);
    if (!(lo * s > 0) || !std::isfinite(hi * s)) return;
    WalkLog(t.firstDecade, t.minor, lo, hi, s, hi * s, c.XLimit(),
            [&](double v) { c.XMark(c.PixelX(v / s), minorLength); });
    WalkLog(t.firstDecade, t.major, lo, hi, s, hi * s, c.XLimit(),
            [&](double v) { c.XMark(c.PixelX(v / s), majorLength); });
    if (!labels) return;
    WalkLog(t.firstDecade, t.label, lo, hi, s, hi * s, c.XLimit(),
            [&](double v) { c.Label(c.PixelX(v / s), labelY, v, kLogLabelStep, 3, kTextHangsBelow); });
  } else {
    const double perUnit = PixelsPerUnit(r->xScale, logarithmic, lo, hi);
    TickChoice t;
    if (!ChooseMeasuredAxisTicks(lo * s, hi * s, hi * s, r->tickSpacing / perUnit * s, 6 * cw / perUnit * s,
                                 c.XLabels(perUnit / s, 3), &t)) {
      return;
    }
    WalkLinear(t.firstMinor, t.minorStep, hi * s, c.XLimit(), [&](double v) { c.XMark(c.PixelX(v / s), minorLength); });
    WalkLinear(t.firstMajor, t.majorStep, hi * s, c.XLimit(), [&](double v) { c.XMark(c.PixelX(v / s), majorLength); });
    if (!labels) return;
    WalkLabels(t.firstLabel, t.labelStep, hi * s, c.XLimit(),
               [&](double v) { c.Label(c.PixelX(v / s), labelY, v, t.labelStep, 3, kTextHangsBelow); });
  }
  c.Text(c.Right(), XNameY(c), reinterpret_cast<const char*>(r->axisName[0]), NameLength(r->axisName[0]),
         kTextEndsAtPoint | kTextHangsBelow);
}

void FrameY(const Ctx& c, int32_t options) {
  const SubplotRecord* r = c.r;
  double lo, hi;
  VisibleRange(r, true, &lo, &hi);
  const double s = r->scaleFactors[1], cw = r->characterWidth, ch = r->characterHeight;
  const bool logarithmic = (r->scaleFlags & kScaleLogY) != 0;
  const bool decibel = !logarithmic && (r->scaleFlags & kScaleDecibelY) != 0;
  const bool labels =
      (options & kOptionTickLabelsY) != 0 && (options & kOptionMargin) != 0 && c.device->text != nullptr;
  const double labelX = c.Left() - 0.5 * cw;
  const double minorLength = r->minorTickLength, majorLength = r->majorTickLength;

  if (decibel) {
    if (!(hi > 0)) return;
    const double g = 20 * std::log10(s), d = r->yScale * kLn10 / 20;
    const double top = 20 * std::log10(hi) + g;
    TickChoice t;
    if (!ChooseAxisTicks(20 * std::log10(lo) + g, top, top, r->tickSpacing / std::fabs(d), 2 * std::fabs(ch / d), &t)) {
      return;
    }
    const double end = 20 * std::log10(hi * s);
    WalkLinear(t.firstMinor, t.minorStep, end, c.YLimit(),
               [&](double w) { c.YMark(DecibelPixel(r, w, s), minorLength); });
    WalkLinear(t.firstMajor, t.majorStep, end, c.YLimit(),
               [&](double w) { c.YMark(DecibelPixel(r, w, s), majorLength); });
    if (!labels) return;
    WalkLabels(t.firstLabel, t.labelStep, top, c.YLimit(),
               [&](double w) { c.Label(labelX, (w - g) * d + r->yOffset, w, t.labelStep, 1, kTextEndsAtPoint); });
    AxisNameAbove(c, labelX, true);
    return;
  }
  if (LogTicks(r, kScaleLogY, lo, hi)) {
    LogTickChoice t;
    ChooseLogAxisTicks(lo * s, hi * s, hi * s, std::exp(r->tickSpacing / std::fabs(r->yScale)),
                       std::exp(2 * std::fabs(ch) / std::fabs(r->yScale)), &t);
    if (!(lo * s > 0) || !std::isfinite(hi * s)) return;
    WalkLog(t.firstDecade, t.minor, lo, hi, s, hi * s, c.YLimit(),
            [&](double v) { c.YMark(c.PixelY(v / s), minorLength); });
    WalkLog(t.firstDecade, t.major, lo, hi, s, hi * s, c.YLimit(),
            [&](double v) { c.YMark(c.PixelY(v / s), majorLength); });
    if (!labels) return;
    WalkLog(t.firstDecade, t.label, lo, hi, s, hi * s, c.YLimit(),
            [&](double v) { c.Label(labelX, c.PixelY(v / s), v, kLogLabelStep, 3, kTextEndsAtPoint); });
  } else {
    const double perUnit = PixelsPerUnit(r->yScale, logarithmic, lo, hi);
    TickChoice t;
    // Labels one line high, two lines apart, keep a line between them
    // whatever their digits: only side by side do digits take room.
    if (!ChooseAxisTicks(lo * s, hi * s, hi * s, r->tickSpacing / perUnit * s, 2 * std::fabs(ch) / perUnit * s, &t)) {
      return;
    }
    WalkLinear(t.firstMinor, t.minorStep, hi * s, c.YLimit(), [&](double v) { c.YMark(c.PixelY(v / s), minorLength); });
    WalkLinear(t.firstMajor, t.majorStep, hi * s, c.YLimit(), [&](double v) { c.YMark(c.PixelY(v / s), majorLength); });
    if (!labels) return;
    WalkLabels(t.firstLabel, t.labelStep, hi * s, c.YLimit(),
               [&](double v) { c.Label(labelX, c.PixelY(v / s), v, t.labelStep, 1, kTextEndsAtPoint); });
  }
  AxisNameAbove(c, labelX, false);
}

}  // namespace

int32_t FormatAxisLabel(double value, double step, int precision, char* buffer) {
  // Seventeen significant digits read back as the value itself.
  constexpr int kMostPrecision = 16;
  NumberFormat format;
  format.leftJustify = true;
  for (int p = precision;; ++p) {
    int length = 0;
    FormatDouble(buffer, &length, value, p, 'K', kAxisLabelBytes, format);
    if (!(step > 0) || !std::isfinite(value) || p >= std::max(precision, kMostPrecision)) return length;
    double read = 0;
    const auto r = std::from_chars(buffer, buffer + length, read);
    if (r.ec == std::errc() && std::fabs(read - value) < step / 2) return length;
    // Past the least precision the digits are those asked for: the noise
    // cut of the plain conversion would drop the very digit that tells
    // 1000.0001 from 1000.
    format.fullPrecision = true;
  }
}

bool ChooseMeasuredAxisTicks(double lo, double hi, double labelLimit, double minTickSpacing, double minLabelSpacing,
                             const LabelMeasure& m, TickChoice* t) {
  // Each round takes a coarser step, whose labels are no wider: a few reach it.
  constexpr int kRounds = 4;
  double spacing = minLabelSpacing;
  for (int round = 0;; ++round) {
    if (!ChooseAxisTicks(lo, hi, labelLimit, minTickSpacing, spacing, t)) return false;
    if (round == kRounds) return true;
    const double widest = WidestLabel(m, t->labelStep * m.pixelsPerUnit - m.digit, [&](auto label) {
      WalkLabels(t->firstLabel, t->labelStep, labelLimit, m.marks, [&](double v) {
        char buf[kAxisLabelBytes];
        label(buf, FormatAxisLabel(v, t->labelStep, m.precision, buf));
      });
    });
    const double need = (widest + m.digit) / m.pixelsPerUnit;
    if (!(t->labelStep < need * (1 - 1e-9))) return true;
    spacing = need;
  }
}

void DrawSubplotGridLines(const SubplotRecord* r, const PlotStyle* style, const DrawingDevice* device, void* context) {
  const int32_t options = GetPlotOptions(r);
  if ((options & kOptionGridXY) == 0 || device->polyline == nullptr) return;
  const Ctx c{r, style, device, context};
  if (r->polar != 0) {
    if ((options & kOptionGridX) != 0) {
      for (int k = 0; k < 12; ++k) {
        DrawLineAcross(r, std::cos(k * M_PI / 12), std::sin(k * M_PI / 12), 0, style, device, context);
      }
    }
    if ((options & kOptionGridY) != 0) PolarGridCircles(c);
    return;
  }
  if ((options & kOptionGridX) != 0) GridX(c);
  if ((options & kOptionGridY) != 0) GridY(c);
}

void DrawPolarAxes(const SubplotRecord* r, const PlotStyle* style, const DrawingDevice* device, void* context) {
  if (r->polar == 0) return;
  const int32_t options = GetPlotOptions(r);
  if ((options & kOptionTicksX) != 0 && device->polyline != nullptr) {
    DrawHorizontalLineAt(r, 0, style, device, context);
    DrawVerticalLineAt(r, 0, style, device, context);
  }
  if ((options & kOptionTicksY) == 0 || (options & kOptionGridY) != 0 || device->ellipse == nullptr) return;
  double x0, x1, y0, y1;
  GetVisibleXRange(r, &x0, &x1);
  GetVisibleYRange(r, &y0, &y1);
  const double R = std::max(std::fabs(x1), std::fabs(y1));
  const double sy = r->scaleFactors[1];
  const bool alongX = x1 > y1;
  const double scale = std::fabs(alongX ? r->xScale : r->yScale);
  const double labelSpacing =
      alongX ? 6 * r->characterWidth / scale * sy : 2 * std::fabs(r->characterHeight / r->yScale) * sy;
  TickChoice t;
  double radius = R;
  if (ChooseAxisTicks(0, R * sy, R * sy, r->tickSpacing / scale * sy, labelSpacing, &t)) {
    radius = std::floor(R * sy / t.labelStep) * t.labelStep / sy;
  }
  DrawDataCircle(r, 0, 0, radius, style, device, context);
}

void DrawSubplotFrame(const SubplotRecord* r, const PlotStyle* style, const DrawingDevice* device, void* context) {
  if (device->polyline == nullptr) return;
  const int32_t options = GetPlotOptions(r);
  const Ctx c{r, style, device, context};
  if ((options & kOptionAxisLineX) != 0) {
    c.Segment(c.Left(), c.Bottom(), c.Right(), c.Bottom());
    c.Segment(c.Left(), c.Top(), c.Right(), c.Top());
  }
  if ((options & kOptionAxisLineY) != 0) {
    c.Segment(c.Left(), c.Top(), c.Left(), c.Bottom());
    c.Segment(c.Right(), c.Top(), c.Right(), c.Bottom());
  }
  if (r->polar != 0) {
    if (device->text != nullptr) PolarLabels(c, options);
    return;
  }
  if ((options & kOptionTicksX) != 0) FrameX(c, options);
  if ((options & kOptionTicksY) != 0) FrameY(c, options);
}

namespace {

// How far the texts that `walk` writes reach, measured with the device's font
// by a device that draws nothing: the leftmost and the rightmost pixel.
template <typename Walk>
void MeasureTexts(const DrawingDevice* device, void* context, Walk walk, double* leftmost, double* rightmost) {
  struct Measure {
    const DrawingDevice* device;
    void* context;
    double leftmost, rightmost;
  } m{device, context, INFINITY, -INFINITY};
  DrawingDevice probe{};
  probe.polyline = [](const double*, const double*, int32_t, const PlotStyle*, void*) {};
  probe.textExtent = [](const uint8_t* bytes, int32_t length, double* width, double* height, void* data) {
    const auto* p = static_cast<const Measure*>(data);
    p->device->textExtent(bytes, length, width, height, p->context);
  };
  probe.text = [](double x, double, const uint8_t* bytes, int32_t length, int32_t alignment, const RgbColour*,
                  void* data) {
    auto* p = static_cast<Measure*>(data);
    double width = 0, height = 0;
    p->device->textExtent(bytes, length, &width, &height, p->context);
    const double left = (alignment & kTextEndsAtPoint) != 0     ? x - width
                        : (alignment & kTextStartsAtPoint) != 0 ? x
                                                                : x - width / 2;
    p->leftmost = std::min(p->leftmost, left);
    p->rightmost = std::max(p->rightmost, left + width);
  };
  walk(&probe, &m);
  *leftmost = m.leftmost;
  *rightmost = m.rightmost;
}

bool CanFitMargin(const SubplotRecord* r, const DrawingDevice* device, int32_t options, int32_t marks, int32_t labels) {
  if (device == nullptr || device->text == nullptr || device->textExtent == nullptr || r->polar != 0) return false;
  if ((options & marks) == 0 || (options & labels) == 0 || (options & kOptionMargin) == 0) return false;
  return r->characterWidth > 0 && r->subplotRect[1] > r->subplotRect[0];
}

}  // namespace

void FitLeftMarginToYLabels(SubplotRecord* r, const DrawingDevice* device, void* context) {
  const int32_t options = GetPlotOptions(r);
  if (!CanFitMargin(r, device, options, kOptionTicksY, kOptionTickLabelsY)) return;
  const PlotStyle none{};
  double leftmost, rightmost;
  MeasureTexts(
      device, context,
      [&](const DrawingDevice* probe, void* m) {
        FrameY(Ctx{r, &none, probe, m}, options);
      },
      &leftmost, &rightmost);
  const double overflow = r->subplotRect[0] - leftmost;
  if (!(overflow > 0) || !std::isfinite(overflow)) return;
  // Half a character more: a glyph's ink may reach a pixel past its measured
  // extent, and a text set at the window's very edge loses it.
  const double widen = std::ceil(overflow + 0.5 * r->characterWidth) / r->characterWidth;
  SetSubplotMargins(r, r->margins[0] + widen, r->margins[1], r->margins[2], r->margins[3]);
}

void FitRightMarginToXLabels(SubplotRecord* r, const DrawingDevice* device, void* context) {
  const int32_t options = GetPlotOptions(r);
  if (!CanFitMargin(r, device, options, kOptionTicksX, kOptionTickLabelsX)) return;
  const PlotStyle none{};
  // A narrower plot rectangle spreads the labels anew; a second look takes
  // in a last label that the first fit moved or brought in.
  for (int pass = 0; pass < 2; ++pass) {
    double leftmost, rightmost;
    MeasureTexts(
        device, context,
        [&](const DrawingDevice* probe, void* m) {
          FrameX(Ctx{r, &none, probe, m}, options);
        },
        &leftmost, &rightmost);
    const double overflow = rightmost - r->subplotRect[1];
    if (!(overflow > 0) || !std::isfinite(overflow)) return;
    // Never more than half the subplot: a label that wide cannot be helped.
    const double most = 0.5 * (r->subplotRect[1] - r->subplotRect[0]) / r->characterWidth;
    const double margin = std::min(r->margins[1] + std::ceil(overflow) / r->characterWidth, most);
    if (!(margin > r->margins[1])) return;
    SetSubplotMargins(r, r->margins[0], margin, r->margins[2], r->margins[3]);
  }
}

void FitMarginsToAxisNames(SubplotRecord* r, const DrawingDevice* device, void* context) {
  const int32_t options = GetPlotOptions(r);
  const double ch = std::fabs(r->characterHeight);
  if (!(ch > 0)) return;
  // In character heights from the plot rectangle: the x name hangs from its
  // line 1.15 below, the y name stands 0.5 above.
  auto reach = [&](int axis, double from) {
    const int32_t length = NameLength(r->axisName[axis]);
    double w = 0, h = ch;
    if (length > 0) device->textExtent(r->axisName[axis], length, &w, &h, context);
    return from + std::fabs(h) / ch;
  };
  double top = r->margins[2], bottom = r->margins[3];
  if (CanFitMargin(r, device, options, kOptionTicksX, kOptionTickLabelsX) && NameLength(r->axisName[0]) > 0) {
    bottom = std::max(bottom, reach(0, 1.15));
  }
  const bool decibel = (r->scaleFlags & (kScaleLogY | kScaleDecibelY)) == kScaleDecibelY;
  if (CanFitMargin(r, device, options, kOptionTicksY, kOptionTickLabelsY) &&
      (NameLength(r->axisName[1]) > 0 || decibel)) {
    top = std::max(top, reach(1, 0.5));
  }
  if (top > r->margins[2] || bottom > r->margins[3]) {
    SetSubplotMargins(r, r->margins[0], r->margins[1], top, bottom);
  }
}

void DrawDataCircle(const SubplotRecord* r, double cx, double cy, double radius, const PlotStyle* style,
                    const DrawingDevice* device, void* context) {
  if (device->ellipse == nullptr) return;
  double px, py, rx, ry;
  DataToPixel(r, &cx, &cy, nullptr, 1, &px, &py, nullptr);
  DataToPixelPerAxis(r, &radius, &radius, nullptr, 1, &rx, &ry);
  if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(rx) || !std::isfinite(ry)) return;
  device->ellipse(px, py, std::fabs(rx), std::fabs(ry), style, context);
}

void DrawLineAcross(const SubplotRecord* r, double a, double b, double c, const PlotStyle* style,
                    const DrawingDevice* device, void* context) {
  if (device->polyline == nullptr || (r->scaleFlags & kScaleNonlinear) != 0) return;
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || (a == 0 && b == 0)) return;
  double x[2], y[2];
  if (std::fabs(b) > std::fabs(a)) {
    GetVisibleXRange(r, &x[0], &x[1]);
    y[0] = (c - a * x[0]) / b;
    y[1] = (c - a * x[1]) / b;
  } else {
    GetVisibleYRange(r, &y[0], &y[1]);
    x[0] = (c - b * y[0]) / a;
    x[1] = (c - b * y[1]) / a;
  }
  DataToPixel(r, x, y, nullptr, 2, x, y, nullptr);
  const Ctx k{r, style, device, context};
  k.Segment(x[0], y[0], x[1], y[1]);
}

void DrawHorizontalLineAt(const SubplotRecord* r, double y, const PlotStyle* style, const DrawingDevice* device,
                          void* context) {
  if (device->polyline == nullptr) return;
  HorizontalLine(Ctx{r, style, device, context}, y);
}

void DrawVerticalLineAt(const SubplotRecord* r, double x, const PlotStyle* style, const DrawingDevice* device,
                        void* context) {
  if (device->polyline == nullptr) return;
  VerticalLine(Ctx{r, style, device, context}, x);
}
