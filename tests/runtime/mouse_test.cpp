// The mouse entries in manipulate mode and the handler-context natives, driven
// through the headless host as the shell's view drives them: which subplot a
// point belongs to, the handlers each event runs, the rate limit, the wheel,
// and what the natives read during and outside handler calls.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "tests/runtime/imagefixture.h"
#include "tests/runtime/mouseapp.h"

namespace {

// The rectangles are {left, right, top, bottom}, matching how Centre reads plotRect. The cases
// show that a cell includes its left and top edges but not its right and bottom ones. When cells
// overlap, the one later in the list wins.
TEST(MouseDispatch, APointBelongsToTheFrontMostSubplotAndEdgesToTheCellStartingThere) {
  auto r = std::make_unique<InstanceRecord>();
  // Three subplots in one column, one for each rectangle set below; the search walks all three.
  r->rows = 3;
  r->columns = 1;
  // Two cells side by side, and a third lying over both.
  const double kRects[3][4] = {{0, 100, 0, 50}, {100, 200, 0, 50}, {80, 120, 10, 40}};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 4; ++i) {
      r->subplots[k].plotRect[i] = kRects[k][i];
      // Each outer rectangle is the plot rectangle grown by 5 on every side: even indexes (left,
      // top) move out by 5 and odd ones (right, bottom) by 5 the other way. Cell 0's plot
      // rectangle {0, 100, 0, 50}, for example, gives the outer {-5, 105, -5, 55}.
      r->subplots[k].subplotRect[i] = kRects[k][i] + (i % 2 == 0 ? -5 : 5);
    }
  }
  struct Case {
    double x, y;
    bool outer;
    int32_t want;
  };
  // Worked cases. (100, 5) is on the edge cells 0 and 1 share and above cell 2's top at 10, so it
  // goes to cell 1, which starts at 100. (120, 25) is on cell 2's right edge, which cell 2 does
  // not own, so it falls to cell 1. (203, 25) lies past cell 1's right edge at 200 but inside its
  // outer edge at 205. (50, 53) lies inside cell 0's outer bottom edge at 55.
  const Case kCases[] = {
      {50, 25, false, 0},   {150, 25, false, 1}, {100, 5, false, 1},   // the shared edge
      {100, 25, false, 2},  {85, 10, false, 2},  {120, 25, false, 1},  // the front-most wins
      {200, 25, false, -1}, {-1, 25, false, -1}, {203, 25, true, 1},   // outer rectangles reach further
      {50, 50, false, -1},  {50, 53, true, 0},
  };
  // The streamed point and flag name the failing case.
  for (const Case& c : kCases)
    EXPECT_EQ(FindSubplotAt(r.get(), c.x, c.y, c.outer), c.want) << c.x << "," << c.y << (c.outer ? " outer" : "");
}

// Toolbar values outside the stored set are mapped in by SetMouseMode: 6 and 7 become 2, 8 and 12
// become 4, and 0, 13 and -1 fall to 5. Values 1, 2, 3 and 5 are kept as given.
TEST(MouseDispatch, ModesOfTheToolbarFoldIntoTheFiveModes) {
  MouseApp app;
  app.Start();
  struct Case {
    int32_t asked, stored;
  };
  const Case kCases[] = {{2, 2}, {6, 2}, {7, 2}, {8, 4}, {12, 4}, {5, 5}, {0, 5}, {13, 5}, {-1, 5}, {1, 1}, {3, 3}};
  for (const Case& c : kCases) {
    SetMouseMode(app.pp(), c.asked);
    EXPECT_EQ(GetMouseMode(app.block()), c.stored) << c.asked;
  }
  // The instance Start loaded exists and has the figure MouseApp declared. An id three past it was
  // never loaded.
  EXPECT_TRUE(InstanceExists(app.block(), app.instance));
  EXPECT_TRUE(InstanceHasFigures(app.block(), app.instance));
  EXPECT_FALSE(InstanceExists(app.block(), app.instance + 3));
}

