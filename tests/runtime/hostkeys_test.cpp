// The headless host as a view and a shell drive it: keys, the idle timer on
// the fake clock, and the Figure-menu commands on the selected subplots.
#include <functional>

#include "runtime/runtime.h"
#include "tests/runtime/figuresapp.h"

namespace {

TEST(HostKeys, KeysAndTheIdleTimerReachTheRuntime) {
  FiguresApp app;
  const int32_t tick = app.Function("idlework", "function c = idlework(n)\nc = n + 1;\n");
  app.code.Handler(kItemIdle, {tick, {FiguresApp::kCount}, {FiguresApp::kCount}});
  app.Start();
  // The digit key returns kOk and sets the block's mouse mode to that digit, while 'L' switches
  // the y axis to log scale and asks for a repaint.
  EXPECT_EQ(app.host.Key(app.instance, '4'), kOk);
  EXPECT_EQ(app.block()->mouseMode, 4);
  EXPECT_EQ(app.host.Key(app.instance, 'L'), kRepaintNeeded);
  EXPECT_EQ(app.Scale(0) & kScaleAxisTypes, kScaleLogY);
  EXPECT_EQ(app.host.Key(app.instance, kKeyUp), kUndefElement) << "an arrow without a handler";

  // Fifty ticks of 20 ms: a run every 0.1 s.
  int repaints = 0;
  // Fifty 20 ms ticks make one second, so at one run per 0.1 s about ten runs are expected, and
  // the tolerance of one covers where the ticks fall. Only a tick that ran returns kRepaintNeeded,
  // so repaints counts the runs.
  for (int k = 0; k < 50; ++k) repaints += app.host.IdleTick(app.instance) == kRepaintNeeded ? 1 : 0;
  EXPECT_NEAR(app.Value(FiguresApp::kCount), 10, 1);
  EXPECT_EQ(repaints, app.Value(FiguresApp::kCount)) << "each run recomputed the figures";
}

TEST(HostKeys, FigureMenuCommandsToggleWhatTheSelectionShows) {
  struct Case {
    const char* what;
    int32_t figure;  // 0 Curve, 1 Space
    std::vector<int32_t> commands;
    std::function<bool(const SubplotRecord*)> holds;  // on both subplots afterwards
  };
  // Builds a check that compares only the axis-type bits of a subplot's scale flags, so scale(0)
  // means neither log nor dB is set.
  const auto scale = [](int32_t flags) {
    return [flags](const SubplotRecord* s) {
      int32_t f = 0;
      GetScaleFlags(s, &f);
      return (f & kScaleAxisTypes) == flags;
    };
  };
  const auto options = [](int32_t mask, int32_t bits) {
    return [mask, bits](const SubplotRecord* s) { return (GetPlotOptions(s) & mask) == bits; };
  };
  // The index follows GetCameraModes' outputs: 0 target, 1 position, 2 up vector, 3 perspective.
  const auto camera = [](int flag, bool on) {
    return [flag, on](const SubplotRecord* s) {
      bool m[4] = {};
      GetCameraModes(s, &m[0], &m[1], &m[2], &m[3]);
      return m[flag] == on;
    };
  };
  // Each case runs its commands in order on a fresh instance. A toggle applied twice returns to
  // the start, so "Log X twice" ends at scale(0), and a single 10050 clearing the frame shows the
  // frame starts on.
  const Case kCases[] = {
      {"Log X", 0, {10031}, scale(kScaleLogX)},
      {"Log X twice", 0, {10031, 10031}, scale(0)},
      {"Log Y", 0, {10032}, scale(kScaleLogY)},
      {"dB Y after Log Y", 0, {10032, 10033}, scale(kScaleDecibelY)},
      {"Locked Scale", 0, {10030}, [](const SubplotRecord* s) { return IsSubplotLocked(s); }},
      {"frame", 0, {10050}, options(kOptionFrame, 0)},
      {"frame twice", 0, {10050, 10050}, options(kOptionFrame, kOptionFrame)},
      {"margin", 0, {10051}, options(kOptionMargin, 0)},
      {"legend off", 0, {10053}, options(kOptionLegend, 0)},
      {"basic grid", 0, {10061}, options((kOptionGridBasic | kOptionGridFull), kOptionGridBasic)},
      {"full grid", 0, {10061, 10062}, options((kOptionGridBasic | kOptionGridFull), kOptionGridFull)},
      {"no grid", 0, {10062, 10060}, options((kOptionGridBasic | kOptionGridFull), 0)},
      {"x grid", 0, {10070}, options(kOptionGridX, kOptionGridX)},
      {"y grid twice", 0, {10071, 10071}, options(kOptionGridY, 0)},
      {"perspective off", 1, {10040}, camera(3, false)},
      {"perspective on again", 1, {10040, 10040}, camera(3, true)},
      {"automatic target", 1, {10041}, camera(0, false)},
      {"automatic position", 1, {10042}, camera(1, false)},
      {"automatic up vector", 1, {10043}, camera(2, false)},
  };
  for (const Case& c : kCases) {
    FiguresApp app;
    app.Start();
    const int32_t figure = c.figure == 0 ? app.curve : app.space;
    app.Show(1, 2, {figure, figure});
    // The holds check runs on subplots 0 and 1, so selection 3 must carry every command to both.
    app.record()->selection = 3;
    if (c.figure == 1) {
      // Cameras that start with every automatic mode and perspective.
      for (int k : {0, 1}) {
        SetCameraTargetAuto(app.subplot(k), true);
        SetCameraPositionAuto(app.subplot(k), true);
        SetCameraUpAuto(app.subplot(k), true);
        // With every automatic mode set and this projection, one 10040 turns perspective off and a
        // second turns it back on.
        SetProjection(app.subplot(k), false);
      }
    }
    for (int32_t command : c.commands) EXPECT_EQ(app.host.RunFigureCommand(app.instance, command), kOk) << c.what;
    for (int k : {0, 1}) EXPECT_TRUE(c.holds(app.subplot(k))) << c.what << ", subplot " << k;
  }
  FiguresApp app;
  app.Start();
  // 10034 is not taken as a figure command on a fresh instance and yields kUndefElement rather
  // than kOk.
  EXPECT_EQ(app.host.RunFigureCommand(app.instance, 10034), kUndefElement);
}

}  // namespace
