// The whole program on a real X server: the application object started on
// korvatil-demo, and on copies of korvatil with test applications attached
// where a case needs handlers of its own (a long loop, "quit"). Each test
// has its own preference and data folders.
#include "shell/app.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/hostprocess.h"
#include "runtime/runtime.h"
#include "shell/appcommands.h"
#include "shell/clipboardtext.h"
#include "shell/document.h"
#include "shell/figureview.h"
#include "shell/gtk/gui.h"
#include "shell/mainframe.h"
#include "shell/preferences.h"
#include "shell/resources/resources.h"
#include "shell/shellhost.h"
#include "tests/gui/guiharness.h"
#include "tests/gui/menudialogs.h"
#include "tests/gui/widgets.h"
#include "tools/appcontainer.h"
#include "tools/demoapplication.h"

// Last: the X headers define names (None) that the test headers use.
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;

constexpr int32_t kHelpDocumentCommand = 10211;

// The linked runtime with every call the shell makes logged by name; the
// creation can be made to fail as when the block is too small.
class LoggingRuntime final : public RuntimeInterface {
 public:
  bool failCreation = false;
  std::vector<std::string> calls;

  StatusCode CreateRuntime(RuntimeBlock** out, void* memory, int64_t size, int32_t word1, int32_t word2) override {
    calls.push_back("CreateRuntime");
    if (failCreation) return kNotEnoughMemForKV;
    return linked_.CreateRuntime(out, memory, size, word1, word2);
  }
  void SetMemoryGrowthCallback(RuntimeBlock* block, MemoryGrowthCallback callback, void* userData) override {
    calls.push_back("SetMemoryGrowthCallback");
    linked_.SetMemoryGrowthCallback(block, callback, userData);
  }
  void SetMemoryGrowthInPlace(RuntimeBlock* block, bool inPlace) override {
    calls.push_back("SetMemoryGrowthInPlace");
    linked_.SetMemoryGrowthInPlace(block, inPlace);
  }
  void SetInputDialogCallback(RuntimeBlock* block, InputDialogCallback callback, void* userData) override {
    calls.push_back("SetInputDialogCallback");
    linked_.SetInputDialogCallback(block, callback, userData);
  }
  void SetRunningStatusCallback(RuntimeBlock* block, RunningStatusCallback callback, void* userData) override {
    calls.push_back("SetRunningStatusCallback");
    linked_.SetRunningStatusCallback(block, callback, userData);
  }
  StatusCode RestoreApplicationImage(RuntimeBlock** block, EngineStateReader read, ImagePositionCallback position,
                                     void* stream, ExtensionNameCallback extension, void* extensionData) override {
    calls.push_back("RestoreApplicationImage");
    return linked_.RestoreApplicationImage(block, read, position, stream, extension, extensionData);
  }
  StatusCode GetInstanceTitle(RuntimeBlock* block, int32_t instance, const char** text, int32_t* length) override {
    calls.push_back("GetInstanceTitle");
    return linked_.GetInstanceTitle(block, instance, text, length);
  }
  StatusCode LoadRuntimeExtensions(RuntimeBlock* block, int32_t installArgument, const char* folder, bool singleFile,
                                   const char* filter, int32_t filterLength, ExtensionReportFn report,
                                   void* reportData) override {
    calls.push_back("LoadRuntimeExtensions");
    return linked_.LoadRuntimeExtensions(block, installArgument, folder, singleFile, filter, filterLength, report,
                                         reportData);
  }
  StatusCode InstallRuntimeNativeLibrary(RuntimeBlock* block, const NativeFunctionRecord* records) override {
    calls.push_back("InstallRuntimeNativeLibrary");
    return linked_.InstallRuntimeNativeLibrary(block, records);
  }
  StatusCode RunInterpreterSlice(RuntimeBlock* block) override { return linked_.RunInterpreterSlice(block); }

  bool Called(const std::string& name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }

 private:
  LinkedRuntime linked_;
};

// Start-up's settings of the runtime, logged and passed on.
class LoggingStartup final : public StartupRuntime {
 public:
  std::vector<std::string> calls;
  char format = 0, imagUnit = 0;
  int32_t digits = 0;

  void SetRuntimeCharset(RuntimeBlock* block, char letter) override {
    calls.push_back("SetRuntimeCharset");
    linked_.SetRuntimeCharset(block, letter);
  }
  StatusCode SetNamedValue(RuntimeBlock* block, const char* name, int32_t value) override {
    calls.push_back("SetNamedValue");
    return linked_.SetNamedValue(block, name, value);
  }
  void SetBreakCheckCallback(RuntimeBlock* block, BreakPollCallback callback, void* userData) override {
    calls.push_back("SetBreakCheckCallback");
    linked_.SetBreakCheckCallback(block, callback, userData);
  }
  void SetCompilerOptions(RuntimeBlock* block, int32_t options, uint8_t discardAssert) override {
    calls.push_back("SetCompilerOptions");
    linked_.SetCompilerOptions(block, options, discardAssert);
  }
  void SetTimeSource(RuntimeBlock* block, RuntimeClock clock, void* states, int32_t stateSize) override {
    calls.push_back("SetTimeSource");
    linked_.SetTimeSource(block, clock, states, stateSize);
  }
  void SetInteractiveHighlight(RuntimeBlock* block, uint8_t on) override {
    calls.push_back("SetInteractiveHighlight");
    linked_.SetInteractiveHighlight(block, on);
  }
  void SetDisplayFormat(RuntimeBlock* block, char f, int32_t d, char imag, bool loose, int32_t width,
                        bool flag) override {
    calls.push_back("SetDisplayFormat");
    format = f;
    digits = d;
    imagUnit = imag;
    linked_.SetDisplayFormat(block, f, d, imag, loose, width, flag);
  }
  StatusCode InstallCoreLibrary(RuntimeBlock* block) override {
    calls.push_back("InstallCoreLibrary");
    return linked_.InstallCoreLibrary(block);
  }

 private:
  LinkedStartupRuntime linked_;
};

// Runs xdotool and waits for it without turning the loop: for keys sent
// from inside a handler's or a paint's poll, which holds the loop's thread.
int XdotoolHeld(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv = {const_cast<char*>("xdotool")};
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execvp("xdotool", argv.data());
    _exit(127);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's break test with the break key pressed from inside it: at
// the first poll after `due` holds, xdotool holds Ctrl+Break down until the
// program's own test has seen it. The key so comes at a known point of the
// work, whatever the machine's load, and stops that work.
class BreakAtPoll final : public LinkedStartupRuntime {
 public:
  std::function<bool()> due;
  bool pressed = false;  // the key went down
  bool seen = false;     // and the program's test saw it

  void SetBreakCheckCallback(RuntimeBlock* block, BreakPollCallback callback, void* userData) override {
    program_ = callback;
    programData_ = userData;
    LinkedStartupRuntime::SetBreakCheckCallback(block, &Poll, this);
  }

 private:
  static bool Poll(void* data) {
    auto* self = static_cast<BreakAtPoll*>(data);
    if (self->pressed || !self->due || !self->due()) return self->program_(self->programData_);
    self->pressed = true;
    if (XdotoolHeld({"keydown", "ctrl+Break"}) != 0) return false;
    // The program's keyboard watcher runs on a thread of its own: only the
    // bound, a minute, is time here.
    for (int i = 0; i < 12000 && !self->seen; ++i) {
      self->seen = self->program_(self->programData_);
      if (!self->seen) usleep(5000);
    }
    (void)XdotoolHeld({"keyup", "ctrl+Break"});
    return self->seen;
  }

  BreakPollCallback program_ = nullptr;
  void* programData_ = nullptr;
};

// Whether the file holds the line (a mark a handler wrote; a line end of
// CR LF or LF alike).
bool HasMark(const std::filesystem::path& file, const std::string& mark) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == mark) return true;
  }
  return false;
}

// A picture's bytes as GdkPixbuf reads them: an SVG drawn by librsvg, at
// its own size or at width x height when given. Null when they do not read.
GdkPixbuf* ReadPicture(const std::string& bytes, const char* type, int width = 0, int height = 0) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(type, &error);
  if (loader == nullptr) {
    ADD_FAILURE() << "no reader of " << type << ": " << error->message;
    g_error_free(error);
    return nullptr;
  }
  if (width > 0) gdk_pixbuf_loader_set_size(loader, width, height);
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  const bool read = gdk_pixbuf_loader_close(loader, nullptr) && written;
  GdkPixbuf* picture = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (picture != nullptr) g_object_ref(picture);
  g_object_unref(loader);
  return picture;
}

struct Rgb {
  int r, g, b;
};
Rgb PixelOf(GdkPixbuf* p, int x, int y) {
  const guchar* at = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
  return {at[0], at[1], at[2]};
}