// An application with only an init handler and no figure item: a press has no subplot to land on.
TEST(MouseDispatch, PressesThatFindNothingAreRefused) {
  HandlerApp bare;
  bare.Variables({{kN, "n"}});
  bare.Function(kInit, "start", "function n = start\nn = 0;\n");
  bare.code.Head(bare.instance, 0, "bare");
  bare.code.Handler(kItemInit, {kInit, {}, {kN}});
  bare.Load();
  EXPECT_EQ(bare.host.SetViewSize(bare.instance, 200, 100), kOk);
  EXPECT_EQ(bare.host.MouseDown(bare.instance, 50, 50), kNotHandled) << "no figures";

  MouseApp app;
  // One row of two columns, so both subplots show the figure.
  app.Start(1, 2);
  EXPECT_EQ(app.host.MouseDown(app.instance, -20, -20), kNotHandled) << "outside every subplot";
  // Dragging or releasing with no press first has no gesture to continue.
  EXPECT_EQ(app.host.MouseDrag(app.instance, 10, 10), kNotHandled) << "no gesture";
  EXPECT_EQ(app.host.MouseUp(app.instance), kNotHandled);
  SetMouseMode(app.pp(), kModeSelect);
  // The selection is a bit mask of subplots; 3 selects both. A refused press in select mode must
  // still reset it.
  app.record()->selection = 3;
  EXPECT_EQ(app.host.MouseDown(app.instance, -20, -20), kNotHandled);
  EXPECT_EQ(app.record()->selection, 0u) << "a press on nothing clears the selection";

  // This id was never loaded, so every mouse entry reports the same status without touching any
  // record.
  const int32_t missing = app.instance + 5;
  EXPECT_EQ(app.host.MouseDown(missing, 1, 1), kNonexistentInstance);
  EXPECT_EQ(app.host.MouseDrag(missing, 1, 1), kNonexistentInstance);
  EXPECT_EQ(app.host.MouseUp(missing), kNonexistentInstance);
  EXPECT_EQ(app.host.MouseOver(missing, 1, 1), kNonexistentInstance);
  EXPECT_EQ(app.host.MouseScroll(missing, 1, 1, 1), kNonexistentInstance);
  EXPECT_EQ(app.host.CursorAt(missing, 1, 1), kNonexistentInstance);
}

// Calling cancel() in the element's drag handler makes the press fall back to the figure's
// fallback drag handler.
TEST(MouseDispatch, ACancelledDragHandlerGivesWayToTheFallbackHandler) {
  MouseApp app;
  app.Item(kItemMouseDrag, 1, "drag", "function drag\ncancel();\n", {}, {});
  // _action is empty in the fallback handler: 10 + its length.
  app.Item(kItemFallbackDrag, 1, "fallback", "function k = fallback\nk = 10 + length(_action);\n", {}, {kN});
  app.Start();
  EXPECT_EQ(app.PressPoint(), kRepaintNeeded);
  EXPECT_EQ(app.Value(kN), 10) << "the fallback handler ran at the press";
  // The fallback still owns the gesture in subplot 0, so the drag and release that follow keep
  // repainting.
  EXPECT_EQ(app.block()->manipulatedSubplot, 0);
  EXPECT_EQ(app.host.MouseDrag(app.instance, 10, 10), kRepaintNeeded);
  EXPECT_EQ(app.host.MouseUp(app.instance), kRepaintNeeded);
}

// The engine itself moves a pushbutton while it is dragged. The element's drag handler runs only
// at release, so n goes from 0 to 1 just once.
TEST(MouseDispatch, AControlTheEngineDragsCallsTheDragHandlerOnceAtRelease) {
  MouseApp app("function draw(px, py)\npushbutton(sprintf('Actions\\tGo'), 'k', 5);\n");
  app.Item(kItemMouseDrag, 5, "pushed", "function k = pushed(n)\nk = n + 1;\n", {kN}, {kN});
  app.Start();
  // The button's place: where a hit test finds element 5.
  const double* p = app.subplot(0)->plotRect;
  double bx = -1, by = -1;
  // Scans the plot area every 4 pixels across and 2 down until a hit test reports element 5. The
  // outer condition bx < 0 ends the scan after the first hit, and the inner break ends the row.
  for (double y = p[2]; y < p[3] && bx < 0; y += 2) {
    for (double x = p[0]; x < p[1]; x += 4) {
      EventRecord ev{};
      if (HitTestSubplot(app.block(), app.instance, 0, app.subplot(0), x, y, 20, 0, 0, &ev, app.block()->device,
                         app.block()->deviceContext) &&
          ev.element == 5) {
        bx = x;
        by = y;
        break;
      }
    }
  }
  ASSERT_GE(bx, 0) << "the button was laid out";
  EXPECT_EQ(app.host.MouseDown(app.instance, bx, by), kRepaintNeeded);
  EXPECT_EQ(app.host.MouseDrag(app.instance, bx + 1, by), kRepaintNeeded);
  EXPECT_EQ(app.Value(kN), 0) << "no handler while the engine drags the control";
  EXPECT_EQ(app.host.MouseUp(app.instance), kRepaintNeeded);
  EXPECT_EQ(app.Value(kN), 1);
}

