// The application's menus in the menu bar, their id ranges and tables, the
// clipboard text of Copy As and Paste As, and the hash of the menu states.
#include "shell/appmenus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/shell/documentfixture.h"

namespace {

using Entry = FakeFigureRuntime::Entry;

// Each byte, taken as a signed char, is XORed into the hash after rotating it left by one. "\xE9"
// sign-extends to 0xFFFFFFE9. For "\x80\x01", 0xFFFFFF80 rotated is 0xFFFFFF01, and XOR 1 gives
// 0xFFFFFF00.
TEST(ClipboardText, HashRotatesAndTakesBytesAsSigned) {
  struct Case {
    std::string bytes;
    uint32_t want;
  };
  const Case kCases[] = {
      {"", 0},
      {"ab", 0xA0},  // 0x61 rotated is 0xC2, XOR 0x62
      {"\xE9", 0xFFFFFFE9},
      {"\x80\x01", 0xFFFFFF00},  // the top bit comes round to bit 0
      {"a\r\nb", 0x34A},
  };
  for (const Case& c : kCases) EXPECT_EQ(ClipboardTextHash(c.bytes), c.want) << FakeFigureRuntime::Escaped(c.bytes);
}

// A lone LF becomes CRLF, while an existing CRLF or a lone CR is kept as it is. The text ends at
// the first NUL.
TEST(ClipboardText, PasteTextHasCrLfLineBreaksAndEndsAtANul) {
  struct Case {
    std::string clipboard;
    std::string want;
  };
  const Case kCases[] = {
      {"a\nb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},
      {"\nab\n", "\r\nab\r\n"},
      {"a\rb", "a\rb"},
      {std::string("a\nb\0c\n", 6), "a\r\nb"},
  };
  for (const Case& c : kCases) EXPECT_EQ(PasteText(c.clipboard), c.want) << FakeFigureRuntime::Escaped(c.clipboard);
}

// Texts are cut at 60 bytes or less, never inside a character, and bytes that are not valid UTF-8
// are dropped. The two three-byte halves in the last case become one four-byte character.
TEST(ClipboardText, MenuTextsAreUtf8CutAtACharacterWithin60Bytes) {
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  const Case kCases[] = {
      {"short", "&Open", "&Open"},
      {"exactly 60", std::string(60, 'a'), std::string(60, 'a')},
      {"61 cut to 60", std::string(61, 'a'), std::string(60, 'a')},
      {"a two-byte character across the limit", std::string(59, 'a') + "\xC3\xA9", std::string(59, 'a')},
      {"a four-byte character across the limit", std::string(58, 'a') + "\xF0\x9F\x98\x80", std::string(58, 'a')},
      {"invalid bytes dropped",
       "a\xFF"
       "b",
       "ab"},
      {"the engine's split pair joined", "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : kCases) EXPECT_EQ(MenuText(c.text), c.want) << c.what;
}

using ApplicationMenusTest = DocumentTest;

// As the expected text shows, an empty entry is a separator, while an empty entry with the third
// flag closes a submenu. An entry with the fourth flag starts a menu in the bar, and a menu with
// no items (&Empty) is left out.
TEST_F(ApplicationMenusTest, MenusGoAfterEditOrAtTheEndWithNestedSubmenus) {
  rt_.menuEntries = {
      {'m', "&Tools", false, true},
      {'m', "&Run"},
      {'m', ""},
      {'m', "&More", true},
      {'m', "&Deeper", true},
      {'m', "&Deep"},
      {'m', "", true},
      {'m', "&Inner"},
      {'m', "", true},
      {'m', "&View", false, true},
      {'m', "&Zoom"},
      {'m', "&Empty", false, true},
  };
  struct Case {
    const char* what;
    bool edit;
    std::string want;
  };
  const Case kCases[] = {
      {"after &Edit", true, "&Tools{&Run - &More{&Deeper{&Deep} &Inner}} &View{&Zoom} &Plots{&Remove - Bode}"},
      {"at the end without &Edit", false,
       "&Tools{&Run - &More{&Deeper{&Deep} &Inner}} &View{&Zoom} &Plots{&Remove - Bode}"},
  };
  // A plot entry, a language and a Paste As entry are added, so the Plots, Language and Paste As
  // parts all exist in both cases.
  rt_.menuEntries.push_back({'f', "Bode"});
  rt_.languages = {"English"};
  rt_.menuEntries.push_back({'i', "Text"});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    windows_ = FakeWindows();
    if (!c.edit) windows_.bar.DeleteByText("&Edit");
    const int count = windows_.bar.Count();
    Start();
    ApplicationMenus& menus = doc_->menus();
    menus.InsertApplicationMenus(0, windows_.bar);
    // Inserted menus start just after &Edit, or at the bar's end when there is no &Edit.
    const int first = c.edit ? windows_.bar.FindByText("&Edit") + 1 : count;
    std::string added;
    // Visits only the items added: as many as the bar grew by.
    for (int i = first; i < first + windows_.bar.Count() - count; ++i) {
      const MenuItem& item = *windows_.bar.At(i);
      added += (added.empty() ? "" : " ") + item.text + "{" + DescribeMenu(*item.popup) + "}";
    }
    EXPECT_EQ(added, c.want);
    EXPECT_EQ(menus.hasLanguages(), c.edit) << "Language needs the Edit menu";
    EXPECT_EQ(menus.hasPasteAs(), c.edit);
    // Command ids run from 11200 in the order of the entries, whatever their depth.
    EXPECT_EQ(windows_.bar.FindCommand(11200)->text, "&Run");
    EXPECT_EQ(windows_.bar.FindCommand(11201)->text, "&Deep");
    EXPECT_EQ(windows_.bar.FindCommand(11202)->text, "&Inner");
    EXPECT_EQ(windows_.bar.FindCommand(11203)->text, "&Zoom");

    // Removing leaves the bar as it was.
    menus.RemoveApplicationMenuItems(windows_.bar);
    FakeWindows fresh;
    if (!c.edit) fresh.bar.DeleteByText("&Edit");
    // After removal the bar matches a fresh one, including the missing &Edit.
    EXPECT_EQ(DescribeMenu(windows_.bar), DescribeMenu(fresh.bar));
    EXPECT_TRUE(menus.entries().empty());
  }
}

TEST_F(ApplicationMenusTest, LanguageAndPasteCopyAsTakeTheirEditPositions) {
  rt_.menuEntries = {{'i', "Plain"}, {'i', ""}, {'i', "Table"}, {'e', "Source"}};
  rt_.languages = {"English", "Deutsch"};
  struct Case {
    const char* what;
    int editItems;
    std::string want;
  };
  // Copy As and Paste As go after the Edit menu's seventh item, and Language after the eighth.
  // With only seven items, Language goes at the end.
  const Case kCases[] = {
      {"an Edit menu of ten items", 10,
       "0 1 2 3 4 5 6 Copy As{Source} Paste As{Plain - Table} 7 Language{English Deutsch} 8 9"},
      {"the resource's Edit menu of seven", 7,
       "0 1 2 3 4 5 6 Copy As{Source} Paste As{Plain - Table} "
       "Language{English Deutsch}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    windows_ = FakeWindows();
    MenuModel edit;
    for (int i = 0; i < c.editItems; ++i) edit.AppendItem(std::to_string(i), 100 + i);
    windows_.bar = MenuModel();
    windows_.bar.AppendPopup("&Edit", std::move(edit));
    Start();
    doc_->menus().InsertApplicationMenus(0, windows_.bar);
    EXPECT_EQ(DescribeMenu(*windows_.Popup("&Edit")), c.want);
    // Languages take ids from 11400, Paste As from 11600 and Copy As from 11800; the empty Paste
    // As entry becomes a separator with no id.
    const std::vector<std::pair<int32_t, std::string>> ids = {
        {11400, "English"}, {11401, "Deutsch"}, {11600, "Plain"}, {11601, "Table"}, {11800, "Source"}};
    for (const auto& [id, text] : ids) EXPECT_EQ(windows_.bar.FindCommand(id)->text, text) << id;
  }
}

TEST_F(ApplicationMenusTest, ARangeHoldsAtMost200EntriesAndTheTable256) {
  struct Case {
    const char* what;
    int items, copyAs;
    int32_t lastItem, lastCopyAs;  // the last ids given; 0: none
  };
  // In the first case, 200 items fill 11200 to 11399 and the 'e' entry still gets 11800. In the
  // second, 150 items plus 106 copy entries (11800 to 11905) make the table's 256.
  const Case kCases[] = {
      {"the 201st item is refused and Paste As keeps its range", 201, 1, 11399, 11800},
      {"the 257th entry in all is refused", 150, 150, 11349, 11905},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The runtime is reset so the entries of the previous case do not carry over.
    rt_ = FakeFigureRuntime();
    rt_.menuEntries = {{'m', "&Many", false, true}};
    for (int i = 0; i < c.items; ++i) rt_.menuEntries.push_back({'m', "item " + std::to_string(i)});
    for (int i = 0; i < c.copyAs; ++i) rt_.menuEntries.push_back({'e', "copy " + std::to_string(i)});
    windows_ = FakeWindows();
    Start();
    ApplicationMenus& menus = doc_->menus();
    menus.InsertApplicationMenus(0, windows_.bar);
    EXPECT_LE(menus.entries().size(), static_cast<size_t>(ApplicationMenus::kMaxTableEntries));
    ASSERT_NE(windows_.bar.FindCommand(c.lastItem), nullptr);
    EXPECT_EQ(windows_.bar.FindCommand(c.lastItem + 1), nullptr);
    ASSERT_NE(windows_.bar.FindCommand(c.lastCopyAs), nullptr);
    EXPECT_EQ(windows_.bar.FindCommand(c.lastCopyAs + 1), nullptr);
    // The refused entries run nothing: the ids after each range's last are
    // not in the table.
    rt_.calls.clear();
    // An id past a range's end returns 0 and makes no runtime call.
    EXPECT_EQ(menus.RunApplicationMenuCommand(0, c.lastItem + 1), 0);
    EXPECT_EQ(rt_.calls, std::vector<std::string>{});
  }
}

TEST_F(ApplicationMenusTest, CopyAsAndPasteAsMoveTextThroughTheClipboard) {
  rt_.menuEntries = {{'i', "Plain"}, {'e', "Source"}};
  rt_.copyText = "a\nb";
  Start();
  ASSERT_TRUE(doc_->BuildApplicationMenus(true));
  constexpr int32_t kPaste = 11600, kCopy = 11800;

  EXPECT_TRUE(Dispatch(kCopy));
  EXPECT_EQ(clipboard_.text, "a\nb") << "Copy As puts LF text as it is";
  EXPECT_TRUE(windows_.messages.empty());

  struct Case {
    std::string clipboard;
    std::string handed;
  };
  // handed is the text as the fake's call log escapes it. Both clipboards reach the handler as
  // CRLF text.
  const Case kCases[] = {{"a\nb", "a\\r\\nb"}, {"a\r\nb", "a\\r\\nb"}};
  for (const Case& c : kCases) {
    clipboard_.text = c.clipboard;
    rt_.calls.clear();
    // The update pass and the handler see the same text.
    EXPECT_TRUE(Dispatch(kPaste));
    // 0x34A is the hash of "a\r\nb" worked out in the hash test. The state query and the handler
    // both get the converted text.
    const std::vector<std::string> want = {"GetMenuItemState 0 0x34A " + c.handed, "RunPasteAsHandler 0 " + c.handed};
    EXPECT_EQ(rt_.calls, want) << FakeFigureRuntime::Escaped(c.clipboard);
  }

  // Without text on the clipboard the hash is 0 and Paste As does nothing.
  clipboard_.text.reset();
  rt_.calls.clear();
  EXPECT_TRUE(Dispatch(kPaste));
  EXPECT_EQ(rt_.calls, std::vector<std::string>{"GetMenuItemState 0 0x0 null"});

  // A clipboard that cannot be set fails the command.
  clipboard_.refuse = true;
  // The failed clipboard write is returned as a status. Dispatch still reports the command as
  // handled but shows a message.
  EXPECT_EQ(doc_->menus().RunApplicationMenuCommand(0, kCopy), kClipboardNotSet);
  EXPECT_TRUE(Dispatch(kCopy));
  EXPECT_EQ(windows_.messages, std::vector<std::string>{"Menu error"});
  // A failing handler puts nothing on the clipboard.
  clipboard_.refuse = false;
  clipboard_.text = "kept";
  // The handler's status comes back unchanged, and the clipboard keeps what it held.
  rt_.copyStatus = kBadContext;
  EXPECT_EQ(doc_->menus().RunApplicationMenuCommand(0, kCopy), kBadContext);
  EXPECT_EQ(clipboard_.text, "kept");
}

TEST_F(ApplicationMenusTest, PlotChoicesStartAfterTheBaseAndRemoveAsksForMinusThree) {
  rt_.menuEntries = {{'f', "Bode"}, {'f', ""}, {'f', "&Time", true}, {'f', "Step"}, {'f', "", true}};
  rt_.figureStates = {{-3, 0}, {3, 3}};
  Start();
  ApplicationMenus& menus = doc_->menus();
  MenuModel plots;
  // Remove takes 12000, and the choices are numbered from one past 12001 (Bode 12002, Step 12003);
  // the empty entries become a separator and a submenu's end.
  ASSERT_TRUE(menus.BuildPlotChoiceMenu(0, &plots, 12000, 12001));
  EXPECT_EQ(DescribeMenu(plots), "&Remove - Bode - &Time{Step}");
  EXPECT_EQ(plots.FindCommand(12002)->text, "Bode");
  EXPECT_EQ(plots.FindCommand(12003)->text, "Step");

  CmdUI remove, bode, step, other;
  remove.id = 12000;
  bode.id = 12002;
  step.id = 12003;
  other.id = 12004;
  menus.UpdatePlotChoiceCommand(0, remove);
  menus.UpdatePlotChoiceCommand(0, bode);
  menus.UpdatePlotChoiceCommand(0, step);
  menus.UpdatePlotChoiceCommand(0, other);
  // The arguments are -3 for Remove and, for each choice, its position in the runtime's list (Bode
  // 0, Step 3); the id that was not given makes no query.
  EXPECT_EQ(rt_.calls,
            (std::vector<std::string>{"GetFigureChoiceState -3", "GetFigureChoiceState 0", "GetFigureChoiceState 3"}));
  // State 0 disables Remove and state 3 checks Step; Bode, with no state set, is left unchecked.
  EXPECT_FALSE(remove.enabled);
  EXPECT_EQ(bode.check, 0);
  EXPECT_TRUE(step.enabled);
  EXPECT_EQ(step.check, 1);
  EXPECT_TRUE(other.enabled) << "an id the menu did not give is left alone";

  rt_.calls.clear();
  EXPECT_EQ(menus.RunPlotChoiceCommand(0, 12003), kRepaintNeeded);
  EXPECT_EQ(menus.RunPlotChoiceCommand(0, 12000), 0) << "the document removes";
  // Choosing Step selects figure 3 and refreshes the display, and asks for a repaint. Remove makes
  // no runtime call.
  EXPECT_EQ(rt_.calls, (std::vector<std::string>{"SetSelectedSubplotFigure 3", "UpdateInstanceDisplay 0"}));

  // A figure that cannot be shown is reported, not taken for a change.
  rt_.figureStatus = kNonexistentInstance;
  rt_.errorTexts[10041] = "";
  ASSERT_TRUE(doc_->BuildApplicationMenus(true));
  EXPECT_TRUE(Dispatch(12002));
  EXPECT_EQ(windows_.messages, std::vector<std::string>{"Choose Plot error"});
  // The failed choice leaves the document unmodified.
  EXPECT_FALSE(doc_->IsModified());
}

TEST_F(ApplicationMenusTest, ALockedLayoutLosesTheLayoutMenuAndThePlotsMenu) {
  rt_.menuEntries = {{'f', "Bode"}};
  // With plots not allowed, the Layout and Plots menus are both removed from the bar.
  rt_.plotsAllowed = false;
  Start();
  ASSERT_TRUE(doc_->BuildApplicationMenus(true));
  EXPECT_EQ(windows_.bar.FindByText("&Layout"), -1);
  EXPECT_EQ(windows_.bar.FindByText("&Plots"), -1);
  // An application without menus leaves the bar as it was.
  FakeWindows fresh;
  // The expected bar is a fresh one without &Layout.
  fresh.bar.DeleteByText("&Layout");
  EXPECT_EQ(DescribeMenu(windows_.bar), DescribeMenu(fresh.bar));
}

}  // namespace