// Where `drawn` (the reference at another size, perhaps) differs from the
// reference by more than `tolerance` a channel, at the points whose
// reference pixels around them are all of one colour: edges and text, which
// each renderer smooths its own way, are left out. "" when nowhere; else the
// count of such points and the first.
std::string Differences(GdkPixbuf* reference, GdkPixbuf* drawn, int tolerance) {
  const int w = gdk_pixbuf_get_width(reference), h = gdk_pixbuf_get_height(reference);
  const double sx = double(gdk_pixbuf_get_width(drawn)) / w, sy = double(gdk_pixbuf_get_height(drawn)) / h;
  constexpr int kAround = 2;
  int count = 0;
  std::string first;
  for (int y = 0; y < gdk_pixbuf_get_height(drawn); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(drawn); ++x) {
      const int rx = int((x + 0.5) / sx), ry = int((y + 0.5) / sy);
      if (rx < kAround || ry < kAround || rx >= w - kAround || ry >= h - kAround) continue;
      const Rgb want = PixelOf(reference, rx, ry);
      bool even = true;
      for (int dy = -kAround; dy <= kAround && even; ++dy) {
        for (int dx = -kAround; dx <= kAround && even; ++dx) {
          const Rgb p = PixelOf(reference, rx + dx, ry + dy);
          even = p.r == want.r && p.g == want.g && p.b == want.b;
        }
      }
      const Rgb got = PixelOf(drawn, x, y);
      if (!even || (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
                    std::abs(got.b - want.b) <= tolerance))
        continue;
      if (count++ == 0) {
        char text[160];
        std::snprintf(text, sizeof text, " points, the first (%d, %d): %d %d %d where the PNG has %d %d %d", x, y,
                      got.r, got.g, got.b, want.r, want.g, want.b);
        first = text;
      }
    }
  }
  return count == 0 ? std::string() : std::to_string(count) + first;
}

class AppTest : public MenuDialogTest {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("app_gui_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "config");
    fs::create_directories(folder_ / "data");
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    (void)IsBreakKeyPressed();
  }
  void TearDown() override {
    app_.reset();
    Settle();
    fs::remove_all(folder_);
  }

  // korvatil with the demonstration and the extra menu entries attached,
  // written as the build writes korvatil-demo.
  std::string AttachedKorvatil(const std::vector<DemoMenuEntry>& extra, const std::string& name) {
    std::vector<std::vector<uint8_t>> chunks;
    std::string error;
    EXPECT_TRUE(BuildDemoImage(extra, &chunks, &error)) << error;
    const fs::path dir = folder_ / "bin";
    fs::create_directories(dir);
    const std::string out = (dir / name).string();
    EXPECT_TRUE(WriteAttachedExecutable(RVO_KORVATIL, out, "Application: test\r\n", chunks, &error)) << error;
    return out;
  }

  // korvatil with an application of the language attached, as
  // korvatil-attach writes it; MemMax in its preferences when given.
  std::string AttachedSource(const std::string& source, const std::string& name, int64_t memMax = 0) {
    AppSource app;
    std::vector<std::vector<uint8_t>> chunks;
    std::string error;
    EXPECT_TRUE(ParseAppSource(source, name, &app, &error) && BuildAppImage(app, &chunks, &error)) << error;
    const fs::path dir = folder_ / "bin";
    fs::create_directories(dir);
    const std::string out = (dir / name).string();
    EXPECT_TRUE(WriteAttachedExecutable(RVO_KORVATIL, out, "Application: test\r\n", chunks, &error)) << error;
    if (memMax > 0) {
      SettingsStore stored(name);
      EXPECT_TRUE(stored.SetInteger("MemMax", memMax));
    }
    return out;
  }

  // The point counts of the curves in the display list, section by section.
  std::vector<std::vector<int64_t>> CurvesInList() {
    std::vector<std::vector<int64_t>> sections;
    double* list = nullptr;
    int32_t length = 0;
    if (!FindBlock(RuntimeBlockStore(Block()), 0, &list, &length)) return sections;
    for (int32_t at = 0; at + 6 <= length; at += 6 + static_cast<int32_t>(list[at + 5])) {
      const auto code = static_cast<ElementCode>(static_cast<int32_t>(list[at]));
      if (code == ElementCode::kSectionMarker) sections.emplace_back();
      if (code == ElementCode::kCurve && !sections.empty())
        sections.back().push_back(static_cast<int64_t>(list[at + 6]));
    }
    return sections;
  }

  // Starts the program on the executable's attachment and waits for the
  // view's first paint.
  void Start(const std::string& executable, RuntimeInterface* runtime = nullptr, StartupRuntime* startup = nullptr) {
    KVApp::Setup setup;
    setup.executable = executable;
    setup.runtime = runtime;
    setup.startup = startup;
    setup.afterViewPaint = [this] { ++paints_; };
    app_ = std::make_unique<KVApp>(std::move(setup));
    ASSERT_TRUE(app_->InitInstance());
    EXPECT_FALSE(app_->initialising());
    ASSERT_TRUE(WaitUntil([this] { return Viewable(app_->frame()->window().XWindowId()) && paints_ > 0; },
                          "the program's window on the screen, its view painted"));
  }

  gui::FrameWindow& Window() { return app_->frame()->window(); }
  RuntimeBlock* Block() { return app_->host()->runtime(); }

  double Value(int32_t id) {
    int32_t cells = 0;
    const double* data = nullptr;
    double v = NAN;
    EngineContext* ctx = RuntimeEngine(Block());
    if (ReadVariable(RuntimeVariableStore(Block()), 0, 0, id, &cells, &data) == kOk && cells > 0 &&
        PushCopiedValue(ctx, data) == kOk) {
      EXPECT_EQ(PopRealScalar(ctx, &v), kOk);
    }
    return v;
  }
  // A data point's place on the screen in the figure's subplot.
  void ScreenPoint(double x, double y, int* sx, int* sy) {
    const SubplotRecord* s = &FindInstanceRecord(Block(), 0)->subplots[0];
    double px = 0, py = 0;
    DataToPixel(s, &x, &y, nullptr, 1, &px, &py, nullptr);
    auto* area = static_cast<GtkWidget*>(Window().ViewWidget());
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
    *sx = ox + static_cast<int>(std::lround(px));
    *sy = oy + static_cast<int>(std::lround(py));
  }
  static int DarkAround(const Screenshot& shot, int x, int y, int r) {
    return shot.Count(x - r, y - r, x + r + 1, y + r + 1, IsDark);
  }
  Screenshot ShootPoint(const std::string& step, double x, double y) {
    int sx = 0, sy = 0;
    ScreenPoint(x, y, &sx, &sy);
    return ShootUntil(step, [&](const Screenshot& s) { return DarkAround(s, sx, sy, 5) > 6; });
  }
  bool PointShownAt(const Screenshot& shot, double x, double y) {
    int sx = 0, sy = 0;
    ScreenPoint(x, y, &sx, &sy);
    return DarkAround(shot, sx, sy, 5) > 6;
  }

  // Opens a menu of the menu bar, the application's by default, and finds
  // the entry; its centre on the screen.
  void OpenMenuEntry(const char* entry, int* x, int* y, const char* title = kDemoMenuTitle) {
    ScreenBox box;
    ASSERT_TRUE(PumpUntil([&] { return FindShownMenuItem(title, &box) != nullptr; })) << title;
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(box.CentreX()), std::to_string(box.CentreY()), "click", "1"}), 0);
    ASSERT_TRUE(WaitForMenuItem(entry, ServerTime(), &box));
    *x = box.CentreX();
    *y = box.CentreY();
  }
  // Opens the popup of a menu of the menu bar and clicks its item.
  void ChooseSubmenuItem(const char* title, const char* popup, const char* item) {
    int x = 0, y = 0;
    OpenMenuEntry(popup, &x, &y, title);
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0);
    ScreenBox box;
    ASSERT_TRUE(WaitForMenuItem(item, ServerTime(), &box));
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(box.CentreX()), std::to_string(box.CentreY()), "click", "1"}), 0);
  }
  void ChooseMenuEntry(const char* entry) {
    int x = 0, y = 0;
    OpenMenuEntry(entry, &x, &y);
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    ASSERT_TRUE(WaitUntil([&] { return FindShownMenuItem(entry) == nullptr; }, std::string("the click on ") + entry));
  }

  std::string SettingsText() {
    std::ifstream in(app_->settings()->path());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path folder_;
  std::unique_ptr<KVApp> app_;
  int paints_ = 0;
};

