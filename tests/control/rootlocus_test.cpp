// Root locus, pole-zero plots and the erlocus element: the traced branches
// against the locus equation, the break points, the room checks with guards
// behind the list, and the element layouts byte for byte.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "numeric/numeric.h"
#include "tests/control/response_fixture.h"
#include "tests/support/section_marker.h"

namespace {

struct Branch {
  Vec re, im;
};

class RootLocusTest : public ResponseFixture {
 protected:
  // Traces on a subplot without limits; the element's branches.
  std::vector<Branch> Trace(Tf& g, int64_t doubles = 60000) {
    Fresh(doubles);
    InitSubplotRecord(&sp);
    EXPECT_EQ(Run(GenerateRootLocus, g.Record(), 0, &sp), kOk);
    EXPECT_TRUE(GuardsIntact());
    return Branches(0);
  }
  std::vector<Branch> Branches(int64_t at) {
    std::vector<Branch> out;
    const double* e = list.data() + at;
    EXPECT_EQ(e[0], CodeDouble(ElementCode::kPolylines));
    EXPECT_EQ(position, at + 6 + static_cast<int64_t>(e[5]));
    const double* d = e + 6;
    while (*d >= 0) {
      const auto k = static_cast<int64_t>(*d);
      out.push_back({Vec(d + 1, d + 1 + k), Vec(d + 1 + k, d + 1 + 2 * k)});
      d += 2 * k + 1;
    }
    EXPECT_EQ(d - e - 6 + 1, static_cast<int64_t>(e[5]));
    return out;
  }

  // Every point but the given exceptions solves den + k num = 0 for a real
  // k >= 0, and a complex branch keeps to its half-plane.
  static void ExpectOnLocus(const Tf& g, const std::vector<Branch>& branches) {
    for (size_t b = 0; b < branches.size(); ++b) {
      const Branch& br = branches[b];
      for (size_t k = 0; k < br.re.size(); ++k) {
        const Complex s(br.re[k], br.im[k]);
        Complex n = 0, d = 0;
        for (double c : g.num) n = n * s + c;
        for (double c : g.den) d = d * s + c;
        if (std::abs(n) < 1e-9 * std::max(1.0, std::abs(d))) continue;  // an end point at a zero
        const Complex v = -d / n;
        const double scale = std::max(1.0, std::abs(v));
        EXPECT_LE(std::fabs(v.imag()), 1e-6 * scale) << "branch " << b << " point " << k << " at " << s;
        EXPECT_GE(v.real(), -1e-6 * scale) << "branch " << b << " point " << k << " at " << s;
        if (k > 0 && br.im[k] != 0 && br.im[k - 1] != 0) {
          EXPECT_EQ(br.im[k] > 0, br.im[k - 1] > 0) << "branch " << b << " point " << k;
        }
      }
    }
  }
};

Vec Starts(const std::vector<Branch>& branches) {
  Vec s;
  for (const Branch& b : branches) s.push_back(b.re[0]);
  std::sort(s.begin(), s.end());
  return s;
}

TEST_F(RootLocusTest, TwoPolesMeetAtTheBreakAwayPointAndLeaveTheAxis) {
  struct Case {
    Tf g;
    double meet;
    bool inserted;  // false when a base step lands on the double root itself
  };
  Case cases[] = {{{{1}, {1, 2, 0}}, -1, false}, {{{1}, {1, 3, 0}}, -1.5, true}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.meet);
    std::vector<Branch> branches = Trace(c.g);
    ASSERT_EQ(branches.size(), 2u);
    EXPECT_EQ(Starts(branches), (Vec{-2 * -c.meet, 0}));
    EXPECT_NE(branches[0].im.back() > 0, branches[1].im.back() > 0);
    // The poles widened the automatic limits.
    EXPECT_LE(sp.minimum[0], 2 * c.meet);
    EXPECT_GE(sp.maximum[0], 0);

    // In a window that shows the pair leaving, the complex points follow
    // the vertical line through the meeting point.
    Fresh(60000);
    SetLimits(-4, 1, -3, 3);
    ASSERT_EQ(Run(GenerateRootLocus, c.g.Record(), 0, &sp), kOk);
    EXPECT_TRUE(GuardsIntact());
    branches = Branches(0);
    ASSERT_EQ(branches.size(), 2u);
    for (const Branch& b : branches) {
      const auto first = std::find_if(b.im.begin(), b.im.end(), [](double y) { return y != 0; }) - b.im.begin();
      // Along the axis without intermediate points: the start, the last
      // real root before the meeting, and the break-away point when it was
      // inserted under the first complex point.
      ASSERT_EQ(first, c.inserted ? 3 : 2);
      EXPECT_GT(std::fabs(b.re[1] - b.re[0]), 0.5);
      EXPECT_NEAR(b.re[first - 1], c.meet, 1e-7);
      if (c.inserted) {
        EXPECT_EQ(b.re[first - 1], b.re[first]);
      }
      for (size_t k = first; k < b.re.size(); ++k) EXPECT_NEAR(b.re[k], c.meet, 1e-6) << k;
      EXPECT_GT(b.re.size(), size_t(first) + 10);
      EXPECT_GT(std::fabs(b.im.back()), 3);
    }
    EXPECT_NE(branches[0].im[3] > 0, branches[1].im[3] > 0);
    ExpectOnLocus(c.g, branches);
  }
}

