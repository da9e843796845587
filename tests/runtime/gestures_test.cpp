// The built-in gestures of the mouse modes: rubber-band zoom, zoom along x,
// panning, the 3-D camera gestures, and selecting, moving, copying and
// resizing subplots in select mode, with their undo states and cursors.
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/runtime.h"
#include "tests/runtime/mouseapp.h"

namespace {

struct Range {
  double low, high;
};
// Reads the subplot's visible x span as the runtime reports it, so a test can compare the range
// before and after a gesture.
Range XRange(const SubplotRecord* s) {
  Range r{};
  GetVisibleXRange(s, &r.low, &r.high);
  return r;
}
Range YRange(const SubplotRecord* s) {
  Range r{};
  GetVisibleYRange(s, &r.low, &r.high);
  return r;
}

// Runs the same zoom twice, once with the screen device's focus rectangle and once with it
// removed. Only the drag's status differs: kOk with it, kRepaintNeeded without it.
TEST(Gestures, ARubberBandZoomsToItsRectangle) {
  for (const bool focus : {true, false}) {
    SCOPED_TRACE(focus ? "with a focus rectangle" : "without one");
    MouseApp app;
    app.Start();
    SetMouseMode(app.pp(), kModeZoom);
    // The corners are pixels of the data points (1, 1) and (3, 2), so the zoomed view should span
    // x from 1 to 3 and y from 1 to 2, within 0.1.
    const auto [x0, y0] = app.Pixel(0, 1, 1);
    const auto [x1, y1] = app.Pixel(0, 3, 2);
    DrawingDevice device = ScreenDrawingDevice;
    if (!focus) device.focusRect = nullptr;
    EXPECT_EQ(HandleMouseDown(app.pp(), app.instance, x0, y0, 0), kOk);
    // The device is installed after the press, so only the drag and the release draw through it.
    SetDrawingDevice(app.block(), &device);
    EXPECT_EQ(HandleMouseDrag(app.pp(), app.instance, x1, y1, 0, nullptr, 0, nullptr), focus ? kOk : kRepaintNeeded);
    EXPECT_EQ(app.block()->rubberBandShown, 1);
    EXPECT_EQ(HandleMouseUp(app.pp(), app.instance, 0), kRepaintNeeded);
    const Range x = XRange(app.subplot(0)), y = YRange(app.subplot(0));
    EXPECT_NEAR(x.low, 1, 0.1);
    EXPECT_NEAR(x.high, 3, 0.1);
    EXPECT_NEAR(y.low, 1, 0.1);
    EXPECT_NEAR(y.high, 2, 0.1);
    EXPECT_EQ(app.block()->manipulatedSubplot, -1);
    int32_t cells = 0;
    const double* data = nullptr;
    // A non-empty variable 100 after the release is the test's sign that the subplot state was
    // stored.
    EXPECT_EQ(ReadVariable(RuntimeVariableStore(app.block()), app.instance, 0, 100, &cells, &data), kOk);
    EXPECT_GT(cells, 0) << "the release stored the subplot state";
    EXPECT_EQ(UndoInstanceChange(app.pp(), app.instance), kRepaintNeeded);
    // The zoomed span is about 2 (from 1 to 3), so a span above 3.5 can only be the view from
    // before the zoom.
    EXPECT_GT(XRange(app.subplot(0)).high - XRange(app.subplot(0)).low, 3.5) << "undo takes the zoom back";
  }
}

TEST(Gestures, ZoomAlongXShiftZoomOutAndTheZoomBounds) {
  MouseApp app;
  app.Start();
  SetMouseMode(app.pp(), kModeZoomX);
  // The drag runs from data (1, 1) to (2, 3), but zoom along x takes only the x corners, so x
  // becomes [1, 2].
  const auto [x0, y0] = app.Pixel(0, 1, 1);
  const auto [x1, y1] = app.Pixel(0, 2, 3);
  EXPECT_EQ(app.host.MouseDown(app.instance, x0, y0), kOk);
  EXPECT_EQ(app.host.MouseDrag(app.instance, x1, y1), kOk);
  EXPECT_EQ(app.host.MouseUp(app.instance), kRepaintNeeded);
  EXPECT_NEAR(XRange(app.subplot(0)).low, 1, 0.1);
  EXPECT_NEAR(XRange(app.subplot(0)).high, 2, 0.1);
  SetMouseMode(app.pp(), kModeZoom);
  const Range zoomed = XRange(app.subplot(0));
  const auto [cx, cy] = app.Centre(0);
  // A Shift press and release with no drag zooms out about the centre, so the span must grow past
  // the zoomed one.
  EXPECT_EQ(app.host.MouseDown(app.instance, cx, cy, true), kOk);
  EXPECT_EQ(app.host.MouseUp(app.instance, true), kRepaintNeeded);
  EXPECT_GT(XRange(app.subplot(0)).high - XRange(app.subplot(0)).low, zoomed.high - zoomed.low) << "Shift zooms out";

  // At the smallest span zooming in is refused, zooming out is not.
  SubplotRecord* s = app.subplot(0);
  // With both spans marked as recorded and the smallest allowed span set to 1e9, any zoom in would
  // fall below the bound. So the press is refused and the cursor is a plain arrow, while Shift
  // still shows the zoom-out cursor and works.
  s->spanRecorded[0] = s->spanRecorded[1] = 1;
  s->smallestSpan[0] = s->smallestSpan[1] = 1e9;
  s->largestSpan[0] = s->largestSpan[1] = 1e12;
  EXPECT_EQ(app.host.MouseDown(app.instance, cx, cy), kNotHandled);
  EXPECT_EQ(app.host.CursorAt(app.instance, cx, cy), kCursorArrow);
  EXPECT_EQ(app.host.CursorAt(app.instance, cx, cy, true), kCursorZoomOut);
  EXPECT_EQ(app.host.MouseDown(app.instance, cx, cy, true), kOk);
  EXPECT_EQ(app.host.MouseUp(app.instance, true), kRepaintNeeded);
}

TEST(Gestures, PanningMovesTheContentWithThePointer) {
  struct Case {
    bool shift;
    double dx, dy;
  };
  const Case kCases[] = {{false, 40, 30}, {true, 40, 30}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.shift ? "Shift: along x only" : "both axes");
    MouseApp app;
    app.Start();
    SetMouseMode(app.pp(), kModePan);
    const Range x = XRange(app.subplot(0)), y = YRange(app.subplot(0));
    const double* p = app.subplot(0)->plotRect;
    // Data units per pixel of the plot rectangle. For example, a span of 4 over 200 pixels gives
    // 0.02, so a 40 pixel drag shifts the low edge by 0.8.
    const double perX = (x.high - x.low) / std::fabs(p[1] - p[0]);
    const double perY = (y.high - y.low) / std::fabs(p[3] - p[2]);
    const auto [cx, cy] = app.Centre(0);
    EXPECT_EQ(app.host.CursorAt(app.instance, cx, cy, c.shift), c.shift ? kCursorPanX : kCursorPan);
    EXPECT_EQ(app.host.MouseDown(app.instance, cx, cy, c.shift), kOk);
    EXPECT_EQ(app.host.MouseDrag(app.instance, cx + c.dx, cy + c.dy, c.shift), kRepaintNeeded);
    EXPECT_EQ(app.host.MouseUp(app.instance, c.shift), kOk);
    // The content follows the pointer, so a drag to the right by dx shows smaller x values and the
    // low edge drops by dx times perX.
    EXPECT_NEAR(XRange(app.subplot(0)).low, x.low - c.dx * perX, 1e-6);
    // y grows upward on the screen: the content follows a move down. Along
    // x only, y keeps its automatic limits for what is still in view.
    if (c.shift) {
      // Along x only, y is not panned, so the check is only that y's low edge moved by less than
      // half of what a y pan of dy would cause.
      EXPECT_LT(std::fabs(YRange(app.subplot(0)).low - y.low), 0.5 * c.dy * perY);
    } else {
      EXPECT_NEAR(YRange(app.subplot(0)).low, y.low + c.dy * perY, 1e-6);
    }
  }
}