// korvatil-demo as a person starts it: its own process on this X server.
TEST_F(AppTest, TheDemoProgramShowsItsFigureAndSavesItsPreferencesWhenClosed) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(RVO_KORVATIL_DEMO, RVO_KORVATIL_DEMO, static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto output = [](const std::string& command) {
    std::string text;
    if (std::FILE* p = popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
      pclose(p);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  };
  const std::string wid = output("timeout 60 xdotool search --sync --onlyvisible --pid " + std::to_string(pid));
  ASSERT_FALSE(wid.empty()) << "no window";
  const unsigned long xid = std::stoul(wid.substr(0, wid.find('\n')));
  EXPECT_EQ(output("xdotool getwindowname " + std::to_string(xid)), kDemoTitle);

  int x = 0, y = 0, w = 0, h = 0;
  Geometry(xid, &x, &y, &w, &h);
  // The figure's axes, curve and point: far more dark pixels than the bars.
  const auto drawn = [&](const Screenshot& s) { return s.Count(x, y + 80, x + w, y + h - 30, IsDark) > 400; };
  Screenshot shot = ShootUntil("program", drawn);
  EXPECT_TRUE(drawn(shot)) << shot.path;

  RequestClose(xid);
  int status = -1;
  EXPECT_TRUE(WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, "the program ended"));
  if (status == -1) kill(pid, SIGKILL);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(folder_ / "config" / "Veltrane" / "korvatil-demo.ini");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* key : {"WindowLeft=", "WindowShowCmd=1", "FormatType=g", "FormatNDigits=4"})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in\n" << text;
}

TEST_F(AppTest, TheDemoShowsItsTitleAndMenuAndItsFirstPaintRanTheDrawHandler) {
  Start(RVO_KORVATIL_DEMO);
  EXPECT_EQ(Window().Title(), kDemoTitle);
  EXPECT_NE(FindShownMenuItem(kDemoMenuTitle), nullptr) << "the application's menu in the menu bar";
  EXPECT_NE(FindShownMenuItem("_File"), nullptr) << "beside the frame's own";
  EXPECT_EQ(Value(kDemoPx), 1) << "the init handler ran";

  Screenshot shot = ShootPoint("first_paint", 1, 2);
  EXPECT_TRUE(PointShownAt(shot, 1, 2)) << "the point's marker " << shot.path;
  int cx = 0, cy = 0;
  ScreenPoint(1.5, 2.25, &cx, &cy);
  EXPECT_GT(DarkAround(shot, cx, cy, 2), 0) << "the curve at x = 1.5 " << shot.path;
}