TEST_F(RootLocusTest, AutomaticLimitsReachAsFarAsTheBranchesRun) {
  // Poles and zeros alone give a flat y range when they are real, a flat x
  // range when they share one real part, and stop at the largest pole where
  // branches run on into the right half-plane. The traced branches widen
  // both ranges up to three spreads of the poles and zeros beyond them, an
  // axis still flat takes the other's span, and the branches are traced
  // through that window point by point.
  struct Case {
    const char* name;
    Tf g;
    double left, right, reach;  // the limits reach at least this far
    Complex through;            // a traced point near it, unless NaN
  };
  const double none = NAN;
  Case cases[] = {
      // Up Re s = -1 to 6j, three spreads of the poles.
      {"1/(s(s + 2))", {{1}, {1, 2, 0}}, -2, 0, 6, Complex(-1, 4)},
      // Across the imaginary axis at +-j sqrt 2, on through 0.5 + 2.398j
      // (gain 24).
      {"1/(s(s + 1)(s + 2))", {{1}, {1, 3, 2, 0}}, -4.5, 0.5, 2.3, Complex(0.5, std::sqrt(5.75))},
      // From the double pole at 0 straight into the right half-plane,
      // through 1 + j sqrt 7 (gain 32).
      {"(s + 1)/(s^2(s + 1)(s + 2))", {{1, 1}, {1, 3, 2, 0, 0}}, -4, 1, 2.6, Complex(1, std::sqrt(7.0))},
      // Poles and branches all on Re s = -1.
      {"1/(s^2 + 2s + 2)", {{1}, {1, 2, 2}}, -1.5, -0.5, 6.5, Complex(-1, 4)},
      // All on the real axis, out to -4: a single pole spreads as far as it
      // lies from 0.
      {"1/(s + 1)", {{1}, {1, 1}}, -4, -1, 1, Complex(none, 0)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(60000);
    InitSubplotRecord(&sp);
    SetSubplotPixelRect(&sp, 0, 400, 0, 300);
    ASSERT_EQ(Run(GenerateRootLocus, c.g.Record(), 0, &sp), kOk);
    EXPECT_TRUE(GuardsIntact());
    EXPECT_EQ(sp.mode[0], kAxisAutomatic);
    EXPECT_EQ(sp.mode[1], kAxisAutomatic);
    EXPECT_LE(sp.minimum[0], c.left);
    EXPECT_GE(sp.maximum[0], c.right);
    EXPECT_LE(sp.minimum[1], -c.reach);
    EXPECT_GE(sp.maximum[1], c.reach);
    for (int a = 0; a < 2; ++a) {
      EXPECT_TRUE(std::isfinite(sp.minimum[a]) && std::isfinite(sp.maximum[a])) << "axis " << a;
      EXPECT_GE(sp.maximum[a] - sp.minimum[a], 1) << "axis " << a;
    }
    const std::vector<Branch> branches = Branches(0);
    if (!std::isnan(c.through.real())) {
      double nearest = INFINITY;
      for (const Branch& b : branches)
        for (size_t k = 0; k < b.re.size(); ++k)
          nearest = std::min(nearest, std::abs(Complex(b.re[k], b.im[k]) - c.through));
      EXPECT_LT(nearest, 0.1) << "no point near " << c.through;
    }
    ExpectOnLocus(c.g, branches);
  }
}

// A branch bound for infinity ends far out; the ranges follow it only to
// three spreads of the poles and zeros, so that these keep their room.
TEST_F(RootLocusTest, AutomaticLimitsFollowABranchOnlyAFewSpreadsOut) {
  struct Case {
    const char* name;
    Tf g;
    double limits[4];  // x and y as they come out
  };
  const Case cases[] = {
      // Poles -1, -2, -3 and zeros -1 +- j (spread 2): one branch runs off
      // to minus infinity, cut at -3 - 6; the other two end at the zeros.
      {"(s^2 + 2s + 2)/((s + 1)(s + 2)(s + 3))", {{1, 2, 2}, {1, 6, 11, 6}}, {-9, -1, -1, 1}},
      // One pole at -2: its distance from 0 is the spread; the flat y axis
      // takes the x span.
      {"1/(s + 2)", {{1}, {1, 2}}, {-8, -2, -3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tf g = c.g;
    Fresh(60000);
    InitSubplotRecord(&sp);
    SetSubplotPixelRect(&sp, 0, 400, 0, 300);
    ASSERT_EQ(Run(GenerateRootLocus, g.Record(), 0, &sp), kOk);
    EXPECT_NEAR(sp.minimum[0], c.limits[0], 1e-6);
    EXPECT_NEAR(sp.maximum[0], c.limits[1], 1e-6);
    EXPECT_NEAR(sp.minimum[1], c.limits[2], 0.05);
    EXPECT_NEAR(sp.maximum[1], c.limits[3], 0.05);
    ExpectOnLocus(g, Branches(0));
  }
}

TEST_F(RootLocusTest, ASetAxisKeepsItsLimits) {
  // 1/(s(s + 1)(s + 2)) with one axis set: that axis keeps its limits while
  // the other still reaches as far as the branches run. With Re s <= 0.2
  // the upper branch leaves the picture at 0.2 + 1.822j; the real branch
  // runs out past -4.5.
  struct Case {
    int set;
    double low, high;        // the set axis's limits
    double lowest, highest;  // the other axis's limits reach at least these
  };
  const Case cases[] = {{0, -3, 0.2, -1.83, 1.83}, {1, -1, 1, -4.5, 0}};
  Tf g{{1}, {1, 3, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "axis " << c.set << " set");
    Fresh(60000);
    InitSubplotRecord(&sp);
    SetSubplotPixelRect(&sp, 0, 400, 0, 300);
    sp.mode[c.set] = kAxisSet;
    sp.minimum[c.set] = c.low;
    sp.maximum[c.set] = c.high;
    ASSERT_EQ(Run(GenerateRootLocus, g.Record(), 0, &sp), kOk);
    EXPECT_TRUE(GuardsIntact());
    const int other = 1 - c.set;
    EXPECT_EQ(sp.mode[c.set], kAxisSet);
    EXPECT_EQ(sp.minimum[c.set], c.low);
    EXPECT_EQ(sp.maximum[c.set], c.high);
    EXPECT_EQ(sp.mode[other], kAxisAutomatic);
    EXPECT_LE(sp.minimum[other], c.lowest);
    EXPECT_GE(sp.maximum[other], c.highest);
    ExpectOnLocus(g, Branches(0));
  }
}

TEST_F(RootLocusTest, ComplexPolesBreakInOntoTheAxis) {
  // (s + 3)/(s^2 + 2s + 5): the pair circles the zero and reaches the axis
  // at -3 - sqrt(8), where one branch turns to the zero and one away.
  Tf g{{1, 3}, {1, 2, 5}};
  SetSubplotPixelRect(&sp, 0, 400, 0, 300);
  SetLimits(-8, 1, -4, 4);
  ASSERT_EQ(Run(GenerateRootLocus, g.Record(), 0, &sp), kOk);
  EXPECT_TRUE(GuardsIntact());
  const std::vector<Branch> branches = Branches(0);
  ASSERT_EQ(branches.size(), 2u);
  const double meet = -3 - std::sqrt(8.0);
  for (const Branch& b : branches) {
    EXPECT_EQ(b.re[0], -1);
    EXPECT_EQ(std::fabs(b.im[0]), 2);
    const auto last = std::find(b.im.begin(), b.im.end(), 0.0) - b.im.begin() - 1;
    ASSERT_GT(last, 10);
    // The break-in point under the last complex point, then the axis.
    EXPECT_EQ(b.re[last + 1], b.re[last]);
    EXPECT_NEAR(b.re[last + 1], meet, 0.01);
    for (size_t k = last + 1; k < b.im.size(); ++k) EXPECT_EQ(b.im[k], 0) << k;
  }
  const double ends[2] = {branches[0].re.back(), branches[1].re.back()};
  EXPECT_NEAR(std::max(ends[0], ends[1]), -3, 1e-9);
  EXPECT_LT(std::min(ends[0], ends[1]), -8);
  ExpectOnLocus(g, branches);
}

TEST_F(RootLocusTest, LociOnTheLocusEquation) {
  struct Case {
    const char* name;
    Tf g;
    Vec starts;  // sorted real parts of the first points
    Vec ends;    // real ends that some branch must reach
  };
  Case cases[] = {
      // More zeros than poles: traced from the zeros towards the pole.
      {"zeros", {{1, 3, 2}, {1, 0.5}}, {-2, -1}, {-0.5}},
      // Complex poles breaking in onto the axis near the zero.
      {"complex", {{1, 3}, {1, 2, 5}}, {-1, -1}, {-3}},
      {"three", {{1}, {1, 3, 2, 0}}, {-2, -1, 0}, {}},
      // A pole cancelled by a zero stays where it is.
      {"cancel", {{1, 1}, {1, 3, 2}}, {-2, -1}, {-1}},
      // No gain at all: the branches stay at the poles.
      {"zero", {{0}, {1, 3, 2}}, {-2, -1}, {-2, -1}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Branch> branches = Trace(c.g);
    ASSERT_EQ(branches.size(), std::max(c.g.num.size(), c.g.den.size()) - 1);
    const Vec starts = Starts(branches);
    for (size_t k = 0; k < starts.size(); ++k) EXPECT_NEAR(starts[k], c.starts[k], 1e-9);
    for (double end : c.ends) {
      bool reached = false;
      for (const Branch& b : branches)
        reached = reached || (std::fabs(b.re.back() - end) < 1e-6 && std::fabs(b.im.back()) < 1e-6);
      EXPECT_TRUE(reached) << end;
    }
    for (const Branch& b : branches)
      for (size_t k = 0; k < b.re.size(); ++k) ASSERT_FALSE(std::isnan(b.re[k]) || std::isnan(b.im[k]));
    ExpectOnLocus(c.g, branches);
  }
}

TEST_F(RootLocusTest, BranchesStartAtThePolesInAWideWindow) {
  // The first steps move the roots by less than the window's smallest
  // stored step; they must not take the place of the starting points.
  struct Case {
    const char* name;
    Tf g;
    Vec starts;
  };
  Case cases[] = {{"three", {{1}, {1, 3, 2, 0}}, {-2, -1, 0}}, {"zeros", {{1, 3, 2}, {1, 0.5}}, {-2, -1}}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(60000);
    SetLimits(-500, 500, -500, 500);
    ASSERT_EQ(Run(GenerateRootLocus, c.g.Record(), 0, &sp), kOk);
    const std::vector<Branch> branches = Branches(0);
    const Vec starts = Starts(branches);
    ASSERT_EQ(starts.size(), c.starts.size());
    for (size_t k = 0; k < starts.size(); ++k) EXPECT_NEAR(starts[k], c.starts[k], 1e-9);
    ExpectOnLocus(c.g, branches);
  }
}

// The trace takes a room set by its branches alone: below it kPlotOverflow
// with nothing written, and from it up the very element a large list gets,
// so that a locus never depends on the room the list has left.
TEST_F(RootLocusTest, RoomChecks) {
  Tf one{{1}, {1, 1}}, two{{1}, {1, 2, 0}}, four{{1, 1}, {1, 2, 3, 4, 5}};
  constexpr int64_t kLarge = 200000;
  for (Tf* g : {&one, &two, &four}) {
    const int64_t n = static_cast<int64_t>(g->den.size()) - 1;
    int64_t need = -1;  // the least capacity less the position
    for (int64_t pos : {int64_t{0}, int64_t{37}}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " at " << pos);
      auto run = [&](int64_t room) {
        Fresh(room);
        position = pos;
        InitSubplotRecord(&sp);
        return Run(GenerateRootLocus, g->Record(), 0, &sp);
      };
      ASSERT_EQ(run(kLarge), kOk);
      const Vec want(list.begin() + pos, list.begin() + position);
      const SubplotRecord wantSp = sp;
      int64_t low = pos, high = kLarge;  // fails at low, works at high
      while (high - low > 1) {
        const int64_t mid = (low + high) / 2;
        (run(mid) == kOk ? high : low) = mid;
      }
      if (need < 0) need = high - pos;
      EXPECT_EQ(high - pos, need) << "the room does not depend on the position";

      EXPECT_EQ(run(high - 1), kPlotOverflow);
      EXPECT_EQ(position, pos);
      EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](double v) { return v == kGuard; }));
      for (int64_t room : {high, high + 1, high + 1000}) {
        ASSERT_EQ(run(room), kOk) << room;
        EXPECT_EQ(Vec(list.begin() + pos, list.begin() + position), want) << room;
        EXPECT_EQ(std::memcmp(&sp, &wantSp, sizeof sp), 0) << room;
        EXPECT_TRUE(GuardsIntact());
      }

      // A retry on a larger list after kPlotOverflow draws what a first try draws.
      EXPECT_EQ(run(high - 1), kPlotOverflow);
      list.resize(kLarge + kGuards, kGuard);
      capacity = kLarge;
      EXPECT_EQ(Run(GenerateRootLocus, g->Record(), 0, &sp), kOk);
      EXPECT_EQ(Vec(list.begin() + pos, list.begin() + position), want);
      EXPECT_EQ(std::memcmp(&sp, &wantSp, sizeof sp), 0);
      EXPECT_TRUE(GuardsIntact());
    }
  }
}