TEST(Gestures, SelectedSubplotsSharingTheScaleFollowTogether) {
  MouseApp app;
  app.Start(1, 2);
  // Selection 3 has bits 0 and 1 set, so both subplots are selected. The press moves that mask
  // into groupMask and clears the selection, and the release restores the selection.
  app.record()->selection = 3;
  SetMouseMode(app.pp(), kModePan);
  const Range before = XRange(app.subplot(1));
  const auto [cx, cy] = app.Centre(0);
  ASSERT_EQ(app.host.MouseDown(app.instance, cx, cy), kOk);
  EXPECT_EQ(app.block()->groupMask, 3u);
  EXPECT_EQ(app.record()->selection, 0u) << "the press clears the selection";
  EXPECT_EQ(app.host.MouseDrag(app.instance, cx + 30, cy), kRepaintNeeded);
  EXPECT_LT(XRange(app.subplot(1)).low, before.low) << "the other selected subplot panned too";
  EXPECT_EQ(app.host.MouseUp(app.instance), kOk);
  EXPECT_EQ(app.record()->selection, 3u) << "the group is selected again";

  // One selected subplot is no group.
  app.record()->selection = 1;
  // Selection 1 has a single bit, so the press forms no group and groupMask stays 0.
  ASSERT_EQ(app.host.MouseDown(app.instance, cx, cy), kOk);
  EXPECT_EQ(app.block()->groupMask, 0u);
  EXPECT_EQ(app.host.MouseUp(app.instance), kOk);
}

