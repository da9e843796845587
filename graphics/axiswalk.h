// What the 2-D frame and the 3-D axis box share when they walk an axis: the
// bound on marks per axis, the linear walks that end when a step no longer
// moves the value, and the format of numeric labels.
#pragma once

#include <cmath>
#include <cstdint>

// The most marks a walk along an axis of this many pixels draws: one per pixel.
inline int64_t AxisMarkLimit(double pixels) {
  const double a = std::fabs(pixels);
  return a < 1e7 ? int64_t(a) + 1 : int64_t(1e7);
}

// first, first + step, ... while below `end`, at most `limit` values.
template <typename F>
void WalkLinear(double first, double step, double end, int64_t limit, F draw) {
  double v = first;
  for (int64_t k = 0; v < end && k < limit; ++k) {
    draw(v);
    double next = v + step;
    if (!(next > v)) return;
    v = next;
  }
}

// Labels snap a value within 1% of the step from 0 to exactly 0, and go on from there.
template <typename F>
void WalkLabels(double first, double step, double end, int64_t limit, F draw) {
  double v = first;
  for (int64_t k = 0; v < end && k < limit; ++k) {
    if (std::fabs(v / step) < 0.01) v = 0;
    draw(v);
    double next = v + step;
    if (!(next > v)) return;
    v = next;
  }
}

// The text of a numeric label in `buffer` (kAxisLabelBytes): conversion 'K'
// with the given precision, or with as many more digits as it takes to read
// within half a step of the value, so that no two labels one step apart read
// alike; returns its length. A step that is not a positive number asks for
// the given precision alone.
constexpr int kAxisLabelBytes = 32;
int32_t FormatAxisLabel(double value, double step, int precision, char* buffer);