// The crossing drops the drag's undo state: dragout reads the values as they
// are (px is 2 since the start), and dragin reads what dragout wrote.
TEST(MouseDispatch, AnElementDraggedIntoAnotherSubplotLeavesAndArrives) {
  MouseApp app;
  app.Item(kItemMouseDrag, 1, "drag", "function k = drag(n)\nk = n + 1;\n", {kN}, {kN});
  app.Item(kItemDragOut, 1, "leave", "function r = leave(px)\nr = px + 10;\n", {kPx}, {kO});
  app.Item(kItemDragIn, 1, "arrive", "function r = arrive(o)\nr = o + 100;\n", {kO}, {kI});
  app.Start(1, 2);
  // The press lands on the point, which start placed at (2, 2) in subplot 0.
  ASSERT_EQ(app.PressPoint(0), kRepaintNeeded);
  const auto [X, Y] = app.Centre(1);
  // Dragging to the centre of subplot 1 crosses out of subplot 0. That runs dragout and then
  // dragin: o = 2 + 10 = 12, and i = 12 + 100 = 112.
  EXPECT_EQ(app.host.MouseDrag(app.instance, X, Y), kRepaintNeeded);
  EXPECT_EQ(app.Value(kO), 12) << "dragout ran on the current px";
  EXPECT_EQ(app.Value(kI), 112) << "dragin ran on dragout's o";
  EXPECT_EQ(app.block()->manipulatedSubplot, 1) << "the drag goes on in the new subplot";
  EXPECT_EQ(app.host.MouseUp(app.instance), kRepaintNeeded);
}

TEST(MouseDispatch, MouseOverShowsTheHandlersMessageAndMouseOutFollowsThePointer) {
  MouseApp app;
  app.Item(kItemMouseOver, -1, "over", "function [t, c] = over\nt = 'on the figure';\nc = true;\n", {},
           {kSpecialMsg, kSpecialCursor});
  app.Item(kItemMouseOut, -1, "out", "function k = out(o)\nk = o + 1;\n", {kO}, {kO});
  app.Start(1, 2);
  const auto [x0, y0] = app.Centre(0);
  const auto [x1, y1] = app.Centre(1);
  // The over handler writes only the status message and the cursor flag. c = true is then read
  // back as elementCursor 1.
  EXPECT_EQ(app.host.MouseOver(app.instance, x0, y0), kOk) << "only special outputs: nothing to recompute";
  EXPECT_EQ(app.host.statusText(), "on the figure");
  EXPECT_EQ(app.block()->elementCursor, 1);
  EXPECT_EQ(app.record()->pointerSubplot, 0);
  EXPECT_EQ(app.host.MouseUp(app.instance), kNotHandled) << "a hover starts no gesture";
  // Each mouseout adds 1 to o. Moving into subplot 1 sends the mouseout for subplot 0.
  EXPECT_EQ(app.host.MouseOver(app.instance, x1, y1), kRepaintNeeded) << "the mouseout wrote o";
  EXPECT_EQ(app.Value(kO), 1);
  EXPECT_EQ(app.record()->pointerSubplot, 1);
  EXPECT_EQ(app.host.MouseOver(app.instance, -10, -10), kRepaintNeeded) << "leaving every subplot";
  EXPECT_EQ(app.Value(kO), 2);
  EXPECT_EQ(app.record()->pointerSubplot, -1);
  // The pointer comes back to subplot 0 so that the mode change below has a subplot to send the
  // mouseout for.
  EXPECT_EQ(app.host.MouseOver(app.instance, x0, y0), kOk);
  SetMouseMode(app.pp(), kModeZoom);
  EXPECT_EQ(app.Value(kO), 3) << "leaving manipulate mode sends the mouseout";
  EXPECT_EQ(app.host.MouseOver(app.instance, x0, y0), kOk);
  EXPECT_EQ(app.host.statusText(), "Zoom (hold down the Shift key to zoom out)");
  EXPECT_EQ(app.Value(kO), 3) << "no handlers outside manipulate mode";
  // The mode keys leave manipulate mode as the toolbar does.
  SetMouseMode(app.pp(), kModeManipulate);
  EXPECT_EQ(app.host.MouseOver(app.instance, x0, y0), kOk);
  // Key '2' selects zoom the same way the toolbar does and leaves manipulate mode, so o goes from
  // 3 to 4.
  EXPECT_EQ(app.host.Key(app.instance, '2'), kOk);
  EXPECT_EQ(GetMouseMode(app.block()), kModeZoom);
  EXPECT_EQ(app.Value(kO), 4) << "the key sent the mouseout";
}

