// The figure view in the main frame on a real X server, over the linked
// runtime and the demonstration application (a curve and a draggable point):
// the first paint, a drag of the point by xdotool, and the context menu.
#include "shell/figureview.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "corelib/corelib.h"
#include "shell/document.h"
#include "shell/documentwindows.h"
#include "shell/mainframe.h"
#include "shell/resources/resources.h"
#include "shell/runtimeapi.h"
#include "tests/gui/guiharness.h"
#include "tests/gui/widgets.h"
#include "tests/runtime/demoimage.h"
#include "tests/shell/containerbytes.h"
#include "tools/consolenatives.h"

namespace {

// Tests the figure view in the main frame on a real X server, driving the pointer with xdotool and
// checking screenshots. SetUp builds a host over the linked runtime, installs the core library and
// host natives, wires document, view window and view, opens the frame, then loads the
// demonstration application from a temporary container file and waits for a fresh paint. The
// helpers read a runtime variable by id (kPx and kPy hold the point's x and y), map data
// coordinates to screen pixels through the first subplot, and count dark pixels in a square.
// TearDown detaches the view from the windows, then destroys members in reverse order of
// construction.
constexpr int32_t kPx = 200, kPy = 201;

class FigureViewGuiTest : public GuiTest {
 protected:
  void SetUp() override {
    host_ = std::make_unique<ShellHostObject>(linked_, 4 << 20, 64 << 20, 0, 2);
    ASSERT_EQ(host_->creationStatus(), kOk);
    MainFrame::Setup setup;
    setup.host = host_.get();
    setup.router = &router_;
    setup.title = "Figure view test";
    // The frame outlives view_ during TearDown, so a paint that arrives after view_ is reset must
    // skip the view but still count.
    setup.drawView = [this](cairo_t* cr, int width, int height) {
      if (view_) view_->OnDrawSignal(cr, width, height);
      ++paints_;
    };
    setup.renderView = [this] {
      if (view_) view_->Repaint();
    };
    frame_ = std::make_unique<MainFrame>(std::move(setup));
    // The drag handler's status text goes through this bar; TearDown clears it before the frame is
    // destroyed so the host keeps no pointer to a dead frame.
    host_->SetStatusBar(frame_.get());
    // The same native numbers as the host that wrote the image.
    ASSERT_EQ(InstallCoreLibrary(RuntimeEngine(host_->runtime()), GetCoreLibraryTable()), kOk);
    ASSERT_EQ(host_->InstallHostNatives({DesktopConsoleHooks(), &ReadSourceFile, frame_.get(), true}), kOk);
    windows_ = std::make_unique<FrameDocumentWindows>(*frame_);
    doc_ = std::make_unique<KVDoc>(*host_, figures_, *windows_, nullptr, nullptr);
    doc_->RegisterCommands(router_);
    // The window asks for the view through a lambda because view_ is only created further down.
    viewWindow_ = gui::MakeFigureViewWindow(frame_->window(), [this] { return view_.get(); });
    FigureViewSetup view;
    view.host = host_.get();
    view.runtime = &viewRuntime_;
    view.window = viewWindow_.get();
    // Evaluated on each call, so the view sees the instance id that the application load sets, not
    // the one at setup.
    view.instance = [this] { return doc_->instanceId(); };
    view.markModified = [this] { doc_->SetModifiedFlag(true); };
    // Returns false without building anything when the runtime reports the option off; otherwise
    // the plot choices use the two command ids starting at kRemovePlot.
    view.buildPlots = [this](MenuModel* popup) {
      const int32_t inst = doc_->instanceId();
      return figures_.IsUserInterfaceOptionEnabled(host_->runtime(), inst, 4) &&
             doc_->menus().BuildPlotChoiceMenu(inst, popup, cmd::kRemovePlot, cmd::kRemovePlot + 1);
    };
    view_ = std::make_unique<KVView>(std::move(view));
    view_->OnCreate(nullptr);
    windows_->SetFigureView(view_.get());

    frame_->Open();
    ASSERT_TRUE(WaitUntil([this] { return Viewable(frame_->window().XWindowId()) && paints_ > 0; },
                          "the frame on the screen, its view painted"));
    DemoLayout demo;
    // LoadEmbeddedApplication takes a path, so the container bytes go through a unique temporary
    // file; mkstemp rewrites the XXXXXX in path in place.
    const std::vector<uint8_t> bytes = BuildContainer("EXE", "Application: demo", DemoImage(&demo, true));
    char path[] = "/tmp/rvo-figureview-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    const bool loaded = doc_->LoadEmbeddedApplication(path);
    // Removed before the assertion so a failed load leaves no file behind.
    std::remove(path);
    ASSERT_TRUE(loaded);
    // The application came after the view's first paint.
    const int painted = paints_;
    view_->ForgetSize();
    view_->Repaint();
    // The image was saved in another mouse mode.
    ASSERT_TRUE(router_.Dispatch(cmd::kManipulate));
    ASSERT_TRUE(WaitUntil([&] { return paints_ > painted; }, "the view painted the application"));
  }
  void TearDown() override {
    windows_->SetFigureView(nullptr);
    view_.reset();
    viewWindow_.reset();
    doc_.reset();
    windows_.reset();
    host_->SetStatusBar(nullptr);
    frame_.reset();
    Settle();
  }

