// Menus as data, with the rules of the system the shell's resources come
// from: items are addressed by position or by their exact text ('&' marks the
// mnemonic and is part of the text), an insertion beyond the end appends,
// and a popup owns its submenu. The toolkit layer renders a model; the model
// knows nothing of the toolkit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class MenuModel;

struct MenuItem {
  std::string text;  // empty for a separator
  int32_t id = 0;    // command id; 0 for separators and popups
  bool separator = false;
  std::unique_ptr<MenuModel> popup;  // set for a submenu
};

class MenuModel {
 public:
  MenuModel() = default;
  MenuModel(const MenuModel& other);
  MenuModel& operator=(const MenuModel& other);
  MenuModel(MenuModel&&) = default;
  MenuModel& operator=(MenuModel&&) = default;

  int Count() const { return static_cast<int>(items_.size()); }
  // Null when the position is outside the menu.
  const MenuItem* At(int position) const;
  MenuModel* PopupAt(int position);
  const MenuModel* PopupAt(int position) const;

  // A position below zero or at or beyond the end appends. Each returns the
  // position the item got; InsertPopup's submenu is reached by PopupAt.
  int InsertItem(int position, std::string text, int32_t id);
  int InsertSeparator(int position);
  int InsertPopup(int position, std::string text, MenuModel popup);
  int AppendItem(std::string text, int32_t id) { return InsertItem(-1, std::move(text), id); }
  int AppendSeparator() { return InsertSeparator(-1); }
  int AppendPopup(std::string text, MenuModel popup) { return InsertPopup(-1, std::move(text), std::move(popup)); }

  // False, and nothing changes, when the position is outside the menu.
  bool DeleteAt(int position);
  // The first item of this menu (not its submenus) whose text equals text
  // exactly; -1 when none. Separators have no text and never match.
  int FindByText(std::string_view text) const;
  bool DeleteByText(std::string_view text);
  // The first item with the command id, searched depth first through the
  // submenus; null when none.
  const MenuItem* FindCommand(int32_t id) const;

 private:
  int Insert(int position, MenuItem item);
  std::vector<MenuItem> items_;
};

// The label part of an item's text (before a tab) in the toolkit's mnemonic
// form: '&x' marks x, '&&' is a literal '&', and '_' is doubled so that it
// shows as itself.
std::string MnemonicLabel(std::string_view text);
// The shortcut shown after a tab ("Ctrl+N"); empty when there is none.
std::string_view ShortcutText(std::string_view text);
