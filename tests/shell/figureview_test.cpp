// The figure view on a scripted runtime: each event's runtime calls, and the
// view's reaction to each answer (capture, repaint, status text, cursor).
#include "shell/figureview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "shell/resources/resources.h"
#include "tests/shell/fakeruntime.h"
#include "tests/shell/fakeviewwindow.h"

namespace {

std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Answers each entry from its queue (0 when empty) and logs every call. An
// entry called without the screen device and a context that can measure
// text is logged with " DEAD"; ASan reports a context that was freed.
class FakeViewRuntime final : public ViewRuntime {
 public:
  // Queues are keyed by the log line's first word, so "select all 1" takes from "select". Each
  // call pops one answer, and an unscripted entry gets 0.
  std::map<std::string, std::deque<StatusCode>> answers;
  std::string statusText;     // written by drag, hover and scroll
  // When 0 or more, this value is reported as the written length whatever was copied. This lets a
  // test feed the view a length beyond its buffer.
  int32_t statusLength = -1;  // -1: the text's own length
  std::vector<std::string> log;
  // Compared by address with the screen and printer devices; the last one installed is the one in
  // use.
  const DrawingDevice* device = nullptr;
  // The last context installed. Entry measures text on it to tell a live context from a dead one.
  void* context = nullptr;
  // Run inside the next drag, as a handler's "drawnow" would.
  std::function<void()> duringDrag;

  void SetDrawingDevice(RuntimeBlock*, const DrawingDevice* d) override { device = d; }
  void SetDeviceContext(RuntimeBlock*, void* c) override { context = c; }
  StatusCode HandleMouseDown(RuntimeBlock**, int32_t, double x, double y, uint8_t shift) override {
    return Entry("down " + Num(x) + " " + Num(y) + " " + Num(shift));
  }
  // The first answer is taken before duringDrag runs. The second Entry is logged after the nested
  // work, so a context swapped by that work shows as DEAD. That Entry also pops from the "drag"
  // queue, so a second scripted drag answer would be used up here.
  StatusCode HandleMouseDrag(RuntimeBlock**, int32_t, double x, double y, uint8_t shift, char* status, int32_t size,
                             int32_t* length) override {
    StatusCode st = Entry("drag " + Num(x) + " " + Num(y) + " " + Num(shift));
    if (duringDrag) {
      duringDrag();
      Entry("drag after drawnow");
    }
    Write(status, size, length);
    return st;
  }
  StatusCode HandleMouseUp(RuntimeBlock**, int32_t, uint8_t shift) override { return Entry("up " + Num(shift)); }
  StatusCode HandleMouseOver(RuntimeBlock**, int32_t, double x, double y, uint8_t shift, char* status, int32_t size,
                             int32_t* length) override {
    StatusCode st = Entry("over " + Num(x) + " " + Num(y) + " " + Num(shift));
    Write(status, size, length);
    return st;
  }
  StatusCode HandleMouseScroll(RuntimeBlock**, int32_t, double x, double y, double dx, double dy, uint8_t shift,
                               char* status, int32_t size, int32_t* length) override {
    StatusCode st = Entry("scroll " + Num(x) + " " + Num(y) + " " + Num(dx) + " " + Num(dy) + " " + Num(shift));
    Write(status, size, length);
    return st;
  }
  // Returns nothing, yet still logs and takes an answer from the "context" queue.
  void HandleContextClick(RuntimeBlock**, int32_t, double x, double y) override {
    (void)Entry("context " + Num(x) + " " + Num(y));
  }
  // The key is logged in uppercase hex, so 'a' reads "key 61". Sixteen bytes hold "key " and eight
  // digits.
  StatusCode HandleKeyInput(RuntimeBlock**, int32_t, int32_t key, char* status, int32_t size,
                            int32_t* length) override {
    char text[16];
    std::snprintf(text, sizeof text, "key %X", static_cast<unsigned>(key));
    StatusCode st = Entry(text);
    Write(status, size, length);
    return st;
  }
  // The queued answer is the cursor kind, so an unscripted query gives kind 0.
  int32_t GetCursorKindAt(RuntimeBlock**, int32_t, double x, double y, uint8_t shift) override {
    return Entry("cursor " + Num(x) + " " + Num(y) + " " + Num(shift));
  }
  StatusCode RunIdleHandlerOnTimer(RuntimeBlock**, int32_t) override { return Entry("idle"); }
  StatusCode SetInstanceViewArea(RuntimeBlock**, int32_t, double x0, double x1, double y0, double y1) override {
    return Entry("area " + Num(x0) + " " + Num(x1) + " " + Num(y0) + " " + Num(y1));
  }
  // The device is recorded before the call is logged, so devices and log stay in the same order
  // for update, draw and subplot.
  StatusCode UpdateInstanceDisplay(RuntimeBlock**, int32_t) override {
    Device("update");
    return Entry("update");
  }
  StatusCode DrawInstance(RuntimeBlock*, int32_t) override {
    Device("draw");
    return Entry("draw");
  }
  // The pointer stays valid only until the next call, which rewrites errorText. Tests expect the
  // status text "Error N".
  const char* FormatRuntimeErrorText(RuntimeBlock*, StatusCode status) override {
    errorText = "Error " + std::to_string(status);
    return errorText.c_str();
  }
  std::string errorText;
  // Written in the order x0, x1, y0, y1. The defaults make a 120 by 60 selection.
  void GetSelectionBounds(RuntimeBlock*, int32_t, double* x0, double* x1, double* y0, double* y1) override {
    (void)Entry("bounds");
    *x0 = bounds[0], *x1 = bounds[1], *y0 = bounds[2], *y1 = bounds[3];
  }
  StatusCode DrawSelectedSubplot(RuntimeBlock**, int32_t, double x0, double x1, double y0, double y1) override {
    Device("subplot");
    return Entry("subplot " + Num(x0) + " " + Num(x1) + " " + Num(y0) + " " + Num(y1));
  }
  void InvalidateSubplotScales(RuntimeBlock*, int32_t) override { (void)Entry("scales"); }
  StatusCode SelectAllSubplots(RuntimeBlock*, int32_t, bool select) override {
    return Entry("select all " + Num(select));
  }
  // These queries answer from the flags below without logging, so they never add lines to the log.
  bool InstanceHasFigures(RuntimeBlock*, int32_t) override { return hasFigures; }
  StatusCode UndoInstanceChange(RuntimeBlock**, int32_t) override { return Entry("undo"); }
  StatusCode RedoInstanceChange(RuntimeBlock**, int32_t) override { return Entry("redo"); }
  bool CanUndoInstanceChange(RuntimeBlock*, int32_t) override { return canUndo; }
  bool CanRedoInstanceChange(RuntimeBlock*, int32_t) override { return canRedo; }

