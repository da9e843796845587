// rvo-figure's work for a noisy curve at 640 x 480, the plot call included:
// the script `x = (0:n-1) / (n-1); plot(x, sin(20*x) + 0.3*rand(1, n));` run
// as plain code, the paint and the PNG, for n = 1e4, 1e5 and 1e6, with a
// linear fit of the cost against n. The script without its plot call is
// timed too, so that the plot's own share shows. Each picture must hold the
// curve: ink inside the plot box beyond that of the same figure's frame.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/figureimage.h"
#include "tools/headlesshost.h"

namespace {

std::string Script(int64_t n, bool plot) {
  const std::string count = std::to_string(n);
  std::string s = "x = (0:" + count + " - 1) / (" + count + " - 1);\ny = sin(20 * x) + 0.3 * rand(1, " + count + ");\n";
  // Without the curve the frame keeps the same limits.
  s += plot ? "plot(x, y);\n" : "plot([0 1], [-1 1.3], '.');\n";
  return s;
}

// Pixels darker than mid-grey inside the plot box, off its frame.
int InkInPlotBox(cairo_surface_t* surface, const SubplotRecord* r) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int x0 = static_cast<int>(std::min(r->plotRect[0], r->plotRect[1])) + 3;
  const int x1 = static_cast<int>(std::max(r->plotRect[0], r->plotRect[1])) - 3;
  const int y0 = static_cast<int>(std::min(r->plotRect[2], r->plotRect[3])) + 3;
  const int y1 = static_cast<int>(std::max(r->plotRect[2], r->plotRect[3])) - 3;
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, cairo_image_surface_get_height(surface)); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = std::max(x0, 0); x < std::min(x1, cairo_image_surface_get_width(surface)); ++x)
      n += (row[x] & 0xFF) < 128;
  }
  return n;
}

// rvo-figure's host on the script's image, sized as rvo-figure sizes it.
struct Figure {
  HeadlessHost host{kFigureBlockBytes, kFigureMaximumBytes, true};
  bool ok = false;
  explicit Figure(const std::string& script) {
    std::vector<std::vector<uint8_t>> chunks;
    ok = WritePlainCodeImage(script, &chunks) && host.status() == kOk && host.Restore(chunks) == kOk;
    if (ok) host.SetViewSize(0, kFigureWidth, kFigureHeight);
  }
  // One run of rvo-figure's work after the restore.
  bool Render(const std::string& png) {
    const bool run = host.Update(0) == kOk;
    const bool drawn = host.Draw(0) == kOk;
    return run && drawn && host.WritePng(png);
  }
  int Ink() { return InkInPlotBox(host.surface(), &FindInstanceRecord(host.block(), 0)->subplots[0]); }
};

const std::string kPng = "/tmp/rvo_curve_bench.png";

void Run(benchmark::State& state, bool plot) {
  const int64_t n = state.range(0);
  Figure figure(Script(n, plot));
  if (!figure.ok) {
    state.SkipWithError("the script's image was not restored");
    return;
  }
  // The first run grows the block to the size the data want, once, as a
  // process's first run of a script does; the timed runs are the steady state.
  if (!figure.Render(kPng)) state.SkipWithError("the script or its paint failed");
  for (auto _ : state) {
    if (!figure.Render(kPng)) state.SkipWithError("the script or its paint failed");
  }
  state.SetComplexityN(n);
  if (!plot) return;
  Figure empty(Script(n, false));
  if (!empty.Render(kPng)) state.SkipWithError("the figure without its curve failed");
  // A noisy curve over the whole width inks a band of pixels across the box.
  if (figure.Ink() < empty.Ink() + 5000) state.SkipWithError("the picture does not hold the curve");
}

void BM_NoisyCurveFigure(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_NoisyCurveFigure)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_NoisyCurveScriptWithoutPlot(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_NoisyCurveScriptWithoutPlot)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