TEST(Gestures, TheCameraOrbitsAndDolliesOnThreeDimensionalSubplots) {
  struct Case {
    int32_t mode;
    bool shift;
    bool perspective;
    int32_t cursor;
  };
  // Pan mode orbits, Pan with Shift dollies sideways, and ZoomX on a subplot switched by
  // SetProjection(s, false) dollies forward. Each case checks the cursor before pressing.
  const Case kCases[] = {
      {kModePan, false, false, kCursorOrbit},
      {kModePan, true, false, kCursorDollyLateral},
      {kModeZoomX, false, true, kCursorDollyForward},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cursor);
    MouseApp app("function draw(px, py)\nplot3([0 1 2], [0 1 2], [0 1 4]);\n");
    app.Start();
    SubplotRecord* s = app.subplot(0);
    ASSERT_TRUE(IsSubplot3D(s));
    if (c.perspective) SetProjection(s, false);
    SetMouseMode(app.pp(), c.mode);
    const auto [cx, cy] = app.Centre(0);
    EXPECT_EQ(app.host.CursorAt(app.instance, cx + 20, cy + 20, c.shift), c.cursor);
    // Camera position and target before the drag. The summed absolute change of all six values
    // must exceed 1e-9.
    const double before[6] = {s->position[0], s->position[1], s->position[2], s->target[0], s->target[1], s->target[2]};
    ASSERT_EQ(app.host.MouseDown(app.instance, cx + 20, cy + 20, c.shift), kOk);
    EXPECT_EQ(app.host.MouseDrag(app.instance, cx + 60, cy + 50, c.shift), kRepaintNeeded);
    // Fetched again rather than reusing the pointer from before the drag, since the host calls get
    // the block's address and the record may not stay where it was.
    s = app.subplot(0);
    double moved = 0;
    for (int i = 0; i < 3; ++i)
      moved += std::fabs(s->position[i] - before[i]) + std::fabs(s->target[i] - before[3 + i]);
    EXPECT_GT(moved, 1e-9) << "the camera moved";
    EXPECT_EQ(app.host.MouseUp(app.instance, c.shift), kOk);
  }
}

// ---------------------------------------------------------------------------
// Select mode.

