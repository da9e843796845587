// Nyquist and Nichols diagrams: the adaptive sampling of the unit circle and
// its window, every stored point against G at its label, the results, and
// the list room.
#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "tests/control/response_fixture.h"

namespace {

class DiagramTest : public ResponseFixture {
 protected:
  // Each point equals G (with the delay) at its label, except where the
  // sampler carries a value over: the adaptive end point, points labelled
  // infinity, Nichols phases at tiny gains and the exact phase at label 0.
  void ExpectAtLabels(const Tf& g, const Curve& d, bool nichols, bool discrete, double ts, double delay,
                      bool adaptive) {
    const size_t n = d.x.size();
    ASSERT_EQ(d.t.size(), n);
    for (size_t k = 0; k < n; ++k) {
      const double t = d.t[k];
      if ((adaptive && k + 1 == n) || !std::isfinite(t)) continue;
      const Complex v = discrete ? g.At(std::polar(1.0, t * ts)) : g.At({0, t}) * std::polar(1.0, -t * delay);
      if (!std::isfinite(std::abs(v))) continue;
      const double scale = std::max(1.0, std::abs(v));
      if (nichols) {
        EXPECT_NEAR(d.y[k], std::abs(v), 1e-7 * scale) << k << " at " << t;
        if (std::abs(v) > 1e-9 && !(adaptive && t == 0)) {
          EXPECT_TRUE(SameAngle(d.x[k], std::arg(v))) << k << " at " << t;
        }
      } else {
        EXPECT_NEAR(d.x[k], v.real(), 1e-7 * scale) << k << " at " << t;
        EXPECT_NEAR(d.y[k], v.imag(), 1e-7 * scale) << k << " at " << t;
      }
    }
  }

