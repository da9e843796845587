// Bode magnitude and phase and singular-value responses: the frequency grids,
// the values at each frequency, the option structure, and the list room.
#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "tests/control/response_fixture.h"

namespace {

// It adds nothing to ResponseFixture; only the suite name changes.
class FrequencyResponseTest : public ResponseFixture {};

// 1/(s^2 + 2s + 100): poles of modulus 10.
Tf Resonant() { return {{1}, {1, 2, 100}}; }

TEST_F(FrequencyResponseTest, GridsFollowTheRangeTheAxisAndTheSampling) {
  struct Case {
    const char* name;
    int subplot;  // 0 none, 1 automatic log x, 2 set [-1, 50], 3 fixed [-10, 50], 4 automatic linear
    bool discrete;
    double ts;
    std::vector<std::pair<std::string, Vec>> options;
    Vec given;
    bool explicitGiven;
    int32_t points;
    double first, last;
    bool log;
  };
  const double pi = M_PI;
  // The resonant poles have modulus 10, so the automatic log range is 1 to 100 and the linear one
  // 0 to 100. A discrete system ends at pi/ts, and on a log axis it starts 1000 times lower. A
  // backwards range falls back to the default. A single explicit frequency gives one point.
  const Case kCases[] = {
      {"log axis", 1, false, 1, {}, {}, false, 200, 1, 100, true},
      {"linear axis", 4, false, 1, {}, {}, false, 200, 0, 100, false},
      {"no subplot", 0, false, 1, {}, {}, false, 200, 0, 100, false},
      {"discrete", 0, true, 0.1, {}, {}, false, 200, 0, pi / 0.1, false},
      {"discrete log", 1, true, 0.1, {}, {}, false, 200, pi / (1000 * 0.1), pi / 0.1, true},
      {"window just below 0", 2, false, 1, {}, {}, false, 200, 0, 50, false},
      {"window well below 0", 3, false, 1, {}, {}, false, 200, -10, 50, false},
      {"range", 1, false, 1, {{"Range", {2, 3}}}, {}, false, 200, 2, 3, true},
      {"range backwards", 0, false, 1, {{"Range", {5, 1}}}, {}, false, 200, 0, 100, false},
      {"range of a discrete system", 0, true, 0.5, {{"Range", {0.5, 1}}}, {}, false, 200, 0.5, 1, false},
      {"one explicit frequency", 1, false, 1, {}, {3}, true, 1, 3, 3, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    InitSubplotRecord(&sp);
    if (c.subplot == 1) SetScaleFlags(&sp, kScaleLogX, kScaleLogX);
    if (c.subplot == 2) SetLimits(-1, 50, -1, 1);
    if (c.subplot == 3) SetLimits(-10, 50, -1, 1, kAxisFixed);
    Tf g = Resonant();
    // -1 means no option structure. Otherwise 0 is the stack position of the options pushed just
    // before.
    const int options = c.options.empty() ? -1 : 0;
    if (!c.options.empty()) PushOptions(c.options);
    // A result count of 2 returns the magnitudes as result 0 and the frequencies as result 1.
    ASSERT_EQ(Run(GenerateBodeMagnitude, g.Record(), 2, c.subplot ? &sp : nullptr, c.discrete, c.ts,
                  c.explicitGiven ? &c.given : nullptr, options),
              kOk);
    int32_t rows = 0, cols = 0;
    const Vec w = Result(1, &rows, &cols);
    const Vec magnitude = Result(0);
    ASSERT_EQ(rows, c.points);
    ASSERT_EQ(cols, 1);
    EXPECT_TRUE(Near(w.front(), c.first, 50)) << w.front();
    // A window's visible range comes through the pixel mapping.
    if (c.subplot == 2 || c.subplot == 3) {
      EXPECT_NEAR(w.back(), c.last, 1e-9);
    } else {
      EXPECT_EQ(w.back(), c.last);
    }
    for (int32_t k = 0; k + 2 < rows; ++k) {
      if (c.log)
        EXPECT_NEAR(w[k + 1] / w[k], w[k + 2] / w[k + 1], 1e-12) << k;
      else
        EXPECT_NEAR(w[k + 1] - w[k], (c.last - c.first) / (rows - 1), 1e-12 * c.last) << k;
    }
    for (int32_t k = 0; k < rows; ++k) {
      // A discrete response is evaluated on the unit circle at angle ts * w.
      const Complex at = c.discrete ? std::polar(1.0, c.ts * w[k]) : Complex(0, w[k]);
      EXPECT_TRUE(Near(magnitude[k], std::abs(g.At(at)))) << k;
    }
    // When results are requested nothing is appended to the plot list, even with a subplot given.
    EXPECT_EQ(position, 0);
    // This drops the two results, plus the option structure when one was pushed.
    Drop(c.options.empty() ? 2 : 3);
  }
}

TEST_F(FrequencyResponseTest, FixedWindowsAndLogAxesDraw) {
  // Drawing: one element per curve, its header, and the grid as in results.
  Tf g = Resonant();
  SetLimits(-1, 50, -1, 1, kAxisFixed);
  ASSERT_EQ(Run(GenerateBodeMagnitude, g.Record(), 0, &sp), kOk);
  const Curve c = Element(0);
  EXPECT_EQ(c.code, ElementCode::kCurve);
  EXPECT_EQ(c.id, 7);
  EXPECT_EQ(c.item, 3);
  EXPECT_EQ(c.word, styles[0].word);
  // The colour is one number: the style's red times 65536, plus 20 * 256 + 30.
  EXPECT_EQ(c.colour, styles[0].red * 65536.0 + 20 * 256 + 30);
  // 401 cells hold 200 x values, 200 y values and one more cell. position then ends at 407 = 401 +
  // 6, so each curve takes 6 cells beyond its length.
  EXPECT_EQ(c.length, 401);
  ASSERT_EQ(c.x.size(), 200u);
  EXPECT_EQ(c.x.front(), 0);
  // In a fixed window from -1 to 50 the grid starts at 0 and its end comes through the pixel
  // mapping.
  EXPECT_NEAR(c.x.back(), 50, 1e-9);
  EXPECT_EQ(position, 407);
  // No cell past the list's capacity was written.
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(FrequencyResponseTest, AnInfiniteGainLeavesTheLimitsToTheFiniteOnes) {
  // 1/(s^2 + 1) at its pole s = i: the gain at w = 1 is infinite.
  Tf g = {{1}, {1, 0, 1}};
  const Vec w = {0.5, 1, 2};
  ASSERT_EQ(Run(GenerateBodeMagnitude, g.Record(), 0, &sp, false, 1, &w), kOk);
  const Curve c = Element(0);
  ASSERT_EQ(c.y.size(), 3u);
  ASSERT_TRUE(std::isinf(c.y[1])) << c.y[1];
  // The infinite gain at w = 1 is drawn but excluded from the y limits. Only the finite values at
  // 0.5 and 2 set them.
  EXPECT_EQ(sp.minimum[0], 0.5);
  EXPECT_EQ(sp.maximum[0], 2);
  EXPECT_EQ(sp.minimum[1], std::min(c.y[0], c.y[2]));
  EXPECT_EQ(sp.maximum[1], std::max(c.y[0], c.y[2]));
}

TEST_F(FrequencyResponseTest, PhaseIsUnwrappedAndDelayed) {
  // 1/(s + 1)^3 on a log axis from 0.1 to 10: -3 atan w without 2 pi jumps.
  Tf g{{1}, {1, 3, 3, 1}};
  SetScaleFlags(&sp, kScaleLogX, kScaleLogX);
  ASSERT_EQ(Run(GenerateBodePhase, g.Record(), 0, &sp), kOk);
  const Curve c = Element(0);
  ASSERT_EQ(c.y.size(), 200u);
  // The first value is placed in (-3pi/2, pi/2]. Here it is -3 atan(0.1), about -0.3.
  EXPECT_GT(c.y.front(), -3 * M_PI / 2);
  EXPECT_LE(c.y.front(), M_PI / 2);
  for (size_t k = 0; k < c.y.size(); ++k) {
    EXPECT_NEAR(c.y[k], -3 * std::atan(c.x[k]), 1e-12) << k;
    if (k > 0) {
      // A strictly falling phase shows no 2 pi jump was left in.
      EXPECT_LT(c.y[k], c.y[k - 1]) << k;
    }
  }

  // A delay of 1 takes w more, continuously.
  PushOptions({{"Delay", {1}}});
  const int64_t after = position;
  ASSERT_EQ(Run(GenerateBodePhase, g.Record(), 0, &sp, false, 1, nullptr, 0), kOk);
  const Curve d = Element(after);
  for (size_t k = 0; k < d.y.size(); ++k) {
    EXPECT_NEAR(d.y[k], c.y[k] - d.x[k], 1e-9) << k;
    if (k > 0) {
      EXPECT_LT(d.y[k], d.y[k - 1]) << k;
    }
  }

  // Explicit frequencies up to 1e15, each evaluated at its own value.
  const Vec w = {0.5, 1e12, 3e13, 1e15};
  for (auto gen : {GenerateBodePhase, GenerateBodeMagnitude}) {
    ASSERT_EQ(Run(gen, g.Record(), 1, nullptr, false, 1, &w, 0), kOk);
    const Vec y = Result(0);
    for (size_t k = 0; k < w.size(); ++k) {
      const Complex v = g.At({0, w[k]}) * std::polar(1.0, -w[k]);
      if (gen == GenerateBodePhase)
        EXPECT_TRUE(SameAngle(y[k], std::arg(g.At({0, w[k]})) - w[k])) << k;
      else
        EXPECT_TRUE(Near(y[k], std::abs(v))) << k;
    }
    Drop(1);
  }
}

TEST_F(FrequencyResponseTest, DelayOfADiscreteSystemWarnsOncePerCall) {
  std::string err;
  // Output written to descriptor 2 (standard error) is collected in err.
  CaptureDescriptor(2, &err);
  Tf g{{1}, {1, -0.5}};
  ASSERT_EQ(Run(GenerateBodePhase, g.Record(), 0, &sp, true, 0.1), kOk);
  const Curve plain = Element(0);
  EXPECT_EQ(err, "");
  PushOptions({{"Delay", {0.5}}});
  const int64_t after = position;
  ASSERT_EQ(Run(GenerateBodePhase, g.Record(), 0, &sp, true, 0.1, nullptr, 0), kOk);
  // The warning appears once for the whole call, not per frequency, and the phase is left as
  // without the delay.
  EXPECT_EQ(err, "Delay option is ignored for discrete-time responses.\n");
  EXPECT_EQ(Element(after).y, plain.y);
}

TEST_F(FrequencyResponseTest, StateSpaceModelsGiveOneCurvePerOutputOrInput) {
  // G = [1/(s + 1) 0; 0 2/(s + 2); 0 0].
  Vec a = {-1, 0, 0, -2}, b = {1, 0, 0, 1e-3}, c = {1, 0, 0, 2e3, 0, 0}, d = {0, 0, 0, 0, 0, 0};
  LinearSystemRecord sys;
  sys.kind = SystemKind::kStateSpace, sys.a = a.data(), sys.b = b.data(), sys.c = c.data(), sys.d = d.data();
  sys.n = 2, sys.nu = 2, sys.ny = 3;
  ASSERT_EQ(Run(GenerateSingularValueResponse, sys, 0, &sp), kOk);
  // The second curve starts 6 cells past the end of the first one's data.
  const Curve first = Element(0), second = Element(first.length + 6);
  EXPECT_EQ(position, 2 * 407);
  for (const Curve* curve : {&first, &second}) {
    EXPECT_EQ(curve->item, 3);
    ASSERT_EQ(curve->y.size(), 200u);
  }
  EXPECT_EQ(second.colour, styles[1].red * 65536.0 + 20 * 256 + 30);
  for (size_t k = 0; k < 200; ++k) {
    const double w = first.x[k];
    const double one = 1 / std::abs(Complex(1, w)), two = 2 / std::abs(Complex(2, w));
    // G is diagonal, so the singular values are the two channel gains, largest in the first curve.
    EXPECT_TRUE(Near(first.y[k], std::max(one, two))) << k;
    EXPECT_TRUE(Near(second.y[k], std::min(one, two))) << k;
  }

  // Magnitudes of a single-input model with two outputs, as results.
  Vec a1 = {-1, 0, 0, -2}, b1 = {1, 1}, c1 = {1, 0, 0, 1}, d1 = {0.5, 0};
  LinearSystemRecord one;
  one.kind = SystemKind::kStateSpace, one.a = a1.data(), one.b = b1.data(), one.c = c1.data(), one.d = d1.data();
  one.n = 2, one.nu = 1, one.ny = 2;
  ASSERT_EQ(Run(GenerateBodeMagnitude, one, 2, nullptr), kOk);
  int32_t rows = 0, cols = 0;
  const Vec mag = Result(0, &rows, &cols);
  const Vec w = Result(1);
  ASSERT_EQ(rows, 200);
  ASSERT_EQ(cols, 2);
  // Row k holds both outputs at frequency k.
  for (int k = 0; k < rows; ++k) {
    // Results are row-major, one row per frequency. Output 0 includes the 0.5 feedthrough from d1.
    EXPECT_TRUE(Near(mag[2 * k], std::abs(0.5 + 1.0 / Complex(1, w[k])))) << k;
    EXPECT_TRUE(Near(mag[2 * k + 1], std::abs(1.0 / Complex(2, w[k])))) << k;
  }
  Drop(2);
}

TEST_F(FrequencyResponseTest, ScalingKeepsTheResponse) {
  // A has entries spread over twelve orders of magnitude. Scaling rewrites a, b and c in place
  // through the record's pointers, with one factor per state.
  Vec a = {-1, 1e6, 1e-6, -3}, b = {1e3, 1}, c = {1, 1e-3};
  double re0, im0, re1, im1;
  Vec scratch(64), scaling(2);
  EvaluateSsFrequencyResponse(a.data(), b.data(), c.data(), nullptr, 2, 1, 0, 0.7, &re0, &im0, scratch.data(), nullptr);
  LinearSystemRecord sys;
  sys.kind = SystemKind::kStateSpace, sys.a = a.data(), sys.b = b.data(), sys.c = c.data(), sys.n = 2, sys.nu = 1,
  sys.ny = 1;
  ScaleStateSpaceModel(&sys, scaling.data(), nullptr);
  EXPECT_NE(scaling[0], scaling[1]);
  EXPECT_LT(std::fabs(a[1]), 1e6);
  EvaluateSsFrequencyResponse(a.data(), b.data(), c.data(), nullptr, 2, 1, 0, 0.7, &re1, &im1, scratch.data(), nullptr);
  // Scaling is a change of state coordinates, so the response at w = 0.7 must agree to rounding.
  EXPECT_NEAR(re1, re0, 1e-12 * std::fabs(re0));
  EXPECT_NEAR(im1, im0, 1e-12 * std::fabs(im0));
}

TEST_F(FrequencyResponseTest, RoomIsCheckedAtEachBoundary) {
  // Every capacity around the boundary: kPlotOverflow with the position kept, or the
  // list a large one gets; nothing past the capacity is touched.
  Vec a = {-1, 0.5, 0, -2}, b = {1, 0, 0, 1}, c = {1, 0, 0, 1, 1, 1}, d = {0, 0, 0, 0, 0, 0};
  Tf g = Resonant();
  struct Case {
    const char* name;
    bool ss;
    ResponseGenerator gen;
    int64_t start;
  };
  // Nonzero start offsets check that the room test counts from the position, not from the list's
  // beginning.
  const Case kCases[] = {{"transfer function", false, GenerateBodeMagnitude, 5},
                         {"singular values", true, GenerateSingularValueResponse, 3}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    auto record = [&] {
      if (!k.ss) return g.Record();
      LinearSystemRecord s;
      s.kind = SystemKind::kStateSpace, s.a = a.data(), s.b = b.data(), s.c = c.data(), s.d = d.data(), s.n = 2,
      s.nu = 2, s.ny = 3;
      return s;
    };
    // A run with ample capacity gives the reference end and list contents for the sweep below.
    Fresh(5000);
    position = k.start;
    ASSERT_EQ(Run(k.gen, record(), 0, &sp), kOk);
    const int64_t end = position;
    const Vec want(list.begin() + k.start, list.begin() + end);
    int64_t least = 0;
    // Every capacity near the end must either overflow with position unchanged or succeed with
    // identical contents. After one succeeds, no larger capacity may fail.
    for (int64_t cap = end - 5; cap < end + 120; ++cap) {
      Fresh(cap);
      position = k.start;
      const StatusCode st = Run(k.gen, record(), 0, &sp);
      ASSERT_TRUE(GuardsIntact()) << cap;
      if (st == kPlotOverflow) {
        EXPECT_EQ(position, k.start);
        EXPECT_EQ(least, 0) << "fails above a capacity that succeeded: " << cap;
        continue;
      }
      ASSERT_EQ(st, kOk) << cap;
      if (least == 0) least = cap;
      EXPECT_EQ(position, end);
      EXPECT_EQ(Vec(list.begin() + k.start, list.begin() + end), want) << cap;
    }
    // Success needs capacity beyond the last written cell. For the transfer function it needs
    // exactly one more.
    EXPECT_GT(least, end);
    if (!k.ss) {
      EXPECT_EQ(least, end + 1);
    }
  }
}

TEST_F(FrequencyResponseTest, BadRangesAreRefusedBeforeAnythingIsWritten) {
  // A logarithmic grid cannot start at or below 0, and no grid reaches an
  // infinite end: such ranges are errors, not curves of NaN frequencies.
  struct Case {
    const char* name;
    Vec range;
    bool log;
    StatusCode want;
  };
  const Case kCases[] = {
      {"three elements", {1, 2, 3}, false, kBadSize},
      {"from 0 on a log axis", {0, 10}, true, kOutOfRangeArg},
      {"from below 0 on a log axis", {-1, 10}, true, kOutOfRangeArg},
      {"infinite end on a log axis", {1, INFINITY}, true, kOutOfRangeArg},
      {"infinite start on a linear axis", {-INFINITY, 10}, false, kOutOfRangeArg},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    InitSubplotRecord(&sp);
    if (c.log) SetScaleFlags(&sp, kScaleLogX, kScaleLogX);
    Tf g = Resonant();
    PushOptions({{"Range", c.range}});
    // The stack state and position are compared for both result counts. A refused range must leave
    // nothing written or pushed.
    const Snapshot before = Take();
    for (int results : {0, 2}) {
      EXPECT_EQ(Run(GenerateBodeMagnitude, g.Record(), results, &sp, false, 1, nullptr, 0), c.want) << results;
      EXPECT_EQ(Take(), before);
      EXPECT_EQ(position, 0);
    }
    Drop(1);
  }
  // From 0 is a range like any other on a linear axis.
  InitSubplotRecord(&sp);
  Tf g = Resonant();
  PushOptions({{"Range", {0, 10}}});
  // A linear axis accepts a range from 0, unlike the log cases above.
  EXPECT_EQ(Run(GenerateBodeMagnitude, g.Record(), 0, &sp, false, 1, nullptr, 0), kOk);
  Drop(1);
}

TEST_F(FrequencyResponseTest, StylesAndListOnTheDataStackSurviveTheOptionReads) {
  // The plot body keeps its styles, and without a subplot its work list, in
  // the free space above the stack top, where the option reads push.
  Tf g = Resonant();
  Vec a = {-1, 0, 0, -2}, b = {1, 1}, c = {1, 0, 0, 1}, d = {0, 0};
  LinearSystemRecord model;
  model.kind = SystemKind::kStateSpace, model.a = a.data(), model.b = b.data(), model.c = c.data(), model.d = d.data();
  model.n = 2, model.nu = 1, model.ny = 2;
  const std::vector<std::pair<std::string, Vec>> options = {{"Delay", {0.25}}, {"Range", {1, 4}}};

  // Reference: a separate list and style array.
  PushOptions(options);
  ASSERT_EQ(Run(GenerateBodePhase, model, 0, &sp, false, 1, nullptr, 0), kOk);
  const Curve want0 = Element(0), want1 = Element(407);
  position = 0;
  ASSERT_EQ(Run(GenerateBodePhase, g.Record(), 2, nullptr, false, 1, nullptr, 0), kOk);
  const Vec wantPhase = Result(0), wantW = Result(1);
  Drop(2);

  Cell* top = nullptr;
  ASSERT_EQ(GetFreeDataSpace(ctx, nullptr, &top), kOk);
  // The two styles are copied into the free data space above the stack top, where the option reads
  // also push.
  auto* onStack = reinterpret_cast<PlotStyle*>(top);
  onStack[0] = styles[0];
  onStack[1] = styles[1];
  ResponseGenerator gen = GenerateBodePhase;
  int64_t at = 0;
  LinearSystemRecord m = model;
  // This builds a destination writing to `at`, with object id 7 and item 3, the values Element
  // reads back.
  const auto at0 = [&](double* to, int64_t room, const PlotStyle* with, SubplotRecord* subplot) {
    return PlotDestination{
        .list = to, .capacity = room, .position = &at, .styles = with, .objectId = 7, .item = 3, .subplot = subplot};
  };
  ASSERT_EQ(gen(ctx, {.out = at0(list.data(), capacity, onStack, &sp), .system = &m, .ts = 1, .optionPosition = 0}),
            kOk);
  EXPECT_EQ(Element(0).colour, want0.colour);
  EXPECT_EQ(Element(407).colour, want1.colour);
  EXPECT_EQ(Element(407).y, want1.y);

  // The work list starts at cell 2 of the free space, past the styles. Half of the remaining free
  // cells are given as its capacity.
  double* workList = &top[2].f;
  const int64_t free = FreeDataCells(ctx) - 2;
  at = 0;
  LinearSystemRecord tf = g.Record();
  ASSERT_EQ(gen(ctx, {.resultCount = 2,
                      .out = at0(workList, free / 2, onStack, nullptr),
                      .system = &tf,
                      .ts = 1,
                      .optionPosition = 0}),
            kOk);
  // The results must match the reference run, so the option reads overwrote neither the styles nor
  // the list.
  EXPECT_EQ(Result(0), wantPhase);
  EXPECT_EQ(Result(1), wantW);
  Drop(2);

  // Results moved to the data end: pushes that would reach them ask for a
  // larger block and leave everything as it was; with room they match.
  for (int64_t room : {600, 1200}) {
    SCOPED_TRACE(room);
    // FillData leaves exactly `room` free cells, with the options moved so they sit at stack
    // position 1.
    FillData(room);
    const Snapshot before = Take();
    at = 0;
    tf = g.Record();
    const StatusCode st = gen(ctx, {.resultCount = 2,
                                    .out = at0(list.data(), capacity, styles, nullptr),
                                    .system = &tf,
                                    .ts = 1,
                                    .optionPosition = 1});
    if (room == 600) {
      EXPECT_EQ(st, kDataStackFull);
      EXPECT_EQ(Take(), before);
      // The failed push leaves the free space exactly as it was.
      EXPECT_EQ(FreeDataCells(ctx), room);
    } else {
      ASSERT_EQ(st, kOk);
      EXPECT_EQ(Result(0), wantPhase);
      EXPECT_EQ(Result(1), wantW);
      Drop(2);
    }
    // This drops the option structure that FillData left in place.
    Drop(1);
  }
}

}  // namespace
