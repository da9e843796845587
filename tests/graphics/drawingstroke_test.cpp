// The stroke through a mask of samples against Cairo's stroke of the same
// line, which the drawing context uses for lines that do not cross
// themselves often: the same pixels to a level of grey where antialiased,
// the same pixels but for a few specks where a centre lies on a rounded
// edge where not.
#include "graphics/drawingstroke.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "graphics/drawing.h"
#include "tests/support/canvas.h"

namespace {

struct Difference {
  int worst = 0;       // the largest difference of one pixel's red
  int64_t specks = 0;  // pixels inked (red below half) in one picture only
  int64_t inkA = 0, inkB = 0;
  double darkA = 0, darkB = 0;  // the sum of 255 - red
};

Difference Compare(const Canvas& a, const Canvas& b) {
  Difference d;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const int ra = a.At(x, y).red, rb = b.At(x, y).red;
      d.worst = std::max(d.worst, std::abs(ra - rb));
      d.specks += (ra < 128) != (rb < 128);
      d.inkA += ra < 128, d.inkB += rb < 128;
      d.darkA += 255 - ra, d.darkB += 255 - rb;
    }
  }
  return d;
}

std::vector<DrawPoint> Forward(int n) {
  std::vector<DrawPoint> p;
  for (int k = 0; k < n; ++k) p.push_back({10 + 300 * k / n, int32_t(120 - 80 * std::sin(k * 0.05))});
  return p;
}

std::vector<DrawPoint> DoublingBack(int n, double x0, double scale) {
  std::mt19937 random(4);
  std::uniform_real_distribution<double> unit(0, 10);
  std::vector<DrawPoint> p;
  for (int k = 0; k < n; ++k) {
    const double t = unit(random);
    p.push_back({int32_t(x0 + scale * 30 * t), int32_t(120 - scale * 90 * std::sin(t))});
  }
  return p;
}

// Sharp turns every few pixels, both ways, with repeated points and a last
// segment shorter than the trim.
std::vector<DrawPoint> Zigzag() {
  std::vector<DrawPoint> p;
  for (int k = 0; k < 40; ++k) {
    p.push_back({20 + 7 * k, k % 2 ? 60 : 180});
    if (k % 5 == 0) p.push_back(p.back());
  }
  p.push_back({p.back().x, p.back().y - 1});
  return p;
}

TEST(StrokeThroughMask, DrawsCairosStrokeOfTheSameLine) {
  struct Case {
    const char* name;
    std::vector<DrawPoint> points;
    int32_t width;
    bool smooth;
    bool clipped;  // to a box the line crosses out of on every side
    // Of the ink, the share that may be inked in one picture only without
    // antialiasing: Cairo rounds its outline to 1/256 of a pixel, which decides
    // a centre that lies that near an edge, and a dense curve has many such.
    double specks = 0.01;
  };
  const Case kCases[] = {
      {"forward, smooth", Forward(300), 1, true, false},
      {"forward, thick", Forward(300), 2, false, false},
      {"forward, thick and smooth", Forward(300), 4, true, false},
      {"doubling back, smooth", DoublingBack(400, 10, 1), 1, true, false},
      {"doubling back, thick", DoublingBack(400, 10, 1), 2, false, false, 0.025},
      {"doubling back, thick and smooth", DoublingBack(400, 10, 1), 4, true, false},
      {"odd and wide", DoublingBack(200, 10, 1), 3, false, false, 0.025},
      {"turns, smooth", Zigzag(), 1, true, false},
      {"turns, thick", Zigzag(), 2, false, false},
      {"clipped, smooth", DoublingBack(400, -40, 1.5), 1, true, true},
      {"clipped, thick", DoublingBack(400, -40, 1.5), 2, false, true, 0.025},
  };
  std::vector<uint64_t> bits;
  for (const Case& c : kCases) {
    Canvas old(320, 240), mask(320, 240);
    DrawingContext cairoStroke(old.surface());
    cairo_t* cr = cairo_create(mask.surface());
    cairoStroke.SetDenseReduction(false);
    cairoStroke.SetSmooth(c.smooth);
    cairoStroke.SetPen({.width = c.width, .dash = PenDash::kSolid, .colour = {0, 0, 255}});
    cairo_set_source_rgb(cr, 0, 0, 1);
    if (c.clipped) {
      cairoStroke.ClipRect(40, 30, 280, 200);
      cairo_rectangle(cr, 40, 30, 240, 170);
      cairo_clip(cr);
    }
    cairoStroke.Polyline(c.points.data(), c.points.size());
    const bool drawn = StrokeThroughMask(cr, c.points.data(), c.points.size(), PenOutline(c.width, c.smooth),
                                         c.smooth ? kSmoothSamples : kCentreSample, &bits);
    cairo_destroy(cr);
    EXPECT_TRUE(drawn) << c.name;
    const Difference d = Compare(old, mask);
    EXPECT_GT(d.inkA, 500) << c.name;
    // A lost join, a line half a pixel off or an end not trimmed shows as a
    // run of pixels that changed by more than a level of grey.
    if (c.smooth) {
      EXPECT_LE(d.worst, 72) << c.name;
      EXPECT_LE(std::abs(d.darkB - d.darkA), 0.01 * d.darkA) << c.name;
    }
    if (!c.smooth) {
      EXPECT_LE(double(d.specks), c.specks * double(d.inkA)) << c.name;
    }
    if (c.clipped) {
      const Canvas::Box box = mask.InkBox();
      EXPECT_TRUE(box.left >= 40 && box.top >= 30 && box.right < 280 && box.bottom < 200) << c.name;
    }
    if (::testing::Test::HasFailure()) {
      old.KeepIfFailed(std::string("stroke ") + c.name + ", cairo");
      mask.KeepIfFailed(std::string("stroke ") + c.name + ", mask");
      return;
    }
  }
}