  // Answers of the Copy and Edit queries.
  double bounds[4] = {10, 130, 20, 80};
  bool hasFigures = true, canUndo = false, canRedo = false;
  // The device and its eight layout parameters at each update, draw and
  // subplot drawing: "update screen 5 0.5 2 2 1 1 8 8".
  std::vector<std::string> devices;

  // rfind at position 0 is a starts-with test, so "draw" also counts "draw DEAD" but not
  // "subplot".
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& line : log) n += line.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  // Any device other than the two known ones, null included, is labelled other. The eight
  // parameters are appended only when a device is set, the left, right, top and bottom margins
  // first.
  void Device(const std::string& entry) {
    std::string line = entry + (device == &ScreenDrawingDevice    ? " screen"
                                : device == &PrinterDrawingDevice ? " printer"
                                                                  : " other");
    if (device != nullptr) {
      for (double d : {device->marginLeft, device->marginRight, device->marginTop, device->marginBottom,
                       device->pixelsPerUnitX, device->pixelsPerUnitY, device->cellWidth, device->cellHeight})
        line += " " + Num(d);
    }
    devices.push_back(line);
  }
  StatusCode Entry(const std::string& line) {
    // A call is live only with a known device and a context on which measuring "Wg" gives a
    // positive width and height.
    bool live = (device == &ScreenDrawingDevice || device == &PrinterDrawingDevice) && context != nullptr;
    if (live) {
      double w = 0, h = 0;
      SurfaceTextExtent(reinterpret_cast<const uint8_t*>("Wg"), 2, &w, &h, context);
      live = w > 0 && h > 0;
    }
    log.push_back(live ? line : line + " DEAD");
    // operator[] makes an empty queue for an entry that was never scripted, and that queue answers
    // 0.
    std::deque<StatusCode>& q = answers[line.substr(0, line.find(' '))];
    if (q.empty()) return 0;
    StatusCode st = q.front();
    q.pop_front();
    return st;
  }
  void Write(char* status, int32_t size, int32_t* length) {
    // Copies at most size bytes and writes no terminator, so the view must rely on the reported
    // length. For example, 300 bytes into a 100-byte buffer copy 100.
    size_t n = std::min(statusText.size(), static_cast<size_t>(size));
    statusText.copy(status, n);
    *length = statusLength >= 0 ? statusLength : static_cast<int32_t>(n);
  }
};

// Each test starts with a view on a live runtime; Start rebuilds the fakes and the view for each
// case.
class FigureViewTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(true); }
  void Start(bool withRuntime) {
    // The view holds pointers to the host and the fakes. It is destroyed before the host is
    // replaced and before the fakes are reassigned at their same addresses.
    view_.reset();
    rt_ = FakeViewRuntime();
    win_ = FakeViewWindow();
    modified_ = 0;
    // A nonzero create status makes the boot fake hand back no block, and the tests treat that as
    // running without a runtime.
    boot_.createStatus = withRuntime ? 0 : 600;
    host_ = std::make_unique<HostObject>(boot_, 1 << 16, 1 << 20, 0, 2);
    FigureViewSetup setup;
    setup.host = host_.get();
    setup.runtime = &rt_;
    setup.window = &win_;
    setup.instance = [] { return 3; };
    setup.markModified = [this] { ++modified_; };
    // With offerPlots_ false, no item is added and false is returned; the context menu test then
    // expects two fewer entries.
    setup.buildPlots = [this](MenuModel* popup) {
      if (!offerPlots_) return false;
      popup->AppendItem("&Remove", 12000);
      return true;
    };
    view_ = std::make_unique<KVView>(std::move(setup));
  }
  // The logs from here on only.
  void Clear() {
    // Only the logs are emptied. Scripted answers, status text, recorded devices and the window's
    // status all stay.
    rt_.log.clear();
    win_.log.clear();
  }
  // A repaint counts as at least one DrawInstance call since the last Clear.
  bool Repainted() const { return rt_.Count("draw") > 0; }

  FakeRuntime boot_;
  FakeViewRuntime rt_;
  FakeViewWindow win_;
  std::unique_ptr<HostObject> host_;
  std::unique_ptr<KVView> view_;
  int modified_ = 0;
  // Start does not reset this, so a test that clears it keeps it cleared across restarts.
  bool offerPlots_ = true;
};

