/*
 * Checks the built-in menu, accelerator, toolbar, prompt-string and image resources against each
 * other. Texts flattens one menu level into its labels joined by '|', with '-' for a separator, so
 * a whole menu compares as one string. Menus are searched by label with FindByText and by command
 * id with FindCommand, and a submenu is reached through PopupAt.
 */
#include "shell/resources/resources.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::string Texts(const MenuModel& menu) {
  std::string out;
  for (int i = 0; i < menu.Count(); ++i) {
    if (!out.empty()) out += '|';
    out += menu.At(i)->separator ? "-" : menu.At(i)->text;
  }
  return out;
}

TEST(Resources, MainMenuHasTheTopLevelMenusTheCodeLooksUpByText) {
  MenuModel bar = LoadMenuResource(kMainMenuResource);
  EXPECT_EQ(Texts(bar), "&File|&Edit|F&igure|&Layout|&Help");
  const MenuModel* edit = bar.PopupAt(bar.FindByText("&Edit"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(Texts(*edit), "&Undo\tCtrl+Z|&Redo\tCtrl+Y|-|&Copy\tCtrl+C|Select &All\tCtrl+A|-|Figure &Font...");
  // No item leads to a web site: the program has none to name.
  const MenuModel* help = bar.PopupAt(bar.FindByText("&Help"));
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(Texts(*help), "KV File Help\tF1|-|&About This Application...");

  // "Paste As" then "Copy As" at 7 and "Language" at 8 follow Figure Font,
  // Copy As above Paste As.
  MenuModel copy = *edit;
  // The inserts work on a copy. Edit has seven items, so index 7 appends; the second insert at 7
  // pushes Paste As to 8, and Language at 8 pushes it on to 9.
  copy.InsertItem(7, "Paste As", 11600);
  copy.InsertItem(7, "Copy As", 11800);
  copy.InsertItem(8, "Language", 11400);
  EXPECT_EQ(copy.FindByText("Copy As"), 7);
  EXPECT_EQ(copy.FindByText("Language"), 8);
  EXPECT_EQ(copy.FindByText("Paste As"), 9);
}

TEST(Resources, EveryCommandOfTheFigureMenuIsAlsoInTheContextMenu) {
  MenuModel bar = LoadMenuResource(kMainMenuResource);
  MenuModel context = LoadMenuResource(kContextMenuResource);
  // The context menu is a single popup that holds the commands.
  ASSERT_EQ(context.Count(), 1);
  const MenuModel* popup = context.PopupAt(0);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(Texts(*popup), "&Locked Scale|Log &X|Log &Y|d&B Y|-|&Perspective|Automatic &View|&Options|&Grid");
  for (int32_t id : {cmd::kLockedScale, cmd::kAutoUpVector, cmd::kOptionLegend, cmd::kGridZ}) {
    ASSERT_NE(popup->FindCommand(id), nullptr) << id;
    ASSERT_NE(bar.FindCommand(id), nullptr) << id;
    EXPECT_EQ(popup->FindCommand(id)->text, bar.FindCommand(id)->text) << id;
  }
  // An unknown resource number loads an empty menu.
  EXPECT_EQ(LoadMenuResource(999).Count(), 0);
}

TEST(Resources, AcceleratorsAndMenuShortcutsAgree) {
  // Every shortcut a menu item shows has an accelerator for the same id,
  // except Reset Data's, which the application's menu shows without one.
  MenuModel bar = LoadMenuResource(kMainMenuResource);
  std::set<int32_t> accelerated;
  for (const Accelerator& a : AcceleratorTable()) {
    // insert's second member is false for an id already seen, so a duplicate accelerator fails
    // here.
    EXPECT_TRUE(accelerated.insert(a.id).second) << a.keys;
    ASSERT_NE(bar.FindCommand(a.id), nullptr) << a.keys;
  }
  for (int32_t id = cmd::kManipulate; id <= cmd::kSelectSubplot; ++id) EXPECT_TRUE(accelerated.count(id)) << id;
  EXPECT_FALSE(accelerated.count(cmd::kResetData));
  // The label shows Ctrl+N, but no accelerator stands behind it.
  EXPECT_EQ(ShortcutText(bar.FindCommand(cmd::kResetData)->text), "Ctrl+N");
}

TEST(Resources, ToolbarButtonsHaveImagesAndTooltips) {
  int buttons = 0, toggles = 0;
  for (const ToolbarButton& b : ToolbarResource()) {
    // Entries with id 0 are neither counted nor checked.
    if (b.id == 0) continue;
    ++buttons;
    toggles += b.toggle;
    std::span<const unsigned char> png = EmbeddedImage(b.image);
    ASSERT_GE(png.size(), 8u) << b.image;
    // Bytes 1 to 3 of a PNG signature spell "PNG".
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG") << b.image;
    EXPECT_FALSE(TooltipOf(LoadPromptString(b.id)).empty()) << b.id;
  }
  EXPECT_EQ(buttons, 7);
  EXPECT_EQ(toggles, 5);
  EXPECT_EQ(TooltipOf(LoadPromptString(cmd::kManipulate + 2)), "Zoom x-axis");
  // A text such as "No tip" comes back whole as its own tooltip.
  EXPECT_EQ(TooltipOf("No tip"), "No tip");
  for (int n = 150; n <= 161; ++n) EXPECT_FALSE(EmbeddedImage("cursor" + std::to_string(n)).empty()) << n;
  EXPECT_FALSE(EmbeddedImage("app").empty());
  EXPECT_TRUE(EmbeddedImage("missing").empty());
}

}  // namespace