  // Yields NaN when the variable can't be read or has no cells, so checks such as Value(kPx) > 1
  // fail instead of passing on garbage. A readable value is copied onto the engine stack and
  // popped as a real scalar.
  double Value(int32_t id) {
    int32_t cells = 0;
    const double* data = nullptr;
    double v = NAN;
    RuntimeBlock* block = host_->runtime();
    EngineContext* ctx = RuntimeEngine(block);
    if (ReadVariable(RuntimeVariableStore(block), doc_->instanceId(), 0, id, &cells, &data) == kOk && cells > 0 &&
        PushCopiedValue(ctx, data) == kOk) {
      EXPECT_EQ(PopRealScalar(ctx, &v), kOk);
    }
    return v;
  }
  // A data point's place on the screen, in the view's first subplot.
  void ScreenPoint(double x, double y, int* sx, int* sy) {
    const SubplotRecord* s = &FindInstanceRecord(host_->runtime(), doc_->instanceId())->subplots[0];
    double px = 0, py = 0;
    // DataToPixel gives pixels inside the drawing area; adding the area's root origin turns them
    // into the screen coordinates that xdotool and the screenshots use, rounded to the nearest
    // pixel.
    DataToPixel(s, &x, &y, nullptr, 1, &px, &py, nullptr);
    auto* area = static_cast<GtkWidget*>(frame_->window().ViewWidget());
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
    *sx = ox + static_cast<int>(std::lround(px));
    *sy = oy + static_cast<int>(std::lround(py));
  }
  // Counts a (2r+1)-square: with r = 5 that is 11 by 11 = 121 pixels, of which the tests want more
  // than 6 dark.
  static int DarkAround(const Screenshot& shot, int x, int y, int r) {
    return shot.Count(x - r, y - r, x + r + 1, y + r + 1, IsDark);
  }

