// The application's own menus in the frame's menu bar: its menus, the
// Language, Paste As and Copy As popups of the Edit menu and the "&Plots"
// menu, the tables that map each generated command id back to the runtime's
// entry, the commands and their update states, and the clipboard text that
// Copy As writes and Paste As reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/clipboardtext.h"
#include "shell/commands.h"
#include "shell/figureruntime.h"
#include "shell/host.h"
#include "shell/menumodel.h"

// Copy As fails with this when the clipboard cannot be set; the runtime has
// no text for it, so the document shows its fallback.
constexpr StatusCode kClipboardNotSet = -1;

// The key of the application's cached menu states: from 0, rotate left by
// one, then XOR the byte taken as signed (bytes from 0x80 set the upper bits).
uint32_t ClipboardTextHash(std::string_view bytes);
// The text the Paste As handlers and the menu states see: up to the first
// NUL, every line break as CR LF (a bare LF gets a CR).
std::string PasteText(std::string_view clipboard);
// A runtime menu text as valid UTF-8, cut at a character boundary within
// kMenuTextBytes bytes.
constexpr size_t kMenuTextBytes = 60;
std::string MenuText(std::string_view runtimeText);

struct ApplicationMenuIds {
  int32_t firstItem = 11200;
  int32_t remove = 12000;
  int32_t figureBase = 12001;    // figure entries take the ids after it
  int32_t languagePosition = 8;  // in the Edit menu; -1: no Language popup
  int32_t firstLanguage = 11400;
  int32_t pasteCopyPosition = 7;  // in the Edit menu; -1: no Paste/Copy As
  int32_t firstPasteAs = 11600;
  int32_t firstCopyAs = 11800;
};

class ApplicationMenus {
 public:
  // A range of ids holds at most this many entries, so that one range never
  // runs into the next; a table holds at most kMaxTableEntries, separators
  // included.
  static constexpr int kMaxRangeEntries = 200;
  static constexpr int kMaxTableEntries = 256;
  enum class Kind : uint8_t { kMenuItem, kPasteAs, kCopyAs, kLanguage };
  struct Entry {
    int32_t id;        // -1 for a separator
    int32_t position;  // the runtime's entry position; -1 for a separator
    Kind kind;
  };
  struct FigureEntry {
    int32_t id;  // -1 for a separator
    int32_t position;
  };

  ApplicationMenus(HostObject& host, FigureRuntime& runtime, ClipboardText* clipboard)
      : host_(host), runtime_(runtime), clipboard_(clipboard) {}

  // Removes what the last call added, then adds the application's menus after
  // "&Edit" (or at the end of the bar without it), its Language, Paste As and
  // Copy As popups to the Edit menu, and "&Plots" when the application lets
  // the user choose plots.
  void InsertApplicationMenus(int32_t instance, MenuModel& bar, const ApplicationMenuIds& ids = {});
  void RemoveApplicationMenuItems(MenuModel& bar);
  void RemoveLayoutMenuIfLocked(int32_t instance, MenuModel& bar);
  // Fills popup with "&Remove", a separator and the figure entries, which
  // take the ids after figureBase; true when it holds a figure entry. The
  // view's context menu builds its "&Plots" the same way, with the same ids.
  bool BuildPlotChoiceMenu(int32_t instance, MenuModel* popup, int32_t removeId, int32_t figureBase);

  // kRepaintNeeded for a figure entry, after it is shown in the selected subplots.
  StatusCode RunPlotChoiceCommand(int32_t instance, int32_t id);
  // The runtime's status; 0 for an id not in the table.
  StatusCode RunApplicationMenuCommand(int32_t instance, int32_t id);
  // Disables an id the last build did not give.
  void UpdateApplicationMenuCommand(int32_t instance, CmdUI& ui);
  void UpdatePlotChoiceCommand(int32_t instance, CmdUI& ui);

  const std::vector<Entry>& entries() const { return entries_; }
  const std::vector<FigureEntry>& figures() const { return figures_; }
  bool hasLanguages() const { return hasLanguages_; }
  bool hasPasteAs() const { return hasPasteAs_; }
  bool hasCopyAs() const { return hasCopyAs_; }

 private:
  // The next id of the kind's range, or -1 when the range or the table is full.
  int32_t NextId(Kind kind, int32_t first);
  bool Record(int32_t id, int32_t position, Kind kind);
  const Entry* Find(int32_t id) const;
  // A popup of the 'i' or 'e' entries; true when it holds an item.
  bool BuildEntryPopup(int32_t instance, char request, Kind kind, int32_t first, MenuModel& popup);

  HostObject& host_;
  FigureRuntime& runtime_;
  ClipboardText* clipboard_;
  std::vector<Entry> entries_;
  std::vector<FigureEntry> figures_;
  int32_t removeId_ = -1;
  bool hasLanguages_ = false, hasPasteAs_ = false, hasCopyAs_ = false;
  // The top-level popups the last insertion added, from insertedAt on, so
  // that a menu bar without "&Edit" loses them again too.
  int insertedAt_ = -1;
  std::vector<std::string> inserted_;
};
