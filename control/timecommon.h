// What the time-response generators share: the layout a style word asks
// for, the options read without losing the styles, and the curves finished
// as display-list elements or pushed as results.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "control/control.h"
#include "control/responsecommon.h"
#include "graphics/graphics.h"
#include "graphics/subplot.h"

namespace control_internal {

constexpr int64_t kCurveHeader = 7;  // code, id, item, style word, colour, data length, N
constexpr double kMaxSamples = 1e6;  // beyond it a response is too large to draw

enum class TimeLayout { kStairs, kPolyline, kMarkers };

inline TimeLayout LayoutOf(int32_t word) {
  if ((word & kStyleStairs) != 0 && (word & (kStyleArrowFirst | kStyleArrowLast)) == 0) return TimeLayout::kStairs;
  return IsLineKind(StyleKind(word)) ? TimeLayout::kPolyline : TimeLayout::kMarkers;
}

inline bool IsGoodPeriod(double ts) { return ts > 0 && std::isfinite(ts); }

// The styles and options of one call. Drawing with an option structure, the
// styles are first moved out of the way of the option reader's pushes.
struct TimeOptions {
  const PlotStyle* styles = nullptr;
  const double* held = nullptr;  // the moved styles, fencing the list's room
  double delay = 0;
  bool tOnly = false;
  double range[2] = {0, 0};
};

[[nodiscard]] inline StatusCode ReadTimeOptions(EngineContext* ctx, bool draw, int optionPosition, bool discrete,
                                                const PlotStyle* styles, int64_t curves, bool wantTOnly,
                                                TimeOptions* out) {
  out->styles = styles;
  double* held = nullptr;
  if (draw && optionPosition >= 0 && curves > 0) {
    if (StatusCode st = MoveToDataEnd(ctx, styles, curves, &held); st != kOk) return st;
    out->styles = reinterpret_cast<const PlotStyle*>(held);
    out->held = held;
  }
  DataEndFence fence(ctx, held != nullptr ? curves : 0);
  return fence.Pass(ReadResponseOptions(ctx, optionPosition, discrete, &out->delay, nullptr,
                                        wantTOnly ? &out->tOnly : nullptr, out->range));
}

// A window the caller or the subplot sets; false when the default applies.
inline bool ChosenWindow(const double* range, const SubplotRecord* subplot, double* t0, double* t1) {
  if (range[1] > range[0]) {
    *t0 = range[0];
    *t1 = range[1];
    return true;
  }
  if (subplot != nullptr && subplot->mode[0] > kAxisAutomatic) {
    GetVisibleXRange(subplot, t0, t1);
    return true;
  }
  return false;
}

// Curves laid out from `first`, `stride` doubles apart, each a header, t and
// y of `points` points. Drawing writes the headers (the data length is what
// the stride leaves) and extends the subplot's limits; results push [y, t]
// from the first curve's place. numbered: item k + 1 for curve k.
[[nodiscard]] inline StatusCode FinishTimeCurves(EngineContext* ctx, int resultCount, double* first, int64_t curves,
                                                 int64_t points, int64_t stride, const PlotStyle* styles,
                                                 double objectId, double item, bool numbered, SubplotRecord* subplot) {
  if (resultCount <= 0) {
    for (int64_t c = 0; c < curves; ++c) {
      double* e = first + c * stride;
      WriteElementHeader(e, ElementCode::kCurve, objectId, numbered ? static_cast<double>(c + 1) : item, styles[c],
                         static_cast<double>(stride - kCurveHeader + 1));
      e[6] = static_cast<double>(points);
      if (subplot != nullptr && points > 0)
        ExtendAutoLimits(subplot, e + kCurveHeader, e + kCurveHeader + points, nullptr, points);
    }
    return kOk;
  }
  // The times lie in the curves' places: without a curve none were written,
  // and both results are empty.
  const bool any = points > 0 && curves > 0;
  // Every move goes down: the times, then each curve's values after them.
  if (any) {
    std::memmove(first, first + kCurveHeader, sizeof(double) * points);
    for (int64_t c = 0; c < curves; ++c)
      std::memmove(first + (c + 1) * points, first + c * stride + kCurveHeader + points, sizeof(double) * points);
  }
  const auto rows = static_cast<int32_t>(any ? points : 0);
  const auto cols = static_cast<int32_t>(any ? curves : 0);
  const int32_t shapes[2][2] = {{rows, any ? 1 : 0}, {rows, cols}};
  const int64_t offsets[2] = {0, points};
  const int64_t cells = any ? (curves + 1) * points : 0;
  if (resultCount >= 2) return PushResultsFromBlock(ctx, first, cells, shapes, offsets, 2);
  return PushResultsFromBlock(ctx, first, cells, shapes + 1, offsets + 1, 1);
}

}  // namespace control_internal
