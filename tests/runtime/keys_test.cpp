// The keyboard: the application's key handlers before the built-in
// shortcuts, the shortcuts themselves, and typing into a numeric text field.
#include <functional>

#include "runtime/runtime.h"
#include "tests/runtime/figuresapp.h"

namespace {

// A key item: the key's UTF-8 text (empty: any key) and the handler, which
// is given _key and writes got.
void AddKeyItem(FiguresApp& app, const std::string& key, int32_t function) {
  // The key's bytes are packed into one word with the first byte lowest: "q" gives 0x71 and the
  // two bytes C3 A9 give 0xA9C3, while an empty key gives length 0 and word 0.
  int32_t word = 0;
  for (size_t i = 0; i < key.size(); ++i) word |= int32_t(uint8_t(key[i])) << (8 * i);
  app.code.Item(kItemKey, {int32_t(key.size()), word, function, 1, 1, FiguresApp::kGot, kSpecialKey});
}

// Each press goes through HandleKeyInput for the app's one instance: the application's key items
// come first, and the built-in shortcuts answer only when no item takes the key.
StatusCode Press(FiguresApp& app, int32_t key) { return HandleKeyInput(app.pp(), app.instance, key); }

// A key item with text beats the any-key items, and of the two any-key items the one added last
// answers, so 'a' reaches lastkey and never anykey. The 0xE9 key code matches the item whose UTF-8
// text is C3 A9.
TEST(KeyRouting, TheFirstMatchingItemElseTheLastForAnyKey) {
  FiguresApp app;
  AddKeyItem(app, "", app.Function("anykey", "function got = anykey(key)\ngot = ['any ' key];\n"));
  AddKeyItem(app, "q", app.Function("qkey", "function got = qkey(key)\ngot = ['q ' key];\n"));
  AddKeyItem(app, "\xC3\xA9", app.Function("ekey", "function got = ekey(key)\ngot = 'e acute';\n"));
  AddKeyItem(app, "", app.Function("lastkey", "function got = lastkey(key)\ngot = ['last ' key];\n"));
  app.Start();
  // The mouse mode is taken before any press: '2' would switch it to 2 if it ever reached the
  // shortcuts.
  const int32_t mode = app.block()->mouseMode;
  struct Case {
    int32_t key;
    const char* got;
  };
  const Case kCases[] = {
      {'a', "last a"}, {kKeyUp, "last up"}, {kKeyDown, "last down"}, {kKeyLeft, "last left"}, {kKeyRight, "last right"},
      {'2', "last 2"}, {'q', "q q"},        {0xE9, "e acute"},       {'+', "last +"}};
  for (const Case& c : kCases) {
    // Every key here is taken by a handler that writes got, so each press asks for a repaint.
    EXPECT_EQ(Press(app, c.key), kRepaintNeeded) << c.got;
    EXPECT_EQ(app.Text(FiguresApp::kGot), c.got);
  }
  EXPECT_EQ(app.block()->mouseMode, mode) << "the shortcuts are never used";
}

// With no key items '2' sets mouse mode 2 and returns kOk, since a mode change needs no repaint,
// and 'x' has no shortcut, so it reports kUndefElement.
TEST(KeyRouting, WithoutKeyHandlersTheShortcutsAnswer) {
  FiguresApp app;
  app.Start();
  EXPECT_EQ(Press(app, '2'), kOk);
  EXPECT_EQ(app.block()->mouseMode, 2);
  EXPECT_EQ(Press(app, 'x'), kUndefElement);
  // Only a matching item takes a key: the others still reach the shortcuts.
  FiguresApp keyed;
  AddKeyItem(keyed, "q", keyed.Function("qkey", "function got = qkey(key)\ngot = key;\n"));
  keyed.Start();
  // '3' does not match the 'q' item, so it falls through to the shortcuts.
  EXPECT_EQ(Press(keyed, '3'), kOk);
  EXPECT_EQ(keyed.block()->mouseMode, 3);
  EXPECT_EQ(Press(keyed, 'q'), kRepaintNeeded);
  EXPECT_EQ(EditTextFieldKey(keyed.pp(), keyed.instance, '5'), kOk) << "no field is edited";
  // Instance 999 does not exist, and both the handler path and the shortcut path check that before
  // anything else.
  EXPECT_EQ(HandleKeyInput(keyed.pp(), 999, 'q'), kNonexistentInstance);
  EXPECT_EQ(HandleBuiltinKey(keyed.pp(), 999, 'l'), kNonexistentInstance);
}

TEST(KeyRouting, AFailingHandlerLeavesNoUndoState) {
  FiguresApp app;
  AddKeyItem(app, "q", app.Function("qkey", "function got = qkey(key)\ngot = key;\n"));
  AddKeyItem(app, "e", app.Function("failing", "function got = failing(key)\ngot = 1;\nerror('no key');\n"));
  AddKeyItem(app, "c", app.Function("cancelling", "function got = cancelling(key)\ngot = 2;\ncancel();\n"));
  app.Start();
  ASSERT_EQ(Press(app, 'q'), kRepaintNeeded);
  // The error inside the handler reaches the caller as a status that is neither plain success nor
  // a repaint request.
  const StatusCode failed = Press(app, 'e');
  EXPECT_NE(failed, kOk);
  EXPECT_NE(failed, kRepaintNeeded);
  EXPECT_EQ(Press(app, 'c'), kOk) << "a cancelled handler is no failure to report";
  // The failing and cancelling handlers wrote 1 and 2 to got before they stopped, and neither
  // write is kept.
  EXPECT_EQ(app.Text(FiguresApp::kGot), "q");
  // One step back leaves the state of 'q', not one the failures opened.
  ASSERT_EQ(UndoInstanceChange(app.pp(), app.instance), kRepaintNeeded);
  EXPECT_EQ(app.Text(FiguresApp::kGot), "<undefined>");
}

// ---------------------------------------------------------------------------

struct BuiltinCase {
  const char* what;
  int32_t rows, columns;
  // An index k from 0 to 3 picks from the curve, the space, the empty figure and the field, in
  // that order.
  std::vector<int32_t> figures;  // by index into FiguresApp's figures; -1 none
  // Bit k selects subplot k: 1 selects subplot 0, and 3 selects both subplots of a 1 x 2 grid.
  uint32_t selection;
  std::vector<int32_t> keys;
  StatusCode want;  // of the last key
  std::function<void(FiguresApp&)> check;
};

// Negative indices map to kFigureNone, which the cases use for a subplot that shows no figure.
int32_t Figure(FiguresApp& app, int32_t k) {
  const int32_t all[] = {app.curve, app.space, app.empty, app.field};
  return k < 0 ? kFigureNone : all[k];
}

int32_t Options(FiguresApp& app, int k) { return GetPlotOptions(app.subplot(k)); }

TEST(BuiltinKeys, EveryShortcut) {
  // Each factory returns a check bound to its arguments, so that one table entry can state its
  // expectation.
  const auto shows = [](int k, int32_t figure) {
    return [k, figure](FiguresApp& app) { EXPECT_EQ(app.subplot(k)->figureShown, Figure(app, figure)); };
  };
  const auto grid = [](int32_t rows, int32_t columns) {
    return [rows, columns](FiguresApp& app) {
      EXPECT_EQ(app.record()->rows, rows);
      EXPECT_EQ(app.record()->columns, columns);
    };
  };
  const auto scale = [](int32_t flags) {
    return [flags](FiguresApp& app) { EXPECT_EQ(app.Scale(0) & kScaleAxisTypes, flags); };
  };
  const auto gridLevel = [](int32_t level) {
    return [level](FiguresApp& app) { EXPECT_EQ(Options(app, 0) & kOptionGridLevels, level); };
  };
  const auto mode = [](int32_t m) { return [m](FiguresApp& app) { EXPECT_EQ(app.block()->mouseMode, m); }; };
  const BuiltinCase kCases[] = {
      {"backspace removes the figure",
       1,
       2,
       {0, 0},
       1,
       {8},
       kRepaintNeeded,
       [](FiguresApp& app) {
         // Backspace with selection 1 empties only subplot 0 and leaves subplot 1's curve in
         // place.
         EXPECT_LT(app.subplot(0)->figureShown, 0);
         EXPECT_EQ(app.subplot(1)->figureShown, app.curve);
       }},
      {"delete removes the figure",
       1,
       1,
       {0},
       0,
       {127},
       kRepaintNeeded,
       [](FiguresApp& app) { EXPECT_LT(app.subplot(0)->figureShown, 0); }},
      {"+ steps on", 1, 1, {0}, 0, {'+'}, kRepaintNeeded, shows(0, 1)},
      {"+ wraps to the first", 1, 1, {3}, 0, {'+'}, kRepaintNeeded, shows(0, 0)},
      {"- steps back", 1, 1, {1}, 0, {'-'}, kRepaintNeeded, shows(0, 0)},
      {"- wraps to the last", 1, 1, {0}, 0, {'-'}, kRepaintNeeded, shows(0, 3)},
      {"+ without a figure shows the first", 1, 1, {-1}, 0, {'+'}, kRepaintNeeded, shows(0, 0)},
      {"- without a figure shows the last", 1, 1, {-1}, 0, {'-'}, kRepaintNeeded, shows(0, 3)},
      {"+ without a single selection",
       1,
       2,
       {0, 1},
       3,
       {'+'},
       kOk,
       [](FiguresApp& app) {
         // With two subplots selected, '+' has no single subplot to step, so both keep their
         // figures and the status is kOk.
         EXPECT_EQ(app.subplot(0)->figureShown, app.curve);
         EXPECT_EQ(app.subplot(1)->figureShown, app.space);
       }},
      {"1 manipulate", 1, 1, {0}, 0, {'2', '1'}, kOk, mode(1)},
      {"2 zoom", 1, 1, {0}, 0, {'2'}, kOk, mode(2)},
      {"3 zoom along x", 1, 1, {0}, 0, {'3'}, kOk, mode(3)},
      {"4 drag", 1, 1, {0}, 0, {'4'}, kOk, mode(4)},
      {"5 select", 1, 1, {0}, 0, {'5'}, kOk, mode(5)},
      {"g basic grid", 1, 1, {0}, 0, {'g'}, kRepaintNeeded, gridLevel(kOptionGridBasic)},
      {"g twice no grid", 1, 1, {0}, 0, {'g', 'g'}, kRepaintNeeded, gridLevel(kOptionGridNone)},
      {"G full grid", 1, 1, {0}, 0, {'G'}, kRepaintNeeded, gridLevel(kOptionGridFull)},
      {"G twice no grid", 1, 1, {0}, 0, {'G', 'G'}, kRepaintNeeded, gridLevel(kOptionGridNone)},
      {"l log x", 1, 1, {0}, 0, {'l'}, kRepaintNeeded, scale(kScaleLogX)},
      {"l twice", 1, 1, {0}, 0, {'l', 'l'}, kRepaintNeeded, scale(0)},
      {"L log y", 1, 1, {0}, 0, {'L'}, kRepaintNeeded, scale(kScaleLogY)},
      {"d replaces log y", 1, 1, {0}, 0, {'L', 'd'}, kRepaintNeeded, scale(kScaleDecibelY)},
      {"L replaces dB y", 1, 1, {0}, 0, {'d', 'L'}, kRepaintNeeded, scale(kScaleLogY)},
      {"z undoes", 1, 1, {0}, 0, {'L', 'z'}, kRepaintNeeded, scale(0)},
      {"9 undoes", 1, 1, {0}, 0, {'l', '9'}, kRepaintNeeded, scale(0)},
      {"0 redoes", 1, 1, {0}, 0, {'L', 'z', '0'}, kRepaintNeeded, scale(kScaleLogY)},
      {"Z redoes", 1, 1, {0}, 0, {'l', 'z', 'Z'}, kRepaintNeeded, scale(kScaleLogX)},
      {"nothing to redo", 1, 1, {0}, 0, {'0'}, kOk, scale(0)},
      {"j one row fewer", 3, 2, {}, 0, {'j'}, kRepaintNeeded, grid(2, 2)},
      {"j at one row", 1, 2, {}, 0, {'j'}, kRepaintNeeded, grid(1, 2)},
      {"k one row more", 1, 2, {}, 0, {'k'}, kRepaintNeeded, grid(2, 2)},
      {"k at four rows", 4, 1, {}, 0, {'k'}, kRepaintNeeded, grid(4, 1)},
      {"n one column fewer", 2, 3, {}, 0, {'n'}, kRepaintNeeded, grid(2, 2)},
      {"n at one column", 2, 1, {}, 0, {'n'}, kRepaintNeeded, grid(2, 1)},
      {"m one column more", 2, 1, {}, 0, {'m'}, kRepaintNeeded, grid(2, 2)},
      {"m at four columns", 3, 4, {}, 0, {'m'}, kRepaintNeeded, grid(3, 4)},
      {"o locks",
       1,
       1,
       {0},
       0,
       {'o'},
       kRepaintNeeded,
       [](FiguresApp& app) { EXPECT_TRUE(IsSubplotLocked(app.subplot(0))); }},
      {"o twice unlocks",
       1,
       1,
       {0},
       0,
       {'o', 'o'},
       kRepaintNeeded,
       [](FiguresApp& app) { EXPECT_FALSE(IsSubplotLocked(app.subplot(0))); }},
      {"x has no command", 1, 1, {0}, 0, {'x'}, kUndefElement, scale(0)},
  };
  // Each case gets a new app, so the undo history, the layout and the mouse mode never carry over
  // from one case to the next.
  for (const BuiltinCase& c : kCases) {
    SCOPED_TRACE(c.what);
    FiguresApp app;
    app.Start();
    std::vector<int32_t> figures;
    for (int32_t f : c.figures) figures.push_back(Figure(app, f));
    app.Show(c.rows, c.columns, figures);
    app.record()->selection = c.selection;
    StatusCode st = kOk;
    // Only the last key's status is kept: the earlier keys only set up state, as 'L' does before
    // 'd' or 'l' does before 'z'.
    for (int32_t key : c.keys) st = HandleBuiltinKey(app.pp(), app.instance, key);
    EXPECT_EQ(st, c.want);
    c.check(app);
  }
}

}  // namespace
