// rvo-figure's work for 3-D figures at 640 x 480, the plot call included:
// a script run as plain code (its data, then surf, mesh or plot3), the paint
// with the depth sort and the PNG, in a block grown to the figure's needs. BM_Scene times the figures the issue's
// targets name (surf and mesh of 300 x 300 points, plot3 of 10,000 random
// points); BM_SceneScript times the same scripts without their plot call,
// so that the plot's own share shows; BM_Scene/surf_growth fits the cost of
// surf against its triangle count (about 1e4, 1e5 and 1e6), and
// BM_Scene/plot3_growth that of plot3 against its points (1e3, 1e4 and 1e5).
// BM_Mixed times scenes of about 10,000 items whose depth sort tests pairs:
// a surface with a random line or an ODE path through it, two random lines
// of two colours and a matrix of plot3 curves.
// Each picture must
// hold the data: ink in the plot box beyond that of the same axes with only
// the data's corners in them.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>
#include <vector>

#include "bench/figurerun.h"

namespace {

constexpr int kWidth = kFigureWidth, kHeight = kFigureHeight;

// The data of each scene; bench/scene_twin.py builds the same.
std::string Data(const std::string& kind, int n) {
  const std::string count = std::to_string(n);
  if (kind == "plot3") {
    // Reproducible noise that NumPy computes alike.
    return "k = 1:" + count +
           ";\n"
           "x = mod(sin(k * 12.9898) * 43758.5453, 1);\n"
           "y = mod(sin(k * 78.233) * 43758.5453, 1);\n"
           "z = mod(sin(k * 37.719) * 43758.5453, 1);\n";
  }
  return "t = (0:" + count + " - 1) / (" + count +
         " - 1) * 6 - 3;\n"
         "[x, y] = meshgrid(t);\n"
         "z = 3 * (1 - x).^2 .* exp(-x.^2 - (y + 1).^2) - 10 * (x / 5 - x.^3 - y.^5) .* exp(-x.^2 - y.^2) - "
         "exp(-(x + 1).^2 - y.^2) / 3;\n";
}

const std::string kPng = "/tmp/rvo_scene_bench.png";

// The scenes of BM_Mixed: their data, the plot calls and the same axes
// with only the data's corners. bench/scene_twin.py builds the same.
struct Mixed {
  const char* name;
  const char* data;
  const char* plot;
  const char* corners;
};

#define RVO_PEAKS                                                                                              \
  "t = (0:49) / 49 * 6 - 3;\n[x, y] = meshgrid(t);\n"                                                          \
  "z = 3 * (1 - x).^2 .* exp(-x.^2 - (y + 1).^2) - 10 * (x / 5 - x.^3 - y.^5) .* exp(-x.^2 - y.^2) - exp(-(x " \
  "+ 1).^2 - y.^2) / 3;\n"
#define RVO_NOISE(n, a, b, c)         \
  "k = 1:" n ";\nlx = mod(sin(k * " a \
  ") * 43758.5453, 1) * 6 - 3;\n"     \
  "ly = mod(sin(k * " b               \
  ") * 43758.5453, 1) * 6 - 3;\n"     \
  "lz = mod(sin(k * " c ") * 43758.5453, 1) * 14 - 6;\n"

const Mixed kMixed[] = {
    // 4,802 triangles and 4,999 segments.
    {"surfline", RVO_PEAKS RVO_NOISE("5000", "12.9898", "78.233", "37.719"), "surf(x, y, z);\nplot3(lx, ly, lz);\n",
     "plot3([-3 3], [-3 3], [-6 8], '.');\n"},
    // 4,802 triangles and 4,999 segments of the Lorenz system by Euler steps.
    {"surfode",
     RVO_PEAKS
     "p = zeros(3, 5000);\np(:, 1) = [1; 1; 1];\nfor k = 2:5000\n  a = p(:, k - 1);\n"
     "  p(:, k) = a + 0.01 * [10 * (a(2) - a(1)); a(1) * (28 - a(3)) - a(2); a(1) * a(2) - 8 / 3 * a(3)];\nend\n"
     "lx = p(1, :) / 8;\nly = p(2, :) / 8;\nlz = (p(3, :) - 25) / 4;\n",
     "surf(x, y, z);\nplot3(lx, ly, lz, 'r');\n", "plot3([-3 3], [-3 3], [-6.6 8.2], '.');\n"},
    // 9,998 segments, half red, half blue.
    {"twolines",
     RVO_NOISE("5000", "12.9898", "78.233", "37.719") "mx = mod(sin(k * 91.17) * 43758.5453, 1) * 6 - 3;\n"
                                                      "my = mod(sin(k * 23.43) * 43758.5453, 1) * 6 - 3;\n"
                                                      "mz = mod(sin(k * 57.31) * 43758.5453, 1) * 14 - 6;\n",
     "plot3(lx, ly, lz, 'r');\nplot3(mx, my, mz, 'b');\n", "plot3([-3 3], [-3 3], [-6 8], '.');\n"},
    // 20 curves of 500 points that wind through each other: 9,980 segments.
    {"matrix",
     "t = (0:499) / 499 * 6 - 3;\ns = ((0:19) / 19 * 6 - 3)';\n[x, y] = meshgrid(t, s);\n"
     "y = y + 0.8 * cos(3 * x + y);\nz = sin(2 * x + 2 * y);\n",
     "plot3(x, y, z);\n", "plot3([-3 3], [-3.8 3.8], [-1 1], '.');\n"},
};
#undef RVO_PEAKS
#undef RVO_NOISE

enum class Plot { kData, kNone, kCorners };

std::string Script(const std::string& kind, int n, Plot plot) {
  std::string s = Data(kind, n);
  if (plot == Plot::kData) s += kind + "(x, y, z);\n";
  // The same axes with two points at opposite corners of the data's box.
  if (plot == Plot::kCorners) s += "plot3([min(x(:)) max(x(:))], [min(y(:)) max(y(:))], [min(z(:)) max(z(:))], '.');\n";
  return s;
}

// Pixels of the plot box that differ between two pictures.
int64_t Differing(cairo_surface_t* a, cairo_surface_t* b, const SubplotRecord* r) {
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const int stride = cairo_image_surface_get_stride(a);
  const int x0 = int(std::min(r->plotRect[0], r->plotRect[1])), x1 = int(std::max(r->plotRect[0], r->plotRect[1]));
  const int y0 = int(std::min(r->plotRect[2], r->plotRect[3])), y1 = int(std::max(r->plotRect[2], r->plotRect[3]));
  int64_t n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, kHeight); ++y) {
    const auto* ra = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) + int64_t{y} * stride);
    const auto* rb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b) + int64_t{y} * stride);
    for (int x = std::max(x0, 0); x < std::min(x1, kWidth); ++x) n += (ra[x] & 0xFFFFFF) != (rb[x] & 0xFFFFFF);
  }
  return n;
}

