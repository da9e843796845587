#include "graphics/drawing.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/support/canvas.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

TEST(NormaliseUtf8, KeepsValidTextJoinsSplitSurrogatesAndDropsBadBytesSingly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case kCases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // U+1F600 as two encoded UTF-16 halves, D83D and DE00.
      {"a\xED\xA0\xBD\xED\xB8\x80z", "a\xF0\x9F\x98\x80z"},
      // A lone half of either kind vanishes byte by byte.
      {"a\xED\xA0\xBDz", "az"},
      {"a\xED\xB8\x80z", "az"},
      // High half followed by a character that is not a low half.
      {"\xED\xA0\xBD\xC3\xA9", "\xC3\xA9"},
      {"a\xFFz", "az"},
      {"a\xC0\x80z", "az"},          // overlong NUL
      {"a\xE0\x80\xAFz", "az"},      // overlong slash
      {"a\xF4\x90\x80\x80z", "az"},  // beyond U+10FFFF
      {"a\xC3z", "az"},              // cut short, the next byte kept
      {"a\xE2\x82", "a"},            // cut short at the end
      {"\x80\xBF", ""},              // stray continuation bytes
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : kCases) {
    std::string got = NormaliseUtf8(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size());
    EXPECT_EQ(got, c.want) << testing::PrintToString(c.in);
  }
}

class DrawingTest : public testing::Test {
 protected:
  DrawingTest() : canvas(64, 64), dc(canvas.surface()) {}
  ~DrawingTest() override { canvas.KeepIfFailed(testing::UnitTest::GetInstance()->current_test_info()->name()); }
  Canvas canvas;
  DrawingContext dc;
};

// The pixels of an ideal 1-pixel line: along the major axis one pixel per
// step, the nearest to the line, the last point left out. Lines that pass
// exactly between two pixel centres are avoided: the rasteriser breaks such ties.
Pixels IdealLine(DrawPoint a, DrawPoint b) {
  Pixels out;
  int dx = b.x - a.x, dy = b.y - a.y;
  int steps = std::max(std::abs(dx), std::abs(dy));
  for (int k = 0; k < steps; ++k) {
    double t = double(k) / steps;
    out.insert({int(std::lround(a.x + t * dx)), int(std::lround(a.y + t * dy))});
  }
  return out;
}

TEST_F(DrawingTest, ThinLinesCoverOnePixelPerStepAndNotTheirEnd) {
  struct Case {
    DrawPoint a, b;
  };
  const Case kCases[] = {
      {{5, 5}, {20, 5}},  {{20, 5}, {5, 5}},    {{9, 3}, {9, 30}},    {{9, 30}, {9, 3}},   {{4, 4}, {24, 24}},
      {{24, 4}, {4, 24}}, {{10, 10}, {41, 13}}, {{41, 13}, {10, 10}}, {{30, 2}, {27, 51}}, {{3, 40}, {60, 33}},
  };
  for (const Case& c : kCases) {
    canvas.Clear();
    DrawPoint p[] = {c.a, c.b};
    dc.Polyline(p, 2);
    EXPECT_EQ(canvas.Inked(), IdealLine(c.a, c.b)) << c.a.x << "," << c.a.y << " to " << c.b.x << "," << c.b.y;
    if (HasFailure()) break;
  }
}

TEST_F(DrawingTest, PolylineJoinsLeaveNoGapAndNoSecondCoverOfTheLastPoint) {
  DrawPoint p[] = {{5, 5}, {20, 5}, {20, 20}, {5, 20}};
  dc.Polyline(p, 4);
  Pixels want = IdealLine(p[0], p[1]);
  want.merge(IdealLine(p[1], p[2]));
  want.merge(IdealLine(p[2], p[3]));
  EXPECT_EQ(canvas.Inked(), want);
  EXPECT_FALSE(canvas.Inked().contains({5, 20}));
}

// Pixels drawn partly: neither the background nor the pen's full colour.
Pixels PartlyInked(const Canvas& canvas) {
  Pixels out;
  for (auto [x, y] : canvas.Inked()) {
    if (!(canvas.At(x, y) == RgbColour{0, 0, 0})) out.insert({x, y});
  }
  return out;
}