  // Draws on a fresh automatic subplot and reads the element back.
  Curve Draw(ResponseGenerator gen, Tf& g, bool discrete = false, int options = -1) {
    Fresh(60000);
    InitSubplotRecord(&sp);
    EXPECT_EQ(Run(gen, g.Record(), 0, &sp, discrete, 1, nullptr, options), kOk);
    const Curve c = Element(0);
    EXPECT_EQ(position, static_cast<int64_t>(c.length) + 6);
    EXPECT_TRUE(GuardsIntact());
    return c;
  }
};

TEST_F(DiagramTest, NyquistOfALagAndItsMirror) {
  Tf g{{1}, {1, 1}};
  const Curve c = Draw(GenerateNyquistDiagram, g);
  EXPECT_EQ(c.code, ElementCode::kParamCurve);
  EXPECT_EQ(c.id, 7);
  EXPECT_EQ(c.item, 3);
  EXPECT_EQ(c.word, styles[0].word);
  const size_t n = c.x.size();
  EXPECT_GE(n, 20u);
  EXPECT_LE(n, 100u);
  EXPECT_EQ(c.length, 3.0 * n + 1);
  EXPECT_EQ(c.x[0], 1);
  EXPECT_EQ(c.y[0], 0);
  EXPECT_EQ(c.t[0], 0);
  for (size_t k : {n - 2, n - 1}) {
    EXPECT_EQ(c.x[k], 0);
    EXPECT_EQ(c.y[k], 0);
    EXPECT_EQ(c.t[k], INFINITY);
  }
  for (size_t k = 0; k < n; ++k) EXPECT_LE(c.y[k], 0) << k;
  ExpectAtLabels(g, c, false, false, 1, 0, true);
  // The limits take the window around -1, not the curve.
  EXPECT_LE(sp.minimum[0], -5);
  EXPECT_GE(sp.maximum[0], 5);
  EXPECT_LE(sp.minimum[1], -5);
  EXPECT_GE(sp.maximum[1], 5);

  PushOptions({{"NegFreq", {1}}});
  const Curve m = Draw(GenerateNyquistDiagram, g, false, 0);
  ASSERT_EQ(m.x.size(), n);
  for (size_t k = 0; k < n; ++k) {
    EXPECT_EQ(m.x[k], c.x[k]) << k;
    EXPECT_EQ(m.y[k], -c.y[k]) << k;
    EXPECT_EQ(m.t[k], -c.t[k]) << k;
  }
  ExpectAtLabels(g, m, false, false, 1, 0, true);
}

TEST_F(DiagramTest, AnIntegratorEntersTheWindowFromBelow) {
  Tf g{{1}, {1, 0}};
  const Curve c = Draw(GenerateNyquistDiagram, g);
  ASSERT_GE(c.x.size(), 3u);
  // The first point is the last sample outside before the entry.
  EXPECT_LT(c.y[0], -50);
  EXPECT_GT(c.y[0], -51);
  EXPECT_GE(c.y[1], -50);
  ExpectAtLabels(g, c, false, false, 1, 0, true);

  // The window of a subplot with set limits.
  Fresh(60000);
  SetLimits(-2, 2, -2, 2);
  ASSERT_EQ(Run(GenerateNyquistDiagram, g.Record(), 0, &sp), kOk);
  const Curve w = Element(0);
  EXPECT_LT(w.y[0], -2);
  EXPECT_GT(w.y[0], -2.05);
  EXPECT_GE(w.y[1], -2);
  ExpectAtLabels(g, w, false, false, 1, 0, true);
}

TEST_F(DiagramTest, EveryPathStoresGAtItsLabel) {
  struct Case {
    const char* name;
    Tf g;
    bool nichols;
    bool discrete;
    double delay;
    bool negFreq;
    Vec range = {};
  };
  const Case kCases[] = {
      {"lag", {{1}, {1, 1}}, false, false, 0, false},
      {"pole at s = 1", {{1}, {1, -1}}, false, false, 0, false},
      {"improper", {{1, 1}, {1}}, false, false, 0, false},
      {"improper over a lag", {{2, 0, 1}, {1, 3}}, false, false, 0, false},
      {"resonance with delay", {{100}, {1, 2, 100}}, false, false, 0.1, false},
      {"delay on the negative branch", {{1}, {1, 1}}, false, false, 0.5, true},
      {"discrete", {{0.5}, {1, -0.5}}, false, true, 0, false},
      {"nichols lag", {{1}, {1, 1}}, true, false, 0, false},
      {"nichols integrator", {{1}, {1, 1, 0}}, true, false, 0, false},
      {"nichols with delay", {{1}, {1, 1}}, true, false, 1, false},
      {"nichols improper", {{1, 2, 1}, {1, 3}}, true, false, 0, true},
      {"nichols discrete", {{1, 0}, {1, -0.5, 0.25}}, true, true, 0, false},
      // Outside the window all along, on a range that ends below 0.
      {"discrete range below 0", {{100}, {1, -0.5}}, false, true, 0, false, {-2, -1}},
      {"continuous range", {{1}, {1, 0}}, false, false, 0, false, {0.5, 4}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    Tf g = k.g;
    std::vector<std::pair<std::string, Vec>> options;
    if (k.delay != 0) options.push_back({"Delay", {k.delay}});
    if (k.negFreq) options.push_back({"NegFreq", {1}});
    if (!k.range.empty()) options.push_back({"Range", k.range});
    if (!options.empty()) PushOptions(options);
    const int at = options.empty() ? -1 : 0;
    const ResponseGenerator gen = k.nichols ? GenerateNicholsDiagram : GenerateNyquistDiagram;
    const Curve c = Draw(gen, g, k.discrete, at);
    // A curve that never enters the window keeps its ends only.
    EXPECT_GE(c.x.size(), k.range.empty() ? 5u : 2u);
    // Finite wherever G is: a pole at s = 1 is no reason for NaN.
    for (size_t i = 0; i + 1 < c.x.size(); ++i) {
      const Complex v = k.discrete ? g.At(std::polar(1.0, c.t[i])) : g.At({0, c.t[i]});
      if (!std::isfinite(c.t[i]) || !std::isfinite(std::abs(v))) continue;
      EXPECT_TRUE(std::isfinite(c.x[i]) && std::isfinite(c.y[i])) << i;
    }
    ExpectAtLabels(g, c, k.nichols, k.discrete, 1, k.delay, true);
    if (!k.range.empty()) {
      EXPECT_GE(c.t.front(), k.range[0] - 1e-12);
      EXPECT_NEAR(c.t.back(), k.range[1], 1e-12 * std::fabs(k.range[1]));
    }

    // The same system at explicit frequencies, 1e13 among them.
    const Vec w = {0.1, 0.7, 2, 30, 1e13};
    Fresh(60000);
    ASSERT_EQ(Run(gen, g.Record(), 0, &sp, k.discrete, 1, &w, at), kOk);
    const Curve e = Element(0);
    EXPECT_EQ(e.t, w);
    ExpectAtLabels(g, e, k.nichols, k.discrete, 1, k.delay, false);
    if (!options.empty()) Drop(1);
  }
}

TEST_F(DiagramTest, NicholsWithADelayFallsWithoutJumps) {
  Tf g{{1}, {1, 1}};
  PushOptions({{"Delay", {1}}});
  const Curve c = Draw(GenerateNicholsDiagram, g, false, 0);
  const size_t n = c.x.size();
  ASSERT_GE(n, 10u);
  EXPECT_EQ(c.x[0], 0);
  // Where the samples are dense enough to follow it, the phase is the
  // continuous -atan w - w itself, not that modulo 2 pi.
  size_t followed = 0;
  for (size_t k = 1; k < n && c.t[k] < 20; ++k, ++followed) {
    EXPECT_NEAR(c.x[k], -std::atan(c.t[k]) - c.t[k], 1e-9 * (1 + c.t[k])) << k;
    EXPECT_LT(c.x[k], c.x[k - 1]) << k;
  }
  EXPECT_GT(followed, 10u);
  // The end, at infinite frequency, repeats the phase before it.
  EXPECT_EQ(c.x[n - 1], c.x[n - 2]);
}

TEST_F(DiagramTest, NicholsLimitsOfAnIntegratorStopAtGainFive) {
  Tf g{{1}, {1, 1, 0}};
  const Curve c = Draw(GenerateNicholsDiagram, g);
  EXPECT_EQ(sp.maximum[1], 5);
  EXPECT_EQ(sp.minimum[1], *std::min_element(c.y.begin(), c.y.end()));
  EXPECT_EQ(sp.maximum[0], *std::max_element(c.x.begin(), c.x.end()));

  Tf lag{{1}, {1, 1}};
  const Curve l = Draw(GenerateNicholsDiagram, lag);
  EXPECT_EQ(sp.maximum[1], *std::max_element(l.y.begin(), l.y.end()));
}

TEST_F(DiagramTest, EmptyCurves) {
  // No poles: count 0, data length 1.
  Tf constant{{2}, {1}};
  for (auto gen : {GenerateNyquistDiagram, GenerateNicholsDiagram}) {
    const Curve c = Draw(gen, constant);
    EXPECT_EQ(c.length, 1);
    EXPECT_TRUE(c.x.empty());
  }
  // Room for fewer points than the degree allows is a full list, never a
  // shorter curve.
  Tf g{{1}, {1, 1}};
  Fresh(6 + 1 + 6 + 32 + 12);
  EXPECT_EQ(Run(GenerateNicholsDiagram, g.Record(), 0, &sp), kPlotOverflow);
  EXPECT_EQ(position, 0);
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(DiagramTest, OneTwoOrThreeResults) {
  Tf g{{1}, {1, 0.5, 1}};
  Tf dg{{0.5}, {1, -0.5}};
  struct Case {
    const char* name;
    ResponseGenerator gen;
    Tf* system;
    bool discrete;
    double ts;
  };
  const Case kCases[] = {{"nyquist", GenerateNyquistDiagram, &g, false, 1},
                         {"nichols", GenerateNicholsDiagram, &g, false, 1},
                         {"discrete nyquist, Ts 0.5", GenerateNyquistDiagram, &dg, true, 0.5},
                         {"discrete nichols, Ts 0.5", GenerateNicholsDiagram, &dg, true, 0.5}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const bool nichols = k.gen == GenerateNicholsDiagram;
    ASSERT_EQ(Run(k.gen, k.system->Record(), 3, nullptr, k.discrete, k.ts), kOk);
    int32_t rows = 0, cols = 0;
    const Vec first = Result(0, &rows, &cols), second = Result(1), w = Result(2);
    EXPECT_EQ(cols, 1);
    EXPECT_GE(rows, 10);
    Drop(3);
    // Labels per time unit: the last is pi / Ts for a discrete system.
    EXPECT_EQ(w.back(), k.discrete ? M_PI / k.ts : INFINITY);
    Curve c;
    c.x = nichols ? second : first;
    c.y = nichols ? first : second;
    c.t = w;
    ExpectAtLabels(*k.system, c, nichols, k.discrete, k.ts, 0, true);

    ASSERT_EQ(Run(k.gen, k.system->Record(), 2, nullptr, k.discrete, k.ts), kOk);
    EXPECT_EQ(Result(0), first);
    EXPECT_EQ(Result(1), second);
    Drop(2);
    ASSERT_EQ(Run(k.gen, k.system->Record(), 1, nullptr, k.discrete, k.ts), kOk);
    EXPECT_EQ(Result(0), w);
    Drop(1);
    EXPECT_EQ(position, 0);
  }
}

TEST_F(DiagramTest, RoomIsCheckedAtEachBoundary) {
  Tf g{{1}, {1, 1}};
  const Vec w = {1, 2, 3};
  struct Case {
    const char* name;
    ResponseGenerator gen;
    const Vec* given;
    int64_t least;  // the smallest capacity that works, from position 4
  };
  // Sampled: the work cells, three doubles for each of the points a first
  // degree allows (400 Nyquist's, 100 Nichols's), the count and the mapped
  // polynomials.
  const Case kCases[] = {{"nyquist", GenerateNyquistDiagram, nullptr, 4 + 6 + 32 + 3 * 400 + 1 + 6},
                         {"nyquist explicit", GenerateNyquistDiagram, &w, 4 + 6 + 10 + 1},
                         {"nichols", GenerateNicholsDiagram, nullptr, 4 + 6 + 32 + 3 * 100 + 1 + 6},
                         {"nichols explicit", GenerateNicholsDiagram, &w, 4 + 6 + 10 + 1}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    Fresh(60000);
    position = 4;
    ASSERT_EQ(Run(k.gen, g.Record(), 0, &sp, false, 1, k.given), kOk);
    const Vec want(list.begin() + 4, list.begin() + position);
    for (int64_t cap = k.least - 3; cap <= k.least + 3; ++cap) {
      Fresh(cap);
      position = 4;
      const StatusCode st = Run(k.gen, g.Record(), 0, &sp, false, 1, k.given);
      ASSERT_TRUE(GuardsIntact()) << cap;
      if (cap < k.least) {
        EXPECT_EQ(st, kPlotOverflow) << cap;
        EXPECT_EQ(position, 4);
        continue;
      }
      ASSERT_EQ(st, kOk) << cap;
      EXPECT_EQ(Vec(list.begin() + 4, list.begin() + position), want) << cap;
    }
  }
}

}  // namespace

namespace {

TEST_F(DiagramTest, StyleAndListOnTheDataStackSurviveTheOptionReads) {
  Tf g{{1}, {1, 0.5, 1}};
  PushOptions({{"NegFreq", {1}}, {"Delay", {0.2}}});
  for (auto gen : {GenerateNyquistDiagram, GenerateNicholsDiagram}) {
    // Reference: a separate list and style.
    Fresh(60000);
    ASSERT_EQ(Run(gen, g.Record(), 0, &sp, false, 1, nullptr, 0), kOk);
    const Curve want = Element(0);
    ASSERT_EQ(Run(gen, g.Record(), 3, nullptr, false, 1, nullptr, 0), kOk);
    const Vec want0 = Result(0), want1 = Result(1), want2 = Result(2);
    Drop(3);

    Cell* top = nullptr;
    ASSERT_EQ(GetFreeDataSpace(ctx, nullptr, &top), kOk);
    auto* style = reinterpret_cast<PlotStyle*>(top);
    *style = styles[0];
    Fresh(60000);
    LinearSystemRecord r = g.Record();
    ASSERT_EQ(gen(ctx, {.out = Out(&sp, style), .system = &r, .ts = 1, .optionPosition = 0}), kOk);
    EXPECT_EQ(Element(0).colour, want.colour);
    EXPECT_EQ(Element(0).x, want.x);

    int64_t at = 0;
    const PlotDestination work{.list = &top[1].f,
                               .capacity = (FreeDataCells(ctx) - 1) / 2,
                               .position = &at,
                               .styles = style,
                               .objectId = 7,
                               .item = 3};
    ASSERT_EQ(gen(ctx, {.resultCount = 3, .out = work, .system = &r, .ts = 1, .optionPosition = 0}), kOk);
    EXPECT_EQ(Result(0), want0);
    EXPECT_EQ(Result(1), want1);
    EXPECT_EQ(Result(2), want2);
    Drop(3);
  }
}

}  // namespace
