// The main frame on a real X server: bars, commands from the toolbar and
// the keyboard, the break key and painting while a handler holds the loop,
// the background timer, the minimum size and the placement between runs;
// X errors on other clients' windows.
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hostprocess.h"
#include "shell/mainframe.h"
#include "shell/resources/resources.h"
#include "tests/gui/guiharness.h"
#include "tests/gui/widgets.h"
#include "tests/shell/fakeruntime.h"

// Last: the X headers define names (None) that the test headers use.
#include <gdk/gdkx.h>

namespace {

constexpr uint32_t kViewColour = 0xC0E0FF;
constexpr uint32_t kRepaintColour = 0xFF00FF;
// Colours of the placeholder toolbar images.
constexpr uint32_t kUndoBlue = 0x1446B4;
constexpr uint32_t kManipulateGreen = 0x1E8C3C;
constexpr uint32_t kZoomXRed = 0xBE2828;

// The toolbar's images on the screen: the frame has been painted.
bool ToolbarShown(const Screenshot& s) {
  int x, y;
  return s.Find(kUndoBlue, &x, &y) && s.Find(kManipulateGreen, &x, &y) && s.Find(kZoomXRed, &x, &y);
}

class FrameTest : public GuiTest {
 protected:
  void SetUp() override {
    config_ = std::filesystem::temp_directory_path() / ("frame_gui_" + std::to_string(getpid()));
    std::filesystem::remove_all(config_);
    std::filesystem::create_directories(config_);
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    settings_ = std::make_unique<SettingsStore>("frame_gui");
    host_ = std::make_unique<ShellHostObject>(runtime_, 1 << 20, 1 << 21, 0, 2);

    router_.On(cmd::kManipulate, cmd::kSelectSubplot, [this](int32_t id) {
      mode_ = id - cmd::kManipulate + 1;
      log_.push_back("mode " + std::to_string(id));
    });
    router_.OnUpdate(cmd::kManipulate, cmd::kSelectSubplot,
                     [this](CmdUI& ui) { ui.SetRadio(ui.id - cmd::kManipulate + 1 == mode_ ? 1 : 0); });
    router_.On(cmd::kUndo, cmd::kRedo, [this](int32_t id) { log_.push_back("edit " + std::to_string(id)); });
    (void)IsBreakKeyPressed();
  }

  void TearDown() override {
    frame_.reset();
    Settle();
    std::filesystem::remove_all(config_);
  }

  // Opens a frame on the settings, as a start of the program does, and
  // waits until it is on the screen.
  void OpenFrame() {
    frame_.reset();
    closed_ = false;
    drawn_ = false;
    MainFrame::Setup setup;
    setup.host = host_.get();
    setup.settings = settings_.get();
    setup.router = &router_;
    setup.title = "Frame test";
    setup.updateDocuments = [this] { runtime_.calls.push_back("UpdateDocuments"); };
    setup.drawView = [this](cairo_t* cr, int, int) {
      drawn_ = true;
      cairo_set_source_rgb(cr, ((viewColour_ >> 16) & 0xFF) / 255.0, ((viewColour_ >> 8) & 0xFF) / 255.0,
                           (viewColour_ & 0xFF) / 255.0);
      cairo_paint(cr);
    };
    setup.onClosed = [this] { closed_ = true; };
    frame_ = std::make_unique<MainFrame>(std::move(setup));
    frame_->Open();
    ASSERT_TRUE(WaitUntil([this] { return Viewable(Xid()) && drawn_; }, "the frame on the screen, its view drawn"));
  }

  unsigned long Xid() { return frame_->window().XWindowId(); }
  std::string Id() { return std::to_string(Xid()); }

  // Runs body from the loop, as a handler would, and waits for it.
  void RunAsHandler(std::function<void()> body) {
    bool done = false;
    auto call = std::make_pair(&body, &done);
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* c = static_cast<std::pair<std::function<void()>*, bool*>*>(data);
          (*c->first)();
          *c->second = true;
          return G_SOURCE_REMOVE;
        },
        &call);
    ASSERT_TRUE(PumpUntil([&] { return done; }, 20000));
  }

  bool Logged(const std::string& entry) { return std::find(log_.begin(), log_.end(), entry) != log_.end(); }

  std::filesystem::path config_;
  std::unique_ptr<SettingsStore> settings_;
  FakeRuntime runtime_;
  std::unique_ptr<ShellHostObject> host_;
  CommandRouter router_;
  int mode_ = 1;
  std::vector<std::string> log_;
  uint32_t viewColour_ = kViewColour;
  bool closed_ = false;
  bool drawn_ = false;
  std::unique_ptr<MainFrame> frame_;
};