TEST_F(DrawingTest, SmoothDrawingAntialiasesSlantedShapesOnly) {
  // Slanted lines, a marker's triangle and an ellipse get partly covered
  // pixels, and no join of a sharp turn spikes out of the points' box.
  struct Slanted {
    const char* name;
    std::vector<DrawPoint> points;  // an ellipse's box when there are two and no line is meant
    bool ellipse;
  };
  const Slanted kSlanted[] = {
      {"diagonal", {{4, 4}, {40, 24}}, false},
      {"steep", {{30, 2}, {27, 51}}, false},
      {"zigzag", {{2, 20}, {50, 26}, {2, 32}, {50, 38}}, false},
      {"triangle", {{30, 20}, {33, 25}, {27, 25}}, false},
      {"ellipse", {{10, 12}, {50, 30}}, true},
  };
  dc.SetSmooth(true);
  dc.SetBrush({true, {0, 0, 0}});
  for (const Slanted& c : kSlanted) {
    canvas.Clear();
    if (c.ellipse) {
      dc.Ellipse(c.points[0].x, c.points[0].y, c.points[1].x, c.points[1].y);
    } else if (c.points.size() == 3) {
      dc.Polygon(c.points.data(), c.points.size());
    } else {
      dc.Polyline(c.points.data(), c.points.size());
    }
    EXPECT_GT(PartlyInked(canvas).size(), 4u) << c.name;
    int left = 64, top = 64, right = 0, bottom = 0;
    for (DrawPoint q : c.points) {
      left = std::min(left, q.x), top = std::min(top, q.y);
      right = std::max(right, q.x), bottom = std::max(bottom, q.y);
    }
    Canvas::Box box = canvas.InkBox();
    EXPECT_TRUE(box.left >= left - 1 && box.top >= top - 1 && box.right <= right + 1 && box.bottom <= bottom + 1)
        << c.name << ": ink reaches " << box.left << "," << box.top << " to " << box.right << "," << box.bottom;
  }
  dc.SetBrush({});

  // Horizontal and vertical lines, a frame, a square and a dotted line are
  // drawn exactly as without smoothing: whole pixels in the full colour.
  struct Straight {
    const char* name;
    std::vector<DrawPoint> points;
    bool polygon;
    PenDash dash;
  };
  const Straight kStraight[] = {
      {"horizontal", {{5, 5}, {40, 5}}, false, PenDash::kSolid},
      {"vertical", {{9, 30}, {9, 3}}, false, PenDash::kSolid},
      {"frame", {{5, 5}, {50, 5}, {50, 40}, {5, 40}, {5, 5}}, false, PenDash::kSolid},
      {"square", {{33, 33}, {33, 27}, {27, 27}, {27, 33}}, true, PenDash::kSolid},
      {"dotted", {{3, 20}, {60, 20}}, false, PenDash::kDot},
  };
  Canvas exact(64, 64);
  DrawingContext plain(exact.surface());
  for (const Straight& c : kStraight) {
    canvas.Clear();
    exact.Clear();
    for (DrawingContext* d : {&dc, &plain}) {
      d->SetPen({1, c.dash, {0, 0, 0}});
      d->SetBrush({c.polygon, {0, 0, 0}});
      if (c.polygon) {
        d->Polygon(c.points.data(), c.points.size());
      } else {
        d->Polyline(c.points.data(), c.points.size());
      }
    }
    EXPECT_EQ(canvas.Inked(), exact.Inked()) << c.name;
    EXPECT_TRUE(PartlyInked(canvas).empty()) << c.name;
  }
}

