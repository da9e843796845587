// The commands on the selected subplots: which subplots they reach, the
// scale types and the bits a user may change, the scale lock, the 3-D view
// modes, the plot options with their undo, and the repaint a device without
// an inverting frame needs.
#include "runtime/runtime.h"
#include "tests/runtime/figuresapp.h"

namespace {

// The three masks filled by GetSelectedScaleFlags: bits shared by the selected subplots, bits a
// user may change, and bits on which the subplots differ.
struct ScaleQuery {
  int32_t common = 0, allowed = 0, differing = 0;
};
ScaleQuery QueryScales(FiguresApp& app) {
  ScaleQuery q;
  GetSelectedScaleFlags(app.block(), app.instance, &q.common, &q.allowed, &q.differing);
  return q;
}

TEST(SubplotCommands, AOneByOneLayoutActsWithoutASelection) {
  FiguresApp app;
  app.Start();
  // A fresh app has no selection. With a single subplot, the commands still act on it.
  ASSERT_EQ(app.record()->selection, 0u);
  EXPECT_EQ(QueryScales(app).allowed, kScaleAxisTypes);
  ASSERT_EQ(SetSelectedScaleFlags(app.pp(), app.instance, kScaleAxisTypes, kScaleLogX), kOk);
  EXPECT_EQ(app.Scale(0) & kScaleAxisTypes, kScaleLogX);

  // In a grid nothing selected is nothing to act on.
  app.Show(1, 2, {app.curve, app.curve});
  EXPECT_EQ(QueryScales(app).allowed, 0);
  // The call succeeds even though it does nothing; an empty selection is not an error.
  ASSERT_EQ(SetSelectedScaleFlags(app.pp(), app.instance, kScaleAxisTypes, kScaleLogY), kOk);
  EXPECT_EQ(app.Scale(0) & kScaleLogY, 0);
  EXPECT_EQ(app.Scale(1) & kScaleLogY, 0);
}

TEST(SubplotCommands, ScaleTypesOfSeveralSubplots) {
  FiguresApp app;
  app.Start();
  app.Show(1, 2, {app.curve, app.curve});
  // Mask 3 is bits 0 and 1, both subplots of the 1 x 2 grid.
  app.record()->selection = 3;
  // Only subplot 0 gets log x, so the bit is missing from common and present in differing.
  SetScaleFlags(app.subplot(0), kScaleLogX, kScaleAxisTypes);

  ScaleQuery q = QueryScales(app);
  EXPECT_EQ(q.common & kScaleLogX, 0);
  EXPECT_EQ(q.differing & kScaleLogX, kScaleLogX) << "shown as indeterminate";
  // The Log X command inverts the common bit: both subplots get it.
  ASSERT_EQ(SetSelectedScaleFlags(app.pp(), app.instance, kScaleAxisTypes, q.common ^ kScaleLogX), kOk);
  EXPECT_EQ(app.Scale(0) & kScaleAxisTypes, kScaleLogX);
  EXPECT_EQ(app.Scale(1) & kScaleAxisTypes, kScaleLogX);
  EXPECT_EQ(QueryScales(app).differing, 0);

  // dB y on log y: the scale the subplots lack wins, and log y goes.
  ASSERT_EQ(SetSelectedScaleFlags(app.pp(), app.instance, kScaleAxisTypes, kScaleLogY), kOk);
  q = QueryScales(app);
  ASSERT_EQ(q.common & kScaleAxisTypes, kScaleLogY);
  // Common is exactly log y here, so XOR-ing dB y in asks for both y scales at once.
  ASSERT_EQ(SetSelectedScaleFlags(app.pp(), app.instance, kScaleAxisTypes, q.common ^ kScaleDecibelY), kOk);
  for (int k : {0, 1}) EXPECT_EQ(app.Scale(k) & kScaleAxisTypes, kScaleDecibelY) << k;

  // Log x given to a subplot in dB x leaves it in log x only.
  SetScaleFlags(app.subplot(0), kScaleDecibelX, kScaleLogX | kScaleDecibelX);
  q = QueryScales(app);
  // The request holds both x scales. Subplot 0 lacked log x, so log x is kept and dB x goes.
  ASSERT_EQ(SetSelectedScaleFlags(app.pp(), app.instance, kScaleAxisTypes, q.common | kScaleLogX | kScaleDecibelX),
            kOk);
  EXPECT_EQ(app.Scale(0) & (kScaleLogX | kScaleDecibelX), kScaleLogX);
}

TEST(SubplotCommands, TheScaleBitsAUserMayChange) {
  struct Case {
    const char* what;
    std::vector<int32_t> figures;  // a 1 x n grid, every subplot selected
    uint32_t optionBits;
    int32_t allowed;
  };
  // This app only supplies figure ids for the cases; each case builds and starts its own app.
  FiguresApp probe;
  const Case kCases[] = {
      {"a 2-D subplot with a mapping", {probe.curve}, 0, kScaleAxisTypes},
      {"a 3-D subplot", {probe.space}, 0, 0},
      {"a subplot that draws nothing", {probe.empty}, 0, 0},
      {"no figure", {kFigureNone}, 0, 0},
      {"2-D and 3-D together", {probe.space, probe.curve}, 0, kScaleAxisTypes},
      {"with user-interface option bit 4", {probe.curve}, 0x10, kScaleAxisTypes},
  };
  for (const Case& c : kCases) {
    FiguresApp app;
    app.Start();
    app.Show(1, static_cast<int32_t>(c.figures.size()), c.figures);
    // All low bits set, one for each figure: for two figures the mask is 3.
    app.record()->selection = (1u << c.figures.size()) - 1;
    // The option bits are written straight into the record. The 0x10 case shows that this bit
    // leaves the allowed mask as it is.
    app.record()->optionBits = c.optionBits;
    EXPECT_EQ(QueryScales(app).allowed, c.allowed) << c.what;
    // Only those bits change.
    ASSERT_EQ(SetSelectedScaleFlags(app.pp(), app.instance, kScaleAxisTypes, kScaleAxisTypes), kOk) << c.what;
    for (size_t k = 0; k < c.figures.size(); ++k) {
      const SubplotRecord* s = app.subplot(static_cast<int>(k));
      // Log y and dB y both asked for: the logarithmic scale wins.
      const int32_t own = s->hasScale != 0 && !IsSubplot3D(s) ? kScaleLogX | kScaleLogY : 0;
      EXPECT_EQ(app.Scale(static_cast<int>(k)) & kScaleAxisTypes, own) << c.what << " subplot " << k;
      // Where nothing changed, a later plot still chooses the scale type.
      if (s->hasScale == 0) {
        EXPECT_EQ(s->scaleTypeExplicit, 0) << c.what << " subplot " << k;
      }
    }
  }
}

TEST(SubplotCommands, TheScaleLockTogglesAndShowsAMixedState) {
  FiguresApp app;
  app.Start();
  app.Show(1, 3, {app.curve, app.curve, app.empty});
  // Mask 7 selects all three. The third subplot draws nothing, so it has no mapping.
  app.record()->selection = 7;
  bool mixed = true;
  EXPECT_TRUE(CanLockSelectedScale(app.block(), app.instance));
  // mixed starts true so the call can be seen clearing it. The result says whether all mapped
  // subplots are locked; mixed says whether they disagree.
  EXPECT_FALSE(GetSelectedScaleLock(app.block(), app.instance, &mixed));
  EXPECT_FALSE(mixed);

  LockSubplotLimits(app.subplot(0));
  EXPECT_FALSE(GetSelectedScaleLock(app.block(), app.instance, &mixed));
  EXPECT_TRUE(mixed) << "one of the two with a mapping is locked";

  // From a mixed state the toggle locks every mapped subplot.
  ASSERT_EQ(ToggleSelectedScaleLock(app.pp(), app.instance), kOk);
  EXPECT_TRUE(GetSelectedScaleLock(app.block(), app.instance, &mixed)) << "the subplot without a mapping is left out";
  EXPECT_FALSE(mixed);
  EXPECT_TRUE(IsSubplotLocked(app.subplot(1)));

  // A second toggle unlocks both of them.
  ASSERT_EQ(ToggleSelectedScaleLock(app.pp(), app.instance), kOk);
  EXPECT_FALSE(GetSelectedScaleLock(app.block(), app.instance, &mixed));
  EXPECT_FALSE(IsSubplotLocked(app.subplot(0)));
  EXPECT_FALSE(IsSubplotLocked(app.subplot(1)));

  // Mask 4 is bit 2 alone, the third subplot.
  app.record()->selection = 4;
  EXPECT_FALSE(CanLockSelectedScale(app.block(), app.instance)) << "only the empty subplot";
}

TEST(SubplotCommands, ThreeDViewModesAndTheirSetters) {
  // Eight flags in pairs: each even index holds a value and the next index says whether the
  // subplots differ on it. The pairs are target (0), position (2), up vector (4) and perspective
  // (6), as the setters below use them.
  struct Flags {
    bool v[8] = {};
    bool operator==(const Flags&) const = default;
  };
  FiguresApp app;
  app.Start();
  app.Show(1, 3, {app.space, app.space, app.curve});
  // Returns the flags, and sets *any to whether the selection holds a subplot they apply to. A 2-D
  // subplot alone gives false and all flags clear.
  const auto query = [&](bool* any) {
    Flags f;
    *any = GetSelected3DViewFlags(app.block(), app.instance, &f.v[0], &f.v[1], &f.v[2], &f.v[3], &f.v[4], &f.v[5],
                                  &f.v[6], &f.v[7]);
    return f;
  };
  bool any = true;
  // Mask 4 selects only the third subplot, the 2-D curve.
  app.record()->selection = 4;
  EXPECT_EQ(query(&any), Flags{});
  EXPECT_FALSE(any) << "a 2-D subplot alone";

  app.record()->selection = 7;
  // Subplots 0 and 1 get opposite projections and opposite target modes, so both pairs read as
  // differing.
  SetProjection(app.subplot(0), false);
  SetProjection(app.subplot(1), true);
  SetCameraTargetAuto(app.subplot(0), true);
  SetCameraTargetAuto(app.subplot(1), false);
  Flags f = query(&any);
  EXPECT_TRUE(any);
  EXPECT_TRUE(f.v[0] && f.v[1]) << "automatic target, differing";
  EXPECT_TRUE(f.v[6] && f.v[7]) << "perspective, differing";

  struct Setter {
    const char* what;
    StatusCode (*set)(RuntimeBlock**, int32_t, bool);
    int flag;
  };
  const Setter kSetters[] = {{"perspective", &SetSelectedPerspective, 6},
                             {"target", &SetSelectedAutoViewTarget, 0},
                             {"position", &SetSelectedAutoViewPoint, 2},
                             {"up vector", &SetSelectedAutoUpVector, 4}};
  // Each setter runs off and then on. After each run the value must follow, and the differing flag
  // must be clear because every 3-D subplot got the same value.
  for (const Setter& s : kSetters) {
    for (bool on : {false, true}) {
      ASSERT_EQ(s.set(app.pp(), app.instance, on), kOk) << s.what;
      f = query(&any);
      EXPECT_EQ(f.v[s.flag], on) << s.what;
      EXPECT_FALSE(f.v[s.flag + 1]) << s.what << ": the same on every subplot";
    }
  }
  // Perspective was last set on, so subplot 0, orthographic at the start, is orthographic no
  // longer.
  EXPECT_FALSE(app.subplot(0)->orthographic);
}

TEST(SubplotCommands, UndoBringsBackTheFrameAndTheSelection) {
  FiguresApp app;
  app.Start();
  app.Show(1, 2, {app.curve, app.curve});
  // Mask 3 selects both subplots before the change.
  ASSERT_EQ(SetSelectionMask(app.block(), app.instance, 3, false), kOk);
  int32_t common = 0, defaults = 0, differing = 0;
  GetSelectedPlotOptions(app.block(), app.instance, &common, &defaults, &differing);
  ASSERT_NE(common & kOptionFrame, 0);
  EXPECT_NE(defaults & kOptionFrame, 0) << "a frame applies to a subplot with a mapping";
  EXPECT_EQ(differing, 0);

  // With kOptionFrame as the mask, only that bit is written. XOR with common clears it, since both
  // subplots had it.
  ASSERT_EQ(SetSelectedPlotOptions(app.block(), app.instance, kOptionFrame, common ^ kOptionFrame), kOk);
  for (int k : {0, 1}) EXPECT_EQ(GetPlotOptions(app.subplot(k)) & kOptionFrame, 0) << k;
  // Clearing the selection after the change lets redo show that the selection stored with the
  // change, mask 3, comes back.
  ASSERT_EQ(SetSelectionMask(app.block(), app.instance, 0, false), kOk);

  EXPECT_EQ(UndoInstanceChange(app.pp(), app.instance), kRepaintNeeded);
  for (int k : {0, 1}) EXPECT_NE(GetPlotOptions(app.subplot(k)) & kOptionFrame, 0) << k;
  EXPECT_EQ(app.record()->selection, 0u) << "as it was before the selection";
  EXPECT_EQ(RedoInstanceChange(app.pp(), app.instance), kRepaintNeeded);
  EXPECT_EQ(GetPlotOptions(app.subplot(1)) & kOptionFrame, 0);
  EXPECT_EQ(app.record()->selection, 3u) << "the selection the change was made with";
}

TEST(SubplotCommands, ASelectionChangeAsksForARepaintWithoutAnInvertingFrame) {
  FiguresApp app;
  app.Start();
  app.Show(1, 2, {app.curve, app.curve});
  // A copy of the device that keeps its focusRect. While the inverting frame exists, a selection
  // change needs no repaint and returns kOk.
  DrawingDevice plain = *app.block()->device;
  ASSERT_NE(plain.focusRect, nullptr);
  EXPECT_EQ(SetSelectionMask(app.block(), app.instance, 1, true), kOk);
  plain.focusRect = nullptr;
  // Installing the copy without focusRect removes the inverting frame, so the next change must ask
  // for a repaint instead.
  SetDrawingDevice(app.block(), &plain);
  EXPECT_EQ(SetSelectionMask(app.block(), app.instance, 2, true), kRepaintNeeded);
  // The result is mask 2 alone, not 3, so this call replaced the earlier mask instead of adding to
  // it.
  EXPECT_EQ(app.record()->selection, 2u);
}

}  // namespace