TEST(MouseDispatch, TheWheelGoesToTheScrollHandlerOrPansOneCharacterCell) {
  MouseApp app;
  app.Item(kItemMouseScroll, -1, "wheel", "function [a, b] = wheel(dx, dy)\na = dx;\nb = dy;\n",
           {kSpecialDx, kSpecialDy}, {kM, kN});
  app.Start();
  const auto [X, Y] = app.Centre(0);
  // Two notches of the wheel reach the handler as dx = 0 and dy = 2, stored in m and n.
  EXPECT_EQ(app.host.MouseScroll(app.instance, X, Y, 2), kRepaintNeeded);
  EXPECT_EQ(app.Value(kM), 0);
  EXPECT_EQ(app.Value(kN), 2);
  EXPECT_EQ(app.host.MouseScroll(app.instance, -50, -50, 1), kOk) << "outside every subplot";

  MouseApp broken;
  broken.Item(kItemMouseScroll, -1, "wheel", "function [a, b] = wheel(dx, dy)\nerror('the wheel broke');\n",
              {kSpecialDx, kSpecialDy}, {kM, kN});
  broken.Start();
  testing::internal::CaptureStderr();
  // X and Y come from the first app, which has the same single subplot in the same 400 by 300
  // view.
  const StatusCode st = broken.host.MouseScroll(broken.instance, X, Y, 1);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(st, kRepaintNeeded) << "the wheel's result whatever the handler did";
  EXPECT_NE(printed.find("the wheel broke"), std::string::npos) << printed;

  MouseApp pan;
  pan.Start();
  // With no scroll handler in pan mode, the wheel pans the view.
  SetMouseMode(pan.pp(), kModePan);
  double low = 0, high = 0;
  GetVisibleYRange(pan.subplot(0), &low, &high);
  // Data units per pixel down the plot area. For example, a span of 4 over 200 pixels gives 0.02,
  // so a character cell of 12 pixels would shift the range by 0.24.
  const double perPixel = (high - low) / std::fabs(pan.subplot(0)->plotRect[3] - pan.subplot(0)->plotRect[2]);
  const double cell = std::fabs(pan.subplot(0)->characterHeight);
  ASSERT_GT(cell, 0);
  EXPECT_EQ(pan.host.MouseScroll(pan.instance, X, Y, 1), kRepaintNeeded);
  double low2 = 0, high2 = 0;
  GetVisibleYRange(pan.subplot(0), &low2, &high2);
  EXPECT_NEAR(std::fabs(low2 - low), cell * perPixel, 1e-6 * (high - low)) << "one notch, one character cell";
  EXPECT_NEAR(high2 - low2, high - low, 1e-9 * (high - low)) << "a pan keeps the span";
}