TEST_F(AppTest, ADragMovesThePointAndTheMenuEntryPutsItBack) {
  Start(RVO_KORVATIL_DEMO);
  int x = 0, y = 0;
  ScreenPoint(1, 2, &x, &y);
  Screenshot before = ShootPoint("before_drag", 1, 2);
  ASSERT_TRUE(PointShownAt(before, 1, 2)) << before.path;

  std::vector<std::string> drag = {"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "sleep", "0.1"};
  for (int k = 1; k <= 6; ++k)
    drag.insert(drag.end(), {"mousemove", std::to_string(x + 10 * k), std::to_string(y + 5 * k), "sleep", "0.05"});
  drag.insert(drag.end(), {"mouseup", "1"});
  ASSERT_EQ(Xdotool(drag), 0);
  ASSERT_TRUE(PumpUntil([&] { return Value(kDemoPx) > 1.1; }));
  // The drag's last steps and the release are in.
  Settle();
  const double px = Value(kDemoPx), py = Value(kDemoPy);
  EXPECT_LT(py, 2) << "dragged down the screen";
  Screenshot after = ShootPoint("after_drag", px, py);
  EXPECT_TRUE(PointShownAt(after, px, py)) << after.path;
  EXPECT_FALSE(PointShownAt(after, 1, 2)) << "the old place is clear " << after.path;

  EXPECT_FALSE(Window().StatusText(0).empty()) << "the drag's place in the status bar";
  ChooseMenuEntry(kDemoResetItem);
  ASSERT_TRUE(PumpUntil([&] { return Value(kDemoPx) == 1 && Value(kDemoPy) == 2; })) << "the entry's handler";
  EXPECT_TRUE(PumpUntil([&] { return Window().StatusText(0).empty(); })) << "still " << Window().StatusText(0);
  Screenshot reset = ShootPoint("after_reset", 1, 2);
  EXPECT_TRUE(PointShownAt(reset, 1, 2)) << reset.path;
  EXPECT_FALSE(PointShownAt(reset, px, py)) << reset.path;
}

// The walkthrough's application attached by korvatil-attach as a user runs
// it: two subplots side by side, and dragging the point up recomputes the
// curve through it, y = py x^2.
TEST_F(AppTest, AnApplicationAttachedByKorvatilAttachRecomputesItsCurveWhenThePointIsDragged) {
  const std::string program = (folder_ / "powercurve").string();
  ASSERT_EQ(std::system((std::string(RVO_KORVATIL_ATTACH) + " " + RVO_POWER_CURVE + " -o " + program).c_str()), 0);
  Start(program);
  EXPECT_EQ(Window().Title(), "Power curve");
  EXPECT_NE(FindShownMenuItem("Curve"), nullptr) << "the application's menu";
  const InstanceRecord* r = FindInstanceRecord(Block(), 0);
  EXPECT_EQ(r->rows * r->columns, 2) << "the init handler chose two subplots";

  constexpr int32_t kPx = 201, kPy = 202;  // after p, as the handler lines name them
  int cx = 0, cy = 0;
  ScreenPoint(1.5, 2.25, &cx, &cy);
  const Screenshot before = ShootPoint("power_before", 1, 1);
  ASSERT_GT(DarkAround(before, cx, cy, 2), 0) << "y = x^2 at x = 1.5 " << before.path;
  int x = 0, y = 0;
  ScreenPoint(1, 1, &x, &y);
  std::vector<std::string> drag = {"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "sleep", "0.1"};
  for (int k = 1; k <= 5; ++k)
    drag.insert(drag.end(), {"mousemove", std::to_string(x), std::to_string(y - 8 * k), "sleep", "0.05"});
  drag.insert(drag.end(), {"mouseup", "1"});
  ASSERT_EQ(Xdotool(drag), 0);
  ASSERT_TRUE(PumpUntil([&] { return Value(kPy) > 1.1; }));
  // The drag's last steps and the release are in.
  Settle();
  const double c = Value(kPy) / (Value(kPx) * Value(kPx));
  // The recomputed curve passes through (0.8, 0.64 c), where y = x^2 does not.
  ScreenPoint(0.8, 0.64 * c, &cx, &cy);
  const Screenshot after = ShootUntil("power_after", [&](const Screenshot& s) { return DarkAround(s, cx, cy, 2) > 0; });
  EXPECT_GT(DarkAround(after, cx, cy, 2), 0) << "the curve through the dragged point " << after.path;
  int ox = 0, oy = 0;
  ScreenPoint(0.8, 0.64, &ox, &oy);
  EXPECT_EQ(DarkAround(after, ox, oy, 1), 0) << "y = x^2 is gone " << after.path;
  EXPECT_NE(Window().StatusText(0).find("through"), std::string::npos) << Window().StatusText(0);
}

// The documentation's signal example attached by korvatil-attach and driven
// through the window: the arrow and letter keys, an item of a submenu, and
// Copy As, whose table another client reads from the clipboard.
TEST_F(AppTest, TheSignalExampleAnswersItsKeysASubmenuItemAndCopyAs) {
  const std::string program = (folder_ / "signal").string();
  ASSERT_EQ(std::system((std::string(RVO_KORVATIL_ATTACH) + " " + RVO_SIGNAL + " -o " + program).c_str()), 0);
  Start(program);
  constexpr int32_t kF = 200, kShape = 201;
  ASSERT_EQ(Value(kF), 2);
  const std::string window = std::to_string(Window().XWindowId());
  ASSERT_EQ(Xdotool({"windowfocus", "--sync", window, "key", "Up", "Up", "Down", "Up"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return Value(kF) == 4; })) << Value(kF);

  ChooseSubmenuItem("Signal", "Shape", "Square");
  ASSERT_TRUE(PumpUntil([&] { return Value(kShape) == 2; })) << "the submenu's item ran";

  ChooseSubmenuItem("_Edit", "Copy As", "Samples");
  ASSERT_TRUE(WaitUntil([] { return gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) != nullptr; },
                        "the program owns the clipboard"));
  // 21 rows of time and value; a square wave of 4 cycles is 1 at t = 0.05.
  const std::string table = ReadClipboard();
  EXPECT_NE(table.find("0.05\t1"), std::string::npos) << table;
  EXPECT_EQ(std::count(table.begin(), table.end(), '\t'), 21) << table;

  ASSERT_EQ(Xdotool({"windowfocus", "--sync", window, "key", "r"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return Value(kF) == 2 && Value(kShape) == 1; })) << "r resets";
}

// A resize handler attached by korvatil-attach: after the window grows, the
// handler has the view's new width and the figure's mark, drawn at x =
// width / 2000, stands where the new width puts it.
TEST_F(AppTest, TheResizeHandlerTakesTheNewWidthAndTheFigureFollows) {
  Start(AttachedSource("%! init w = start\n"
                       "%! resize w = measure(_width)\n"
                       "%! figure Size\n"
                       "%!   draw mark(w)\n"
                       "function w = start\nw = 500;\n"
                       "function w = measure(width)\nw = width;\n"
                       "function mark(w)\nplot([0 1 w / 2000], [0 1 0.5], 'o');\n",
                       "korvatil-resize"));
  constexpr int32_t kW = 200;
  ASSERT_EQ(Value(kW), 500) << "no resize before the start";
  const Screenshot before = ShootPoint("resize_before", 0.25, 0.5);
  ASSERT_TRUE(PointShownAt(before, 0.25, 0.5)) << before.path;

  int x = 0, y = 0, width = 0, height = 0;
  Geometry(Window().XWindowId(), &x, &y, &width, &height);
  ASSERT_EQ(Xdotool({"windowsize", std::to_string(Window().XWindowId()), std::to_string(width + 200),
                     std::to_string(height)}),
            0);
  auto* area = static_cast<GtkWidget*>(Window().ViewWidget());
  ASSERT_TRUE(PumpUntil([&] { return Value(kW) != 500 && Value(kW) == gtk_widget_get_allocated_width(area); }))
      << Value(kW) << " for a view " << gtk_widget_get_allocated_width(area) << " wide";
  const double at = Value(kW) / 2000;
  const Screenshot after = ShootPoint("resize_after", at, 0.5);
  EXPECT_TRUE(PointShownAt(after, at, 0.5)) << "the mark at the new width " << after.path;
  EXPECT_FALSE(PointShownAt(after, 0.25, 0.5)) << after.path;
}

// A resize handler that fails says why in the status bar, with its line, as
// a draw handler does at the paint; the variable keeps its value.
TEST_F(AppTest, AResizeHandlerThatFailsSaysWhyInTheStatusBar) {
  Start(AttachedSource("%! init w = start\n"
                       "%! resize [w] = sized(_width)\n"
                       "%! figure Size\n"
                       "%!   draw mark(w)\n"
                       "function w = start\nw = 500;\n"
                       "function [w] = sized(width)\nw = width;\n"
                       "error('the resize handler failed at %d', width);\n"
                       "function mark(w)\nplot([0 1 w / 2000], [0 1 0.5], 'o');\n",
                       "korvatil-failingresize"));
  constexpr int32_t kW = 200;
  ASSERT_EQ(Value(kW), 500);
  int x = 0, y = 0, width = 0, height = 0;
  Geometry(Window().XWindowId(), &x, &y, &width, &height);
  ASSERT_EQ(Xdotool({"windowsize", std::to_string(Window().XWindowId()), std::to_string(width + 200),
                     std::to_string(height)}),
            0);
  ASSERT_TRUE(WaitUntil([&] { return !Window().StatusText(0).empty(); }, "the failure in the status bar"));
  const std::string said = Window().StatusText(0);
  EXPECT_NE(said.find("the resize handler failed at "), std::string::npos) << said;
  EXPECT_NE(said.find("(sized;9)"), std::string::npos) << said;
  EXPECT_EQ(Value(kW), 500) << "the failed handler stored nothing";
  EXPECT_EQ(OpenDialog(), nullptr) << "no message box at a paint";
}

// A Paste As entry attached by korvatil-attach takes the text another client
// put on the clipboard, whether it was there before the program started or
// came while it ran: the handler reads it as a number, and the figure's mark
// moves there.
TEST_F(AppTest, APasteAsEntryTakesTheTextAnotherClientPutOnTheClipboard) {
  const std::string program = AttachedSource(
      "%! init v = start\n"
      "%! figure Value\n"
      "%!   draw mark(v)\n"
      "%! pasteas \"Number\" v = number(_xdata)\n"
      "function v = start\nv = 2;\n"
      "function v = number(text)\nv = str2obj(text);\n"
      "function mark(v)\nplot([0 10 v], [0 10 5], 'o');\n",
      "korvatil-paste");
  constexpr int32_t kV = 200;
  // The clipboard's owner is another client's window. Asked through GDK,
  // which wraps a window it has met in a selection's traffic as a foreign
  // one of its own, the owner would be this process's window or none; the
  // server's answer tells.
  const auto ownedElsewhere = [] {
    Display* display = gdk_x11_get_default_xdisplay();
    const unsigned long owner = XGetSelectionOwner(display, gdk_x11_get_xatom_by_name("CLIPBOARD"));
    if (owner == 0) return false;
    GdkWindow* known = gdk_x11_window_lookup_for_display(gdk_display_get_default(), owner);
    return known == nullptr || gdk_window_get_window_type(known) == GDK_WINDOW_FOREIGN;
  };
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "set before the start" : "set while the program runs");
    if (!early) Start(program);
    const pid_t writer = fork();
    if (writer == 0) {
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      execl(RVO_CLIPBOARD_READER, RVO_CLIPBOARD_READER, "set", "7", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (early) {
      ASSERT_TRUE(WaitUntil([&] { return ownedElsewhere() && ReadClipboard() == "7"; },
                            "the other client's text on the clipboard"));
      Start(program);
    }
    ASSERT_EQ(Value(kV), 2);
    ASSERT_TRUE(WaitUntil([&] { return ownedElsewhere() && app_->clipboard()->CachedText() == "7"; },
                          "the other client's text as the program reads the clipboard"));
    ChooseSubmenuItem("_Edit", "Paste As", "Number");
    EXPECT_TRUE(WaitUntil([&] { return Value(kV) == 7; }, "the pasted value")) << Value(kV);
    const Screenshot pasted = ShootPoint(early ? "paste_as_early" : "paste_as", 7, 5);
    EXPECT_TRUE(PointShownAt(pasted, 7, 5)) << "the mark at the pasted value " << pasted.path;
    EXPECT_FALSE(PointShownAt(pasted, 2, 5)) << pasted.path;
    kill(writer, SIGTERM);
    int status = 0;
    waitpid(writer, &status, 0);
    app_.reset();
    Settle();
    paints_ = 0;
  }
}

// What a key handler gives _msg shows in the status bar, as a mouse
// handler's does.
TEST_F(AppTest, AKeyHandlersMessageShowsInTheStatusBar) {
  Start(
      AttachedSource("%! init n = start\n"
                     "%! key \"a\" [n, _msg] = add(n)\n"
                     "%! figure Count\n"
                     "%!   draw show(n)\n"
                     "function n = start\nn = 0;\n"
                     "function [m, msg] = add(n)\nm = n + 1;\nmsg = sprintf('n = %d', m);\n"
                     "function show(n)\nplot(0:n, 0:n);\n",
                     "korvatil-keymsg"));
  const std::string window = std::to_string(Window().XWindowId());
  ASSERT_EQ(Xdotool({"windowfocus", "--sync", window, "key", "a", "a"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return Value(200) == 2; })) << "the key handler ran";
  EXPECT_TRUE(PumpUntil([&] { return Window().StatusText(0) == "n = 2"; })) << Window().StatusText(0);
  // Dark text on the status bar's left pane, on the screen.
  int x = 0, y = 0, w = 0, h = 0;
  Geometry(Window().XWindowId(), &x, &y, &w, &h);
  const auto text = [&](const Screenshot& s) { return s.Count(x + 4, y + h - 20, x + w / 2, y + h - 2, IsDark); };
  const Screenshot shot = ShootUntil("key_message", [&](const Screenshot& s) { return text(s) > 10; });
  EXPECT_GT(text(shot), 10) << shot.path;
  // The figure follows the key's n a moment later: the line reaches (1, 1).
  const Screenshot line = ShootPoint("key_line", 1, 1);
  EXPECT_TRUE(PointShownAt(line, 1, 1)) << line.path;
}

// Figure > Thick Lines draws the figures anew at once: the curve is thicker on
// the screen without another event to repaint it.
TEST_F(AppTest, ThickLinesShowAtOnce) {
  Start(RVO_KORVATIL_DEMO);
  int cx = 0, cy = 0;
  ScreenPoint(1.5, 2.25, &cx, &cy);
  const Screenshot thin = ShootPoint("thin_lines", 1, 2);
  const int before = DarkAround(thin, cx, cy, 4);
  ASSERT_GT(before, 0) << "the curve at x = 1.5 " << thin.path;
  int x = 0, y = 0;
  OpenMenuEntry("_Thick Lines", &x, &y, "F_igure");
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
  const Screenshot thick =
      ShootUntil("thick_lines", [&](const Screenshot& shot) { return DarkAround(shot, cx, cy, 4) > before; });
  EXPECT_GT(DarkAround(thick, cx, cy, 4), before) << "the curve is as thin as before " << thick.path;
}

// The view's commands reach it through the program's router: Ctrl+C copies
// the figure for other clients, and the window's layout stays as it was.
TEST_F(AppTest, CtrlCCopiesTheFigureForOtherClientsAndTheWindowKeepsItsLayout) {
  Start(RVO_KORVATIL_DEMO);
  ASSERT_EQ(Xdotool({"windowfocus", "--sync", std::to_string(Window().XWindowId()), "key", "ctrl+c"}), 0);
  ASSERT_TRUE(WaitUntil([] { return gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) != nullptr; },
                        "the program owns the clipboard"));
  const std::string targets = ReadClipboard({"targets"});
  EXPECT_NE(targets.find("image/svg+xml"), std::string::npos) << targets;
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  const std::string png = ReadClipboard({"get", "image/png"});
  ASSERT_GT(png.size(), 24u);
  ASSERT_EQ(png.compare(0, 4, "\x89PNG"), 0);
  // The picture is the figure's layout box, not the 100 x 100 of no runtime.
  const auto side = [&](size_t at) {
    return (uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) | (uint8_t(png[at + 2]) << 8) | uint8_t(png[at + 3]);
  };
  EXPECT_GT(side(16), 300u);
  EXPECT_GT(side(20), 200u);

  Screenshot after = ShootPoint("after_copy", 1, 2);
  EXPECT_TRUE(PointShownAt(after, 1, 2)) << "drawn where it was before the copy " << after.path;
}