TEST_F(FrameTest, OpensWithMenuBarToolbarViewAndStatusBar) {
  OpenFrame();
  int x, y, w, h;
  Geometry(Xid(), &x, &y, &w, &h);
  const auto painted = [&](const Screenshot& s) {
    return ToolbarShown(s) && s.Count(x, y, x + w, y + h, [](uint32_t c) { return c == kViewColour; }) > w * h / 2;
  };
  Screenshot shot = ShootUntil("open", painted);
  ASSERT_GT(shot.width, 0);

  // The view fills the middle; something of the bars lies above and below.
  int viewTop = -1, viewBottom = -1;
  for (int row = y; row < y + h; ++row)
    if (shot.At(x + w / 2, row) == kViewColour) {
      if (viewTop < 0) viewTop = row;
      viewBottom = row;
    }
  ASSERT_GE(viewTop, 0) << "no view in " << shot.path;
  EXPECT_GT(shot.Count(x, y, x + w, y + h, [](uint32_t c) { return c == kViewColour; }), w * h / 2);
  EXPECT_GE(viewTop - y, 40) << "menu bar and toolbar above the view";
  EXPECT_GE(y + h - 1 - viewBottom, 15) << "status bar below the view";
  EXPECT_GT(shot.Count(x, y, x + w, y + 22, IsDark), 50) << "menu titles";

  // The toolbar's images, in order: Undo, then the modes.
  int ux, uy, gx, gy, rx, ry;
  ASSERT_TRUE(shot.Find(kUndoBlue, &ux, &uy));
  ASSERT_TRUE(shot.Find(kManipulateGreen, &gx, &gy));
  ASSERT_TRUE(shot.Find(kZoomXRed, &rx, &ry));
  EXPECT_LT(uy, viewTop);
  EXPECT_LT(ux, gx);
  EXPECT_LT(gx, rx);
}

TEST_F(FrameTest, ToolbarClicksAndAcceleratorsReachTheRouterAndModeButtonsToggle) {
  OpenFrame();
  Screenshot before = ShootUntil("before", ToolbarShown);
  int gx, gy, rx, ry, ux, uy;
  ASSERT_TRUE(before.Find(kManipulateGreen, &gx, &gy));
  ASSERT_TRUE(before.Find(kZoomXRed, &rx, &ry));
  ASSERT_TRUE(before.Find(kUndoBlue, &ux, &uy));
  // A point of each button's face beside its image: the zoom-x image's red
  // line starts 3 pixels into it, the manipulate image's green disc 2.
  auto face = [](const Screenshot& s, int x, int y) { return s.At(x - 6, y); };
  uint32_t activeFace = face(before, gx - 2, gy + 3);
  uint32_t idleFace = face(before, rx - 3, ry);
  ASSERT_NE(activeFace, idleFace) << "Manipulate starts as the chosen mode: " << before.path;

  // Each click moves the pointer off again, so that no button shows hovered.
  std::string awayX = std::to_string(gx), awayY = std::to_string(gy + 200);
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(rx), std::to_string(ry), "click", "1", "mousemove", awayX, awayY}), 0);
  ASSERT_TRUE(PumpUntil([&] { return Logged("mode 10022"); })) << "toolbar click";
  Screenshot after = ShootUntil("zoomx", [&](const Screenshot& s) { return face(s, rx - 3, ry) == activeFace; });
  EXPECT_EQ(face(after, rx - 3, ry), activeFace) << after.path;
  EXPECT_EQ(face(after, gx - 2, gy + 3), idleFace) << after.path;

  ASSERT_EQ(Xdotool({"mousemove", std::to_string(ux), std::to_string(uy), "click", "1", "mousemove", awayX, awayY}), 0);
  ASSERT_TRUE(PumpUntil([&] { return Logged("edit 57643"); })) << "a plain button";

  ASSERT_EQ(Xdotool({"windowfocus", "--sync", Id()}), 0);
  ASSERT_EQ(Xdotool({"key", "ctrl+1"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return Logged("mode 10020"); })) << "Ctrl+1";
  Screenshot back = ShootUntil("ctrl1", [&](const Screenshot& s) { return face(s, gx - 2, gy + 3) == activeFace; });
  EXPECT_EQ(face(back, gx - 2, gy + 3), activeFace) << back.path;
  EXPECT_EQ(face(back, rx - 3, ry), idleFace) << back.path;
}

