// The first paint of an application as a shell does it: the image restored
// into a fresh block, the first update (init and draw handlers), the first
// DrawInstance at 800 x 600.
#include <benchmark/benchmark.h>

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
    host.SetViewSize(0, 800, 600);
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
    host.SetViewSize(0, 800, 600);
    (void)host.Update(0);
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
    host.SetViewSize(0, 800, 600);
    if (host.Update(0) != kOk) state.SkipWithError("the first update failed");
    host.Draw(0);
  }
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

}  // namespace