TEST_F(DrawingTest, SmoothCurveKeepsItsStraightPiecesOnePixelWide) {
  // A horizontal piece and a vertical piece of a curve that also slants.
  DrawPoint p[] = {{5, 40}, {30, 40}, {50, 60}, {50, 62}, {50, 20}};
  dc.SetSmooth(true);
  dc.Polyline(p, 5);
  for (int x = 7; x <= 28; ++x) {
    EXPECT_EQ(canvas.At(x, 40), (RgbColour{0, 0, 0})) << x;
    EXPECT_EQ(canvas.At(x, 39), (RgbColour{255, 255, 255})) << x;
    EXPECT_EQ(canvas.At(x, 41), (RgbColour{255, 255, 255})) << x;
  }
  for (int y = 22; y <= 55; ++y) {
    EXPECT_EQ(canvas.At(50, y), (RgbColour{0, 0, 0})) << y;
    EXPECT_EQ(canvas.At(49, y), (RgbColour{255, 255, 255})) << y;
    EXPECT_EQ(canvas.At(51, y), (RgbColour{255, 255, 255})) << y;
  }
  // Its first pixel is covered and its last point left out, as on whole pixels.
  EXPECT_EQ(canvas.At(5, 40), (RgbColour{0, 0, 0}));
  EXPECT_EQ(canvas.At(50, 20), (RgbColour{255, 255, 255}));
  EXPECT_FALSE(PartlyInked(canvas).empty());
}

TEST_F(DrawingTest, SmoothCurveDrawnInPiecesLooksLikeOneStroke) {
  // The renderer hands a long curve over in pieces that share their end
  // points; repeated points at either end change nothing.
  struct Case {
    const char* name;
    std::vector<std::vector<DrawPoint>> pieces;
  };
  const Case kCases[] = {
      {"diagonal", {{{4, 4}, {24, 24}}, {{24, 24}, {44, 44}}}},
      {"shallow", {{{4, 30}, {30, 40}}, {{30, 40}, {60, 52}}}},
      {"bent", {{{4, 4}, {30, 20}}, {{30, 20}, {40, 50}}}},
      {"repeated", {{{4, 4}, {4, 4}, {30, 20}, {30, 20}}, {{30, 20}, {30, 20}, {40, 50}, {40, 50}}}},
  };
  Canvas whole(64, 64);
  DrawingContext one(whole.surface());
  one.SetSmooth(true);
  dc.SetSmooth(true);
  for (const Case& c : kCases) {
    canvas.Clear();
    whole.Clear();
    std::vector<DrawPoint> all;
    for (const auto& piece : c.pieces) {
      dc.Polyline(piece.data(), piece.size());
      all.insert(all.end(), piece.begin(), piece.end());
    }
    one.Polyline(all.data(), all.size());
    int worst = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) worst = std::max(worst, std::abs(canvas.At(x, y).red - whole.At(x, y).red));
    }
    // A gap or a double cover at the shared point differs by far more.
    EXPECT_LE(worst, 24) << c.name;
  }
}

TEST_F(DrawingTest, SmoothDrawingSwitchedOffDrawsExactPixelsAgain) {
  dc.SetSmooth(true);
  dc.Ellipse(40, 40, 60, 60);
  DrawPoint slanted[] = {{2, 2}, {30, 12}};
  dc.Polyline(slanted, 2);
  dc.SetSmooth(false);
  canvas.Clear();
  dc.SetBrush({true, {0, 0, 0}});
  DrawPoint triangle[] = {{30, 20}, {40, 35}, {20, 35}};
  dc.Polygon(triangle, 3);
  dc.Ellipse(40, 40, 60, 60);
  dc.Polyline(slanted, 2);
  EXPECT_TRUE(PartlyInked(canvas).empty());
}

TEST_F(DrawingTest, PolygonFillsByTheEvenOddRule) {
  // A square drawn round twice the long way: a pentagram's inner pentagon
  // would be left empty the same way, but a square's pixels are exact.
  DrawPoint star[] = {{32, 4}, {49, 58}, {4, 24}, {60, 24}, {15, 58}};
  dc.SetBrush({true, {255, 0, 0}});
  dc.SetPen({1, PenDash::kSolid, {0, 0, 255}});
  dc.Polygon(star, 5);
  EXPECT_EQ(canvas.At(32, 36), (RgbColour{255, 255, 255}));  // inner pentagon
  EXPECT_EQ(canvas.At(32, 14), (RgbColour{255, 0, 0}));      // a point of the star
  EXPECT_EQ(canvas.At(4, 24), (RgbColour{0, 0, 255}));       // outline, closing edge included
}

