// Step, impulse and initial responses, simulations of sampled inputs and the
// hybrid step response: the sample values against closed forms, the point
// layouts, the windows, and the inputs they refuse or draw as nothing.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/control/response_fixture.h"

namespace {

// A state-space model whose record points into its own vectors; d may be
// left empty for "no D".
struct Ss {
  Vec a, b, c, d;
  int n = 0, nu = 1, ny = 1;
  LinearSystemRecord Record() {
    LinearSystemRecord r;
    r.kind = SystemKind::kStateSpace;
    r.a = a.data(), r.b = b.data(), r.c = c.data(), r.d = d.empty() ? nullptr : d.data();
    r.n = n, r.nu = nu, r.ny = ny;
    return r;
  }
};

// 1/((s + 1)(s + 2)) in controller form.
Ss TwoPoles() { return {{-3, -2, 1, 0}, {1, 0}, {0, 1}, {0}, 2, 1, 1}; }

class TimeResponseTest : public ResponseFixture {
 protected:
  // Results [y, t] of a generator, popped.
  void Results(ResponseGenerator g, LinearSystemRecord sys, Vec* y, Vec* t, bool discrete = false, double ts = 1,
               int options = -1, int32_t* cols = nullptr) {
    ASSERT_EQ(Run(g, sys, 2, nullptr, discrete, ts, nullptr, options), kOk);
    *y = Result(0, nullptr, cols);
    *t = Result(1);
    Drop(options >= 0 ? 3 : 2);
  }

  [[nodiscard]] StatusCode Lsim(LinearSystemRecord sys, int results, const Vec& times, const Vec& u,
                                const Vec* x0 = nullptr, bool discrete = false, double ts = 1, int options = -1,
                                SubplotRecord* subplot = nullptr) {
    return GenerateLsimResponse(
        ctx, {.resultCount = results,
              .out = Out(subplot),
              .system = &sys,
              .discrete = discrete,
              .count = static_cast<int32_t>(discrete ? u.size() / std::max(sys.nu, 1) : times.size()),
              .ts = ts,
              .times = times.empty() ? nullptr : times.data(),
              .inputs = u.data(),
              .x0 = x0 ? x0->data() : nullptr,
              .optionPosition = options});
  }

  [[nodiscard]] StatusCode Hstep(const Tf& controller, const Tf& plant, double ts, SubplotRecord* subplot = nullptr) {
    const auto poly = [](const Vec& c) { return PolynomialRef{c.data(), static_cast<int32_t>(c.size()) - 1}; };
    return GenerateHybridStepResponse(ctx, {.out = Out(subplot),
                                            .controllerNum = poly(controller.num),
                                            .controllerDen = poly(controller.den),
                                            .plantNum = poly(plant.num),
                                            .plantDen = poly(plant.den),
                                            .ts = ts});
  }
};

Vec Range(double from, double step, double to) {
  Vec v;
  for (int64_t k = 0; from + static_cast<double>(k) * step <= to + 1e-9; ++k)
    v.push_back(from + static_cast<double>(k) * step);
  return v;
}

// ---------------------------------------------------------------------------
// Continuous step and impulse responses.

TEST_F(TimeResponseTest, ContinuousStepIsExactOnItsGrid) {
  Tf g{{1}, {1, 1}};
  ASSERT_EQ(Run(GenerateStepResponse, g.Record(), 0, &sp), kOk);
  const Curve c = Element(0);
  EXPECT_EQ(c.code, ElementCode::kCurve);
  EXPECT_EQ(c.id, 7);
  EXPECT_EQ(c.item, 3);
  EXPECT_EQ(c.word, styles[0].word);
  ASSERT_EQ(c.x.size(), 203u);
  EXPECT_EQ(c.length, 2 * 203 + 1);
  EXPECT_EQ(position, 2 * 203 + 7);
  EXPECT_EQ(c.x[0], 0);
  EXPECT_EQ(c.y[0], 0);
  EXPECT_EQ(c.x[1], 0);
  EXPECT_EQ(c.y[1], 0);
  for (int k = 0; k <= 200; ++k) {
    EXPECT_NEAR(c.x[2 + k], 0.05 * k, 1e-12) << k;
    EXPECT_NEAR(c.y[2 + k], 1 - std::exp(-0.05 * k), 1e-9) << k;
  }
  EXPECT_TRUE(GuardsIntact());

  // A delay of 2: zero from 0 to 2, then the same curve shifted right by 2.
  PushOptions({{"Delay", {2}}});
  Vec y, t;
  Results(GenerateStepResponse, g.Record(), &y, &t, false, 1, 0);
  ASSERT_EQ(t.size(), 203u);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 2);
  EXPECT_EQ(y[0], 0);
  EXPECT_EQ(y[1], 0);
  for (size_t k = 2; k < t.size(); ++k) EXPECT_NEAR(y[k], 1 - std::exp(-(t[k] - 2)), 1e-9) << k;
  EXPECT_NEAR(t.back(), 12, 1e-9);
}