// A press answered 0 or kRepaintNeeded keeps capture, while kNotHandled and kCancelled give it up.
// Every answer except 0 repaints.
TEST_F(FigureViewTest, PressCapturesOnlyWhenTheRuntimeFollowsIt) {
  struct Case {
    StatusCode answer;
    bool captured, repainted;
  };
  const Case kCases[] = {
      {0, true, false}, {kRepaintNeeded, true, true}, {kNotHandled, false, true}, {kCancelled, false, true}};
  for (const Case& c : kCases) {
    Start(true);
    rt_.answers["down"] = {c.answer};
    view_->OnButtonDown(10, 20, false);
    EXPECT_EQ(view_->captured(), c.captured) << c.answer;
    EXPECT_EQ(Repainted(), c.repainted) << c.answer;
    EXPECT_EQ(rt_.log.front(), "down 10 20 0");
    EXPECT_GT(std::count(win_.log.begin(), win_.log.end(), "show"), 0) << "a selection mark drawn at the press shows";
    Clear();
    // A press not followed: the held button's next move is a hover.
    view_->OnMouseMove(11, 21, true, false, false);
    // The move is sent with the button held, yet it is logged as a hover when the press was not
    // followed.
    EXPECT_EQ(rt_.log.front(), c.captured ? "drag 11 21 0" : "over 11 21 0") << c.answer;
  }
}

TEST_F(FigureViewTest, DragAnswersDecideCaptureRepaintAndStatus) {
  struct Case {
    StatusCode answer;
    bool captured, repainted;
    const char* status;  // "unset": left alone
    bool paintedNow;
  };
  // Only 0 and kRepaintNeeded write the drag's status text and paint it at once. kCancelled,
  // kNotHandled and kLanguageChanged end the capture with a repaint, and kMoveSkipped changes
  // nothing on screen.
  const Case kCases[] = {
      {kMoveSkipped, true, false, "unset", false}, {0, true, false, "at 1", true},
      {kRepaintNeeded, true, true, "at 1", true},  {kCancelled, false, true, "unset", false},
      {kNotHandled, false, true, "unset", false},  {kLanguageChanged, false, true, "unset", false},
  };
  for (const Case& c : kCases) {
    Start(true);
    win_.status = "unset";
    rt_.statusText = "at 1";
    // The press takes the default answer 0, so the view is capturing when the move arrives.
    view_->OnButtonDown(1, 1, false);
    Clear();
    rt_.answers["drag"] = {c.answer};
    view_->OnMouseMove(5, 6, true, false, false);
    EXPECT_EQ(view_->captured(), c.captured) << c.answer;
    EXPECT_EQ(Repainted(), c.repainted) << c.answer;
    EXPECT_EQ(win_.status, c.status) << c.answer;
    EXPECT_EQ(std::count(win_.log.begin(), win_.log.end(), "status now") > 0, c.paintedNow) << c.answer;
    // A release is logged exactly when the drag's answer ended the capture.
    EXPECT_EQ(std::count(win_.log.begin(), win_.log.end(), "release") > 0, !c.captured) << c.answer;
    // What the runtime drew into the backing surface (a rubber band) reaches
    // the window, by a repaint or by itself.
    EXPECT_EQ(std::count(win_.log.begin(), win_.log.end(), "show") > 0, c.answer != kMoveSkipped) << c.answer;
    // A skipped move is dispatched again as a drag.
    if (c.answer == kMoveSkipped) {
      // The view is still captured after the skip, so this move is dispatched as a drag again.
      view_->OnMouseMove(7, 8, true, false, false);
      EXPECT_EQ(rt_.log.back(), "drag 7 8 0");
    }
  }
}

// The view is not restarted between cases; only the logs are cleared and the answer rescripted.
TEST_F(FigureViewTest, HoverRepaintsOrShowsOrClearsTheStatus) {
  struct Case {
    StatusCode answer;
    bool repainted;
    std::string status;
  };
  // A mouse-over handler's failure is said as the press's is.
  const Case kCases[] = {{kRepaintNeeded, true, "x=1"},
                         {0, false, "x=1"},
                         {kNotHandled, false, ""},
                         {kIllegal, false, "Error " + std::to_string(kIllegal)}};
  // kNotHandled clears the status, while kIllegal shows the formatted error text in place of the
  // runtime's text.
  for (const Case& c : kCases) {
    Clear();
    rt_.statusText = "x=1";
    rt_.answers["over"] = {c.answer};
    view_->OnMouseMove(3, 4, false, false, false);
    EXPECT_EQ(Repainted(), c.repainted) << c.answer;
    EXPECT_EQ(win_.status, c.status) << c.answer;
  }
}

TEST_F(FigureViewTest, StatusTextIsCutToTheBufferAndMadeValidUtf8) {
  rt_.statusText =
      "a\xff"
      "b";
  // The literal above is split so the hex escape takes only ff; written as one piece it would read
  // \xffb. The invalid byte is expected to be dropped, keeping a and b.
  view_->OnMouseMove(3, 4, false, false, false);
  EXPECT_EQ(win_.status, "ab");
  // A length beyond the buffer reads no further than the buffer.
  rt_.statusText = std::string(300, 'z');
  // The reported length far exceeds what Write copied, and the status is expected to stop at the
  // view's capacity.
  rt_.statusLength = 100000;
  view_->OnMouseMove(3, 4, false, false, false);
  EXPECT_EQ(win_.status, std::string(KVView::kStatusCapacity, 'z'));
}