  LinkedRuntime linked_;
  LinkedFigureRuntime figures_;
  LinkedViewRuntime viewRuntime_;
  std::unique_ptr<ShellHostObject> host_;
  CommandRouter router_;
  std::unique_ptr<MainFrame> frame_;
  std::unique_ptr<FrameDocumentWindows> windows_;
  std::unique_ptr<KVDoc> doc_;
  std::unique_ptr<ViewWindow> viewWindow_;
  std::unique_ptr<KVView> view_;
  int paints_ = 0;
};

TEST_F(FigureViewGuiTest, TheFirstPaintShowsTheCurveAndThePoint) {
  EXPECT_EQ(Value(kPx), 1) << "the init handler ran";
  int x = 0, y = 0;
  ScreenPoint(1, 2, &x, &y);
  int cx = 0, cy = 0;
  // 1.5 and 2.25 lie on the curve y = x * x (the same curve the next test samples), while the
  // point at (1, 2) lies off it.
  ScreenPoint(1.5, 2.25, &cx, &cy);
  Screenshot shot = ShootUntil("first_paint", [&](const Screenshot& s) { return DarkAround(s, x, y, 5) > 6; });
  EXPECT_GT(DarkAround(shot, x, y, 5), 6) << "the point's marker " << shot.path;
  EXPECT_GT(DarkAround(shot, cx, cy, 2), 0) << "the curve at x = 1.5 " << shot.path;
}

// The window draws the slanted curve and the marker antialiased, while the
// frame and its ticks stay on whole pixels.
TEST_F(FigureViewGuiTest, TheCurveIsSmoothAndTheFrameCrisp) {
  // A grey between the black ink and the light backgrounds: a pixel the
  // ink covers in part.
  const auto partly = [](uint32_t rgb) {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // Each channel between 20 and 215 excludes both pure ink and the light backgrounds, leaving
    // only blended edge pixels.
    return r >= 20 && r <= 215 && g >= 20 && g <= 215 && b >= 20 && b <= 215;
  };
  int px = 0, py = 0;
  ScreenPoint(1, 2, &px, &py);
  Screenshot shot = ShootUntil("smooth", [&](const Screenshot& s) { return DarkAround(s, px, py, 5) > 6; });
  int curve = 0;
  // Nine samples, x = 1.1 to about 1.9, each counting a 7-by-7 box around the curve.
  for (double x = 1.1; x < 1.95; x += 0.1) {
    int sx = 0, sy = 0;
    ScreenPoint(x, x * x, &sx, &sy);
    curve += shot.Count(sx - 3, sy - 3, sx + 4, sy + 4, partly);
  }
  EXPECT_GT(curve, 10) << "the curve has no antialiased pixels " << shot.path;
  EXPECT_GT(shot.Count(px - 5, py - 5, px + 6, py + 6, partly), 2) << "the marker " << shot.path;

  const SubplotRecord* s = &FindInstanceRecord(host_->runtime(), doc_->instanceId())->subplots[0];
  auto* area = static_cast<GtkWidget*>(frame_->window().ViewWidget());
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
  // plotRect holds the x edges in [0], [1] and the y edges in [2], [3] in either order, hence min
  // and max; the 30-pixel inset keeps the corners out of the count.
  const int left = ox + static_cast<int>(std::min(s->plotRect[0], s->plotRect[1])) + 30;
  const int right = ox + static_cast<int>(std::max(s->plotRect[0], s->plotRect[1])) - 30;
  const int top = oy + static_cast<int>(std::min(s->plotRect[2], s->plotRect[3]));
  // The top edge with its ticks: black, white and the window's grey only.
  EXPECT_EQ(shot.Count(left, top - 3, right, top + 4, partly), 0) << shot.path;
  // At least one pure black pixel per column on average: a crisp edge fills a whole row.
  EXPECT_GE(shot.Count(left, top - 3, right, top + 4, [](uint32_t rgb) { return rgb == 0; }), right - left)
      << "the frame's edge " << shot.path;
}

TEST_F(FigureViewGuiTest, ADragMovesThePoint) {
  int x = 0, y = 0;
  ScreenPoint(1, 2, &x, &y);
  Screenshot before = ShootUntil("before_drag", [&](const Screenshot& s) { return DarkAround(s, x, y, 5) > 6; });
  ASSERT_GT(DarkAround(before, x, y, 5), 6) << before.path;

  // The first step moves only 10 pixels with pauses around it, so the press and the move arrive as
  // separate events.
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "sleep", "0.1", "mousemove",
                     std::to_string(x + 10), std::to_string(y), "sleep", "0.1"}),
            0);
  ASSERT_TRUE(PumpUntil([&] { return Value(kPx) > 1; })) << "the handler saw the first step";
  // The drag handler writes the point's place as the status text.
  const auto placeText = [&] {
    char text[64];
    std::snprintf(text, sizeof text, "x %.2f y %.2f", Value(kPx), Value(kPy));
    return std::string(text);
  };
  EXPECT_TRUE(PumpUntil([&] { return frame_->window().StatusText(0) == placeText(); }))
      << "after the first step: " << frame_->window().StatusText(0);
  const std::string first = frame_->window().StatusText(0);
  std::vector<std::string> steps;
  // Steps k = 2 to 6 end at x + 60, y + 24, the place the point's new screen position is checked
  // against below.
  for (int k = 2; k <= 6; ++k) {
    steps.insert(steps.end(), {"mousemove", std::to_string(x + 10 * k), std::to_string(y + 4 * k), "sleep", "0.05"});
  }
  ASSERT_EQ(Xdotool(steps), 0);
  EXPECT_TRUE(PumpUntil([&] { return frame_->window().StatusText(0) == placeText(); }))
      << "after the last step: " << frame_->window().StatusText(0);
  EXPECT_NE(frame_->window().StatusText(0), first) << "the text followed the point";
  ASSERT_EQ(Xdotool({"mouseup", "1"}), 0);
  EXPECT_TRUE(PumpUntil([&] { return !view_->captured(); })) << "the release ended the drag";
  const double px = Value(kPx), py = Value(kPy);
  EXPECT_GT(px, 1.1);
  // Screen y grows downward, so the downward drag lowers the data y below its start of 2.
  EXPECT_LT(py, 2) << "dragged down the screen";

  int nx = 0, ny = 0;
  ScreenPoint(px, py, &nx, &ny);
  EXPECT_NEAR(nx, x + 60, 2);
  EXPECT_NEAR(ny, y + 24, 2);
  Screenshot after = ShootUntil("after_drag", [&](const Screenshot& s) { return DarkAround(s, nx, ny, 5) > 6; });
  EXPECT_GT(DarkAround(after, nx, ny, 5), 6) << after.path;
  // The old place darkens less than before the drag: the marker no longer sits there.
  EXPECT_LT(DarkAround(after, x, y, 5), DarkAround(before, x, y, 5)) << "the old place is clear " << after.path;
  EXPECT_TRUE(doc_->IsModified());
}

