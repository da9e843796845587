// One step of dragging a point across a figure with a 10,000-point curve at
// 800 x 600, handler to pixels: the move's drag handler, the redraw of the
// display list, and the paint. Goal: within one 16 ms frame.
#include <benchmark/benchmark.h>

#include "tests/runtime/mouseapp.h"

namespace {

void BM_DragStep(benchmark::State& state) {
  MouseApp app("function draw(px, py)\nx = (0:9999) * (4 / 9999);\nplot(x, 2 + sin(3 * x));\nplot(px, py, 'o', 1);\n");
  app.DragPointItem();
  app.Start();
  if (app.host.SetViewSize(app.instance, 800, 600) != kOk || app.host.Update(app.instance) != kOk)
    state.SkipWithError("the first update failed");
  app.host.Draw(app.instance);
  double* list = nullptr;
  int32_t length = 0;
  if (!FindBlock(RuntimeBlockStore(app.block()), app.instance, &list, &length) || length < 20000)
    state.SkipWithError("the curve is not in the display list");
  const auto [x, y] = app.Pixel(0, 2, 2);
  if (app.host.MouseDown(app.instance, x, y) != kRepaintNeeded) state.SkipWithError("the press missed the point");
  int step = 0;
  for (auto _ : state) {
    // Back and forth over 100 pixels, so that every step moves the point.
    const double dx = 10.0 * (step % 20 < 10 ? step % 10 : 10 - step % 10);
    ++step;
    if (app.host.MouseDrag(app.instance, x + dx + 1, y) != kRepaintNeeded) state.SkipWithError("a drag step failed");
    app.host.Draw(app.instance);
  }
  (void)app.host.MouseUp(app.instance);
}
BENCHMARK(BM_DragStep)->Unit(benchmark::kMillisecond);

}  // namespace