namespace {

// Subplot 0's flag word in the current state's _pl; -1 without one.
double StoredFlagWord(FiguresApp& app) {
  int32_t cells = 0;
  const double* data = nullptr;
  // Looks up variable 100 of the instance in the store. A missing variable or zero cells gives -1.
  if (ReadVariable(RuntimeVariableStore(app.block()), app.instance, 0, 100, &cells, &data) != kOk || cells <= 0)
    return -1;
  // The stored value is pushed as a copy so it can be read as a double matrix from the top of the
  // stack.
  EXPECT_EQ(PushCopiedValue(app.ctx(), data), kOk);
  int32_t m = 0, n = 0;
  double* re = nullptr;
  double* im = nullptr;
  double word = -1;
  // The flag word is the fourth element, so at least four elements are needed before re[3] is
  // read.
  if (GetDoubleMatrixArg(app.ctx(), 0, &m, &n, &re, &im) == kOk && m * n > 3) word = re[3];
  // The pushed copy is dropped whether or not the read worked, so the stack depth is the same on
  // each path after the push.
  EXPECT_EQ(DropArgsUnderResults(app.ctx(), 0, 1), kOk);
  return word;
}

// A store nearly full: the command must grow it rather than leave the new
// undo state with the old presentation.
TEST(SubplotCommands, AStoreThatRunsShortGrowsTheBlockAndStoresAgain) {
  // 1 << 17 is 131,072 bytes, small enough that a 5 x 5 grid's store runs short.
  FiguresApp app(int64_t{1} << 17);
  app.Start();
  app.Show(5, 5, std::vector<int32_t>(25, app.curve));
  // (1 << 25) - 1 sets bits 0 to 24, selecting all 25 subplots.
  app.record()->selection = (1u << 25) - 1;
  // The largest value the store takes leaves less room than _pl needs
  // (2 + 150 doubles).
  const int32_t before = app.block()->regionSize[kVariableStoreRegion];
  StatusCode stored = kVarTooLargeForUndo;
  // Starting from a matrix with as many doubles as the store has bytes / 8, each pass tries 32
  // fewer until one is stored. That leaves the store nearly full.
  for (int32_t n = before / 8; stored != kOk && n > 64; n -= 32) {
    double* re = nullptr;
    StatusCode pushed = kOk;
    // A push that asks for more room is retried after ExpandRuntimeMemory. The size check after
    // the loop shows this growth left the variable store as it was.
    while (IsGrowAndRetryStatus(pushed = PushDoubleMatrix(app.ctx(), 1, n, &re, nullptr)))
      ASSERT_TRUE(ExpandRuntimeMemory(app.pp(), pushed));
    ASSERT_EQ(pushed, kOk);
    stored = StoreHandlerOutput(app.block(), app.instance, false, FiguresApp::kGot);
    // Each try is dropped, so every push starts from the same stack depth.
    ASSERT_EQ(DropArgsUnderResults(app.ctx(), 0, 1), kOk);
  }
  ASSERT_EQ(stored, kOk);
  ASSERT_EQ(app.block()->regionSize[kVariableStoreRegion], before);
  // True when the stored flag word matches subplot 0's live frame option: kStateNoFrame is clear
  // exactly when the frame is on.
  const auto frameStored = [&] {
    const bool frame = (GetPlotOptions(app.subplot(0)) & kOptionFrame) != 0;
    const double word = StoredFlagWord(app);
    return word >= 0 && ((static_cast<uint32_t>(word) & kStateNoFrame) == 0) == frame;
  };
  ASSERT_TRUE(frameStored());
  // Without the block's address a command gives the growth to its caller
  // and leaves everything as it was.
  StatusCode st = SetFreeLayout(app.block(), app.instance, false);
  EXPECT_TRUE(IsGrowAndRetryStatus(st)) << st;
  EXPECT_EQ(app.record()->freeLayout, 0);
  EXPECT_EQ(app.record()->columns, 5);
  // The options are read first, so the refused command can be shown to leave both them and the
  // stored word unchanged.
  const int32_t options = GetPlotOptions(app.subplot(0));
  st = SetSelectedPlotOptions(app.block(), app.instance, kOptionFrame, options ^ kOptionFrame);
  EXPECT_TRUE(IsGrowAndRetryStatus(st)) << st;
  EXPECT_EQ(GetPlotOptions(app.subplot(0)), options);
  EXPECT_TRUE(frameStored());
  // The Frame command of the host holds the address: it grows the block.
  for (int round = 0; round < 3; ++round) {
    // Each round flips the frame and stores a new state, and the stored word must match after
    // every round.
    ASSERT_EQ(app.host.RunFigureCommand(app.instance, 10050), kOk) << round;
    ASSERT_TRUE(frameStored()) << "round " << round;
  }
  // The store region grew past its size from before the filling, which the three stored rounds
  // needed.
  EXPECT_GT(app.block()->regionSize[kVariableStoreRegion], before) << "the variable store had to grow";
}

}  // namespace
