// A sample section drawn on the screen device and compared with its reference
// image (RVO_UPDATE_GOLDEN=1 rewrites it).
#include "tests/support/golden.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/renderer.h"
#include "tests/graphics/render_section.h"
#include "tests/support/section_marker.h"

namespace {

// Builds a display list by hand: each element is a six-double header (code, -1, 1, style word,
// colour, data count) followed by its data.
struct List {
  std::vector<double> d;
  void Element(ElementCode code, int32_t word, int32_t colour, const std::vector<double>& data) {
    d.insert(d.end(), {CodeDouble(code), -1, 1, double(word), double(colour), double(data.size())});
    d.insert(d.end(), data.begin(), data.end());
  }
};

TEST(GoldenImage, SampleSection) {
  constexpr int kWidth = 480, kHeight = 360;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  {
    DrawingContext dc(surface);
    PrepareScreenDevice(nullptr, nullptr);
    const DrawingDevice device = ScreenDrawingDevice;
    SurfaceFillRect(0, 0, kWidth, kHeight, 1, &dc);

    SubplotRecord r;
    InitSubplotRecord(&r);
    SetSubplotPixelRect(&r, 0, kWidth, 0, kHeight);
    r.plotOptions |= kOptionGridX | kOptionGridY;
    SetSubplotTitle(&r, "Sample", -1);
    SetAxisLabels(&r, "t", 1, "v", 1, nullptr, 0);

    List list;
    list.d = SectionMarker();
    // Curve data is a count, then that many x values, then that many y values; here 40 of each.
    std::vector<double> curve = {40};
    for (int i = 0; i < 40; ++i) curve.push_back(i * 0.25);
    for (int i = 0; i < 40; ++i) curve.push_back(3 + 2.5 * std::sin(i * 0.25));
    const int32_t blue = 0x0000FF, red = 0xFF0000, green = 0x00A000;
    list.Element(ElementCode::kCurve, 0x1 | kStyleArrowLast, blue, curve);
    // Five points: x values 1, 3, 5, 7, 9 and y values 1, 1.5, 1, 2, 1.2.
    list.Element(ElementCode::kCurve, (8 << kStyleKindShift) | 0x4, red, {5, 1, 3, 5, 7, 9, 1, 1.5, 1, 2, 1.2});
    list.Element(ElementCode::kBars, kStyleFilled | 0x2, green, {0, 0.6, 3, 2, 4, 6, 0.8, 0.5, 1.1});
    list.Element(ElementCode::kLine, 0x5, 0, {1, 1, 9});
    list.Element(ElementCode::kCircles, 0x1, 0, {2, 6, 8, 4.5, 4.5, 0.8, 0.5});
    double text[2];
    // Packs the 16 bytes of the three legend lines into two doubles; the legend carries three
    // style-and-colour pairs, one per line.
    std::memcpy(text, "wave\nbars\npoints", 16);
    list.Element(ElementCode::kLegend, 0, 0,
                 {0, 3, 16, double(0x1 | kStyleArrowLast), double(blue), double(kStyleFilled | 0x2), double(green),
                  double((8 << kStyleKindShift) | 0x4), double(red), text[0], text[1]});
    double x[2] = {0, 10}, y[2] = {-0.5, 6};
    // The elements bypass the append functions, so the limits must be extended by hand, here to x
    // 0..10 and y -0.5..6.
    ExtendAutoLimits(&r, x, y, nullptr, 2);

    int32_t position = 0;
    // False together with a position at the list's end means the whole section was drawn in one
    // call.
    EXPECT_FALSE(RenderSection(list.d, &r, &device, &dc, 4096, {}, &position));
    EXPECT_EQ(position, int32_t(list.d.size()));
  }
  // Text may differ by a few pixels between font builds.
  EXPECT_TRUE(MatchesGolden(surface, RVO_GOLDEN_DIR, "sample_section", 48, kWidth * kHeight / 500));
  cairo_surface_destroy(surface);
}

// A shaded surface z = sin(x) cos(y) over a 16 x 16 grid, coloured by height
// through a blue-to-red colormap and lit from above, in its axis box.
void DrawSurfaceSection(cairo_surface_t* surface, int width, int height, bool perspective) {
  DrawingContext dc(surface);
  PrepareScreenDevice(nullptr, nullptr);
  // The plot rectangle of a 3-D subplot takes the device's background colour,
  // which other tests change.
  const RgbColour background = GetBackgroundColour();
  // The colour is saved first and restored at the end so other tests keep theirs.
  SetBackgroundColour({229, 229, 229});
  const DrawingDevice device = ScreenDrawingDevice;
  SurfaceFillRect(0, 0, width, height, 1, &dc);
  SubplotRecord r;
  InitSubplotRecord(&r);
  SetSubplotPixelRect(&r, 0, width, 0, height);
  SetSubplot3D(&r, true);
  SetAxisLabels(&r, "x", 1, "y", 1, "z", 1);

  constexpr int n = 16;
  List list;
  list.d = SectionMarker();
  // Eight entries per channel: red rises from 0 to 1, green stays 0.3, blue falls from 1 to 0.
  std::vector<double> map = {8};
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 8; ++i) map.push_back(c == 0 ? i / 7.0 : c == 1 ? 0.3 : 1 - i / 7.0);
  }
  list.Element(ElementCode::kColormap, 0, 0, map);
  // The direction (0.3, -0.4, 0.866) is nearly unit length: 0.09 + 0.16 + 0.75 = 1.0.
  list.Element(ElementCode::kLights, 0, 0, {0.3, -0.4, 0.866, 1, 1, 1});
  std::vector<double> x, y, z;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      x.push_back(i * 0.4);
      y.push_back(j * 0.4);
      z.push_back(std::sin(i * 0.4) * std::cos(j * 0.4));
    }
  }
  std::vector<double> data = {double(0x3 | 0x10 | 0x100 | 0x400), 4, double(n * n)};
  data.insert(data.end(), x.begin(), x.end());
  data.insert(data.end(), y.begin(), y.end());
  data.insert(data.end(), z.begin(), z.end());
  // (n - 1)^2 = 225 faces, one per grid cell.
  data.insert(data.end(), {-1, 1, double((n - 1) * (n - 1))});
  // The table holds four vertex indices per face, 4 * 225 = 900 in all.
  std::vector<double> table(size_t(FaceTableDoubles(4 * (n - 1) * (n - 1))), 0.0);
  int64_t k = 0;
  for (int j = 0; j + 1 < n; ++j) {
    for (int i = 0; i + 1 < n; ++i) {
      // Visits the cell's corners in turn: the corner, its right neighbour, the one above that,
      // then the one above the corner.
      for (int v : {j * n + i, j * n + i + 1, (j + 1) * n + i + 1, (j + 1) * n + i})
        StoreFaceIndex(table.data(), k++, v);
    }
  }
  data.insert(data.end(), table.begin(), table.end());
  list.Element(ElementCode::kPolygonSet, 0, 0, data);
  ExtendAutoLimits(&r, x.data(), y.data(), z.data(), int64_t(x.size()));
  if (perspective) SetProjection(&r, false);

  RenderSection(list.d, &r, &device, &dc, 1 << 17);
  SetBackgroundColour(background);
}

TEST(GoldenImage, ShadedSurfaceInItsAxisBox) {
  constexpr int kWidth = 480, kHeight = 360;
  for (bool perspective : {false, true}) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    DrawSurfaceSection(surface, kWidth, kHeight, perspective);
    // Each projection is compared with its own reference image.
    EXPECT_TRUE(MatchesGolden(surface, RVO_GOLDEN_DIR, perspective ? "surface_perspective" : "surface_orthographic", 48,
                              kWidth * kHeight / 500));
    cairo_surface_destroy(surface);
  }
}

}  // namespace
