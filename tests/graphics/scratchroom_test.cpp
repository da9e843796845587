// The renderer borrows the display-list store's free room as scratch for a
// line's pixel coordinates, and a long line goes through it in pieces: the
// pixels must be those of the line drawn from a scratch that holds it whole,
// whatever the room.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "graphics/device.h"
#include "tests/graphics/render_fixture.h"
#include "tests/support/section_marker.h"

namespace {

constexpr int kWidth = 400, kHeight = 300;
constexpr int32_t kRed = 4;  // colour index

struct Element {
  ElementCode code;
  int32_t word;
  std::vector<double> data;
};

// The section's marker, then the elements.
std::vector<double> Section(const std::vector<Element>& elements) {
  std::vector<double> d = SectionMarker();
  for (const Element& e : elements) {
    d.insert(d.end(), {CodeDouble(e.code), -1, 1, double(e.word), 0, double(e.data.size())});
    d.insert(d.end(), e.data.begin(), e.data.end());
  }
  return d;
}

std::vector<double> Section(ElementCode code, int32_t word, const std::vector<double>& data) {
  return Section({{code, word, data}});
}

// {n, x[n], y[n]} from the points of f(i) for i < n.
std::vector<double> Curve(int n, const std::function<Point(int)>& f) {
  std::vector<double> d(size_t(1 + 2 * n));
  d[0] = n;
  for (int i = 0; i < n; ++i) {
    const Point p = f(i);
    d[size_t(1 + i)] = p.x;
    d[size_t(1 + n + i)] = p.y;
  }
  return d;
}

// The pixels of the section drawn on the screen device from `scratch`
// doubles; *wanted (when given) is the scratch the renderer asked for.
std::vector<uint8_t> Pixels(std::vector<double> list, int64_t scratch, bool smooth, int64_t* wanted = nullptr) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  {
    DrawingContext dc(surface);
    dc.SetSmooth(smooth);
    PrepareScreenDevice(nullptr, nullptr);
    const DrawingDevice device = ScreenDrawingDevice;
    SurfaceFillRect(0, 0, kWidth, kHeight, 1, &dc);
    SubplotRecord r = MakeSubplot(0, 1, -1, 1, kWidth, kHeight);
    RenderRequest with;
    with.scratchWanted = wanted;
    (void)RenderSection(list, &r, &device, &dc, scratch, with);
  }
  cairo_surface_flush(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  std::vector<uint8_t> pixels(data, data + size_t(cairo_image_surface_get_stride(surface)) * kHeight);
  cairo_surface_destroy(surface);
  // The fourth byte of a pixel is not the picture's.
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0;
  return pixels;
}

// Pixels red more than green (bytes blue, green, red, unused): the line's.
int Ink(const std::vector<uint8_t>& pixels) {
  int ink = 0;
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) ink += pixels[i + 2] > pixels[i + 1] + 50;
  return ink;
}

double Wave(int i, int n) {
  const double x = double(i + 1) / n;
  return std::sin(6 * M_PI * x) * x;
}

// Points that jump back and forth across the box, as random x do.
Point Scattered(int i) {
  const double x = std::fmod(i * 0.6180339887, 1.0);
  return {x, 0.8 * std::sin(9 * x) + 0.1 * std::cos(i * 0.37)};
}

struct Case {
  const char* what;
  ElementCode code;
  int32_t word;
  int points;  // the most a single line holds
  std::vector<double> data;
};

std::vector<Case> Cases() {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr int kLong = 20000;
  std::vector<Case> cases;
  cases.push_back({"solid wave", ElementCode::kCurve, kRed, kLong, Curve(kLong, [](int i) {
                     return Point{double(i + 1) / kLong, Wave(i, kLong)};
                   })});
  cases.push_back({"solid line doubling back", ElementCode::kCurve, kRed, 3000, Curve(3000, Scattered)});
  cases.push_back({"thick line doubling back", ElementCode::kCurve, kRed | kStyleThick, 3000, Curve(3000, Scattered)});
  cases.push_back({"dashed wave", ElementCode::kCurve, kRed | (1 << kStyleKindShift), 3000, Curve(3000, [](int i) {
                     return Point{double(i + 1) / 3000, Wave(i, 3000)};
                   })});
  cases.push_back({"filled outline", ElementCode::kCurve, kRed | kStyleFilled, 3000, Curve(3000, [](int i) {
                     const double t = 2 * M_PI * i / 3000;
                     return Point{0.5 + 0.4 * std::cos(t), 0.8 * std::sin(3 * t)};
                   })});
  cases.push_back({"circle markers", ElementCode::kCurve, kRed | (7 << kStyleKindShift), 1200, Curve(1200, Scattered)});
  // Gaps right after a piece's end and at its shared point.
  cases.push_back({"wave with gaps", ElementCode::kCurve, kRed, 3000, Curve(3000, [](int i) {
                     const bool gap = i % 511 == 256 || i % 499 == 255 || i % 700 == 0;
                     return Point{double(i + 1) / 3000, gap ? kNaN : Wave(i, 3000)};
                   })});
  // Two records, as a contour's lines come.
  std::vector<double> records = Curve(2500, Scattered);
  const std::vector<double> second = Curve(1800, [](int i) { return Point{double(i) / 1800, -Wave(i, 1800)}; });
  records.insert(records.end(), second.begin(), second.end());
  cases.push_back({"polyline records", ElementCode::kPolylines, kRed, 2500, records});
  return cases;
}

