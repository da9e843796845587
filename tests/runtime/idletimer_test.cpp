// Idle processing as the view's 20 ms timer drives it on the host's fake
// clock: the pace the handler asks for, cancel and errors turning it off,
// and the switch of the Idle Processing command.
#include <cstring>

#include "runtime/runtime.h"
#include "tests/runtime/figuresapp.h"

namespace {

constexpr double kTick = 0.02;

// An application whose idle handler counts its runs into count and gives
// its second output to `extra` (_idlerate, _idleamount or a variable).
struct IdleApp {
  FiguresApp app;
  int32_t item = 0;  // the idle item's position in the code words
  IdleApp(const std::string& body, int32_t extra) {
    const int32_t f =
        app.Function("idlework", "function [c, extra] = idlework(n)\nc = n + 1;\nextra = 1;\n" + body);
    item = app.code.Handler(kItemIdle, {f, {FiguresApp::kCount}, {FiguresApp::kCount, extra}});
    app.Start();
  }
  // The view's timer for `seconds`; the statuses other than 0 and kRepaintNeeded.
  std::vector<StatusCode> Run(double seconds) {
    std::vector<StatusCode> odd;
    for (int k = 0; k < static_cast<int>(seconds / kTick + 0.5); ++k) {
      app.host.Advance(kTick);
      const StatusCode st = RunIdleHandlerOnTimer(app.pp(), app.instance);
      if (st != kOk && st != kRepaintNeeded) odd.push_back(st);
    }
    return odd;
  }
  double Count() { return app.Value(FiguresApp::kCount); }
  // The handler's second output goes elsewhere from now on.
  void Retarget(int32_t extra) {
    int32_t* w = RuntimeCodeWords(app.block());
    // {kind; length; function; 1 input; 2 outputs; output ids; input id}
    ASSERT_EQ(w[item + 4], 2);
    w[item + 6] = extra;
  }
};

TEST(IdleTimer, TheHandlerRunsAtThePaceItAsksFor) {
  IdleApp every(std::string(), FiguresApp::kGot);
  ASSERT_TRUE(IsIdleProcessingOn(every.app.block(), every.app.instance));
  EXPECT_TRUE(every.Run(2.0).empty());
  EXPECT_NEAR(every.Count(), 20, 1) << "every 0.1 s by default";

  IdleApp rated(std::string(), kSpecialIdleRate);
  EXPECT_TRUE(rated.Run(3.0).empty());
  EXPECT_NEAR(rated.Count(), 3, 1) << "about once a second";
  // A handler that stops writing _idlerate is back at the default pace.
  rated.Retarget(FiguresApp::kGot);
  const double before = rated.Count();
  EXPECT_TRUE(rated.Run(1.0).empty());
  EXPECT_NEAR(rated.Count() - before, 10, 2);

  // A share of the time: a run that takes no time on the clock leaves no
  // pause, so the handler runs at every tick.
  IdleApp share(std::string(), kSpecialIdleAmount);
  EXPECT_TRUE(share.Run(1.0).empty());
  EXPECT_NEAR(share.Count(), 50, 1);
}

TEST(IdleTimer, CancelAndErrorsTurnItOff) {
  struct Case {
    const char* what;
    std::string body;
    bool on;            // after the first run
    StatusCode result;  // of the first run
  };
  const Case kCases[] = {
      {"a run", "", true, kRepaintNeeded},
      {"cancel()", "cancel();\n", false, kOk},
      {"cancel(true)", "cancel(true);\n", false, kOk},
      {"cancel(false) only skips the recomputation", "cancel(false);\n", true, kOk},
      {"an error", "error('idle failed');\n", false, -1},
  };
  for (const Case& c : kCases) {
    IdleApp idle(c.body, FiguresApp::kGot);
    idle.app.host.Advance(kTick);
    const StatusCode st = RunIdleHandlerOnTimer(idle.app.pp(), idle.app.instance);
    if (c.result >= 0) {
      EXPECT_EQ(st, c.result) << c.what;
    } else {
      EXPECT_NE(st, kOk) << c.what;
      EXPECT_NE(st, kRepaintNeeded) << c.what;
    }
    EXPECT_EQ(IsIdleProcessingOn(idle.app.block(), idle.app.instance), c.on) << c.what;
    EXPECT_EQ(idle.app.record()->idleState, c.on ? 2 : 0) << c.what;
    // Off stays off: the next ticks run nothing.
    const double count = idle.Count();
    EXPECT_TRUE(idle.Run(0.5).empty()) << c.what;
    if (!c.on) {
      EXPECT_EQ(idle.Count(), count) << c.what;
    }
  }
}

TEST(IdleTimer, NothingRunsWhileAHandlerRuns) {
  IdleApp idle(std::string(), FiguresApp::kGot);
  idle.app.block()->busy = 1;
  idle.app.host.Advance(kTick);
  EXPECT_EQ(RunIdleHandlerOnTimer(idle.app.pp(), idle.app.instance), kOk);
  idle.app.block()->busy = 0;
  EXPECT_EQ(idle.Count(), 0);
  EXPECT_EQ(RunIdleHandlerOnTimer(idle.app.pp(), idle.app.instance), kRepaintNeeded);
  EXPECT_EQ(idle.Count(), 1);
}

TEST(IdleTimer, TheIdleProcessingSwitch) {
  FiguresApp plain;
  plain.Start();
  EXPECT_FALSE(InstanceHasIdleHandler(plain.block(), plain.instance));
  SetIdleProcessing(plain.block(), plain.instance, true);
  EXPECT_FALSE(IsIdleProcessingOn(plain.block(), plain.instance)) << "nothing to run";

  IdleApp idle(std::string(), FiguresApp::kGot);
  RuntimeBlock* b = idle.app.block();
  const int32_t id = idle.app.instance;
  EXPECT_TRUE(InstanceHasIdleHandler(b, id));
  SetIdleProcessing(b, id, false);
  EXPECT_FALSE(IsIdleProcessingOn(b, id));
  EXPECT_TRUE(idle.Run(0.5).empty());
  EXPECT_EQ(idle.Count(), 0);
  idle.app.record()->idleMode = 1;
  SetIdleProcessing(b, id, true);
  EXPECT_TRUE(IsIdleProcessingOn(b, id));
  EXPECT_EQ(idle.app.record()->idleState, 2);
  EXPECT_EQ(idle.app.record()->idleMode, 0);
  // Suspended by a press, it waits for the release.
  idle.app.record()->idleState = 1;
  SetIdleProcessing(b, id, true);
  EXPECT_EQ(idle.app.record()->idleState, 1);
  EXPECT_TRUE(IsIdleProcessingOn(b, id));
  SetIdleProcessing(b, 999, true);
  EXPECT_FALSE(IsIdleProcessingOn(b, 999)) << "no such instance";
}

}  // namespace
