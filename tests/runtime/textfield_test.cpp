// Typing into a numeric text field: the keys edit the formatted value in the
// display list, Enter hands the number to the figure's mousedrag handler, and
// nothing is written outside the field's value.
#include <cstring>
#include <vector>

#include "runtime/runtime.h"
#include "tests/runtime/figuresapp.h"

namespace {

// Character code 8, backspace in ASCII; 13 and 10 below are carriage return and line feed, the
// keys that end an edit.
constexpr int32_t kBackspace = 8;

// Each test starts with the figures app running, its field shown alone in a 1 by 1 layout, and an
// edit begun on that field the way a press would begin it.
class TextFieldTest : public ::testing::Test {
 public:
  FiguresApp app;

  void SetUp() override {
    app.Start();
    Reset();
  }
  // The field drawn again from its variable, and an edit started on it.
  void Reset() {
    // Showing the field again draws it from its variable, so every case starts from the text
    // "2.5".
    app.Show(1, 1, {app.field});
    BeginEdit();
  }
  // The list of the instance and the position of its text field; -1 none.
  int32_t FieldPosition() {
    double* list = nullptr;
    int32_t length = 0;
    // FindBlock fails when the instance has no list.
    if (!FindBlock(RuntimeBlockStore(app.block()), app.instance, &list, &length)) return -1;
    ElementCursor cursor{list, length, 0};
    ListElement e{};
    // The first text field element found wins.
    while (NextElement(&cursor, &e))
      if (e.code == ElementCode::kTextField) return e.position;
    return -1;
  }
  // What the hit test records for a press on the field.
  void BeginEdit() {
    const int32_t position = FieldPosition();
    ASSERT_GE(position, 0);
    InstanceRecord* r = app.record();
    r->editSubplot = 0;
    r->editElement = position;
    r->editSelectionStart = 0;
    // 32000 lies past any value's end; edits clip it, so at first the whole text is selected:
    // typing "5" over "2.5" leaves "5" with the cursor at 1.
    r->editSelectionEnd = 32000;
  }
  // The field's text: the label, its NUL, then the value up to its NUL.
  std::string Value() {
    double* list = nullptr;
    int32_t length = 0;
    if (!FindBlock(RuntimeBlockStore(app.block()), app.instance, &list, &length)) return "<no list>";
    const int32_t p = FieldPosition();
    // The element's text starts 7 doubles past its header; the value follows the label's NUL.
    const char* text = reinterpret_cast<const char*>(list + p + kElementHeaderDoubles + 7);
    return std::string(text + std::strlen(text) + 1);
  }
  // Every key is sent, but only the last key's status is returned.
  StatusCode Type(const std::vector<int32_t>& keys) {
    StatusCode st = kOk;
    for (int32_t key : keys) st = HandleKeyInput(app.pp(), app.instance, key);
    return st;
  }
  std::pair<int32_t, int32_t> Selection() { return {app.record()->editSelectionStart, app.record()->editSelectionEnd}; }
};

TEST_F(TextFieldTest, KeysEditTheValueInPlace) {
  struct Case {
    const char* what;
    std::vector<int32_t> keys;
    const char* text;
    int32_t start, end;
  };
  // A "5" and thirteen "1"s make 14 characters; the 15th key, "9", must be refused.
  std::vector<int32_t> fourteen = {'5'};
  for (int k = 1; k < 14; ++k) fourteen.push_back('1');
  std::vector<int32_t> fifteen = fourteen;
  fifteen.push_back('9');
  const Case kCases[] = {
      {"the whole text selected, a digit replaces it", {'5'}, "5", 1, 1},
      {"backspace deletes the selection", {kBackspace}, "", 0, 0},
      {"left collapses the selection to its start", {kKeyLeft}, "2.5", 0, 0},
      {"right collapses the selection to its end", {kKeyRight}, "2.5", 3, 3},
      {"backspace before the cursor", {kKeyRight, kKeyLeft, kBackspace}, "25", 1, 1},
      {"backspace at the start", {kKeyLeft, kBackspace}, "2.5", 0, 0},
      {"left at the start", {kKeyLeft, kKeyLeft}, "2.5", 0, 0},
      {"right at the end", {kKeyRight, kKeyRight}, "2.5", 3, 3},
      {"typing at the cursor", {kKeyRight, kKeyLeft, kKeyLeft, '1', '0'}, "210.5", 3, 3},
      {"every number character", {'-', '1', '.', '5', 'e', '-', '3', 'E'}, "-1.5e-3E", 8, 8},
      {"other characters change nothing", {'x', '+', ' ', 0xE9, kKeyUp}, "2.5", 0, 3},
      {"fourteen characters", fourteen, "51111111111111", 14, 14},
      {"a fifteenth is refused", fifteen, "51111111111111", 14, 14},
  };
  for (const Case& c : kCases) {
    Reset();
    // Only the last key's status is checked, so the refused keys of two cases still end with
    // kRepaintNeeded.
    EXPECT_EQ(Type(c.keys), kRepaintNeeded) << c.what;
    EXPECT_EQ(Value(), c.text) << c.what;
    EXPECT_EQ(Selection(), std::make_pair(c.start, c.end)) << c.what;
  }
}

TEST_F(TextFieldTest, ASelectionBeyondTheTextIsClippedAndNothingOutsideTheValueChanges) {
  double* list = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindBlock(RuntimeBlockStore(app.block()), app.instance, &list, &length));
  const int32_t p = FieldPosition();
  auto* text = reinterpret_cast<uint8_t*>(list + p + kElementHeaderDoubles + 7);
  const auto* begin = reinterpret_cast<uint8_t*>(list);
  // The label is "value", so the value starts one byte past its 5 characters.
  const size_t valueAt = static_cast<size_t>(text - begin) + std::strlen("value") + 1;
  const std::vector<uint8_t> before(begin, begin + 8 * size_t(length));