TEST_F(DrawingTest, EmptyEllipseDrawsNothingAndLeavesTheContextUsable) {
  dc.Ellipse(10, 10, 10, 30);
  dc.Ellipse(10, 10, 30, 10);
  EXPECT_TRUE(canvas.Inked().empty());
  EXPECT_EQ(cairo_status(dc.cairo()), CAIRO_STATUS_SUCCESS);
  dc.Ellipse(10, 10, 30, 30);
  EXPECT_FALSE(canvas.Inked().empty());
}

TEST_F(DrawingTest, EllipseIsSymmetricAboutItsCentrePixelAndInsideItsBox) {
  const int kBoxes[][4] = {{20, 20, 26, 26}, {10, 12, 50, 30}, {5, 5, 7, 7}};
  for (auto& b : kBoxes) {
    canvas.Clear();
    dc.Ellipse(b[0], b[1], b[2], b[3]);
    Pixels ink = canvas.Inked();
    ASSERT_FALSE(ink.empty());
    for (auto [x, y] : ink) {
      EXPECT_TRUE(x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3]) << x << "," << y;
      EXPECT_TRUE(ink.contains({b[0] + b[2] - x, y})) << x << "," << y;
      EXPECT_TRUE(ink.contains({x, b[1] + b[3] - y})) << x << "," << y;
    }
    // The extreme points of both axes are reached.
    EXPECT_TRUE(ink.contains({b[0], (b[1] + b[3]) / 2}));
    EXPECT_TRUE(ink.contains({(b[0] + b[2]) / 2, b[3]}));
  }
}

TEST_F(DrawingTest, ClipExcludesRightAndBottomAndRestoreBringsBackFontAndTextColour) {
  dc.SetTextColour({1, 2, 3});
  dc.Save();
  dc.ClipRect(10, 10, 20, 20);
  FontSpec bold;
  bold.bold = true;
  dc.SetFont(bold);
  dc.SetTextColour({200, 0, 0});
  dc.FillRect(0, 0, 64, 64, {0, 0, 0});
  dc.Restore();
  EXPECT_EQ(canvas.Inked(), PixelPicture(10, 10,
                                         {"##########", "##########", "##########", "##########", "##########",
                                          "##########", "##########", "##########", "##########", "##########"}));
  EXPECT_FALSE(dc.font().bold);
  EXPECT_EQ(dc.textColour(), (RgbColour{1, 2, 3}));
  dc.Restore();  // without a save: nothing happens
  EXPECT_EQ(cairo_status(dc.cairo()), CAIRO_STATUS_SUCCESS);
}

TEST_F(DrawingTest, TextStandsOnItsPointAndIsMeasuredAt96DpiOnAnySurface) {
  const uint8_t kText[] = {'H', 'g'};
  FontSpec font;
  font.pixels = 20;
  dc.SetFont(font);
  dc.SetTextColour({0, 0, 0});
  double w = 0, h = 0;
  dc.MeasureText(kText, 2, &w, &h);
  EXPECT_GT(w, 10);
  EXPECT_GE(h, 20);
  EXPECT_LT(h, 30);
  dc.DrawText(10, 50, kText, 2);
  Canvas::Box box = canvas.InkBox();
  EXPECT_GE(box.left, 10);
  EXPECT_LE(box.right, 10 + w);
  EXPECT_LT(box.bottom, 50);
  EXPECT_GE(box.top, 50 - h);

  // A surface scaled twice over measures the same text the same.
  cairo_surface_t* scaled = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
  cairo_surface_set_device_scale(scaled, 2, 2);
  {
    DrawingContext other(scaled);
    other.SetFont(font);
    double w2 = 0, h2 = 0;
    other.MeasureText(kText, 2, &w2, &h2);
    EXPECT_EQ(w2, w);
    EXPECT_EQ(h2, h);
  }
  cairo_surface_destroy(scaled);
}

TEST_F(DrawingTest, TextIsOneParagraphAndBadBytesDoNotStopIt) {
  const std::string kLines[] = {"ab\ncd",
                                "ab\xFF"
                                "cd",
                                "abcd"};
  double heights[3], widths[3];
  for (int i = 0; i < 3; ++i) {
    dc.MeasureText(reinterpret_cast<const uint8_t*>(kLines[i].data()), kLines[i].size(), &widths[i], &heights[i]);
  }
  EXPECT_EQ(heights[0], heights[2]);
  EXPECT_EQ(widths[1], widths[2]);
}

