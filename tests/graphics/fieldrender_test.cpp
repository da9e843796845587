// Images and pcolor grids through the section walk: the rows the image
// operation receives, byte by byte, and the cells and grid lines of pcolor,
// through a device that keeps the image bytes and through the Cairo device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/device.h"
#include "tests/graphics/render_fixture.h"
#include "tests/support/canvas.h"
#include "tests/support/section_marker.h"

namespace {

struct ImageCall {
  double x, y;
  int32_t columns, vRepeat;
  std::vector<int> red, green, blue;  // green and blue empty for a grey row
};

struct Capture {
  Recording rec;
  std::vector<ImageCall> images;
};

std::vector<int> Row(const uint8_t* b, int32_t n) { return b ? std::vector<int>(b, b + n) : std::vector<int>{}; }

// The recording device with an image operation that keeps the bytes.
DrawingDevice CapturingDevice() {
  DrawingDevice d = RecordingDevice();
  d.image = [](double x, double y, int32_t cols, int32_t rows, int32_t, int32_t vy, const uint8_t* red,
               const uint8_t* green, const uint8_t* blue, void* c) {
    ASSERT_EQ(rows, 1);
    auto* cap = static_cast<Capture*>(c);
    cap->images.push_back({x, y, cols, vy, Row(red, cols), Row(green, cols), Row(blue, cols)});
  };
  return d;
}

// A list of one section: the marker, then the given elements.
struct ListBuilder {
  std::vector<double> d = SectionMarker();
  void Add(ElementCode code, double word, double colour, const std::vector<double>& data) {
    const double head[6] = {CodeDouble(code), -1, 0, word, colour, double(data.size())};
    d.insert(d.end(), head, head + 6);
    d.insert(d.end(), data.begin(), data.end());
  }
  void Image(int flags, int rows, int cols, std::vector<double> pos, const std::vector<uint8_t>& bytes) {
    std::vector<double> data = {double(flags), double(rows),    double(cols),   pos[0],
                                pos[2],        pos[1] - pos[0], pos[3] - pos[2]};
    std::vector<double> packed((bytes.size() + 7) / 8, 0.0);
    std::memcpy(packed.data(), bytes.data(), bytes.size());
    data.insert(data.end(), packed.begin(), packed.end());
    Add(ElementCode::kImage, 0, 0, data);
  }
  // A map of k entries: red rising from 0 to 1, blue falling.
  void Ramp(int k) {
    std::vector<double> data = {double(k)};
    for (int i = 0; i < k; ++i) data.push_back(i / double(k - 1));
    for (int i = 0; i < k; ++i) data.push_back(0);
    for (int i = 0; i < k; ++i) data.push_back(1 - i / double(k - 1));
    Add(ElementCode::kColormap, 0, 0, data);
  }
};

class FieldRender : public testing::Test {
 protected:
  void Render(ListBuilder& list, SubplotRecord r, int64_t scratchLength = 4096, bool layoutOnly = false) {
    cap = Capture{};
    r.hasScale = 0;  // no frame: the plot rectangle stays where it was put
    const DrawingDevice device = CapturingDevice();
    RenderSection(list.d, &r, &device, &cap, scratchLength, {.layoutOnly = layoutOnly});
  }
  std::vector<std::string> Polylines() {
    std::vector<std::string> out;
    for (const std::string& c : cap.rec.calls)
      if (c.rfind("polyline", 0) == 0) out.push_back(c);
    return out;
  }
  Capture cap;
};

std::vector<int> Repeat(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> out;
  for (auto [value, count] : runs) out.insert(out.end(), size_t(count), value);
  return out;
}

TEST_F(FieldRender, GreyAndMappedImages) {
  // 1 x 2 bytes over 4 x 2 pixels: one call for both equal rows, grey only.
  ListBuilder grey;
  grey.Image(0, 1, 2, {0, 2, 0, 1}, {0, 200});
  Render(grey, MakeSubplot(0, 2, 0, 1, 4, 2));
  ASSERT_EQ(cap.images.size(), 1u);
  EXPECT_EQ(cap.images[0].x, 0);
  EXPECT_EQ(cap.images[0].y, 0);
  EXPECT_EQ(cap.images[0].vRepeat, 2);
  EXPECT_EQ(cap.images[0].red, (std::vector<int>{0, 0, 200, 200}));
  EXPECT_TRUE(cap.images[0].green.empty());

  // With a map of 64 entries byte 0 takes the first entry, 255 the last.
  ListBuilder mapped;
  mapped.Ramp(64);
  mapped.Image(0, 1, 2, {0, 2, 0, 1}, {0, 255});
  Render(mapped, MakeSubplot(0, 2, 0, 1, 2, 1));
  ASSERT_EQ(cap.images.size(), 1u);
  EXPECT_EQ(cap.images[0].red, (std::vector<int>{0, 255}));
  EXPECT_EQ(cap.images[0].green, (std::vector<int>{0, 0}));
  EXPECT_EQ(cap.images[0].blue, (std::vector<int>{255, 0}));

  // With room for the row alone it keeps the map's colours.
  Render(mapped, MakeSubplot(0, 2, 0, 1, 2, 1), 2);
  ASSERT_EQ(cap.images.size(), 1u);
  EXPECT_EQ(cap.images[0].red, (std::vector<int>{0, 255}));
  EXPECT_EQ(cap.images[0].blue, (std::vector<int>{255, 0}));
  // Without room for one row of three planes it is skipped.
  Render(mapped, MakeSubplot(0, 2, 0, 1, 2, 1), 0);
  EXPECT_TRUE(cap.images.empty());
}

TEST_F(FieldRender, SamplingModes) {
  // 2 x 2 bytes over 4 x 4 pixels; the first drawn row is the image's top row.
  const std::vector<uint8_t> bytes = {0, 100, 200, 255};
  struct Case {
    int flags;
    std::vector<int> top, bottom;
  };
  const Case cases[] = {
      {0, {0, 0, 100, 100}, {200, 200, 255, 255}},
      {1 << 2, {0, 33, 66, 100}, {200, 218, 236, 255}},
      // Cubic weights of a = -0.5 with the edge values repeated: 100 x 0.2963
      // and 100 x 0.7037 between 0 and 100.
      {3 << 2, {0, 29, 70, 100}, {200, 216, 238, 255}},
  };
  for (const Case& c : cases) {
    ListBuilder list;
    list.Image(c.flags, 2, 2, {0, 1, 0, 1}, bytes);
    Render(list, MakeSubplot(0, 1, 0, 1, 4, 4));
    ASSERT_FALSE(cap.images.empty()) << c.flags;
    EXPECT_EQ(cap.images.front().red, c.top) << c.flags;
    EXPECT_EQ(cap.images.back().red, c.bottom) << c.flags;
    int rows = 0;
    for (const ImageCall& call : cap.images) rows += call.vRepeat;
    EXPECT_EQ(rows, 4) << c.flags;
    // Nearest groups equal rows; the interpolated modes draw each row.
    EXPECT_EQ(cap.images.size(), c.flags == 0 ? 2u : 4u) << c.flags;
  }
}

TEST_F(FieldRender, OneRowAndOneColumnImagesSampleInsideTheirPlanes) {
  // The neighbours past the last row or column are the edge's own bytes.
  struct Case {
    int flags, rows, cols;
    std::vector<int> first;
  };
  const Case cases[] = {
      {1 << 2, 1, 2, {0, 33, 66, 100}},
      {3 << 2, 1, 2, {0, 29, 70, 100}},
      {1 << 2, 2, 1, {0, 0, 0, 0}},
      {3 << 2, 2, 1, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ListBuilder list;
    list.Image(c.flags, c.rows, c.cols, {0, 1, 0, 1}, {0, 100});
    Render(list, MakeSubplot(0, 1, 0, 1, 4, 4));
    ASSERT_EQ(cap.images.size(), 4u) << c.flags << " " << c.rows;
    EXPECT_EQ(cap.images.front().red, c.first) << c.flags << " " << c.rows;
    EXPECT_EQ(cap.images.back().red, c.rows == 1 ? c.first : std::vector<int>(4, 100)) << c.flags << " " << c.rows;
  }
}

TEST_F(FieldRender, ZoomAndClipping) {
  // Integer zoom: 3 columns over 32 pixels become 30, centred one pixel in.
  ListBuilder zoom;
  zoom.Image(2, 1, 3, {0, 3.2, 0, 1}, {1, 2, 3});
  Render(zoom, MakeSubplot(0, 10, 0, 1, 100, 10));
  ASSERT_EQ(cap.images.size(), 1u);
  EXPECT_EQ(cap.images[0].x, 1);
  EXPECT_EQ(cap.images[0].columns, 30);
  EXPECT_EQ(cap.images[0].red, Repeat({{1, 10}, {2, 10}, {3, 10}}));

  // Half of the image lies left of the plot rectangle: drawing starts at the
  // edge with the source column that holds it.
  ListBuilder left;
  left.Image(0, 1, 4, {-2, 2, 0, 1}, {10, 20, 30, 40});
  Render(left, MakeSubplot(0, 10, 0, 1, 100, 10));
  ASSERT_EQ(cap.images.size(), 1u);
  EXPECT_EQ(cap.images[0].x, 0);
  EXPECT_EQ(cap.images[0].red, Repeat({{30, 10}, {40, 10}}));

  // Zoomed far in: only the visible part is sampled, in a handful of calls.
  ListBuilder deep;
  deep.Image(0, 2, 2, {0, 1e12, 0, 1e12}, {1, 2, 3, 4});
  Render(deep, MakeSubplot(0, 1, 0, 1, 100, 100));
  ASSERT_FALSE(cap.images.empty());
  EXPECT_LE(cap.images.size(), 2u);
  EXPECT_LE(cap.images[0].columns, 101);
  EXPECT_EQ(cap.images[0].red.front(), 3);  // the bottom-left source byte

  // Beyond the precision of a pixel position: still a bounded walk.
  ListBuilder vast;
  vast.Image(3 << 2, 2, 2, {-1e300, 1e300, -1e300, 1e300}, {1, 2, 3, 4});
  Render(vast, MakeSubplot(0, 1, 0, 1, 100, 100));
  EXPECT_LE(cap.images.size(), 102u);
  for (const ImageCall& call : cap.images) EXPECT_LE(call.columns, 102);
}

TEST_F(FieldRender, PcolorCellsAndGrids) {
  // 2 x 2 values: one cell, grey of the mean 0.3 times 255.49; no grid with
  // the space style.
  ListBuilder one;
  one.Add(ElementCode::kPcolor, 320, 0, {0, 2, 2, 0, 0.2, 0.4, 0.6});
  Render(one, MakeSubplot(1, 2, 1, 2, 10, 10));
  ASSERT_EQ(Polylines(), (std::vector<std::string>{"polyline style 32 (76,76,76) 0,10 10,10 10,0 0,0"}));

  struct Case {
    const char* name;
    std::vector<double> data;
    double word;
    size_t calls;
  };
  const std::vector<Case> cases = {
      {"vector grids, lines", {5, 2, 2, 1, 2, 1, 2, 0, 0, 1, 1}, 0, 1 + 4},
      {"matrix grids, lines", {10, 2, 2, 1, 2, 1, 2, 1, 1, 2, 2, 0, 0, 1, 1}, 0, 1 + 4},
      {"matrix grids, markers", {10, 2, 2, 1, 2, 1, 2, 1, 1, 2, 2, 0, 0, 1, 1}, 6 << 6, 1 + 1},
      {"vector grids, markers", {5, 2, 2, 1, 2, 1, 2, 0, 0, 1, 1}, 6 << 6, 1 + 4},
      // Values outside 0..1 are clamped.
      {"implicit grid, values beyond 1", {0, 2, 2, 3, 3, 3, 3}, 320, 1},
  };
  for (const Case& c : cases) {
    ListBuilder list;
    list.Add(ElementCode::kPcolor, c.word, 0, c.data);
    Render(list, MakeSubplot(1, 2, 1, 2, 10, 10));
    EXPECT_EQ(Polylines().size(), c.calls) << c.name;
  }
  EXPECT_NE(Polylines()[0].find("(255,255,255)"), std::string::npos);

  // Not enough scratch for the pixel coordinates: skipped.
  ListBuilder grid;
  grid.Add(ElementCode::kPcolor, 0, 0, {10, 2, 2, 1, 2, 1, 2, 1, 1, 2, 2, 0, 0, 1, 1});
  Render(grid, MakeSubplot(1, 2, 1, 2, 10, 10), 7);
  EXPECT_TRUE(Polylines().empty());
  // Room for the points but not for the column polylines of a matrix x: a
  // grid without its columns would be another picture, so nothing of it.
  Render(grid, MakeSubplot(1, 2, 1, 2, 10, 10), 11);
  EXPECT_TRUE(Polylines().empty());
  Render(grid, MakeSubplot(1, 2, 1, 2, 10, 10), 12);
  EXPECT_EQ(Polylines().size(), 1u + 2u + 2u);
}

TEST_F(FieldRender, NothingInLayoutOrThreeD) {
  ListBuilder list;
  list.Image(0, 1, 2, {0, 2, 0, 1}, {0, 200});
  list.Add(ElementCode::kPcolor, 0, 0, {0, 2, 2, 0, 0.2, 0.4, 0.6});
  Render(list, MakeSubplot(0, 2, 0, 2, 4, 4), 4096, true);
  EXPECT_TRUE(cap.images.empty());
  EXPECT_TRUE(Polylines().empty());
  SubplotRecord r = MakeSubplot(0, 2, 0, 2, 4, 4);
  SetSubplot3D(&r, true);
  Render(list, r);
  EXPECT_TRUE(cap.images.empty());
  EXPECT_TRUE(Polylines().empty());
  // A damaged count larger than the bytes held: skipped.
  ListBuilder damaged;
  damaged.Image(0, 1, 2, {0, 2, 0, 1}, {0, 200});
  damaged.d[7 + 6 + 1] = 100;
  Render(damaged, MakeSubplot(0, 2, 0, 2, 4, 4));
  EXPECT_TRUE(cap.images.empty());
}

TEST(FieldRenderCairo, ImageRowsOnTheCanvas) {
  // A 2 x 2 grey image over 40 x 40 pixels through the screen device.
  Canvas canvas(40, 40);
  DrawingContext dc(canvas.surface());
  ListBuilder list;
  list.Image(0, 2, 2, {0, 1, 0, 1}, {0, 100, 200, 255});
  SubplotRecord r = MakeSubplot(0, 1, 0, 1, 40, 40);
  r.hasScale = 0;
  RenderSection(list.d, &r, &ScreenDrawingDevice, &dc, 4096);
  EXPECT_EQ(canvas.At(5, 5), (RgbColour{0, 0, 0}));
  EXPECT_EQ(canvas.At(35, 5), (RgbColour{100, 100, 100}));
  EXPECT_EQ(canvas.At(5, 35), (RgbColour{200, 200, 200}));
  EXPECT_EQ(canvas.At(35, 35), (RgbColour{255, 255, 255}));
  canvas.KeepIfFailed("FieldRenderCairo");
}

}  // namespace
