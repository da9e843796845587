// The application's menus built from the runtime's enumerations, their
// command tables, and the clipboard text of Copy As and Paste As.
#include "shell/appmenus.h"

#include <cstring>
#include <utility>

#include "shell/utf8text.h"

namespace {

// Kind 4 of the user-interface options: plot choice and layout changes.
constexpr int32_t kChoosePlotsAndLayout = 4;
// The runtime's title for items that come before the application's first one.
constexpr const char* kDefaultMenuTitle = "Settings";

// A popup under construction with its open submenus; a submenu is appended
// to its parent when it ends (or when the popup is taken).
class PopupBuilder {
 public:
  // The top menu can be given ready-filled, so BuildPlotChoiceMenu starts with "&Remove" and a
  // separator already in place; by default it starts empty.
  explicit PopupBuilder(MenuModel top = {}) : top_(std::move(top)) {}
  // Items go to the innermost open submenu, or to the top menu when none is open. The returned
  // reference is only good until the next BeginSubmenu, which may move the vector's elements.
  MenuModel& Target() { return nested_.empty() ? top_ : nested_.back().second; }
  void BeginSubmenu(std::string title) { nested_.emplace_back(std::move(title), MenuModel()); }
  // An end with no submenu open is ignored. The finished submenu is popped first, so Target() then
  // names its parent, and the submenu is appended there under its title.
  void EndSubmenu() {
    if (nested_.empty()) return;
    auto [title, menu] = std::move(nested_.back());
    nested_.pop_back();
    Target().AppendPopup(std::move(title), std::move(menu));
  }
  // Submenus still open are closed innermost first, so each lands in its parent. The top menu is
  // then handed over, and the builder is left with an empty one.
  MenuModel Take() {
    while (!nested_.empty()) EndSubmenu();
    return std::exchange(top_, MenuModel());
  }

 private:
  MenuModel top_;
  std::vector<std::pair<std::string, MenuModel>> nested_;
};

// A null pointer gives an empty view whatever the length. A negative length means the text ends at
// a NUL and is measured with strlen: ("abc", -1) gives 3 bytes, and ("abc", 2) gives "ab".
std::string_view Bytes(const char* text, int32_t length) {
  if (text == nullptr) return {};
  return {text, length < 0 ? std::strlen(text) : static_cast<size_t>(length)};
}

}  // namespace

// Each byte is sign-extended before the XOR, so the upper bits flip only for bytes from 0x80. For
// "AB": 0 XOR 0x41 = 0x41, rotated to 0x82, XOR 0x42 = 0xC0. Empty text gives 0.
uint32_t ClipboardTextHash(std::string_view bytes) {
  uint32_t h = 0;
  for (char c : bytes) {
    h = (h << 1) | (h >> 31);
    h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
  }
  return h;
}

std::string PasteText(std::string_view clipboard) {
  // Everything from the first NUL on is dropped. When there is no NUL, find gives npos and substr
  // keeps the whole view.
  clipboard = clipboard.substr(0, clipboard.find('\0'));
  std::string out;
  // One added CR per eight bytes is only an estimate; the string grows past it when more are
  // needed.
  out.reserve(clipboard.size() + clipboard.size() / 8);
  for (size_t i = 0; i < clipboard.size(); ++i) {
    // A CR goes in only before an LF that has none, so "a\nb" becomes "a\r\nb", "a\r\nb" stays as
    // it is, and a lone CR is not touched.
    if (clipboard[i] == '\n' && (i == 0 || clipboard[i - 1] != '\r')) out += '\r';
    out += clipboard[i];
  }
  return out;
}