// A legend drag as the hit test starts it, its press state set by hand:
// the legend goes to the quarter of the plot area its reference point is in.
TEST(MouseDispatch, ADraggedLegendStoresItsNewCorner) {
  MouseApp app;
  app.Start();
  RuntimeBlock* b = app.block();
  // The press state is set by hand as if a press had hit the legend in subplot 0, with no offset
  // from its reference point.
  b->manipulatedSubplot = 0;
  b->event.flags = kEventLegend;
  b->event.dx = b->event.dy = 0;
  const double* p = app.subplot(0)->plotRect;
  // Points 5 pixels inside each corner of the plot area.
  const double left = p[0] + 5, right = p[1] - 5, top = p[2] + 5, bottom = p[3] - 5;
  constexpr int32_t kCorner = kOptionLegendCorner;
  struct Case {
    double x, y;
    StatusCode want;
    int32_t bits;
  };
  const Case kCases[] = {
      {right, top, kOk, 0},                                 // where it is by default
      {left, top, kRepaintNeeded, kOptionLegendLeft},       // left half
      {left, bottom, kRepaintNeeded, kOptionLegendCorner},  // lower left
      {left + 10, bottom, kOk, kOptionLegendCorner},        // the same corner again
      {right, bottom, kRepaintNeeded, kOptionLegendLower},
  };
  // Starts the legend from corner bits of 0, which the first case expects to remain. After that,
  // each drag repaints only when the bits change.
  SetPlotOptions(app.subplot(0), 0, kCorner);
  for (const Case& c : kCases) {
    EXPECT_EQ(app.host.MouseDrag(app.instance, c.x, c.y), c.want) << c.x << "," << c.y;
    EXPECT_EQ(GetPlotOptions(app.subplot(0)) & kCorner, c.bits) << c.x << "," << c.y;
  }
  // The release repaints and ends the gesture.
  EXPECT_EQ(app.host.MouseUp(app.instance), kRepaintNeeded);
  EXPECT_EQ(app.block()->manipulatedSubplot, -1);
}

TEST(MouseDispatch, AContextClickSelectsTheSubplotAndKeepsTheMode) {
  MouseApp app;
  app.Start(1, 2);
  const auto [X, Y] = app.Centre(1);
  // A context click on subplot 1 sets bit 1 of the selection mask, giving 2. It starts no gesture.
  app.host.ContextClick(app.instance, X, Y);
  EXPECT_EQ(app.record()->selection, 2u);
  EXPECT_EQ(GetMouseMode(app.block()), kModeManipulate);
  EXPECT_EQ(app.block()->manipulatedSubplot, -1);
}

TEST(MouseDispatch, APressFinishesATextFieldEditFirst) {
  // The text field is element 7 and shows px. The figure-wide drag handler takes input 7, the
  // field's value, and writes it to px.
  MouseApp app("function draw(px, py)\nplot(0:4, 0:4);\ntextfield('v', '%g', px, 'k', 7);\n");
  app.Item(kItemMouseDrag, -1, "setx", "function p = setx(x1)\np = x1;\n", {7}, {kPx});
  app.Start();
  double* list = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindBlock(RuntimeBlockStore(app.block()), app.instance, &list, &length));
  ElementCursor cursor{list, length, 0};
  ListElement e{};
  int32_t field = -1;
  // Keeps the position of the last text field in the display list.
  while (NextElement(&cursor, &e))
    if (e.code == ElementCode::kTextField) field = e.position;
  ASSERT_GE(field, 0);
  char* text = reinterpret_cast<char*>(list + field + kElementHeaderDoubles + 7);
  // The 4 bytes include the terminating NUL, so the field reads exactly 3.5.
  std::memcpy(text + 2, "3.5\0", 4);  // behind the label "v" and its NUL
  // Marks the field in subplot 0 as being edited. The press must commit the edit before anything
  // else and clear editSubplot.
  app.record()->editSubplot = 0;
  app.record()->editElement = field;
  (void)app.host.MouseDown(app.instance, 1, 1);
  EXPECT_EQ(app.Value(kPx), 3.5) << "the field's value went to the drag handler";
  EXPECT_EQ(app.record()->editSubplot, -1);
}

TEST(MouseDispatch, PendingIdleWorkRunsBeforeADragStep) {
  // Passing true adds the idle handler, which adds 1 to n, along with a drag handler on element 1
  // that has no inputs or outputs.
  MouseApp app(kPointDraw, true);
  app.code.MouseHandler(kItemMouseDrag, 1, {-1, {}, {}});
  app.Start();
  // The load left idle work pending, and the press alone does not run it.
  ASSERT_EQ(app.record()->idleState, 2);
  ASSERT_EQ(app.PressPoint(), kRepaintNeeded);
  EXPECT_EQ(app.Value(kN), 0);
  EXPECT_EQ(app.host.MouseDrag(app.instance, 20, 20), kRepaintNeeded);
  EXPECT_EQ(app.Value(kN), 1) << "the idle handler ran first";
}