TEST_F(TimeResponseTest, ImpulseResponsesOfTransferFunctionsAndModels) {
  struct Case {
    const char* name;
    Tf g;
    double (*want)(double);
  };
  const Case kCases[] = {
      // A pole at the origin is divided out: the step response of 1/(s + 2).
      {"pole at the origin", {{1}, {1, 2, 0}}, [](double t) { return (1 - std::exp(-2 * t)) / 2; }},
      // Otherwise the numerator gains a factor s.
      {"numerator times s", {{1}, {1, 3, 2}}, [](double t) { return std::exp(-t) - std::exp(-2 * t); }},
      {"first order", {{3}, {1, 1}}, [](double t) { return 3 * std::exp(-t); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Tf g = c.g;
    Vec y, t;
    Results(GenerateImpulseResponse, g.Record(), &y, &t);
    ASSERT_EQ(t.size(), 203u);
    for (size_t k = 2; k < t.size(); ++k) EXPECT_NEAR(y[k], c.want(t[k]), 1e-9) << k;
  }

  // The model's impulse runs through C A and C B and equals the transfer
  // function's; so does its step response.
  Ss m = TwoPoles();
  Tf g{{1}, {1, 3, 2}};
  for (ResponseGenerator gen : {GenerateImpulseResponse, GenerateStepResponse}) {
    Vec ym, tm, yg, tg;
    Results(gen, m.Record(), &ym, &tm);
    Results(gen, g.Record(), &yg, &tg);
    ASSERT_EQ(tm.size(), tg.size());
    for (size_t k = 0; k < tm.size(); ++k) {
      EXPECT_NEAR(tm[k], tg[k], 1e-12) << k;
      EXPECT_NEAR(ym[k], yg[k], 1e-9) << k;
    }
  }

  // The initial response: the impulse generator with x0 as B and no D gives
  // C e^(At) x0; here x0 = [1; 0] makes it the impulse response again.
  Ss init = TwoPoles();
  init.d.clear();
  Vec y, t;
  Results(GenerateImpulseResponse, init.Record(), &y, &t);
  for (size_t k = 2; k < t.size(); ++k) EXPECT_NEAR(y[k], std::exp(-t[k]) - std::exp(-2 * t[k]), 1e-9) << k;
}

TEST_F(TimeResponseTest, FinalValueIsTheDcGainAndOutputsAreColumns) {
  // Two outputs of one model: [y, t] with y N x 2.
  Ss m{{-1, 0, 0, -2}, {1, 1}, {1, 0, 0, 4}, {0, 0.5}, 2, 1, 2};
  Vec y, t;
  int32_t cols = 0;
  Results(GenerateStepResponse, m.Record(), &y, &t, false, 1, -1, &cols);
  ASSERT_EQ(cols, 2);
  const size_t rows = t.size();
  ASSERT_EQ(y.size(), 2 * rows);
  // Span 10/1 + 10/2: the final values are the DC gains 1 and 2 + 0.5.
  EXPECT_NEAR(t.back(), 15, 1e-9);
  // Row k holds both outputs at time k.
  EXPECT_NEAR(y[2 * rows - 2], 1, 1e-6);
  EXPECT_NEAR(y[2 * rows - 1], 2.5, 1e-5);
  EXPECT_EQ(y[2 * 2 + 1], 0.5);  // D shows at t = 0

  // Drawn: one element per output, both with the item passed in.
  ASSERT_EQ(Run(GenerateStepResponse, m.Record(), 0, &sp), kOk);
  const Curve first = Element(0), second = Element(2 * 203 + 7);
  EXPECT_EQ(first.item, 3);
  EXPECT_EQ(second.item, 3);
  EXPECT_EQ(second.colour, styles[1].red * 65536.0 + 20 * 256 + 30);
  EXPECT_EQ(position, 2 * (2 * 203 + 7));
  EXPECT_EQ(second.y.back(), y.back());
}

TEST_F(TimeResponseTest, WindowsAfterZeroPutTheirStartOnTheGrid) {
  // Range [3, 13]: step 0.05 puts 3 on sample 60; no lead-in.
  Tf g{{1}, {1, 1}};
  PushOptions({{"Range", {3, 13}}});
  Vec y, t;
  Results(GenerateStepResponse, g.Record(), &y, &t, false, 1, 0);
  ASSERT_EQ(t.size(), 201u);
  EXPECT_NEAR(t.front(), 3, 1e-12);
  EXPECT_NEAR(t.back(), 13, 1e-9);
  for (size_t k = 0; k < t.size(); ++k) EXPECT_NEAR(y[k], 1 - std::exp(-t[k]), 1e-9) << k;
}

// ---------------------------------------------------------------------------
// Discrete step, impulse and initial responses.

TEST_F(TimeResponseTest, DiscreteLayoutsFollowTheFirstStyleWord) {
  Tf g{{1}, {1, -0.5}};
  // Span 10/ln 2 = 14.4: N = 15 samples after the first.
  const Vec want = {0, 1, 1.5, 1.75, 1.875};

  // Polyline: the lead-in (t0, 0), then (k Ts, y_k).
  ASSERT_EQ(Run(GenerateStepResponse, g.Record(), 0, &sp, true, 1), kOk);
  const Curve line = Element(0);
  ASSERT_EQ(line.x.size(), 17u);
  EXPECT_EQ(line.x[0], 0);
  EXPECT_EQ(line.y[0], 0);
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(line.x[1 + k], k);
    EXPECT_EQ(line.y[1 + k], want[k]);
  }

  // Staircase: 2N + 3 points, each sample held to the next.
  styles[0].word = kStyleStairs;
  Fresh(60000);
  ASSERT_EQ(Run(GenerateStepResponse, g.Record(), 0, &sp, true, 1), kOk);
  const Curve stairs = Element(0);
  ASSERT_EQ(stairs.x.size(), 2u * 15 + 3);
  const Vec wantT = {0, 0, 0, 1, 1, 2, 2, 3}, wantY = {0, 0, 0, 0, 1, 1, 1.5, 1.5};
  for (size_t k = 0; k < wantT.size(); ++k) {
    EXPECT_EQ(stairs.x[k], wantT[k]) << k;
    EXPECT_EQ(stairs.y[k], wantY[k]) << k;
  }
  EXPECT_EQ(stairs.x.back(), 15);
  EXPECT_EQ(stairs.y.back(), line.y.back());
  // An arrow makes it a polyline again.
  styles[0].word = kStyleStairs | kStyleArrowLast;
  Fresh(60000);
  ASSERT_EQ(Run(GenerateStepResponse, g.Record(), 0, &sp, true, 1), kOk);
  EXPECT_EQ(Element(0).x.size(), 17u);

  // Markers from t0 = -3: three zeros before the first sample.
  styles[0].word = 5 << kStyleKindShift;
  PushOptions({{"Range", {-3, 4}}});
  Vec y, t;
  Results(GenerateStepResponse, g.Record(), &y, &t, true, 1, 0);
  EXPECT_EQ(t, (Vec{-3, -2, -1, 0, 1, 2, 3, 4}));
  EXPECT_EQ(y, (Vec{0, 0, 0, 0, 1, 1.5, 1.75, 1.875}));

  // A polyline from t0 < -Ts gets a second lead-in point at -Ts.
  styles[0].word = 0;
  PushOptions({{"Range", {-3, 2}}});
  Results(GenerateStepResponse, g.Record(), &y, &t, true, 1, 0);
  EXPECT_EQ(t, (Vec{-3, -1, 0, 1, 2}));
  EXPECT_EQ(y, (Vec{0, 0, 0, 1, 1.5}));
}

TEST_F(TimeResponseTest, DiscreteImpulseAndInitialResponses) {
  // 1/(z - 0.5): 0, 1, 0.5, 0.25; (z + 1)/(2z - 1) has no delay and a0 = 2.
  Tf g{{1}, {1, -0.5}};
  PushOptions({{"Range", {0, 3}}});
  Vec y, t;
  Results(GenerateImpulseResponse, g.Record(), &y, &t, true, 1, 0);
  EXPECT_EQ(y, (Vec{0, 0, 1, 0.5, 0.25}));
  Tf h{{1, 1}, {2, -1}};
  PushOptions({{"Range", {0, 3}}});
  Results(GenerateImpulseResponse, h.Record(), &y, &t, true, 1, 0);
  EXPECT_EQ(y, (Vec{0, 0.5, 0.75, 0.375, 0.1875}));

  // dinitial: x0 in B's place, no D: the free response y_k = C A^k x0,
  // which starts at C x0 (an impulse through B would come a sample later).
  Ss init{{0.5, 1, 0, 0.25}, {2, 4}, {1, -1}, {}, 2, 1, 1};
  PushOptions({{"Range", {0, 4}}});
  Results(GenerateImpulseResponse, init.Record(), &y, &t, true, 0.5, 0);
  ASSERT_EQ(y.size(), 10u);
  double x[2] = {2, 4};
  EXPECT_EQ(y[1], -2);
  for (size_t k = 1; k < y.size(); ++k) {
    EXPECT_NEAR(y[k], x[0] - x[1], 1e-12) << k;
    const double x0 = 0.5 * x[0] + x[1], x1 = 0.25 * x[1];
    x[0] = x0, x[1] = x1;
  }
  EXPECT_EQ(t.back(), 4);
}

// ---------------------------------------------------------------------------
// Simulations.

TEST_F(TimeResponseTest, ContinuousSimulationsFollowTheClosedForm) {
  // A ramp on 0:0.1:10 is linear between its samples: the hold is exact,
  // y = t - 1 + e^-t, through the last sample, which the input still holds.
  const Vec times = Range(0, 0.1, 10);
  Vec ramp = times;
  Tf g{{1}, {1, 1}};
  Ss m{{-1}, {1}, {1}, {0}, 1, 1, 1};
  for (bool model : {false, true}) {
    SCOPED_TRACE(model ? "model" : "transfer function");
    ASSERT_EQ(Lsim(model ? m.Record() : g.Record(), 2, times, ramp), kOk);
    const Vec y = Result(0), t = Result(1);
    Drop(2);
    ASSERT_EQ(t.size(), 201u);
    EXPECT_EQ(t.front(), 0);
    EXPECT_NEAR(t.back(), 10, 1e-12);
    for (size_t k = 0; k < t.size(); ++k) EXPECT_NEAR(y[k], t[k] - 1 + std::exp(-t[k]), 1e-9) << k;

    // Delayed by 1: zero up to 1, then the same curve shifted.
    PushOptions({{"Delay", {1}}});
    ASSERT_EQ(Lsim(model ? m.Record() : g.Record(), 2, times, ramp, nullptr, false, 1, 0), kOk);
    const Vec yd = Result(0), td = Result(1);
    Drop(3);
    ASSERT_FALSE(td.empty());
    EXPECT_EQ(td.front(), 0);
    for (size_t k = 0; k < td.size(); ++k) {
      const double s = td[k] - 1;
      if (td[k] > 9.9) break;
      EXPECT_NEAR(yd[k], s <= 0 ? 0 : s - 1 + std::exp(-s), 1e-9) << td[k];
    }

    // tOnly: exactly the input's times.
    PushOptions({{"tOnly", {1}}});
    ASSERT_EQ(Lsim(model ? m.Record() : g.Record(), 2, times, ramp, nullptr, false, 1, 0), kOk);
    const Vec yt = Result(0), tt = Result(1);
    Drop(3);
    EXPECT_EQ(tt, times);
    for (size_t k = 0; k < tt.size(); ++k) EXPECT_NEAR(yt[k], tt[k] - 1 + std::exp(-tt[k]), 1e-9) << k;
  }
}

TEST_F(TimeResponseTest, TheLastInputSampleHoldsAtItsTime) {
  // A constant input through 1/(s + 1): y = 1 - e^-t up to the input's last
  // time, however the grid's last point rounds against it; after that time
  // the input is 0 and the output decays from there.
  Tf g{{1}, {1, 1}};
  Ss m{{-1}, {1}, {1}, {0}, 1, 1, 1};
  for (double end : {0.7, 1.0, 2.7, 3.3}) {
    Vec times, ones;
    for (int k = 0; k <= 10; ++k) times.push_back(k == 10 ? end : end * k / 10), ones.push_back(1);
    for (bool model : {false, true}) {
      SCOPED_TRACE(testing::Message() << (model ? "model" : "transfer function") << ", end " << end);
      const double atEnd = 1 - std::exp(-end);
      ASSERT_EQ(Lsim(model ? m.Record() : g.Record(), 2, times, ones), kOk);
      const Vec y = Result(0), t = Result(1);
      Drop(2);
      ASSERT_FALSE(t.empty());
      EXPECT_NEAR(t.back(), end, 1e-12);
      EXPECT_NEAR(y.back(), atEnd, 1e-9);

      PushOptions({{"Range", {0, 2 * end}}});
      ASSERT_EQ(Lsim(model ? m.Record() : g.Record(), 2, times, ones, nullptr, false, 1, 0), kOk);
      const Vec yr = Result(0), tr = Result(1);
      Drop(3);
      ASSERT_FALSE(tr.empty());
      size_t at = 0;
      while (at + 1 < tr.size() && tr[at] < end - 1e-9) ++at;
      EXPECT_NEAR(tr[at], end, 1e-9);
      EXPECT_NEAR(yr[at], atEnd, 1e-9);
      // The hold ramps to 0 over one grid step after the last sample.
      EXPECT_NEAR(yr.back(), atEnd * std::exp(-end), 0.01 * end);
    }
  }
}

TEST_F(TimeResponseTest, DiscreteSimulations) {
  Tf g{{1}, {1, -0.5}};
  ASSERT_EQ(Lsim(g.Record(), 2, {}, {1, 1, 1, 1}, nullptr, true, 1), kOk);
  EXPECT_EQ(Result(0), (Vec{0, 1, 1.5, 1.75}));
  EXPECT_EQ(Result(1), (Vec{0, 1, 2, 3}));
  Drop(2);

  // The same as a model, as a staircase: each value held for Ts.
  Ss m{{0.5}, {1}, {1}, {0}, 1, 1, 1};
  styles[0].word = kStyleStairs;
  ASSERT_EQ(Lsim(m.Record(), 0, {}, {1, 1, 1, 1}, nullptr, true, 2, -1, &sp), kOk);
  const Curve c = Element(0);
  EXPECT_EQ(c.item, 1);
  EXPECT_EQ(c.x, (Vec{0, 2, 2, 4, 4, 6, 6, 8}));
  EXPECT_EQ(c.y, (Vec{0, 0, 1, 1, 1.5, 1.5, 1.75, 1.75}));
  EXPECT_EQ(position, 7 + 16);

  // Windows before and after 0, for the transfer function and the model:
  // zeros before the first sample, and a later window continues the run.
  styles[0].word = 0;
  struct Case {
    double t0, t1;
    Vec t, y;
  };
  const Case kCases[] = {{-2, 3, {-2, -1, 0, 1, 2, 3}, {0, 0, 0, 1, 1.5, 1.75}}, {2, 3, {2, 3}, {1.5, 1.75}}};
  for (const Case& w : kCases) {
    for (bool model : {false, true}) {
      SCOPED_TRACE(w.t0);
      PushOptions({{"Range", {w.t0, w.t1}}});
      ASSERT_EQ(Lsim(model ? m.Record() : g.Record(), 2, {}, {1, 1, 1, 1}, nullptr, true, 1, 0), kOk);
      EXPECT_EQ(Result(0), w.y);
      EXPECT_EQ(Result(1), w.t);
      Drop(3);
    }
  }
}

TEST_F(TimeResponseTest, ResamplingAtInputTimes) {
  // Simulated points t = 0, 1, 1, 2 (a staircase's pair at 1) of two curves.
  Vec points = {0, 1, 1, 2, 0, 2, 4, 4, 1, 1, 3, 5};
  points.resize(42, kGuard);
  const Vec times = {-1, 0, 0.5, 1, 1.5, 2, 7};
  ASSERT_EQ(ResampleAtInputTimes(points.data(), 2, 4, 42, times.data(), 7), kOk);
  EXPECT_EQ(Vec(points.begin(), points.begin() + 7), times);
  EXPECT_EQ(Vec(points.begin() + 7, points.begin() + 14), (Vec{0, 0, 1, 4, 4, 4, 4}));
  EXPECT_EQ(Vec(points.begin() + 14, points.begin() + 21), (Vec{0, 1, 1, 3, 4, 5, 5}));
  // (max(4, 7) + 7) x 3 doubles are needed.
  EXPECT_EQ(ResampleAtInputTimes(points.data(), 2, 4, 41, times.data(), 7), kPlotOverflow);
}

TEST_F(TimeResponseTest, MoreInputTimesThanSimulatedPoints) {
  // 1001 input times: the grid has 1000 points, the curve the input's 1001,
  // and the element room for all of them.
  Ss m{{-1}, {1}, {1}, {0}, 1, 1, 1};
  const Vec times = Range(0, 0.01, 10);
  ASSERT_EQ(times.size(), 1001u);
  PushOptions({{"tOnly", {1}}});
  ASSERT_EQ(Lsim(m.Record(), 0, times, times, nullptr, false, 1, 0, &sp), kOk);
  const Curve c = Element(0);
  EXPECT_EQ(c.x, times);
  EXPECT_EQ(c.length, 2 * 1001 + 1);
  EXPECT_EQ(position, 7 + 2 * 1001);
  for (size_t k = 0; k + 1 < c.x.size(); ++k) EXPECT_NEAR(c.y[k], c.x[k] - 1 + std::exp(-c.x[k]), 1e-4) << k;
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(TimeResponseTest, ModelSimulationsGiveOneNumberedCurvePerOutput) {
  // Two inputs, three outputs, an initial state; u = [1 2] throughout.
  Ss m{{0.5, 0, 0, -0.5}, {1, 0, 0, 1}, {1, 0, 0, 1, 1, 1}, {0, 0, 0, 0, 1, 0}, 2, 2, 3};
  const Vec x0 = {2, 4};
  const Vec u = {1, 2, 1, 2, 1, 2};
  ASSERT_EQ(Lsim(m.Record(), 0, {}, u, &x0, true, 1, -1, &sp), kOk);
  double x[2] = {2, 4};
  const int64_t stride = 7 + 2 * 3;
  EXPECT_EQ(position, 3 * stride);
  Vec want[3];
  for (int k = 0; k < 3; ++k) {
    want[0].push_back(x[0]);
    want[1].push_back(x[1]);
    want[2].push_back(x[0] + x[1] + 1);
    x[0] = 0.5 * x[0] + 1, x[1] = -0.5 * x[1] + 2;
  }
  for (int o = 0; o < 3; ++o) {
    const Curve c = Element(o * stride);
    EXPECT_EQ(c.item, o + 1);
    EXPECT_EQ(c.word, styles[o].word);
    EXPECT_EQ(c.x, (Vec{0, 1, 2}));
    EXPECT_EQ(c.y, want[o]) << o;
  }
  EXPECT_TRUE(GuardsIntact());

  // Continuous, with x0 and a delay: the first point is (delay, C x0 + D u0)
  // and no time appears twice.
  Ss s{{-1}, {1}, {2}, {0.5}, 1, 1, 1};
  const Vec one = {3};
  const Vec times = Range(0, 0.1, 10);
  const Vec step(times.size(), 1.0);
  PushOptions({{"Delay", {0.5}}});
  ASSERT_EQ(Lsim(s.Record(), 2, times, step, &one, false, 1, 0), kOk);
  const Vec y = Result(0), t = Result(1);
  Drop(3);
  EXPECT_EQ(t.front(), 0.5);
  EXPECT_NEAR(y.front(), 2 * 3 + 0.5, 1e-12);
  for (size_t k = 1; k < t.size(); ++k) EXPECT_GT(t[k], t[k - 1]) << k;
}

TEST_F(TimeResponseTest, LaterWindowsShowTheDefaultCurve) {
  // The input is a function of absolute time: a window starting at 5 shows
  // the default window's curve there.
  const Vec times = Range(0, 0.1, 10);
  const Vec step(times.size(), 1.0);
  Tf g{{1}, {1, 1}};
  Ss m{{-1}, {1}, {1}, {0}, 1, 1, 1};
  for (bool model : {false, true}) {
    SCOPED_TRACE(model ? "model" : "transfer function");
    auto sys = [&] { return model ? m.Record() : g.Record(); };
    ASSERT_EQ(Lsim(sys(), 2, times, step), kOk);
    const Vec y = Result(0), t = Result(1);
    Drop(2);
    PushOptions({{"Range", {5, 10}}});
    ASSERT_EQ(Lsim(sys(), 2, times, step, nullptr, false, 1, 0), kOk);
    const Vec yr = Result(0), tr = Result(1);
    Drop(3);
    EXPECT_NEAR(tr.front(), 5, 1e-12);
    int common = 0;
    for (size_t i = 0; i < tr.size(); ++i) {
      if (tr[i] > 9.9 + 1e-9) break;
      for (size_t k = 0; k < t.size(); ++k)
        if (std::fabs(t[k] - tr[i]) < 1e-9) {
          ++common;
          EXPECT_NEAR(yr[i], y[k], 1e-9) << tr[i];
        }
    }
    EXPECT_GT(common, 90);

    // An input that starts at 5 is 0 before it.
    const Vec late = Range(5, 0.025, 10);
    const Vec ones(late.size(), 1.0);
    PushOptions({{"Range", {0, 10}}});
    ASSERT_EQ(Lsim(sys(), 2, late, ones, nullptr, false, 1, 0), kOk);
    const Vec yl = Result(0), tl = Result(1);
    Drop(3);
    for (size_t k = 0; k < tl.size(); ++k) {
      if (tl[k] >= 9.95) break;
      const double want = tl[k] < 5 ? 0 : 1 - std::exp(-(tl[k] - 5));
      EXPECT_NEAR(yl[k], want, 0.03) << tl[k];
    }
  }
}

// ---------------------------------------------------------------------------
// Hybrid step response.

TEST_F(TimeResponseTest, HybridStepFollowsThePlantBetweenSamples) {
  Tf plant{{1}, {1, 1}};
  struct Case {
    const char* name;
    Tf controller;
    double delay;
  };
  const Case kCases[] = {
      {"gain", {{1}, {1}}, 0},
      {"one period late", {{1}, {1, 0}}, 1},
      {"leading zeros stripped", {{0, 1}, {0, 1, 0}}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Fresh(60000);
    ASSERT_EQ(Hstep(c.controller, plant, 1, &sp), kOk);
    const Curve e = Element(0);
    EXPECT_EQ(e.item, 3);
    EXPECT_EQ(position, 7 + 2 * static_cast<int64_t>(e.x.size()));
    ASSERT_GT(e.x.size(), 100u);
    EXPECT_EQ(e.x[0], 0);
    EXPECT_EQ(e.x[1], 0);
    for (size_t k = 2; k < e.x.size(); ++k) {
      const double s = e.x[k] - c.delay;
      EXPECT_NEAR(e.y[k], s < -1e-9 ? 0 : 1 - std::exp(-s), 1e-9) << e.x[k];
    }
  }
  // Window 20 = 10 (controller without poles) + 10: 20 periods of 10 steps.
  Fresh(60000);
  ASSERT_EQ(Hstep({{1}, {1}}, plant, 1), kOk);
  const Curve gain = Element(0);
  ASSERT_EQ(gain.x.size(), 203u);
  EXPECT_NEAR(gain.x.back(), 20, 1e-12);

  // The leading denominator coefficient divides the equation.
  Fresh(60000);
  ASSERT_EQ(Hstep({{1}, {2, -1}}, plant, 1), kOk);
  const Curve a = Element(0);
  const int64_t after = position;
  ASSERT_EQ(Hstep({{0.5}, {1, -0.5}}, plant, 1), kOk);
  const Curve b = Element(after);
  ASSERT_EQ(a.y.size(), b.y.size());
  for (size_t k = 0; k < a.y.size(); ++k) EXPECT_NEAR(a.y[k], b.y[k], 1e-12) << k;
}

TEST_F(TimeResponseTest, HybridStepSubstepsAndWindows) {
  Tf plant{{1}, {1, 1}};
  Tf gain{{1}, {1}};
  // 1000 periods: 6 sub-steps each.
  SetLimits(0, 1000, 0, 1);
  ASSERT_EQ(Hstep(gain, plant, 1, &sp), kOk);
  const Curve wide = Element(0);
  ASSERT_GT(wide.x.size(), 6000u);
  EXPECT_NEAR(wide.x[3] - wide.x[2], 1.0 / 6, 1e-12);

  // A window from 5 on: no lead-in, samples from 5 (m = 40).
  Fresh(60000);
  SetLimits(5, 10, 0, 1);
  ASSERT_EQ(Hstep(gain, plant, 1, &sp), kOk);
  const Curve late = Element(0);
  EXPECT_NEAR(late.x[0], 5, 1e-9);
  EXPECT_NEAR(late.x[1] - late.x[0], 1.0 / 40, 1e-12);
  EXPECT_NEAR(late.y[0], 1 - std::exp(-late.x[0]), 1e-9);

  // More than 1e5 fine samples.
  Fresh(60000);
  SetLimits(0, 20000, 0, 1);
  EXPECT_EQ(Hstep(gain, plant, 1, &sp), kObjTooLarge);
  EXPECT_EQ(position, 0);
}

// ---------------------------------------------------------------------------
// Inputs mended or refused.

TEST_F(TimeResponseTest, OnlyPolesAtTheOriginSpanTenTimeUnits) {
  Vec y, t;
  Tf integrator{{1}, {1, 0}};
  Results(GenerateStepResponse, integrator.Record(), &y, &t);
  EXPECT_NEAR(t.back(), 10, 1e-12);
  for (size_t k = 2; k < t.size(); ++k) EXPECT_NEAR(y[k], t[k], 1e-9) << k;

  Tf double1{{1}, {1, 0, 0}};
  Results(GenerateImpulseResponse, double1.Record(), &y, &t);
  EXPECT_NEAR(t.back(), 10, 1e-12);
  for (size_t k = 2; k < t.size(); ++k) EXPECT_NEAR(y[k], t[k], 1e-9) << k;

  Tf sum{{1}, {1, -1}};
  Results(GenerateStepResponse, sum.Record(), &y, &t, true, 1);
  EXPECT_EQ(t.back(), 10);
  EXPECT_EQ(y.back(), 10);

  // Controller 1/(z - 1) and plant 1/s: 10 time units too.
  ASSERT_EQ(Hstep({{1}, {1, -1}}, {{1}, {1, 0}}, 1), kOk);
  EXPECT_NEAR(Element(0).x.back(), 10, 1e-12);

  // A period below 1e-5 spans 10 in more than 1e6 samples.
  EXPECT_EQ(Run(GenerateStepResponse, sum.Record(), 1, nullptr, true, 1e-6), kObjTooLarge);
}

TEST_F(TimeResponseTest, BadSamplingPeriodsGiveEmptyCurves) {
  Tf g{{1}, {1, -0.5}};
  for (double ts : {0.0, -1.0, double{NAN}}) {
    SCOPED_TRACE(ts);
    Fresh(1000);
    for (ResponseGenerator gen : {GenerateStepResponse, GenerateImpulseResponse}) {
      int32_t rows = -1, cols = -1;
      ASSERT_EQ(Run(gen, g.Record(), 1, nullptr, true, ts), kOk);
      EXPECT_TRUE(Result(0, &rows, &cols).empty());
      EXPECT_EQ(rows, 0);
      EXPECT_EQ(cols, 0);
      Drop(1);
    }
    ASSERT_EQ(Lsim(g.Record(), 2, {}, {1, 1}, nullptr, true, ts), kOk);
    int32_t rows = -1, cols = -1;
    EXPECT_TRUE(Result(0, &rows, &cols).empty());
    EXPECT_EQ(rows + cols, 0);
    Drop(2);
    ASSERT_EQ(Run(GenerateStepResponse, g.Record(), 0, &sp, true, ts), kOk);
    EXPECT_EQ(Element(0).x.size(), 0u);
    EXPECT_EQ(position, 7);
    ASSERT_EQ(Hstep({{1}, {1}}, {{1}, {1, 1}}, ts), kOk);
    EXPECT_EQ(Element(7).length, 1);
    EXPECT_EQ(position, 14);
  }
}

TEST_F(TimeResponseTest, FarWindowsAreTooLarge) {
  Tf g{{1}, {1, 1}};
  Ss m{{-1}, {1}, {1}, {0}, 1, 1, 1};
  const Vec times = Range(0, 0.1, 10);
  const Vec step(times.size(), 1.0);
  struct Case {
    const char* name;
    std::function<StatusCode()> run;
  };
  const Case kCases[] = {
      {"step", [&] { return Run(GenerateStepResponse, g.Record(), 0, &sp, false, 1, nullptr, 0); }},
      {"dstep", [&] { return Run(GenerateStepResponse, g.Record(), 0, &sp, true, 1, nullptr, 0); }},
      {"lsim", [&] { return Lsim(g.Record(), 0, times, step, nullptr, false, 1, 0, &sp); }},
      {"lsim of a model", [&] { return Lsim(m.Record(), 0, times, step, nullptr, false, 1, 0, &sp); }},
      {"dlsim", [&] { return Lsim(m.Record(), 0, {}, step, nullptr, true, 1, 0, &sp); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PushOptions({{"Range", {1e9, 1e9 + 1}}});
    EXPECT_EQ(c.run(), kObjTooLarge);
    EXPECT_EQ(position, 0);
    Drop(1);
  }
}

TEST_F(TimeResponseTest, ImproperSystemsAndBadTimesAreRefused) {
  const Snapshot before = Take();
  // step([1 1], [0 1]) reaches the generator as degree 1 over 0.
  Tf improper{{1, 1}, {1}};
  EXPECT_EQ(Run(GenerateStepResponse, improper.Record(), 0, &sp), kIncompSize);
  EXPECT_EQ(Run(GenerateStepResponse, improper.Record(), 0, &sp, true, 1), kIncompSize);
  Tf biproper{{1, 2}, {1, 1}};
  EXPECT_EQ(Run(GenerateImpulseResponse, biproper.Record(), 0, &sp), kIncompSize);
  EXPECT_EQ(Run(GenerateImpulseResponse, biproper.Record(), 0, &sp, true, 1), kOk);
  position = 0;
  EXPECT_EQ(Lsim(improper.Record(), 0, {0, 1}, {1, 1}), kIncompSize);
  EXPECT_EQ(Hstep({{1}, {1}}, improper, 1), kIncompSize);
  EXPECT_EQ(Hstep(improper, {{1}, {1, 1}}, 1), kIncompSize);
  // A plant [0 1 1] is s + 1 once stripped.
  ASSERT_EQ(Hstep({{1}, {1}}, {{1}, {0, 1, 1}}, 1), kOk);
  EXPECT_EQ(Element(0).x.size(), 203u);
  position = 0;

  Tf g{{1}, {1, 1}};
  for (const Vec& times : {Vec{0, 2, 1}, Vec{0, NAN, 1}, Vec{-INFINITY, 0, 1}}) {
    EXPECT_EQ(Lsim(g.Record(), 0, times, {1, 1, 1}, nullptr, false, 1, -1, &sp), kIncompSize);
  }
  EXPECT_EQ(position, 0);
  EXPECT_EQ(Take(), before);
}

TEST_F(TimeResponseTest, RoomIsCheckedAtEachBoundary) {
  Tf g{{1}, {1, 1}};
  Ss m{{-1, 0, 0, -2}, {1, 1}, {1, 0, 0, 1}, {0, 0}, 2, 1, 2};
  const Vec times = Range(0, 0.5, 10);
  const Vec ramp = times;
  struct Case {
    const char* name;
    std::function<StatusCode()> run;
  };
  const Case kCases[] = {
      {"step", [&] { return Run(GenerateStepResponse, g.Record(), 0, &sp); }},
      {"impulse of a model", [&] { return Run(GenerateImpulseResponse, m.Record(), 0, &sp); }},
      {"dstep stairs", [&] { return Run(GenerateStepResponse, g.Record(), 0, &sp, true, 0.5); }},
      {"dstep of a model", [&] { return Run(GenerateStepResponse, m.Record(), 0, &sp, true, 0.5); }},
      {"lsim", [&] { return Lsim(g.Record(), 0, times, ramp, nullptr, false, 1, -1, &sp); }},
      {"lsim of a model", [&] { return Lsim(m.Record(), 0, times, ramp, nullptr, false, 1, -1, &sp); }},
      {"dlsim", [&] { return Lsim(m.Record(), 0, {}, ramp, nullptr, true, 1, -1, &sp); }},
      {"hstep",
       [&] {
         return Hstep({{1}, {1, -0.5}}, {{1}, {1, 1}}, 1, &sp);
       }},
  };
  styles[0].word = styles[1].word = kStyleStairs;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int64_t start = 5;
    Fresh(60000);
    position = start;
    ASSERT_EQ(c.run(), kOk);
    const int64_t end = position;
    const Vec want(list.begin() + start, list.begin() + end);
    // The least capacity that succeeds; every capacity from there succeeds
    // with the same list, every one below leaves the position.
    int64_t lo = end - 1, hi = 60000;
    while (hi - lo > 1) {
      const int64_t mid = (lo + hi) / 2;
      Fresh(mid);
      position = start;
      const StatusCode st = c.run();
      ASSERT_TRUE(GuardsIntact()) << mid;
      ASSERT_TRUE(st == kOk || st == kPlotOverflow) << st;
      if (st == kOk)
        hi = mid;
      else
        lo = mid;
    }
    for (int64_t cap = hi - 3; cap < hi + 3; ++cap) {
      Fresh(cap);
      position = start;
      const StatusCode st = c.run();
      ASSERT_TRUE(GuardsIntact()) << cap;
      if (cap < hi) {
        EXPECT_EQ(st, kPlotOverflow) << cap;
        EXPECT_EQ(position, start);
      } else {
        ASSERT_EQ(st, kOk) << cap;
        EXPECT_EQ(position, end);
        EXPECT_EQ(Vec(list.begin() + start, list.begin() + end), want) << cap;
      }
    }
  }
}

TEST_F(TimeResponseTest, StylesOnTheDataStackSurviveTheOptionReads) {
  // The plot body keeps its styles just above the stack top, where the
  // option reader pushes.
  Ss m{{-1, 0, 0, -2}, {1, 1}, {1, 0, 0, 1}, {0, 0}, 2, 1, 2};
  PushOptions({{"Delay", {0.25}}, {"Range", {1, 4}}});
  ASSERT_EQ(Run(GenerateStepResponse, m.Record(), 0, &sp, false, 1, nullptr, 0), kOk);
  const int64_t stride = position / 2;
  const Curve want0 = Element(0), want1 = Element(stride);

  Cell* top = nullptr;
  ASSERT_EQ(GetFreeDataSpace(ctx, nullptr, &top), kOk);
  auto* onStack = reinterpret_cast<PlotStyle*>(top);
  onStack[0] = styles[0];
  onStack[1] = styles[1];
  Fresh(60000);
  LinearSystemRecord r = m.Record();
  ASSERT_EQ(GenerateStepResponse(ctx, {.out = Out(&sp, onStack), .system = &r, .ts = 1, .optionPosition = 0}), kOk);
  EXPECT_EQ(Element(0).colour, want0.colour);
  EXPECT_EQ(Element(stride).colour, want1.colour);
  EXPECT_EQ(Element(stride).word, want1.word);
  EXPECT_EQ(Element(stride).y, want1.y);

  // lsim the same way.
  const Vec times = Range(0, 0.5, 4);
  const Vec u = times;
  Fresh(60000);
  ASSERT_EQ(Lsim(m.Record(), 0, times, u, nullptr, false, 1, 0, &sp), kOk);
  const int64_t lstride = position / 2;
  const Curve l1 = Element(lstride);
  Fresh(60000);
  onStack[0] = styles[0];
  onStack[1] = styles[1];
  r = m.Record();
  ASSERT_EQ(GenerateLsimResponse(ctx, {.out = Out(&sp, onStack),
                                       .system = &r,
                                       .count = static_cast<int32_t>(times.size()),
                                       .ts = 1,
                                       .times = times.data(),
                                       .inputs = u.data(),
                                       .optionPosition = 0}),
            kOk);
  EXPECT_EQ(Element(lstride).colour, l1.colour);
  EXPECT_EQ(Element(lstride).y, l1.y);

  // Results with the work list in the free space too, as without a subplot:
  // the same values as from a separate list.
  for (bool simulate : {false, true}) {
    SCOPED_TRACE(simulate ? "lsim" : "step");
    auto call = [&](double* at, int64_t room) {
      int64_t where = 0;
      LinearSystemRecord sys = m.Record();
      const PlotDestination out{
          .list = at, .capacity = room, .position = &where, .styles = onStack, .objectId = 7, .item = 3};
      if (simulate)
        return GenerateLsimResponse(ctx, {.resultCount = 2,
                                          .out = out,
                                          .system = &sys,
                                          .count = static_cast<int32_t>(times.size()),
                                          .ts = 1,
                                          .times = times.data(),
                                          .inputs = u.data(),
                                          .optionPosition = 0});
      return GenerateStepResponse(ctx, {.resultCount = 2, .out = out, .system = &sys, .ts = 1, .optionPosition = 0});
    };
    Fresh(60000);
    ASSERT_EQ(call(list.data(), capacity), kOk);
    const Vec wantY = Result(0), wantT = Result(1);
    Drop(2);
    ASSERT_EQ(GetFreeDataSpace(ctx, nullptr, &top), kOk);
    onStack = reinterpret_cast<PlotStyle*>(top);
    onStack[0] = styles[0];
    onStack[1] = styles[1];
    ASSERT_EQ(call(&top[2].f, (FreeDataCells(ctx) - 2) / 2), kOk);
    EXPECT_EQ(Result(0), wantY);
    EXPECT_EQ(Result(1), wantT);
    Drop(2);
  }
  Drop(1);
}

}  // namespace