// Edit > Copy of a slice of a head phantom and its colour bar, two images: the
// SVG, drawn by librsvg through GdkPixbuf at its own size and at the PNG's,
// shows what the PNG shows, the images included.
TEST_F(AppTest, TheCopiedSvgShowsTheImagesThePngShows) {
  Start(
      AttachedSource("n = 128;\n"
                     "v = (0:n - 1) / (n - 1) * 2 - 1;\n"
                     "[x, y] = meshgrid(v, v);\n"
                     "z = 0.3 * ((x / 0.9).^2 + (y / 0.95).^2 < 1) + 0.5 * ((x / 0.8).^2 + (y / 0.85).^2 < 1);\n"
                     "z = z - 0.4 * (((abs(x) - 0.25) / 0.15).^2 + (y / 0.35).^2 < 1);\n"
                     "k = (0:63)' / 63;\n"
                     "colormap([k, k.^2, 1 - k]);\n"
                     "image(z, [0 128 0 128]);\n"
                     "image(flipud(k), [136 144 0 128]);\n",
                     "korvatil-phantom"));
  ASSERT_EQ(Xdotool({"windowfocus", "--sync", std::to_string(Window().XWindowId()), "key", "ctrl+c"}), 0);
  ASSERT_TRUE(WaitUntil([] { return gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) != nullptr; },
                        "the program owns the clipboard"));
  GdkPixbuf* png = ReadPicture(ReadClipboard({"get", "image/png"}), "image/png");
  ASSERT_NE(png, nullptr);
  const int w = gdk_pixbuf_get_width(png), h = gdk_pixbuf_get_height(png);
  // The PNG shows the images, or both pictures could agree on an empty plot:
  // none of the colour map's colours is a grey, and they cover much of it.
  int coloured = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgb p = PixelOf(png, x, y);
      if (p.r != p.g || p.g != p.b) ++coloured;
    }
  }
  EXPECT_GT(coloured, w * h / 4) << "pixels not grey in the PNG's " << w << " x " << h;
  const std::string svg = ReadClipboard({"get", "image/svg+xml"});
  for (const int width : {0, w}) {
    GdkPixbuf* drawn = ReadPicture(svg, "image/svg+xml", width, width == 0 ? 0 : h);
    ASSERT_NE(drawn, nullptr) << "the SVG at " << width;
    EXPECT_EQ(Differences(png, drawn, 24), "")
        << "the SVG drawn " << gdk_pixbuf_get_width(drawn) << " x " << gdk_pixbuf_get_height(drawn)
        << " beside the PNG's " << w << " x " << h;
    g_object_unref(drawn);
  }
  g_object_unref(png);
}

// The break key stops a handler's endless loop, pressed once the handler
// has written its mark; the stopped handler's message box says so, and the
// next handler runs.
TEST_F(AppTest, CtrlBreakStopsALongLoopInAHandlerAndTheEngineGoesOn) {
  const fs::path marks = folder_ / "marks.log";
  BreakAtPoll breaker;
  breaker.due = [&] { return HasMark(marks, "spinning"); };
  Start(AttachedKorvatil({{"Spin",
                           "spin",
                           "function n = spin\nf = fopen('" + marks.string() +
                               "', 'w');\nfprintf(f, 'spinning\\n');\nfclose(f);\nn = 0;\nwhile true\n  n = n + 1;\n"
                               "end\n",
                           {"n"}},
                          {"Count", "count", "function n = count\nn = 42;\n", {"n"}}},
                         "korvatil-spin"),
        nullptr, &breaker);
  // The stopped handler's message is read and answered from the dialog's
  // own loop.
  std::string message;
  const guint ticks = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        if (GtkWindow* dialog = OpenDialog(); dialog != nullptr && GTK_IS_MESSAGE_DIALOG(dialog)) {
          gchar* text = nullptr;
          g_object_get(dialog, "text", &text, nullptr);
          *static_cast<std::string*>(data) = text != nullptr ? text : "";
          g_free(text);
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        }
        return G_SOURCE_CONTINUE;
      },
      &message);

  int x = 0, y = 0;
  OpenMenuEntry("Spin", &x, &y);
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
  EXPECT_TRUE(WaitUntil([&] { return !message.empty(); }, "the stopped handler's message"));
  EXPECT_TRUE(WaitUntil([&] { return OpenDialog() == nullptr && Window().StatusText(1).empty(); },
                        "the message answered and the run over"));
  g_source_remove(ticks);
  EXPECT_TRUE(breaker.seen) << "the key during the loop";
  EXPECT_EQ(message.rfind("Execution halted (spin", 0), 0u) << message;
  EXPECT_EQ(OpenDialog(), nullptr);
  EXPECT_EQ(Window().StatusText(1), "");

  ChooseMenuEntry("Count");
  EXPECT_TRUE(WaitUntil([&] { return Value(kDemoN) == 42; }, "a handler runs after the break")) << Value(kDemoN);
}

// The input dialog of a menu entry: the value shown starts selected, so the
// typed 2 replaces it and Enter confirms; Escape cancels, and the handler
// stops without storing anything.
static std::string DialogXid(GtkWindow* dialog) {
  return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(dialog))));
}

TEST_F(AppTest, AMenuEntryAsksForAValueInTheInputDialog) {
  Start(AttachedKorvatil({{"Ask", "ask", "function n = ask\nn = dialog('x?', 1);\n", {"n"}}}, "korvatil-ask"));
  std::string prompt;
  WhenDialogOpens([&](GtkWindow* dialog) {
    if (GtkWidget* label = FindWidget(GTK_WIDGET(dialog), GTK_TYPE_LABEL); label != nullptr)
      prompt = gtk_label_get_text(GTK_LABEL(label));
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", DialogXid(dialog), "type", "--delay", "30", "2"}), 0);
    GtkWidget* view = FindWidget(GTK_WIDGET(dialog), GTK_TYPE_TEXT_VIEW);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(WaitUntil(
        [&] {
          GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
          GtkTextIter from, to;
          gtk_text_buffer_get_bounds(buffer, &from, &to);
          gchar* text = gtk_text_buffer_get_text(buffer, &from, &to, FALSE);
          const bool typed = std::string(text) == "2";
          g_free(text);
          return typed;
        },
        "the typed 2 in place of the value shown"));
    EXPECT_EQ(Xdotool({"key", "Return"}), 0);
  });
  ChooseFromMenu(kDemoMenuTitle, "Ask", false);
  WaitForDialogToEnd();
  EXPECT_EQ(prompt, "x?");
  EXPECT_TRUE(PumpUntil([&] { return Value(kDemoN) == 2; })) << Value(kDemoN);

  WhenDialogOpens([&](GtkWindow* dialog) {
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", DialogXid(dialog), "key", "Escape"}), 0);
  });
  ChooseFromMenu(kDemoMenuTitle, "Ask", false);
  WaitForDialogToEnd();
  Settle();
  EXPECT_EQ(Value(kDemoN), 2) << "the cancelled handler stored nothing";
  EXPECT_EQ(OpenDialog(), nullptr) << "and reported no error";
}