TEST_F(FigureViewTest, WheelDeltaBecomesNotchesTowardsTheUser) {
  struct Case {
    int delta;
    const char* call;
    StatusCode answer;
    bool repainted;
  };
  // The delta becomes the fourth scroll argument as -delta/120: -120 gives 1, 240 gives -2 and 120
  // gives -1. The third argument stays 0.
  const Case kCases[] = {{-120, "scroll 7 8 0 1 0", 0, false},
                         {240, "scroll 7 8 0 -2 0", kRepaintNeeded, true},
                         {120, "scroll 7 8 0 -1 0", kNotHandled, false}};
  for (const Case& c : kCases) {
    Clear();
    rt_.statusText = "zoom";
    rt_.answers["scroll"] = {c.answer};
    view_->OnWheel(7, 8, c.delta, false);
    ASSERT_FALSE(rt_.log.empty());
    EXPECT_EQ(rt_.log.front(), c.call);
    EXPECT_EQ(Repainted(), c.repainted) << c.delta;
    EXPECT_EQ(win_.status, c.answer == kNotHandled ? "" : "zoom") << c.delta;
  }
}

// Smooth deltas add up, each whole unit comes out as -120 and the remainder is kept. For example,
// 0.6, -0.3, 0.8 sums to 0.6, 0.3 and then 1.1, giving one notch and keeping 0.1. Likewise, -0.5,
// -0.7 reaches -1.2 and gives 120, and the following 0.2 brings the remainder back to 0.
TEST(WheelNotchesTest, SmoothDeltasAddUpToWholeNotches) {
  struct Case {
    std::vector<double> deltas;
    std::vector<int> want;
  };
  const Case kCases[] = {
      {{1.0}, {-120}},
      {{-2.0}, {240}},
      {{0.4, 0.4, 0.4}, {0, 0, -120}},
      {{0.6, -0.3, 0.8}, {0, 0, -120}},
      {{-0.5, -0.7, 0.2}, {0, 120, 0}},
  };
  for (const Case& c : kCases) {
    WheelNotches wheel;
    std::vector<int> got;
    for (double d : c.deltas) got.push_back(wheel.Add(d));
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(FigureViewTest, MiddleDragIsAShiftLeftDragReleaseIncluded) {
  // Each run restarts the view and records both logs, so the two gestures are compared line for
  // line.
  auto run = [this](bool middle) {
    Start(true);
    rt_.answers["down"] = {0};
    if (middle) {
      view_->OnMiddleButtonDown(10, 10);
      view_->OnMouseMove(12, 14, false, true, false);
      view_->OnMouseMove(15, 18, false, true, false);
      view_->OnMiddleButtonUp();
    } else {
      view_->OnButtonDown(10, 10, true);
      view_->OnMouseMove(12, 14, true, false, true);
      view_->OnMouseMove(15, 18, true, false, true);
      view_->OnButtonUp(true);
    }
    return std::make_pair(rt_.log, win_.log);
  };
  auto left = run(false);
  auto middle = run(true);
  // The middle gesture must call the runtime and the window exactly as a shift left drag does,
  // ending with a shifted release.
  EXPECT_EQ(middle, left);
  EXPECT_EQ(middle.first.back(), "up 1");
  EXPECT_FALSE(view_->captured());
  // The restart before the middle run reset the count, so this one comes from the middle run's
  // release alone.
  EXPECT_EQ(modified_, 1);
  // The press, both steps and the release each show what the runtime drew
  // into the backing surface: the rubber band comes and goes on screen.
  EXPECT_EQ(std::count(left.second.begin(), left.second.end(), "show"), 4);
}

// After a press the runtime did not follow, the release sends no up and marks nothing modified.
TEST_F(FigureViewTest, ReleaseWithoutCaptureSendsNothing) {
  rt_.answers["down"] = {kNotHandled};
  view_->OnButtonDown(1, 1, false);
  Clear();
  view_->OnButtonUp(false);
  EXPECT_TRUE(rt_.log.empty());
  EXPECT_EQ(modified_, 0);
}

class FigureFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test runs in separate directories. Pointing XDG_CONFIG_HOME
    // there keeps the settings out of the user's own configuration.
    dir_ = std::filesystem::temp_directory_path() / ("figfont-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FigureFontTest, NameAndSizeComeFromThePreferences) {
  struct Case {
    const char* name;  // null: unset
    int64_t size;      // 1: unset
    const char* family;
    double pixels;
  };
  const std::string longName(40, 'F');
  // Unset values give Arial at 11 pixels. A size of -20 expects 20, 12 expects 16 and 0 expects
  // 12. Names are cut to 31 characters, so the 40-F name keeps 31.
  const Case kCases[] = {
      {nullptr, 1, "Arial", 11},
      {"Liberation Serif", -20, "Liberation Serif", 20},
      {"DejaVu Sans", 12, "DejaVu Sans", 16},
      {longName.c_str(), -11, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 11},
      // 31 characters, not 31 bytes, of a name beyond ASCII.
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3"
       "\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       -11, nullptr, 11},
      {"Arial", 0, "Arial", 12},
  };
  int serial = 0;
  for (const Case& c : kCases) {
    // Each case uses a fresh store name, so no case reads values an earlier case wrote.
    SettingsStore settings("figfont" + std::to_string(serial++));
    if (c.name != nullptr) settings.SetString("FigFontName", c.name);
    if (c.size != 1) settings.SetInteger("FigFontSize", c.size);
    FontSpec font = FigureFontFromSettings(&settings);
    if (c.family != nullptr) {
      EXPECT_EQ(font.family, c.family);
    } else {
      // Each character of this name takes two bytes, so its first 31 characters are its first 62
      // bytes.
      EXPECT_EQ(font.family, std::string(c.name).substr(0, 62));
    }
    EXPECT_DOUBLE_EQ(font.pixels, c.pixels) << font.family;
  }
}

TEST_F(FigureViewTest, SameSizeRepaintOnlyDraws) {
  view_->Repaint();
  // The first paint sets the view area to the 200 by 120 window, updates the display, then draws.
  EXPECT_EQ(rt_.log, (std::vector<std::string>{"area 0 200 0 120", "update", "draw"}));
  Clear();
  view_->Repaint();
  // With the size unchanged, only the draw is repeated.
  EXPECT_EQ(rt_.log, (std::vector<std::string>{"draw"}));
  EXPECT_EQ(win_.status, "unset") << "a whole picture leaves the status bar as it was";
  // A picture the block could not grow for says so in the status bar.
  rt_.answers["draw"].push_back(kPlotOverflow);
  // The overflow answer was queued for this paint's draw alone.
  view_->Repaint();
  EXPECT_EQ(win_.status.rfind("Error 10001: out of memory, its host limits the block to ", 0), 0u) << win_.status;
  // The draw signal at the same size only copies.
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 120);
  cairo_t* cr = cairo_create(target);
  Clear();
  view_->OnDrawSignal(cr, 200, 120);
  // At the size it was drawn at, the draw signal only copies the backing surface and calls
  // nothing.
  EXPECT_TRUE(rt_.log.empty());
  // A new size sets the view area again, then the display.
  win_.width = 300;
  // The window's width was raised first, so the view's own size query agrees with the signal's
  // 300.
  view_->OnDrawSignal(cr, 300, 120);
  EXPECT_EQ(rt_.log, (std::vector<std::string>{"area 0 300 0 120", "update", "draw"}));
  cairo_destroy(cr);
  cairo_surface_destroy(target);
}

TEST_F(FigureViewTest, CursorKindsMapToResources) {
  struct Case {
    int32_t kind;
    int cursor;  // -1: unchanged
  };
  // Kinds 15 and 10041 leave the cursor alone. The others map to the resource ids listed, with
  // kinds 0 and 8 both mapping to 0.
  const Case kCases[] = {{0, 0},    {1, 150},  {3, 154},  {7, 152}, {8, 0},
                         {10, 159}, {11, 158}, {14, 161}, {15, -1}, {10041, -1}};
  for (const Case& c : kCases) {
    Clear();
    rt_.answers["cursor"] = {c.kind};
    view_->UpdateCursor();
    // The position and shift come from the window's pointer query: 5, 6 and not held.
    EXPECT_EQ(rt_.log, (std::vector<std::string>{"cursor 5 6 0"}));
    EXPECT_EQ(win_.log, c.cursor < 0 ? std::vector<std::string>{}
                                     : std::vector<std::string>{"cursor " + std::to_string(c.cursor)})
        << c.kind;
  }
  // Shift held, then the pointer outside the view.
  Clear();
  win_.shiftHeld = true;
  view_->UpdateCursor();
  EXPECT_EQ(rt_.log, (std::vector<std::string>{"cursor 5 6 1"}));
  Clear();
  // With the pointer outside, the runtime is not asked for a kind.
  win_.pointerInside = false;
  view_->UpdateCursor();
  EXPECT_TRUE(rt_.log.empty());
}

TEST_F(FigureViewTest, ArrowsAndCharactersGoToTheKeyEntry) {
  const int32_t kArrows[] = {kKeyUp, kKeyDown, kKeyLeft, kKeyRight};
  for (int32_t key : kArrows) {
    Clear();
    // An arrow answered kRepaintNeeded asks the window to repaint later instead of drawing at
    // once.
    rt_.answers["key"] = {kRepaintNeeded};
    view_->OnArrowKey(key);
    char want[16];
    std::snprintf(want, sizeof want, "key %X", static_cast<unsigned>(key));
    EXPECT_EQ(rt_.log, (std::vector<std::string>{want}));
    EXPECT_EQ(win_.log, (std::vector<std::string>{"later"}));
  }
  struct Case {
    StatusCode answer;
    bool handled, invalidated;
  };
  // A key handler's failure is said in the status bar, and the view repaints
  // what a failed undo step rebuilt.
  const Case kCases[] = {
      {0, true, false}, {kRepaintNeeded, true, true}, {kNotHandled, false, false}, {kWrongType, false, true}};
  // 0 and kRepaintNeeded count as handled. kWrongType is not handled, yet it repaints later and
  // shows its error text.
  for (const Case& c : kCases) {
    Clear();
    win_.status = "unset";
    rt_.answers["key"] = {c.answer};
    EXPECT_EQ(view_->OnChar('a'), c.handled) << c.answer;
    EXPECT_EQ(rt_.log, (std::vector<std::string>{"key 61"}));
    EXPECT_EQ(win_.log.size(), c.invalidated ? 1u : 0u) << c.answer;
    EXPECT_EQ(win_.status == "Error " + std::to_string(kWrongType), c.answer == kWrongType) << win_.status;
  }
}

TEST_F(FigureViewTest, TimerRunsIdleWorkAndRepaintsOnRequest) {
  // With no answer queued, only the idle call is made.
  view_->OnTimer();
  EXPECT_EQ(rt_.log, (std::vector<std::string>{"idle"}));
  Clear();
  rt_.answers["idle"] = {kRepaintNeeded};
  view_->OnTimer();
  EXPECT_EQ(rt_.log.front(), "idle");
  EXPECT_TRUE(Repainted());
}

// Between calls the runtime holds the view's resting context, which measures
// on a surface of its own: never a paint's context that is gone.
TEST_F(FigureViewTest, EveryCallHasTheDeviceAndALiveContextThenTheRestingOne) {
  // Each scripted answer asks for a repaint, so paints run nested inside the press, the drag and
  // the timer.
  rt_.statusText = "s";
  rt_.answers["down"] = {kRepaintNeeded};
  rt_.answers["drag"] = {kRepaintNeeded};
  rt_.answers["idle"] = {kRepaintNeeded};
  const std::function<void()> kEvents[] = {
      [&] { view_->Repaint(); },
      [&] { view_->OnButtonDown(4, 4, false); },
      [&] { view_->OnMouseMove(5, 5, true, false, false); },
      [&] { view_->OnButtonUp(false); },
      [&] { view_->OnMouseMove(6, 6, false, false, false); },
      [&] { view_->OnWheel(6, 6, 120, false); },
      [&] { view_->OnArrowKey(kKeyUp); },
      [&] { (void)view_->OnChar('x'); },
      [&] { view_->UpdateCursor(); },
      [&] { view_->OnTimer(); },
      [&] { view_->OnContextMenu(6, 6); },
  };
  // The resting context is taken after the first event. Every later event must leave the runtime
  // holding that same context.
  void* resting = nullptr;
  for (const auto& event : kEvents) {
    event();
    if (resting == nullptr) resting = rt_.context;
    EXPECT_EQ(rt_.context, resting) << rt_.log.back();
  }
  ASSERT_NE(resting, nullptr);
  double w = 0, h = 0;
  // The resting context can measure text on its own.
  SurfaceTextExtent(reinterpret_cast<const uint8_t*>("Wg"), 2, &w, &h, resting);
  EXPECT_GT(w, 0);
  for (const std::string& line : rt_.log) EXPECT_EQ(line.find("DEAD"), std::string::npos) << line;
  // Each event made at least one logged call, so the DEAD check covers every event.
  EXPECT_GE(rt_.log.size(), std::size(kEvents));
}

TEST_F(FigureViewTest, DrawnowInsideADragLeavesTheDragItsContext) {
  rt_.answers["down"] = {0};
  view_->OnButtonDown(1, 1, false);
  // The drag's handler runs a full paint before the drag returns.
  rt_.duringDrag = [this] { view_->Repaint(); };
  view_->OnMouseMove(2, 2, true, false, false);
  // Logged without " DEAD": the drag's context came back after the paint.
  EXPECT_EQ(rt_.log.back(), "drag after drawnow");
}

TEST_F(FigureViewTest, ContextMenuSelectsThenOffersPlots) {
  view_->OnContextMenu(30, 40);
  EXPECT_EQ(rt_.log, (std::vector<std::string>{"context 30 40"}));
  ASSERT_EQ(win_.log, (std::vector<std::string>{"menu"}));
  // The menu starts with the Plots entry and a separator, and it holds command 10030 among the
  // rest.
  ASSERT_GE(win_.shownMenu.Count(), 3);
  EXPECT_EQ(win_.shownMenu.At(0)->text, "&Plots");
  EXPECT_TRUE(win_.shownMenu.At(1)->separator);
  EXPECT_NE(win_.shownMenu.FindCommand(10030), nullptr);
  const int full = win_.shownMenu.Count();
  offerPlots_ = false;
  Clear();
  view_->OnContextMenu(30, 40);
  // Without plots, both the Plots entry and its separator are gone.
  EXPECT_EQ(win_.shownMenu.Count(), full - 2);
  EXPECT_EQ(win_.shownMenu.FindByText("&Plots"), -1);
}

TEST_F(FigureViewTest, WithoutARuntimeNothingIsCalled) {
  Start(false);
  view_->OnButtonDown(1, 1, false);
  EXPECT_FALSE(view_->captured());
  // The press draws only the background, and there is no capture without a runtime.
  EXPECT_EQ(win_.log, (std::vector<std::string>{"show"}));  // the background alone
  win_.status = "old";
  view_->OnMouseMove(2, 2, false, false, false);
  // A hover without a runtime clears the status.
  EXPECT_EQ(win_.status, "");
  EXPECT_FALSE(view_->OnChar('a'));
  view_->OnWheel(1, 1, 120, false);
  view_->OnTimer();
  view_->UpdateCursor();
  EXPECT_TRUE(rt_.log.empty());
}

// The picture's size from PNG bytes; 0 x 0 when they do not decode.
void PngSize(const std::string& png, int* width, int* height, int* opaque = nullptr) {
  // Tracks how far the stream has read through the bytes.
  struct Reader {
    const std::string* bytes;
    size_t at;
  } reader{&png, 0};
  // The unary plus turns the captureless lambda into the plain function pointer cairo expects.
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
      +[](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        // A request for more bytes than remain fails the read, so truncated data yields a 0 by 0
        // size. at never passes the size, so the subtraction cannot wrap.
        if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  *width = *height = 0;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    *width = cairo_image_surface_get_width(image);
    *height = cairo_image_surface_get_height(image);
    if (opaque != nullptr) {
      *opaque = 0;
      // Flushed before its pixels are read directly.
      cairo_surface_flush(image);
      const unsigned char* data = cairo_image_surface_get_data(image);
      const int stride = cairo_image_surface_get_stride(image);
      // Counts the pixels whose top byte of the 32-bit value is nonzero.
      for (int y = 0; y < *height; ++y)
        for (int x = 0; x < *width; ++x)
          *opaque += (reinterpret_cast<const uint32_t*>(data + y * stride)[x] >> 24) != 0;
    }
  }
  // Destroyed on failure too, since cairo hands back an error surface rather than null.
  cairo_surface_destroy(image);
}

// Half the height of "0" in a font, as the copy's character cell.
int HalfZeroHeight(const FontSpec& font) {
  // A 1 by 1 surface is enough, since only a measurement is taken.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  DrawingContext dc(surface);
  cairo_surface_destroy(surface);
  dc.SetFont(font);
  double w = 0, h = 0;
  dc.MeasureText(reinterpret_cast<const uint8_t*>("0"), 1, &w, &h);
  // The height is truncated before the integer division, so 17.6 becomes 17 and then 8.
  return static_cast<int>(h) / 2;
}

TEST_F(FigureViewTest, CopyDrawsTheSelectionWithTheCopyParametersThenPutsTheWindowsLayoutBack) {
  // The first paint sets the window's layout, so the copy has a layout to put back.
  view_->Repaint();
  Clear();
  rt_.devices.clear();
  view_->OnEditCopy();
  const std::string cell = Num(HalfZeroHeight(FigureFontFromSettings(nullptr)));
  // The copy reads the bounds, then lays out and draws the 120 by 60 selection (130 - 10 by 80 -
  // 20). It then sets the 200 by 120 window area and updates again.
  EXPECT_EQ(rt_.log, (std::vector<std::string>{"bounds", "area 0 190 0 114", "update", "subplot 0 120 0 60",
                                               "area 0 200 0 120", "update"}));
  // The copy's character cell is half the height of 0 in the figure font, against 8 on screen.
  const std::string copying = " screen 5 0.5 1.5 1.3 1 1 " + cell + " " + cell;
  EXPECT_EQ(rt_.devices,
            (std::vector<std::string>{"update" + copying, "subplot" + copying, "update screen 5 0.5 2 2 1 1 8 8"}));
  ASSERT_EQ(win_.log, (std::vector<std::string>{"later", "picture"}));
  int w = 0, h = 0, opaque = 0;
  PngSize(win_.png, &w, &h, &opaque);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 60);
  // Every pixel of the 120 by 60 image is expected to be opaque.
  EXPECT_EQ(opaque, w * h) << "the background fills the picture, as on the screen";
  // The SVG size is three quarters of the pixel size, so 120 by 60 pixels give 90 by 45 points.
  EXPECT_NE(win_.svg.find("width=\"90pt\" height=\"45pt\""), std::string::npos) << win_.svg.substr(0, 300);

  // The next paint: the same size, so no new layout, and the paint's
  // parameters.
  Clear();
  rt_.devices.clear();
  view_->Repaint();
  // Because the copy put the window area back, the next paint only draws, using the paint's
  // parameters.
  EXPECT_EQ(rt_.log, (std::vector<std::string>{"draw"}));
  EXPECT_EQ(rt_.devices, (std::vector<std::string>{"draw screen 5 0.5 2 2 1 1 8 8"}));
}

