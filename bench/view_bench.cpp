// The figure view's own cost at 800 x 600, on top of the runtime's: a repaint
// of a figure with a 100,000-point curve into the backing surface, and one
// drag step of a 10,000-point figure (the view's call of the drag handler,
// the recomputation and the repaint). Goal for each: one 16 ms frame. And the
// repaint of a curve that doubles back, 1e4 to 1e6 points, thin, thick and
// with a value missing every hundred points, in the window's antialiased
// picture.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/figurerun.h"
#include "shell/figureview.h"
#include "shell/runtimeapi.h"
#include "tests/runtime/mouseapp.h"

namespace {

// Hands the host object a block that is already running, so that the view
// works on the application the headless host loaded.
class BorrowedRuntime final : public RuntimeInterface {
 public:
  explicit BorrowedRuntime(RuntimeBlock* block) : block_(block) {}
  StatusCode CreateRuntime(RuntimeBlock** out, void*, int64_t, int32_t, int32_t) override {
    *out = block_;
    return kOk;
  }
  void SetMemoryGrowthCallback(RuntimeBlock*, MemoryGrowthCallback, void*) override {}
  void SetMemoryGrowthInPlace(RuntimeBlock*, bool) override {}
  void SetInputDialogCallback(RuntimeBlock*, InputDialogCallback, void*) override {}
  void SetRunningStatusCallback(RuntimeBlock*, RunningStatusCallback, void*) override {}
  StatusCode RestoreApplicationImage(RuntimeBlock**, EngineStateReader, ImagePositionCallback, void*,
                                     ExtensionNameCallback, void*) override {
    return kNotSupported;
  }
  StatusCode GetInstanceTitle(RuntimeBlock*, int32_t, const char**, int32_t*) override { return kNotSupported; }
  StatusCode LoadRuntimeExtensions(RuntimeBlock*, int32_t, const char*, bool, const char*, int32_t, ExtensionReportFn,
                                   void*) override {
    return kNotSupported;
  }
  StatusCode InstallRuntimeNativeLibrary(RuntimeBlock*, const NativeFunctionRecord*) override { return kOk; }
  StatusCode RunInterpreterSlice(RuntimeBlock*) override { return kOk; }