TEST_F(RootLocusTest, MatchingKeepsHalfPlanesAndPassesNaN) {
  int32_t best[4], trial[4];
  double partial[4], largest = 0;
  // The closest old point of each new root lies across the axis; the match
  // keeps each root in its half-plane instead.
  const double oldRe[2] = {0, 0}, oldIm[2] = {0.1, -0.1};
  const double newRe[2] = {0, 0}, newIm[2] = {-0.05, 0.05};
  const double total = MatchLocusBranches(oldRe, oldIm, 2, newRe, newIm, 2, best, trial, partial, &largest);
  EXPECT_EQ(best[0], 1);
  EXPECT_EQ(best[1], 0);
  EXPECT_NEAR(total, 0.1, 1e-15);
  EXPECT_NEAR(largest, 0.05, 1e-15);
  // Greedy goes for the closest pair first; the search finds the smaller total.
  const double aRe[3] = {0, 1, 3}, aIm[3] = {0, 0, 0};
  const double bRe[3] = {1.1, 2.9, -0.2}, bIm[3] = {0, 0, 0};
  EXPECT_NEAR(MatchLocusBranches(aRe, aIm, 3, bRe, bIm, 3, best, trial, partial, &largest), 0.4, 1e-12);
  EXPECT_EQ(best[0], 1);
  EXPECT_EQ(best[1], 2);
  EXPECT_EQ(best[2], 0);
  const double nanIm[3] = {0, NAN, 0};
  EXPECT_TRUE(std::isnan(MatchLocusBranches(aRe, nanIm, 3, bRe, bIm, 3, best, trial, partial, &largest)));
  EXPECT_EQ(best[0], 0);
  EXPECT_EQ(best[1], 1);
  EXPECT_EQ(best[2], 2);
}