TEST(StrokeThroughMask, ALargeClipIsDrawnInStripsThatMeetWithoutASeam) {
  // More pixels than one strip of samples holds: the strips must meet with
  // every row drawn once.
  Canvas one(1500, 1500), whole(1500, 1500);
  std::vector<DrawPoint> p = DoublingBack(300, 20, 16);
  for (DrawPoint& q : p) q.y += 700;
  DrawingContext cairoStroke(whole.surface());
  cairoStroke.SetDenseReduction(false);
  cairoStroke.SetSmooth(true);
  cairoStroke.Polyline(p.data(), p.size());
  cairo_t* cr = cairo_create(one.surface());
  cairo_set_source_rgb(cr, 0, 0, 0);
  std::vector<uint64_t> bits;
  EXPECT_TRUE(StrokeThroughMask(cr, p.data(), p.size(), PenOutline(1, true), kSmoothSamples, &bits));
  cairo_destroy(cr);
  const Difference d = Compare(whole, one);
  EXPECT_GT(d.inkA, 20000);
  EXPECT_LE(d.worst, 72);
  EXPECT_LE(std::abs(d.darkB - d.darkA), 0.01 * d.darkA);
}

TEST(StrokeThroughMask, AMaskBeyondItsBoundLeavesTheLineToCairo) {
  // A surface without bounds clips nothing: the mask would be as large as
  // the line, here 300,000 pixels across.
  cairo_surface_t* unbounded = cairo_recording_surface_create(CAIRO_CONTENT_COLOR, nullptr);
  cairo_t* cr = cairo_create(unbounded);
  const std::vector<DrawPoint> p = DoublingBack(50, 0, 1000);
  std::vector<uint64_t> bits;
  EXPECT_FALSE(StrokeThroughMask(cr, p.data(), p.size(), PenOutline(1, true), kSmoothSamples, &bits));
  EXPECT_TRUE(bits.empty());
  cairo_destroy(cr);
  cairo_surface_destroy(unbounded);
}

TEST(StrokeThroughMask, OnlyLinesThatCrossThemselvesOftenTakeTheMask) {
  // Cairo's stroke stays with the lines it draws fast, so their pictures
  // stay as they were: forward curves however noisy, curves that run down
  // the rows, a few turns round.
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> noise(0, 200);
  std::vector<DrawPoint> noisy, down, spiral;
  for (int k = 0; k < 3000; ++k) {
    noisy.push_back({10 + k / 10, noise(random)});
    down.push_back({noise(random), 10 + k / 10});
  }
  for (int k = 0; k < 2000; ++k) {
    const double t = k * 0.01, r = 20 + 4 * t;
    spiral.push_back({int32_t(160 + r * std::cos(t)), int32_t(120 + r * std::sin(t))});
  }
  struct Case {
    const char* name;
    std::vector<DrawPoint> points;
    bool often;
  };
  const Case kCases[] = {
      {"forward", Forward(3000), false},
      {"noisy", noisy, false},
      {"down the rows", down, false},
      {"three turns round", spiral, false},
      {"doubling back", DoublingBack(100, 10, 1), true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(CrossesItselfOften(c.points.data(), c.points.size(), 16), c.often) << c.name;
  }
}

TEST(StrokeThroughMask, TheContextDrawsADoublingBackCurveAsCairoWouldThroughIt) {
  struct Case {
    const char* name;
    Pen pen;
    bool smooth;
  };
  const Case kCases[] = {{"smooth", {}, true}, {"thick", {.width = 2}, false}, {"thick, smooth", {.width = 4}, true}};
  const std::vector<DrawPoint> p = DoublingBack(3000, 10, 1);
  for (const Case& c : kCases) {
    Canvas all(320, 240), fast(320, 240);
    DrawingContext every(all.surface()), reduced(fast.surface());
    every.SetDenseReduction(false);
    for (DrawingContext* dc : {&every, &reduced}) {
      dc->SetSmooth(c.smooth);
      dc->SetPen(c.pen);
      dc->Polyline(p.data(), p.size());
    }
    const Difference d = Compare(all, fast);
    EXPECT_EQ(every.maskedLines(), 0) << c.name;
    EXPECT_EQ(reduced.maskedLines(), 1) << c.name;
    EXPECT_GT(d.inkA, 10000) << c.name;
    EXPECT_LE(d.worst, c.smooth ? 72 : 255) << c.name;
    EXPECT_LE(std::abs(d.darkB - d.darkA), 0.01 * d.darkA) << c.name;
    EXPECT_LE(d.specks, d.inkA / 50) << c.name;
  }
}

}  // namespace