std::string MenuText(std::string_view runtimeText) {
  // The text is normalised before it is cut, so the continuation-byte test below works on valid
  // UTF-8.
  std::string text = NormaliseRuntimeText(runtimeText);
  if (text.size() <= kMenuTextBytes) return text;
  // Byte kMenuTextBytes is the first byte dropped. If it is a continuation byte, the character
  // straddles the cut: a two-byte character at bytes 59 and 60 moves end back to 59, so the whole
  // character goes.
  size_t end = kMenuTextBytes;
  // Back over continuation bytes to the start of the character cut in two.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Only entries of this kind that carry an id are counted, so separators use up no id of the range,
// and the n-th item gets first + n. With firstItem 11200 and three items recorded, the next id is
// 11203.
int32_t ApplicationMenus::NextId(Kind kind, int32_t first) {
  if (entries_.size() >= kMaxTableEntries) return -1;
  int used = 0;
  for (const Entry& e : entries_)
    if (e.kind == kind && e.id != -1) ++used;
  return used < kMaxRangeEntries ? first + used : -1;
}

// This refuses once the shared table is full. Separators are appended to a menu only when
// recorded, and items only after NextId has checked for room, so each shown entry has a table row.
bool ApplicationMenus::Record(int32_t id, int32_t position, Kind kind) {
  if (entries_.size() >= kMaxTableEntries) return false;
  entries_.push_back({id, position, kind});
  return true;
}

// -1 is turned away first because every separator is stored with id -1; otherwise the first row
// with the id is returned.
const ApplicationMenus::Entry* ApplicationMenus::Find(int32_t id) const {
  if (id == -1) return nullptr;
  for (const Entry& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

// Deletes one popup at insertedAt_ per recorded title. Each deletion shifts the next one into the
// same slot. It stops at the first slot that is missing, is not a popup or has another title, so a
// bar changed in the meantime keeps its own menus.
void ApplicationMenus::RemoveApplicationMenuItems(MenuModel& bar) {
  for (const std::string& title : inserted_) {
    const MenuItem* item = bar.At(insertedAt_);
    if (item == nullptr || !item->popup || item->text != title) break;
    bar.DeleteAt(insertedAt_);
  }
  inserted_.clear();
  insertedAt_ = -1;
  // The Edit popups are removed by their text, whether or not the last insertion added them.
  if (MenuModel* edit = bar.PopupAt(bar.FindByText("&Edit"))) {
    edit->DeleteByText("Paste As");
    edit->DeleteByText("Copy As");
    edit->DeleteByText("Language");
  }
  // The tables are cleared as well, so ids from the old menus no longer run or enable anything.
  entries_.clear();
  hasLanguages_ = hasPasteAs_ = hasCopyAs_ = false;
}

void ApplicationMenus::InsertApplicationMenus(int32_t instance, MenuModel& bar, const ApplicationMenuIds& ids) {
  // Starting from a bar without the last insertion's menus means that repeated calls do not stack
  // copies.
  RemoveApplicationMenuItems(bar);
  RuntimeBlock* block = host_.runtime();
  // Without a runtime nothing is added, and the bar stays as the removal left it.
  if (block == nullptr) return;
  const int edit = bar.FindByText("&Edit");
  // at moves forward with each insertion, so the menus keep the order in which they are
  // enumerated; insertedAt_ records where they start, for the next removal.
  int at = edit >= 0 ? edit + 1 : bar.Count();
  insertedAt_ = at;
  const auto insert = [&](std::string title, MenuModel popup) {
    inserted_.push_back(title);
    bar.InsertPopup(at++, std::move(title), std::move(popup));
  };

  // The application's menus: a title closes the popup in progress.
  PopupBuilder popup;
  // Items enumerated before the application's first title go under this default title.
  std::string title = kDefaultMenuTitle;
  // title is captured by reference, so a popup takes the title current when it is closed. An empty
  // popup, such as one between two titles in a row, is not added.
  const auto closePopup = [&] {
    MenuModel done = popup.Take();
    if (done.Count() > 0) insert(title, std::move(done));
  };
  // The runtime moves position forward through the pointer, starting from -1. The loop ends when
  // the enumeration stops returning kOk or when the shared table is full.
  for (int32_t position = -1; entries_.size() < kMaxTableEntries;) {
    const char* text = nullptr;
    int32_t length = 0;
    uint8_t submenu = 0, isTitle = 0;
    if (runtime_.EnumerateMenuEntries(block, instance, 'm', &position, &text, &length, &submenu, &isTitle) != kOk)
      break;
    std::string_view raw = Bytes(text, length);
    if (isTitle != 0) {
      // The popup is closed before title changes, so it keeps the title it was built under.
      closePopup();
      title = MenuText(raw);
    } else if (submenu != 0) {
      // A submenu entry with empty text ends the open submenu; one with text opens a new one.
      if (raw.empty())
        popup.EndSubmenu();
      else
        popup.BeginSubmenu(MenuText(raw));
    } else if (raw.empty()) {
      // A plain entry with empty text is a separator. It takes a table slot but no id.
      if (Record(-1, -1, Kind::kMenuItem)) popup.Target().AppendSeparator();
    } else if (int32_t id = NextId(Kind::kMenuItem, ids.firstItem); id != -1) {
      Record(id, position, Kind::kMenuItem);
      popup.Target().AppendItem(MenuText(raw), id);
    }
  }
  // The last popup has no title after it to close it.
  closePopup();

  // Languages, Paste As and Copy As go into the Edit menu; without one they
  // are not offered.
  if (MenuModel* editMenu = bar.PopupAt(bar.FindByText("&Edit")); editMenu != nullptr) {
    // The Language popup is inserted only when at least one language was enumerated.
    if (ids.languagePosition >= 0) {
      MenuModel languages;
      for (int32_t position = -1; entries_.size() < kMaxTableEntries;) {
        const char* name = nullptr;
        int32_t length = 0;
        if (runtime_.EnumerateLanguages(block, instance, &position, &name, &length) != kOk) break;
        const int32_t id = NextId(Kind::kLanguage, ids.firstLanguage);
        // Unlike the menu items, the languages stop at the first one for which no id is left.
        if (id == -1) break;
        Record(id, position, Kind::kLanguage);
        languages.AppendItem(MenuText(Bytes(name, length)), id);
      }
      if (languages.Count() > 0) {
        editMenu->InsertPopup(ids.languagePosition, "Language", std::move(languages));
        hasLanguages_ = true;
      }
    }
    if (ids.pasteCopyPosition >= 0) {
      MenuModel paste, copy;
      // Each popup is inserted only when it holds an item; its separators take table slots even
      // when it is left out.
      if (BuildEntryPopup(instance, 'i', Kind::kPasteAs, ids.firstPasteAs, paste)) {
        editMenu->InsertPopup(ids.pasteCopyPosition, "Paste As", std::move(paste));
        hasPasteAs_ = true;
      }
      // At the same position, so "Copy As" ends up above "Paste As".
      if (BuildEntryPopup(instance, 'e', Kind::kCopyAs, ids.firstCopyAs, copy)) {
        editMenu->InsertPopup(ids.pasteCopyPosition, "Copy As", std::move(copy));
        hasCopyAs_ = true;
      }
    }
  }

  // "&Plots" follows the application's menus, at the slot where at has stopped.
  if (runtime_.IsUserInterfaceOptionEnabled(block, instance, kChoosePlotsAndLayout)) {
    MenuModel plots;
    if (BuildPlotChoiceMenu(instance, &plots, ids.remove, ids.figureBase)) insert("&Plots", std::move(plots));
  }
}

// Separators are recorded but do not count as items, so a popup of separators alone gives false
// and is not inserted.
bool ApplicationMenus::BuildEntryPopup(int32_t instance, char request, Kind kind, int32_t first, MenuModel& popup) {
  RuntimeBlock* block = host_.runtime();
  bool hasItem = false;
  for (int32_t position = -1; entries_.size() < kMaxTableEntries;) {
    const char* text = nullptr;
    int32_t length = 0;
    // The flag pointers are null because these entries have no submenus or titles.
    if (runtime_.EnumerateMenuEntries(block, instance, request, &position, &text, &length, nullptr, nullptr) != kOk)
      break;
    std::string_view raw = Bytes(text, length);
    if (raw.empty()) {
      if (Record(-1, -1, kind)) popup.AppendSeparator();
    } else if (int32_t id = NextId(kind, first); id != -1) {
      Record(id, position, kind);
      popup.AppendItem(MenuText(raw), id);
      hasItem = true;
    }
  }
  return hasItem;
}

// Without a runtime the Layout menu stays; it is deleted only when the runtime says the choice of
// plots and layout is off.
void ApplicationMenus::RemoveLayoutMenuIfLocked(int32_t instance, MenuModel& bar) {
  RuntimeBlock* block = host_.runtime();
  if (block != nullptr && !runtime_.IsUserInterfaceOptionEnabled(block, instance, kChoosePlotsAndLayout))
    bar.DeleteByText("&Layout");
}

// figures_ and removeId_ are replaced on every call, so the last build, whether the bar's or the
// context menu's, decides which ids map to which figures.
bool ApplicationMenus::BuildPlotChoiceMenu(int32_t instance, MenuModel* popup, int32_t removeId, int32_t figureBase) {
  MenuModel start;
  start.AppendItem("&Remove", removeId);
  start.AppendSeparator();
  figures_.clear();
  removeId_ = removeId;
  PopupBuilder builder(std::move(start));
  RuntimeBlock* block = host_.runtime();
  // Ids count up from figureBase + 1 with no range limit, only the figures_ limit; separators take
  // no id. With figureBase 12001, the figures get 12002, 12003 and so on.
  int32_t next = figureBase + 1;
  // With no runtime the loop does not run, leaving only Remove and the separator, and the result
  // is false.
  for (int32_t position = -1; block != nullptr && figures_.size() < kMaxTableEntries;) {
    const char* text = nullptr;
    int32_t length = 0;
    uint8_t submenu = 0;
    if (runtime_.EnumerateMenuEntries(block, instance, 'f', &position, &text, &length, &submenu, nullptr) != kOk) break;
    std::string_view raw = Bytes(text, length);
    if (submenu != 0) {
      if (raw.empty())
        builder.EndSubmenu();
      else
        builder.BeginSubmenu(MenuText(raw));
    } else if (raw.empty()) {
      figures_.push_back({-1, -1});
      builder.Target().AppendSeparator();
    } else {
      figures_.push_back({next, position});
      builder.Target().AppendItem(MenuText(raw), next++);
    }
  }
  *popup = builder.Take();
  // True only when next moved, that is when at least one figure entry was added; submenus and
  // separators alone do not count.
  return next > figureBase + 1;
}

StatusCode ApplicationMenus::RunPlotChoiceCommand(int32_t instance, int32_t id) {
  // A separator's id or a missing runtime does nothing and reports kOk. The Remove id is not in
  // figures_ and also ends at kOk.
  if (id == -1 || host_.runtime() == nullptr) return kOk;
  for (const FigureEntry& f : figures_) {
    if (f.id != id) continue;
    // A failure is the user's to see, not a change.
    if (StatusCode st = runtime_.SetSelectedSubplotFigure(host_.runtimeAddress(), instance, f.position); st != kOk)
      return st;
    // A repaint request from the update counts as success; once the figure is selected, the
    // command asks for a repaint either way.
    if (StatusCode st = runtime_.UpdateInstanceDisplay(host_.runtimeAddress(), instance);
        st != kOk && st != kRepaintNeeded)
      return st;
    return kRepaintNeeded;
  }
  return kOk;
}

StatusCode ApplicationMenus::RunApplicationMenuCommand(int32_t instance, int32_t id) {
  const Entry* e = Find(id);
  if (e == nullptr) return kOk;
  // When the id is in the table but there is no runtime, the host's creation status is reported.
  if (host_.runtime() == nullptr) return host_.creationStatus();
  RuntimeBlock** pp = host_.runtimeAddress();
  switch (e->kind) {
    case Kind::kMenuItem:
      return runtime_.RunMenuItemHandler(pp, instance, e->position);
    case Kind::kPasteAs: {
      // Paste As reads the cached text, the same text the update pass hashed; with no text it does
      // nothing and reports kOk.
      std::optional<std::string> clip = clipboard_ != nullptr ? clipboard_->CachedText() : std::nullopt;
      if (!clip) return kOk;
      const std::string text = PasteText(*clip);
      return runtime_.RunPasteAsHandler(pp, instance, e->position, text.data(), static_cast<int32_t>(text.size()));
    }
    case Kind::kCopyAs: {
      const char* text = nullptr;
      int32_t length = 0;
      // When the handler fails, its status comes back before the clipboard is touched.
      if (StatusCode st = runtime_.RunCopyAsHandler(pp, instance, e->position, &text, &length); st != kOk) return st;
      // The engine's split pairs would make the toolkit refuse the text.
      const std::string utf8 = NormaliseRuntimeText(Bytes(text, length));
      // Both a missing clipboard and a refused write report kClipboardNotSet.
      if (clipboard_ == nullptr || !clipboard_->PutTextOnClipboard(utf8)) return kClipboardNotSet;
      return kOk;
    }
    case Kind::kLanguage:
      return runtime_.SelectLanguage(pp, instance, e->position);
  }
  return kOk;
}

void ApplicationMenus::UpdateApplicationMenuCommand(int32_t instance, CmdUI& ui) {
  const Entry* e = Find(ui.id);
  RuntimeBlock* block = host_.runtime();
  // An id the last build did not give runs nothing.
  if (e == nullptr || block == nullptr) {
    ui.enabled = false;
    ui.check = 0;
    return;
  }
  // The state key is the hash of the CR LF text that Paste As would send. With no clipboard text,
  // the hash is of the empty string, which is 0, and a null pointer is passed.
  std::optional<std::string> clip = clipboard_ != nullptr ? clipboard_->CachedText() : std::nullopt;
  const std::string text = clip ? PasteText(*clip) : std::string();
  const uint32_t hash = ClipboardTextHash(text);
  const uint8_t state = runtime_.GetMenuItemState(block, instance, e->position, static_cast<int32_t>(hash),
                                                  clip ? text.data() : nullptr, static_cast<int32_t>(text.size()));
  // Bit 0 of the state enables the item and bit 1 checks it; an indeterminate mark is never set
  // here.
  ui.enabled = (state & 1) != 0;
  ui.check = (state & 2) != 0 ? 1 : 0;
}

void ApplicationMenus::UpdatePlotChoiceCommand(int32_t instance, CmdUI& ui) {
  int32_t position = 0;
  // removeId_ is -1 before any build, so an id of -1 is never taken for Remove.
  if (ui.id == removeId_ && removeId_ != -1) {
    position = kFigureNone;
  } else {
    const FigureEntry* found = nullptr;
    for (const FigureEntry& f : figures_)
      if (f.id == ui.id && f.id != -1) found = &f;
    // An id that matches neither Remove nor a figure returns with ui unchanged.
    if (found == nullptr) return;
    position = found->position;
  }
  RuntimeBlock* block = host_.runtime();
  // Without a runtime the state is 0, so the item is disabled and unchecked.
  const uint8_t state = block != nullptr ? runtime_.GetFigureChoiceState(block, instance, position) : 0;
  ui.enabled = (state & 1) != 0;
  ui.check = (state & 2) != 0 ? 1 : 0;
}