// ---------------------------------------------------------------------------
// Pole-zero plots.

class RootsPlotTest : public ResponseFixture {};

TEST_F(RootsPlotTest, RealAndComplexCoefficients) {
  const Vec p = {1, 0, -1};
  ASSERT_EQ(GenerateRootsPlot(ctx, {.out = Out(&sp), .re = p.data(), .im = nullptr, .degree = 2}), kOk);
  const Curve c = Element(0);
  EXPECT_EQ(c.code, ElementCode::kCurve);
  EXPECT_EQ(c.id, 7);
  EXPECT_EQ(c.item, 3);
  EXPECT_EQ(c.word, styles[0].word);
  EXPECT_EQ(c.colour, styles[0].red * 65536.0 + 20 * 256 + 30);
  EXPECT_EQ(c.length, 5);
  EXPECT_EQ(position, 11);
  Vec copy = p, re(2), im(2), scratch(6);
  FindRealPolyRoots(copy.data(), 2, re.data(), im.data(), scratch.data(), nullptr);
  EXPECT_EQ(c.x, re);
  EXPECT_EQ(c.y, im);
  Vec sorted = c.x;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (Vec{-1, 1}));
  EXPECT_EQ(c.y, (Vec{0, 0}));
  EXPECT_LE(sp.minimum[0], -1);
  EXPECT_GE(sp.maximum[0], 1);

  // (s - j)(s - 2) = s^2 - (2 + j) s + 2j.
  const Vec pr = {1, -2, 0}, pi = {0, -1, 2};
  PlotDestination second = Out(&sp);
  second.item = 4;
  ASSERT_EQ(GenerateRootsPlot(ctx, {.out = second, .re = pr.data(), .im = pi.data(), .degree = 2}), kOk);
  const Curve d = Element(11);
  ASSERT_EQ(d.x.size(), 2u);
  std::vector<Complex> roots = {{d.x[0], d.y[0]}, {d.x[1], d.y[1]}};
  std::sort(roots.begin(), roots.end(), [](Complex a, Complex b) { return a.real() < b.real(); });
  EXPECT_NEAR(std::abs(roots[0] - Complex(0, 1)), 0, 1e-12);
  EXPECT_NEAR(std::abs(roots[1] - Complex(2, 0)), 0, 1e-12);
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(RootsPlotTest, RoomCountsTheCopyAndTheFinderScratch) {
  // s^20 - 1: the roots of unity.
  Vec p(21, 0), pi(21, 0);
  p[0] = 1;
  p[20] = -1;
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex);
    const double* im = complex ? pi.data() : nullptr;
    for (int64_t pos : {int64_t{0}, int64_t{30}}) {
      // Room enough for the element alone.
      Fresh(pos + 5 * 20 + 10);
      position = pos;
      EXPECT_EQ(GenerateRootsPlot(ctx, {.out = Out(&sp), .re = p.data(), .im = im, .degree = 20}), kPlotOverflow);
      EXPECT_EQ(position, pos);
      EXPECT_TRUE(GuardsIntact());
      // Element, copy and scratch exactly.
      const int64_t need = pos + 47 + (complex ? 2 * 21 + 2 * 420 : 21 + 420);
      Fresh(need - 1);
      position = pos;
      EXPECT_EQ(GenerateRootsPlot(ctx, {.out = Out(&sp), .re = p.data(), .im = im, .degree = 20}), kPlotOverflow);
      Fresh(need);
      position = pos;
      ASSERT_EQ(GenerateRootsPlot(ctx, {.out = Out(&sp), .re = p.data(), .im = im, .degree = 20}), kOk);
      EXPECT_TRUE(GuardsIntact());
      const Curve c = Element(pos);
      ASSERT_EQ(c.x.size(), 20u);
      for (size_t k = 0; k < 20; ++k) EXPECT_NEAR(std::hypot(c.x[k], c.y[k]), 1, 1e-9) << k;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The erlocus element.

class ErlocusTest : public ResponseFixture {
 protected:
  // A rows x cols matrix from its rows.
  void PushMatrix(int32_t rows, int32_t cols, const Vec& byRows) {
    double* re = nullptr;
    ASSERT_EQ(PushDoubleMatrix(ctx, rows, cols, &re, nullptr), kOk);
    for (int32_t i = 0; i < rows; ++i)
      for (int32_t j = 0; j < cols; ++j) re[i + j * rows] = byRows[i * cols + j];
  }
  StatusCode Append(int nargin) {
    auto room = static_cast<int32_t>(capacity);
    auto at = static_cast<int32_t>(position);
    const StatusCode st = AppendRootLocusElement(ctx, nargin, &sp, list.data(), room, &at);
    position = at;
    return st;
  }
};

TEST_F(ErlocusTest, ArgumentErrors) {
  struct Arg {
    int32_t rows, cols;
  };
  struct Case {
    const char* name;
    std::vector<Arg> args;  // first argument first
    StatusCode want;
  };
  const Case cases[] = {
      {"three arguments", {{1, 2}, {1, 1}, {1, 1}}, kTooManyArgin},
      {"one argument", {{1, 2}}, kTooManyArgin},
      {"non-square", {{1, 3}, {2, 3}}, kIncompSize},
      {"colours not g x 3", {{1, 2}, {1, 1}, {1, 2}, {2, 2}}, kBadSize},
      {"no colours", {{1, 2}, {1, 1}, {0, 1}, {0, 3}}, kBadSize},
      {"gains a matrix", {{1, 2}, {1, 1}, {2, 2}, {4, 3}}, kNonVector},
      {"gains too few", {{1, 2}, {1, 1}, {1, 2}, {3, 3}}, kIncompSize},
      {"coefficients a column", {{2, 1}, {1, 1}}, kNonRowVector},
      {"coefficients too many", {{1, 3}, {1, 1}}, kIncompSize},
      {"empty matrix, a polynomial", {{1, 2}, {0, 0}}, kIncompSize},
      {"empty matrix, a constant", {{1, 1}, {0, 0}}, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    Fresh(1000);
    for (const Arg& a : c.args) PushMatrix(a.rows, a.cols, Vec(size_t(a.rows) * a.cols, 0.5));
    EXPECT_EQ(Append(static_cast<int>(c.args.size())), c.want);
    // Nothing is written, not even the section marker.
    EXPECT_EQ(position, 0);
    EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](double v) { return v == kGuard; }));
  }
}