// Each of the scenes inks about 20,000 pixels of the 640 x 480 picture or
// more (the surface's faces, the tangle of lines); half of that will do.
void CheckInk(benchmark::State& state, FigureRun& figure, const std::string& kind, const std::string& cornerScript) {
  FigureRun corners(cornerScript);
  if (!corners.ok || !corners.Render(kPng)) {
    state.SkipWithError("the figure with the data's corners failed");
    return;
  }
  const SubplotRecord* r = &FindInstanceRecord(figure.host.block(), 0)->subplots[0];
  const int64_t inked = Differing(figure.host.surface(), corners.host.surface(), r);
  state.counters["inked"] = double(inked);
  if (inked < 10000)
    state.SkipWithError(("the picture does not hold the " + kind + ": " + std::to_string(inked) + " pixels").c_str());
}

void Run(benchmark::State& state, const std::string& kind, Plot plot) {
  const int n = int(state.range(0));
  FigureRun figure(Script(kind, n, plot));
  if (!TimeRenders(state, figure, kPng)) return;
  state.SetComplexityN(kind == "plot3" ? n : 2 * int64_t(n - 1) * (n - 1));
  if (plot == Plot::kData) CheckInk(state, figure, kind, Script(kind, n, Plot::kCorners));
}

void BM_Mixed(benchmark::State& state, const Mixed* scene) {
  FigureRun figure(std::string(scene->data) + scene->plot);
  if (!TimeRenders(state, figure, kPng)) return;
  CheckInk(state, figure, scene->name, std::string(scene->data) + scene->corners);
}

void BM_MixedScript(benchmark::State& state, const Mixed* scene) {
  FigureRun figure(scene->data);
  TimeRenders(state, figure, kPng);
}

void BM_Scene(benchmark::State& state, const char* kind) { Run(state, kind, Plot::kData); }
void BM_SceneScript(benchmark::State& state, const char* kind) { Run(state, kind, Plot::kNone); }

BENCHMARK_CAPTURE(BM_Scene, surf, "surf")->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scene, mesh, "mesh")->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scene, plot3, "plot3")->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SceneScript, surf, "surf")->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SceneScript, plot3, "plot3")->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mixed, surfline, &kMixed[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mixed, surfode, &kMixed[1])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mixed, twolines, &kMixed[2])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mixed, matrix, &kMixed[3])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MixedScript, surfline, &kMixed[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MixedScript, surfode, &kMixed[1])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MixedScript, twolines, &kMixed[2])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MixedScript, matrix, &kMixed[3])->Unit(benchmark::kMillisecond);

// 2 (n - 1)^2 triangles: 9,800, 99,458 and 1,000,000 (n = 708: 999,698).
BENCHMARK_CAPTURE(BM_Scene, surf_growth, "surf")
    ->Arg(71)
    ->Arg(224)
    ->Arg(708)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The segments of one line all look alike, so the depth sort orders them
// by depth alone, though random segments cross a share of all the others:
// the cost should grow about linearly with the points.
BENCHMARK_CAPTURE(BM_Scene, plot3_growth, "plot3")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);

}  // namespace
