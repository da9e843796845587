/*
 * Tests for the control-engineering grids (z-plane, s-plane, Hall and Nichols charts) and for the
 * gain map. The helpers render through the recording device and map recorded polylines and
 * ellipses back into data coordinates with the subplot's scale and offset, so geometry is checked
 * in data units rather than pixels. The first two tests run the whole display-list renderer to see
 * which element codes draw at which grid level, in 3-D and in which style. The rest call the draw
 * functions directly. Gain map tests capture image rows through callbacks that write file-level
 * globals, which Map clears and resets around each call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/graphics/render_fixture.h"
#include "tests/support/section_marker.h"

namespace {

// Used as the damping, frequency or pixel step that must make a draw function give up.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
// One style shared by every direct draw call; the direct tests compare only geometry.
const PlotStyle kStyle = {0x100, 1, 2, 3, 0};

// Inverts the pixel mapping pixel = offset + scale * value on each axis. With 100 pixels per unit
// and an x offset of 110, pixel 210 maps back to x = 1.
Point ToData(const SubplotRecord& r, Point p) { return {(p.x - r.xOffset) / r.xScale, (p.y - r.yOffset) / r.yScale}; }

// The polylines of a recording in data coordinates.
std::vector<std::vector<Point>> DataLines(const SubplotRecord& r, const Recording& rec) {
  std::vector<std::vector<Point>> out;
  // The result is indexed by position in the tests, so it keeps the order in which the calls were
  // recorded.
  for (const Call& c : Only(Calls(rec), "polyline")) {
    std::vector<Point> line;
    for (Point p : c.points) line.push_back(ToData(r, p));
    out.push_back(line);
  }
  return out;
}

struct Circle {
  double cx, cy, radius;
};

// The ellipses of a recording as circles in data units (x scale).
std::vector<Circle> DataCircles(const SubplotRecord& r, const Recording& rec) {
  std::vector<Circle> out;
  for (const std::string& line : rec.calls) {
    // Skips every call but ellipses; the eight characters dropped are "ellipse ", leaving the
    // centre and the two radii in pixels.
    if (line.rfind("ellipse ", 0) != 0) continue;
    std::istringstream in(line.substr(8));
    double cx, cy, rx, ry;
    in >> cx >> cy >> rx >> ry;
    // Every chart here is drawn on a subplot with equal pixels per unit on both axes, so an
    // ellipse whose radii differ by more than a thousandth of a pixel fails.
    EXPECT_NEAR(rx, ry, 1e-3) << line;
    Point c = ToData(r, {cx, cy});
    // The radius uses the magnitude of the x scale, since a scale may be negative.
    out.push_back({c.x, c.y, rx / std::fabs(r.xScale)});
  }
  return out;
}

// Renders one section holding `elements` with the given plot options and a
// diagram grid style of its own.
Recording RenderSection(SubplotRecord r, const std::vector<double>& elements, int32_t options,
                        std::vector<double>* scratch = nullptr) {
  // The record is taken by value, so setting the options here leaves the caller's record unchanged
  // for later cases.
  r.plotOptions = options;
  // The elements follow the section marker exactly as given, header doubles included.
  std::vector<double> list = SectionMarker();
  list.insert(list.end(), elements.begin(), elements.end());
  // A 4000-double default scratch buffer for callers that pass none.
  std::vector<double> own(4000);
  if (scratch == nullptr) scratch = &own;
  // The figure and diagram-grid styles carry different colours, so a drawn call shows which one it
  // took: (10,20,30) for the figure and (40,50,60) for the diagram grid.
  const PlotStyle figure = {0, 10, 20, 30, 0}, diagram = {0x100, 40, 50, 60, 0};
  Recording rec;
  DrawingDevice d = RecordingDevice();
  int32_t position = 0;
  RenderDisplayList({.list = list.data(),
                     .length = int32_t(list.size()),
                     .scratch = scratch->data(),
                     .scratchLength = int64_t(scratch->size()),
                     .subplot = &r,
                     .position = &position,
                     .styles = {.figure = &figure, .diagramGrid = &diagram},
                     .device = &d,
                     .context = &rec});
  return rec;
}

// Keeps only the calls that leave marks (polylines, ellipses and images) and drops every other
// recorded call.
std::vector<std::string> Drawn(const Recording& rec) {
  std::vector<std::string> out;
  for (const std::string& c : rec.calls) {
    if (c.rfind("polyline", 0) == 0 || c.rfind("ellipse", 0) == 0 || c.rfind("image", 0) == 0) out.push_back(c);
  }
  return out;
}

int CountOf(const std::vector<std::string>& calls, const std::string& op) {
  // Matches on the call's first word as a prefix, so "polyline" counts every polyline call
  // whatever its style.
  return int(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(op, 0) == 0; }));
}

// ---------------------------------------------------------------------------
// The renderer's part: which codes draw when.

TEST(ControlGrids, GridsFollowTheGridLevelWhileSingleCurvesAlwaysDraw) {
  // 220 pixels over 2.2 units gives 100 pixels per unit, so the unit circle is drawn with radius
  // 100 about pixel (110, 110).
  const SubplotRecord r = MakeSubplot(-1.1, 1.1, -1.1, 1.1, 220, 220);
  struct Case {
    const char* what;
    std::vector<double> element;
    int32_t options;
    int ellipses, polylines, images;
  };
  // The z-plane grid in full: 9 spirals of 4 pieces (each with its mirror)
  // and 10 frequency curves with their mirrors.
  const Case kCases[] = {
      {"z-plane, no level", {CodeDouble(ElementCode::kZGrid), -1, -1, 256, 0, 0}, 0, 0, 0, 0},
      {"z-plane, basic", {CodeDouble(ElementCode::kZGrid), -1, -1, 256, 0, 0}, kOptionGridBasic, 1, 0, 0},
      {"z-plane, full", {CodeDouble(ElementCode::kZGrid), -1, -1, 256, 0, 0}, kOptionGridFull, 1, -1, 0},
      {"s-plane, basic", {CodeDouble(ElementCode::kSGrid), -1, -1, 256, 0, 0}, kOptionGridBasic, 0, 1, 0},
      {"Hall, basic", {CodeDouble(ElementCode::kHallGrid), -1, -1, 256, 0, 0}, kOptionGridBasic, 1, 1, 0},
      {"Nichols, basic", {CodeDouble(ElementCode::kNicholsGrid), -1, -1, 256, 0, 0}, kOptionGridBasic, 0, 6, 0},
      {"Nichols, no level", {CodeDouble(ElementCode::kNicholsGrid), -1, -1, 256, 0, 0}, kOptionGridNone, 0, 0, 0},
      {"z-plane frequency without a level",
       {CodeDouble(ElementCode::kZGridFrequency), -1, -1, 256, 0, 1, 1},
       0,
       0,
       2,
       0},
      {"z-plane damping without a level", {CodeDouble(ElementCode::kZGridDamping), -1, -1, 256, 0, 1, 1}, 0, 0, 1, 0},
      {"s-plane frequency without a level",
       {CodeDouble(ElementCode::kSGridFrequency), -1, -1, 256, 0, 1, 0.5},
       0,
       1,
       0,
       0},
      {"s-plane damping without a level", {CodeDouble(ElementCode::kSGridDamping), -1, -1, 256, 0, 1, 0.5}, 0, 0, 1, 0},
      {"z-plane frequency without its value",
       {CodeDouble(ElementCode::kZGridFrequency), -1, -1, 256, 0, 0},
       0,
       0,
       0,
       0},
      {"gain map without a level", {CodeDouble(ElementCode::kGainMap), -1, 1, 0, 0, 5, 1, 1, 0, 1, 0}, 0, 0, 0, 219},
  };
  for (const Case& c : kCases) {
    // A 2-D render of the case's single element at the case's grid options.
    const std::vector<std::string> drawn = Drawn(RenderSection(r, c.element, c.options));
    EXPECT_EQ(CountOf(drawn, "ellipse"), c.ellipses) << c.what;
    // A negative expected count skips the polyline check; the full z-plane grid uses it because
    // the next test checks those curves itself.
    if (c.polylines >= 0) {
      EXPECT_EQ(CountOf(drawn, "polyline"), c.polylines) << c.what;
    }
    EXPECT_EQ(CountOf(drawn, "image"), c.images) << c.what;

    // A 3-D copy of the same subplot must draw nothing for every case, single curves and the gain
    // map included.
    SubplotRecord flat = r;
    SetSubplot3D(&flat, true);
    EXPECT_TRUE(Drawn(RenderSection(flat, c.element, c.options)).empty()) << c.what << " in 3-D";
  }
}

TEST(ControlGrids, WholeGridsTakeTheDiagramGridStyleAndSingleCurvesTheFigures) {
  const SubplotRecord r = MakeSubplot(-1.1, 1.1, -1.1, 1.1, 220, 220);
  const Recording rec = RenderSection(
      r, {47,      -1, -1,  kStyleFigureDefault, 0, 0, 53, -1, -1, kStyleFigureDefault, 0, 1, 0.5, 53, -1, -1, 0,
          0x70809, 1,  0.25},
      kOptionGridBasic);
  // Three ellipses: the whole grid's unit circle in the diagram grid style, then two single
  // circles, one in the figure's style and one in the colour (7,8,9) its own element carries.
  const std::vector<std::string> drawn = Drawn(rec);
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn[0], "ellipse 110 110 100 100 style 256 (40,50,60)");
  EXPECT_EQ(drawn[1], "ellipse 110 110 50 50 style 0 (10,20,30)");
  EXPECT_EQ(drawn[2], "ellipse 110 110 25 25 style 0 (7,8,9)");
}

// ---------------------------------------------------------------------------
// The z-plane

Recording DrawWith(void (*draw)(const SubplotRecord*, double, const PlotStyle*, const DrawingDevice*, void*),
                   const SubplotRecord& r, double v) {
  // Draws one single curve for value v with kStyle into a fresh recording.
  Recording rec;
  DrawingDevice d = RecordingDevice();
  draw(&r, v, &kStyle, &d, &rec);
  return rec;
}

TEST(ControlGrids, TheFullZPlaneGridHasNineSpiralsAndTenFrequencyCurves) {
  const SubplotRecord r = MakeSubplot(-1.1, 1.1, -1.1, 1.1, 220, 220);
  Recording rec;
  DrawingDevice d = RecordingDevice();
  // The full grid, as the fifth argument is true.
  DrawZPlaneGrid(&r, 10, 10, &kStyle, true, &d, &rec);
  // Values are stored as ten times zeta or omega over pi, rounded, so mirrors and repeated pieces
  // collapse into one entry.
  std::set<long> zetas, omegas;
  for (const auto& line : DataLines(r, rec)) {
    // A spiral's first piece leaves 1 by one step: rotated 0.05, scaled by e^(-0.05 zeta / sqrt(1 - zeta^2)).
    if (std::fabs(line[0].x - 1) < 1e-6 && std::fabs(line[0].y) < 1e-6 && line.size() > 1 && line[1].y > 0) {
      // One step of angle 0.05 scales the radius by e^(-0.05 a) with a = zeta / sqrt(1 - zeta^2),
      // so a = -ln|z1| / 0.05 and zeta = a / sqrt(1 + a^2). For zeta 0.6, a = 0.75 and 0.75 / 1.25
      // = 0.6, stored as 6.
      const double a = -std::log(std::hypot(line[1].x, line[1].y)) / 0.05;
      zetas.insert(std::lround(10 * a / std::sqrt(1 + a * a)));
    }
    // A frequency curve ends at e^(-omega) on the real axis.
    if (line.size() == 16 && line[7].y > 0 && std::fabs(line[15].y) < 1e-6 && line[15].x > 0) {
      // The end is e^(-omega), so -10 ln(x) / pi recovers omega in tenths of pi; for omega = pi /
      // 2 it gives 5.
      omegas.insert(std::lround(-10 * std::log(line[15].x) / kPi));
    }
  }
  EXPECT_EQ(zetas, (std::set<long>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(omegas, (std::set<long>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(CountOf(rec.calls, "ellipse"), 1);
}

TEST(ControlGrids, DampingCurvesRunFromOneToTheNegativeAxisAndMirror) {
  const SubplotRecord r = MakeSubplot(-1.1, 1.1, -1.1, 1.1, 220, 220);
  for (double zeta : {0.0, 0.5, 0.9}) {
    const auto lines = DataLines(r, DrawWith(DrawZPlaneDampingCurve, r, zeta));
    ASSERT_FALSE(lines.empty()) << zeta;
    // Pieces come in pairs: an upper piece, then its mirror below the axis.
    ASSERT_EQ(lines.size() % 2, 0u) << zeta;
    // Carries the previous point's modulus across points and pieces; it starts above any point on
    // this chart.
    double radius = 2;
    for (size_t i = 0; i < lines.size(); i += 2) {
      const auto& up = lines[i];
      const auto& down = lines[i + 1];
      ASSERT_EQ(up.size(), down.size());
      EXPECT_LE(up.size(), 16u);
      if (i > 0) {
        // Consecutive upper pieces must meet exactly at their shared point.
        EXPECT_EQ(up.front().x, lines[i - 2].back().x) << "pieces join";
      }
      for (size_t k = 0; k < up.size(); ++k) {
        EXPECT_GE(up[k].y, 0);
        EXPECT_NEAR(down[k].y, -up[k].y, 1e-4);
        // The last point cuts the chord to the axis, a little inside the circle.
        const double m = std::hypot(up[k].x, up[k].y);
        if (zeta == 0) {
          EXPECT_NEAR(m, 1, 5e-4);
        }
        if (zeta > 0 && k > 0) {
          // For positive damping the modulus strictly shrinks from point to point along each
          // piece.
          EXPECT_LT(m, radius);
        }
        radius = m;
      }
    }
    EXPECT_NEAR(lines.front().front().x, 1, 1e-9);
    // The last upper piece ends exactly on the real axis, at or left of 0.
    const Point end = lines[lines.size() - 2].back();
    EXPECT_EQ(end.y, 0) << zeta;
    EXPECT_LE(end.x, 0) << zeta;
    if (zeta == 0) {
      EXPECT_NEAR(end.x, -1, 1e-3) << "the half circles end at -1";
    }
  }
  // Damping 1 is one straight segment from 0 to 1 on the real axis, with no mirror.
  const auto one = DataLines(r, DrawWith(DrawZPlaneDampingCurve, r, 1));
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(one[0].size(), 2u);
  EXPECT_NEAR(one[0][0].x, 0, 1e-9);
  EXPECT_NEAR(one[0][1].x, 1, 1e-9);
  EXPECT_EQ(one[0][1].y, 0);
  // Damping below 0, above 1 or NaN draws nothing.
  for (double zeta : {-0.1, 1.1, kNaN}) EXPECT_TRUE(DrawWith(DrawZPlaneDampingCurve, r, zeta).calls.empty()) << zeta;
}

TEST(ControlGrids, AFrequencyCurveIsTheImageOfTheQuarterCircleUnderExp) {
  const SubplotRecord r = MakeSubplot(-1.1, 1.1, -1.1, 1.1, 220, 220);
  // For omega = pi / 2 the curve starts at j, which is e^(j pi / 2), and ends at e^(-pi / 2).
  const double omega = kPi / 2;
  const auto lines = DataLines(r, DrawWith(DrawZPlaneFrequencyCurve, r, omega));
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[0].size(), 16u);
  EXPECT_NEAR(lines[0][0].x, 0, 1e-6);
  EXPECT_NEAR(lines[0][0].y, 1, 1e-6);
  EXPECT_NEAR(lines[0][15].x, std::exp(-omega), 1e-6);
  for (size_t k = 0; k < 16; ++k) {
    // z = e^s with |s| = omega and Re s <= 0.
    const double re = std::log(std::hypot(lines[0][k].x, lines[0][k].y)), im = std::atan2(lines[0][k].y, lines[0][k].x);
    EXPECT_NEAR(std::hypot(re, im), omega, 1e-4) << k;
    EXPECT_LE(re, 1e-6);
    EXPECT_NEAR(lines[1][k].y, -lines[0][k].y, 1e-4);
  }
  EXPECT_TRUE(DrawWith(DrawZPlaneFrequencyCurve, r, kNaN).calls.empty());
}

// ---------------------------------------------------------------------------
// The s-plane

TEST(ControlGrids, SPlaneCirclesReachTheLeftEdgeInTenthsOfPiTimesAPowerOfTen) {
  struct Case {
    double left;
    double unit;
  };
  // The circle spacing expected for each view: about pi for a left edge at -7 and pi / 100 for
  // -0.2.
  for (const Case& c : {Case{-7, 3.14159}, Case{-0.2, 0.0314159}}) {
    // A square view symmetric about the origin, 400 pixels across.
    const SubplotRecord r = MakeSubplot(c.left, -c.left, c.left, -c.left, 400, 400);
    Recording rec;
    DrawingDevice d = RecordingDevice();
    DrawSPlaneGrid(&r, 10, 10, &kStyle, true, &d, &rec);
    const std::vector<Circle> circles = DataCircles(r, rec);
    ASSERT_EQ(circles.size(), 10u) << c.left;
    for (size_t k = 0; k < 10; ++k) {
      EXPECT_NEAR(circles[k].radius, c.unit * double(k + 1), c.unit * 1e-4) << c.left;
      EXPECT_NEAR(circles[k].cx, 0, 1e-9);
    }
    // The imaginary axis, then nine pairs of rays through the origin.
    const auto lines = DataLines(r, rec);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_NEAR(lines[0][0].x, 0, 1e-9);
    EXPECT_NEAR(lines[0][1].x, 0, 1e-9);
    for (size_t k = 1; k < 10; ++k) {
      const double zeta = double(k) / 10;
      // Each damping ray pair is one polyline of three points: upper end, origin, lower end.
      ASSERT_EQ(lines[k].size(), 3u);
      EXPECT_NEAR(lines[k][0].x, c.left, 1e-4 * -c.left);
      EXPECT_NEAR(lines[k][1].x, 0, 1e-9);
      // The ray's slope is sqrt(1 - zeta^2) / zeta; for zeta 0.6 that is 0.8 / 0.6.
      EXPECT_NEAR(lines[k][2].y / lines[k][2].x, std::sqrt(1 - zeta * zeta) / zeta, 1e-3) << k;
      EXPECT_NEAR(lines[k][0].y, -lines[k][2].y, 1e-3);
    }
    Recording basic;
    // The basic grid reuses the same device and draws only the imaginary axis.
    DrawSPlaneGrid(&r, 10, 10, &kStyle, false, &d, &basic);
    EXPECT_EQ(basic.calls.size(), 1u) << "only the imaginary axis";
  }
}

TEST(ControlGrids, DampingRaysOfZeroAreTheImaginaryAxisAndNoneBeyondOne) {
  const SubplotRecord r = MakeSubplot(-7, 1, -4, 4, 400, 400);
  // Damping 0 gives the imaginary axis alone, as a single line.
  const auto axis = DataLines(r, DrawWith(DrawSPlaneDampingRays, r, 0));
  ASSERT_EQ(axis.size(), 1u);
  EXPECT_NEAR(axis[0][0].x, 0, 1e-9);
  EXPECT_NEAR(axis[0][1].x, 0, 1e-9);
  const auto rays = DataLines(r, DrawWith(DrawSPlaneDampingRays, r, 0.6));
  ASSERT_EQ(rays.size(), 1u);
  ASSERT_EQ(rays[0].size(), 3u);
  EXPECT_NEAR(rays[0][0].x, -7, 1e-9);
  // At the left edge -7 the ray rises to 7 * 0.8 / 0.6 (about 9.33), beyond the view's top at 4,
  // so ray ends may lie outside the view.
  EXPECT_NEAR(rays[0][0].y, 7 * 0.8 / 0.6, 1e-4);
  EXPECT_NEAR(rays[0][2].y, -7 * 0.8 / 0.6, 1e-4);
  for (double zeta : {1.5, kNaN}) EXPECT_TRUE(DrawWith(DrawSPlaneDampingRays, r, zeta).calls.empty()) << zeta;
}

// ---------------------------------------------------------------------------
// The Hall chart

TEST(ControlGrids, AHallChartKeepsTheCirclesOfItsSizeWindow) {
  const SubplotRecord r = MakeSubplot(-3, 1, -2, 2, 400, 400);
  struct Case {
    bool full;
    std::vector<Circle> circles;
    size_t lines;
  };
  // N circles for phase phi have centre -0.5 +/- 0.5 / tan(phi) and radius 0.5 / sin(phi); for 30
  // degrees the radius is 1.
  const double n30 = 0.5 / std::tan(kPi / 6), n20 = 0.5 / std::tan(kPi / 9), n10 = 0.5 / std::tan(kPi / 18);
  const Case kCases[] = {
      {false, {{0, 0, 1}}, 1},
      // h = 0.8: only M = 0.8 and 1.25 (radius 2.22) and the N circles of
      // 30, 20 and 10 degrees, besides the unit and the 90 degree circles.
      {true,
       {{0, 0, 1},
        {1.777778, 0, 2.222222},
        {-2.777778, 0, 2.222222},
        {-0.5, 0, 0.5},
        {-0.5, n30, 1},
        {-0.5, -n30, 1},
        {-0.5, n20, 0.5 / std::sin(kPi / 9)},
        {-0.5, -n20, 0.5 / std::sin(kPi / 9)},
        {-0.5, n10, 0.5 / std::sin(kPi / 18)},
        {-0.5, -n10, 0.5 / std::sin(kPi / 18)}},
       2},
  };
  for (const Case& c : kCases) {
    Recording rec;
    DrawingDevice d = RecordingDevice();
    DrawHallGrid(&r, &kStyle, c.full, &d, &rec);
    const std::vector<Circle> got = DataCircles(r, rec);
    // Circles are compared in drawing order, so the chart must draw them in the listed order.
    ASSERT_EQ(got.size(), c.circles.size()) << c.full;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_NEAR(got[k].cx, c.circles[k].cx, 1e-4) << k;
      EXPECT_NEAR(got[k].cy, c.circles[k].cy, 1e-4) << k;
      EXPECT_NEAR(got[k].radius, c.circles[k].radius, 1e-4) << k;
    }
    const auto lines = DataLines(r, rec);
    ASSERT_EQ(lines.size(), c.lines);
    EXPECT_NEAR(lines[0][0].y, 0, 1e-9) << "the real axis";
    if (c.full) {
      // The M = 1 contour is the vertical line x = -0.5, drawn as the second line.
      EXPECT_NEAR(lines[1][0].x, -0.5, 1e-9) << "M = 1";
    }
  }
  // Without ellipses there is no chart at all.
  Recording rec;
  DrawingDevice d = RecordingDevice();
  // With no ellipse callback the chart draws nothing at all, not even its lines.
  d.ellipse = nullptr;
  DrawHallGrid(&r, &kStyle, true, &d, &rec);
  EXPECT_TRUE(rec.calls.empty());
}

// ---------------------------------------------------------------------------
// The Nichols chart

TEST(ControlGrids, NicholsContoursHoldTheirClosedLoopMagnitudeInEveryPeriod) {
  // Phase from -4 pi to 0 across 800 pixels and magnitude from 0 to 4.
  const SubplotRecord r = MakeSubplot(-4 * kPi, 0, 0, 4, 800, 400);
  // One period of phase, 2 pi, in pixels; each copy of a contour sits this far left of the one
  // before.
  const double period = 2 * kPi * r.xScale;
  for (double m : {4.0, 2.0, std::sqrt(2.0), 1.0, 1 / std::sqrt(2.0), 0.5, 0.25}) {
    Recording rec;
    DrawingDevice d = RecordingDevice();
    DrawNicholsContour(&r, m, &kStyle, &d, &rec);
    const std::vector<Call> lines = Only(Calls(rec), "polyline");
    // k = 0, 1, 2 for each half and its mirror (M = 1 has one half).
    ASSERT_EQ(lines.size(), m == 1 ? 6u : 12u) << m;
    for (size_t i = 0; i < lines.size(); ++i) {
      // The first copy of each group of three, which the other two must repeat shifted left.
      const Call& first = lines[i - i % 3];
      ASSERT_EQ(lines[i].points.size(), 16u);
      for (size_t k = 0; k < 16; ++k) {
        EXPECT_NEAR(lines[i].points[k].x, first.points[k].x - double(i % 3) * period, 2e-3) << m;
        EXPECT_EQ(lines[i].points[k].y, first.points[k].y);
        const Point p = ToData(r, lines[i].points[k]);
        // A point is the open loop G = y e^(jx); the closed-loop magnitude |G| / |1 + G| must
        // equal m.
        const double re = p.y * std::cos(p.x), im = p.y * std::sin(p.x);
        EXPECT_NEAR(std::hypot(re, im) / std::hypot(1 + re, im), m, 2e-3 * m) << m << " at " << p.x << ", " << p.y;
      }
    }
  }
}

// A copy of a contour lies in one period of phase, [-2 pi (k + 1), -2 pi k]:
// the copies drawn are those of the periods the view shows, the one holding
// its right edge and at most four more to the left.
TEST(ControlGrids, NicholsContoursStayWithinFivePeriodsAndTheirView) {
  struct Case {
    const char* what;
    double x0, x1, y0, y1;
    double m;
    size_t lines;
    int periods;
  };
  const Case kCases[] = {
      {"two periods", -2 * kPi, 0, 0, 4, 2, 8, 2},
      {"far left: five periods", -1e12, -1e12 + 100, 0, 4, 2, 20, 5},
      {"M = 1 below its start", -2 * kPi, 0, 0, 0.4, 1, 0, 0},
      {"magnitudes at or below 0", -2 * kPi, 0, -2, -1, 2, 0, 0},
  };
  for (const Case& c : kCases) {
    const SubplotRecord r = MakeSubplot(c.x0, c.x1, c.y0, c.y1, 800, 400);
    Recording rec;
    DrawingDevice d = RecordingDevice();
    DrawNicholsContour(&r, c.m, &kStyle, &d, &rec);
    EXPECT_EQ(rec.calls.size(), c.lines) << c.what;
    // The index of the period holding the view's right edge; for a right edge at 0 it is 0.
    const double rightmost = std::floor(-c.x1 / (2 * kPi));
    std::vector<int> perPeriod(c.periods, 0);
    for (const auto& line : DataLines(r, rec)) {
      double mean = 0;
      for (Point p : line) {
        mean += p.x / double(line.size());
        // Far from 0 the phase keeps fewer digits: the magnitude is looser.
        const double re = p.y * std::cos(p.x), im = p.y * std::sin(p.x);
        EXPECT_NEAR(std::hypot(re, im) / std::hypot(1 + re, im), c.m, 5e-3 * c.m) << c.what << " at " << p.x;
      }
      // The period of a copy, counted leftward from the right edge's, found from its mean phase.
      const double k = std::floor(-mean / (2 * kPi)) - rightmost;
      ASSERT_TRUE(k >= 0 && k < c.periods) << c.what << ": a copy in period " << k << " from the right edge's";
      ++perPeriod[size_t(k)];
    }
    // Each period shown holds four copies; cases with no lines expect no periods.
    for (int k = 0; k < c.periods; ++k) EXPECT_EQ(perPeriod[k], 4) << c.what << ": copies in period " << k;
  }
}

// ---------------------------------------------------------------------------
// The gain map

struct Row {
  double x, y;
  int32_t columns;
  std::vector<std::string> pixels;  // "r,g,b"
};
// Filled by the image callback and cleared by Map before each draw.
std::vector<Row> gRows;
// The pixel step the device reports; Map sets it back to 1 after each draw, so a case's setting
// lasts one call.
double gScale[2] = {1, 1};

DrawingDevice ImageDevice() {
  DrawingDevice d = RecordingDevice();
  d.image = [](double x, double y, int32_t columns, int32_t rows, int32_t, int32_t, const uint8_t* red,
               const uint8_t* green, const uint8_t* blue, void*) {
    // Every gain-map image call must be a single row.
    EXPECT_EQ(rows, 1);
    Row row{x, y, columns, {}};
    for (int32_t c = 0; c < columns; ++c) {
      row.pixels.push_back(std::to_string(red[c]) + "," + std::to_string(green[c]) + "," + std::to_string(blue[c]));
    }
    gRows.push_back(row);
  };
  d.pixelScale = [](double* x, double* y, void*) {
    *x = gScale[0];
    *y = gScale[1];
  };
  return d;
}

// {n; P; Q; k; thresholds; colours packed three bytes each}.
std::vector<double> GainElement(const std::vector<double>& p, const std::vector<double>& q,
                                const std::vector<double>& thresholds = {}, const std::vector<uint8_t>& rgb = {}) {
  // The first double is n, one less than P's coefficient count; Q follows with n * n entries, so
  // {1, 0} and {1} give n = 1.
  std::vector<double> out = {double(p.size() - 1)};
  out.insert(out.end(), p.begin(), p.end());
  out.insert(out.end(), q.begin(), q.end());
  out.push_back(double(thresholds.size()));
  out.insert(out.end(), thresholds.begin(), thresholds.end());
  // Colour bytes are packed into whole doubles, rounded up, so six bytes take one double.
  std::vector<double> packed((rgb.size() + 7) / 8);
  if (!rgb.empty()) std::memcpy(packed.data(), rgb.data(), rgb.size());
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

std::vector<Row> Map(const SubplotRecord& r, const std::vector<double>& element, int64_t scratchLength = 100) {
  gRows.clear();
  std::vector<double> data(element);  // exactly its length, so an overrun is caught
  // At least one double is allocated so data() points at storage even when the length passed is 0
  // or below.
  std::vector<double> scratch(size_t(std::max<int64_t>(scratchLength, 1)));
  Recording rec;
  DrawingDevice d = ImageDevice();
  // The scratch length is passed as given, which may be smaller than the buffer.
  DrawGainMap(&r, data.data(), int32_t(data.size()), scratch.data(), scratchLength, &d, &rec);
  gScale[0] = gScale[1] = 1;
  return gRows;
}

// Pixel strings of white, black and the default scale's colours as the tests expect them.
const std::string W = "255,255,255", K = "0,0,0", Grey = "204,204,204", Pale = "102,102,255", Blue = "0,0,255";

TEST(GainMap, RowsAreColouredOnTheFixedScaleAndMirroredAboutTheAxis) {
  // 2 pixels per unit: x = -3, -2.5, ..., 0.5 and rows 0, 0.5, 1 and 1.5 up and down.
  const SubplotRecord r = MakeSubplot(-3, 1, -2, 2, 8, 8);
  // K = x^2 on the real axis; off it, P(s) / u(s) has no real solution: K infinite.
  const std::vector<Row> rows = Map(r, GainElement({1, 0}, {1}));
  // Seven rows: the axis row, then three rows both above and below it.
  ASSERT_EQ(rows.size(), 7u);
  // Eight pixels over four units is 2 per unit, so data y = 0 is pixel 4; rows then alternate
  // outward on either side.
  const double ys[] = {4, 5, 3, 6, 2, 7, 1};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].x, 0);
    EXPECT_EQ(rows[i].y, ys[i]);
    EXPECT_EQ(rows[i].columns, 8);
  }
  // 9, 6.25, 4, 2.25, 1, 0.25, 0, 0.25: the bounds belong to the lower colour.
  EXPECT_EQ(rows[0].pixels, (std::vector<std::string>{W, W, Grey, Grey, Pale, Blue, K, Blue}));
  // Off the axis K is infinite, which paints the whole row white.
  EXPECT_EQ(rows[1].pixels, std::vector<std::string>(8, W));
}

TEST(GainMap, ThresholdsPickTheFirstColourBelowAndNaNTakesTheFirst) {
  const SubplotRecord r = MakeSubplot(-3, 1, -2, 2, 8, 8);
  const std::string A = "10,20,30", B = "40,50,60";
  const std::vector<Row> rows = Map(r, GainElement({1, 0}, {1}, {1, 4}, {10, 20, 30, 40, 50, 60}));
  ASSERT_EQ(rows.size(), 7u);
  // With thresholds 1 and 4, K = 0.25 and 0 fall below 1 and take A, K = 1 and 2.25 fall below 4
  // and take B, and K of 4 or more has no threshold above it and is white.
  EXPECT_EQ(rows[0].pixels, (std::vector<std::string>{W, W, W, B, B, A, A, A}));
  EXPECT_EQ(rows[1].pixels, std::vector<std::string>(8, W));

  // P = 0 and Q = 0: K = 0 / 0 everywhere.
  for (const Row& row : Map(r, GainElement({0, 0}, {0}))) EXPECT_EQ(row.pixels, std::vector<std::string>(8, K));
  for (const Row& row : Map(r, GainElement({0, 0}, {0}, {1}, {10, 20, 30}))) {
    EXPECT_EQ(row.pixels, std::vector<std::string>(8, A));
  }
}

TEST(GainMap, ARowWithinAStepOfTheAxisIsTheAxis) {
  // y from 0.025: 4 pixels per unit, the axis 0.1 pixel below the plot
  // rectangle's bottom edge (8.3), snapped to pixel 8 inside it.
  const SubplotRecord r = MakeSubplot(-3, 1, 0.025, 2.025, 8, 8, 0, 0.3);
  const std::vector<Row> rows = Map(r, GainElement({1, 0}, {1}));
  ASSERT_GE(rows.size(), 2u);
  // The axis row is snapped to pixel 8 and keeps the real-axis colours.
  EXPECT_EQ(rows[0].y, 8);
  EXPECT_EQ(rows[0].pixels, (std::vector<std::string>{W, W, Grey, Grey, Pale, Blue, K, Blue}));
  EXPECT_EQ(rows[1].y, 7);
  EXPECT_EQ(rows[1].pixels, std::vector<std::string>(8, W));
}

TEST(GainMap, BadStepsCountsAndScratchDrawNothing) {
  const SubplotRecord r = MakeSubplot(-3, 1, -2, 2, 8, 8);
  const std::vector<double> good = GainElement({1, 0}, {1}, {1}, {1, 2, 3});
  struct Case {
    const char* what;
    std::vector<double> element;
    double sx, sy;
    int64_t scratch;
    SubplotRecord r;
  };
  SubplotRecord reversed = r;  // x = 1 on the left
  reversed.xScale = -reversed.xScale;
  reversed.xOffset = 2;
  std::vector<double> longN = good, longK = good, fracK = good;
  // n = 2 needs 3 P coefficients and 4 Q entries, more than the element holds.
  longN[0] = 2;  // Q and k would run past the end
  longK[4] = 3;
  fracK[4] = 0.5;
  const Case kCases[] = {
      {"zero x step", good, 0, 1, 100, r},
      {"NaN y step", good, 1, kNaN, 100, r},
      {"infinite x step", good, INFINITY, 1, 100, r},
      {"rows without end", good, 1, 1e-300, 100, r},
      {"reversed x axis", good, 1, 1, 100, reversed},
      {"n past the end", longN, 1, 1, 100, r},
      {"huge n", {1e300, 1, 0, 1, 0}, 1, 1, 100, r},
      {"negative n", {-1, 1, 0, 1, 0}, 1, 1, 100, r},
      {"NaN n", {kNaN, 1, 0, 1, 0}, 1, 1, 100, r},
      {"k past the end", longK, 1, 1, 100, r},
      {"fractional k", fracK, 1, 1, 100, r},
      {"colours cut off", {1, 1, 0, 1, 1, 1}, 1, 1, 100, r},
      {"scratch for u alone", good, 1, 1, 2, r},
      {"scratch short of the planes", good, 1, 1, 4, r},
  };
  for (const Case& c : kCases) {
    gScale[0] = c.sx;
    gScale[1] = c.sy;
    // Each bad case must leave no rows at all.
    EXPECT_TRUE(Map(c.r, c.element, c.scratch).empty()) << c.what;
  }
  // Six doubles are the least scratch that still draws the full seven rows.
  EXPECT_EQ(Map(r, good, 6).size(), 7u) << "2 doubles for u and 4 for three planes of 8 bytes";
}

TEST(GainMap, TheMeasureReadsTheMatrixRowByRow) {
  // P = s^2 + 2s + 3, Q = [2 1; 0 1]; u = (s, 1).
  const double p[] = {1, 2, 3}, q[] = {2, 1, 0, 1};
  // Four doubles, room for u = (s, 1) as two complex entries.
  double scratch[4];
  // Real s = 1.5: P^2 / (u' Q u) = 8.25^2 / 7.
  EXPECT_NEAR(EvaluateGainMap(p, q, 2, 1.5, 0, scratch), 68.0625 / 7, 1e-12);
  // s = 1 + 2j: P = 2 + 8j, a = 4, b = 8, c = Im(u)' Q Re(u) = 6 (4 with Q transposed).
  EXPECT_NEAR(EvaluateGainMap(p, q, 2, 1, 2, scratch), (4 * 64 + 8 * 4 - 2 * 6 * 2 * 8) / (4.0 * 8 - 36), 1e-12);
}

}  // namespace
