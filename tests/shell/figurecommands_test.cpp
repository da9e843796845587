// The document's figure commands on the figure fake: what each command
// asks of the runtime, what its item shows before and after, and whether
// the views are updated and the document marked modified.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graphics/subplot.h"
#include "tests/shell/documentfixture.h"

namespace {

using Subplot = FakeFigureRuntime::Subplot;

// Scale sets only the first Subplot field and Options only the second. Camera sets the third to
// true and also sets the camera's perspective; the cases treat this form as a 3-D subplot.
Subplot Scale(int32_t bits) { return Subplot{bits, 0, false, {}}; }
Subplot Options(int32_t bits) { return Subplot{0, bits, false, {}}; }
Subplot Camera(bool perspective) {
  Subplot s{0, 0, true, {}};
  s.camera.perspective = perspective;
  return s;
}

using FigureCommands = DocumentTest;

// Each case starts from a fresh figure fake, reads the item's state and dispatches the command
// once. It then checks the fake's calls, the view updates, the document's modified flag and the
// item's state afterwards.
TEST_F(FigureCommands, EachCommandCallsTheRuntimeAndShowsItsState) {
  struct Case {
    const char* what;
    std::function<void(FakeFigureRuntime&)> setup;
    int32_t id;
    bool enabled;
    // Check values are 0 or 1, and 2 where a case describes a mixed selection, as in log x over
    // Scale(1) and Scale(0).
    int checkBefore;
    // These are the exact lines the figure fake logs. The list is empty for a disabled command,
    // since dispatching it is expected to do nothing.
    std::vector<std::string> calls;
    bool changesFigures;  // views updated and the document modified
    int checkAfter;
  };
  // The inner lambda holds its own copy of the subplots, so it stays usable after the temporary
  // vector passed in is gone.
  const auto selected = [](std::vector<Subplot> s) { return [s](FakeFigureRuntime& rt) { rt.selected = s; }; };
  // Ids written as kLayout1x1 + n or kManipulate + n rely on those items being numbered
  // consecutively. The radio test below uses the same offsets.
  const Case kCases[] = {
      {"log x on mixed subplots: the common bit was 0, so both get it",
       selected({Scale(1), Scale(0)}),
       cmd::kLogX,
       true,
       2,
       {"SetSelectedScaleFlags 0x13 0x1"},
       true,
       1},
      {"log y on all is removed, log x kept",
       selected({Scale(3), Scale(3)}),
       cmd::kLogY,
       true,
       1,
       {"SetSelectedScaleFlags 0x13 0x1"},
       true,
       0},
      {"dB y not allowed", [](FakeFigureRuntime& rt) { rt.allowedScale = 3; }, cmd::kDbY, false, 0, {}, false, 0},
      {"frame on every subplot is cleared on all",
       selected({Options(kOptionFrame), Options(kOptionTickLabelsX | kOptionFrame)}),
       cmd::kOptionFrame,
       true,
       1,
       {"SetSelectedPlotOptions 0x8000 0x0"},
       true,
       0},
      {"legend on some is set on all",
       selected({Options(kOptionLegend), Options(0)}),
       cmd::kOptionLegend,
       true,
       2,
       {"SetSelectedPlotOptions 0x20000 0x20000"},
       true,
       1},
      {"margin not offered",
       [](FakeFigureRuntime& rt) { rt.offeredOptions = kOptionFrame; },
       cmd::kOptionMargin,
       false,
       0,
       {},
       false,
       0},
      {"grid none over a basic grid writes its own bit",
       selected({Options(kOptionGridBasic)}),
       cmd::kGridNone,
       true,
       0,
       {"SetSelectedPlotOptions 0x7000 0x1000"},
       true,
       1},
      {"full grid over mixed grids",
       selected({Options(kOptionGridBasic), Options(kOptionGridFull)}),
       cmd::kGridFull,
       true,
       2,
       {"SetSelectedPlotOptions 0x7000 0x4000"},
       true,
       1},
      {"y grid toggles",
       selected({Options(kOptionGridY)}),
       cmd::kGridY,
       true,
       1,
       {"SetSelectedPlotOptions 0x40 0x0"},
       true,
       0},
      {"perspective on mixed 3-D subplots is switched off",
       selected({Camera(true), Camera(false)}),
       cmd::kPerspective,
       true,
       2,
       {"SetSelectedPerspective 0"},
       true,
       0},
      {"automatic target on a 3-D subplot",
       selected({Camera(false)}),
       cmd::kAutoTarget,
       true,
       0,
       {"SetSelectedAutoViewTarget 1"},
       true,
       1},
      {"camera switches need a 3-D subplot", selected({Scale(0)}), cmd::kAutoUpVector, false, 0, {}, false, 0},
      {"locked scale on a mixed selection",
       [](FakeFigureRuntime& rt) { rt.lockMixed = true; },
       cmd::kLockedScale,
       true,
       2,
       {"ToggleSelectedScaleLock"},
       true,
       1},
      {"2 x 3 sets that grid", nullptr, cmd::kLayout1x1 + 4, true, 0, {"SetSubplotGrid 2 3"}, true, 1},
      {"free layout", nullptr, cmd::kLayoutFree, true, 0, {"SetFreeLayout 0"}, true, 1},
      {"fixed size", nullptr, cmd::kLayoutFixed, true, 0, {"SetFreeLayout 1"}, true, 1},
      {"layout locked",
       [](FakeFigureRuntime& rt) { rt.canChangeLayout = false; },
       cmd::kLayout1x1 + 3,
       false,
       0,
       {},
       false,
       0},
      {"zoom mode updates no view", nullptr, cmd::kManipulate + 1, true, 0, {"SetMouseMode 2"}, false, 1},
      {"mouse modes need figures",
       [](FakeFigureRuntime& rt) { rt.hasFigures = false; },
       cmd::kSelectSubplot,
       false,
       0,
       {},
       false,
       0},
      {"idle processing changes runtime state only",
       nullptr,
       cmd::kIdleProcessing,
       true,
       0,
       {"SetIdleProcessing 1"},
       false,
       1},
      {"call flag", nullptr, cmd::kCallFlag, true, 0, {"SetInstanceCallFlag 1"}, false, 1},
      {"remove empties the selected subplots",
       nullptr,
       cmd::kRemovePlot,
       true,
       0,
       {"SetSelectedSubplotFigure -1"},
       true,
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new fake drops the previous case's calls and scripted state. Setup runs on it before
    // Start, so Start sees the case's state.
    rt_ = FakeFigureRuntime();
    windows_.viewUpdates = 0;
    if (c.setup) c.setup(rt_);
    Start();
    const CmdUI before = Query(c.id);
    EXPECT_EQ(before.enabled, c.enabled);
    EXPECT_EQ(before.check, c.checkBefore);
    // Dispatch's result is expected to equal the item's enabled state, so a disabled command
    // reports that it did not run.
    EXPECT_EQ(Dispatch(c.id), c.enabled);
    EXPECT_EQ(rt_.calls, c.calls);
    // A command that changes figures updates the views exactly once, and other commands update
    // none.
    EXPECT_EQ(windows_.viewUpdates, c.changesFigures ? 1 : 0);
    EXPECT_EQ(doc_->IsModified(), c.changesFigures);
    // The item is queried again so the check reflects what the fake holds after the command; for
    // example, log y over two Scale(3) goes from 1 to 0.
    EXPECT_EQ(Query(c.id).check, c.checkAfter);
  }
}

// For each layout setup, exactly the ids in marked carry a check, and every layout item is a radio
// item.
TEST_F(FigureCommands, RadioMarksFollowTheLayoutAndTheMode) {
  struct Case {
    const char* what;
    bool free, fixed, relative;
    int32_t rows, columns;
    std::vector<int32_t> marked;
  };
  const Case kCases[] = {
      {"grid 2 x 3", false, false, false, 2, 3, {cmd::kLayout1x1 + 4}},
      {"grid 3 x 2 has no item", false, false, false, 3, 2, {}},
      {"free layout, relative springs", true, false, true, 2, 3, {cmd::kLayoutFree}},
      {"free layout, absolute springs", true, true, false, 2, 3, {cmd::kLayoutFixed}},
      {"free layout, mixed springs", true, false, false, 1, 1, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // These fields are set before Start. rt_ is not rebuilt between cases, so each case overwrites
    // all five fields the marks depend on.
    rt_.freeLayout = c.free;
    rt_.allFixed = c.fixed;
    rt_.allRelative = c.relative;
    rt_.rows = c.rows;
    rt_.columns = c.columns;
    Start();
    std::vector<int32_t> marked;
    // Walks every layout id from kLayout1x1 through kLayoutFixed, the free and fixed items
    // included.
    for (int32_t id = cmd::kLayout1x1; id <= cmd::kLayoutFixed; ++id) {
      const CmdUI ui = Query(id);
      EXPECT_TRUE(ui.radio) << id;
      if (ui.check != 0) marked.push_back(id);
    }
    EXPECT_EQ(marked, c.marked);
  }
  // The mode is set after Start, so the query reads the fake's mode when asked. Mode 4 checks only
  // kManipulate + 3, matching the zoom case where kManipulate + 1 sends SetMouseMode 2.
  rt_.mouseMode = 4;
  for (int32_t id = cmd::kManipulate; id <= cmd::kSelectSubplot; ++id)
    EXPECT_EQ(Query(id).check, id == cmd::kManipulate + 3 ? 1 : 0) << id;
}

// Every fake state is set to something that would show as a check. A disabled, unchecked item can
// then only come from having no runtime.
TEST_F(FigureCommands, WithoutARuntimeEveryItemIsDisabledAndUnchecked) {
  rt_.mouseMode = 1;
  rt_.callFlag = rt_.idleOn = rt_.locked = true;
  // A selection whose scale, option and camera fields are all nonzero, so any check would have to
  // come from this state.
  rt_.selected = {Subplot{0x13, 0x13FFFF, true, {true, false, true, false, true, false, true, false}}};
  rt_.versionText = "v";
  rt_.helpText = "h";
  // Start(false) builds the document without a runtime.
  Start(false);
  std::vector<int32_t> ids = {cmd::kResetData,       10004,
                              cmd::kLockedScale,     cmd::kCallFlag,
                              cmd::kIdleProcessing,  cmd::kApplicationAbout,
                              cmd::kApplicationHelp, cmd::kFirstApplicationCommand,
                              cmd::kRemovePlot,      cmd::kRemovePlot + 2};
  // These ranges add every mouse mode, scale, camera, option, grid and layout item to the single
  // ids listed above.
  for (int32_t id = cmd::kManipulate; id <= cmd::kSelectSubplot; ++id) ids.push_back(id);
  for (int32_t id = cmd::kLogX; id <= cmd::kDbY; ++id) ids.push_back(id);
  for (int32_t id = cmd::kPerspective; id <= cmd::kAutoUpVector; ++id) ids.push_back(id);
  for (int32_t id = cmd::kOptionFrame; id <= cmd::kOptionLegend; ++id) ids.push_back(id);
  for (int32_t id = cmd::kGridNone; id <= cmd::kGridFull; ++id) ids.push_back(id);
  for (int32_t id = cmd::kGridX; id <= cmd::kGridZ; ++id) ids.push_back(id);
  for (int32_t id = cmd::kLayout1x1; id <= cmd::kLayoutFixed; ++id) ids.push_back(id);
  for (int32_t id : ids) {
    const CmdUI ui = Query(id);
    EXPECT_FALSE(ui.enabled) << id;
    EXPECT_EQ(ui.check, 0) << id;
    // Dispatching each item is expected to fail, as well as to leave the fake untouched.
    EXPECT_FALSE(Dispatch(id)) << id;
  }
  // No call reached the fake, whether from a query or from a dispatch.
  EXPECT_EQ(rt_.calls, std::vector<std::string>{});
  EXPECT_EQ(windows_.viewUpdates, 0);
}

}  // namespace