TEST(MouseDispatch, MovesWithinTheIntervalAreSkipped) {
  MouseApp app;
  app.code.MouseHandler(kItemMouseDrag, 1, {-1, {}, {}});
  app.Start();
  app.UseClock();
  HandlerApp::Clock& moves = app.clocks[5];
  ASSERT_EQ(app.PressPoint(), kRepaintNeeded);
  // The minimum interval starts at 0, so no drag step is skipped yet.
  EXPECT_EQ(app.host.MouseDrag(app.instance, 30, 30), kRepaintNeeded) << "an interval of 0 skips nothing";
  moves.now = 0;
  app.block()->minimumMoveInterval = 0.5;
  // A move 0.2 after time 0 falls inside the 0.5 interval. The drag and the hover are both
  // skipped. At 0.7 they are not.
  moves.now = 0.2;
  EXPECT_EQ(app.host.MouseDrag(app.instance, 31, 30), kMoveSkipped);
  EXPECT_EQ(app.host.MouseOver(app.instance, 31, 30), kMoveSkipped);
  moves.now = 0.7;
  EXPECT_EQ(app.host.MouseDrag(app.instance, 32, 30), kRepaintNeeded);
  EXPECT_EQ(app.block()->minimumMoveInterval, 0) << "the next interval took its place";
  app.block()->minimumMoveInterval = 0.5;
  // Once the time source is removed, moves are never limited, even with an interval set.
  SetTimeSource(app.block(), nullptr, nullptr, 0);
  EXPECT_EQ(app.host.MouseDrag(app.instance, 33, 30), kRepaintNeeded) << "no time source, no limit";
}

TEST(MouseDispatch, TheCursorTellsWhatAPressWouldDo) {
  MouseApp app("function draw(px, py)\npushbutton(sprintf('Actions\\tGo'), 'k', 5);\n");
  app.Item(kItemMouseDrag, -1, "pushed", "function k = pushed(n)\nk = n + 1;\n", {kN}, {kN});
  app.Start(1, 2);
  // Low in the subplot, below its one row of controls.
  const double x0 = app.Centre(0).first, y0 = app.subplot(0)->plotRect[3] - 3;
  EXPECT_EQ(app.host.CursorAt(app.instance, -30, -30), kCursorArrow) << "no subplot";
  struct Case {
    int32_t mode;
    bool shift;
    int32_t want;
  };
  // A subplot of controls has no scale: its gesture is the handlers' in every
  // mode but select.
  const Case kCases[] = {{kModeManipulate, false, kCursorArrow},
                         {kModeZoom, false, kCursorArrow},
                         {kModePan, true, kCursorArrow},
                         {kModeSelect, false, kCursorSelect}};
  for (const Case& c : kCases) {
    SetMouseMode(app.pp(), c.mode);
    EXPECT_EQ(app.host.CursorAt(app.instance, x0, y0, c.shift), c.want) << c.mode;
  }
  SetMouseMode(app.pp(), kModeManipulate);
  // Without its display list the hit test fails: the view keeps its cursor.
  FreeInstanceDisplayList(app.block(), app.instance);
  EXPECT_EQ(app.host.CursorAt(app.instance, x0, y0), kCursorKeep);
}

// ---------------------------------------------------------------------------
// The handler-context natives.