// Wherever the view runs handlers (a size change's resize handlers, a copy's
// or a page's layout and drawing, an undo or redo step's draw handlers),
// their failure is said in the status bar.
TEST_F(FigureViewTest, AHandlersFailureIsSaidWhereverTheViewRunsIt) {
  struct Case {
    const char* entry;
    std::function<void(KVView&)> act;
  };
  const auto copy = [](KVView& v) { v.OnEditCopy(); };
  const auto print = [](KVView& v) { v.OnFilePrint(false); };
  // Each row makes one entry fail with kUserError on a fresh view.
  const Case kCases[] = {
      {"area", [](KVView& v) { v.Repaint(); }},
      {"area", copy},
      {"update", copy},
      {"subplot", copy},
      {"area", print},
      {"update", print},
      {"undo", [](KVView& v) { v.OnEditUndo(); }},
      {"redo", [](KVView& v) { v.OnEditRedo(); }},
  };
  for (const Case& c : kCases) {
    Start(true);
    rt_.answers[c.entry] = {kUserError};
    c.act(*view_);
    EXPECT_EQ(win_.status, "Error " + std::to_string(kUserError)) << c.entry;
  }
  // An undo step whose draw handler failed shows what the rebuild drew.
  Start(true);
  rt_.answers["undo"] = {kUserError};
  view_->OnEditUndo();
  EXPECT_EQ(win_.log, (std::vector<std::string>{"later"}));
}

