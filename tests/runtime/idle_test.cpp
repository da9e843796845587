// The idle handler's pace (default, _idlerate, _idleamount), the states that
// hold it back, its failures, the recomputation after a run, and a text
// field's value handed to the figure's drag handler when its edit ends.
#include <cstring>
#include <string>

#include "tests/runtime/handlerapp.h"

namespace {

// Variable ids, kept apart from the function ids on the next line.
constexpr int32_t kN = 200, kRate = 201, kV = 202, kGotId = 203, kGotNb = 204;
constexpr int32_t kInit = 300, kTick = 301, kDraw = 302, kDrag = 303;

// An instance whose idle handler counts its runs in n; with a figure, a draw
// handler plots n.
struct IdleApp : HandlerApp {
  // outputs is {kN}, or {kN, special} when the handler also writes _idlerate or _idleamount. The
  // draw handler is added only when figure is set.
  IdleApp(const std::string& tick, std::vector<int32_t> outputs, bool figure) {
    Variables({{kN, "n"}, {kRate, "r"}});
    Function(kInit, "start", "function n = start\nn = 0;\n");
    Function(kTick, "idlework", tick);
    code.Head(instance, 0, "idle");
    // The init handler sets n to 0 at load, so every count starts at zero.
    code.Handler(kItemInit, {kInit, {}, {kN}});
    code.Handler(kItemIdle, {kTick, {kN}, outputs});
    if (figure) {
      Function(kDraw, "draw", "function draw(n)\nplot(1:3, n + (1:3));\n");
      code.Text(kItemFigure, "Count");
      code.Handler(kItemDraw, {kDraw, {kN}, {}});
    }
    Load();
    EXPECT_EQ(host.SetViewSize(instance, 320, 240), kOk);
    EXPECT_EQ(host.Update(instance), kOk);
    // idleState reads 0 off, 1 suspended by a press, 2 on.
    EXPECT_EQ(record()->idleState, 2) << "the reset turned idle processing on";
  }
  // recompute asks for the figures to be redrawn after the run; the default leaves them alone.
  StatusCode Run(bool recompute = false) { return RunIdleHandlerIfDue(pp(), instance, recompute); }
};

TEST(IdleHandler, RunsAgainWhenTheHandlersPaceSaysSo) {
  // The clock starts at 1 and each run lasts 0.2 s (two reads apart).
  struct Case {
    const char* what;
    const char* tick;
    bool writesRate;
    int32_t output;
    double next;
  };
  // With the run lasting d = 0.2 from start 1.0 to end 1.2, the pause after it is d(1-a)/a. For a
  // = 0.25 that is 0.2·0.75/0.25 = 0.6, giving 1.8. For a clamped to 0.01 it is 0.2·0.99/0.01 =
  // 19.8, and for a clamped to 1 it is 0. _idlerate is counted from the start: 1 + 2 = 3.
  const Case kCases[] = {
      {"nothing written: every 0.1 s", "function m = idlework(n)\nm = n + 1;\n", false, 0, 1.1},
      {"_idlerate 2: two seconds after the start", "function [m, r] = idlework(n)\nm = n + 1; r = 2;\n", true,
       kSpecialIdleRate, 3.0},
      {"_idleamount 0.25: three times the run's length after it",
       "function [m, a] = idlework(n)\nm = n + 1; a = 0.25;\n", true, kSpecialIdleAmount, 1.2 + 0.6},
      {"_idleamount above 1 counts as 1: due at the run's end", "function [m, a] = idlework(n)\nm = n + 1; a = 5;\n",
       true, kSpecialIdleAmount, 1.2},
      {"_idleamount 0 counts as 0.01", "function [m, a] = idlework(n)\nm = n + 1; a = 0;\n", true, kSpecialIdleAmount,
       1.2 + 0.2 * 99},
      {"_idleamount NaN counts as 0.01", "function [m, a] = idlework(n)\nm = n + 1; a = NaN;\n", true,
       kSpecialIdleAmount, 1.2 + 0.2 * 99},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    IdleApp app(c.tick, c.writesRate ? std::vector<int32_t>{kN, c.output} : std::vector<int32_t>{kN}, false);
    app.UseClock();
    // Only the runtime's reads move the idle clock, and a run reads it at
    // most twice: at its start and, for _idleamount, at its end.
    app.idleClock().now = 1.0;
    // Only _idleamount reads the clock at the run's end, so only those cases step it 0.2. The
    // others read 1.0 throughout.
    app.idleClock().step = c.writesRate && c.output == kSpecialIdleAmount ? 0.2 : 0.0;
    // A mode left from an earlier run counts only for that run.
    app.record()->idleMode = 2;
    ASSERT_EQ(app.Run(), kOk);
    EXPECT_EQ(app.Value(kN), 1);
    EXPECT_NEAR(app.record()->nextIdleTime, c.next, 1e-9);
    // lastIdleTime keeps the start read, not the end.
    EXPECT_EQ(app.record()->lastIdleTime, 1.0);
    app.idleClock().step = 0;
    // The probes just before and just after next prove that the handler runs exactly when due.
    app.idleClock().now = c.next - 0.05;
    ASSERT_EQ(app.Run(), kOk);
    EXPECT_EQ(app.Value(kN), 1) << "not due yet";
    app.idleClock().now = c.next + 0.01;
    ASSERT_EQ(app.Run(), kOk);
    EXPECT_EQ(app.Value(kN), 2) << "due";
  }
}

TEST(IdleHandler, NothingRunsWhenHeldBack) {
  struct Case {
    const char* what;
    void (*hold)(HandlerApp&);
  };
  // Each case sets a single condition on an otherwise ready instance.
  const Case kCases[] = {
      {"idle not allowed", [](HandlerApp& a) { a.record()->idleAllowed = 0; }},
      {"idle off", [](HandlerApp& a) { a.record()->idleState = 0; }},
      {"idle suspended by a press", [](HandlerApp& a) { a.record()->idleState = 1; }},
      {"not due", [](HandlerApp& a) { a.record()->nextIdleTime = 5.0; }},
      {"a handler call running", [](HandlerApp& a) { a.block()->busy = 1; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    IdleApp app("function m = idlework(n)\nm = n + 1;\n", {kN}, false);
    app.UseClock();
    app.idleClock().now = 1.0;
    c.hold(app);
    EXPECT_EQ(app.Run(), kOk);
    EXPECT_EQ(app.Value(kN), 0);
    app.block()->busy = 0;
  }
  IdleApp app("function m = idlework(n)\nm = n + 1;\n", {kN}, false);
  // No instance has this id.
  EXPECT_EQ(RunIdleHandlerIfDue(app.pp(), app.instance + 7, false), kNonexistentInstance);
  // Without a time source every call is due.
  app.record()->nextIdleTime = 5.0;
  ASSERT_EQ(app.Run(), kOk);
  ASSERT_EQ(app.Run(), kOk);
  EXPECT_EQ(app.Value(kN), 2);
}

TEST(IdleHandler, FailuresAndCancellationStopOrKeepIdleProcessing) {
  struct Case {
    const char* what;
    const char* tick;
    bool failure;  // a status other than 0 reaches the caller
    int32_t state;
  };
  const Case kCases[] = {
      {"an error stops idle work and is returned", "function m = idlework(n)\nerror('idle failed');\n", true, 0},
      {"cancel() stops idle work quietly", "function m = idlework(n)\ncancel();\n", false, 0},
      {"cancel(true) as cancel()", "function m = idlework(n)\ncancel(true);\n", false, 0},
      {"cancel(false) keeps it on", "function m = idlework(n)\ncancel(false);\n", false, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    IdleApp app(c.tick, {kN}, true);
    // With recompute set and a figure present, a normal run would return kRepaintNeeded. A
    // cancelled run returns kOk instead.
    const StatusCode st = app.Run(true);
    if (c.failure) {
      EXPECT_NE(st, kOk);
      EXPECT_NE(st, kCancelled);
    } else {
      EXPECT_EQ(st, kOk) << "no repaint after a cancelled run";
    }
    // Errors, cancel() and cancel(true) leave idle off at 0. cancel(false) leaves it on at 2.
    EXPECT_EQ(app.record()->idleState, c.state);
  }
}

TEST(IdleHandler, ARunWithTheRecomputeFlagRedrawsTheFigures) {
  IdleApp app("function m = idlework(n)\nm = n + 1;\n", {kN}, true);
  // Freeing the display list first lets FindBlock show whether a run rebuilt it.
  FreeInstanceDisplayList(app.block(), app.instance);
  EXPECT_EQ(app.Run(false), kOk) << "without the flag nothing is redrawn";
  double* list = nullptr;
  int32_t length = 0;
  EXPECT_FALSE(FindBlock(RuntimeBlockStore(app.block()), app.instance, &list, &length));
  EXPECT_EQ(app.Run(true), kRepaintNeeded);
  ASSERT_TRUE(FindBlock(RuntimeBlockStore(app.block()), app.instance, &list, &length));
  // A list longer than the section marker holds the plot the draw handler made.
  EXPECT_GT(length, kSectionMarkerDoubles) << "the draw handler plotted";
  EXPECT_EQ(app.Value(kN), 2);

  // A single subplot without a figure has nothing to redraw.
  IdleApp bare("function m = idlework(n)\nm = n + 1;\n", {kN}, false);
  // With no figure, the run still counts n but returns no repaint.
  EXPECT_EQ(bare.Run(true), kOk);
  EXPECT_EQ(bare.Value(kN), 1);
}

// ---------------------------------------------------------------------------

// A figure with a text field (id 7) showing v, whose drag handler takes
// _x1, _id and _nb.
struct FieldApp : HandlerApp {
  // Stays -1 if the display list holds no text field.
  int32_t field = -1;  // the element's position in the list

  explicit FieldApp(const char* drag) {
    Variables({{kV, "v"}, {kGotId, "gotId"}, {kGotNb, "gotNb"}});
    Function(kInit, "start", "function v = start\nv = 3;\n");
    Function(kDraw, "draw", "function draw(v)\ntextfield('Value', '%g', v, 'k', 7);\n");
    Function(kDrag, "drag", drag);
    code.Head(instance, 0, "field");
    code.Handler(kItemInit, {kInit, {}, {kV}});
    code.Text(kItemFigure, "Field");
    code.Handler(kItemDraw, {kDraw, {kV}, {}});
    code.MouseHandler(kItemMouseDrag, -1, {kDrag, {7, kSpecialId, kSpecialNb}, {kV, kGotId, kGotNb}});
    Load();
    EXPECT_EQ(host.SetViewSize(instance, 320, 240), kOk);
    EXPECT_EQ(host.Update(instance), kOk);
    double* list = nullptr;
    int32_t length = 0;
    EXPECT_TRUE(FindBlock(RuntimeBlockStore(block()), instance, &list, &length));
    ElementCursor cursor{list, length, 0};
    ListElement e{};
    // The scan keeps the last text field found, which is the only one the draw handler makes.
    while (NextElement(&cursor, &e))
      if (e.code == ElementCode::kTextField) field = e.position;
    EXPECT_GE(field, 0);
  }
  // An edit of the field in progress, its text typed as `text`.
  void Edit(const std::string& text) {
    double* list = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(FindBlock(RuntimeBlockStore(block()), instance, &list, &length));
    // Past the element header, data[6] holds the byte capacity and the bytes from data + 7 hold
    // the label, a NUL, then the edit text. With capacity 32 and label "Value" the room is 32 - 5
    // - 1 = 26, and the text must stay shorter so that a NUL follows it.
    double* data = list + field + kElementHeaderDoubles;
    auto* bytes = reinterpret_cast<char*>(data + 7);
    const size_t label = std::strlen(bytes);
    const size_t room = static_cast<size_t>(data[6]) - label - 1;
    ASSERT_LT(text.size(), room);
    // Zeroing the whole room ends the typed text with a NUL and leaves none of the earlier text
    // behind.
    std::memset(bytes + label + 1, 0, room);
    std::memcpy(bytes + label + 1, text.data(), text.size());
    // These two fields mark the edit in progress that Finish reads.
    record()->editSubplot = 0;
    record()->editElement = field;
  }
  StatusCode Finish() { return FinishTextFieldEdit(pp(), instance); }
};

TEST(TextFieldEdit, ANumberGoesToTheDragHandlerInAnUndoState) {
  struct Case {
    const char* text;
    bool number;
    double value;
  };
  // Surrounding spaces and exponents parse as numbers. "1-2" and the empty text do not.
  const Case kCases[] = {
      {"2.5", true, 2.5}, {" -1e3 ", true, -1000}, {"7E-1", true, 0.7},
      {"abc", false, 0},  {"1-2", false, 0},       {"", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    FieldApp app("function [v, i, k] = drag(x1, id, nb)\nv = x1; i = id; k = nb;\n");
    ASSERT_FALSE(HasEarlierVariableState(RuntimeVariableStore(app.block()), app.instance));
    app.Edit(c.text);
    if (!c.number) {
      EXPECT_EQ(app.Finish(), kOk);
      EXPECT_EQ(app.Value(kV), 3);
      // Text that is no number runs no handler and records no undo state.
      EXPECT_FALSE(HasEarlierVariableState(RuntimeVariableStore(app.block()), app.instance)) << "no undo state";
      continue;
    }
    EXPECT_EQ(app.Finish(), kRepaintNeeded);
    EXPECT_EQ(app.Value(kV), c.value);
    // id 7 is the one the draw handler gave the text field, and nb is 1.
    EXPECT_EQ(app.Value(kGotId), 7);
    EXPECT_EQ(app.Value(kGotNb), 1);
    EXPECT_EQ(UndoInstanceChange(app.pp(), app.instance), kRepaintNeeded);
    EXPECT_EQ(app.Value(kV), 3) << "undo brings the old value back";
  }
}

TEST(TextFieldEdit, NothingToDeliverOrAFailingHandler) {
  FieldApp app("function [v, i, k] = drag(x1, id, nb)\nv = x1; i = id; k = nb;\n");
  EXPECT_EQ(app.Finish(), kOk) << "no edit";
  app.Edit("4");
  // Clearing the drag slot leaves the edit with no handler to deliver to.
  app.record()->subplots[0].handlerSlots[kSlotMouseDrag] = kNoHandler;
  EXPECT_EQ(app.Finish(), kOk) << "no drag handler";
  EXPECT_EQ(app.Value(kV), 3);
  EXPECT_EQ(FinishTextFieldEdit(app.pp(), app.instance + 9), kNonexistentInstance);

  // An edit whose element position no longer names a text field.
  FieldApp moved("function [v, i, k] = drag(x1, id, nb)\nv = x1; i = id; k = nb;\n");
  moved.Edit("4");
  // One past the field's position no longer names a text field, so the edit is dropped with kOk.
  moved.record()->editElement = moved.field + 1;
  EXPECT_EQ(moved.Finish(), kOk);
  EXPECT_EQ(moved.Value(kV), 3);

  FieldApp failing("function [v, i, k] = drag(x1, id, nb)\nerror('rejected');\n");
  failing.Edit("4");
  const StatusCode st = failing.Finish();
  EXPECT_NE(st, kOk);
  EXPECT_NE(st, kRepaintNeeded);
  // The undo state that was taken for the failed call is removed, so v is not changed.
  EXPECT_FALSE(HasEarlierVariableState(RuntimeVariableStore(failing.block()), failing.instance))
      << "the failed call's undo state is dropped";
  EXPECT_EQ(failing.Value(kV), 3);
}

}  // namespace