TEST_F(ErlocusTest, ElementLayoutOnAnEmptyList) {
  Fresh(200);
  PushRow({1, 2, 3});
  PushMatrix(2, 2, {1, 2, 3, 4});
  PushRow({0.5, -2, 3});
  PushMatrix(3, 3, {NAN, 0.5, 1, -1, 0, 0.2, 2, 1, 0});
  ASSERT_EQ(Append(4), kOk);
  // The list's first element is the marker of section 0.
  const Vec marker = SectionMarker();
  EXPECT_EQ(Vec(list.begin(), list.begin() + 7), marker);
  const Vec head = {46, -1, 1, 0, 0, 14};
  EXPECT_EQ(Vec(list.begin() + 7, list.begin() + 13), head);
  const Vec data = {2, 1, 2, 3, 1, 2, 3, 4, 3, 0.25, 4, 9};
  EXPECT_EQ(Vec(list.begin() + 13, list.begin() + 25), data);
  uint8_t bytes[16];
  std::memcpy(bytes, list.data() + 25, sizeof bytes);
  const uint8_t want[16] = {0, 127, 255, 0, 0, 51, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, want, sizeof want), 0);
  EXPECT_EQ(position, 27);
  // The roots -1 +- j sqrt(2) widened the automatic limits.
  EXPECT_LE(sp.minimum[1], -std::sqrt(2.0) + 1e-9);
  EXPECT_GE(sp.maximum[1], std::sqrt(2.0) - 1e-9);
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(ErlocusTest, RootsOnOneLineStillOpenBothAxes) {
  // Roots sharing one real part, or all real, would leave an axis 1e-6
  // wide; it takes the other axis's span around them.
  struct Case {
    Vec p;
    int flat;      // the axis the roots alone leave flat
    double value;  // where they all lie on it
    double span;   // the other axis's span
  };
  // -1 +- j; -1 and -2.
  const Case cases[] = {{{1, 2, 2}, 0, -1, 2}, {{1, 3, 2}, 1, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "axis " << c.flat);
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    Fresh(200);
    InitSubplotRecord(&sp);
    PushRow(c.p);
    PushMatrix(2, 2, {1, 0, 0, 1});
    ASSERT_EQ(Append(2), kOk);
    const int other = 1 - c.flat;
    EXPECT_NEAR(sp.maximum[other] - sp.minimum[other], c.span, 1e-9);
    EXPECT_NEAR(sp.minimum[c.flat], c.value - c.span / 2, 1e-9);
    EXPECT_NEAR(sp.maximum[c.flat], c.value + c.span / 2, 1e-9);
    EXPECT_TRUE(GuardsIntact());
  }
}

