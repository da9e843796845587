#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "graphics/axiswalk.h"
#include "graphics/renderer.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void ExpectChoice(const TickChoice& got, const TickChoice& want, const char* what) {
  const double g[6] = {got.firstMinor, got.minorStep, got.firstMajor, got.majorStep, got.firstLabel, got.labelStep};
  const double w[6] = {want.firstMinor, want.minorStep,  want.firstMajor,
                       want.majorStep,  want.firstLabel, want.labelStep};
  for (int i = 0; i < 6; ++i) {
    if (g[i] == w[i] || (std::isnan(g[i]) && std::isnan(w[i]))) continue;  // infinities too
    EXPECT_NEAR(g[i], w[i], 1e-12 * (1 + std::fabs(w[i]))) << what << " field " << i;
  }
}

TEST(ChooseAxisTicks, PicksDecadesFractionsAndLabelSteps) {
  struct Case {
    const char* what;
    double lo, hi, limit, tick, label;
    TickChoice want;
  };
  const Case kCases[] = {
      {"tenths labelled", 0, 1, 1, 0.001, 0.06, {0, 0.02, 0, 1, 0, 0.1}},
      {"bounds swapped", 1, 0, 1, 0.001, 0.06, {0, 0.02, 0, 1, 0, 0.1}},
      {"decade 10 across 0", -3.7, 12.2, 12.2, 0.2, 1, {-3.5, 0.5, 0, 10, -3, 1}},
      {"fallback to the unit step", 0, 1, 1, 0.3, 0.9, {0, 0.5, 0, 1, 0, 1}},
      {"fallback ends at step 2", 0, 1, 1, 0.3, 2, {0, 0.5, 0, 1, 0, 2}},
      {"decade below the tick spacing", 0, 1, 1, 2, 5, {0, 5, 0, 10, 0, 5}},
  };
  for (const Case& c : kCases) {
    TickChoice t{};
    EXPECT_TRUE(ChooseAxisTicks(c.lo, c.hi, c.limit, c.tick, c.label, &t)) << c.what;
    ExpectChoice(t, c.want, c.what);
  }
}

TEST(ChooseAxisTicks, RefusesDegenerateSpansWithTheirFixedOutputs) {
  struct Case {
    const char* what;
    double lo, hi;
    TickChoice want;
  };
  const Case kCases[] = {
      {"lo = hi", 5, 5, {5, 1, 5, 1, 5, 1}},
      {"NaN", kNaN, 1, {1, 1, 1, 1, 1, 1}},
      {"infinite span", 0, INFINITY, {INFINITY, 1, INFINITY, 1, INFINITY, 1}},
      {"infinite bounds", -INFINITY, INFINITY, {kNaN, 1, kNaN, 1, kNaN, 1}},
  };
  for (const Case& c : kCases) {
    TickChoice t{};
    EXPECT_FALSE(ChooseAxisTicks(c.lo, c.hi, c.hi, 0.1, 0.1, &t)) << c.what;
    ExpectChoice(t, c.want, c.what);
  }
  // Below 1e-8 of the unit or of the bounds' size, whichever is smaller.
  const Case kNarrow[] = {
      {"1e-9 at 1", 1, 1 + 1e-9, {1 + 5e-10, 1, 1 + 5e-10, 1, 1 + 5e-10, 1}},
      {"1e-9 at -1e6", -1e6, -1e6 + 1e-9, {-1e6 + 5e-10, 1, -1e6 + 5e-10, 1, -1e6 + 5e-10, 1}},
      {"1e-21 at 1e-12", 1e-12, 1e-12 + 1e-21, {1e-12 + 5e-22, 1, 1e-12 + 5e-22, 1, 1e-12 + 5e-22, 1}},
      {"below 1e-300", 0, 1e-301, {5e-302, 1, 5e-302, 1, 5e-302, 1}},
  };
  for (const Case& c : kNarrow) {
    TickChoice t{};
    EXPECT_FALSE(ChooseAxisTicks(c.lo, c.hi, c.hi, 0.1, 0.1, &t)) << c.what;
    ExpectChoice(t, c.want, c.what);
  }
  TickChoice t{};
  EXPECT_TRUE(ChooseAxisTicks(0, 1e18, 1e18, 1e15, 1e16, &t)) << "a span of exactly 1e18 is accepted";
  EXPECT_TRUE(ChooseAxisTicks(0, 1e-8, 1e-8, 1e-11, 1e-10, &t)) << "a span of exactly 1e-8 is accepted";
}