TEST_F(FrameTest, AToolbarButtonShowsItsPromptsTipWhenThePointerRests) {
  OpenFrame();
  Screenshot before = ShootUntil("before", ToolbarShown);
  int rx, ry;
  ASSERT_TRUE(before.Find(kZoomXRed, &rx, &ry));
  // The tip opens below the pointer as a dark box with light text.
  auto tipShown = [&](const Screenshot& s) { return s.Count(rx - 40, ry + 10, rx + 120, ry + 60, IsDark) > 300; };
  ASSERT_FALSE(tipShown(before)) << before.path;
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(rx), std::to_string(ry)}), 0);
  Screenshot tip = ShootUntil("tooltip", tipShown);
  EXPECT_TRUE(tipShown(tip)) << tip.path;
}

TEST_F(FrameTest, CtrlBreakHeldDuringABlockingHandlerIsSeenByTheBreakTest) {
  OpenFrame();
  bool seen = false, again = true;
  int status = -1;
  RunAsHandler([&] {
    // Held down until the test has seen it: a loaded machine may run the
    // watcher's thread late. Only the bound, a minute, is time here.
    pid_t xdotool = StartXdotool({"keydown", "ctrl+Break"});
    waitpid(xdotool, &status, 0);
    for (int i = 0; i < 12000 && !seen; ++i) {
      seen = IsBreakKeyPressed();
      if (!seen) usleep(5000);
    }
    // Asked again once the key is up: the hold in between latched nothing more.
    int up = -1;
    xdotool = StartXdotool({"keyup", "ctrl+Break"});
    waitpid(xdotool, &up, 0);
    again = IsBreakKeyPressed();
    if (!WIFEXITED(up) || WEXITSTATUS(up) != 0) status = up;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(again) << "one press is one break";
}

TEST_F(FrameTest, RunningAndADrawnowRepaintReachTheScreenWhileAHandlerHoldsTheLoop) {
  OpenFrame();
  int x, y, w, h;
  Geometry(Xid(), &x, &y, &w, &h);
  // Pane 1 is the narrow pane at the right end of the status bar.
  // Dark text on the bar's light face.
  auto paneText = [&](const Screenshot& s) {
    int dark = s.Count(x + w - 60, y + h - 20, x + w - 4, y + h - 2, IsDark);
    int light = s.Count(x + w - 60, y + h - 20, x + w - 4, y + h - 2, [](uint32_t c) { return (c & 0xFF) > 200; });
    return light > 200 ? dark : -1;
  };
  Screenshot idle = ShootUntil("idle", [&](const Screenshot& s) { return paneText(s) >= 0; });
  EXPECT_EQ(paneText(idle), 0) << idle.path;

  int idleRuns = 0;
  guint counter = g_idle_add(
      [](gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return G_SOURCE_CONTINUE;
      },
      &idleRuns);
  auto repainted = [&](const Screenshot& s) {
    return s.Count(x, y, x + w, y + h, [](uint32_t c) { return c == kRepaintColour; });
  };
  Screenshot held;
  size_t callsBefore = 0, callsAfter = 0;
  int idleRunsInside = -1;
  RunAsHandler([&] {
    callsBefore = runtime_.calls.size();
    int runsBefore = idleRuns;
    runtime_.status(1, 0, runtime_.statusData);
    viewColour_ = kRepaintColour;
    frame_->DrawNow();
    std::thread([&] {
      held = ShootFromThread("held", [&](const Screenshot& s) { return paneText(s) > 10 && repainted(s) > w * h / 2; });
    }).join();
    idleRunsInside = idleRuns - runsBefore;
    callsAfter = runtime_.calls.size();
    runtime_.status(0, 0, runtime_.statusData);
  });
  g_source_remove(counter);

  EXPECT_EQ(idleRunsInside, 0) << "no nested loop ran other sources";
  EXPECT_EQ(callsAfter, callsBefore) << "no timer tick inside the handler";
  ASSERT_GT(held.width, 0);
  EXPECT_GT(paneText(held), 10) << "\"Running\" in pane 1: " << held.path;
  EXPECT_GT(repainted(held), w * h / 2) << held.path;
  EXPECT_EQ(frame_->window().StatusText(1), "");
}

TEST_F(FrameTest, TheTimerRunsAnInterpreterSliceThenTheDocumentUpdates) {
  OpenFrame();
  runtime_.calls.clear();
  ASSERT_TRUE(WaitUntil([&] { return runtime_.calls.size() >= 6; }, "three ticks of the timer"));
  std::vector<std::string> calls = runtime_.calls;
  ASSERT_GE(calls.size(), 6u);
  // Whole ticks only: drop a half tick at the end.
  if (calls.size() % 2 != 0) calls.pop_back();
  for (size_t i = 0; i < calls.size(); i += 2) {
    EXPECT_EQ(calls[i], "RunInterpreterSlice") << i;
    EXPECT_EQ(calls[i + 1], "UpdateDocuments") << i;
  }

  // A handler that holds the loop for 300 ms costs the ticks it covered:
  // the timer does not make them up afterwards. Missed ticks made up would
  // all be ready at once, at the first tick after the handler.
  RunAsHandler([] { usleep(300000); });
  runtime_.calls.clear();
  const auto slices = [&] { return std::count(runtime_.calls.begin(), runtime_.calls.end(), "RunInterpreterSlice"); };
  ASSERT_TRUE(WaitUntil([&] { return slices() > 0; }, "a tick after the handler"));
  Settle();
  EXPECT_LE(slices(), 3);
}

TEST_F(FrameTest, WithoutARuntimeTheTimerOnlyUpdatesTheDocuments) {
  runtime_.createStatus = kNotEnoughMemForKV;
  host_ = std::make_unique<ShellHostObject>(runtime_, 1 << 20, 1 << 21, 0, 2);
  OpenFrame();
  runtime_.calls.clear();
  ASSERT_TRUE(WaitUntil([&] { return runtime_.calls.size() >= 3; }, "three ticks of the timer"));
  for (const std::string& call : runtime_.calls) EXPECT_EQ(call, "UpdateDocuments");
}

TEST_F(FrameTest, TheWindowCannotBeMadeSmallerThan320By240) {
  OpenFrame();
  struct Case {
    int width, height, wantWidth, wantHeight;
  };
  const Case kCases[] = {{100, 100, 320, 240}, {200, 400, 320, 400}, {500, 150, 500, 240}, {500, 300, 500, 300}};
  for (const Case& c : kCases) {
    ASSERT_EQ(Xdotool({"windowsize", Id(), std::to_string(c.width), std::to_string(c.height)}), 0);
    int x, y, w, h;
    PumpUntil([&] {
      Geometry(Xid(), &x, &y, &w, &h);
      return w == c.wantWidth && h == c.wantHeight;
    });
    Geometry(Xid(), &x, &y, &w, &h);
    EXPECT_EQ(w, c.wantWidth) << c.width << "x" << c.height;
    EXPECT_EQ(h, c.wantHeight) << c.width << "x" << c.height;
  }
}

TEST_F(FrameTest, ClosingWritesThePlacementAndTheNextStartRestoresIt) {
  // A first run has nothing saved: the default placement, centred.
  OpenFrame();
  int x, y, w, h;
  Geometry(Xid(), &x, &y, &w, &h);
  gui::Rect area = gui::PrimaryWorkArea();
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(x, area.left + (area.width() - 800) / 2);
  EXPECT_EQ(y, area.top + (area.height() - 600) / 2);

  ASSERT_EQ(Xdotool({"windowmove", "--sync", Id(), "100", "100"}), 0);
  ASSERT_EQ(Xdotool({"windowsize", "--sync", Id(), "800", "600"}), 0);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const gui::Rect r = frame_->window().NormalRect();
        return r.left == 100 && r.top == 100 && r.right == 900 && r.bottom == 700;
      },
      "the frame saw the move"));
  RequestClose(Xid());
  ASSERT_TRUE(PumpUntil([&] { return closed_; }));

  SettingsStore saved("frame_gui");
  struct Case {
    const char* key;
    int64_t want;
  };
  const Case kCases[] = {{"WindowLeft", 100},   {"WindowTop", 100},   {"WindowRight", 900},
                         {"WindowBottom", 700}, {"WindowShowCmd", 1}, {"CmdPanelHeight", 0}};
  for (const Case& c : kCases) EXPECT_EQ(saved.GetInteger(c.key, -1), c.want) << c.key;

  settings_ = std::make_unique<SettingsStore>("frame_gui");
  OpenFrame();
  Geometry(Xid(), &x, &y, &w, &h);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 100);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  Shoot("restored");
}

