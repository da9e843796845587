// The device's polyline operation on random walks drawn across an 800 x 600
// image surface, as a plot of a long signal would be: x steps evenly across
// the width, y wanders by unit steps and is folded back at the edges; and a
// curve that doubles back with and without missing values.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "graphics/depthsort.h"
#include "graphics/device.h"
#include "graphics/renderer.h"
#include "tests/graphics/render_section.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;

// The pixels in which the picture differs from the subplot rendered with no
// data in its list (frame, grid and box alone): what the data drew. A render
// that skipped the data changes none.
int64_t DataPixels(cairo_surface_t* picture, SubplotRecord r) {
  cairo_surface_t* empty = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  {
    DrawingContext dc(empty);
    double marker[] = {CodeDouble(ElementCode::kSectionMarker), -1, -1, 0, 0, 1, 0};
    RenderSection(marker, 7, &r, &ScreenDrawingDevice, &dc, 1024);
  }
  cairo_surface_flush(picture);
  cairo_surface_flush(empty);
  const int stride = cairo_image_surface_get_stride(picture);
  int64_t changed = 0;
  for (int y = 0; y < kHeight; ++y) {
    const auto* a = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(picture) + int64_t{y} * stride);
    const auto* b = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(empty) + int64_t{y} * stride);
    for (int x = 0; x < kWidth; ++x) changed += (a[x] & 0xFFFFFF) != (b[x] & 0xFFFFFF);
  }
  cairo_surface_destroy(empty);
  return changed;
}

void Walk(int64_t n, std::vector<double>* x, std::vector<double>* y) {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> step(0, 1);
  x->resize(size_t(n));
  y->resize(size_t(n));
  double v = kHeight / 2.0;
  for (int64_t i = 0; i < n; ++i) {
    v += step(rng);
    if (v < 0) v = -v;
    if (v > kHeight - 1) v = 2 * (kHeight - 1) - v;
    (*x)[size_t(i)] = double(i) * (kWidth - 1) / double(n);
    (*y)[size_t(i)] = v;
  }
}

void BM_PolylineRandomWalk(benchmark::State& state, int32_t word) {
  std::vector<double> x, y;
  Walk(state.range(0), &x, &y);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  DrawingContext dc(surface);
  PlotStyle style = {word, 0, 0, 0, 0};
  for (auto _ : state) {
    SurfaceFillRect(0, 0, kWidth, kHeight, 1, &dc);
    SurfacePolyline(x.data(), y.data(), int32_t(x.size()), &style, &dc);
    cairo_surface_flush(surface);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  cairo_surface_destroy(surface);
}

void BM_ThinLine(benchmark::State& state) { BM_PolylineRandomWalk(state, 1); }
void BM_ThickLine(benchmark::State& state) { BM_PolylineRandomWalk(state, 1 | kStyleThick); }

BENCHMARK(BM_ThinLine)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThickLine)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One paint of the whole list through the screen device, flushed to the surface.
void RenderOnce(std::vector<double>& list, std::vector<double>& scratch, SubplotRecord* r, DrawingContext* dc,
                cairo_surface_t* surface) {
  int32_t position = 0;
  RenderDisplayList({.list = list.data(),
                     .length = int32_t(list.size()),
                     .scratch = scratch.data(),
                     .scratchLength = int64_t(scratch.size()),
                     .subplot = r,
                     .position = &position,
                     .device = &ScreenDrawingDevice,
                     .context = dc});
  cairo_surface_flush(surface);
}

