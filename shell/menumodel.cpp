// Menu model operations and the conversion of item texts for display.
#include "shell/menumodel.h"

#include <utility>

// Copy construction goes through copy assignment, which makes the deep copy.
MenuModel::MenuModel(const MenuModel& other) { *this = other; }

// A unique_ptr cannot be copied, so each popup's submenu is copied recursively into a new model.
// The new items are built in a local vector and moved in only at the end, so a copy that throws
// part-way leaves this menu unchanged.
MenuModel& MenuModel::operator=(const MenuModel& other) {
  if (this == &other) return *this;
  std::vector<MenuItem> copy;
  copy.reserve(other.items_.size());
  for (const MenuItem& item : other.items_) {
    MenuItem c{item.text, item.id, item.separator, nullptr};
    if (item.popup) c.popup = std::make_unique<MenuModel>(*item.popup);
    copy.push_back(std::move(c));
  }
  items_ = std::move(copy);
  return *this;
}

const MenuItem* MenuModel::At(int position) const {
  if (position < 0 || position >= Count()) return nullptr;
  return &items_[static_cast<size_t>(position)];
}

// This is null for a plain item or a separator as well as for an out-of-range position.
MenuModel* MenuModel::PopupAt(int position) {
  if (position < 0 || position >= Count()) return nullptr;
  return items_[static_cast<size_t>(position)].popup.get();
}

const MenuModel* MenuModel::PopupAt(int position) const {
  const MenuItem* item = At(position);
  return item != nullptr ? item->popup.get() : nullptr;
}

// A position outside the menu appends. With 3 items, a position of 5 or -1 inserts at 3, and 3 is
// returned.
int MenuModel::Insert(int position, MenuItem item) {
  if (position < 0 || position >= Count()) position = Count();
  items_.insert(items_.begin() + position, std::move(item));
  return position;
}

int MenuModel::InsertItem(int position, std::string text, int32_t id) {
  return Insert(position, MenuItem{std::move(text), id, false, nullptr});
}

// A separator has empty text and id 0; FindByText and FindCommand both skip it.
int MenuModel::InsertSeparator(int position) { return Insert(position, MenuItem{"", 0, true, nullptr}); }

int MenuModel::InsertPopup(int position, std::string text, MenuModel popup) {
  return Insert(position, MenuItem{std::move(text), 0, false, std::make_unique<MenuModel>(std::move(popup))});
}

bool MenuModel::DeleteAt(int position) {
  if (position < 0 || position >= Count()) return false;
  items_.erase(items_.begin() + position);
  return true;
}

int MenuModel::FindByText(std::string_view text) const {
  for (int i = 0; i < Count(); ++i) {
    const MenuItem& item = items_[static_cast<size_t>(i)];
    if (!item.separator && item.text == text) return i;
  }
  return -1;
}

// FindByText's -1 is out of range for DeleteAt, so a text that is absent returns false and changes
// nothing.
bool MenuModel::DeleteByText(std::string_view text) { return DeleteAt(FindByText(text)); }

// A popup item is only searched through and is never matched itself. A plain item with id 0 can
// still match a search for 0.
const MenuItem* MenuModel::FindCommand(int32_t id) const {
  for (const MenuItem& item : items_) {
    if (item.popup) {
      if (const MenuItem* found = item.popup->FindCommand(id)) return found;
    } else if (!item.separator && item.id == id) {
      return &item;
    }
  }
  return nullptr;
}

// For example, "&Save_As\tCtrl+S" becomes "_Save__As", "A&&B" becomes "A&B", and "Ab&" becomes
// "Ab".
std::string MnemonicLabel(std::string_view text) {
  std::string_view label = text.substr(0, text.find('\t'));
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    char c = label[i];
    if (c == '&') {
      // A trailing '&' marks nothing and is dropped, as the system did.
      if (i + 1 < label.size() && label[i + 1] == '&') {
        out += '&';
        ++i;
      } else if (i + 1 < label.size()) {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

// "&Copy\tCtrl+C" gives "Ctrl+C". A text with no tab gives an empty view, and so does a text whose
// tab is its last character.
std::string_view ShortcutText(std::string_view text) {
  size_t tab = text.find('\t');
  return tab == std::string_view::npos ? std::string_view() : text.substr(tab + 1);
}