TEST_F(FigureViewTest, CopySizeFollowsTheSelectionBounds) {
  struct Case {
    double bounds[4];
    int width, height;
  };
  const double nan = std::nan("");
  // Reversed bounds give the same 120 by 60, and bounds 0.2 by 0 still give a 1 by 1 picture. A
  // NaN width with a 1e12 height gives 1 by 16384.
  const Case kCases[] = {
      {{10, 130, 20, 80}, 120, 60},
      {{130, 10, 80, 20}, 120, 60},    // bounds the wrong way round
      {{5, 5.2, 7, 7}, 1, 1},          // an empty selection still makes a picture
      {{nan, 10, 0, 1e12}, 1, 16384},  // no room for the absurd
  };
  for (const Case& c : kCases) {
    // Only the bounds change between cases; the same view makes every copy.
    std::copy(std::begin(c.bounds), std::end(c.bounds), rt_.bounds);
    view_->OnEditCopy();
    int w = 0, h = 0;
    PngSize(win_.png, &w, &h);
    EXPECT_EQ(w, c.width) << c.bounds[0] << " " << c.bounds[1];
    EXPECT_EQ(h, c.height) << c.bounds[2] << " " << c.bounds[3];
  }
}

TEST_F(FigureViewTest, CopyTakesTheFigureFontFromTheSettingsAsTheyAreNow) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("copyfont-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  // The variable was set just above, so this store lives in the temporary directory.
  SettingsStore settings("copyfont");
  // The font is changed after OnCreate, so the copy must read the settings at copy time to see it.
  view_->OnCreate(&settings);
  settings.SetString("FigFontName", "DejaVu Serif");
  settings.SetInteger("FigFontSize", -30);
  rt_.devices.clear();
  view_->OnEditCopy();
  const int cell = HalfZeroHeight(FigureFontSpec("DejaVu Serif", -30));
  // The two fonts give different cells, so the check can tell the new font from the default.
  EXPECT_GT(cell, HalfZeroHeight(FigureFontSpec("Arial", -11)));
  ASSERT_FALSE(rt_.devices.empty());
  EXPECT_EQ(rt_.devices.front(), "update screen 5 0.5 1.5 1.3 1 1 " + Num(cell) + " " + Num(cell));
  std::filesystem::remove_all(dir);
}