// The values the axis walk draws, at most `most` + 1.
std::vector<double> Walk(double first, double step, double end, int most) {
  std::vector<double> out;
  WalkLinear(first, step, end, most + 1, [&](double v) { out.push_back(v); });
  return out;
}

// Spans of every size the doubles hold, as a 500-pixel axis shows them (ticks
// 10 pixels, labels 60 pixels apart at least): ticks and labels lie within
// the range, in order, evenly spaced, no closer than asked (but for the
// rounding of values that large) and few enough to draw. Data far from 0
// (time stamps near 1.7e9 and 1.7e12, eight units near 1e15, where a step of
// the double is 0.125) keep their marks 8 steps of the double apart at
// least, so that none rounds unevenly. A span of a few units of the last
// place of its bounds (zoomed in far from 0) may hold a single mark.
TEST(ChooseAxisTicks, PlacesTicksAndLabelsOnSpansUpToTheLargestDouble) {
  const double kMax = std::numeric_limits<double>::max();
  struct Case {
    const char* what;
    double lo, hi;
    bool resolved = true;
  };
  const Case kCases[] = {
      {"1e17", 0, 1e17},
      {"5e19 to 1e20", 5e19, 1e20},
      {"6e23", 0, 6e23},
      {"1e30 below 0", -1e30, 0},
      {"reversed", 1e45, -3e44},
      {"1e100 across 0", -4e99, 6e99},
      {"1e200", 0, 1e200},
      {"1e300", 0, 1e300},
      {"1e300 reversed, negative", -2e300, -1e299},
      {"1e307 to 1e308", 1e307, 1e308},
      {"1e308 across 0", -1e308, 1e308},
      {"the whole double range", -kMax, kMax},
      {"near the largest double", 1.7e308, kMax},
      {"1e-12 at 0", 0, 1e-12},
      {"1e-200 below 0, reversed", 0, -1e-200},
      {"1e-290 at 1e-289", 1e-289, 1.1e-289},
      {"1e9 at 1e20", 1e20, 1e20 + 1e9},
      {"six units of the last place at 1e20", 1e20, 1e20 + 1e5, false},
      {"1e290 at 1e300", 1e300, 1e300 + 1e290},
      {"1e296 at -1e305", -1e305, -1e305 + 1e296},
      {"a second at 1.7e9", 1.7e9, 1.7e9 + 1},
      {"0.1 at 1.7e9", 1.7e9, 1.7e9 + 0.1},
      {"999 at 1.7e12", 1.7e12, 1.7e12 + 999},
      {"5 at -2.5e10", -2.5e10, -2.5e10 + 5},
      {"8 at 1e15", 1e15, 1e15 + 8},
  };
  for (const Case& c : kCases) {
    const double lo = std::fmin(c.lo, c.hi), hi = std::fmax(c.lo, c.hi);
    // Spacings from halves: the span itself may overflow.
    const double unit = (hi / 2 - lo / 2) / 250;  // data units per pixel
    const double tick = 10 * unit, label = 60 * unit, slack = 1e-12 * (hi / 2 - lo / 2);
    const double ulp = std::fmax(std::fabs(lo), std::fabs(hi)) * std::numeric_limits<double>::epsilon();
    TickChoice t{};
    ASSERT_TRUE(ChooseAxisTicks(c.lo, c.hi, hi, tick, label, &t)) << c.what;
    const struct {
      const char* name;
      double first, step, spacing;
      size_t least, most;
    } kWalks[] = {{"minor", t.firstMinor, t.minorStep, tick, c.resolved ? 2u : 1u, 51},
                  {"major", t.firstMajor, t.majorStep, tick, 1, 51},
                  {"label", t.firstLabel, t.labelStep, label, c.resolved ? 2u : 1u, 9}};
    for (const auto& w : kWalks) {
      const std::vector<double> v = Walk(w.first, w.step, hi, 1000);
      EXPECT_GE(v.size(), w.least) << c.what << ": " << w.name;
      EXPECT_LE(v.size(), w.most) << c.what << ": " << w.name;
      if (v.empty()) continue;
      EXPECT_GE(v.front(), lo - slack) << c.what << ": " << w.name;
      for (size_t k = 1; k < v.size(); ++k) {
        EXPECT_TRUE(std::isfinite(v[k])) << c.what << ": " << w.name;
        EXPECT_GT(v[k], v[k - 1]) << c.what << ": " << w.name;
        if (c.resolved) {
          EXPECT_GE(v[k] - v[k - 1], w.spacing * (1 - 1e-9) - 2 * ulp) << c.what << ": " << w.name;
          EXPECT_NEAR(v[k] - v[k - 1], w.step, 0.01 * w.step) << c.what << ": " << w.name << " at " << v[k];
        }
      }
    }
  }
}

