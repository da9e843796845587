/*
 * Exercises the drawing device's free functions (polylines, markers, text, ellipses, images, focus
 * and fill rectangles) by drawing on a Canvas surface and checking the exact pixels that result.
 * DeviceTest builds a 200 by 200 canvas and a DrawingContext on its surface. Before each test it
 * resets the settings that are held outside the context, and it turns thick lines off again
 * afterwards. Later tests check the device tables and the recording device. The last ones draw the
 * same data two ways on two canvases, checking that the dense-curve reduction and the shared mask
 * give the pixels that drawing every segment gives.
 */
#include "graphics/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "tests/graphics/render_fixture.h"
#include "tests/support/canvas.h"
#include "tests/support/recording_device.h"
#include "tests/support/section_marker.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;
// Column and the tests treat exactly this colour as blank canvas; any other colour counts as ink.
constexpr RgbColour kWhite = {255, 255, 255};
constexpr int32_t kRed = 4;  // palette index

// Packs a style word and an RGB colour into a PlotStyle and leaves its last field zero. The RGB
// only shows where the word's palette index is 0, as ColourIndicesDrawTheDevicePalette checks.
PlotStyle Style(int32_t word, RgbColour c = {0, 0, 0}) { return {word, c.red, c.green, c.blue, 0}; }
// Moves a marker or dash kind into the kind bits of the style word. For example, Kind(13) is 13
// shifted left by kStyleKindShift, and the result can be OR-ed with kStyleThick, kStyleFilled or a
// palette index.
int32_t Kind(int32_t k) { return k << kStyleKindShift; }