TEST(ScratchRoom, ALineDrawsTheSamePixelsFromAnyScratch) {
  for (const Case& c : Cases()) {
    const std::vector<double> list = Section(c.code, c.word, c.data);
    const int64_t whole = 2 * int64_t(c.points);
    for (const bool smooth : {false, true}) {
      const std::vector<uint8_t> large = Pixels(list, int64_t{1} << 20, smooth);
      ASSERT_GT(Ink(large), 500) << c.what;
      // None at all (the walk's own small buffer), a few hundred points a
      // piece, one point short of whole, just whole.
      for (const int64_t scratch : {int64_t{0}, int64_t{700}, whole - 2, whole}) {
        EXPECT_TRUE(Pixels(list, scratch, smooth) == large)
            << c.what << (smooth ? ", smooth" : "") << ", scratch " << scratch;
      }
    }
  }
}

// An image's rows and a pcolor grid's pixel coordinates need room of their
// own: from a scratch too small for them nothing is drawn and the renderer
// says how much it needs; from that much or more the picture is the one
// drawn from ample room. A grey image keeps its colormap's colours whatever
// room is left beside its rows.
TEST(ScratchRoom, AFieldShortOfScratchAsksForItAndDrawsTheSameFromEnough) {
  std::vector<double> map = {4, 1, 1, 0, 0, 0, 0.5, 1, 0, 0, 0, 0.5, 1};  // red, yellow, green, blue
  std::vector<double> image = {0, 16, 24, 0.1, -0.9, 0.8, 1.6};           // grey, 16 rows of 24
  for (int i = 0; i < 16 * 24 / 8; ++i) {
    uint8_t bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = uint8_t((8 * i + k) * 13 % 256);
    double packed;
    std::memcpy(&packed, bytes, 8);
    image.push_back(packed);
  }
  constexpr int kRows = 12, kCols = 20;
  std::vector<double> grid = {2 | 8, kRows, kCols};  // x and y matrices: the lines take a column's points
  for (int plane = 0; plane < 3; ++plane) {
    for (int i = 0; i < kRows; ++i) {
      for (int j = 0; j < kCols; ++j) {
        const double u = double(j) / (kCols - 1), v = double(i) / (kRows - 1);
        grid.push_back(plane == 0   ? 0.05 + 0.9 * u + 0.03 * v
                       : plane == 1 ? -0.9 + 1.8 * v + 0.1 * u
                                    : std::fmod(u * 3 + v * 5, 1.0));
      }
    }
  }
  struct Field {
    const char* what;
    std::vector<double> list;
  };
  const Field kFields[] = {
      {"mapped grey image", Section({{ElementCode::kColormap, 0, map}, {ElementCode::kImage, 0, image}})},
      {"pcolor grid with lines", Section({{ElementCode::kColormap, 0, map}, {ElementCode::kPcolor, 0, grid}})},
  };
  for (const Field& f : kFields) {
    const std::vector<uint8_t> large = Pixels(f.list, int64_t{1} << 20, false);
    ASSERT_GT(Ink(large), 500) << f.what;
    int64_t wanted = -1;
    const std::vector<uint8_t> none = Pixels(f.list, 20, false, &wanted);
    EXPECT_GT(wanted, 20) << f.what;
    EXPECT_EQ(Ink(none), 0) << f.what << ": nothing of it from too little room";
    for (const int64_t scratch : {wanted, wanted + 1, wanted + 50}) {
      int64_t again = -1;
      EXPECT_TRUE(Pixels(f.list, scratch, false, &again) == large) << f.what << ", scratch " << scratch;
      EXPECT_EQ(again, 0) << f.what << ", scratch " << scratch;
    }
  }
}

}  // namespace