TEST(SelectMode, HandlesBelongToSelectedSubplotsOfAFreeLayout) {
  // A record built directly, with no runtime. Selection 2 selects only subplot 1, so handles exist
  // only on its corners: (50, 20) is 1, (150, 20) is 2, (50, 80) is 3 and (150, 80) is 4.
  auto r = std::make_unique<InstanceRecord>();
  r->rows = 2;
  r->columns = 1;
  r->freeLayout = 1;
  r->selection = 2;
  const double kRects[2][4] = {{0, 100, 0, 50}, {50, 150, 20, 80}};
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 4; ++i) r->subplots[k].subplotRect[i] = kRects[k][i];
  struct Case {
    double x, y;
    int32_t index, corner;
  };
  // Points 3 pixels off a corner on both axes still hit it, while (54, 20), 4 pixels off, hits
  // nothing.
  const Case kCases[] = {
      {50, 20, 1, 1}, {53, 17, 1, 1},  {47, 23, 1, 1},  {150, 20, 1, 2},
      {50, 80, 1, 3}, {153, 83, 1, 4}, {54, 20, -1, 0}, {0, 0, -1, 0},  // unselected subplot 0 has none
  };
  for (const Case& c : kCases) {
    int32_t index = -1, corner = 0;
    EXPECT_EQ(FindResizeHandle(r.get(), c.x, c.y, &index, &corner), c.index >= 0) << c.x << "," << c.y;
    if (c.index >= 0) {
      EXPECT_EQ(index, c.index);
      EXPECT_EQ(corner, c.corner) << c.x << "," << c.y;
    }
  }
  r->freeLayout = 0;
  int32_t index = -1, corner = 0;
  EXPECT_FALSE(FindResizeHandle(r.get(), 50, 20, &index, &corner)) << "a grid has no handles";
}

TEST(SelectMode, ClicksSelectAndKeepAMultipleSelection) {
  MouseApp app;
  app.Start(2, 2);
  SetMouseMode(app.pp(), kModeSelect);
  // Bits 0 and 2 select subplots 0 and 2.
  app.record()->selection = 0b0101;
  const auto at = [&](int32_t k) { return app.Centre(k); };
  EXPECT_EQ(app.host.CursorAt(app.instance, at(0).first, at(0).second), kCursorSelect);
  EXPECT_EQ(app.host.MouseDown(app.instance, at(0).first, at(0).second), kOk);
  EXPECT_EQ(app.record()->selection, 0b0101u) << "a click on a selected subplot keeps the others";
  EXPECT_EQ(app.host.MouseUp(app.instance), kOk);
  EXPECT_EQ(app.host.MouseDown(app.instance, at(1).first, at(1).second), kOk);
  EXPECT_EQ(app.record()->selection, 0b0010u);
  EXPECT_EQ(app.host.MouseUp(app.instance), kOk);
  // Each Shift press toggles subplot 3's bit: from 0b0010 it becomes 0b1010, and the second press
  // takes it back to 0b0010.
  EXPECT_EQ(app.host.MouseDown(app.instance, at(3).first, at(3).second, true), kNotHandled)
      << "a Shift press selects and starts no move";
  EXPECT_EQ(app.record()->selection, 0b1010u);
  EXPECT_EQ(app.host.MouseDown(app.instance, at(3).first, at(3).second, true), kNotHandled);
  EXPECT_EQ(app.record()->selection, 0b0010u);
}

// Three cells [A, A, B]; the B subplot dragged onto the first cell.
struct GridMove {
  MouseApp app;
  int32_t other = 0;
  int32_t a = 0;
  // Starts a 1-by-3 grid and then shows the added figure in the last cell, giving the layout [A,
  // A, B] that the tests assert.
  GridMove() {
    other = app.AddFigure("Other", "other", "function other(px, py)\nplot(0:2, [2 0 2]);\n");
    app.Start(1, 3);
    a = app.figure;
    EXPECT_EQ(SetSubplotFigure(app.block(), app.instance, 0, 2, other, true), kOk);
    EXPECT_EQ(app.host.Update(app.instance), kOk);
    SetMouseMode(app.pp(), kModeSelect);
  }
  std::vector<int32_t> Figures() {
    std::vector<int32_t> f;
    for (int k = 0; k < 3; ++k) f.push_back(app.subplot(k)->figureShown);
    return f;
  }
  std::pair<double, double> Centre(int32_t k) { return app.Centre(k); }
};

