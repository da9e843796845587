// The first paint of an application as a shell does it: the image restored
// into a fresh block, the first update (init and draw handlers), the first
// DrawInstance at 800 x 600; and rvo-figure's work on a 300 x 300 surface
// from its first block, which grows under the script and the paint, against
// the same work in a block already as large.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench/figurerun.h"
#include "tests/runtime/demoimage.h"

namespace {

const std::vector<std::vector<uint8_t>>& Image() {
  static const std::vector<std::vector<uint8_t>> image = [] {
    DemoLayout demo;
    return DemoImage(&demo);
  }();
  return image;
}

void BM_Restore(benchmark::State& state) {
  for (auto _ : state) {
    HeadlessHost host;
    if (host.Restore(Image()) != kOk) state.SkipWithError("the image was not restored");
  }
}
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond);

void BM_FirstUpdate(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    HeadlessHost host;
    (void)host.Restore(Image());
    if (host.SetViewSize(0, 800, 600) != kOk) state.SkipWithError("the view could not be sized");
    state.ResumeTiming();
    if (host.Update(0) != kOk) state.SkipWithError("the first update failed");
  }
}
BENCHMARK(BM_FirstUpdate)->Unit(benchmark::kMillisecond);

void BM_FirstDraw(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    HeadlessHost host;
    (void)host.Restore(Image());
    if (host.SetViewSize(0, 800, 600) != kOk || host.Update(0) != kOk) state.SkipWithError("the update failed");
    state.ResumeTiming();
    host.Draw(0);
  }
}
BENCHMARK(BM_FirstDraw)->Unit(benchmark::kMillisecond);

// All three together: what a person waits for before the first picture.
void BM_FirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    HeadlessHost host;
    (void)host.Restore(Image());
    if (host.SetViewSize(0, 800, 600) != kOk || host.Update(0) != kOk) state.SkipWithError("the first update failed");
    host.Draw(0);
  }
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

// The surface scene_bench draws, 178,802 triangles.
const std::string kSurface =
    "t = (0:300 - 1) / (300 - 1) * 6 - 3;\n"
    "[x, y] = meshgrid(t);\n"
    "z = 3 * (1 - x).^2 .* exp(-x.^2 - (y + 1).^2) - 10 * (x / 5 - x.^3 - y.^5) .* exp(-x.^2 - y.^2) - "
    "exp(-(x + 1).^2 - y.^2) / 3;\n"
    "surf(x, y, z);\n";
const std::string kSurfacePng = "/tmp/rvo_figure_bench_surface.png";

// rvo-figure's work on the surface after the restore (script, paint, PNG),
// each run in a fresh host whose block starts at startBytes. The picture
// must hold the surface; the fresh block must have grown and the pre-grown
// one not, or the pair compares nothing. The host's construction and the
// restore are outside the timing.
void TimeSurface(benchmark::State& state, bool pregrown) {
  // The block the surface grows rvo-figure's first one to, read off a run:
  // the host grows by what each step asks, which no rule here could restate.
  static const int64_t grown = [] {
    FigureRun probe(kSurface);
    return probe.ok && probe.Render(kSurfacePng) && probe.host.grows() > 0 ? probe.host.blockBytes() : int64_t{0};
  }();
  if (grown == 0) {
    state.SkipWithError("the surface from rvo-figure's first block did not grow it");
    return;
  }
  // A fresh block of the grown size shares its room out otherwise than the
  // growths did; twice that holds the surface in every region.
  const int64_t start = pregrown ? std::min(2 * grown, kFigureMaximumBytes) : kFigureBlockBytes;
  for (auto _ : state) {
    state.PauseTiming();
    auto figure = std::make_unique<FigureRun>(kSurface, start);
    if (!figure->ok) {
      state.SkipWithError("the script's image was not restored");
      return;
    }
    state.ResumeTiming();
    const bool rendered = figure->Render(kSurfacePng);
    state.PauseTiming();
    const int ink = InkInPlotBox(figure->host.surface(), figure->subplot());
    state.counters["ink"] = ink;
    state.counters["grows"] = figure->host.grows();
    // The surface fills most of its 3-D box; an empty box has no dark pixels.
    const char* fault = !rendered                                ? "the script or its paint failed"
                        : ink < 10000                            ? "the picture does not hold the surface"
                        : (figure->host.grows() > 0) == pregrown ? "the block grew otherwise than the pair needs"
                                                                 : nullptr;
    if (fault != nullptr) {
      state.SkipWithError(fault);
      break;
    }
    figure.reset();
    state.ResumeTiming();
  }
  state.counters["start_MB"] = static_cast<double>(start) / (1 << 20);
}

void BM_SurfaceFreshBlock(benchmark::State& state) { TimeSurface(state, false); }
BENCHMARK(BM_SurfaceFreshBlock)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SurfacePregrownBlock(benchmark::State& state) { TimeSurface(state, true); }
BENCHMARK(BM_SurfacePregrownBlock)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
