// The subplot state variables: undo and redo put the grid, the free layout,
// options, limits, selection and cameras back, and a _pl or _3d that does not
// describe a layout of this instance changes nothing.
#include <cmath>
#include <vector>

#include "tests/runtime/imagefixture.h"
#include "tools/codeitems.h"

namespace {

// Variable ids written through StateApp::Store below. A layout value begins with its rows and
// columns, then takes 6 values per grid subplot or 10 per free-layout subplot, as the cases in
// AValueThatIsNoLayoutChangesNothing build it.
constexpr int32_t kLayoutVariable = 100;
// A camera value is a row of 17 values whose first names the subplot; the cases below refuse
// subplots 25 and -1 and a row of 16.
constexpr int32_t kCameraVariable = 102;

// One instance, 0, whose code words hold an app head and two figure items, "Curve" and "Bars". Its
// variable set 0 is reset so a first state exists: the variable store tests show OpenVariableState
// refusing a set never reset. Its view area is 400 by 300 pixels.
struct StateApp {
  GrowingRuntime rt{int64_t{1} << 20};
  int32_t figure = 0;
  int32_t second = 0;
  StateApp() {
    CodeItemBuilder code;
    code.Head(0, 0, "app");
    figure = code.FromHead(code.Text(kItemFigure, "Curve"));
    second = code.FromHead(code.Text(kItemFigure, "Bars"));
    const std::vector<int32_t>& w = code.Words();
    // Words are int32_t, so 4 bytes each; codeWordsUsed records how many the block now holds.
    std::memcpy(RuntimeCodeWords(rt.block), w.data(), w.size() * 4);
    rt.block->codeWordsUsed = static_cast<int32_t>(w.size());
    EXPECT_EQ(ResetVariableSetHistory(RuntimeVariableStore(rt.block), 0), kOk);
    EXPECT_EQ(ResetInstance(&rt.block, 0), kOk);
    EXPECT_EQ(SetInstanceViewArea(&rt.block, 0, 0, 400, 0, 300), kOk);
  }
  // The record is found anew on each call rather than kept, since calls such as ResetInstance and
  // SetSubplotGrid take the block pointer by address.
  InstanceRecord* r() { return FindInstanceRecord(rt.block, 0); }
  SubplotRecord* s(int k) { return &r()->subplots[k]; }
  // Pushes an m by n real matrix filled from values, stores it as instance 0's handler output
  // under id, then drops it from the stack. Every case passes exactly m times n values.
  void Store(int32_t id, int32_t m, int32_t n, const std::vector<double>& values) {
    double* re = nullptr;
    ASSERT_EQ(PushDoubleMatrix(rt.ctx(), m, n, &re, nullptr), kOk);
    for (size_t k = 0; k < values.size(); ++k) re[k] = values[k];
    ASSERT_EQ(StoreHandlerOutput(rt.block, 0, false, id), kOk);
    ASSERT_EQ(DropArgsUnderResults(rt.ctx(), 0, 1), kOk);
  }
};

// The state compared across undo and redo. Scale, options, limits and rectangle come from subplot
// 1 and zoom from subplot 2, the subplots the first test changes. The defaulted == compares every
// field, doubles exactly.
struct Snapshot {
  int32_t rows, columns;
  uint8_t free;
  uint32_t selection;
  int32_t scale, options;
  double limits[4];
  double zoom;
  double rect[4];
  bool operator==(const Snapshot&) const = default;
};
Snapshot Take(StateApp& app) {
  Snapshot t{};
  t.rows = app.r()->rows;
  t.columns = app.r()->columns;
  t.free = app.r()->freeLayout;
  t.selection = app.r()->selection;
  GetScaleFlags(app.s(1), &t.scale);
  // Only the bits set at the SetScaleFlags call in the first test are kept.
  t.scale &= kScaleAxisTypes | kScaleEqual;
  // The options as set, whether they show yet or not (a frame needs a
  // scale); a subplot that never chose a grid level reads back with "none".
  t.options = app.s(1)->plotOptions & kStatePlotOptions & ~kOptionGridNone;
  GetLockedLimits(app.s(1), &t.limits[0], &t.limits[1], &t.limits[2], &t.limits[3]);
  t.zoom = app.s(2)->zoom;
  for (int i = 0; i < 4; ++i) t.rect[i] = app.s(1)->subplotRect[i];
  return t;
}

TEST(SubplotState, UndoAndRedoPutTheSubplotsBack) {
  StateApp app;
  // A 2 by 2 grid gives subplots 0 to 3, so s(1) and s(2) exist.
  ASSERT_EQ(SetSubplotGrid(&app.rt.block, 0, 2, 2), kOk);
  const Snapshot grid = Take(app);

  // Options, limits, selection and a camera change in a new state.
  ASSERT_EQ(OpenVariableState(RuntimeVariableStore(app.rt.block), 0), kOk);
  SetScaleFlags(app.s(1), kScaleLogX, kScaleAxisTypes | kScaleEqual);
  // The XOR flips the frame bit whatever it was, so the options always differ from the grid's.
  SetPlotOptions(app.s(1), app.s(1)->plotOptions ^ kOptionFrame, kOptionFrame);
  SetFixedLimits(app.s(1), 1, 2, 3, 4);
  SetSubplot3D(app.s(2), true);
  app.s(2)->cameraFlags = 0;  // no automatic zoom, which would put it back to 1
  app.s(2)->zoom = 2.5;
  app.r()->selection = 1u << 1;
  // Writes the changes into the state just opened, which otherwise still holds the copy
  // OpenVariableState made of the grid state.
  StoreSubplotStateVariables(app.rt.block, 0);
  const Snapshot changed = Take(app);
  ASSERT_FALSE(changed == grid);

  // No state is opened here, yet below two undos reach the grid and two redos reach this layout,
  // so the free layout ends in a third state of its own. The view area grows before the store, so
  // its rectangles are laid out in 800 by 600.
  ASSERT_EQ(SetFreeLayout(app.rt.block, 0, false), kOk);
  ASSERT_EQ(SetInstanceViewArea(&app.rt.block, 0, 0, 800, 0, 600), kOk);
  StoreSubplotStateVariables(app.rt.block, 0);
  const Snapshot free = Take(app);
  ASSERT_EQ(free.free, 1);

  // The menu's states: the newest state has only earlier ones.
  EXPECT_TRUE(CanUndoInstanceChange(app.rt.block, 0));
  EXPECT_FALSE(CanRedoInstanceChange(app.rt.block, 0));
  // Instance 40 was never created.
  EXPECT_FALSE(CanUndoInstanceChange(app.rt.block, 40)) << "no such instance";
  EXPECT_EQ(UndoInstanceChange(&app.rt.block, 0), kRepaintNeeded);
  EXPECT_TRUE(CanRedoInstanceChange(app.rt.block, 0));
  // The rectangles expected are free's, not changed's: the view area stays 800 by 600 after the
  // undo.
  EXPECT_EQ(Take(app), (Snapshot{changed.rows,
                                 changed.columns,
                                 0,
                                 changed.selection,
                                 changed.scale,
                                 changed.options,
                                 {1, 2, 3, 4},
                                 2.5,
                                 {free.rect[0], free.rect[1], free.rect[2], free.rect[3]}}))
      << "the grid again, laid out in the current box";
  EXPECT_EQ(UndoInstanceChange(&app.rt.block, 0), kRepaintNeeded);
  const Snapshot back = Take(app);
  EXPECT_EQ(back.scale, grid.scale);
  EXPECT_EQ(back.options, grid.options);
  EXPECT_EQ(back.selection, 0u);
  // 2 rows by 2 columns again.
  EXPECT_EQ(back.rows * back.columns, 4);
  EXPECT_EQ(RedoInstanceChange(&app.rt.block, 0), kRepaintNeeded);
  EXPECT_EQ(Take(app).limits[3], 4);
  EXPECT_EQ(Take(app).zoom, 2.5);
  EXPECT_EQ(RedoInstanceChange(&app.rt.block, 0), kRepaintNeeded);
  EXPECT_EQ(Take(app), free) << "the free layout with its rectangles";
  // No later state is left, so nothing is restored and no repaint is asked for.
  EXPECT_EQ(RedoInstanceChange(&app.rt.block, 0), kOk) << "nothing to redo";
}

// Showing the state's figure again stores an empty parameter for it; the
// state's own parameters must survive that.
TEST(SubplotState, UndoAndRedoKeepTheParametersOfTheFiguresShown) {
  StateApp app;
  // One row of two subplots; both show figure first, with parameters 7 and 8.
  ASSERT_EQ(SetSubplotGrid(&app.rt.block, 0, 1, 2), kOk);
  for (int32_t k : {0, 1}) {
    ASSERT_EQ(SetSubplotFigure(app.rt.block, 0, 0, k, app.figure, false), kOk);
    ASSERT_EQ(PushRealScalar(app.rt.ctx(), 7 + k), kOk);
    ASSERT_EQ(StoreSubplotParameter(app.rt.block, 0, k), kOk);
  }
  // Parameters 7 and 8 go into the first state; the second state differs only in subplot 1 showing
  // the other figure.
  StoreSubplotStateVariables(app.rt.block, 0);
  ASSERT_EQ(OpenVariableState(RuntimeVariableStore(app.rt.block), 0), kOk);
  ASSERT_EQ(SetSubplotFigure(app.rt.block, 0, 0, 1, app.second, false), kOk);
  StoreSubplotStateVariables(app.rt.block, 0);

  // Pushes subplot k's parameter and reads it back as a double; anything but a 1 by 1 value, such
  // as an empty one, reads as -1. It drops what it pushed, so each call leaves the stack as it
  // found it.
  auto parameter = [&](int32_t k) {
    EXPECT_EQ(PushSubplotParameter(app.rt.block, 0, k, false), kOk);
    int32_t m = 0, n = 0;
    double* re = nullptr;
    double* im = nullptr;
    EXPECT_EQ(GetDoubleMatrixArg(app.rt.ctx(), 0, &m, &n, &re, &im), kOk);
    const double v = m * n == 1 ? re[0] : -1;
    EXPECT_EQ(DropArgsUnderResults(app.rt.ctx(), 0, 1), kOk);
    return v;
  };
  // Compared at the end to show that neither the reads nor undo and redo leave values on the
  // stack.
  int32_t depth = 0;
  ASSERT_EQ(GetDescriptorStackLength(app.rt.ctx(), &depth), kOk);
  ASSERT_EQ(parameter(1), -1) << "the new figure starts without one";
  EXPECT_EQ(UndoInstanceChange(&app.rt.block, 0), kRepaintNeeded);
  EXPECT_EQ(app.s(1)->figureShown, app.figure);
  EXPECT_EQ(parameter(0), 7);
  EXPECT_EQ(parameter(1), 8);
  EXPECT_EQ(RedoInstanceChange(&app.rt.block, 0), kRepaintNeeded);
  EXPECT_EQ(app.s(1)->figureShown, app.second);
  EXPECT_EQ(parameter(0), 7);
  EXPECT_EQ(parameter(1), -1);
  EXPECT_EQ(UndoInstanceChange(&app.rt.block, 0), kRepaintNeeded);
  EXPECT_EQ(parameter(1), 8) << "an undo again after the redo";
  int32_t after = 0;
  ASSERT_EQ(GetDescriptorStackLength(app.rt.ctx(), &after), kOk);
  EXPECT_EQ(after, depth) << "nothing left on the stack";
}

TEST(SubplotState, AValueThatIsNoLayoutChangesNothing) {
  struct Case {
    const char* what;
    int32_t id, m, n;
    std::vector<double> values;
  };
  // For 2 rows and 2 columns a grid needs 2 + 6 × 4 = 26 values and a free layout 2 + 10 × 4 = 42,
  // so the 30 values of one case fit neither. Likewise 2 by 13 makes 26 subplots, one more than
  // 25.
  const std::vector<double> grid22(2 + 6 * 4, 0.0);
  auto with = [&](std::vector<double> v, double rows, double columns) {
    v[0] = rows;
    v[1] = columns;
    return v;
  };
  const Case kCases[] = {
      {"no subplots", kLayoutVariable, 1, 2, {0, 0}},
      {"no rows", kLayoutVariable, 1, 26, with(grid22, 0, 4)},
      {"too few values", kLayoutVariable, 1, 10, with(std::vector<double>(10, 0.0), 2, 2)},
      {"values of neither a grid nor a free layout", kLayoutVariable, 1, 30, with(std::vector<double>(30, 0.0), 2, 2)},
      {"more than 25 subplots", kLayoutVariable, 1, 2 + 6 * 26, with(std::vector<double>(2 + 6 * 26, 0.0), 2, 13)},
      {"a fraction of a row", kLayoutVariable, 1, 26, with(grid22, 1.5, 2)},
      {"not a number", kLayoutVariable, 1, 26, with(grid22, NAN, 2)},
      {"a camera for subplot 25", kCameraVariable, 1, 17, {25, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 7, 1, 1, 1}},
      {"a camera for subplot -1", kCameraVariable, 1, 17, {-1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 7, 1, 1, 1}},
      {"a camera row of 16", kCameraVariable, 1, 16, {0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 7, 1, 1, 1}},
  };
  // A fresh app for each case: a 1 by 3 grid with selection 2 is stored first, so a refused value
  // must leave exactly that behind.
  for (const Case& c : kCases) {
    StateApp app;
    ASSERT_EQ(SetSubplotGrid(&app.rt.block, 0, 1, 3), kOk);
    app.r()->selection = 2;
    StoreSubplotStateVariables(app.rt.block, 0);
    const double zoom = app.s(0)->zoom;
    app.Store(c.id, c.m, c.n, c.values);
    // Restoring still returns kOk; the refusal shows only in the four checks below.
    ASSERT_EQ(RestoreSubplotStateFromVariables(app.rt.block, 0), kOk) << c.what;
    EXPECT_EQ(app.r()->rows, 1) << c.what;
    EXPECT_EQ(app.r()->columns, 3) << c.what;
    EXPECT_EQ(app.r()->selection, 2u) << c.what;
    EXPECT_EQ(app.s(0)->zoom, zoom) << c.what;
  }
  // A free layout of 2 + 10 R C values is taken, rectangles and all.
  StateApp app;
  // Two rows of one column: 2 + 10 × 2 = 22 values. Each subplot's ten values start with its
  // figure, and offsets 6 to 9 hold its rectangle; offsets 1 to 5 stay 0.
  std::vector<double> free(2 + 10 * 2, 0.0);
  free[0] = 2;
  free[1] = 1;
  for (int k = 0; k < 2; ++k) {
    free[2 + 10 * k] = app.figure;
    // For k = 1 the rectangle starts 11, 111, 20, 120, which is where the check of subplot 1's
    // rect[0] = 11 comes from.
    free[2 + 10 * k + 6] = 10 + k, free[2 + 10 * k + 7] = 110 + k;
    free[2 + 10 * k + 8] = 20, free[2 + 10 * k + 9] = 120;
  }
  app.Store(kLayoutVariable, 1, 22, free);
  ASSERT_EQ(RestoreSubplotStateFromVariables(app.rt.block, 0), kOk);
  EXPECT_EQ(app.r()->freeLayout, 1);
  EXPECT_EQ(app.r()->rows, 2);
  EXPECT_EQ(app.s(1)->subplotRect[0], 11);
  EXPECT_EQ(app.s(1)->figureShown, app.figure);
}

}  // namespace