TEST_F(FigureViewTest, CopyWithoutARuntimeGivesAnEmptyHundredPixelPicture) {
  Start(false);
  view_->OnEditCopy();
  EXPECT_TRUE(rt_.log.empty());
  int w = 0, h = 0, opaque = -1;
  PngSize(win_.png, &w, &h, &opaque);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 100);
  // No pixel is opaque, and the SVG is 75 points square, three quarters of 100.
  EXPECT_EQ(opaque, 0) << "nothing drawn";
  EXPECT_NE(win_.svg.find("width=\"75pt\" height=\"75pt\""), std::string::npos);
}

TEST_F(FigureViewTest, EditCommandsFollowTheRuntimesStatesAndAnswers) {
  struct Case {
    bool runtime, figures, undo, redo;
  };
  // The last case has no runtime, so Select All, Undo and Redo are expected disabled whatever the
  // flags. Copy is expected enabled in every case.
  const Case kCases[] = {{true, true, true, false}, {true, false, false, true}, {false, true, true, true}};
  for (const Case& c : kCases) {
    Start(c.runtime);
    rt_.hasFigures = c.figures, rt_.canUndo = c.undo, rt_.canRedo = c.redo;
    CommandRouter router;
    view_->RegisterCommands(router);
    EXPECT_EQ(router.Query(cmd::kSelectAll).enabled, c.runtime && c.figures) << c.runtime;
    EXPECT_EQ(router.Query(cmd::kUndo).enabled, c.runtime && c.undo) << c.runtime;
    EXPECT_EQ(router.Query(cmd::kRedo).enabled, c.runtime && c.redo) << c.runtime;
    EXPECT_TRUE(router.Query(cmd::kCopy).enabled);
  }

  // Undo and redo invalidate after a step only; Select All shows the marks
  // it drew, or repaints when it could not draw them.
  struct Answer {
    int32_t id;
    const char* entry;
    StatusCode answer;
    std::vector<std::string> window;
  };
  // Undo and redo ask for a later repaint only when answered kRepaintNeeded. Select All always
  // shows, and draws again only on kRepaintNeeded.
  const Answer kAnswers[] = {
      {cmd::kUndo, "undo", kRepaintNeeded, {"later"}}, {cmd::kUndo, "undo", 0, {}},
      {cmd::kRedo, "redo", kRepaintNeeded, {"later"}}, {cmd::kRedo, "redo", 0, {}},
      {cmd::kSelectAll, "select", 0, {"show"}},        {cmd::kSelectAll, "select", kRepaintNeeded, {"show"}},
  };
  for (const Answer& a : kAnswers) {
    Start(true);
    CommandRouter router;
    view_->RegisterCommands(router);
    // Set after Start so both commands are enabled when dispatched.
    rt_.canUndo = rt_.canRedo = true;
    rt_.answers[a.entry] = {a.answer};
    ASSERT_TRUE(router.Dispatch(a.id));
    EXPECT_EQ(win_.log, a.window) << a.entry << " " << a.answer;
    EXPECT_EQ(rt_.log.front(), a.id == cmd::kSelectAll ? "select all 1" : a.entry);
    EXPECT_EQ(Repainted(), a.id == cmd::kSelectAll && a.answer == kRepaintNeeded) << a.entry << " " << a.answer;
  }
}