  struct Case {
    int32_t start, end;
    const char* text;
  };
  // Selections past the end, before the start, reversed and overlong: 50 to 60 clips to 3 to 3 and
  // appends, giving "2.57"; -5 to -1 clips to 0 and gives "72.5"; 2 to 1 types at 2, giving
  // "2.75"; -3 to 32000 covers it all, giving "7".
  const Case kCases[] = {{50, 60, "2.57"}, {-5, -1, "72.5"}, {2, 1, "2.75"}, {-3, 32000, "7"}};
  for (const Case& c : kCases) {
    Reset();
    app.record()->editSelectionStart = c.start;
    app.record()->editSelectionEnd = c.end;
    EXPECT_EQ(Type({'7'}), kRepaintNeeded);
    EXPECT_EQ(Value(), c.text) << c.start << " " << c.end;
    ASSERT_TRUE(FindBlock(RuntimeBlockStore(app.block()), app.instance, &list, &length));
    begin = reinterpret_cast<uint8_t*>(list);
    // The list keeps its length, so the byte-by-byte comparison below lines up.
    ASSERT_EQ(8 * size_t(length), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      // The 16 bytes from the value's first byte are the only ones allowed to change.
      if (i >= valueAt && i < valueAt + 16) continue;
      ASSERT_EQ(begin[i], before[i]) << "byte " << i;
    }
  }
}

TEST_F(TextFieldTest, EnterDeliversTheNumberThroughTheMousedragHandler) {
  EXPECT_EQ(Type({'7', '.', '2', '5'}), kRepaintNeeded);
  // 13 ends the edit and sends 7.25 to the figure's mousedrag handler, which stores the value,
  // item and element read back below.
  EXPECT_EQ(Type({13}), kRepaintNeeded);
  EXPECT_EQ(app.Value(FiguresApp::kValue), 7.25) << "_x1";
  EXPECT_EQ(app.Value(FiguresApp::kItem), 1) << "_nb";
  EXPECT_EQ(app.Value(FiguresApp::kElement), 7) << "_id";
  EXPECT_EQ(app.record()->editSubplot, -1);
  EXPECT_EQ(Value(), "7.25") << "drawn again from the new value";

  // A line feed ends it as well; text that is no number ends it silently.
  BeginEdit();
  // "--" is no number: the line feed ends the edit with kOk and leaves the stored value at 7.25.
  EXPECT_EQ(Type({'-', '-', 10}), kOk);
  EXPECT_EQ(app.Value(FiguresApp::kValue), 7.25);
  EXPECT_EQ(app.record()->editSubplot, -1);
  EXPECT_EQ(app.record()->editSelectionStart, -1);
  // Without an edit the keys reach the shortcuts again.
  EXPECT_EQ(Type({'2'}), kOk);
  // With no edit open, the "2" reached the shortcuts, and mouseMode is left at 2.
  EXPECT_EQ(app.block()->mouseMode, 2);
}

TEST_F(TextFieldTest, AnElementThatIsNoLongerATextFieldIsNotWritten) {
  // The field's position, recorded before the field is replaced.
  const int32_t position = app.record()->editElement;
  // The curve replaces the field, so that position no longer holds a text field.
  app.Show(1, 1, {app.curve});
  double* list = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindBlock(RuntimeBlockStore(app.block()), app.instance, &list, &length));
  const std::vector<double> before(list, list + length);
  // The old field position, the list's start, a position past its end and -1: each key must be
  // refused with kIllegal, with the list left byte for byte as it was.
  for (int32_t at : {position, 0, length + 5, -1}) {
    app.record()->editSubplot = 0;
    app.record()->editElement = at;
    EXPECT_EQ(Type({'5'}), kIllegal) << at;
    ASSERT_TRUE(FindBlock(RuntimeBlockStore(app.block()), app.instance, &list, &length));
    EXPECT_EQ(std::vector<double>(list, list + length), before) << at;
  }
}

}  // namespace
