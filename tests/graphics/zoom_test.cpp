/*
 * Tests the subplot zoom, pan and lock routines on a SubplotRecord laid over a 500 x 400 pixel
 * rectangle. Each test builds a record with Plot or from automatic limits, applies a gesture (a
 * click or rectangle zoom, a zoom-out at a point, a pan by pixels, a lock), then checks the
 * limits, the axis modes and the data-to-pixel mapping through PixelX and PixelY. The zoom bounds
 * are recorded by the first CanZoomSubplot call and cleared by new limits, so the order of calls
 * within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "graphics/graphics.h"

namespace {

// A 2-D subplot on a plot rectangle of 500 x 400 pixels with set limits.
SubplotRecord Plot(double x0, double x1, double y0, double y1, int32_t flags = 0) {
  SubplotRecord r;
  // Zeroing the whole record first leaves no byte undefined before InitSubplotRecord fills it; the
  // memcmp checks further down compare whole records.
  std::memset(&r, 0, sizeof r);
  InitSubplotRecord(&r);
  SetSubplotPixelRect(&r, 0, 500, 0, 400);
  // flags defaults to 0, a linear x and y; tests pass kScaleLogX and kScaleLogY for log axes.
  SetScaleFlags(&r, flags, 0xFF);
  SetSubplotLimits(&r, x0, x1, y0, y1, 0, 0);
  return r;
}

double PixelX(const SubplotRecord& r, double v) {
  double px;
  // Only the x array is given, so y and z are null and one value is mapped.
  DataToPixel(&r, &v, nullptr, nullptr, 1, &px, nullptr, nullptr);
  return px;
}

double PixelY(const SubplotRecord& r, double v) {
  double py;
  DataToPixel(&r, nullptr, &v, nullptr, 1, nullptr, &py, nullptr);
  return py;
}

TEST(Zoom, BoundsAreSetByTheFirstTest) {
  struct Case {
    double xMax;
    bool zoomIn, allowed;
  };
  // With bounds 0.5 and 200 the cases bracket a 1% margin: zooming in is allowed at a span of
  // 0.506 but not at 0.505 (0.5 × 1.01), zooming out at 198 but not at 198.02 (200 / 1.01 ≈
  // 198.0198).
  const Case kCases[] = {{0.506, true, true},    {0.505, true, false}, {198.0, false, true},
                         {198.02, false, false}, {10, true, true},     {10, false, true}};
  for (const Case& c : kCases) {
    SubplotRecord r = Plot(0, 10, 0, 10);
    ASSERT_TRUE(CanZoomSubplot(&r, true));
    EXPECT_DOUBLE_EQ(r.smallestSpan[0], 0.5);
    EXPECT_DOUBLE_EQ(r.largestSpan[0], 200);
    r.maximum[0] = c.xMax;
    EXPECT_EQ(CanZoomSubplot(&r, c.zoomIn), c.allowed) << c.xMax;
    EXPECT_EQ(CanZoomXAxis(&r, c.zoomIn), c.allowed) << c.xMax;
  }
  // New application limits clear the record, so the next test takes the new span.
  SubplotRecord r = Plot(0, 10, 0, 10);
  ASSERT_TRUE(CanZoomSubplot(&r, true));
  SetSubplotLimits(&r, 0, 1, 0, 0, 0, 0);
  ASSERT_TRUE(CanZoomSubplot(&r, true));
  // The new x span of 1 gives 1 / 20 = 0.05; y was passed as 0..0, so it keeps its span of 10 and
  // its bound of 0.5.
  EXPECT_DOUBLE_EQ(r.smallestSpan[0], 0.05);
  EXPECT_DOUBLE_EQ(r.smallestSpan[1], 0.5) << "y was not given";
}

TEST(Zoom, ClickZoomsInByTwoAroundThePoint) {
  SubplotRecord r = Plot(0, 10, 0, 10);
  // A 2 x 2 pixel box around the centre (250, 200) counts as a click, which halves the span around
  // 5: 2.5..7.5.
  ZoomSubplotToRect(&r, 249, 251, 199, 201);
  EXPECT_NEAR(r.minimum[0], 2.5, 1e-12);
  EXPECT_NEAR(r.maximum[0], 7.5, 1e-12);
  EXPECT_NEAR(r.minimum[1], 2.5, 1e-12);
  EXPECT_NEAR(r.maximum[1], 7.5, 1e-12);
  EXPECT_TRUE(IsSubplotLocked(&r));
  EXPECT_NEAR(PixelX(r, 2.5), 0, 1e-9) << "no padding after a zoom";

  SubplotRecord log = Plot(1, 100, 0, 10, kScaleLogX);
  double c = PixelX(log, 10);
  // On the log axis, 1..100 spans two decades and 10 sits in the middle, so halving leaves
  // 10^0.5..10^1.5, that is sqrt(10)..sqrt(1000).
  ZoomXAxisToRange(&log, c - 1, c + 1);
  EXPECT_NEAR(log.minimum[0], std::sqrt(10.0), 1e-12);
  EXPECT_NEAR(log.maximum[0], std::sqrt(1000.0), 1e-9);
  EXPECT_TRUE(IsXAxisLocked(&log));
  EXPECT_EQ(log.mode[1], kAxisSet);
}

TEST(Zoom, RectangleBecomesThePlotRectangle) {
  SubplotRecord r = Plot(0, 10, 0, 10);
  double x0, x1, y0, y1;
  PixelToData(&r, 100, 300, &x0, &y0);
  PixelToData(&r, 300, 50, &x1, &y1);
  // The corners are given in either order; pixel y 300 lies below pixel y 50, so it maps to the
  // lower y limit.
  ZoomSubplotToRect(&r, 300, 100, 300, 50);
  EXPECT_DOUBLE_EQ(r.minimum[0], x0);
  EXPECT_DOUBLE_EQ(r.maximum[0], x1);
  EXPECT_DOUBLE_EQ(r.minimum[1], y0);
  EXPECT_DOUBLE_EQ(r.maximum[1], y1);
  EXPECT_NEAR(PixelX(r, x0), 0, 1e-9);
  EXPECT_NEAR(PixelX(r, x1), 500, 1e-9);
  EXPECT_NEAR(PixelY(r, y0), 400, 1e-9);
  EXPECT_NEAR(PixelY(r, y1), 0, 1e-9);
}

TEST(Zoom, ZoomOutReflectsTheVisibleEdgesThroughThePoint) {
  SubplotRecord r = Plot(0, 10, 0, 10);
  SetFixedLimits(&r, 0, 10, 0, 10);
  // The span doubles around the point while the point keeps its fraction of the axis: 2 sits 0.2
  // of the way along, so 2 − 0.2 × 20 = −2 and 2 + 0.8 × 20 = 18; y = 5 in the middle gives
  // −5..15.
  ZoomOutSubplotAt(&r, PixelX(r, 2), PixelY(r, 5));
  EXPECT_NEAR(r.minimum[0], -2, 1e-12);
  EXPECT_NEAR(r.maximum[0], 18, 1e-12);
  EXPECT_NEAR(r.minimum[1], 0 - 5, 1e-12);
  EXPECT_NEAR(r.maximum[1], 15, 1e-12);

  SubplotRecord log = Plot(1, 100, 0, 10, kScaleLogX);
  // 10 is the log middle of 1..100, so two decades become four: 10^-1..10^3.
  ZoomOutXAxisAt(&log, PixelX(log, 10));
  EXPECT_NEAR(log.minimum[0], 0.1, 1e-12);
  EXPECT_NEAR(log.maximum[0], 1000, 1e-9);
}

TEST(Zoom, GesturesThatWouldLeaveTheNumbersChangeNothing) {
  SubplotRecord log = Plot(1e-300, 1e300, 0, 10, kScaleLogX);
  // The spans are marked as recorded and the largest bound is infinite, so only the overflow check
  // itself can refuse the gestures below.
  log.spanRecorded[0] = log.spanRecorded[1] = 1;
  log.largestSpan[0] = log.largestSpan[1] = INFINITY;
  const SubplotRecord before = log;
  ZoomOutXAxisAt(&log, PixelX(log, 1e-250));
  EXPECT_EQ(std::memcmp(&log, &before, sizeof log), 0) << "a log zoom-out past the largest double";
  // xScale counts pixels per natural-log unit (see the pan test), so this asks for a shift by
  // e^800, about 10^347, past the largest double.
  PanXAxisByPixels(&log, -log.xScale * 800);
  EXPECT_EQ(std::memcmp(&log, &before, sizeof log), 0) << "a log pan past the largest double";
  PanSubplotByPixels(&log, 0, INFINITY);
  EXPECT_EQ(std::memcmp(&log, &before, sizeof log), 0) << "a linear pan to infinity";
}

// Zooming into automatic limits far from 0 and panning there keep the data
// where the mapping says: a second of time stamps near 1.7e9 and a second of
// millisecond stamps near 1.7e12, across 480 of the 500 pixels.
TEST(Zoom, ZoomAndPanKeepWorkingFarFromZero) {
  struct Case {
    double base, span;
  };
  for (const Case& c : {Case{1.7e9, 1}, Case{1.7e12, 999}}) {
    SubplotRecord r;
    std::memset(&r, 0, sizeof r);
    InitSubplotRecord(&r);
    SetSubplotPixelRect(&r, 0, 500, 0, 400);
    const double x[] = {c.base, c.base + c.span}, y[] = {-1, 1};
    ExtendAutoLimits(&r, x, y, nullptr, 2);
    // Limits rounded to the double move a pixel by up to 3e-4 here.
    const double tolerance = 1e-6 * c.span, pixel = 1e-3;
    // The data fill pixels 10 to 490: pixel 100 is 90 / 480 of the span on.
    ZoomSubplotToRect(&r, 100, 300, 50, 350);
    EXPECT_NEAR(r.minimum[0], c.base + c.span * 90 / 480, tolerance) << c.base;
    EXPECT_NEAR(r.maximum[0], c.base + c.span * 290 / 480, tolerance) << c.base;
    EXPECT_NEAR(PixelX(r, r.minimum[0]), 0, pixel) << c.base;
    EXPECT_NEAR(PixelX(r, r.maximum[0]), 500, pixel) << c.base;
    const double middle = c.base + c.span * 190 / 480;
    EXPECT_NEAR(PixelX(r, middle), 250, pixel) << c.base;

    // A pan moves every value by the pixels, the limits with the view.
    const double before = r.minimum[0];
    PanXAxisByPixels(&r, 25);
    EXPECT_NEAR(PixelX(r, middle), 275, pixel) << c.base;
    // The view shows 200 / 480 of the data span across 500 pixels; a pan of +25 pixels lowers the
    // limits by 25 of those pixel widths, so the data move right.
    EXPECT_NEAR(r.minimum[0], before - 25 * (c.span * 200 / 480) / 500, tolerance) << c.base;
    EXPECT_NEAR(PixelX(r, r.minimum[0]), 0, pixel) << c.base;

    // A click zooms in by two around its value, a zoom-out there doubles
    // the span again; the value stays at its pixel.
    ZoomXAxisToRange(&r, 274, 276);
    EXPECT_NEAR(PixelX(r, middle), 275, pixel) << c.base;
    EXPECT_NEAR(r.maximum[0] - r.minimum[0], c.span * 100 / 480, tolerance) << c.base;
    ZoomOutXAxisAt(&r, 275);
    EXPECT_NEAR(PixelX(r, middle), 275, pixel) << c.base;
    EXPECT_NEAR(r.maximum[0] - r.minimum[0], c.span * 200 / 480, tolerance) << c.base;
  }
}

TEST(Pan, ShiftsTheLimitsWithThePixels) {
  SubplotRecord r = Plot(0, 10, 0, 10);
  double scale = r.xScale, offset = r.xOffset;
  // xScale pixels are one data unit in x, giving −1..9; the negative y step raises the y limits by
  // 2.
  PanSubplotByPixels(&r, scale, -r.yScale * 2);
  EXPECT_DOUBLE_EQ(r.minimum[0], -1);
  EXPECT_DOUBLE_EQ(r.maximum[0], 9);
  EXPECT_DOUBLE_EQ(r.minimum[1], 2);
  // The offset moves by the same pixels, so the mapping follows the limits without being rebuilt.
  EXPECT_DOUBLE_EQ(r.xOffset, offset + scale);
  EXPECT_TRUE(IsSubplotLocked(&r));

  SubplotRecord log = Plot(1, 100, 1, 100, kScaleLogX | kScaleLogY);
  PanSubplotByPixels(&log, -log.xScale * std::log(10.0), 0);
  EXPECT_NEAR(log.minimum[0], 10, 1e-12);
  EXPECT_NEAR(log.maximum[0], 1000, 1e-9);
  EXPECT_NEAR(PixelX(log, 10), PixelX(Plot(1, 100, 1, 100, kScaleLogX), 1), 1e-9)
      << "the shifted mapping agrees with the shifted limits";
}

TEST(Lock, LockUnlockAndLockedLimits) {
  SubplotRecord fresh;
  std::memset(&fresh, 0, sizeof fresh);
  InitSubplotRecord(&fresh);
  LockSubplotLimits(&fresh);
  // A fresh record has no pixel mapping, so locking leaves the mode at kAxisNone.
  EXPECT_EQ(fresh.mode[0], kAxisNone) << "nothing to lock without a mapping";

  SubplotRecord r = Plot(0, 10, 0, 10);
  r.cameraFlags &= ~kCameraAutoZoom;
  LockSubplotLimits(&r);
  EXPECT_TRUE(IsSubplotLocked(&r));
  EXPECT_EQ(r.mode[2], kAxisFixed);
  // An axis made automatic stays automatic through the unlock; the locked ones become kAxisSet,
  // and the auto-zoom flag cleared above comes back.
  r.mode[1] = kAxisAutomatic;
  UnlockSubplotLimits(&r);
  EXPECT_EQ(r.mode[0], kAxisSet);
  EXPECT_EQ(r.mode[1], kAxisAutomatic);
  EXPECT_EQ(r.mode[2], kAxisSet);
  EXPECT_NE(r.cameraFlags & kCameraAutoZoom, 0u);

  SubplotRecord f = Plot(0, 10, 0, 10);
  // x 5..5 has no width, so x keeps its limits 0..10 and its mode; only y becomes fixed.
  SetFixedLimits(&f, 5, 5, 2, 4);
  EXPECT_EQ(f.mode[0], kAxisSet) << "x 5..5 is no range";
  EXPECT_EQ(f.mode[1], kAxisFixed);
  EXPECT_EQ(f.maximum[0], 10);
  double xl = 9, xh = 9, yl, yh;
  // An axis that is not fixed reports 0..0.
  GetLockedLimits(&f, &xl, &xh, &yl, &yh);
  EXPECT_EQ(xl, 0);
  EXPECT_EQ(xh, 0);
  EXPECT_NEAR(yl, 2, 1e-12) << "a fixed axis reports its visible range, without padding";
  EXPECT_NEAR(yh, 4, 1e-12);
  xl = 9;
  GetLockedLimits(&f, &xl, nullptr, nullptr, nullptr);
  EXPECT_EQ(xl, 9) << "x is reported only into both outs";

  SubplotRecord z = Plot(0, 10, 0, 10);
  // x 0..0 and y 0..0 are no range, so only z is fixed.
  SetFixedLimits3D(&z, 0, 0, 0, 0, -1, 1);
  EXPECT_EQ(z.mode[2], kAxisFixed);
  EXPECT_EQ(z.minimum[2], -1);
  EXPECT_FALSE(IsXAxisLocked(&z));
}

TEST(Zoom, ThreeDimensionalClickZoomsTheCamera) {
  SubplotRecord r;
  std::memset(&r, 0, sizeof r);
  InitSubplotRecord(&r);
  SetSubplot3D(&r, true);
  const double x[] = {0, 1};
  ExtendAutoLimits(&r, x, x, x, 2);
  // In 3-D a 2-pixel box is a click: the camera zoom doubles and the limits stay.
  ZoomSubplotToRect(&r, 499, 501, 499, 501);
  EXPECT_EQ(r.zoom, 2);
  EXPECT_EQ(r.minimum[0], 0) << "the limits stay";
  EXPECT_EQ(r.maximum[0], 1);
  r.mode[0] = r.mode[1] = kAxisAutomatic;
  ZoomOutSubplotAt(&r, 500, 500);
  EXPECT_EQ(r.zoom, 1);
}

}  // namespace