TEST_F(FrameTest, ARectangleReachingBeyond1000IsNotRestored) {
  settings_->SetInteger("WindowLeft", 100);
  settings_->SetInteger("WindowTop", 100);
  settings_->SetInteger("WindowRight", 1100);
  settings_->SetInteger("WindowBottom", 700);
  OpenFrame();
  int x, y, w, h;
  Geometry(Xid(), &x, &y, &w, &h);
  gui::Rect area = gui::PrimaryWorkArea();
  EXPECT_EQ(x, area.left + (area.width() - 800) / 2);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
}

}  // namespace

TEST_F(FrameTest, AMenuShowsTheRoutersStatesWhenItOpensAndRunsTheChosenItem) {
  mode_ = 3;
  int lockRuns = 0;
  router_.On(cmd::kLockedScale, [&](int32_t) { ++lockRuns; });
  router_.OnUpdate(cmd::kLockedScale, [](CmdUI& ui) { ui.check = 2; });
  router_.On(cmd::kIdleProcessing, [](int32_t) {});
  router_.OnUpdate(cmd::kIdleProcessing, [](CmdUI& ui) { ui.check = 1; });
  router_.On(11200, [&](int32_t) { log_.push_back("extra"); });
  OpenFrame();
  // The menu bar is built again from the changed model.
  MenuModel* figure = frame_->menu().PopupAt(frame_->menu().FindByText("F&igure"));
  ASSERT_NE(figure, nullptr);
  figure->InsertItem(0, "&Extra", 11200);
  frame_->MenuChanged();
  int x, y, w, h;
  Geometry(Xid(), &x, &y, &w, &h);
  auto viewShown = [&](const Screenshot& s) {
    return s.Count(x, y, x + w, y + h, [](uint32_t c) { return c == kViewColour; });
  };
  int before = viewShown(Shoot("closed"));

  ScreenBox title;
  ASSERT_TRUE(PumpUntil([&] { return FindShownMenuItem("F_igure", &title) != nullptr; }));
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(title.CentreX()), std::to_string(title.CentreY()), "click", "1"}), 0);
  // Keys reach the menu only once it is shown and holds the grab.
  ASSERT_TRUE(WaitForMenuItem("_Extra", 0));
  Screenshot open = ShootUntil("figure", [&](const Screenshot& s) { return viewShown(s) < before - 20000; });
  EXPECT_LT(viewShown(open), before - 20000) << "the Figure menu covers part of the view: " << open.path;

  // A menu opened by the mouse has no item selected: below the item added
  // at the top, the second one down is Zoom.
  ASSERT_EQ(Xdotool({"key", "Down", "Down", "Down", "Return"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return !log_.empty(); }));
  EXPECT_EQ(log_.back(), "mode 10021");
  EXPECT_EQ(lockRuns, 0);
  Screenshot closedAgain = ShootUntil("closed_again", [&](const Screenshot& s) { return viewShown(s) == before; });
  EXPECT_EQ(viewShown(closedAgain), before) << "the menu closed: " << closedAgain.path;
}