TEST(ContextNatives, HandlersReadTheEventAndItsNameWithoutDeclaringThem) {
  // Each handler keeps the name of its event in a variable of its own.
  constexpr int32_t kDown = 206, kDrag = 207, kUp = 208, kOver = 209, kDrawn = 210, kFirst = 211;
  // The draw handler also returns _x1 and firstrun through two extra outputs, drawn and first.
  MouseApp app(
      "function [x, f] = draw(px, py)\nplot(0:4, 0:4);\nplot(px, py, 'o', 1);\nx = _x1;\nf = double(firstrun);\n",
      false, {{kDown, "down"}, {kDrag, "dragged"}, {kUp, "up"}, {kOver, "over"}, {kDrawn, "drawn"}, {kFirst, "first"}},
      {kDrawn, kFirst});
  // One function returns _action. Each of the four handlers writes its result to a variable of its
  // own, so every event name stays readable afterwards.
  app.Function(kFirstHandler, "act", "function a = act\na = _action;\n");
  app.code.MouseHandler(kItemMouseDown, 1, {kFirstHandler, {}, {kDown}});
  app.code.MouseHandler(kItemMouseDrag, 1, {kFirstHandler, {}, {kDrag}});
  app.code.MouseHandler(kItemMouseUp, 1, {kFirstHandler, {}, {kUp}});
  app.code.MouseHandler(kItemMouseOver, -1, {kFirstHandler, {}, {kOver}});
  app.Start();
  EXPECT_EQ(app.Value(kFirst), 1) << "firstrun in the first update after the reset";
  // A second update after the one Start ran makes firstrun false.
  ASSERT_EQ(app.host.Update(app.instance), kOk);
  EXPECT_EQ(app.Value(kFirst), 0) << "and false at the next one";

  const auto [X, Y] = app.Pixel(0, 2, 2);
  EXPECT_EQ(app.host.MouseOver(app.instance, X, Y), kRepaintNeeded);
  EXPECT_EQ(app.Text(kOver), "mouseover");
  // The press runs the mousedown handler and then the element's drag handler, so both names are
  // set.
  ASSERT_EQ(app.host.MouseDown(app.instance, X, Y), kRepaintNeeded);
  EXPECT_EQ(app.Text(kDown), "mousedown");
  EXPECT_EQ(app.Text(kDrag), "mousedrag");
  ASSERT_EQ(app.host.MouseDrag(app.instance, X + 40, Y), kRepaintNeeded);
  // drawn holds _x1 as seen by the redraw after the drag. Since the drag moved 40 pixels right of
  // the point at x = 2, it exceeds 2.
  EXPECT_EQ(app.Value(kDrawn), app.block()->event.x1) << "the redraw after a drag sees the drag's _x1";
  EXPECT_GT(app.Value(kDrawn), 2);
  EXPECT_EQ(app.host.MouseUp(app.instance), kRepaintNeeded);
  EXPECT_EQ(app.Text(kUp), "mouseup");

  // Outside every handler the event belongs to no one.
  EngineContext* ctx = RuntimeEngine(app.block());
  // After the handlers return, the event values and the event name read as empty and firstrun as
  // false.
  EXPECT_EQ(RunCommand(ctx, "if ~isempty(_x1) || ~isempty(_id) || ~isempty(_z), error('a value'); end"), kOk);
  EXPECT_EQ(RunCommand(ctx, "if ~isempty(_action) || firstrun, error('an event'); end"), kOk);
}

TEST(ContextNatives, APlainCodeApplicationDraggedRunsAgainWithNoEventName) {
  HandlerApp app;
  app.code.Head(app.instance, 0, "plain");
  // Plain code with no handler items. The 'o' plot with 1 makes element 1 draggable, and the code
  // records _action and _x1 each time it runs.
  app.code.Text(kItemPlainCode, "plot(0:4, 0:4, 'o', 1);\nseen = _action;\nwhere = _x1;\n");
  app.Load();
  EXPECT_EQ(app.host.SetViewSize(app.instance, 400, 300), kOk);
  SetMouseMode(app.pp(), kModeManipulate);
  ASSERT_EQ(app.host.Update(app.instance), kOk);
  app.host.Draw(app.instance);
  EngineContext* ctx = RuntimeEngine(app.block());
  // seen is set beforehand so the check below can tell that the code ran again and overwrote it.
  ASSERT_EQ(RunCommand(ctx, "seen = 'before';"), kOk);
  double X = 0, Y = 0, x = 2, y = 2;
  // The pixel of the data point (2, 2), where the press must land to hit the marker.
  DataToPixel(&app.record()->subplots[0], &x, &y, nullptr, 1, &X, &Y, nullptr);
  EXPECT_EQ(app.host.MouseDown(app.instance, X, Y), kRepaintNeeded);
  EXPECT_EQ(app.host.MouseDrag(app.instance, X + 20, Y), kRepaintNeeded);
  EXPECT_EQ(RunCommand(ctx, "if ~ischar(seen) || ~isempty(seen), error('an event name'); end"), kOk)
      << "the code ran again during the drag, with _action empty";
  EXPECT_EQ(RunCommand(ctx, "if ~(where > 2), error('no drag position'); end"), kOk);
  // The drag sets an event flag that the recomputation it caused clears again.
  EXPECT_EQ(app.record()->eventFlag, 0) << "cleared by the recomputation";
  EXPECT_EQ(app.host.MouseUp(app.instance), kRepaintNeeded);
}

}  // namespace