// Answers every dialog the shell opens from the loop's own ticks, as a user
// would: an input dialog with `answer`, a message box with OK. Counts both.
class DialogAnswerer {
 public:
  explicit DialogAnswerer(std::string answer) : answer_(std::move(answer)) {
    source_ = g_timeout_add(20, &DialogAnswerer::Tick, this);
  }
  ~DialogAnswerer() { g_source_remove(source_); }
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;
  void SetAnswer(std::string answer) { answer_ = std::move(answer); }

  int asked = 0;
  std::vector<std::string> messages;

 private:
  static gboolean Tick(gpointer data) {
    auto* self = static_cast<DialogAnswerer*>(data);
    GtkWindow* dialog = OpenDialog();
    if (dialog == nullptr) return G_SOURCE_CONTINUE;
    if (GTK_IS_MESSAGE_DIALOG(dialog)) {
      gchar* text = nullptr;
      g_object_get(dialog, "text", &text, nullptr);
      self->messages.push_back(text != nullptr ? text : "");
      g_free(text);
    } else if (GtkWidget* view = FindWidget(GTK_WIDGET(dialog), GTK_TYPE_TEXT_VIEW); view != nullptr) {
      ++self->asked;
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
      gtk_text_buffer_set_text(buffer, self->answer_.data(), static_cast<gint>(self->answer_.size()));
    }
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return G_SOURCE_CONTINUE;
  }

  std::string answer_;
  guint source_ = 0;
};

const DemoMenuEntry kGrowEntry = {
    "Grow", "grow", "function n = grow\n[k, ok] = dialog('Exponent?', 2);\nv = ones(10^k, 1);\nn = numel(v);\n", {"n"}};
const DemoMenuEntry kCountEntry = {"Count", "count", "function n = count\nn = 42;\n", {"n"}};

// The answer needs more room than the first block has: the block grows
// where it lies under the running handler, which goes on, so the question is
// asked once.
TEST_F(AppTest, AMenuHandlerThatAsksAndThenGrowsAsksOnce) {
  Start(AttachedKorvatil({kGrowEntry}, "korvatil-grow"));
  const int64_t first = app_->host()->blockSize();
  DialogAnswerer answerer("6");
  ChooseMenuEntry("Grow");
  EXPECT_TRUE(PumpUntil([&] { return Value(kDemoN) == 1e6; }, 20000)) << Value(kDemoN);
  Settle();
  EXPECT_EQ(answerer.asked, 1);
  EXPECT_TRUE(answerer.messages.empty()) << answerer.messages.front();
  EXPECT_GT(app_->host()->blockSize(), first);
}

// With MemMax at the first block's size the block cannot grow: the handler
// fails once, out of memory, after one question, and the window goes on.
TEST_F(AppTest, AtTheMemMaxPreferenceTheHandlerFailsOnceAndTheWindowStaysUsable) {
  {
    SettingsStore stored("korvatil-growlimit");
    ASSERT_TRUE(stored.SetInteger("MemMax", kMemMinFloor));
  }
  Start(AttachedKorvatil({kGrowEntry, kCountEntry}, "korvatil-growlimit"));
  DialogAnswerer answerer("7");
  ChooseMenuEntry("Grow");
  ASSERT_TRUE(PumpUntil([&] { return !answerer.messages.empty(); }, 20000));
  ASSERT_TRUE(WaitUntil([&] { return OpenDialog() == nullptr && Window().StatusText(1).empty(); },
                        "the message answered and the run over"));
  Settle();
  EXPECT_EQ(answerer.asked, 1);
  ASSERT_EQ(answerer.messages.size(), 1u);
  EXPECT_EQ(answerer.messages[0].rfind("Out of memory (", 0), 0u) << answerer.messages[0];
  EXPECT_EQ(app_->host()->blockSize(), kMemMinFloor);
  EXPECT_TRUE(std::isnan(Value(kDemoN))) << "nothing stored";

  ChooseMenuEntry("Count");
  EXPECT_TRUE(PumpUntil([&] { return Value(kDemoN) == 42; })) << "a handler runs after the failure";
  EXPECT_EQ(answerer.messages.size(), 1u);
}

