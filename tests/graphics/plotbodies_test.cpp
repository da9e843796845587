// The curve, line, circle, region and bar bodies, called directly with their
// arguments pushed on the value stack; the appended doubles are compared
// element by element, and the subplot's limits afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "tests/graphics/bodyfixture.h"
#include "tests/support/section_marker.h"

namespace {

// Each Body shares one signature so a case can name its body; these lambdas fix the flag argument
// (false for plot, line and bar, true for plot3, line3 and barh) and pass the list, its capacity
// and the used count through.
const Body kPlot = [](EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendCurveElements(c, n, s, false, l, cap, u);
};
const Body kPlot3 = [](EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendCurveElements(c, n, s, true, l, cap, u);
};
const Body kArea = &AppendAreaElements;
const Body kPolar = &AppendPolarElements;
const Body kLine = [](EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendLineElements(c, n, s, false, l, cap, u);
};
const Body kLine3 = [](EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendLineElements(c, n, s, true, l, cap, u);
};
const Body kCircle = &AppendCircleElements;
const Body kRegion = &AppendActiveRegionElements;
const Body kBar = [](EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendBarElements(c, n, s, false, l, cap, u);
};
const Body kBarh = [](EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendBarElements(c, n, s, true, l, cap, u);
};

// Concatenates expected element runs in the order given, as a body writes several elements one
// after another.
std::vector<double> Join(std::initializer_list<std::vector<double>> parts) {
  std::vector<double> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A case of a body that appends: its arguments and the elements it writes.
struct AppendCase {
  const char* name;
  Body body;
  std::vector<Arg> args;
  std::vector<double> want;
};

// Colour words that the style letters r and b put into an element, as the expected elements show.
constexpr int32_t kRed = 0xFF0000;
constexpr int32_t kBlue = 0x0000FF;

class PlotBodies : public BodyFixture {
 protected:
  PlotBodies() : BodyFixture(4096) {}

  // What follows the section marker of subplot 0, which the body wrote.
  std::vector<double> Written() {
    // The marker is compared only when at least its length was written; a failing body leaves used
    // at 0.
    if (used >= kSectionMarkerDoubles) {
      const std::vector<double> marker(list.begin(), list.begin() + kSectionMarkerDoubles);
      EXPECT_EQ(marker, SectionMarker());
    }
    return BodyFixture::Written();
  }

  std::vector<double> Limits() {
    // Minimum then maximum for x, y and z, the order every expected limit vector below follows.
    return {sp.minimum[0], sp.maximum[0], sp.minimum[1], sp.maximum[1], sp.minimum[2], sp.maximum[2]};
  }

  // Each case on a fresh list: the elements after the marker.
  void CheckAppends(const std::vector<AppendCase>& cases) {
    for (const AppendCase& c : cases) {
      // Each case starts from a fresh list and subplot, so neither elements nor limits carry over
      // between cases.
      Fresh();
      ASSERT_EQ(Run(c.body, c.args), kOk) << c.name;
      EXPECT_EQ(Written(), c.want) << c.name;
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// plot and plot3

TEST_F(PlotBodies, CurvesFromVectorsAndMatrices) {
  // Each expected element reads El(code, id, item, style word, colour, data). With no style the id
  // is -1 and the style word 8. Curve data are the point count, then every x, then every y, so
  // R({1, 2, 3}) alone gives {3, 1, 2, 3, 1, 2, 3}, with x taken as 1..3. Stairs with style word
  // 0x800 hold 2n - 1 points, each step moving x before y: x 1, 2, 2, 3, 3 against y 4, 4, 5, 5,
  // 6.
  const std::vector<AppendCase> cases = {
      {"x defaults to 1..n", kPlot, {R({1, 2, 3})}, El(ElementCode::kCurve, -1, 1, 8, 0, {3, 1, 2, 3, 1, 2, 3})},
      {"two rows give two curves",
       kPlot,
       {M(2, 3, {1, 2, 3, 4, 5, 6})},
       Join({El(ElementCode::kCurve, -1, 1, 8, 0, {3, 1, 2, 3, 1, 2, 3}),
             El(ElementCode::kCurve, -1, 2, 8, 0, {3, 1, 2, 3, 4, 5, 6})})},
      {"a single x row serves every curve",
       kPlot,
       {R({10, 20}), M(2, 2, {1, 2, 3, 4})},
       Join({El(ElementCode::kCurve, -1, 1, 8, 0, {2, 10, 20, 1, 2}),
             El(ElementCode::kCurve, -1, 2, 8, 0, {2, 10, 20, 3, 4})})},
      {"a single y column repeats its value",
       kPlot,
       {R({1, 2, 3}), C({5, 6})},
       Join({El(ElementCode::kCurve, -1, 1, 8, 0, {3, 1, 2, 3, 5, 5, 5}),
             El(ElementCode::kCurve, -1, 2, 8, 0, {3, 1, 2, 3, 6, 6, 6})})},
      {"a style and an id",
       kPlot,
       {R({1, 2}), R({3, 4}), T("r"), S(7)},
       El(ElementCode::kCurve, 7, 1, 4, kRed, {2, 1, 2, 3, 4})},
      {"styles cycle over the curves",
       kPlot,
       {M(2, 1, {1, 2}), T("r,b")},
       Join({El(ElementCode::kCurve, -1, 1, 4, kRed, {1, 1, 1}), El(ElementCode::kCurve, -1, 2, 1, kBlue, {1, 1, 2})})},
      {"stairs go across first",
       kPlot,
       {R({1, 2, 3}), R({4, 5, 6}), T("s")},
       El(ElementCode::kCurve, -1, 1, 0x800, 0, {5, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6})},
      {"stairs of one point", kPlot, {R({2}), T("s")}, El(ElementCode::kCurve, -1, 1, 0x800, 0, {1, 1, 2})},
      {"plot3",
       kPlot3,
       {R({1, 2}), R({3, 4}), R({5, 6})},
       El(ElementCode::kCurve3, -1, 1, 8, 0, {2, 1, 2, 3, 4, 5, 6})},
      {"empty data: the marker alone", kPlot, {E()}, {}},
      {"empty x", kPlot, {E(), R({1, 2})}, {}},
  };
  CheckAppends(cases);

  Fresh();
  ASSERT_EQ(Run(kPlot, {R({1, 2, 3}), R({4, -5, 6})}), kOk);
  // Plot widens x to 1..3 and y to -5..6, while z stays at 0..0 with is3D off.
  EXPECT_EQ(Limits(), (std::vector<double>{1, 3, -5, 6, 0, 0}));
  EXPECT_EQ(sp.is3D, 0);
  Fresh();
  // plot3 takes z from the third row and turns is3D on.
  ASSERT_EQ(Run(kPlot3, {R({1, 2}), R({3, 4}), R({-5, 6})}), kOk);
  EXPECT_EQ(sp.is3D, 1);
  EXPECT_EQ(Limits(), (std::vector<double>{1, 2, 3, 4, -5, 6}));
}

TEST_F(PlotBodies, CurveArgumentErrors) {
  struct Case {
    const char* name;
    Body body;
    std::vector<Arg> args;
    StatusCode want;
  };
  // Misplaced styles, missing or integer data, plot3 with two coordinates and mismatched sizes all
  // fail before anything is appended.
  const Case cases[] = {
      {"a number where the style goes", kPlot, {R({1, 2}), R({3, 4}), S(5)}, kWrongTypeInternal},
      {"a style before the data", kPlot, {T("r"), R({1, 2})}, kWrongTypeInternal},
      {"a style with two arguments after it", kPlot, {R({1, 2}), T("r"), R({3, 4}), S(1)}, kWrongTypeInternal},
      {"no data", kPlot, {}, kWrongTypeInternal},
      {"plot3 with two coordinates", kPlot3, {R({1, 2}), R({3, 4})}, kWrongTypeInternal},
      {"integer data", kPlot, {I8({1, 2, 3}), T("r")}, kWrongTypeInternal},
      {"a bad style", kPlot, {R({1, 2}), T("q")}, kUnknownOpt},
      {"an id that is not a scalar", kPlot, {R({1, 2}), T("r"), R({1, 2})}, kNonScalarArg},
      {"columns differ", kPlot, {R({1, 2}), R({1, 2, 3})}, kIncompSize},
      {"rows differ", kPlot, {M(3, 2, {1, 2, 3, 4, 5, 6}), M(2, 2, {1, 2, 3, 4})}, kIncompSize},
  };
  for (const Case& c : cases) {
    Fresh();
    EXPECT_EQ(Run(c.body, c.args), c.want) << c.name;
    // A rejected call writes nothing, not even the section marker.
    EXPECT_EQ(used, 0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// area

TEST_F(PlotBodies, AreasAreStackedPolygonsFromTheLastColumn) {
  // Columns are series and rows are x positions, with x defaulting to 1..rows. Each polygon runs
  // up one side and back down to the base. M(2, 2, {1, 2, 3, 4}) has columns {1, 3} and {2, 4}, so
  // the last column, written first as item 2, tops out at 1 + 2 = 3 and 3 + 4 = 7, giving y 0, 3,
  // 7, 0; item 1 follows with 0, 1, 3, 0. A scalar base replaces the 0 ends, and an x matrix per
  // column turns stacking off.
  const std::vector<AppendCase> cases = {
      {"stacked without x",
       kArea,
       {M(2, 2, {1, 2, 3, 4})},
       Join({El(ElementCode::kCurve, -1, 2, 1 | 0x20, 0, {4, 1, 1, 2, 2, 0, 3, 7, 0}),
             El(ElementCode::kCurve, -1, 1, 4 | 0x20, 0, {4, 1, 1, 2, 2, 0, 1, 3, 0})})},
      {"a base",
       kArea,
       {C({1, 2}), C({3, 4}), S(1)},
       El(ElementCode::kCurve, -1, 1, 0x21, 0, {4, 1, 1, 2, 2, 1, 3, 4, 1})},
      {"x per column: not stacked",
       kArea,
       {M(2, 2, {1, 5, 2, 6}), M(2, 2, {1, 2, 3, 4}), T("r"), S(3)},
       Join({El(ElementCode::kCurve, 3, 2, 4 | 0x20, kRed, {4, 5, 5, 6, 6, 0, 2, 4, 0}),
             El(ElementCode::kCurve, 3, 1, 4 | 0x20, kRed, {4, 1, 1, 2, 2, 0, 1, 3, 0})})},
  };
  CheckAppends(cases);

  // The default colours cycle over eight areas from the last one.
  Fresh();
  // Eight one-row columns produce eight areas.
  ASSERT_EQ(Run(kArea, {M(1, 8, {1, 1, 1, 1, 1, 1, 1, 1})}), kOk);
  // Low bits of the style word for the area written h-th; each word also carries 0x20.
  const int32_t cycle[] = {1, 4, 2, 6, 0, 3, 5, 1};
  ListElement e{};
  // The cursor starts right after the section marker.
  ElementCursor cursor{list.data(), used, kSectionMarkerDoubles};
  for (int h = 0; h < 8; ++h) {
    ASSERT_TRUE(NextElement(&cursor, &e));
    // The last column, item 8, comes out first.
    EXPECT_EQ(e.item, 8 - h);
    EXPECT_EQ(e.styleWord, cycle[h] | 0x20) << h;
  }
  // x holds only the single row 1, and y reaches from the base 0 to the stacked total of eight
  // ones.
  EXPECT_EQ(Limits(), (std::vector<double>{1, 1, 0, 8, 0, 0}));

  struct Case {
    std::vector<Arg> args;
    StatusCode want;
  };
  // No data, a style alone or four numbers are bad arguments; columns or row counts that do not
  // match are incompatible sizes.
  const Case errors[] = {
      {{}, kBadArg},
      {{T("r")}, kBadArg},
      {{S(1), S(2), S(3), S(4)}, kBadArg},
      {{S(1), T("r"), S(2), S(3)}, kBadArg},
      {{C({1, 2, 3}), C({1, 2})}, kIncompSize},
      {{M(2, 2, {1, 2, 3, 4}), M(2, 3, {1, 2, 3, 4, 5, 6})}, kIncompSize},
  };
  for (const Case& c : errors) {
    Fresh();
    EXPECT_EQ(Run(kArea, c.args), c.want) << c.args.size();
  }
}

// ---------------------------------------------------------------------------
// polar

TEST_F(PlotBodies, PolarCurvesAndFlags) {
  // Angles 0 and pi/3 sit in one row, and each row of the radius matrix makes a curve mapped to x
  // = r cos and y = r sin, so the second curve has points (3, 0) and (4 cos a, 4 sin a).
  const double a = std::acos(-1.0) / 3;
  ASSERT_EQ(Run(kPolar, {M(1, 2, {0, a}), M(2, 2, {1, 2, 3, 4}), T("r")}), kOk);
  EXPECT_EQ(Written(), Join({El(ElementCode::kCurve, -1, 1, 4, kRed, {2, 1, 2 * std::cos(a), 0, 2 * std::sin(a)}),
                             El(ElementCode::kCurve, -1, 2, 4, kRed, {2, 3, 4 * std::cos(a), 0, 4 * std::sin(a)})}));
  // Polar plotting also sets equal scales and the subplot's polar flag.
  EXPECT_EQ(sp.scaleFlags & kScaleEqual, kScaleEqual);
  EXPECT_EQ(sp.polar, 1);

  struct Case {
    std::vector<Arg> args;
    StatusCode want;
  };
  // Mismatched angle and radius sizes, a style without radii and an unknown style letter are each
  // rejected with nothing written.
  const Case errors[] = {
      {{R({1, 2, 3}), R({1, 2})}, kIncompSize},
      {{M(3, 1, {1, 2, 3}), M(2, 1, {1, 2})}, kIncompSize},
      {{R({1, 2}), T("r")}, kWrongType},
      {{R({1, 2}), R({1, 2}), T("q")}, kUnknownOpt},
  };
  for (const Case& c : errors) {
    Fresh();
    EXPECT_EQ(Run(kPolar, c.args), c.want);
    EXPECT_EQ(used, 0);
  }
}

// ---------------------------------------------------------------------------
// line, line3, circle, activeregion

TEST_F(PlotBodies, LinesCirclesAndRegions) {
  // A line element holds a, b and c of a x + b y = c, so {1, 0} with 2 is the vertical line x = 2.
  // A constants column gives one line per constant, reusing a single coefficient row. line3 writes
  // each coefficient row followed by its constant. Circle data are the count, the xs, the ys and
  // the radii, with scalars repeated; with a style, each circle becomes its own element and the
  // styles cycle. A region rectangle with x from 0 to 1 and y from 0 to 1 becomes the corners
  // (0,0), (1,0), (1,1), (0,1).
  const std::vector<AppendCase> cases = {
      {"a vertical line", kLine, {R({1, 0}), S(2)}, El(ElementCode::kLine, -1, 1, 8, 0, {1, 0, 2})},
      {"one coefficient row for two constants",
       kLine,
       {R({0, 1}), C({1, 2}), T("r,b"), S(4)},
       Join({El(ElementCode::kLine, 4, 1, 4, kRed, {0, 1, 1}), El(ElementCode::kLine, 4, 2, 1, kBlue, {0, 1, 2})})},
      {"an empty coefficient matrix", kLine, {E(), S(1)}, {}},
      {"line3 from a pair of rows",
       kLine3,
       {M(2, 3, {1, 0, 0, 0, 1, 0}), C({1, 2})},
       El(ElementCode::kLine3, -1, 1, 8, 0, {1, 0, 0, 1, 0, 1, 0, 2})},
      {"one circle element",
       kCircle,
       {R({0, 1}), S(0), S(1)},
       El(ElementCode::kCircles, -1, -1, 8, 0, {2, 0, 1, 0, 0, 1, 1})},
      {"a circle per style",
       kCircle,
       {R({0, 1, 2}), S(0), S(1), T("r,b"), S(9)},
       Join({El(ElementCode::kCircles, 9, 1, 4, kRed, {1, 0, 0, 1}),
             El(ElementCode::kCircles, 9, 2, 1, kBlue, {1, 1, 0, 1}),
             El(ElementCode::kCircles, 9, 3, 4, kRed, {1, 2, 0, 1})})},
      {"no circles", kCircle, {E(), E(), E()}, {}},
      {"a region polygon",
       kRegion,
       {R({0, 1, 1}), R({0, 0, 1}), S(5)},
       El(ElementCode::kActiveRegion, 5, -1, 0, 0, {3, 0, 1, 1, 0, 0, 1})},
      {"a region rectangle",
       kRegion,
       {S(0), S(1), S(0), S(1), S(7)},
       El(ElementCode::kActiveRegion, 7, -1, 0, 0, {4, 0, 1, 1, 0, 0, 0, 1, 1})},
  };
  CheckAppends(cases);

  // Lines and regions leave the limits as the curves before them set them.
  for (Body body : {kLine, kRegion}) {
    Fresh();
    ASSERT_EQ(Run(kPlot, {R({1, 2}), R({3, 4})}), kOk);
    const std::vector<double> before = Limits();
    if (body == kLine) {
      ASSERT_EQ(Run(body, {R({1, 0}), S(20)}), kOk);
    } else {
      ASSERT_EQ(Run(body, {S(-9), S(9), S(-9), S(9), S(1)}), kOk);
    }
    EXPECT_EQ(Limits(), before);
  }
  // Circles widen them by their bounding boxes.
  Fresh();
  ASSERT_EQ(Run(kCircle, {R({0, 2}), S(0), R({1, 2})}), kOk);
  // Circles at x 0 and 2 with radii 1 and 2 give x from 0 - 1 to 2 + 2 and y from -2 to 2.
  EXPECT_EQ(Limits(), (std::vector<double>{-1, 4, -2, 2, 0, 0}));

  struct Case {
    const char* name;
    Body body;
    std::vector<Arg> args;
    StatusCode want;
  };
  // In these cases a region accepts three or five arguments; four reports too few inputs, while
  // two or six are illegal.
  const Case errors[] = {
      {"three coefficients for line", kLine, {R({1, 0, 0}), S(2)}, kBadSize},
      {"constants in a row", kLine, {R({1, 0}), R({1, 2})}, kBadSize},
      {"rows differ", kLine, {M(3, 2, {1, 0, 0, 1, 1, 1}), C({1, 2})}, kIncompSize},
      {"an odd row count for line3", kLine3, {R({1, 0, 0}), S(1)}, kBadSize},
      {"an id that is not 1 x 1", kLine, {R({1, 0}), S(2), T("r"), R({1, 2})}, kBadArg},
      {"circle id not 1 x 1", kCircle, {S(0), S(0), S(1), T("r"), E()}, kBadArg},
      {"circle sizes differ", kCircle, {R({0, 1}), R({0, 1, 2}), S(1)}, kIncompSize},
      {"region sizes differ", kRegion, {R({0, 1}), R({0, 1, 2}), S(1)}, kIncompSize},
      {"region with four arguments", kRegion, {S(0), S(1), S(0), S(1)}, kTooFewArgin},
      {"region with two arguments", kRegion, {S(0), S(1)}, kIllegal},
      {"region with six arguments", kRegion, {S(0), S(1), S(0), S(1), S(2), S(3)}, kIllegal},
  };
  for (const Case& c : errors) {
    Fresh();
    EXPECT_EQ(Run(c.body, c.args), c.want) << c.name;
    EXPECT_EQ(used, 0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// bar and barh

TEST_F(PlotBodies, GroupedStackedAndIntervalBars) {
  // Two series side by side: t = 0.8 / 1.8 per series, bars 0.8 t wide.
  const double t = 1 * 0.8 / (0.8 + 2 - 1);
  // Two series share a slot of 0.8: t = 0.8 / 1.8 ≈ 0.444 per series, and bars are 0.8 t ≈ 0.356
  // wide. The offsets from each position are o0 = w / 2 - 0.4 ≈ -0.222 and o1 = o0 + t ≈ 0.222.
  const double w = 0.8 * t;
  const double o0 = w / 2 - 0.8 * 1 / 2;
  const double o1 = o0 + t;
  EXPECT_NEAR(o0, -0.2222, 1e-4);
  EXPECT_NEAR(o1, 0.2222, 1e-4);
  // Bar data read the kind (0 for these bars, 1 for barh, 2 for the interval case), the width, the
  // count, the positions, then the values. Rows are series, so M(2, 3, ...) gives series {1, 2, 3}
  // and {4, 5, 6} at positions 1..3. A width of 0.5 with x spaced by 2 is written as 1. Stacked
  // bars are written from the last series, its tops summed to 4 and 6, at width 0.8. Interval rows
  // pair up: the pair's second row is written before its first, and the item is the pair's first
  // row.
  const std::vector<AppendCase> cases = {
      {"grouped 2 x 3",
       kBar,
       {M(2, 3, {1, 2, 3, 4, 5, 6})},
       Join({El(ElementCode::kBars, -1, 1, 0x21, 0, {0, w, 3, 1 + o0, 2 + o0, 3 + o0, 1, 2, 3}),
             El(ElementCode::kBars, -1, 2, 0x24, 0, {0, w, 3, 1 + o1, 2 + o1, 3 + o1, 4, 5, 6})})},
      {"one series with x and a width",
       kBar,
       {R({2, 4}), R({5, 6}), S(0.5)},
       El(ElementCode::kBars, -1, 1, 0x21, 0, {0, 1, 2, 2, 4, 5, 6})},
      {"stacked from the last series",
       kBar,
       {M(2, 2, {1, 2, 3, 4}), T("s"), T("r"), S(3)},
       Join({El(ElementCode::kBars, 3, 2, 0x24, kRed, {0, 0.8, 2, 1, 2, 4, 6}),
             El(ElementCode::kBars, 3, 1, 0x24, kRed, {0, 0.8, 2, 1, 2, 1, 2})})},
      {"interval pairs",
       kBar,
       {M(6, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), T("I")},
       Join({El(ElementCode::kBars, -1, 1, 0x21, 0, {2, 0.8, 2, 1, 2, 3, 4, 1, 2}),
             El(ElementCode::kBars, -1, 3, 0x24, 0, {2, 0.8, 2, 1, 2, 7, 8, 5, 6}),
             El(ElementCode::kBars, -1, 5, 0x22, 0, {2, 0.8, 2, 1, 2, 11, 12, 9, 10})})},
      {"barh", kBarh, {R({1, 2})}, El(ElementCode::kBars, -1, 1, 0x21, 0, {1, 0.8, 2, 1, 2, 1, 2})},
  };
  CheckAppends(cases);

  // The value axis includes 0 except for intervals; positions reach half a bar out.
  Fresh();
  ASSERT_EQ(Run(kBar, {M(2, 3, {1, 2, 3, 4, 5, 6})}), kOk);
  // Positions reach from the first bar's left edge to the last bar's right edge, and values run
  // from 0 to 6.
  EXPECT_EQ(Limits(), (std::vector<double>{1 + o0 - w / 2, 3 + o1 + w / 2, 0, 6, 0, 0}));
  Fresh();
  ASSERT_EQ(Run(kBar, {M(2, 2, {3, 4, 5, 6}), T("i")}), kOk);
  // Intervals 3..6 leave 0 out; positions 1 and 2 widen by half of 0.8, to 0.6..2.4.
  EXPECT_EQ(Limits(), (std::vector<double>{0.6, 2.4, 3, 6, 0, 0}));
  Fresh();
  ASSERT_EQ(Run(kBarh, {R({-1, 2})}), kOk);
  // barh swaps the axes: values -1..2 lie along x and positions along y.
  EXPECT_EQ(Limits(), (std::vector<double>{-1, 2, 0.6, 2.4, 0, 0}));

  struct Case {
    const char* name;
    std::vector<Arg> args;
    StatusCode want;
  };
  // After the kind text, an id needs a style before it, and no more than a style and an id may
  // follow; interval data need an even row count.
  const Case errors[] = {
      {"an unknown kind", {R({1, 2}), T("q")}, kUnknownOpt},
      {"an odd row count for intervals", {M(3, 1, {1, 2, 3}), T("i")}, kBadSize},
      {"three widths", {R({1, 2}), R({3, 4}), R({1, 2, 3})}, kBadSize},
      {"x and y columns differ", {R({1, 2, 3}), R({3, 4})}, kIncompSize},
      {"an id without a style", {R({1, 2}), T("g"), S(5)}, kBadArg},
      {"two strings after the kind", {R({1, 2}), T("g"), T("r"), T("b")}, kBadArg},
      {"too many after the kind", {R({1, 2}), T("g"), T("r"), S(1), S(2)}, kBadArg},
      {"no data before the kind", {T("g")}, kBadArg},
      {"four numbers", {S(1), S(2), S(3), S(4)}, kBadArg},
      {"a bad style", {R({1, 2}), T("g"), T("q")}, kUnknownOpt},
  };
  for (const Case& c : errors) {
    Fresh();
    EXPECT_EQ(Run(kBar, c.args), c.want) << c.name;
    EXPECT_EQ(used, 0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Room: every body writes into exactly its size and refuses one double less.

TEST_F(PlotBodies, EveryBodyFitsExactlyAndNeverWritesPastTheCapacity) {
  struct Case {
    const char* name;
    Body body;
    std::vector<Arg> args;
  };
  const Case cases[] = {
      {"plot", kPlot, {M(2, 3, {1, 2, 3, 4, 5, 6})}},
      {"plot stairs", kPlot, {R({1, 2, 3}), T("s,r")}},
      {"plot3", kPlot3, {R({1, 2}), R({3, 4}), R({5, 6})}},
      {"area", kArea, {M(3, 2, {1, 2, 3, 4, 5, 6})}},
      {"polar", kPolar, {R({0, 1}), M(2, 2, {1, 2, 3, 4})}},
      {"line", kLine, {M(2, 2, {1, 0, 0, 1}), C({1, 2})}},
      {"line3", kLine3, {M(4, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}), C({1, 2, 3, 4})}},
      {"circle", kCircle, {R({0, 1}), S(0), S(1)}},
      {"circles", kCircle, {R({0, 1}), S(0), S(1), T("r,b")}},
      {"region polygon", kRegion, {R({0, 1, 1}), R({0, 0, 1}), S(5)}},
      {"region rectangle", kRegion, {S(0), S(1), S(0), S(1), S(7)}},
      {"bar", kBar, {M(2, 3, {1, 2, 3, 4, 5, 6})}},
      {"interval bars", kBar, {M(2, 3, {1, 2, 3, 4, 5, 6}), T("i")}},
  };
  // The cases cover each element kind, including stairs and interval bars, whose sizes differ from
  // the plain ones.
  for (const Case& c : cases) CheckExactFit(c.body, c.args, c.name);
}

// Calls that read an option text or a font structure, each with its inputs
// on a data stack left with every amount of free room in turn: short of room
// a call leaves its inputs as they came, text codes and all, for the repeat
// in a larger block; with room it succeeds. A text narrowed in place and a
// font structure taken for some other argument were what a repeat found.
TEST_F(PlotBodies, OptionTextsShortOfRoomStayForTheRepeat) {
  struct Case {
    const char* name;
    std::vector<Arg> args;
    bool font;  // a font structure {Font: 'Serif'} after the arguments
    Body call;
  };
  const Case kCases[] = {
      {"camtarget auto",
       {T("auto")},
       false,
       [](EngineContext* c, int n, SubplotRecord* s, double*, int32_t, int32_t*) {
         return ApplyCameraVector(c, 't', n, 1, s);
       }},
      {"camproj o",
       {T("o")},
       false,
       [](EngineContext* c, int n, SubplotRecord* s, double*, int32_t, int32_t*) {
         return ApplyCamProjection(c, n, 1, s);
       }},
      {"text with a font", {S(1), S(2), T("abc"), T("l")}, true, &AppendTextElement},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto pushAll = [&] {
      for (const Arg& a : c.args) Push(a);
      if (!c.font) return;
      ASSERT_EQ(PushStringFromBytes(ctx, 5, "Serif"), kOk);
      ASSERT_EQ(MakeListFromValues(ctx, 1, false, "Font", 4), kOk);
    };
    // The font structure counts as one argument beyond the texts and numbers.
    const int nargin = static_cast<int>(c.args.size()) + (c.font ? 1 : 0);
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    // Free cells on an empty stack are measured before the pushes, so their cost can be taken as a
    // difference.
    const int64_t empty = FreeDataCells(ctx);
    pushAll();
    // A push asks for a cell beyond what it takes.
    const int64_t inputCells = empty - FreeDataCells(ctx) + 1;
    int shortages = 0;
    // Spare room runs from no cells up to 23, so some sizes fall short and larger ones succeed.
    for (int64_t left = 0; left < 24; ++left) {
      ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
      FillData(inputCells + left);
      pushAll();
      // A snapshot of the inputs as pushed, to compare after a short call.
      const Snapshot came = Take();
      Fresh();
      const StatusCode st = c.call(ctx, nargin, &sp, list.data(), static_cast<int32_t>(list.size()), &used);
      // A status with an engine region marks a shortage of room; such a call must leave its inputs
      // unchanged.
      if (RegionOfStatus(st) != EngineRegion::kNone) {
        ++shortages;
        EXPECT_TRUE(Take() == came) << "the inputs changed with " << left << " cells left";
      } else {
        // Any other status must be success.
        EXPECT_EQ(st, kOk) << left << " cells left";
      }
    }
    // At least one size must fall short, or the loop would have tested nothing.
    EXPECT_GT(shortages, 0) << "no amount of room was short";
  }
}