std::vector<double> Entries(LogTickPattern p) {
  std::vector<double> out;
  int i = 0;
  for (; p[i] > 0; ++i) out.push_back(p[i]);
  out.push_back(p[i]);
  return out;
}

TEST(ChooseLogAxisTicks, DensifiesPatternsWhileTheRatiosAllowIt) {
  const std::vector<double> k125 = {1, 2, 5, -10}, kDecade = {1, -10}, k12468 = {1, 2, 4, 6, 8, -10};
  const std::vector<double> k1to9 = {1, 2, 3, 4, 5, 6, 7, 8, 9, -10};
  const std::vector<double> kHalves = {1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 6, 7, 8, 9, -10};
  struct Case {
    const char* what;
    double f;
    std::vector<double> minor, major;
  };
  const Case kCases[] = {
      {"f = 1.5", 1.5, k125, kDecade},
      {"400 pixels over three decades", std::exp(10 * std::log(1000.0) / 400), k12468, kDecade},
      {"700 pixels over three decades", std::exp(10 * std::log(1000.0) / 700), kHalves, k1to9},
      {"no pattern dense enough", 2e6, {1, -1e6}, {1, -1e6}},
  };
  for (const Case& c : kCases) {
    LogTickChoice t{};
    EXPECT_TRUE(ChooseLogAxisTicks(3, 1000, 1000, c.f, 1e9, &t)) << c.what;
    EXPECT_EQ(t.firstDecade, 1) << c.what;
    EXPECT_EQ(Entries(t.minor), c.minor) << c.what;
    EXPECT_EQ(Entries(t.major), c.major) << c.what;
  }
  LogTickChoice t{};
  ASSERT_TRUE(ChooseLogAxisTicks(0.02, 50, 50, 1e9, 1.5, &t));
  EXPECT_NEAR(t.firstDecade, 0.01, 1e-15);
  EXPECT_EQ(Entries(t.label), k125);
}

// The first decade of bounds of any size: far below 1e-8, where a span in
// absolute units would be refused, and past 1e308, where the search would
// step past the largest double and never come back.
TEST(ChooseLogAxisTicks, FindsTheFirstDecadeOfBoundsOfAnySize) {
  struct Case {
    const char* what;
    double lo, hi, decade;
  };
  const Case kCases[] = {
      {"errors 1e-16 to 1e-10", 1e-16, 1e-10, 1e-16},
      {"7.6e-307 to 1.3e-300", 7.6e-307, 1.3e-300, 1e-307},
      {"1e-12 to 1e-9, reversed", 1e-9, 1.5e-12, 1e-12},
      {"1.5e308 to 1.7e308", 1.5e308, 1.7e308, 1e308},
  };
  for (const Case& c : kCases) {
    LogTickChoice t{};
    EXPECT_TRUE(ChooseLogAxisTicks(c.lo, c.hi, c.hi, 1.1, 1.1, &t)) << c.what;
    // The decade of the lower bound, or one below where the search's tenths
    // gather rounding: the walks start there and keep what lies in range.
    EXPECT_LE(t.firstDecade, c.decade * (1 + 1e-12)) << c.what;
    EXPECT_GE(t.firstDecade, c.decade * (1 - 1e-12) / 10) << c.what;
  }
}

TEST(ChooseLogAxisTicks, RefusesBoundsThatWouldNeverEndTheDecadeSearch) {
  struct Case {
    const char* what;
    double lo, hi, decade;
  };
  const Case kCases[] = {
      {"NaN", kNaN, 10, 1}, {"equal bounds", 7, 7, 7},    {"negative bounds (a negative scale factor)", -1, -1000, 1},
      {"zero", 0, 100, 1},  {"infinite", 1, INFINITY, 1},
  };
  for (const Case& c : kCases) {
    LogTickChoice t{};
    EXPECT_FALSE(ChooseLogAxisTicks(c.lo, c.hi, c.hi, 1.1, 1.1, &t)) << c.what;
    EXPECT_EQ(t.firstDecade, c.decade) << c.what;
    EXPECT_EQ(Entries(t.minor), (std::vector<double>{1, -10})) << c.what;
  }
}

}  // namespace
