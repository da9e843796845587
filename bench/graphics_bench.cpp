// The device's polyline operation on random walks drawn across an 800 x 600
// image surface, as a plot of a long signal would be: x steps evenly across
// the width, y wanders by unit steps and is folded back at the edges.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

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
    double marker[] = {70, -1, -1, 0, 0, 1, 0};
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

// A full redraw of one subplot: background, grid, a curve of n points, frame,
// ticks and labels, on the screen device at 800 x 600. The frame goal is 16 ms.
void BM_RedrawSubplot(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<double> x, y;
  Walk(n, &x, &y);
  std::vector<double> list = {70, -1, -1, 0, 0, 1, 0, 1, -1, 1, 1, 0, double(1 + 2 * n), double(n)};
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
  for (auto _ : state) {
    int32_t position = 0;
    RenderDisplayList({.list = list.data(),
                       .length = int32_t(list.size()),
                       .scratch = scratch.data(),
                       .scratchLength = int64_t(scratch.size()),
                       .subplot = &r,
                       .position = &position,
                       .device = &ScreenDrawingDevice,
                       .context = &dc});
    cairo_surface_flush(surface);
  }
  state.SetItemsProcessed(state.iterations() * n);
  // The random walk's curve crosses the whole width.
  if (const int64_t inked = DataPixels(surface, r); inked < kWidth)
    state.SkipWithError(("the curve is missing: " + std::to_string(inked) + " pixels drawn").c_str());
  cairo_surface_destroy(surface);
}

BENCHMARK(BM_RedrawSubplot)->Arg(100000)->Unit(benchmark::kMillisecond);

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
  std::vector<double> list = {
      70, -1, -1, 0, 0, 1, 0, 17, -1, 1, 0, 0, 6, 0.3, -0.4, 0.866, 1, 1, 1, 15, -1, 1, 0, 0, double(data.size())};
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
  for (auto _ : state) {
    int32_t position = 0;
    RenderDisplayList({.list = list.data(),
                       .length = int32_t(list.size()),
                       .scratch = scratch.data(),
                       .scratchLength = int64_t(scratch.size()),
                       .subplot = &r,
                       .position = &position,
                       .device = &ScreenDrawingDevice,
                       .context = &dc});
    cairo_surface_flush(surface);
  }
  state.SetItemsProcessed(state.iterations() * 2 * faces);
  // The shaded surface covers a good part of the picture.
  if (const int64_t inked = DataPixels(surface, r); inked < int64_t{kWidth} * kHeight / 10)
    state.SkipWithError(("the surface is missing: " + std::to_string(inked) + " pixels drawn").c_str());
  cairo_surface_destroy(surface);
}

BENCHMARK(BM_RenderSurface)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