// A full redraw of one subplot: background, grid, a curve of n points, frame,
// ticks and labels, on the screen device at 800 x 600. The frame goal is 16 ms.
void BM_RedrawSubplot(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<double> x, y;
  Walk(n, &x, &y);
  const double marker = CodeDouble(ElementCode::kSectionMarker);
  std::vector<double> list = {marker, -1, -1, 0, 0, 1, 0, 1, -1, 1, 1, 0, double(1 + 2 * n), double(n)};
  list.insert(list.end(), x.begin(), x.end());
  list.insert(list.end(), y.begin(), y.end());
  std::vector<double> scratch(size_t(3 * n));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  DrawingContext dc(surface);
  PrepareScreenDevice(nullptr, nullptr);
  SubplotRecord r;
  InitSubplotRecord(&r);
  SetSubplotPixelRect(&r, 0, kWidth, 0, kHeight);
  r.plotOptions |= kOptionGridXY;
  ExtendAutoLimits(&r, x.data(), y.data(), nullptr, n);
  for (auto _ : state) RenderOnce(list, scratch, &r, &dc, surface);
  state.SetItemsProcessed(state.iterations() * n);
  // The random walk's curve crosses the whole width.
  if (const int64_t inked = DataPixels(surface, r); inked < kWidth)
    state.SkipWithError(("the curve is missing: " + std::to_string(inked) + " pixels drawn").c_str());
  cairo_surface_destroy(surface);
}

BENCHMARK(BM_RedrawSubplot)->Arg(100000)->Unit(benchmark::kMillisecond);

// A curve that doubles back, x = 10 rand(1, n), y = sin(x), with every
// hundredth value missing or without the gaps, drawn by the renderer at
// 800 x 600 with exact pixels (as into a file) or antialiased (as in the
// window). The runs between the gaps cross the same columns as the whole
// curve; they must cost about what it costs.
void BM_GappedCurve(benchmark::State& state, bool gaps, bool smooth) {
  const int64_t n = state.range(0);
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> unit(0, 10);
  std::vector<double> list = {CodeDouble(ElementCode::kSectionMarker),
                              -1,
                              -1,
                              0,
                              0,
                              1,
                              0,
                              CodeDouble(ElementCode::kCurve),
                              -1,
                              1,
                              4,
                              0,
                              double(1 + 2 * n),
                              double(n)};
  std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    x[size_t(i)] = unit(rng);
    y[size_t(i)] = gaps && i % 100 == 0 ? NAN : std::sin(x[size_t(i)]);
  }
  list.insert(list.end(), x.begin(), x.end());
  list.insert(list.end(), y.begin(), y.end());
  std::vector<double> scratch(size_t(3 * n));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  DrawingContext dc(surface);
  dc.SetSmooth(smooth);
  PrepareScreenDevice(nullptr, nullptr);
  SubplotRecord r;
  InitSubplotRecord(&r);
  SetSubplotPixelRect(&r, 0, kWidth, 0, kHeight);
  const double box[] = {0, 10, -1, 1};
  ExtendAutoLimits(&r, box, box + 2, nullptr, 2);
  for (auto _ : state) RenderOnce(list, scratch, &r, &dc, surface);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["masks_per_redraw"] = double(dc.maskedLines()) / double(state.iterations());
  // The whole curve and its runs between gaps are one line through one mask
  // a paint; more would time the runs stroked apart.
  if (dc.maskedLines() != state.iterations())
    state.SkipWithError(("masks per paint: " + std::to_string(dc.maskedLines()) + " in " +
                         std::to_string(state.iterations()) + " paints")
                            .c_str());
  // The curve covers most of the box between the sine's envelope and the
  // chords from its ends.
  if (const int64_t inked = DataPixels(surface, r); inked < 50000)
    state.SkipWithError(("the curve is missing: " + std::to_string(inked) + " pixels drawn").c_str());
  cairo_surface_destroy(surface);
}

BENCHMARK_CAPTURE(BM_GappedCurve, file_whole, false, false)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GappedCurve, file_gaps, true, false)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GappedCurve, window_whole, false, true)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GappedCurve, window_gaps, true, true)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond);