TEST_F(FigureViewTest, PrintDrawsThePageOnThePrinterDeviceAndTheNextPaintSetsTheWindowsAreaAgain) {
  CommandRouter router;
  view_->RegisterCommands(router);
  view_->Repaint();
  Clear();
  rt_.devices.clear();
  ASSERT_TRUE(router.Dispatch(cmd::kPrint));
  // Scales are invalidated before the page layout, before its draw and after it. The page is laid
  // out at the window's 850 by 1100 page size.
  EXPECT_EQ(rt_.log, (std::vector<std::string>{"scales", "area 0 850 0 1100", "update", "scales", "draw", "scales"}));
  EXPECT_EQ(rt_.devices, (std::vector<std::string>{"update printer 5 0.5 1.5 1.5 1 1 24 24",
                                                   "draw printer 5 0.5 1.5 1.5 1 1 24 24"}));
  // The window prints first, then a later repaint brings the screen back.
  EXPECT_EQ(win_.log, (std::vector<std::string>{"print", "later"}));
  EXPECT_EQ(rt_.device, &ScreenDrawingDevice) << "the printer is not left installed";

  Clear();
  view_->Repaint();
  // After the page, the next paint sets the window's area again.
  EXPECT_EQ(rt_.log, (std::vector<std::string>{"area 0 200 0 120", "update", "draw"}));

  Clear();
  ASSERT_TRUE(router.Dispatch(cmd::kPrintPreview));
  EXPECT_EQ(win_.log, (std::vector<std::string>{"preview", "later"}));
  // FakeViewWindow::Print freed the page's surface and context before returning. This call is
  // logged live only if the view put its resting context back.
  view_->OnTimer();
  EXPECT_EQ(rt_.log.back(), "idle") << "a live context after the page has gone";
}

}  // namespace