TEST_F(DrawingTest, FocusRectangleInvertsADottedOutlineAndUndoesItself) {
  dc.FillRect(0, 0, 64, 64, {10, 20, 30});
  dc.FocusRect(4, 4, 9, 8);
  // Every other pixel of the outline from the top-left corner.
  EXPECT_EQ(canvas.At(4, 4), (RgbColour{245, 235, 225}));
  EXPECT_EQ(canvas.At(5, 4), (RgbColour{10, 20, 30}));
  EXPECT_EQ(canvas.At(8, 4), (RgbColour{245, 235, 225}));
  EXPECT_EQ(canvas.At(9, 4), (RgbColour{10, 20, 30}));  // right edge exclusive
  EXPECT_EQ(canvas.At(4, 6), (RgbColour{245, 235, 225}));
  EXPECT_EQ(canvas.At(6, 6), (RgbColour{10, 20, 30}));  // inside
  dc.FocusRect(4, 4, 9, 8);
  dc.FocusRect(-5, -5, 80, 70);  // partly off the surface
  dc.FocusRect(-5, -5, 80, 70);
  dc.Save();
  dc.ClipRect(0, 0, 6, 64);
  dc.FocusRect(2, 2, 12, 12);
  EXPECT_EQ(canvas.At(10, 2), (RgbColour{10, 20, 30}));  // clipped away
  dc.FocusRect(2, 2, 12, 12);
  dc.Restore();
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_EQ(canvas.At(x, y), (RgbColour{10, 20, 30})) << x << "," << y;
  }
}

TEST_F(DrawingTest, RgbRowIsCopiedToEveryRowAsked) {
  const uint8_t kRow[] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  dc.BlitRgbRow(7, 9, kRow, 3, 4);
  dc.FinishPieces();
  for (int y = 9; y < 13; ++y) {
    EXPECT_EQ(canvas.At(7, y), (RgbColour{255, 0, 0}));
    EXPECT_EQ(canvas.At(8, y), (RgbColour{0, 255, 0}));
    EXPECT_EQ(canvas.At(9, y), (RgbColour{0, 0, 255}));
  }
  EXPECT_EQ(canvas.Inked().size(), 12u);
}