// Applications over a million samples with no preference stored: the
// block grows within the default MemMax to what the samples, the copies the
// handlers take of them, the transform's scratch and the display list need,
// and every curve is drawn whole.
TEST_F(AppTest, AMillionSamplesAreDrawnAtTheDefaultPreferences) {
  const std::string start =
      "function [x, y] = start\nn = 1e6;\nx = (0:n - 1) / (n - 1);\ny = sin(20 * x) + 0.3 * rand(1, n);\n";
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::vector<int64_t>> curves;  // the points of each curve, subplot by subplot
  };
  const Case kCases[] = {
      {"korvatil-samples",
       "%! title Samples\n%! init [x, y] = start\n%! figure Data\n%!   draw drawdata(x, y)\n" + start +
           "function drawdata(x, y)\nplot(x, y);\n",
       {{1000000}}},
      {"korvatil-spectrum",
       "%! title Spectrum\n%! init [x, y] = start\n%! inittext _plots = sprintf('Signal\\nSpectrum');\n"
       "%! figure Signal\n%!   draw drawdata(x, y)\n%! figure Spectrum\n%!   draw drawspectrum(y)\n" +
           start +
           "function drawdata(x, y)\nplot(x, y);\nfunction drawspectrum(y)\nn = length(y);\n"
           "a = abs(fft(y)) / n;\nplot(0:n / 2 - 1, a(1:n / 2));\n",
       {{1000000}, {500000}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Start(AttachedSource(c.source, c.name));
    ASSERT_FALSE(fs::exists(app_->settings()->path())) << "no preferences stored";
    EXPECT_TRUE(WaitUntil([&] { return CurvesInList() == c.curves; }, "every curve in the display list", 60000));
    // The noisy band around sin(20 x) on the screen.
    const auto shown = [&](const Screenshot& shot) {
      for (double x : {0.1, 0.3, 0.5, 0.7, 0.9})
        if (!PointShownAt(shot, x, std::sin(20 * x) + 0.15)) return false;
      return true;
    };
    const Screenshot shot = ShootUntil(std::string(c.name), shown);
    EXPECT_TRUE(shown(shot)) << shot.path;
    EXPECT_LE(app_->host()->blockSize(), kDefaultMemMax);
    // As the fixture ends a program, before the next starts.
    app_.reset();
    Settle();
    paints_ = 0;
  }
}

// A draw handler that fails at the first paint leaves what it drew before
// the failure on the screen and says why in the status bar, with the line the
// menu's message box names, and for lack of room the limit and where it is
// set; no message box opens, and hovering over the figure keeps the text.
TEST_F(AppTest, AHandlerThatFailsAtThePaintSaysWhyInTheStatusBar) {
  struct Case {
    const char* name;
    const char* draw;  // the draw function's body
    int64_t memMax;
    std::vector<std::string> said;
    bool curveDrawn;  // plot(1:3) came before the failure
  };
  const std::vector<Case> cases = {
      {"korvatil-ownfailure", "plot(1:3);\nerror('my own failure');\n", 0, {"my own failure", "(draw;"}, true},
      {"korvatil-hugevector",
       "v = ones(1e8, 1);\nplot(1:3);\n",
       64 << 20,
       {"out of memory (8000000", "(draw;", "\"memmax\"", "67,108,864", "korvatil-hugevector.ini"},
       false},
      {"korvatil-surfatmin",
       "[x, y] = meshgrid(1:121);\nsurf(x, y, sin(x / 10) .* cos(y / 10));\n",
       kMemMinFloor,
       {"out of memory", "(draw;", "\"memmax\"", "8,290,304"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source =
        std::string("%! title Failing draw\n%! figure F\n%!   draw draw\nfunction draw\n") + c.draw;
    Start(AttachedSource(source, c.name, c.memMax));
    ASSERT_TRUE(WaitUntil([&] { return !Window().StatusText(0).empty(); }, "the failure in the status bar"));
    const std::string said = Window().StatusText(0);
    std::string lower = said;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    for (const std::string& words : c.said) EXPECT_NE(lower.find(words), std::string::npos) << words << " in " << said;
    // The window's width may cut the text: its tooltip holds all of it.
    EXPECT_EQ(Window().StatusTooltip(0), said);
    EXPECT_EQ(OpenDialog(), nullptr) << "no message box at a paint";
    if (c.curveDrawn) {
      int x = 0, y = 0;
      ScreenPoint(2, 2, &x, &y);
      const Screenshot shot =
          ShootUntil(std::string(c.name), [&](const Screenshot& s) { return DarkAround(s, x, y, 2) > 0; });
      EXPECT_GT(DarkAround(shot, x, y, 2), 0) << "the curve drawn before the failure " << shot.path;
      // The pointer's own (empty) status text does not wipe the failure.
      ASSERT_EQ(Xdotool({"mousemove", std::to_string(x + 3), std::to_string(y + 3), "sleep", "0.1", "mousemove",
                         std::to_string(x - 3), std::to_string(y - 3)}),
                0);
      Settle();
      EXPECT_EQ(Window().StatusText(0), said);
    }
    app_.reset();
    Settle();
  }
}

// At start the draw handler runs once: the load's paint sets the view's
// area and draws, and the window's first paint shows that picture. Each run
// writes a line to a log.
TEST_F(AppTest, TheDrawHandlerRunsOnceAtStart) {
  const fs::path log = folder_ / "draws.log";
  const std::string source = "%! title Logged draw\n%! figure F\n%!   draw draw\nfunction draw\nf = fopen('" +
                             log.string() + "', 'a');\nfprintf(f, 'drawn\\n');\nfclose(f);\nplot(1:3);\n";
  // Opened for appending, the log must be there.
  std::ofstream(log.string()).close();
  Start(AttachedSource(source, "korvatil-logged"));
  int x = 0, y = 0;
  ScreenPoint(2, 2, &x, &y);
  const Screenshot shot = ShootUntil("logged", [&](const Screenshot& s) { return DarkAround(s, x, y, 2) > 0; });
  EXPECT_GT(DarkAround(shot, x, y, 2), 0) << "the curve " << shot.path;
  Settle();
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Opened without 't', the file gets the bytes as the program wrote them.
  EXPECT_EQ(text, "drawn\n");
}

// The break key during a long paint (a surface of 800 x 800 points) stops it
// and the status bar says so. The key goes down at the painting's first poll
// after the draw handler has ended.
TEST_F(AppTest, CtrlBreakDuringALongPaintSaysExecutionHalted) {
  const fs::path marks = folder_ / "marks.log";
  const std::string program = AttachedSource(
      "%! title Long paint\n%! figure F\n%!   draw draw\nfunction draw\n[x, y] = meshgrid(1:800);\n"
      "surf(x, y, sin(x / 40) .* cos(y / 40));\ntitle('Long paint');\nf = fopen('" +
          marks.string() + "', 'w');\nfprintf(f, 'drawn\\n');\nfclose(f);\n",
      "korvatil-longpaint", 1 << 30);
  BreakAtPoll breaker;
  breaker.due = [&] { return HasMark(marks, "drawn") && !Block()->busy; };
  Start(program, nullptr, &breaker);
  ASSERT_TRUE(WaitUntil([&] { return !Window().StatusText(0).empty(); }, "a word in the status bar"));
  EXPECT_TRUE(breaker.seen) << "the key during the paint";
  EXPECT_EQ(Window().StatusText(0).rfind("Execution halted", 0), 0u) << Window().StatusText(0);
  EXPECT_EQ(OpenDialog(), nullptr);
}

// The same break during a long paint that a menu item started: what was
// drawn by then stays, the status bar says so and no message box opens.
TEST_F(AppTest, CtrlBreakDuringAPaintStartedFromAMenuItemSaysExecutionHalted) {
  const fs::path marks = folder_ / "marks.log";
  const std::string program = AttachedSource(
      "%! title Big surface\n%! init [n] = start\n%! figure Surface\n%!   draw drawsurf(n)\n"
      "%! menu Surface\n%!   item \"41 x 41\" [n] = setn(41)\n%!   item \"800 x 800\" [n] = setn(800)\n"
      "function n = start\nsubplots('Surface');\nn = 41;\n"
      "function n = setn(k)\nn = k;\n"
      "function drawsurf(n)\ng = -1.8 + 3.6 * (0:n-1) / (n - 1);\n[x, y] = meshgrid(g, g);\n"
      "surf(x, y, (x.^2 - 1).^2 + y.^2 / 2 + 0.3 * x .* y);\ntitle(sprintf('%d x %d', n, n));\n"
      "f = fopen('" +
          marks.string() + "', 'a');\nfprintf(f, 'drawn %d\\n', n);\nfclose(f);\n",
      "korvatil-menupaint", 1 << 30);
  std::ofstream(marks.string()).close();
  BreakAtPoll breaker;
  breaker.due = [&] { return HasMark(marks, "drawn 800") && !Block()->busy; };
  Start(program, nullptr, &breaker);
  ASSERT_TRUE(HasMark(marks, "drawn 41"));
  ASSERT_EQ(Window().StatusText(0), "");
  int x = 0, y = 0;
  OpenMenuEntry("800 x 800", &x, &y, "Surface");
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
  ASSERT_TRUE(WaitUntil([&] { return breaker.seen; }, "the key during the paint"));
  Settle();
  EXPECT_EQ(Window().StatusText(0).rfind("Execution halted", 0), 0u) << Window().StatusText(0);
  EXPECT_EQ(OpenDialog(), nullptr);
  // The title drawn before the break: dark text along the view's top.
  auto* area = static_cast<GtkWidget*>(Window().ViewWidget());
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
  const int width = gtk_widget_get_allocated_width(area);
  const auto titled = [&](const Screenshot& s) { return s.Count(ox, oy, ox + width, oy + 40, IsDark) > 20; };
  const Screenshot shot = ShootUntil("menu_paint_halted", titled);
  EXPECT_TRUE(titled(shot)) << shot.path;
}

TEST_F(AppTest, AFileDroppedOnTheWindowChangesNothing) {
  Start(RVO_KORVATIL_DEMO);
  const fs::path dropped = folder_ / "dropped.kv";
  std::ofstream(dropped) << "px = 5;\n";
  Screenshot before = ShootPoint("before_drop", 1, 2);

  // What a file manager's drop delivers: a URI list.
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
  static std::string uri;
  uri = "file://" + dropped.string() + "\r\n";
  const GtkTargetEntry target = {const_cast<char*>("text/uri-list"), 0, 0};
  ASSERT_TRUE(gtk_clipboard_set_with_data(
      clipboard, &target, 1,
      [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
        gtk_selection_data_set(data, gdk_atom_intern("text/uri-list", FALSE), 8,
                               reinterpret_cast<const guchar*>(uri.data()), static_cast<gint>(uri.size()));
      },
      nullptr, nullptr));
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern("text/uri-list", FALSE));
  ASSERT_NE(data, nullptr);
  gchar** uris = gtk_selection_data_get_uris(data);
  ASSERT_NE(uris, nullptr);
  EXPECT_STREQ(uris[0], ("file://" + dropped.string()).c_str());
  g_strfreev(uris);

  int x = 0, y = 0;
  ScreenPoint(1.5, 1, &x, &y);
  g_signal_emit_by_name(Window().ToolkitWindow(), "drag-data-received", nullptr, x, y, data, 0u, 0u);
  gtk_selection_data_free(data);
  // Whatever the drop set going has run, and the window is painted anew.
  Settle();
  const int painted = paints_;
  gtk_widget_queue_draw(static_cast<GtkWidget*>(Window().ViewWidget()));
  ASSERT_TRUE(WaitUntil([&] { return paints_ > painted; }, "a paint after the drop"));

  EXPECT_EQ(Window().Title(), kDemoTitle);
  EXPECT_EQ(Value(kDemoPx), 1);
  EXPECT_FALSE(app_->closed());
  EXPECT_FALSE(app_->GetFirstDocument()->IsModified());
  Screenshot after = Shoot("after_drop");
  // The figure view, pixel for pixel: the frame's toolbar is drawn dimmed
  // while the window waits for the focus, which the server gives when it may.
  auto* view = static_cast<GtkWidget*>(Window().ViewWidget());
  int vx = 0, vy = 0;
  gdk_window_get_origin(gtk_widget_get_window(view), &vx, &vy);
  const int vw = gtk_widget_get_allocated_width(view), vh = gtk_widget_get_allocated_height(view);
  ASSERT_GT(vw * vh, 0);
  int changed = 0;
  for (int row = vy; row < vy + vh; ++row)
    for (int col = vx; col < vx + vw; ++col) changed += before.At(col, row) != after.At(col, row);
  EXPECT_EQ(changed, 0) << before.path << " " << after.path;
}

TEST_F(AppTest, QuitFromAHandlerClosesTheWindowAfterTheHandlerReturns) {
  Start(AttachedKorvatil({{"Quit", "quitnow", "function n = quitnow\nquit;\nn = 7;\n", {"n"}}}, "korvatil-quit"));
  ChooseMenuEntry("Quit");
  ASSERT_TRUE(PumpUntil([&] { return app_->closed(); }));
  EXPECT_EQ(Value(kDemoN), 7) << "the handler went on after quit";
  EXPECT_FALSE(gtk_widget_get_visible(static_cast<GtkWidget*>(Window().ToolkitWindow())));
  EXPECT_NE(SettingsText().find("WindowLeft="), std::string::npos) << "closed as a user closes";
}

TEST_F(AppTest, ClosingWritesThePlacementAndTheNumberFormatAndNeverAsks) {
  LoggingStartup startup;
  Start(RVO_KORVATIL_DEMO, nullptr, &startup);
  // Set before the start, then shown: what closing writes comes from the
  // runtime, not from the file.
  EXPECT_EQ(startup.format, 'g');
  EXPECT_EQ(startup.digits, 4);
  ASSERT_EQ(SettingsText().find("FormatType"), std::string::npos);
  app_->GetFirstDocument()->SetModifiedFlag(true);
  int x = 0, y = 0, w = 0, h = 0;
  Geometry(Window().XWindowId(), &x, &y, &w, &h);

  RequestClose(Window().XWindowId());
  ASSERT_TRUE(PumpUntil([&] { return app_->closed(); }));
  EXPECT_EQ(OpenDialog(), nullptr) << "nothing asked";
  app_->CloseDocument();
  EXPECT_EQ(app_->ExitInstance(), 0);

  const std::string text = SettingsText();
  for (const char* key : {"WindowLeft=", "WindowTop=", "WindowRight=", "WindowBottom=", "WindowShowCmd=1",
                          "FormatType=g", "FormatNDigits=4", "FormatImagSymbol=j", "FormatLoose=0"})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in\n" << text;
  EXPECT_NE(text.find("WindowRight=" + std::to_string(x + w)), std::string::npos) << text;
}

TEST_F(AppTest, StoredPreferencesReachTheRuntimeInStartUpsOrder) {
  {
    SettingsStore stored("korvatil-demo");
    ASSERT_TRUE(stored.SetInteger("MemMin", 0));
    ASSERT_TRUE(stored.SetString("FormatType", "e"));
    ASSERT_TRUE(stored.SetInteger("FormatNDigits", 7));
    ASSERT_TRUE(stored.SetString("FormatImagSymbol", "i"));
  }
  LoggingStartup startup;
  Start(RVO_KORVATIL_DEMO, nullptr, &startup);
  const std::vector<std::string> want = {"SetRuntimeCharset",  "SetNamedValue",     "SetBreakCheckCallback",
                                         "SetCompilerOptions", "SetTimeSource",     "SetInteractiveHighlight",
                                         "SetDisplayFormat",   "InstallCoreLibrary"};
  EXPECT_EQ(startup.calls, want);
  EXPECT_EQ(startup.format, 'e');
  EXPECT_EQ(startup.digits, 7);
  EXPECT_EQ(startup.imagUnit, 'i');
  EXPECT_GE(app_->host()->blockSize(), kMemMinFloor) << "MemMin 0 is raised to the floor";
  EXPECT_EQ(Window().Title(), kDemoTitle) << "the application restored after all of it";
}

// A kill tool or a session's end destroys the window from another client:
// the program closes as for a close request instead of running on unseen.
// Requests it sent before it heard of the destroy (a paint in flight) fail
// on the server; those errors on its own window do not end it, and each
// leaves a debug line naming the request.
TEST_F(AppTest, AWindowDestroyedByAnotherClientClosesTheProgram) {
  Start(RVO_KORVATIL_DEMO);
  const unsigned long xid = Window().XWindowId();
  // Held: the program hears of the destroy only when its loop turns.
  ASSERT_EQ(XdotoolHeld({"windowclose", std::to_string(xid)}), 0);

  std::vector<std::string> debug;
  const guint logger = g_log_set_handler(
      nullptr, G_LOG_LEVEL_DEBUG,
      [](const gchar*, GLogLevelFlags, const gchar* text, gpointer lines) {
        static_cast<std::vector<std::string>*>(lines)->push_back(text);
      },
      &debug);
  Display* display = gdk_x11_get_default_xdisplay();
  (void)XCreatePixmap(display, xid, 8, 8, DefaultDepth(display, DefaultScreen(display)));
  XClearArea(display, xid, 0, 0, 8, 8, False);
  XSync(display, False);
  g_log_remove_handler(nullptr, logger);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", xid);
  for (const char* request : {"X_CreatePixmap", "X_ClearArea"})
    EXPECT_TRUE(std::any_of(debug.begin(), debug.end(),
                            [&](const std::string& line) {
                              return line.find(request) != std::string::npos && line.find(hex) != std::string::npos;
                            }))
        << request << " on " << hex;

  ASSERT_TRUE(PumpUntil([&] { return app_->closed(); }));
  app_->CloseDocument();
  const std::string text = SettingsText();
  for (const char* key : {"WindowLeft=", "WindowShowCmd=1", "FormatType=g"})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in\n" << text;
}

// Help > About paints the application's title under the picture and the
// program's name and version at the foot, read from the runtime as the
// command runs; a key ends it and the main window stays.
TEST_F(AppTest, AboutShowsTheApplicationsTitleAndTheProgramsNameAndVersion) {
  Start(RVO_KORVATIL_DEMO);
  int headingInk = -1, footerInk = -1;
  WhenDialogOpens([&](GtkWindow* dialog) {
    GtkWidget* area = FindWidget(GTK_WIDGET(dialog), GTK_TYPE_DRAWING_AREA);
    ASSERT_NE(area, nullptr);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(area), &x, &y);
    // The 240 x 150 picture on top: the heading at 170, the footer at 335,
    // both centred on x = 260.
    const auto heading = [&](const Screenshot& s) { return s.Count(x + 100, y + 170, x + 420, y + 186, IsDark); };
    const auto footer = [&](const Screenshot& s) { return s.Count(x + 100, y + 335, x + 420, y + 351, IsDark); };
    const Screenshot shot = ShootUntil("about", [&](const Screenshot& s) { return heading(s) > 20 && footer(s) > 20; });
    headingInk = heading(shot);
    footerInk = footer(shot);
    const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(dialog)));
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", std::to_string(xid), "key", "Escape"}), 0);
  });
  ChooseFromMenu("_Help", "_About This Application...", false);
  WaitForDialogToEnd();
  EXPECT_GT(headingInk, 20) << "the title \"" << kDemoTitle << "\"";
  EXPECT_GT(footerInk, 20) << ProgramNameAndVersion();
  EXPECT_NE(Window().XWindowId(), 0u);
}

