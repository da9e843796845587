// rvo-figure's work for a noisy curve at 640 x 480, the plot call included:
// the script `x = (0:n-1) / (n-1); plot(x, sin(20*x) + 0.3*rand(1, n));` run
// as plain code, the paint and the PNG, for n = 1e4, 1e5 and 1e6, with a
// linear fit of the cost against n. The script without its plot call is
// timed too, so that the plot's own share shows. A curve that doubles back,
// `rand('seed', 4); x = rand(1, n) * 10; plot(x, sin(x));`, each segment
// crossing a third of the columns on average, is timed for the same n, thin
// and with the thick pen, and the same curve with every hundredth value
// missing (`y(1:100:end) = NaN`), whose runs between the gaps go through one
// mask. Each picture must hold the curve: ink inside the plot box beyond
// that of the same figure's frame. BM_NoisyCurveBlock reports the block a fresh host
// grows to for 1e6 points.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/figurerun.h"

namespace {

std::string Script(int64_t n, bool plot) {
  const std::string count = std::to_string(n);
  std::string s = "x = (0:" + count + " - 1) / (" + count + " - 1);\ny = sin(20 * x) + 0.3 * rand(1, " + count + ");\n";
  // Without the curve the frame keeps the same limits.
  s += plot ? "plot(x, y);\n" : "plot([0 1], [-1 1.3], '.');\n";
  return s;
}

const std::string kPng = "/tmp/rvo_curve_bench.png";

void Run(benchmark::State& state, bool plot) {
  const int64_t n = state.range(0);
  FigureRun figure(Script(n, plot));
  if (!TimeRenders(state, figure, kPng)) return;
  state.SetComplexityN(n);
  if (!plot) return;
  FigureRun empty(Script(n, false));
  if (!empty.Render(kPng)) state.SkipWithError("the figure without its curve failed");
  // A noisy curve over the whole width inks a band of pixels across the box.
  const int curve = InkInPlotBox(figure.host.surface(), figure.subplot());
  const int frame = InkInPlotBox(empty.host.surface(), empty.subplot());
  if (curve < frame + 5000) state.SkipWithError("the picture does not hold the curve");
}

void BM_NoisyCurveFigure(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_NoisyCurveFigure)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The block a fresh rvo-figure host ends in for the curve, against the
// curve's own data (x and y, 16 bytes a point): one run from the restore to
// the PNG a time, as a process runs once. The block and its ratio to the
// data are reported; more than four times the data, or a picture without
// the curve, is an error instead of a time.
void BM_NoisyCurveBlock(benchmark::State& state) {
  const int64_t n = state.range(0);
  const double data = 16.0 * static_cast<double>(n);
  double block = 0;
  int grows = 0;
  for (auto _ : state) {
    FigureRun figure(Script(n, true));
    if (!figure.ok || !figure.Render(kPng)) {
      state.SkipWithError("the script or its paint failed");
      return;
    }
    state.PauseTiming();
    block = static_cast<double>(figure.host.blockBytes());
    grows = figure.host.grows();
    FigureRun empty(Script(n, false));
    const bool held = empty.Render(kPng) && InkInPlotBox(figure.host.surface(), figure.subplot()) >=
                                                InkInPlotBox(empty.host.surface(), empty.subplot()) + 5000;
    state.ResumeTiming();
    if (!held) {
      state.SkipWithError("the picture does not hold the curve");
      return;
    }
  }
  state.counters["block_MB"] = block / 1e6;
  state.counters["data_MB"] = data / 1e6;
  state.counters["block_per_data"] = block / data;
  state.counters["growths"] = grows;
  if (block > 4 * data) state.SkipWithError("the block is more than four times the curve's data");
}
BENCHMARK(BM_NoisyCurveBlock)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_NoisyCurveScriptWithoutPlot(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_NoisyCurveScriptWithoutPlot)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The doubling-back curve, thin or with the thick pen ('K'), or with every
// hundredth value missing, or the same limits without it.
enum class Back { kThin, kThick, kGaps };
std::string BackScript(int64_t n, bool plot, Back kind = Back::kThin) {
  std::string s = "rand('seed', 4);\nx = rand(1, " + std::to_string(n) + ") * 10;\n";
  if (!plot) return s + "plot([0 10], [-1 1], '.');\n";
  switch (kind) {
    case Back::kThin:
      return s + "plot(x, sin(x));\n";
    case Back::kThick:
      return s + "plot(x, sin(x), 'K');\n";
    case Back::kGaps:
      return s + "y = sin(x);\ny(1:100:end) = NaN;\nplot(x, y, 'r');\n";
  }
  return s;
}

void DoublingBack(benchmark::State& state, Back kind) {
  const int64_t n = state.range(0);
  FigureRun figure(BackScript(n, true, kind));
  if (!TimeRenders(state, figure, kPng)) return;
  state.SetComplexityN(n);
  FigureRun empty(BackScript(n, false));
  if (!empty.Render(kPng)) state.SkipWithError("the figure without its curve failed");
  // Even 1e4 such segments cover most of the box between the sine's envelope
  // and the chords from its ends: tens of thousands of pixels at 640 x 480.
  const int curve = InkInPlotBox(figure.host.surface(), figure.subplot());
  const int frame = InkInPlotBox(empty.host.surface(), empty.subplot());
  if (curve < frame + 50000) state.SkipWithError("the picture does not hold the curve");
}

void BM_DoublingBackCurveFigure(benchmark::State& state) { DoublingBack(state, Back::kThin); }
BENCHMARK(BM_DoublingBackCurveFigure)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_DoublingBackThickCurveFigure(benchmark::State& state) { DoublingBack(state, Back::kThick); }
BENCHMARK(BM_DoublingBackThickCurveFigure)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The same curve with a gap every hundred points: the red curve of its
// ninety-nine-point runs, which cross the same columns as the whole curve.
void BM_GappedCurveFigure(benchmark::State& state) { DoublingBack(state, Back::kGaps); }
BENCHMARK(BM_GappedCurveFigure)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