 private:
  RuntimeBlock* block_;
};

class ImageWindow final : public ViewWindow {
 public:
  void ClientSize(int* width, int* height) override {
    *width = 800;
    *height = 600;
  }
  cairo_surface_t* CreateBackingSurface(int width, int height) override {
    return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  }
  void QueueDraw() override {}
  void RepaintLater() override {}
  void SetCapture(bool) override {}
  void SetStatusText(std::string_view) override {}
  void PaintStatusNow() override {}
  void SetCursor(int) override {}
  bool PointerInView(double*, double*, bool*) override { return false; }
  void ShowContextMenu(const MenuModel&, double, double) override {}
  bool PutPictureOnClipboard(std::string, std::string) override { return false; }
  void Print(bool, const std::function<void(cairo_t*, double, double)>&) override {}
};

// The application's view on the headless host's block.
struct ViewOnApp {
  BorrowedRuntime borrowed;
  HostObject host;
  LinkedViewRuntime runtime;
  ImageWindow window;
  KVView view;
  ViewOnApp(MouseApp& app)
      : borrowed(app.block()),
        host(borrowed, 4096, 4096, 0, 2),
        view({&host, &runtime, &window, [&app] { return app.instance; }, nullptr, nullptr}) {
    view.OnCreate(nullptr);
    view.Repaint();
  }
  ViewOnApp(const ViewOnApp&) = delete;
  ViewOnApp& operator=(const ViewOnApp&) = delete;
};

// A curve of `points` points and the point; with none, the point alone.
std::string Curve(int points) {
  const std::string last = std::to_string(points - 1);
  const std::string curve = points > 0 ? "x = (0:" + last + ") * (4 / " + last + ");\nplot(x, 2 + sin(3 * x));\n"
                                       : "plot([0 4], [1 3], '.');\n";
  return "function draw(px, py)\n" + curve + "plot(px, py, 'o', 1);\n";
}

// The ink in the plot box of the figure without its curve, which the timed
// pictures must pass: a picture that lost its curve shows only the point.
int EmptyFigureInk() {
  MouseApp app(Curve(0).c_str());
  app.Start();
  ViewOnApp v(app);
  return InkInPlotBox(v.view.backing(), app.subplot(0));
}

void BM_ViewRepaint100k(benchmark::State& state) {
  MouseApp app(Curve(100000).c_str());
  app.Start();
  ViewOnApp v(app);
  double* list = nullptr;
  int32_t length = 0;
  if (!FindBlock(RuntimeBlockStore(app.block()), app.instance, &list, &length) || length < 200000)
    state.SkipWithError("the curve is not in the display list");
  for (auto _ : state) v.view.Repaint();
  if (InkInPlotBox(v.view.backing(), app.subplot(0)) < EmptyFigureInk() + 500)
    state.SkipWithError("the repaint drew no curve");
}
BENCHMARK(BM_ViewRepaint100k)->Unit(benchmark::kMillisecond);

void BM_ViewDragStep10k(benchmark::State& state) {
  MouseApp app(Curve(10000).c_str());
  app.DragPointItem();
  app.Start();
  ViewOnApp v(app);
  const auto [x, y] = app.Pixel(0, 2, 2);
  v.view.OnButtonDown(x, y, false);
  if (!v.view.captured()) state.SkipWithError("the press missed the point");
  int step = 0;
  for (auto _ : state) {
    // Back and forth over 100 pixels, so that every step moves the point.
    const double dx = 10.0 * (step % 20 < 10 ? step % 10 : 10 - step % 10);
    ++step;
    v.view.OnMouseMove(x + dx + 1, y, true, false, false);
    if (!v.view.captured()) state.SkipWithError("a drag step ended the drag");
  }
  if (InkInPlotBox(v.view.backing(), app.subplot(0)) < EmptyFigureInk() + 500)
    state.SkipWithError("the drag step drew no curve");
  v.view.OnButtonUp(false);
  if (app.host.block() != v.host.runtime()) state.SkipWithError("the block moved under the borrowed host");
}
BENCHMARK(BM_ViewDragStep10k)->Unit(benchmark::kMillisecond);

// An application over N noisy samples, made once: its draw handler cuts them
// at a threshold, the dragged point's height, and plots them with the point;
// each drag step moves the threshold, and the view runs the handlers (the
// cut of all N samples, the plot call) and repaints.
std::string NoisyThreshold(int64_t n) {
  const std::string count = std::to_string(n);
  return "function draw(px, py)\npersistent x y\nif isempty(x)\n  x = 4 * (0:" + count + " - 1) / (" + count +
         " - 1);\n  y = 2 + sin(5 * x) + 0.6 * rand(1, " + count +
         ");\nend\nplot(x, min(y, py));\nplot(px, py, 'o', 1);\n";
}

void BM_ViewNoisyDragStep(benchmark::State& state) {
  // The view's borrowed block does not grow: it starts with room for the
  // samples, their temporaries and the display list, as the desktop's grows to.
  MouseApp app(NoisyThreshold(state.range(0)).c_str(), false, {}, {}, int64_t{512} << 20);
  app.DragPointItem();
  app.Start();
  ViewOnApp v(app);
  double* list = nullptr;
  int32_t length = 0;
  if (!FindBlock(RuntimeBlockStore(app.block()), app.instance, &list, &length) || length < 2 * state.range(0))
    state.SkipWithError("the curve is not in the display list");
  const auto [x, y] = app.Pixel(0, 2, 2);
  v.view.OnButtonDown(x, y, false);
  if (!v.view.captured()) state.SkipWithError("the press missed the point");
  int step = 0;
  for (auto _ : state) {
    // Up and down over 100 pixels, so that every step moves the threshold.
    const double dy = 10.0 * (step % 20 < 10 ? step % 10 : 10 - step % 10);
    ++step;
    v.view.OnMouseMove(x, y - dy - 1, true, false, false);
    if (!v.view.captured()) state.SkipWithError("a drag step ended the drag");
  }
  // The threshold is the point's height: a drag handler that never ran leaves it where init put it.
  if (app.Value(kPy) == 2) state.SkipWithError("the drag steps did not move the threshold");
  // The last step plotted all the samples, and a noisy curve across the box
  // inks a band far wider than a smooth one.
  if (!FindBlock(RuntimeBlockStore(app.block()), app.instance, &list, &length) || length < 2 * state.range(0))
    state.SkipWithError("the last step's display list does not hold the curve");
  if (InkInPlotBox(v.view.backing(), app.subplot(0)) < EmptyFigureInk() + 5000)
    state.SkipWithError("the drag step drew no curve");
  v.view.OnButtonUp(false);
}
BENCHMARK(BM_ViewNoisyDragStep)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A curve that doubles back, x = 10 rand(1, n), y = sin(x), each segment
// crossing a third of the columns on average, made once by the draw handler;
// thick: with the thick pen ('K'); gaps: every hundredth value missing, in red.
enum class Back { kThin, kThick, kGaps };
std::string DoublingBack(int64_t n, Back kind) {
  const std::string line = kind == Back::kThin    ? "plot(x, sin(x));\n"
                           : kind == Back::kThick ? "plot(x, sin(x), 'K');\n"
                                                  : "y = sin(x);\ny(1:100:end) = NaN;\nplot(x, y, 'r');\n";
  return "function draw(px, py)\npersistent x\nif isempty(x)\n  rand('seed', 4);\n  x = rand(1, " + std::to_string(n) +
         ") * 10;\nend\n" + line + "plot(px, py, 'o', 1);\n";
}

// The window's repaint of the curve: the display list drawn antialiased
// into the backing surface, as the desktop paints it.
void BM_ViewDoublingBackRepaint(benchmark::State& state, Back kind) {
  const int64_t n = state.range(0);
  MouseApp app(DoublingBack(n, kind).c_str(), false, {}, {}, int64_t{512} << 20);
  app.Start();
  ViewOnApp v(app);
  double* list = nullptr;
  int32_t length = 0;
  if (!FindBlock(RuntimeBlockStore(app.block()), app.instance, &list, &length) || length < 2 * n)
    state.SkipWithError("the curve is not in the display list");
  for (auto _ : state) v.view.Repaint();
  // Such segments cover most of the box between the sine's envelope and the
  // chords from its ends: tens of thousands of pixels even at 1e4.
  if (InkInPlotBox(v.view.backing(), app.subplot(0)) < EmptyFigureInk() + 50000)
    state.SkipWithError("the repaint drew no curve");
}
BENCHMARK_CAPTURE(BM_ViewDoublingBackRepaint, thin, Back::kThin)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewDoublingBackRepaint, thick, Back::kThick)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewDoublingBackRepaint, gaps, Back::kGaps)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