TEST_F(ErlocusTest, RoomCountsTheRootWork) {
  struct Case {
    int c, g;
    int64_t need;  // past the element before it
  };
  // c = 10: the element (119) and the root work (31) outgrow the count of
  // c(c + 3) + 4g + 9. c = 1 with 8 gains: that count is the larger.
  const Case cases[] = {{10, 0, 150}, {1, 8, 45}};
  for (const Case& c : cases) {
    for (int64_t room : {c.need - 1, c.need}) {
      SCOPED_TRACE(testing::Message() << "c " << c.c << " g " << c.g << " room " << room);
      ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
      Fresh(7 + room);
      int32_t used = 0;
      ASSERT_TRUE(AppendSectionMarker(list.data(), static_cast<int32_t>(capacity), &used, 0));
      position = used;
      Vec p(size_t(c.c) + 1, 1.0), q(size_t(c.c) * c.c, 0.25);
      PushRow(p);
      PushMatrix(c.c, c.c, q);
      if (c.g > 0) {
        PushRow(Vec(size_t(c.g), 2.0));
        PushMatrix(c.g, 3, Vec(size_t(c.g) * 3, 0.5));
      }
      const Vec before = list;
      EXPECT_EQ(Append(c.g > 0 ? 4 : 2), room < c.need ? kPlotOverflow : kOk);
      if (room < c.need) {
        EXPECT_EQ(position, 7);
        EXPECT_EQ(list, before);
      } else {
        EXPECT_EQ(list[7], CodeDouble(ElementCode::kGainMap));
        EXPECT_EQ(position, 7 + 6 + list[12]);
      }
      EXPECT_TRUE(GuardsIntact());
    }
  }
}
