/*
 * Tests of RenderDisplayList, ColormapLookup and SetupSubplotFontMetrics. Each test builds a
 * display list of doubles with List, draws it through the recording device by way of Render and
 * compares the recorded calls, or the points and texts parsed from them, with expected strings.
 * The frame and margin tests draw an empty section with a device that measures ten pixels per
 * byte, so that every label's extent can be checked against the subplot rectangle. Two screen
 * tests draw on cairo surfaces with the screen device, then measure label gaps with its font or
 * read the pixels of the left column.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/graphics/render_fixture.h"
#include "tests/support/canvas.h"
#include "tests/support/section_marker.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a display list by appending, so the order of the calls is the order of the list; every
// method returns *this so that calls chain.
struct List {
  std::vector<double> d;
  List& Marker(int k) {
    const std::vector<double> marker = SectionMarker(k);
    d.insert(d.end(), marker.begin(), marker.end());
    return *this;
  }
  // Appends a six-double header (code, -1, 1, word, colour, data length) and then the data. The
  // length is always data.size(), so malformed lengths have to be inserted by hand.
  List& Element(ElementCode code, int32_t word, int32_t colour, std::vector<double> data) {
    d.insert(d.end(), {CodeDouble(code), -1, 1, double(word), double(colour), double(data.size())});
    d.insert(d.end(), data.begin(), data.end());
    return *this;
  }
  // Curve data is n, then n x values, then n y values. For example, Curve({1, 2}, {1, 1}) gives
  // {2, 1, 2, 1, 1} with a header length of 5. n comes from x alone, and y's size is not checked.
  List& Curve(std::vector<double> x, std::vector<double> y, int32_t word = 0) {
    std::vector<double> data = {double(x.size())};
    data.insert(data.end(), x.begin(), x.end());
    data.insert(data.end(), y.begin(), y.end());
    return Element(ElementCode::kCurve, word, 0, data);
  }
};

struct Rendered {
  Recording rec;
  int32_t position = 0;
  bool more = false;
  // rfind(..., 0) == 0 is a prefix test, so this keeps every "polyline ..." call whole, with its
  // style and points.
  std::vector<std::string> Polylines() const {
    std::vector<std::string> out;
    for (const std::string& c : rec.calls) {
      if (c.rfind("polyline", 0) == 0) out.push_back(c);
    }
    return out;
  }
};

// The plot rectangle is 400 x 300 for [0, 10] x [0, 10]: x pixel 40 x, y pixel 300 - 30 y.
Rendered Render(List& list, SubplotRecord r, const PlotStyle* figure = nullptr, bool layoutOnly = false,
                int64_t scratchLength = 1000) {
  // The record is taken by value, so each render starts from the caller's record unchanged. The
  // default scratch of 1000 doubles is room enough for the small lists of most tests.
  Rendered out;
  DrawingDevice d = RecordingDevice();
  // Only figure and layoutOnly are set here; RenderSection fills in the list, scratch, subplot,
  // position, device and context.
  out.more = RenderSection(list.d, &r, &d, &out.rec, scratchLength,
                           {.styles = {.figure = figure}, .layoutOnly = layoutOnly}, &out.position);
  return out;
}

SubplotRecord Plain(int32_t scaleFlags = 0) {
  // The plot rectangle is 400 x 300 for [0, 10] x [0, 10], so (1, 1) maps to pixel (40, 270).
  SubplotRecord r = MakeSubplot(0, 10, 0, 10, 400, 300, scaleFlags);
  r.plotOptions = 0;  // no frame, no decorations: only the elements draw
  return r;
}

TEST(RenderDisplayList, AnEmptySectionDrawsBackgroundFrameAndTitle) {
  // An inset of 20 makes the subplot rectangle 0..320 high and the plot rectangle 20..320.
  SubplotRecord r = MakeSubplot(0, 10, 0, 10, 400, 300, 0, 20);
  r.plotOptions = kOptionFrame | kOptionLabel | kOptionMargin | kOptionAxisLineX | kOptionAxisLineY;
  SetSubplotTitle(&r, "Hello", -1);
  List list;
  list.Marker(0).Marker(1);
  Rendered got = Render(list, r);
  // The background fill is clipped to the plot rectangle; the frame lines (bottom, top, left,
  // right) and the title at y 10 are clipped to the whole subplot.
  const std::vector<std::string> want = {
      "beginClip 0 400 20 320",
      "fillRect 0 20 400 320 1",
      "textExtent \"M\"",
      "endClip",
      "beginClip 0 400 0 320",
      "polyline style 0 (0,0,0) 0,320 400,320",
      "polyline style 0 (0,0,0) 0,20 400,20",
      "polyline style 0 (0,0,0) 0,20 0,320",
      "polyline style 0 (0,0,0) 400,20 400,320",
      "text 0 10 \"Hello\" 1 null",
      "endClip",
  };
  EXPECT_EQ(got.rec.calls, want);
  // The walk stops where Marker(1) begins, so position is the first marker's length and another
  // section follows.
  EXPECT_EQ(got.position, 7);
  EXPECT_TRUE(got.more);
}

TEST(RenderDisplayList, TheResultDependsOnTheStoppingPositionAlone) {
  SubplotRecord r = Plain();
  r.plotOptions = kOptionLabel | kOptionMargin;
  SetSubplotTitle(&r, "A title longer than anything in the list", -1);
  List last;
  last.Marker(0).Curve({1, 2}, {1, 1});
  // With no further marker the walk runs to the list's end and reports no more sections. When a
  // section does follow, the position is the same index, where the next marker starts. The long
  // title changes neither.
  Rendered end = Render(last, r);
  EXPECT_EQ(end.position, int32_t(last.d.size()));
  EXPECT_FALSE(end.more);
  List followed = last;
  followed.Marker(1).Curve({1}, {1});
  Rendered middle = Render(followed, r);
  EXPECT_EQ(middle.position, int32_t(last.d.size()));
  EXPECT_TRUE(middle.more);
}

TEST(RenderDisplayList, PolylinesSplitAtNonFinitePointsAndCarryArrowheads) {
  struct Case {
    const char* what;
    std::vector<double> x, y;
    int32_t word;
    std::vector<std::string> want;
  };
  const std::string s = "polyline style 0 (0,0,0) ";
  // The recorded style is the element's word, here kStyleArrowFirst | kStyleArrowLast.
  const std::string a = "polyline style 12288 (0,0,0) ";
  // Non-finite points split a curve, and a finite point between two splits becomes a one-point
  // polyline. Each arrowhead is a three-point polyline with its tip on the end point. For the
  // first end, at (40, 270), the wings sit 12.8 px back along the curve and 6.4 px to either side.
  // A non-finite first point drops only the first arrowhead.
  const Case kCases[] = {
      {"NaN in the middle", {1, 2, kNaN, 4, 5}, {1, 1, 1, 1, 1}, 0, {s + "40,270 80,270", s + "160,270 200,270"}},
      {"single finite points",
       {1, kNaN, 2, INFINITY, 3},
       {1, 1, 1, 1, 1},
       0,
       {s + "40,270", s + "80,270", s + "120,270"}},
      {"arrows at both ends",
       {1, 2, 3},
       {1, 1, 1},
       kStyleArrowFirst | kStyleArrowLast,
       {a + "40,270 80,270 120,270", a + "52.8,263.6 40,270 52.8,276.4", a + "107.2,276.4 120,270 107.2,263.6"}},
      {"no arrowhead after a NaN first point",
       {kNaN, 2, 3},
       {1, 1, 1},
       kStyleArrowFirst | kStyleArrowLast,
       {a + "80,270 120,270", a + "107.2,276.4 120,270 107.2,263.6"}},
  };
  for (const Case& c : kCases) {
    List list;
    list.Marker(0).Curve(c.x, c.y, c.word);
    EXPECT_EQ(Render(list, Plain()).Polylines(), c.want) << c.what;
  }
}

TEST(RenderDisplayList, FarPointsAreBroughtWithinTheCoordinateBound) {
  SubplotRecord r = Plain();
  // With offset 0 and scale 1 the data are pixel coordinates.
  r.xOffset = r.yOffset = 0;
  r.xScale = r.yScale = 1;  // data are pixels
  List list;
  // The first point's x of 1e12 lands on 70000 and its y of 10 on 7e-07. The second point keeps
  // its x of 5 while its y of 5e6 lands on 70000.
  list.Marker(0).Curve({1e12, 5}, {10, 5e6});
  // B = 100 * (400 + 300).
  EXPECT_EQ(Render(list, r).Polylines(), std::vector<std::string>{"polyline style 0 (0,0,0) 70000,7e-07 5,70000"});
}

TEST(RenderDisplayList, StraightLinesSpanTheVisibleRange) {
  struct Case {
    const char* what;
    double a, b, c;
    int32_t word;
    std::vector<std::string> want;
  };
  // Data are a, b, c. The first case, 1, 0, 2, is the vertical line at x 2, drawn at pixel 80 from
  // the bottom of the plot (300) to its top (0). In the second case, y 0 gives x 5 and pixel (200,
  // 300), while y 10 gives x -5 and pixel (-200, 0). Filling adds the plot corners on the x < 2
  // side. A zero or non-finite coefficient draws nothing.
  const Case kCases[] = {
      {"vertical x = 2", 1, 0, 2, 0, {"polyline style 0 (0,0,0) 80,300 80,0"}},
      {"|a| = |b| from the y range", 1, 1, 5, 0, {"polyline style 0 (0,0,0) 200,300 -200,0"}},
      {"filled: the side below c", 1, 0, 2, kStyleFilled, {"polyline style 32 (0,0,0) 80,300 80,0 0,0 0,300"}},
      {"a = b = 0", 0, 0, 1, 0, {}},
      {"non-finite coefficient", 1, kNaN, 1, 0, {}},
      {"infinite c", 1, 0, INFINITY, 0, {}},
  };
  for (const Case& c : kCases) {
    List list;
    list.Marker(0).Element(ElementCode::kLine, c.word, 0, {c.a, c.b, c.c});
    EXPECT_EQ(Render(list, Plain()).Polylines(), c.want) << c.what;
  }
}

TEST(RenderDisplayList, CirclesAreDrawnOnLinearAxesOnly) {
  List list;
  // Circle data are the count, then x, y and radius; ellipse data add a second radius. Radii scale
  // per axis: 1 gives 40 px in x and 30 px in y, and 2 gives 60 px in y.
  list.Marker(0)
      .Element(ElementCode::kCircles, 0, 0, {1, 5, 5, 1})
      .Element(ElementCode::kEllipses, 0, 0, {1, 5, 5, 1, 2});
  Rendered linear = Render(list, Plain());
  std::vector<std::string> ellipses;
  for (const std::string& c : linear.rec.calls) {
    if (c.rfind("ellipse", 0) == 0) ellipses.push_back(c);
  }
  EXPECT_EQ(ellipses, (std::vector<std::string>{"ellipse 200 150 40 30 style 0 (0,0,0)",
                                                "ellipse 200 150 40 60 style 0 (0,0,0)"}));
  for (int32_t flags : {kScaleLogX, kScaleLogY}) {
    // The limits start at 1 so that either log axis has positive limits; with a log axis on either
    // side no ellipse may be drawn.
    SubplotRecord r = MakeSubplot(1, 10, 1, 10, 400, 300, flags);
    r.plotOptions = 0;
    for (const std::string& c : Render(list, r).rec.calls) EXPECT_NE(c.rfind("ellipse", 0), 0u) << flags;
  }
}

TEST(RenderDisplayList, BarsFoldFarEndsToOnePlotExtentBeyondTheEdge) {
  struct Case {
    const char* what;
    std::vector<double> data;
    std::vector<std::string> want;
  };
  // In "far above", the bar at 5 with width 1 spans x 4.5..5.5, which is pixels 180..220. Its
  // value of 1e6 folds to y -300, one plot height above the top edge. In the NaN case the
  // positions 5, 6 come before the values NaN, 3, so only the bar at 6 is drawn, spanning x
  // 220..260 and y 300..210. When the count is 3 but only two numbers follow, nothing is drawn.
  const Case kCases[] = {
      {"far above", {0, 1, 1, 5, 1e6}, {"polyline style 0 (0,0,0) 180,300 220,300 220,-300 180,-300 180,300"}},
      {"horizontal with own base",
       {3, 2, 1, 5, 8, 2},
       {"polyline style 0 (0,0,0) 80,180 80,120 320,120 320,180 80,180"}},
      {"NaN value skipped",
       {0, 1, 2, 5, 6, kNaN, 3},
       {"polyline style 0 (0,0,0) 220,300 260,300 260,210 220,210 220,300"}},
      {"infinite values skipped as NaN is",
       {0, 1, 3, 5, 6, 7, INFINITY, 3, -INFINITY},
       {"polyline style 0 (0,0,0) 220,300 260,300 260,210 220,210 220,300"}},
      {"infinite position skipped",
       {0, 1, 2, INFINITY, 6, 3, 3},
       {"polyline style 0 (0,0,0) 220,300 260,300 260,210 220,210 220,300"}},
      {"count beyond the element", {0, 1, 3, 5, 6}, {}},
  };
  for (const Case& c : kCases) {
    List list;
    list.Marker(0).Element(ElementCode::kBars, 0, 0, c.data);
    EXPECT_EQ(Render(list, Plain()).Polylines(), c.want) << c.what;
  }
}

TEST(RenderDisplayList, PolylineRecordsEndAtANegativeCountOrTheElementsEnd) {
  struct Case {
    const char* what;
    std::vector<double> data;
    size_t calls;
  };
  // In the first case, 3 x 1,2,3 and y 1,1,1 make one record, 2 x 4,5 and y 2,2 make another, and
  // -1 ends the element before 9, 9. In "count past the element", the second count of 4 needs
  // eight values where two remain, so only the first record draws.
  const Case kCases[] = {
      {"{3}{2}{-1}", {3, 1, 2, 3, 1, 1, 1, 2, 4, 5, 2, 2, -1, 9, 9}, 2},
      {"no end mark", {2, 1, 2, 1, 1, 1, 7, 7}, 2},
      {"count past the element", {2, 1, 2, 1, 1, 4, 1, 2}, 1},
      {"NaN count", {kNaN, 1, 2}, 0},
  };
  for (const Case& c : kCases) {
    List list;
    list.Marker(0).Element(ElementCode::kPolylines, 0, 0, c.data);
    EXPECT_EQ(Render(list, Plain()).Polylines().size(), c.calls) << c.what;
  }
}

// The scratch is the store's free room, which a long curve outgrows: every
// point is still drawn, in pieces that meet, with its arrowheads at the ends.
TEST(RenderDisplayList, ACurveLongerThanTheScratchDrawsWhole) {
  // The y values alternate between 1 and 2, so no two neighbouring points merge.
  constexpr int kPoints = 1000;
  std::vector<double> x(kPoints), y(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    x[size_t(i)] = 10.0 * i / (kPoints - 1);
    y[size_t(i)] = i % 2 == 0 ? 1 : 2;
  }
  List list;
  list.Marker(0).Curve(x, y, kStyleArrowFirst | kStyleArrowLast);
  const std::vector<std::string> whole = Render(list, Plain(), nullptr, false, 3 * kPoints).Polylines();
  ASSERT_EQ(whole.size(), 3u) << "the curve and its two arrowheads";
  // The scratch runs from none through a small odd size to just under two doubles per point. A
  // size of 0 still gets a one-double buffer from RenderSection but is passed as length 0.
  for (const int64_t scratch : {int64_t{0}, int64_t{11}, int64_t{2 * kPoints - 2}}) {
    const std::vector<std::string> got = Render(list, Plain(), nullptr, false, scratch).Polylines();
    // At least two pieces are expected, followed by the two arrowheads, which are the last two
    // calls.
    ASSERT_GE(got.size(), 4u) << scratch;
    // The pieces' points, each shared end once, give the whole curve's points.
    std::string joined;
    // The last two calls are arrowheads and are compared separately below.
    for (size_t k = 0; k + 2 < got.size(); ++k) {
      // The points follow the ") " that closes the colour.
      std::string points = got[k].substr(got[k].find(") ") + 2);
      if (k > 0) {
        // Each piece starts on the previous piece's last point. That point follows the last space
        // in joined, so it is erased here and replaced by the new piece's copy.
        const size_t shared = joined.rfind(' ');
        ASSERT_EQ(points.substr(0, points.find(' ')), joined.substr(shared + 1)) << scratch << " piece " << k;
        joined.erase(shared);
      }
      joined += (k > 0 ? " " : "") + points;
    }
    EXPECT_EQ("polyline style 12288 (0,0,0) " + joined, whole[0]) << scratch;
    EXPECT_EQ(got[got.size() - 2], whole[1]) << scratch;
    EXPECT_EQ(got.back(), whole[2]) << scratch;
  }
}

TEST(RenderDisplayList, CirclesAndPolylineRecordsLongerThanTheScratchDrawWhole) {
  constexpr int kCount = 700;
  // Circle data are the count and then three arrays of 700 values (x, y and radius 0.5). Record
  // data are a single record of 700 x and 700 y values.
  std::vector<double> circles = {double(kCount)}, records = {double(kCount)};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < kCount; ++i) circles.push_back(k < 2 ? 1 + i % 8 : 0.5);
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < kCount; ++i) records.push_back(1 + i % 8);
  List list;
  list.Marker(0).Element(ElementCode::kCircles, 0, 0, circles).Element(ElementCode::kPolylines, 0, 0, records);
  // A scratch of 4 * kCount holds both elements whole, while a scratch of 0 forces pieces. The
  // ellipse count must be the same either way, but the record then splits into more than one
  // polyline.
  const Rendered whole = Render(list, Plain(), nullptr, false, 4 * kCount);
  const Rendered pieces = Render(list, Plain(), nullptr, false, 0);
  auto count = [](const Rendered& r, const char* call) {
    return std::count_if(r.rec.calls.begin(), r.rec.calls.end(),
                         [&](const std::string& c) { return c.rfind(call, 0) == 0; });
  };
  EXPECT_EQ(count(whole, "ellipse"), kCount);
  EXPECT_EQ(count(pieces, "ellipse"), kCount);
  ASSERT_EQ(whole.Polylines().size(), 1u);
  EXPECT_GT(pieces.Polylines().size(), 1u);
}

struct DrawnText {
  double x, y;
  std::string text;
  int align;
};

// The texts of an empty section's frame, drawn on d; r keeps the margins the
// renderer fitted to the labels.
std::vector<DrawnText> RenderFrameTexts(SubplotRecord* r, DrawingDevice* d) {
  // A stale flag makes the renderer measure the font again and fit the margins to the labels
  // before drawing.
  r->metricsStale = 1;
  List list;
  list.Marker(0);
  Recording rec;
  (void)RenderSection(list.d, r, d, &rec, 100);
  std::vector<DrawnText> texts;
  for (const std::string& call : rec.calls) {
    DrawnText t{};
    char text[32] = {};
    // Only calls that yield all four fields are kept. A text of more than 31 bytes or an empty one
    // fails the quoted field and is skipped.
    if (std::sscanf(call.c_str(), "text %lf %lf \"%31[^\"]\" %d", &t.x, &t.y, text, &t.align) != 4) continue;
    t.text = text;
    texts.push_back(t);
  }
  return texts;
}

// A recording device that measures texts ten pixels a byte ("0" is one
// character cell, "0.004" five of them) and 16 high, with the given margins.
DrawingDevice TenPixelsAByte(double top, double bottom) {
  DrawingDevice d = RecordingDevice();
  d.marginLeft = 5, d.marginRight = 0.5, d.marginTop = top, d.marginBottom = bottom;
  // The lambda captures nothing, so it converts to the device's function pointer. A null w or h is
  // left alone.
  d.textExtent = [](const uint8_t*, int32_t n, double* w, double* h, void*) {
    if (w) *w = 10.0 * n;
    if (h) *h = 16;
  };
  return d;
}

// A y label wider than the margin (a long number, a large font) would run out
// of the subplot, past the window's edge: the margin widens to hold it.
TEST(RenderDisplayList, TheLeftMarginHoldsTheWidestYLabel) {
  DrawingDevice d = TenPixelsAByte(1.5, 1.5);
  struct Case {
    double yMin, yMax;
    bool wider;
  };
  // Labels of the range 0..10 fit the default margin of 5 cells, while those of 0.001..0.009 push
  // margins[0] past 5.
  for (const Case& c : {Case{0, 10, false}, Case{0.001, 0.009, true}}) {
    SubplotRecord r = MakeSubplot(0, 10, c.yMin, c.yMax, 400, 300);
    int labels = 0;
    for (const DrawnText& t : RenderFrameTexts(&r, &d)) {
      // Y labels end at their point, so each one spans [x - 10 bytes, x].
      if ((t.align & kTextEndsAtPoint) == 0) continue;
      ++labels;
      EXPECT_GE(t.x - 10.0 * t.text.size(), r.subplotRect[0]) << t.text;
    }
    EXPECT_GT(labels, 2) << c.yMax;
    EXPECT_EQ(r.margins[0] > 5, c.wider) << c.yMax << ": margin " << r.margins[0];
  }
}

// The last x label, centred on a tick at the right end of the axis, would
// be cut at the subplot's right edge (the window's edge): the right margin
// widens to hold it, and only then.
TEST(RenderDisplayList, TheRightMarginHoldsTheLastXLabel) {
  DrawingDevice d = TenPixelsAByte(1.5, 1.5);
  struct Case {
    double xMax;
    bool wider;
  };
  // xMax 2000 and 0.5 widen the right margin beyond 0.5, while xMax 20 leaves it as it was.
  for (const Case& c : {Case{2000, true}, Case{20, false}, Case{0.5, true}}) {
    SubplotRecord r = MakeSubplot(0, c.xMax, 0, 10, 400, 300);
    r.mode[0] = r.mode[1] = kAxisAutomatic;
    int labels = 0;
    double rightmost = 0;
    for (const DrawnText& t : RenderFrameTexts(&r, &d)) {
      if (t.align != kTextHangsBelow) continue;  // the x labels, centred on their ticks
      ++labels;
      // A centred x label reaches half its width, 5 px per byte, past its x.
      rightmost = std::max(rightmost, t.x + 5.0 * t.text.size());
    }
    EXPECT_GT(labels, 2) << c.xMax;
    EXPECT_LE(rightmost, r.subplotRect[1]) << c.xMax;
    EXPECT_EQ(r.margins[1] > 0.5, c.wider) << c.xMax << ": margin " << r.margins[1];
  }
}

// The x name hangs on a line below the labels and the y name stands above
// the plot rectangle, ending where the y labels end: the margins widen to
// hold them inside the subplot, and stay as they were without names.
TEST(RenderDisplayList, TheMarginsHoldTheAxisNames) {
  DrawingDevice d = TenPixelsAByte(1, 1.3);
  struct Case {
    const char *x, *y;
    double top, bottom;  // the margins after the fit, in lines
  };
  // The margins are in lines. With names, top goes from 1 to 1.5 and bottom from 1.3 to 2.15.
  const Case kCases[] = {{"", "", 1, 1.3}, {"trading day", "closing price", 1.5, 2.15}};
  for (const Case& c : kCases) {
    SubplotRecord r = MakeSubplot(0, 100, 0, 100, 400, 300);
    SetAxisLabels(&r, c.x, -1, c.y, -1, nullptr, 0);
    int names = 0;
    for (const DrawnText& t : RenderFrameTexts(&r, &d)) {
      const double w = 10.0 * t.text.size();
      // The text box follows its alignment: it ends at x, starts at x, or is centred on x.
      // Vertically it hangs below y, stands above y (height 16) or is centred on y.
      const double left = (t.align & kTextEndsAtPoint) != 0     ? t.x - w
                          : (t.align & kTextStartsAtPoint) != 0 ? t.x
                                                                : t.x - w / 2;
      const double top = (t.align & kTextHangsBelow) != 0    ? t.y
                         : (t.align & kTextStandsAbove) != 0 ? t.y - 16
                                                             : t.y - 8;
      EXPECT_GE(left, r.subplotRect[0]) << t.text;
      EXPECT_LE(left + w, r.subplotRect[1]) << t.text;
      EXPECT_GE(top, r.subplotRect[2] - 1e-9) << t.text;
      EXPECT_LE(top + 16, r.subplotRect[3] + 1e-9) << t.text;
      // An empty name never matches, because RenderFrameTexts drops empty texts; this is why the
      // expected count is 0 without names.
      names += t.text == c.x || t.text == c.y ? 1 : 0;
    }
    EXPECT_EQ(names, c.x[0] != 0 ? 2 : 0) << c.x;
    EXPECT_NEAR(r.margins[2], c.top, 1e-9) << c.y;
    EXPECT_NEAR(r.margins[3], c.bottom, 1e-9) << c.x;
  }
}

// The x labels of long numbers drawn by the screen device in windows 340 to
// 640 pixels wide keep a digit's width between neighbours as its own font
// measures them (they ran into one another: "123.456123.45601...").
TEST(RenderDisplayList, ScreenLabelsOfLongNumbersKeepAGap) {
  struct Drawn {
    double x;
    std::string text;
  };
  // The device's text callback is a plain function pointer, so the labels reach the test through
  // this static pointer. It points at each iteration's vector only while that vector lives, and it
  // is cleared at the end.
  static std::vector<Drawn>* drawn = nullptr;
  const double kRanges[][2] = {{1, 1 + 1e-6},
                               {123.456, 123.456 * (1 + 1e-6)},
                               {1e10, 1e10 + 1e4},
                               {-123456.009, -123456.009 + 0.008},
                               {1000.001, 1000.009}};
  for (const auto& range : kRanges) {
    for (int width : {340, 380, 430, 640}) {
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, 300);
      std::vector<Drawn> labels;
      drawn = &labels;
      SubplotRecord r;
      {
        DrawingContext dc(surface);
        PrepareScreenDevice(nullptr, nullptr);
        DrawingDevice device = ScreenDrawingDevice;
        device.text = [](double x, double y, const uint8_t* b, int32_t n, int32_t align, const RgbColour* c,
                         void* context) {
          if (align == kTextHangsBelow) drawn->push_back({x, std::string(reinterpret_cast<const char*>(b), n)});
          SurfaceText(x, y, b, n, align, c, context);
        };
        InitSubplotRecord(&r);
        SetSubplotPixelRect(&r, 0, width, 0, 300);
        double x[2] = {range[0], range[1]}, y[2] = {0, 1};
        // Automatic limits from the range decide the ticks and labels, as a real plot would.
        ExtendAutoLimits(&r, x, y, nullptr, 2);
        List list;
        list.Marker(0).Curve({range[0], range[1]}, {0, 1});
        int32_t position = 0;
        (void)RenderSection(list.d, &r, &device, &dc, 4096, {}, &position);
        const std::string what = std::to_string(range[0]) + " at " + std::to_string(width);
        EXPECT_GE(labels.size(), 1u) << what;
        for (size_t i = 1; i < labels.size(); ++i) {
          double w0 = 0, w1 = 0, h = 0;
          const auto bytes = [](const std::string& t) { return reinterpret_cast<const uint8_t*>(t.data()); };
          SurfaceTextExtent(bytes(labels[i - 1].text), int32_t(labels[i - 1].text.size()), &w0, &h, &dc);
          SurfaceTextExtent(bytes(labels[i].text), int32_t(labels[i].text.size()), &w1, &h, &dc);
          // The distance between centres minus both half widths is the gap. For example, labels at
          // 100 and 200 with widths 60 and 80 leave a gap of 100 - 70 = 30, which must be at least
          // one character width.
          EXPECT_GE(labels[i].x - labels[i - 1].x - (w0 + w1) / 2, r.characterWidth - 1e-6)
              << what << ": " << labels[i - 1].text << " " << labels[i].text;
        }
      }
      cairo_surface_destroy(surface);
    }
  }
  drawn = nullptr;
}

// A y name or label as wide as the left margin can hold was set at the
// subplot's very edge, and the ink of its first glyph reached past it: the
// window cut the G of "Gain [dB]" and the p of "price in dollars".
TEST(RenderDisplayList, ScreenYNamesAndLabelsKeepOffTheLeftEdge) {
  struct Case {
    const char* name;
    int32_t scale;
    double y0, y1;
  };
  const Case kCases[] = {{"Gain", kScaleLogX | kScaleDecibelY, 0.01, 1},
                         {"price in dollars", 0, 1e6, 1e6 + 1},
                         {"", 0, -123456.009, -123456.001}};
  for (const Case& c : kCases) {
    Canvas canvas(320, 240);
    {
      DrawingContext dc(canvas.surface());
      PrepareScreenDevice(nullptr, nullptr);
      const DrawingDevice device = ScreenDrawingDevice;
      SubplotRecord r;
      InitSubplotRecord(&r);
      SetSubplotPixelRect(&r, 0, 320, 0, 240);
      SetScaleType(&r, 0, c.scale);
      SetAxisLabels(&r, "x", 1, c.name, -1, nullptr, 0);
      double x[2] = {0.1, 10}, y[2] = {c.y0, c.y1};
      ExtendAutoLimits(&r, x, y, nullptr, 2);
      List list;
      list.Marker(0);
      int32_t position = 0;
      (void)RenderSection(list.d, &r, &device, &dc, 4096, {}, &position);
    }
    int inked = 0;
    // Every pixel of column 0 must still be white.
    for (int y = 0; y < canvas.height(); ++y) inked += canvas.At(0, y) == RgbColour{255, 255, 255} ? 0 : 1;
    EXPECT_EQ(inked, 0) << c.name;
    canvas.KeepIfFailed(std::string("left_edge_") + c.name);
  }
}

TEST(RenderDisplayList, FigureDefaultStylesKeepTheElementsMarkerKind) {
  struct Case {
    const char* what;
    const PlotStyle* figure;
    int32_t word;
    std::string style;
  };
  const PlotStyle green = {kStyleThick, 0, 255, 0, 0};
  const int32_t marker = 5 << kStyleKindShift;
  // The recorded style and colour replace the element's own when the figure default flag is set.
  // 336 is the line case's 16 plus the 320 that the marker kind alone gives in the last case, so
  // the kind survives. The data {1, 1, 1} give one point, at (40, 270).
  const Case kCases[] = {
      {"own style", &green, 0x1, "style 1 (255,0,0)"},
      {"figure default line", &green, kStyleFigureDefault | 0x1, "style 16 (0,255,0)"},
      {"figure default marker", &green, kStyleFigureDefault | marker, "style 336 (0,255,0)"},
      {"default figure style", nullptr, kStyleFigureDefault | marker, "style 320 (0,0,0)"},
  };
  for (const Case& c : kCases) {
    List list;
    list.Marker(0).Element(ElementCode::kCurve, c.word, 0xFF0000, {1, 1, 1});
    auto lines = Render(list, Plain(), c.figure).Polylines();
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0], "polyline " + c.style + " 40,270") << c.what;
  }
}

TEST(RenderDisplayList, AMalformedElementEndsTheSection) {
  List list;
  list.Marker(0).Curve({1, 2}, {1, 1});
  const int32_t bad = int32_t(list.d.size());
  // This has the same six-double header shape as List::Element, but its length of 50 runs past the
  // single value that follows.
  list.d.insert(list.d.end(), {1, -1, 1, 0, 0, 50, 1});  // n beyond the list
  Rendered got = Render(list, Plain());
  EXPECT_EQ(got.Polylines().size(), 1u);
  EXPECT_EQ(got.position, int32_t(list.d.size()));
  EXPECT_FALSE(got.more);
  // The curve before the bad element still draws, and the walk ends at the list's end rather than
  // at the bad element.
  EXPECT_GT(got.position, bad);
}

TEST(RenderDisplayList, LegendsDrawOnlyWithTheirOptionAndWithinTheirElement) {
  struct Case {
    const char* what;
    int32_t options;
    std::vector<double> data;
    size_t polylines;
  };
  double text;
  // The text is carried as the bytes "ab" padded with zeros inside one double.
  std::memcpy(&text, "ab\0\0\0\0\0\0", 8);
  // Each failing case changes one value of the shown data, the second from 1 to 3 or the third
  // from 2 to 9, and then nothing is drawn.
  const Case kCases[] = {
      {"shown", kOptionLegend, {0, 1, 2, 1, 0, text}, 3},
      {"option off", 0, {0, 1, 2, 1, 0, text}, 0},
      {"more lines than pairs", kOptionLegend, {0, 3, 2, 1, 0, text}, 0},
      {"text past the element", kOptionLegend, {0, 1, 9, 1, 0, text}, 0},
  };
  for (const Case& c : kCases) {
    SubplotRecord r = Plain();
    r.plotOptions = c.options;
    List list;
    list.Marker(0).Element(ElementCode::kLegend, 0, 0, c.data);
    EXPECT_EQ(Render(list, r).Polylines().size(), c.polylines) << c.what;
  }
}

TEST(RenderDisplayList, LayoutOnlyDrawsNothing) {
  SubplotRecord r = MakeSubplot(0, 10, 0, 10);
  List list;
  list.Marker(0).Curve({1, 2}, {1, 1}).Element(ElementCode::kLine, 0, 0, {1, 0, 2});
  Rendered got = Render(list, r, nullptr, true);
  // Layout may measure text but must emit no drawing call.
  for (const std::string& c : got.rec.calls) EXPECT_EQ(c.rfind("textExtent", 0), 0u) << c;
  EXPECT_FALSE(got.more);
}

TEST(ColormapLookup, NaNAndOutOfRangeValuesLandOnTheEnds) {
  // The map is laid out as reds, then greens, then blues, so entry 0 is (0, 0, 1) and entry 1 is
  // (1, 0.5, 0).
  const double map[6] = {0, 1, 0, 0.5, 1, 0};  // red, green, blue of two entries
  struct Case {
    double v;
    int32_t k;
    uint8_t r, g, b;
  };
  // With k 0 the value is a grey ramp clamped to 0..255, so 0.5 gives 127. With k 2, NaN and
  // values below 0.5 take entry 0, while 0.5 through 1 take entry 1, whose green of 0.5 also gives
  // 127.
  const Case kCases[] = {
      {kNaN, 0, 0, 0, 0},      {-1, 0, 0, 0, 0},     {0.5, 0, 127, 127, 127},
      {1.5, 0, 255, 255, 255}, {kNaN, 2, 0, 0, 255}, {0.49, 2, 0, 0, 255},
      {0.5, 2, 255, 127, 0},   {1, 2, 255, 127, 0},  {-INFINITY, 2, 0, 0, 255},
  };
  for (const Case& c : kCases) {
    // Each channel starts at 1 so that a case which leaves one unwritten fails.
    uint8_t r = 1, g = 1, b = 1;
    ColormapLookup(c.v, map, c.k, &r, &g, &b);
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({c.r, c.g, c.b})) << c.v << " k " << c.k;
  }
}

TEST(SetupSubplotFontMetrics, MeasuresZeroAndAppliesTheDeviceMargins) {
  SubplotRecord r = MakeSubplot(0, 1, 0, 1, 400, 300);
  r.plotOptions = kOptionMargin;
  Recording rec;
  rec.textWidth = 7;
  rec.textHeight = 13;
  DrawingDevice d = RecordingDevice();
  d.marginLeft = 5, d.marginRight = 0.5, d.marginTop = 2, d.marginBottom = 2;
  SetupSubplotFontMetrics(&r, &d, &rec);
  EXPECT_EQ(rec.calls, std::vector<std::string>{"textExtent \"0\""});
  EXPECT_EQ(r.characterWidth, 7);
  EXPECT_EQ(r.characterHeight, 13);
  // The device margins count in character cells: 5 cells of width 7 give a left edge of 35, and 2
  // lines of height 13 give a top of 26. Both come from the single measurement of "0".
  EXPECT_EQ(r.plotRect[0], 35);
  EXPECT_EQ(r.plotRect[2], 26);
  EXPECT_EQ(r.metricsStale, 0);
}

}  // namespace
