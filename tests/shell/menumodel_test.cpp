/*
 * Tests MenuModel through its public calls. Describe renders a whole menu, nested popups included,
 * as one string, so each test checks its result with a single comparison. The tests cover several
 * rules: insert positions outside the item range append, text lookup and deletion match exactly
 * and take the first match, popups are owned and deep-copied, and FindCommand searches every
 * level. MnemonicLabel and ShortcutText are checked separately as pure text conversions.
 */
#include "shell/menumodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The texts of a menu, separators as "-", popups with their items in braces.
std::string Describe(const MenuModel& menu) {
  std::string out;
  // Items are joined by single spaces and popups recurse, so "&Edit{&One &Inner{&Deep}}" shows two
  // levels of nesting.
  for (int i = 0; i < menu.Count(); ++i) {
    const MenuItem& item = *menu.At(i);
    if (!out.empty()) out += ' ';
    if (item.separator)
      out += '-';
    else
      out += item.text;
    if (item.popup) out += "{" + Describe(*item.popup) + "}";
  }
  return out;
}

MenuModel Abc() {
  // Each case calls this for a fresh menu with ids 1 to 3, so insertions from earlier cases never
  // pile up.
  MenuModel m;
  m.AppendItem("&A", 1);
  m.AppendItem("&B", 2);
  m.AppendItem("&C", 3);
  return m;
}

TEST(MenuModel, InsertByPositionAppendsBeyondTheEnd) {
  struct Case {
    int position;
    const char* want;
  };
  // Position 3 equals the count and appends; 4, 99 and -1 also land at the end, so anything
  // outside 0..count appends.
  const Case kCases[] = {
      {0, "X &A &B &C"}, {1, "&A X &B &C"},  {3, "&A &B &C X"},
      {4, "&A &B &C X"}, {99, "&A &B &C X"}, {-1, "&A &B &C X"},
  };
  for (const Case& c : kCases) {
    MenuModel m = Abc();
    int at = m.InsertItem(c.position, "X", 9);
    // The returned index must be where the item really sits, e.g. 3 for position 99.
    EXPECT_EQ(at, m.FindByText("X")) << c.position;
    EXPECT_EQ(Describe(m), c.want) << c.position;
  }
}

TEST(MenuModel, FindAndDeleteByExactText) {
  MenuModel m = Abc();
  // The separator at index 1 pushes &B to index 2.
  m.InsertSeparator(1);
  EXPECT_EQ(m.FindByText("&B"), 2);
  EXPECT_EQ(m.FindByText("B"), -1) << "the '&' is part of the text";
  EXPECT_EQ(m.FindByText("&b"), -1) << "case counts";
  EXPECT_EQ(m.FindByText(""), -1) << "a separator has no text to match";

  EXPECT_TRUE(m.DeleteByText("&B"));
  EXPECT_FALSE(m.DeleteByText("&B"));
  EXPECT_EQ(Describe(m), "&A - &C");

  // After the delete the menu holds three entries, so 3 is one past the end.
  EXPECT_FALSE(m.DeleteAt(3));
  EXPECT_FALSE(m.DeleteAt(-1));
  EXPECT_EQ(Describe(m), "&A - &C") << "a failed delete changes nothing";
  EXPECT_TRUE(m.DeleteAt(1));
  EXPECT_EQ(Describe(m), "&A &C");
}

TEST(MenuModel, FindByTextTakesTheFirstOfEqualTexts) {
  MenuModel m;
  m.AppendItem("Same", 1);
  m.AppendItem("Same", 2);
  EXPECT_EQ(m.At(m.FindByText("Same"))->id, 1);
  m.DeleteByText("Same");
  // Deleting by text removed only the first "Same", leaving the one with id 2.
  EXPECT_EQ(m.At(m.FindByText("Same"))->id, 2);
}

TEST(MenuModel, NestedPopupsAreOwnedSearchedAndCopiedDeeply) {
  MenuModel inner;
  inner.AppendItem("&Deep", 30);
  MenuModel sub;
  sub.AppendItem("&One", 10);
  sub.AppendPopup("&Inner", std::move(inner));
  MenuModel bar;
  bar.AppendPopup("&Edit", std::move(sub));
  bar.AppendItem("&Top", 20);
  EXPECT_EQ(Describe(bar), "&Edit{&One &Inner{&Deep}} &Top");

  // Find by text looks at one level only; commands are found at any depth.
  EXPECT_EQ(bar.FindByText("&One"), -1);
  ASSERT_NE(bar.FindCommand(30), nullptr);
  EXPECT_EQ(bar.FindCommand(30)->text, "&Deep");
  EXPECT_EQ(bar.FindCommand(31), nullptr);

  // Inserting into a popup reached by position.
  MenuModel* edit = bar.PopupAt(bar.FindByText("&Edit"));
  ASSERT_NE(edit, nullptr);
  // Position 7 lies beyond the popup's two items, so both inserts append in call order.
  edit->InsertItem(7, "Paste As", 11600);
  edit->InsertItem(7, "Copy As", 11800);
  EXPECT_EQ(Describe(bar), "&Edit{&One &Inner{&Deep} Paste As Copy As} &Top");

  MenuModel copy = bar;
  // Deleting two popups down in the copy leaves bar intact, which shows nested popups were copied
  // too.
  copy.PopupAt(0)->PopupAt(1)->DeleteByText("&Deep");
  EXPECT_EQ(Describe(bar), "&Edit{&One &Inner{&Deep} Paste As Copy As} &Top") << "the copy shares no popup";
  EXPECT_EQ(bar.PopupAt(1), nullptr) << "a plain item has no popup";
}

TEST(MenuModel, LabelsAndShortcutsForDisplay) {
  struct Case {
    const char* text;
    const char* label;
    const char* shortcut;
  };
  // "&" before a letter becomes "_", "&&" a literal "&", "_" is doubled, and a trailing "&" is
  // dropped. The shortcut is the text after the tab.
  const Case kCases[] = {
      {"&Reset Data\tCtrl+N", "_Reset Data", "Ctrl+N"},
      {"Zoom X-&axis\tCtrl+3", "Zoom X-_axis", "Ctrl+3"},
      {"Save && Quit", "Save & Quit", ""},
      {"snake_case", "snake__case", ""},
      {"Trailing&", "Trailing", ""},
      {"1 x 1", "1 x 1", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MnemonicLabel(c.text), c.label) << c.text;
    EXPECT_EQ(ShortcutText(c.text), c.shortcut) << c.text;
  }
}

}  // namespace