TEST_F(FrameTest, QuitClosesTheWindowOnlyAfterTheHandlerReturns) {
  OpenFrame();
  bool closedInside = true;
  RunAsHandler([&] {
    frame_->Quit();
    usleep(50000);
    closedInside = closed_;
  });
  EXPECT_FALSE(closedInside);
  ASSERT_TRUE(PumpUntil([&] { return closed_; }));
  EXPECT_EQ(SettingsStore("frame_gui").GetInteger("CmdPanelHeight", -1), 0) << "the close saved the placement";
}

// An X error on another client's window keeps the toolkit's handling (only
// errors on this connection's own windows, destroyed by another client, are
// let pass): a trap hears of it, and outside a trap it ends the process.
using XErrorDeathTest = GuiTest;

TEST_F(XErrorDeathTest, AnErrorOnAnotherClientsWindowStillReachesTheToolkit) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const Window gone = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 8, 8, 0, 0, 0);
  XDestroyWindow(other, gone);
  XCloseDisplay(other);

  GdkDisplay* display = gdk_display_get_default();
  Display* own = gdk_x11_display_get_xdisplay(display);
  gdk_x11_display_error_trap_push(display);
  XMapWindow(own, gone);
  EXPECT_EQ(gdk_x11_display_error_trap_pop(display), BadWindow);

  // The child starts afresh, with an X server of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        XMapWindow(own, gone);
        XSync(own, False);
      },
      ::testing::ExitedWithCode(1), "BadWindow");
}