TEST(SelectMode, DraggingSubplotsOfAGridMovesOrCopiesThem) {
  struct Case {
    const char* what;
    bool shift;
    bool back;  // the pointer returns to the starting cell before the release
    int32_t option;
  };
  const Case kCases[] = {
      {"a move: the displaced subplots fill the vacated cell", false, false, 0},
      {"Shift while dragging: a copy", true, false, 0},
      {"back to the start: the arrangement of the press", false, true, 0},
      {"option bit 2: nothing moves", false, false, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    GridMove g;
    // The fourth case sets option bit 2 (value 4), so the drag onto cell 0 rearranges nothing and
    // answers kOk instead of kRepaintNeeded.
    g.app.record()->optionBits |= static_cast<uint32_t>(c.option);
    const std::vector<int32_t> start = {g.a, g.a, g.other};
    ASSERT_EQ(g.Figures(), start);
    const auto [x2, y2] = g.Centre(2);
    const auto [x0, y0] = g.Centre(0);
    // The press on cell 2 selects only it, which is selection 4 (bit 2).
    ASSERT_EQ(g.app.host.MouseDown(g.app.instance, x2, y2), kOk);
    EXPECT_EQ(g.app.record()->selection, 4u);
    EXPECT_EQ(g.app.host.MouseDrag(g.app.instance, x2 - 5, y2, c.shift), kOk) << "within the cell: outlines only";
    EXPECT_EQ(g.app.host.MouseDrag(g.app.instance, x0, y0, c.shift), c.option != 0 ? kOk : kRepaintNeeded);
    if (c.back) {
      EXPECT_EQ(g.app.host.MouseDrag(g.app.instance, x2, y2, c.shift), kRepaintNeeded);
    }
    EXPECT_EQ(g.app.host.MouseUp(g.app.instance), kOk);
    std::vector<int32_t> want = start;
    // A move puts B in cell 0 and shifts the A's right into the vacated cell, giving [B, A, A]. A
    // copy leaves B in cell 2 as well, giving [B, A, B].
    if (c.option == 0 && !c.back)
      want = c.shift ? std::vector<int32_t>{g.other, g.a, g.other} : std::vector<int32_t>{g.other, g.a, g.a};
    EXPECT_EQ(g.Figures(), want);
    if (c.option == 0 && !c.back) {
      EXPECT_EQ(g.app.record()->selection, 1u) << "the selection moved with the subplot";
      EXPECT_EQ(UndoInstanceChange(g.app.pp(), g.app.instance), kRepaintNeeded);
      EXPECT_EQ(g.Figures(), start) << "one undo step puts it back";
    }
  }
}

TEST(SelectMode, AMoveThatReachesNoNewCellLeavesNoUndoState) {
  GridMove g;
  // A mark in the current state: an undo state left behind would keep it.
  int32_t cells = 0;
  double* v = nullptr;
  // Stores 7 in kN after the state that precedes the press. If the press had left an undo state,
  // undoing would return to a state holding 7.
  ASSERT_EQ(WriteVariable(RuntimeVariableStore(g.app.block()), g.app.instance, 0, kN, 1, &v), kOk);
  ASSERT_EQ(PushRealScalar(RuntimeEngine(g.app.block()), 7), kOk);
  ASSERT_EQ(StoreHandlerOutput(g.app.block(), g.app.instance, false, kN), kOk);
  ASSERT_EQ(DropArgsUnderResults(RuntimeEngine(g.app.block()), 0, 1), kOk);
  (void)cells;
  const auto [x2, y2] = g.Centre(2);
  ASSERT_EQ(g.app.host.MouseDown(g.app.instance, x2, y2), kOk);
  // A 3 pixel move stays inside the starting cell, so no cell changes.
  EXPECT_EQ(g.app.host.MouseDrag(g.app.instance, x2 + 3, y2 + 3), kOk);
  EXPECT_EQ(g.app.host.MouseUp(g.app.instance), kOk);
  EXPECT_EQ(UndoInstanceChange(g.app.pp(), g.app.instance), kRepaintNeeded);
  // The value is 0, not 7: the undo reached the state from before the mark, so the press left no
  // undo state.
  EXPECT_EQ(g.app.Value(kN), 0) << "the undo went past the press";
}

TEST(SelectMode, AMoveWithoutTheLayoutSavedAtThePressIsSkipped) {
  struct Case {
    const char* what;
    std::vector<double> layout;  // empty: undefined
  };
  const Case kCases[] = {
      {"missing", {}},
      {"short", {1, 3, 0}},
      {"another grid", {3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    GridMove g;
    const std::vector<int32_t> start = g.Figures();
    const auto [x2, y2] = g.Centre(2);
    const auto [x0, y0] = g.Centre(0);
    ASSERT_EQ(g.app.host.MouseDown(g.app.instance, x2, y2), kOk);
    // The press-time state, one back, loses its layout value.
    EngineContext* ctx = RuntimeEngine(g.app.block());
    double* cells = nullptr;
    // The matrix is 1 by N. The true flag stores it into the press-time state under variable 100,
    // replacing whatever the press saved there.
    ASSERT_EQ(PushDoubleMatrix(ctx, 1, static_cast<int32_t>(c.layout.size()), &cells, nullptr), kOk);
    for (size_t i = 0; i < c.layout.size(); ++i) cells[i] = c.layout[i];
    ASSERT_EQ(StoreHandlerOutput(g.app.block(), g.app.instance, true, 100), kOk);
    ASSERT_EQ(DropArgsUnderResults(ctx, 0, 1), kOk);
    (void)g.app.host.MouseDrag(g.app.instance, x0, y0);
    // None of the three values lets the drag onto cell 0 rearrange the grid.
    EXPECT_EQ(g.Figures(), start);
    (void)g.app.host.MouseUp(g.app.instance);
  }
}

TEST(SelectMode, ResizedEdgesLandOnTheCharacterGridAndKeepTheMargins) {
  MouseApp app;
  app.Start();
  ASSERT_EQ(SetFreeLayout(app.block(), app.instance, false), kOk);
  app.record()->selection = 1;
  SetMouseMode(app.pp(), kModeSelect);
  const double* q = app.subplot(0)->subplotRect;
  const double x0 = q[0], y0 = q[2];
  double marginW = 0, marginH = 0;
  GetMarginSize(app.subplot(0), &marginW, &marginH);
  EXPECT_EQ(app.host.CursorAt(app.instance, q[1] - 2, q[3] - 2), kCursorSelect);
  // The press lands 2 pixels outside the right edge and 2 pixels inside the bottom edge, which
  // picks corner 4 and asks for a repaint. The cursor check just before it uses a point inside the
  // corner.
  ASSERT_EQ(app.host.MouseDown(app.instance, q[1] + 2, q[3] - 2), kRepaintNeeded);
  EXPECT_EQ(app.block()->resizeCorner, 4);
  struct Step {
    double dx, dy;
  };
  // Each step is measured from the current corner. The last step, -1000 on both axes, would
  // collapse the subplot, so it checks that width and height stop at the margins.
  for (const Step& step : {Step{-13, -21}, Step{-37, -5}, Step{-1000, -1000}}) {
    const double* now = app.subplot(0)->subplotRect;
    const double px = now[1] + step.dx, py = now[3] + step.dy;
    EXPECT_EQ(app.host.MouseDrag(app.instance, px, py), kRepaintNeeded);
    now = app.subplot(0)->subplotRect;
    // After every drag, the moved right and bottom edges fall on multiples of 8 pixels.
    EXPECT_EQ(std::fmod(now[1], 8.0), 0) << now[1];
    EXPECT_EQ(std::fmod(now[3], 8.0), 0) << now[3];
    EXPECT_EQ(now[0], x0) << "the opposite edges stay";
    EXPECT_EQ(now[2], y0);
    EXPECT_GE(now[1] - now[0], marginW);
    EXPECT_GE(now[3] - now[2], marginH);
  }
  EXPECT_EQ(app.host.MouseUp(app.instance), kOk);
}

}  // namespace