// A 3-D subplot holding one surface of n x n vertices, (n - 1)^2 quadrilateral
// faces split into 2 (n - 1)^2 triangles (4,802 for n = 50), coloured by height,
// lit and outlined, with its axis box: the depth sort and the shaded drawing
// at 800 x 600.
void BM_RenderSurface(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<double> x, y, z;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      x.push_back(i * 8.0 / n);
      y.push_back(j * 8.0 / n);
      z.push_back(std::sin(x.back()) * std::cos(y.back()));
    }
  }
  std::vector<double> data = {double(0x3 | 0x10 | 0x100 | 0x400), 4, double(n * n)};
  data.insert(data.end(), x.begin(), x.end());
  data.insert(data.end(), y.begin(), y.end());
  data.insert(data.end(), z.begin(), z.end());
  const int64_t faces = int64_t(n - 1) * (n - 1);
  data.insert(data.end(), {-1, 1, double(faces)});
  std::vector<double> table(size_t(FaceTableDoubles(4 * faces)), 0.0);
  int64_t k = 0;
  for (int j = 0; j + 1 < n; ++j) {
    for (int i = 0; i + 1 < n; ++i) {
      for (int v : {j * n + i, j * n + i + 1, (j + 1) * n + i + 1, (j + 1) * n + i})
        StoreFaceIndex(table.data(), k++, v);
    }
  }
  data.insert(data.end(), table.begin(), table.end());
  const double marker = CodeDouble(ElementCode::kSectionMarker);
  std::vector<double> list = {
      marker, -1, -1, 0, 0, 1, 0, 17, -1, 1, 0, 0, 6, 0.3, -0.4, 0.866, 1, 1, 1, 15, -1, 1, 0, 0, double(data.size())};
  list.insert(list.end(), data.begin(), data.end());
  // Room for every triangle and the pieces that splitting may add.
  std::vector<double> scratch(size_t(2 * (3 * n * n + 12 * 4 * faces + 64)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  DrawingContext dc(surface);
  PrepareScreenDevice(nullptr, nullptr);
  SubplotRecord r;
  InitSubplotRecord(&r);
  SetSubplotPixelRect(&r, 0, kWidth, 0, kHeight);
  SetSubplot3D(&r, true);
  ExtendAutoLimits(&r, x.data(), y.data(), z.data(), int64_t(x.size()));
  for (auto _ : state) RenderOnce(list, scratch, &r, &dc, surface);
  state.SetItemsProcessed(state.iterations() * 2 * faces);
  // The shaded surface covers a good part of the picture.
  if (const int64_t inked = DataPixels(surface, r); inked < int64_t{kWidth} * kHeight / 10)
    state.SkipWithError(("the surface is missing: " + std::to_string(inked) + " pixels drawn").c_str());
  cairo_surface_destroy(surface);
}

BENCHMARK(BM_RenderSurface)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

// The depth sort alone on scenes of about 10,000 items as the renderer hands
// them over (pixels, depth toward the viewer), each sorted in a list and a
// room as large as the renderer's of an 800 x 600 figure: a 50 x 50 surface
// with a random line or a Lorenz path of 5,000 points, two random lines of
// 5,000 points of two looks, twenty curves of 500 points of twenty looks
// (goal: each under a second). Every item must be drawn; `byDepth` counts
// those drawn by depth alone once the sort's work ran out.
namespace {

struct V {
  float x, y, z;
};

V View(double x, double y, double z) {
  const double a = 0.6, e = 0.5;
  const double u = x * std::cos(a) - y * std::sin(a), w = x * std::sin(a) + y * std::cos(a);
  return {float(400 + 70 * u), float(300 - 70 * (z * std::cos(e) + w * std::sin(e))),
          float(z * std::sin(e) - w * std::cos(e))};
}

void Surface(DepthSortList* l) {
  auto at = [](int i, int j) {
    const double x = -3 + 6.0 * i / 49, y = -3 + 6.0 * j / 49;
    const double z = 3 * (1 - x) * (1 - x) * std::exp(-x * x - (y + 1) * (y + 1)) -
                     10 * (x / 5 - x * x * x - std::pow(y, 5)) * std::exp(-x * x - y * y) -
                     std::exp(-(x + 1) * (x + 1) - y * y) / 3;
    return View(x, y, z / 3);
  };
  for (int j = 0; j < 49; ++j) {
    for (int i = 0; i < 49; ++i) {
      const V a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      AddDepthTriangle(l, 1, 0, 0, a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, true, true, 3);
      AddDepthTriangle(l, 1, 0, 0, a.x, a.y, a.z, c.x, c.y, c.z, d.x, d.y, d.z, true, true, 6);
    }
  }
}

void Path(DepthSortList* l, const std::vector<V>& p, uint32_t look) {
  for (size_t i = 1; i < p.size(); ++i) {
    AddDepthLine(l, 2, 0, 0, p[i - 1].x, p[i - 1].y, p[i - 1].z, p[i].x, p[i].y, p[i].z, look);
  }
}

std::vector<V> RandomPath(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-3, 3);
  std::vector<V> p;
  for (int i = 0; i < n; ++i) p.push_back(View(u(rng), u(rng), u(rng)));
  return p;
}

std::vector<V> Lorenz(int n) {
  double x = 1, y = 1, z = 1;
  std::vector<V> p;
  for (int i = 0; i < n; ++i) {
    p.push_back(View(x / 8, y / 8, (z - 25) / 8));
    const double dx = 10 * (y - x), dy = x * (28 - z) - y, dz = x * y - 8.0 / 3 * z;
    x += 0.01 * dx, y += 0.01 * dy, z += 0.01 * dz;
  }
  return p;
}

void Add(DepthSortList* l, int scene) {
  if (scene == 0) Surface(l), Path(l, RandomPath(5000, 11), 0);
  if (scene == 1) Surface(l), Path(l, Lorenz(5000), 0);
  if (scene == 2) Path(l, RandomPath(5000, 11), 1), Path(l, RandomPath(5000, 12), 2);
  if (scene == 3) {
    for (int c = 0; c < 20; ++c) {
      std::vector<V> p;
      for (int i = 0; i < 500; ++i) {
        const double t = -3 + 6.0 * i / 499, s = -3 + 6.0 * c / 19 + 0.8 * std::cos(3 * t + c);
        p.push_back(View(t, s, std::sin(2 * t + 2 * s)));
      }
      Path(l, p, uint32_t(10 + c));
    }
  }
}

int64_t drawn = 0;
void OnPoint(void*, uint32_t, uint32_t, uint32_t, float, float, float) { ++drawn; }
void OnLine(void*, uint32_t, uint32_t, uint32_t, const float*, const float*, const float*, const int32_t*) { ++drawn; }
void OnTriangle(void*, uint32_t, uint32_t, uint32_t, const float*, const float*, const float*, const int32_t*,
                int32_t) {
  ++drawn;
}

void BM_DepthSortScene(benchmark::State& state, int scene) {
  const int64_t bytes = int64_t{32} << 20;
  std::vector<double> block(size_t(bytes / 8)), room(size_t(bytes / 8)), added;
  DepthSortList* l = InitDepthSortList(block.data(), bytes, 1);
  Add(l, scene);
  added = block;
  int32_t count = 0, byDepth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(added.begin(), added.end(), block.begin());
    drawn = 0;
    state.ResumeTiming();
    SortAndEmitDepthList(l, OnPoint, OnLine, OnTriangle, nullptr, room.data(), bytes, nullptr);
    count = l->count, byDepth = l->byDepthAlone;
    if (drawn != count) state.SkipWithError("the sort did not draw every item");
  }
  state.counters["items"] = double(reinterpret_cast<DepthSortList*>(added.data())->count);
  state.counters["pieces"] = double(count);
  state.counters["byDepth"] = double(byDepth);
}

BENCHMARK_CAPTURE(BM_DepthSortScene, surface_random_line, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DepthSortScene, surface_ode_path, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DepthSortScene, two_random_lines, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DepthSortScene, plot3_matrix, 3)->Unit(benchmark::kMillisecond);

}  // namespace