// Without a runtime, or with nothing attached, the window opens empty and
// the attachment is never handed to the runtime.
TEST_F(AppTest, NoRuntimeOrNothingAttachedOpensAnEmptyWindow) {
  struct Case {
    const char* name;
    const char* executable;
    bool failCreation;
  };
  const Case kCases[] = {{"no_runtime", RVO_KORVATIL_DEMO, true}, {"nothing_attached", RVO_KORVATIL, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LoggingRuntime runtime;
    runtime.failCreation = c.failCreation;
    LoggingStartup startup;
    Start(c.executable, &runtime, &startup);
    if (c.failCreation) {
      EXPECT_EQ(runtime.calls, std::vector<std::string>{"CreateRuntime"});
      EXPECT_TRUE(startup.calls.empty()) << startup.calls.front();
      EXPECT_EQ(Block(), nullptr);
    } else {
      EXPECT_FALSE(runtime.Called("RestoreApplicationImage"));
      EXPECT_FALSE(runtime.Called("GetInstanceTitle"));
      EXPECT_NE(Block(), nullptr);
    }
    EXPECT_EQ(Window().Title(), "KV File");
    EXPECT_EQ(FindShownMenuItem(kDemoMenuTitle), nullptr);
    Screenshot shot = Shoot(c.name);
    int x = 0, y = 0, w = 0, h = 0;
    Geometry(Window().XWindowId(), &x, &y, &w, &h);
    EXPECT_GT(shot.Count(x, y, x + w, y + 22, IsDark), 50) << "the menu bar " << shot.path;
    app_.reset();
    Settle();
    paints_ = 0;
  }
}

TEST_F(AppTest, TheHelpCommandIsEnabledOnlyWithAHelpDocumentBesideTheExecutable) {
  const std::string withHelp = AttachedKorvatil({}, "korvatil-help");
  fs::create_directories(folder_ / "bin" / "Doc");
  std::ofstream(folder_ / "bin" / "Doc" / "index.htm") << "<html></html>\n";
  struct Case {
    std::string executable;
    std::string help;
  };
  const Case kCases[] = {{RVO_KORVATIL_DEMO, ""}, {withHelp, (folder_ / "bin" / "Doc" / "index.htm").string()}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.executable);
    Start(c.executable);
    EXPECT_EQ(app_->helpDocument(), c.help);
    EXPECT_EQ(app_->FindFileBesideExecutable("Doc/index.htm"), c.help);
    EXPECT_EQ(app_->router().Query(kHelpDocumentCommand).enabled, !c.help.empty());
    app_.reset();
    Settle();
    paints_ = 0;
  }
}

}  // namespace