// Rows blitted one under or over another, as an image is handed over row by
// row, make one picture: one image element in an SVG (a pattern per row,
// under the copy's scale, is drawn empty by some viewers) and the rows'
// pixels in their places, drawn in their turn among the other operations.
TEST(DrawingPictures, RowsThatGoOnMakeOneImageDrawnInItsTurn) {
  struct Blit {
    int32_t x, y, rows;
    uint8_t shade;
  };
  struct Case {
    const char* what;
    std::vector<Blit> blits;
    bool fillAfterFirst;  // a black column over x = 5 after the first blit
    int images;
  };
  const Case kCases[] = {
      {"down", {{4, 2, 1, 10}, {4, 3, 3, 20}, {4, 6, 1, 30}}, false, 1},
      {"up", {{4, 10, 2, 10}, {4, 8, 2, 20}, {4, 5, 3, 30}}, false, 1},
      // As a map is drawn outwards from its axis, a row below, then one above.
      {"halves apart", {{4, 8, 1, 10}, {4, 9, 1, 20}, {4, 7, 1, 30}, {4, 10, 1, 40}, {4, 6, 1, 50}}, false, 2},
      {"a gap", {{4, 2, 1, 10}, {4, 4, 1, 20}}, false, 2},
      {"three apart", {{4, 2, 1, 10}, {4, 5, 1, 20}, {4, 8, 1, 30}}, false, 3},
      {"moved sideways", {{4, 2, 1, 10}, {5, 3, 1, 20}}, false, 2},
      {"down, then over", {{4, 4, 1, 10}, {4, 5, 1, 20}, {4, 3, 1, 30}}, false, 2},
      {"overlapping", {{4, 2, 2, 10}, {5, 3, 1, 20}}, false, 2},
      {"a fill between", {{4, 2, 1, 10}, {4, 3, 1, 20}}, true, 2},
  };
  // Three pixels a row: the shade in red, green, blue.
  auto row = [](uint8_t shade) { return std::vector<uint8_t>{shade, 0, 0, 0, shade, 0, 0, 0, shade}; };
  auto draw = [&](DrawingContext& dc, const Case& c) {
    for (size_t i = 0; i < c.blits.size(); ++i) {
      const Blit& b = c.blits[i];
      dc.BlitRgbRow(b.x, b.y, row(b.shade).data(), 3, b.rows);
      if (i == 0 && c.fillAfterFirst) dc.FillRect(5, 0, 6, 16, {0, 0, 0});
    }
  };
  for (const Case& c : kCases) {
    // Each blit over the ones before it, the fill in its turn.
    std::map<std::pair<int, int>, RgbColour> want;
    for (size_t i = 0; i < c.blits.size(); ++i) {
      const Blit& b = c.blits[i];
      for (int32_t y = b.y; y < b.y + b.rows; ++y) {
        want[{b.x, y}] = {b.shade, 0, 0};
        want[{b.x + 1, y}] = {0, b.shade, 0};
        want[{b.x + 2, y}] = {0, 0, b.shade};
      }
      if (i == 0 && c.fillAfterFirst)
        for (int y = 0; y < 16; ++y) want[{5, y}] = {0, 0, 0};
    }
    Canvas canvas(16, 16);
    {
      DrawingContext dc(canvas.surface());
      draw(dc, c);
    }
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const auto it = want.find({x, y});
        const RgbColour expected = it == want.end() ? RgbColour{255, 255, 255} : it->second;
        EXPECT_EQ(canvas.At(x, y), expected) << c.what << " at " << x << "," << y;
      }
    }

    std::string svg;
    cairo_surface_t* surface = cairo_svg_surface_create_for_stream(
        +[](void* closure, const unsigned char* data, unsigned int length) {
          static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
          return CAIRO_STATUS_SUCCESS;
        },
        &svg, 16, 16);
    {
      DrawingContext dc(surface);
      draw(dc, c);
    }
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    auto count = [&](const char* tag) {
      int n = 0;
      for (size_t at = svg.find(tag); at != std::string::npos; at = svg.find(tag, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("<image"), c.images) << c.what;
    EXPECT_EQ(count("<pattern"), 0) << c.what;
  }
}

// A picture taller or wider than one image surface holds is drawn whole, in
// pieces, and one reaching far beyond the surface keeps the part on it:
// every row and column in its place.
TEST(DrawingPictures, LongRowsAndManyRowsAreDrawnWhole) {
  struct Case {
    int32_t x, y, width, rows;
    int canvasWidth, canvasHeight;
  };
  const Case kCases[] = {
      {0, 0, 3, 5000, 4, 5001}, {0, 0, 5000, 3, 5001, 4}, {-3000, -2, 5000, 6, 1500, 3},  // cut on every side
  };
  for (const Case& c : kCases) {
    // Each column's number in red and green.
    std::vector<uint8_t> rgb(size_t(c.width) * 3);
    for (int32_t i = 0; i < c.width; ++i) rgb[3 * i] = uint8_t(i), rgb[3 * i + 1] = uint8_t(i >> 8);
    Canvas canvas(c.canvasWidth, c.canvasHeight);
    {
      DrawingContext dc(canvas.surface());
      dc.BlitRgbRow(c.x, c.y, rgb.data(), c.width, c.rows);
    }
    int wrong = 0;
    for (int y = 0; y < c.canvasHeight; ++y) {
      for (int x = 0; x < c.canvasWidth; ++x) {
        const int i = x - c.x;
        const bool inside = i < c.width && y >= c.y && y < c.y + c.rows;
        const RgbColour want = inside ? RgbColour{uint8_t(i), uint8_t(i >> 8), 0} : RgbColour{255, 255, 255};
        if (canvas.At(x, y) != want && wrong++ == 0)
          ADD_FAILURE() << c.width << " x " << c.rows << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