class DeviceTest : public testing::Test {
 protected:
  // The calls after the initialisers undo settings that earlier tests may have changed and that no
  // context owns: thick lines, the background that fill mode 0 uses, the default device font and
  // the background chooser. The null-name SurfaceFont also drops any remembered font colour.
  DeviceTest() : canvas(200, 200), dc(canvas.surface()) {
    SetThickLines(false);
    SetBackgroundColour({229, 229, 229});
    SetDefaultDeviceFont(nullptr);
    SetBackgroundColourChooser(nullptr, nullptr);
    SurfaceFont(nullptr, 0, 0, {0, 0, 0}, &dc);
  }
  // Thick lines are turned off here as well as in the constructor, so a test that fails part-way
  // does not leave them on for the tests outside this fixture. KeepIfFailed then saves the canvas
  // under the test's name.
  ~DeviceTest() override {
    SetThickLines(false);
    canvas.KeepIfFailed(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Only xs.size() is passed as the point count, so ys must hold at least as many values as xs. A
  // single point draws a marker when the style has a marker kind.
  void Line(std::initializer_list<double> xs, std::initializer_list<double> ys, const PlotStyle& s) {
    SurfacePolyline(xs.begin(), ys.begin(), int32_t(xs.size()), &s, &dc);
  }
  // The inked rows of one column.
  std::set<int> Column(int x) {
    // Antialiased grey edges are not white, so they count as inked rows too.
    std::set<int> out;
    for (int y = 0; y < canvas.height(); ++y) {
      if (!(canvas.At(x, y) == kWhite)) out.insert(y);
    }
    return out;
  }
  // This member is declared before dc, and members are built in declaration order, so dc receives
  // a surface that already exists.
  Canvas canvas;
  DrawingContext dc;
};

TEST_F(DeviceTest, SegmentsWhollyBeyondTheSkipLimitBreakTheLineWithoutStoppingIt) {
  // The middle segment lies beyond 20000 in x; the line goes on from its end.
  Line({0, 30000, 40000, 10}, {0, 0, 10, 100}, Style(0));
  // The path runs (0,0)-(30000,0), which is partly inside and is drawn along row 0. Next comes the
  // skipped segment. Then (40000,10)-(10,100) starts afresh and crosses x = 50 at about y 99.9,
  // which gives row 100.
  EXPECT_EQ(Column(50), (std::set<int>{0, 100}));
  EXPECT_EQ(Column(150), (std::set<int>{0, 100}));
  // The last point of a polyline is not inked, even when the segment ending there started after a
  // skipped one.
  EXPECT_FALSE(canvas.Inked().contains({10, 100}));  // the end pixel
}

TEST_F(DeviceTest, FarSegmentsAreCutKeepingTheirDirectionAndNonFinitePointsBreakTheLine) {
  // From (-4e6, 100) to (2e6, 160) the line crosses x = 100 at y 140; moving
  // the two ends to 1e6 each would put it at 130.
  Line({-4e6, 2e6}, {100, 160}, Style(0));
  EXPECT_EQ(Column(100), std::set<int>{140});
  canvas.Clear();
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The NaN at the second point and the infinity at the fifth break the line. Of the five
  // segments, only (50,50)-(90,50) joins two finite points, so the ink is x 50 to 89 on row 50,
  // with the end pixel left out again.
  Line({10, nan, 50, 90, inf, 120}, {10, 50, 50, 50, 60, 60}, Style(0));
  Pixels want;
  for (int x = 50; x < 90; ++x) want.insert({x, 50});
  EXPECT_EQ(canvas.Inked(), want);
}

TEST_F(DeviceTest, FarOrNonFinitePointsDrawNoMarkerTextOrEllipse) {
  // Each value is either past the coordinate limit or not a number. The loop uses it as x in one
  // call and as y in the next.
  const double far[] = {1e300, -2e6, std::numeric_limits<double>::quiet_NaN()};
  const uint8_t kText[] = {'A'};
  for (double v : far) {
    double xs[] = {v, 20}, ys[] = {20, v};
    // Kind 13 is the square marker of MarkersCoverTheirExactPixels, so a point that got through
    // would show as a box.
    PlotStyle s = Style(Kind(13));
    SurfacePolyline(xs, ys, 2, &s, &dc);
    SurfaceText(v, 50, kText, 1, 0, nullptr, &dc);
    SurfaceText(50, v, kText, 1, 0, nullptr, &dc);
    SurfaceEllipse(v, 50, 10, 10, &s, &dc);
    SurfaceEllipse(50, 50, v, 10, &s, &dc);
    SurfaceFocusRect(v, 0, 50, 50, 0, &dc);
    SurfaceFocusRect(v, 0, 50, 50, 0, &dc);
  }
  EXPECT_TRUE(canvas.Inked().empty());
}

TEST_F(DeviceTest, AShapeInPiecesStaysWithItsContextWhileAnotherDraws) {
  // A filled square handed over in two pieces; between them another context
  // draws a line of the same style. The square is filled whole.
  Canvas other(200, 200);
  DrawingContext elsewhere(other.surface());
  // All three styles carry the same filled word. Only the pieces field differs: it marks the first
  // polyline as going on and the last as continuing it.
  PlotStyle first = Style(kStyleFilled), last = Style(kStyleFilled), line = Style(kStyleFilled);
  first.pieces = kPieceGoesOn;
  last.pieces = kPieceContinues;
  const double x1[] = {10, 100, 100}, y1[] = {10, 10, 100}, x2[] = {100, 10}, y2[] = {100, 100};
  const double lx[] = {0, 50, 0}, ly[] = {0, 50, 100};
  SurfacePolyline(x1, y1, 3, &first, &dc);
  // This line is drawn on the other context between the two pieces of the square. The square on dc
  // must not take in these points.
  SurfacePolyline(lx, ly, 3, &line, &elsewhere);
  SurfacePolyline(x2, y2, 2, &last, &dc);
  EXPECT_FALSE(canvas.At(30, 80) == kWhite) << "the half of the square after the other drawing";
  EXPECT_FALSE(canvas.At(80, 30) == kWhite);
  EXPECT_TRUE(canvas.At(5, 50) == kWhite);
  EXPECT_FALSE(other.Inked().empty());
}

TEST_F(DeviceTest, FillBitAloneFillsThePolygonAndThickWithFillOnlyOutlinesIt) {
  const double xs[] = {20, 60, 60, 20, 20}, ys[] = {20, 20, 60, 60, 20};
  // This is palette index 4 (red) with both the thick and the fill bits set. The pen table below
  // gives width 1 and no brush for the same word with thick lines on.
  PlotStyle both = Style(kRed | kStyleThick | kStyleFilled);
  SurfacePolyline(xs, ys, 5, &both, &dc);
  EXPECT_EQ(canvas.At(20, 40), (RgbColour{255, 0, 0}));
  EXPECT_EQ(canvas.At(19, 40), kWhite);
  EXPECT_EQ(canvas.At(21, 40), kWhite);  // a 1-pixel outline
  EXPECT_EQ(canvas.At(40, 40), kWhite);  // and no fill

  canvas.Clear();
  // The polygon closes itself.
  PlotStyle fill = Style(kRed | kStyleFilled);
  // Only four points are passed, leaving off the repeated start. The fill still covers the square
  // through x = 60 and stops before 61.
  SurfacePolyline(xs, ys, 4, &fill, &dc);
  EXPECT_EQ(canvas.At(40, 40), (RgbColour{255, 0, 0}));
  EXPECT_EQ(canvas.At(19, 40), kWhite);
  EXPECT_EQ(canvas.At(60, 40), (RgbColour{255, 0, 0}));
  EXPECT_EQ(canvas.At(61, 40), kWhite);
}

TEST_F(DeviceTest, PensFollowTheStyleWordAndTheThickLinesSwitch) {
  struct Case {
    int32_t word;
    bool thick;
    int32_t width;
    PenDash dash;
    bool brush;
  };
  // Width is 1 by default, doubled by the thick bit or by the thick-lines switch, and 4 with both.
  // The fill bit alone takes the width back to 1 with a solid brush; adding the thick bit gives no
  // brush. Kinds 1 to 3 select dash, dot and dash-dot, but a width above 1 turns them solid. Kind
  // 4 is solid.
  const Case kCases[] = {
      {0, false, 1, PenDash::kSolid, false},
      {0, true, 2, PenDash::kSolid, false},
      {kStyleThick, false, 2, PenDash::kSolid, false},
      {kStyleThick, true, 4, PenDash::kSolid, false},
      {kStyleFilled, true, 1, PenDash::kSolid, true},
      {kStyleFilled | kStyleThick, true, 1, PenDash::kSolid, false},
      {Kind(1), false, 1, PenDash::kDash, false},
      {Kind(2), false, 1, PenDash::kDot, false},
      {Kind(3) | kStyleFilled, false, 1, PenDash::kDashDot, true},
      {Kind(1), true, 2, PenDash::kSolid, false},
      {Kind(1) | kStyleThick, false, 2, PenDash::kSolid, false},
      {Kind(4), false, 1, PenDash::kSolid, false},
  };
  for (const Case& c : kCases) {
    SetThickLines(c.thick);
    Pen pen;
    Brush brush;
    SelectStylePen(Style(c.word), &pen, &brush);
    EXPECT_EQ(pen.width, c.width) << c.word << " " << c.thick;
    EXPECT_EQ(pen.dash, c.dash) << c.word << " " << c.thick;
    EXPECT_EQ(brush.solid, c.brush) << c.word << " " << c.thick;
  }
}

TEST_F(DeviceTest, DashesOnlyAtWidthOneAndThickLinesCoverWholeRows) {
  struct Case {
    int32_t word;
    bool thick;
    int rows;
    bool gaps;
  };
  // rows counts the distinct inked rows of a horizontal line, and gaps looks for white along row
  // 50 away from the ends. Only the width-1 dashed line shows gaps; widths 2 and 4 fill exactly
  // that many whole rows.
  const Case kCases[] = {
      {Kind(1), false, 1, true},
      {Kind(1) | kStyleThick, false, 2, false},
      {Kind(1) | kStyleThick, true, 4, false},
      {Kind(2), true, 2, false},
      {0, false, 1, false},
  };
  for (const Case& c : kCases) {
    canvas.Clear();
    SetThickLines(c.thick);
    Line({10, 190}, {50, 50}, Style(c.word));
    std::set<int> rows;
    for (auto [x, y] : canvas.Inked()) rows.insert(y);
    EXPECT_EQ(int(rows.size()), c.rows) << c.word << " " << c.thick;
    bool gaps = false;
    for (int x = 20; x < 180; ++x) gaps |= canvas.At(x, 50) == kWhite;
    EXPECT_EQ(gaps, c.gaps) << c.word << " " << c.thick;
  }
}

TEST_F(DeviceTest, ColourIndicesDrawTheDevicePalette) {
  // Index 0 takes the RGB passed with the style, here (10, 20, 30). Indices 1 to 7 give fixed
  // colours whatever RGB is passed.
  const RgbColour kWant[] = {{10, 20, 30}, {0, 0, 255},   {0, 153, 0},   {0, 204, 255},
                             {255, 0, 0},  {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
  for (int32_t i = 0; i < 8; ++i) {
    // Each index draws on its own row, 10 + i, so earlier lines do not cover the pixel read for a
    // later one.
    Line({10, 20}, {10.0 + i, 10.0 + i}, Style(i, {10, 20, 30}));
    EXPECT_EQ(canvas.At(15, 10 + i), kWant[i]) << i;
  }
}

TEST_F(DeviceTest, EllipsesUpToRadius5000AreDrawn) {
  PlotStyle s = Style(0);
  // A centre of (100, 5100) with radius 5000 puts the top of the circle on row 100, inside the
  // canvas.
  SurfaceEllipse(100, 5100, 5000, 5000, &s, &dc);
  EXPECT_TRUE(canvas.Inked().contains({100, 100}));
  canvas.Clear();
  // Half a pixel more on either radius draws nothing at all, not even the arc that would cross the
  // canvas.
  SurfaceEllipse(100, 5100, 5000.5, 5000, &s, &dc);
  SurfaceEllipse(100, 5100, 5000, 5000.5, &s, &dc);
  EXPECT_TRUE(canvas.Inked().empty());
}

TEST_F(DeviceTest, MarkersCoverTheirExactPixels) {
  struct Case {
    int32_t kind;
    Pixels want;
  };
  const Case kCases[] = {
      {6, {{20, 20}}},
      {8, PixelPicture(17, 17, {"#.....#", ".#...#.", "..#.#..", "...#...", "..#.#..", ".#...#.", "#.....#"})},
      {9, PixelPicture(17, 17, {"...#...", "...#...", "...#...", "#######", "...#...", "...#...", "...#..."})},
      {10, PixelPicture(17, 17, {".#...#.", "..#.#..", "..#.#..", "######.", "..#.#..", "..#.#.."})},
      {11, PixelPicture(17, 17, {"...#...", "..#.#..", "..#.#..", ".#...#.", ".#...#.", "#######"})},
      {12, PixelPicture(17, 18, {"#######", ".#...#.", ".#...#.", "..#.#..", "..#.#..", "...#..."})},
      {13, PixelPicture(17, 17, {"#######", "#.....#", "#.....#", "#.....#", "#.....#", "#.....#", "#######"})},
      {14, PixelPicture(17, 17, {"...#...", "..#.#..", ".#...#.", "#.....#", ".#...#.", "..#.#..", "...#..."})},
  };
  for (const Case& c : kCases) {
    canvas.Clear();
    // Kind 6 shows that a single point at (20.9, 20.2) lands on pixel (20, 20), so both fractions
    // are dropped rather than rounded. The pictures start at (17, 17), three pixels up and left of
    // that pixel, except kind 12, which starts one row lower.
    Line({20.9}, {20.2}, Style(Kind(c.kind)));
    EXPECT_EQ(canvas.Inked(), c.want) << "kind " << c.kind;
  }
}

TEST_F(DeviceTest, CircleMarkersAreSymmetricInsideTheirBoxAndFilledWhenTheStyleIs) {
  for (int32_t fill : {0, int32_t(kStyleFilled)}) {
    canvas.Clear();
    Line({20}, {20}, Style(Kind(7) | fill));
    Pixels ink = canvas.Inked();
    ASSERT_FALSE(ink.empty());
    for (auto [x, y] : ink) {
      // The ink must stay inside the 7 by 7 box around (20, 20) and be mirrored about x = 20,
      // about y = 20 and about the diagonal. For example, if (18, 21) is inked, then (22, 21),
      // (18, 19) and (21, 18) must be inked too.
      EXPECT_TRUE(x >= 17 && x <= 23 && y >= 17 && y <= 23) << x << "," << y;
      EXPECT_TRUE(ink.contains({40 - x, y}) && ink.contains({x, 40 - y}) && ink.contains({y, x})) << x << "," << y;
    }
    // The centre pixel tells a filled circle from an outline.
    EXPECT_EQ(ink.contains({20, 20}), fill != 0);
  }
}

// On paper a screen pixel is several of the surface's: a marker keeps its size.
TEST_F(DeviceTest, MarkersGrowWithTheUnitScale) {
  // extent returns the width and height of the ink's bounding box. The scale is set back to 1
  // straight after drawing, so each call starts from the same state.
  auto extent = [&](int32_t kind, double scale) {
    canvas.Clear();
    dc.SetUnitScale(scale);
    Line({100}, {100}, Style(Kind(kind)));
    dc.SetUnitScale(1);
    int x0 = 1000, x1 = -1, y0 = 1000, y1 = -1;
    for (auto [x, y] : canvas.Inked()) {
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    return std::make_pair(x1 - x0 + 1, y1 - y0 + 1);
  };
  for (const int32_t kind : {7, 8, 13}) {
    const auto [w1, h1] = extent(kind, 1);
    const auto [w3, h3] = extent(kind, 3);
    // At scale 3, each side must be three times the scale-1 side within one pixel. For example, 7
    // pixels must become 20 to 22.
    EXPECT_NEAR(w3, 3 * w1, 1) << "kind " << kind;
    EXPECT_NEAR(h3, 3 * h1, 1) << "kind " << kind;
  }
}

TEST_F(DeviceTest, NothingKindsDrawNothing) {
  // Kinds 5 and 15 draw nothing, even with the fill bit and three points that would make a
  // triangle.
  for (int32_t kind : {5, 15}) Line({10, 100, 100}, {10, 10, 100}, Style(Kind(kind) | kStyleFilled));
  EXPECT_TRUE(canvas.Inked().empty());
}

TEST_F(DeviceTest, TextOffsetsPlaceTheCellAroundThePoint) {
  const uint8_t kA[] = {'A'};
  SurfaceFont("Liberation Sans", 20, 0, {0, 0, 0}, &dc);
  double w = 0, h = 0;
  SurfaceTextExtent(kA, 1, &w, &h, &dc);
  int wi = int(w), hi = int(h);
  ASSERT_GT(wi, 5);
  ASSERT_GT(hi, 15);

  // Flags 0 centre the cell on the point. With w 12 and h 20, the cell's left edge is 94 and its
  // top is 90.
  SurfaceText(100, 100, kA, 1, 0, nullptr, &dc);
  Canvas::Box box = canvas.InkBox();
  // Centred: the cell spans from -w/2 and stands h/2 below the point.
  EXPECT_GE(box.left, 100 - wi / 2);
  EXPECT_LE(box.right, 100 - wi / 2 + wi);
  EXPECT_LT(box.bottom, 100 + hi / 2);
  EXPECT_GE(box.top, 100 + hi / 2 - hi);
  EXPECT_LE(std::abs(box.left + box.right - 200), 2);

  canvas.Clear();
  SurfaceText(100, 100, kA, 1, kTextStartsAtPoint | kTextHangsBelow, nullptr, &dc);
  Canvas::Box hung = canvas.InkBox();
  // The ink of "A" sits the same way in its cell: the cell moved to (100, 101).
  EXPECT_EQ(hung.left - box.left, 100 - (100 - wi / 2));
  EXPECT_EQ(hung.top - box.top, 101 - (100 + hi / 2 - hi));

  canvas.Clear();
  SurfaceText(100, 100, kA, 1, kTextEndsAtPoint | kTextStandsAbove, nullptr, &dc);
  Canvas::Box above = canvas.InkBox();
  // End-at-point with stands-above puts the cell's top-left at (99 - w, 99 - h), which ends one
  // pixel left of and above the point. In the example that is (87, 79), moving the ink 7 left and
  // 11 up.
  EXPECT_EQ(above.left - box.left, (99 - wi) - (100 - wi / 2));
  EXPECT_EQ(above.top - box.top, (99 - hi) - (100 + hi / 2 - hi));
}

// The colour of the darkest pixel drawn, which antialiased text reaches to
// within a few steps.
RgbColour Darkest(const Canvas& canvas) {
  // Starting from white means a blank canvas returns white. The sum of the channels decides, and a
  // tie keeps the pixel found first.
  RgbColour best = kWhite;
  for (auto [x, y] : canvas.Inked()) {
    RgbColour c = canvas.At(x, y);
    if (c.red + c.green + c.blue < best.red + best.green + best.blue) best = c;
  }
  return best;
}
testing::AssertionResult Close(RgbColour got, RgbColour want) {
  // Each channel may be off by 16 either way, which allows for antialiased text whose darkest
  // pixel falls short of the full colour.
  if (std::abs(got.red - want.red) <= 16 && std::abs(got.green - want.green) <= 16 &&
      std::abs(got.blue - want.blue) <= 16) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "(" << int(got.red) << "," << int(got.green) << "," << int(got.blue) << ")";
}

TEST_F(DeviceTest, TextColourComesFromTheArgumentTheFontOrTheContext) {
  const uint8_t kText[] = {'M', 'M'};
  dc.SetTextColour({0, 0, 255});
  SurfaceFont("Liberation Sans", 30, kFontBold, {0, 0, 0}, &dc);
  // The font's colour is black, and black leaves the context's blue as the text colour.
  SurfaceText(50, 50, kText, 2, 5, nullptr, &dc);
  EXPECT_TRUE(Close(Darkest(canvas), (RgbColour{0, 0, 255})));  // (0, 0, 0) left the context alone
  EXPECT_EQ(dc.textColour(), (RgbColour{0, 0, 255}));

  canvas.Clear();
  // A non-black font colour draws this text. Afterwards the context's colour is black, not the
  // blue that was set before.
  SurfaceFont("Liberation Sans", 30, kFontBold, {255, 0, 0}, &dc);
  SurfaceText(50, 50, kText, 2, 5, nullptr, &dc);
  EXPECT_TRUE(Close(Darkest(canvas), (RgbColour{255, 0, 0})));
  EXPECT_EQ(dc.textColour(), (RgbColour{0, 0, 0}));  // reset after the output

  canvas.Clear();
  const RgbColour green = {0, 128, 0};
  // An explicit colour argument takes precedence over both the font and the context, and the
  // context does not keep it.
  SurfaceText(50, 50, kText, 2, 5, &green, &dc);
  EXPECT_TRUE(Close(Darkest(canvas), green));
  EXPECT_EQ(dc.textColour(), (RgbColour{0, 0, 0}));

  // A null name drops the remembered colour.
  canvas.Clear();
  dc.SetTextColour({0, 0, 255});
  SurfaceFont(nullptr, 0, 0, {255, 0, 0}, &dc);
  SurfaceText(50, 50, kText, 2, 5, nullptr, &dc);
  EXPECT_TRUE(Close(Darkest(canvas), (RgbColour{0, 0, 255})));
}

TEST_F(DeviceTest, AFontChosenInsideAClipPairEndsWithItButItsColourStays) {
  const uint8_t kText[] = {'W'};
  SurfaceFont("Liberation Sans", 12, 0, {0, 0, 0}, &dc);
  double w0, h0;
  SurfaceTextExtent(kText, 1, &w0, &h0, &dc);
  SurfaceBeginClip(0, 200, 0, 200, &dc);
  // A font chosen between BeginClip and EndClip applies only until EndClip; after that the
  // 12-pixel font measures exactly as before. The font's red, however, carries past EndClip into
  // the next text.
  SurfaceFont("Liberation Sans", 40, kFontBold, {255, 0, 0}, &dc);
  double w1, h1;
  SurfaceTextExtent(kText, 1, &w1, &h1, &dc);
  EXPECT_GT(h1, h0);
  SurfaceEndClip(&dc);
  double w2, h2;
  SurfaceTextExtent(kText, 1, &w2, &h2, &dc);
  EXPECT_EQ(w2, w0);
  EXPECT_EQ(h2, h0);
  SurfaceText(50, 50, kText, 1, 5, nullptr, &dc);
  EXPECT_TRUE(Close(Darkest(canvas), (RgbColour{255, 0, 0})));
}

TEST_F(DeviceTest, FontStyleBitsAndTheDefaultFont) {
  const uint8_t kText[] = {'m', 'm', 'm'};
  double plain, bold, other;
  SurfaceFont("Liberation Serif", 20, 0, {0, 0, 0}, &dc);
  SurfaceTextExtent(kText, 3, &plain, nullptr, &dc);
  SurfaceFont("Liberation Serif", 20, kFontBold, {0, 0, 0}, &dc);
  SurfaceTextExtent(kText, 3, &bold, nullptr, &dc);
  EXPECT_GT(bold, plain);
  // The three style bits are passed with one extra bit beside them, and the extra bit does not
  // stop the three from being set.
  SurfaceFont("Liberation Serif", 20, kFontBold | kFontItalic | kFontUnderline | 0x8, {0, 0, 0}, &dc);
  EXPECT_TRUE(dc.font().bold && dc.font().italic && dc.font().underline);
  FontSpec big;
  big.pixels = 30;
  // With a 30-pixel default font set, a null name takes that size instead of the 12 that is
  // passed.
  SetDefaultDeviceFont(&big);
  SurfaceFont(nullptr, 12, 0, {0, 0, 0}, &dc);
  EXPECT_EQ(dc.font().pixels, 30);
  SurfaceTextExtent(kText, 3, &other, nullptr, &dc);
  EXPECT_GT(other, plain);
  // An unknown face falls back to an installed one and still measures text.
  SurfaceFont("No Such Face At All", 20, 0, {0, 0, 0}, &dc);
  SurfaceTextExtent(kText, 3, &other, nullptr, &dc);
  EXPECT_GT(other, 0);
}

TEST_F(DeviceTest, ImageBytesRepeatIntoBlocks) {
  const uint8_t grey[] = {10, 20, 30, 40};
  // A 2 by 2 picture, each byte repeated 3 columns across and 2 rows down, gives a 6 by 4 block
  // from (5, 7) to (10, 10). With no green or blue planes, the bytes are grey levels.
  SurfaceImage(5, 7, 2, 2, 3, 2, grey, nullptr, nullptr, &dc);
  // The picture is drawn when the next operation finishes it.
  dc.FinishPieces();
  Pixels want;
  for (int y = 7; y < 11; ++y) {
    for (int x = 5; x < 11; ++x) {
      want.insert({x, y});
      // For pixel (8, 9), the picture row is (9 - 7) / 2 = 1 and the column is (8 - 5) / 3 = 1, so
      // the byte is grey[1 * 2 + 1] = 40.
      uint8_t v = grey[(y - 7) / 2 * 2 + (x - 5) / 3];
      EXPECT_EQ(canvas.At(x, y), (RgbColour{v, v, v})) << x << "," << y;
    }
  }
  EXPECT_EQ(canvas.Inked(), want);

  canvas.Clear();
  const uint8_t r[] = {1, 2}, g[] = {3, 4}, b[] = {5, 6};
  // With all three planes, each pixel takes its red, green and blue from the same index of each
  // plane.
  SurfaceImage(50, 60, 2, 1, 1, 1, r, g, b, &dc);
  dc.FinishPieces();
  EXPECT_EQ(canvas.At(50, 60), (RgbColour{1, 3, 5}));
  EXPECT_EQ(canvas.At(51, 60), (RgbColour{2, 4, 6}));
  // Green without blue: the red bytes are grey.
  SurfaceImage(50, 61, 2, 1, 1, 1, r, g, nullptr, &dc);
  dc.FinishPieces();
  EXPECT_EQ(canvas.At(51, 61), (RgbColour{2, 2, 2}));
}

TEST_F(DeviceTest, ImagesWithoutRepeatsOrWithRowsTooWideDrawNothing) {
  const uint8_t one[] = {7};
  // These two calls pass a repeat of 0 across and a repeat of -1 down.
  SurfaceImage(5, 5, 1, 1, 0, 1, one, nullptr, nullptr, &dc);
  SurfaceImage(5, 5, 1, 1, 1, -1, one, nullptr, nullptr, &dc);
  // 2^20 columns repeated 2^10 times need 3 * 2^30 bytes a row: no byte is read.
  SurfaceImage(5, 5, 1 << 20, 1, 1 << 10, 1, one, nullptr, nullptr, &dc);
  // This call passes the largest int32 repeat for a single column.
  SurfaceImage(5, 5, 1, 1, std::numeric_limits<int32_t>::max(), 1, one, nullptr, nullptr, &dc);
  dc.FinishPieces();
  EXPECT_TRUE(canvas.Inked().empty());
}

TEST_F(DeviceTest, FocusRectanglesOffScreenAreSkippedAndTwiceLeaveNoTrace) {
  // The first rectangle lies wholly left of the canvas and the second wholly below it.
  SurfaceFocusRect(-10, 5, -1, 20, 0, &dc);
  SurfaceFocusRect(10, 2001, 50, 3000, 0, &dc);
  EXPECT_TRUE(canvas.Inked().empty());
  SurfaceFocusRect(-10, 5, 10, 20, 0, &dc);  // crossing the left edge
  EXPECT_FALSE(canvas.Inked().empty());
  // The right edge is exclusive: a rectangle that ends at x 10 inks at most column 9.
  EXPECT_EQ(canvas.InkBox().right, 9);
  // Drawing the same rectangle a second time removes it. The later pair works the same way, which
  // leaves the canvas blank.
  SurfaceFocusRect(-10, 5, 10, 20, 0, &dc);
  // The corners are passed with 150 > 120 and 180 > 10. They are sorted before drawing, so the
  // left edge is 120.
  SurfaceFocusRect(150, 180, 120, 10, 0, &dc);  // given the wrong way round
  EXPECT_EQ(canvas.InkBox().left, 120);
  SurfaceFocusRect(150, 180, 120, 10, 0, &dc);
  EXPECT_TRUE(canvas.Inked().empty());
}

TEST_F(DeviceTest, FillModesAndTheChosenBackground) {
  // Mode 0 fills with the background the fixture set. The right and bottom edges are exclusive, so
  // (10, 10) stays white.
  SurfaceFillRect(10, 10, 0, 0, 0, &dc);
  EXPECT_EQ(canvas.At(0, 0), (RgbColour{229, 229, 229}));
  EXPECT_EQ(canvas.At(9, 9), (RgbColour{229, 229, 229}));
  EXPECT_EQ(canvas.At(10, 10), kWhite);
  // With mode 1, the pixel at (2, 2) stays white here.
  SurfaceFillRect(0, 0, 5, 5, 1, &dc);
  EXPECT_EQ(canvas.At(2, 2), kWhite);

  EXPECT_FALSE(ChooseBackgroundColour());  // no chooser
  struct Fake {
    bool confirm;
    RgbColour offered;
    RgbColour seen;
  } fake = {false, {1, 2, 3}, {}};
  // The chooser receives the current background, writes its offer and returns whether the offer
  // was confirmed. The next checks show that a declined offer leaves the background as it was.
  auto chooser = [](RgbColour current, RgbColour* chosen, void* user) {
    Fake* f = static_cast<Fake*>(user);
    f->seen = current;
    *chosen = f->offered;
    return f->confirm;
  };
  SetBackgroundColourChooser(chooser, &fake);
  EXPECT_FALSE(ChooseBackgroundColour());
  EXPECT_EQ(GetBackgroundColour(), (RgbColour{229, 229, 229}));
  fake.confirm = true;
  EXPECT_TRUE(ChooseBackgroundColour());
  EXPECT_EQ(fake.seen, (RgbColour{229, 229, 229}));
  EXPECT_EQ(GetBackgroundColour(), (RgbColour{1, 2, 3}));
  // Mode 2 fills with the background that was just chosen.
  SurfaceFillRect(20, 20, 30, 30, 2, &dc);
  EXPECT_EQ(canvas.At(25, 25), (RgbColour{1, 2, 3}));
}

TEST(DrawingDevices, TablesAndParameters) {
  struct Case {
    const DrawingDevice* device;
    double parameters[8];  // the margins, the pixels per unit and the cell, as the table holds them
    bool operations;
  };
  // The copy is taken before PrepareScreenDevice changes the global ScreenDrawingDevice. It is
  // checked against the earlier values and written back at the end, so later tests see the
  // original table.
  DrawingDevice screen = ScreenDrawingDevice;
  const Case kBefore[] = {
      {&screen, {5, 0.5, 1.5, 1.5, 1, 1, 8, 8}, true},
      {&PrinterDrawingDevice, {5, 0.5, 1.5, 1.5, 1, 1, 24, 24}, true},
      {&kInitialRuntimeDevice, {0, 0, 0, 0, 1, 1, 8, 8}, false},
  };
  PrepareScreenDevice(nullptr, nullptr);
  // Preparing changes only the top and bottom margins, from 1.5 to 2.
  const Case kPrepared = {&ScreenDrawingDevice, {5, 0.5, 2, 2, 1, 1, 8, 8}, true};
  auto check = [](const Case& c) {
    const DrawingDevice& d = *c.device;
    const double got[8] = {d.marginLeft,     d.marginRight,    d.marginTop, d.marginBottom,
                           d.pixelsPerUnitX, d.pixelsPerUnitY, d.cellWidth, d.cellHeight};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], c.parameters[i]) << "parameter " << i;
    EXPECT_EQ(d.yUp, 0);
    EXPECT_EQ(d.reserved, nullptr);
    EXPECT_EQ(d.frameRect, nullptr);
    // The runtime device starts with no operations, while the screen and printer tables have them.
    EXPECT_EQ(d.polyline != nullptr, c.operations);
    EXPECT_EQ(d.fillRect != nullptr, c.operations);
    EXPECT_EQ(d.text != nullptr, c.operations);
  };
  for (const Case& c : kBefore) check(c);
  check(kPrepared);
  ScreenDrawingDevice = screen;
}

TEST(RecordingDevice, LogsEachOperationWithItsArguments) {
  Recording rec;
  DrawingDevice d = RecordingDevice();
  const double xs[] = {1, 2}, ys[] = {3, 4.5};
  // The word 0x21 is logged as 33, followed by the RGB and then each point as x,y.
  PlotStyle s = {0x21, 1, 2, 3, 0};
  const uint8_t text[] = {'h', 'i'};
  const RgbColour red = {255, 0, 0};
  double w = 0;
  d.beginClip(0, 10, 1, 11, &rec);
  d.polyline(xs, ys, 2, &s, &rec);
  d.text(5, 6, text, 2, 5, &red, &rec);
  // A null height pointer is accepted, and the width written back is rec.textWidth, as the last
  // check shows.
  d.textExtent(text, 2, &w, nullptr, &rec);
  d.font(nullptr, 12, 2, {0, 0, 0}, &rec);
  d.endClip(&rec);
  const std::vector<std::string> want = {"beginClip 0 10 1 11",         "polyline style 33 (1,2,3) 1,3 2,4.5",
                                         "text 5 6 \"hi\" 5 (255,0,0)", "textExtent \"hi\"",
                                         "font null 12 2 (0,0,0)",      "endClip"};
  EXPECT_EQ(rec.calls, want);
  EXPECT_EQ(w, rec.textWidth);
}

// Dense curves as the renderer hands them over, in pixels: noise, a sine, steps
// and a curve that runs down the rows, with NaN gaps; one in a device scaled
// as a printer's page is.
struct DenseCurve {
  // The name labels failure messages. A scale of 1 means the curve's coordinates are the canvas's
  // own pixels.
  const char* name;
  std::vector<double> x, y;
  double scale = 1;
};

std::vector<DenseCurve> DenseCurves() {
  // A fixed seed keeps the random curves, and so the pixels compared, the same on every run.
  std::mt19937 random(122);
  std::uniform_real_distribution<double> unit(0, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // across spreads n points evenly from x 10 to 310 and asks y for the value at each t in [0, 1].
  // n must be at least 2, because the lambda divides by n - 1.
  auto across = [](int n, auto y) {
    DenseCurve c;
    for (int k = 0; k < n; ++k) {
      const double t = double(k) / (n - 1);
      c.x.push_back(10 + 300 * t);
      c.y.push_back(y(t));
    }
    return c;
  };
  std::vector<DenseCurve> curves;
  curves.push_back(across(9000, [&](double) { return 20 + 200 * unit(random); }));
  curves.back().name = "noise";
  curves.push_back(across(6000, [&](double t) { return 120 + 75 * std::sin(20 * t) + 20 * unit(random); }));
  curves.back().name = "noisy sine";
  curves.push_back(across(6000, [](double t) { return 120 + 90 * std::sin(60 * t); }));
  curves.back().name = "sine";
  // floor(9t) gives steps 20 pixels apart, with t = 1 alone reaching the top one. The fmod term
  // adds 0 or 1, so the value flickers within each step.
  curves.push_back(across(8000, [](double t) { return 30 + 20 * std::floor(9 * t) + (std::fmod(t * 97, 1) < 0.5); }));
  curves.back().name = "steps";
  DenseCurve gaps = across(8000, [&](double) { return 50 + 150 * unit(random); });
  // Every 397th y is NaN, x is NaN for 200 points in a row, and one y is infinite, so the line
  // breaks in three different ways.
  for (size_t k = 0; k < gaps.x.size(); k += 397) gaps.y[k] = nan;
  for (size_t k = 3000; k < 3200; ++k) gaps.x[k] = nan;
  gaps.y[5000] = std::numeric_limits<double>::infinity();
  gaps.name = "noise with gaps";
  curves.push_back(gaps);
  DenseCurve down;
  // y rises steadily while x wanders, so successive points fall in new rows rather than in new
  // columns.
  for (int k = 0; k < 6000; ++k) {
    down.x.push_back(160 + 100 * std::sin(k / 100.0) + 30 * unit(random));
    down.y.push_back(10 + 220.0 * k / 5999);
  }
  down.name = "down the rows";
  curves.push_back(down);
  // Columns that leave their first point the other way from their next
  // column's, and columns that end, at a gap, on their lowest point seen
  // before: the joins and the end pixel that the first two and last two
  // points of a column keep.
  DenseCurve turns;
  // This builds thirty columns at x = 15.5 + 9g. Every fourth column, counting from the fourth,
  // ends on a NaN, and the columns are shifted down 0, 20 or 40 in turn.
  for (int g = 0; g < 30; ++g) {
    std::vector<double> ys = g % 2 == 0 ? std::vector<double>{140, 150, 120, 160, 130, 145, 135}
                                        : std::vector<double>{160, 120, 150, 140, 130, 145, 120};
    if (g % 4 == 3) ys.push_back(nan);
    for (double v : ys) {
      turns.x.push_back(15.5 + 9 * g);
      turns.y.push_back(v + (g % 3) * 20);
    }
  }
  turns.name = "turns and ends";
  curves.push_back(turns);
  DenseCurve scaled = across(8000, [&](double t) { return 120 + 150 * std::sin(9 * t) * unit(random); });
  // Widening x to 2.3x - 20 turns 10 to 310 into 3 to 693, and the 0.43 scale brings that back to
  // about 1 to 298 on the canvas.
  for (double& v : scaled.x) v = 2.3 * v - 20;
  for (double& v : scaled.y) v *= 1.7;
  scaled.scale = 0.43;
  scaled.name = "scaled";
  curves.push_back(scaled);
  return curves;
}

TEST(DenseCurveTest, StrokedThroughTheDecidingPointsTheyDrawTheSamePixels) {
  struct Pen {
    const char* name;
    int32_t word;
    bool thickLines;
  };
  const Pen kPens[] = {{"thin", 0, false}, {"thick", kStyleThick, false}, {"thick lines", kStyleThick, true}};
  for (bool smooth : {false, true}) {
    for (const DenseCurve& c : DenseCurves()) {
      for (const Pen& pen : kPens) {
        Canvas all(320, 240), kept(320, 240);
        DrawingContext every(all.surface()), reduced(kept.surface());
        // Only the context named every has the dense reduction turned off. It strokes each point,
        // while reduced strokes only the points the reduction keeps.
        every.SetDenseReduction(false);
        for (DrawingContext* dc : {&every, &reduced}) {
          dc->SetSmooth(smooth);
          // Both contexts get the curve's scale, so the scaled curve is compared in device pixels.
          cairo_scale(dc->cairo(), c.scale, c.scale);
        }
        SetThickLines(pen.thickLines);
        const PlotStyle style = Style(pen.word);
        SurfacePolyline(c.x.data(), c.y.data(), int32_t(c.x.size()), &style, &every);
        SurfacePolyline(c.x.data(), c.y.data(), int32_t(c.x.size()), &style, &reduced);
        // Thick lines are reset here because these tests run outside the fixture that resets them.
        SetThickLines(false);
        // The antialiased stroke differs only where the rasteriser rounds the
        // same outline, built of other pieces, differently: a level of grey.
        cairo_surface_flush(all.surface());
        cairo_surface_flush(kept.surface());
        const uint8_t* a = cairo_image_surface_get_data(all.surface());
        const uint8_t* b = cairo_image_surface_get_data(kept.surface());
        const int bytes = cairo_image_surface_get_stride(all.surface()) * 240;
        int worst = 0, differing = 0, ink = 0;
        // The loop steps one pixel at a time and compares only the first byte of each. ink counts
        // the pixels of the full drawing whose first byte is not 255.
        for (int i = 0; i < bytes; i += 4) {
          const int d = std::abs(a[i] - b[i]);
          worst = std::max(worst, d);
          differing += d != 0;
          ink += a[i] != 255;
        }
        const std::string name = std::string(c.name) + ", " + pen.name + (smooth ? ", smooth" : "");
        EXPECT_GT(ink, 200) << name;
        if (smooth) {
          // Smooth strokes may differ by up to 4 levels, but sharp strokes must match exactly.
          EXPECT_LE(worst, 4) << name;
        } else {
          EXPECT_EQ(differing, 0) << name;
        }
        // The first failing case saves both canvases and ends the test, so one failure is not
        // followed by a flood of others.
        if (::testing::Test::HasFailure()) {
          all.KeepIfFailed("dense every point");
          kept.KeepIfFailed("dense deciding points");
          return;
        }
      }
    }
  }
}

TEST(DenseCurveTest, CurvesThatDoubleBackDrawTheSamePixelsThroughTheMask) {
  // Random x, so that each segment crosses many of the columns the others
  // cross: the 1-pixel line of whole pixels gathers them in a mask, the
  // plain path adds every segment's runs to the path. Open lines, closed
  // outlines, a clip inside the canvas and a scaled device.
  struct Case {
    const char* name;
    int points;
    bool closed;
    bool clipped;
    double scale;
  };
  const Case kCases[] = {{"open", 3000, false, false, 1},
                         {"closed", 2000, true, false, 1},
                         {"clipped", 3000, false, true, 1},
                         {"scaled", 2000, false, false, 0.43}};
  std::mt19937 random(4);
  std::uniform_real_distribution<double> unit(0, 1);
  for (const Case& c : kCases) {
    std::vector<DrawPoint> points;
    std::vector<double> x, y;
    for (int k = 0; k < c.points; ++k) {
      const double t = 10 * unit(random);
      // x and y are divided by the scale, so after cairo_scale each case lands on the same device
      // pixels.
      x.push_back(20 + 28 * t / c.scale);
      y.push_back((120 - 90 * std::sin(t)) / c.scale);
      // The closed case passes the same points to Polygon, truncated to ints.
      points.push_back({int32_t(x.back()), int32_t(y.back())});
    }
    Canvas all(320, 240), masked(320, 240);
    DrawingContext every(all.surface()), fast(masked.surface());
    every.SetDenseReduction(false);
    for (DrawingContext* dc : {&every, &fast}) {
      cairo_scale(dc->cairo(), c.scale, c.scale);
      if (c.clipped) dc->ClipRect(int32_t(60 / c.scale), int32_t(50 / c.scale), int32_t(250 / c.scale), 170);
      if (c.closed) {
        dc->Polygon(points.data(), points.size());
      } else {
        const PlotStyle style = Style(0);
        SurfacePolyline(x.data(), y.data(), int32_t(x.size()), &style, dc);
      }
    }
    EXPECT_GT(all.Inked().size(), 5000u) << c.name;
    EXPECT_EQ(all.Inked(), masked.Inked()) << c.name;
    // The context with the dense reduction off draws no masked line, while the fast context draws
    // the whole curve through exactly one mask.
    EXPECT_EQ(every.maskedLines(), 0) << c.name;
    EXPECT_EQ(fast.maskedLines(), 1) << c.name;
    if (::testing::Test::HasFailure()) {
      all.KeepIfFailed("doubling back every segment");
      masked.KeepIfFailed("doubling back masked");
      return;
    }
  }
}

// A curve that doubles back with a value missing every hundred points, drawn
// by the renderer: one polyline call for each run between the gaps. The runs
// go through one mask, and draw what each run drawn as a line of its own
// draws: the gaps stay gaps.
TEST(CurveGapsTest, TheRunsBetweenMissingValuesGoThroughOneMask) {
  constexpr int kPoints = 3000, kEvery = 100;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 random(4);
  std::uniform_real_distribution<double> unit(0, 10);
  std::vector<double> x, y;
  for (int k = 0; k < kPoints; ++k) {
    x.push_back(unit(random));
    y.push_back(std::sin(x.back()));
  }
  std::vector<double> gapped = y;
  // NaNs go at 50, 150 and so on up to 2950, thirty in all. That leaves 31 runs: 50 points, then
  // 29 runs of 99, then 49.
  for (int k = kEvery / 2; k < kPoints; k += kEvery) gapped[size_t(k)] = nan;
  auto curve = [](const std::vector<double>& xs, const std::vector<double>& ys) {
    // The curve data is the point count, followed by all the x values and then all the y values.
    std::vector<double> d = {double(xs.size())};
    d.insert(d.end(), xs.begin(), xs.end());
    d.insert(d.end(), ys.begin(), ys.end());
    return d;
  };
  auto element = [](std::vector<double>* list, const std::vector<double>& data) {
    // The element header ends with the data's size, and the data itself comes after it.
    list->insert(list->end(), {CodeDouble(ElementCode::kCurve), -1, 1, 0, 0, double(data.size())});
    list->insert(list->end(), data.begin(), data.end());
  };
  std::vector<double> whole = SectionMarker(), withGaps = SectionMarker(), runs = SectionMarker();
  element(&whole, curve(x, y));
  element(&withGaps, curve(x, gapped));
  // Each run as an element of its own: a line of its own.
  int64_t alone = 0;
  for (int a = 0; a < kPoints;) {
    int b = a;
    while (b < kPoints && !std::isnan(gapped[size_t(b)])) ++b;
    element(&runs, curve({x.begin() + a, x.begin() + b}, {y.begin() + a, y.begin() + b}));
    ++alone;
    // b stops on the NaN's index, so a = b + 1 skips it. After the last run, b equals kPoints and
    // the loop ends with alone at 31.
    a = b + 1;
  }
  PrepareScreenDevice(nullptr, nullptr);
  // The table is copied after PrepareScreenDevice, so the renderer gets the prepared table.
  const DrawingDevice device = ScreenDrawingDevice;
  struct Drawn {
    Canvas canvas{320, 240};
    int64_t masks = 0;
  };
  // scratch: doubles for the renderer's pieces of the curve.
  auto draw = [&](std::vector<double>& list, bool smooth, int64_t scratch) {
    auto out = std::make_unique<Drawn>();
    DrawingContext dc(out->canvas.surface());
    dc.SetSmooth(smooth);
    // The subplot spans x 0 to 10 and y -1.2 to 1.2, which holds every point of sin over the
    // random x.
    SubplotRecord r = MakeSubplot(0, 10, -1.2, 1.2, 300, 220);
    RenderSection(list, &r, &device, &dc, scratch);
    out->masks = dc.maskedLines();
    return out;
  };
  struct Case {
    const char* name;
    bool smooth;
    int64_t scratch;
    int64_t masks;  // at most
  };
  // With little scratch the curve comes in pieces of 600 points, which the
  // runs span.
  const Case kCases[] = {{"sharp", false, 1 << 16, 1}, {"smooth", true, 1 << 16, 1}, {"in pieces", false, 1200, 1}};
  for (const Case& c : kCases) {
    // Each case draws the gapped curve, the runs as separate elements and the whole curve, all
    // with the same smoothing and scratch.
    const auto gaps = draw(withGaps, c.smooth, c.scratch), apart = draw(runs, c.smooth, c.scratch);
    const auto unbroken = draw(whole, c.smooth, c.scratch);
    EXPECT_LE(gaps->masks, c.masks) << c.name;
    // Alone, each run long enough takes a mask of its own.
    EXPECT_GE(apart->masks, alone - 2) << c.name;
    const Pixels inked = gaps->canvas.Inked();
    EXPECT_GT(inked.size(), 20000u) << c.name;
    // The gapped curve must differ from the unbroken one, which shows that the NaNs really split
    // it.
    EXPECT_NE(inked, unbroken->canvas.Inked()) << c.name << ": the gaps are drawn";
    if (!c.smooth) {
      EXPECT_EQ(inked, apart->canvas.Inked()) << c.name;
    } else {
      // Where two runs' antialiased edges cross, one mask covers a pixel by
      // the share of its samples either sets, two strokes each by its own
      // share: the ink differs by a level of grey here and there.
      double dark = 0, darkApart = 0;
      for (int py = 0; py < 240; ++py) {
        for (int px = 0; px < 320; ++px) {
          dark += 255 - gaps->canvas.At(px, py).red, darkApart += 255 - apart->canvas.At(px, py).red;
        }
      }
      // The total darkness of the red channel over the whole canvas must agree within 1% with that
      // of the runs drawn apart.
      EXPECT_LE(std::abs(dark - darkApart), 0.01 * darkApart) << c.name;
    }
    if (::testing::Test::HasFailure()) {
      gaps->canvas.KeepIfFailed("curve with gaps");
      apart->canvas.KeepIfFailed("curve with gaps, runs apart");
      return;
    }
  }
}

}  // namespace