// The runtime draws the zoom's rubber band into the backing surface at each
// step; the window must show it while the button is still held.
TEST_F(FigureViewGuiTest, TheZoomRubberBandShowsWhileTheButtonIsHeld) {
  // The mode after Manipulate, whose hover prompt the next test expects to read "Zoom".
  ASSERT_TRUE(router_.Dispatch(cmd::kManipulate + 1));
  const SubplotRecord* s = &FindInstanceRecord(host_->runtime(), doc_->instanceId())->subplots[0];
  auto* area = static_cast<GtkWidget*>(frame_->window().ViewWidget());
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
  const double left = std::min(s->plotRect[0], s->plotRect[1]), top = std::min(s->plotRect[2], s->plotRect[3]);
  const double width = std::fabs(s->plotRect[1] - s->plotRect[0]), height = std::fabs(s->plotRect[3] - s->plotRect[2]);
  // The band starts 15% into the plot and spans 40% of its width and 30% of its height; with a
  // width of 400 pixels, x0 = left + 60 and x1 = x0 + 160.
  const int x0 = ox + static_cast<int>(left + 0.15 * width), y0 = oy + static_cast<int>(top + 0.15 * height);
  const int x1 = x0 + static_cast<int>(0.4 * width), y1 = y0 + static_cast<int>(0.3 * height);
  // Dark pixels along the band's top and bottom edges, off its corners; the
  // band is dotted, so a drawn one darkens every other pixel of each edge.
  auto edges = [&](const Screenshot& shot) {
    // Each edge is counted over three rows and with 10 pixels cut off at each end.
    return shot.Count(x0 + 10, y0 - 1, x1 - 10, y0 + 2, IsDark) + shot.Count(x0 + 10, y1 - 1, x1 - 10, y1 + 2, IsDark);
  };
  int px = 0, py = 0;
  ScreenPoint(1, 2, &px, &py);
  const Screenshot before =
      ShootUntil("before_band", [&](const Screenshot& shot) { return DarkAround(shot, px, py, 5) > 6; });
  // Half of one edge's length on top of the existing darkness: with x1 - x0 = 160, 70 more dark
  // pixels than before are needed, which a dotted band on both edges exceeds.
  const int drawn = edges(before) + (x1 - x0 - 20) / 2;
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1", "sleep", "0.1", "mousemove",
                     std::to_string(x0 + 5), std::to_string(y0 + 5), "sleep", "0.1", "mousemove", std::to_string(x1),
                     std::to_string(y1)}),
            0);
  // Shot while the button is still down, before the mouseup below.
  const Screenshot during = ShootUntil("rubber_band", [&](const Screenshot& shot) { return edges(shot) > drawn; });
  EXPECT_GT(edges(during), drawn) << "no band on the screen " << during.path;
  ASSERT_EQ(Xdotool({"mouseup", "1"}), 0);
  EXPECT_TRUE(PumpUntil([&] { return !view_->captured(); }));
}

TEST_F(FigureViewGuiTest, HoverShowsTheRuntimesStatusText) {
  ASSERT_TRUE(router_.Dispatch(cmd::kManipulate + 1));
  int x = 0, y = 0;
  // Hovering inside the plot in this mode is enough for the runtime to set its status text; no
  // button is pressed.
  ScreenPoint(0.5, 3, &x, &y);
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "mousemove",
                     std::to_string(x + 5), std::to_string(y)}),
            0);
  EXPECT_TRUE(PumpUntil([this] {
    return frame_->window().StatusText(0) == "Zoom (hold down the Shift key to zoom out)";
  })) << frame_->window().StatusText(0);
}

TEST_F(FigureViewGuiTest, ARightClickOpensTheContextMenuWithPlots) {
  int x = 0, y = 0;
  ScreenPoint(1.0, 0.5, &x, &y);
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "3"}), 0);
  // The menu bar has a "&Plots" of its own: the context menu is the menu
  // that holds "Locked Scale".
  ASSERT_TRUE(WaitForMenuItem("_Locked Scale", 0));
  // The Locked Scale item's enclosing GtkMenu is the context popup, so the "_Plots" lookup stays
  // inside it instead of hitting the menu bar's own Plots.
  GtkWidget* menu = gtk_widget_get_ancestor(FindShownMenuItem("_Locked Scale"), GTK_TYPE_MENU);
  Screenshot shot = Shoot("context_menu");
  EXPECT_NE(FindShownMenuItemIn(menu, "_Plots"), nullptr) << "no \"&Plots\" in the context menu " << shot.path;
  ASSERT_EQ(Xdotool({"key", "Escape"}), 0);
  // Escape must leave no Locked Scale item shown, so the popup closed without running a command.
  EXPECT_TRUE(WaitUntil([] { return FindShownMenuItem("_Locked Scale") == nullptr; }, "Escape closed the menu"));
}

}  // namespace
