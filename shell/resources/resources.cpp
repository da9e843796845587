// The resource data: menu trees, accelerators, toolbar and prompt strings.
// Each table is the one place its texts and ids are written.
#include "shell/resources/resources.h"

#include <algorithm>
#include <array>

namespace {

// A flat description of a menu: kPopup opens a submenu with the text,
// kEnd closes it.
enum Kind : uint8_t { kItem, kSeparator, kPopup, kEnd };
// For kItem, text and id are the item's; for kPopup, only the text is used; kSeparator and kEnd
// carry "" and 0.
struct Row {
  Kind kind;
  const char* text;
  int32_t id;
};

// These rows are built twice: spliced into the main menu's Figure popup, and alone under the
// context menu's single popup. Every kPopup needs its own kEnd, or Build goes on consuming rows up
// to the end of the array.
constexpr Row kFigureRows[] = {
    {kItem, "&Locked Scale", cmd::kLockedScale},
    {kItem, "Log &X", cmd::kLogX},
    {kItem, "Log &Y", cmd::kLogY},
    {kItem, "d&B Y", cmd::kDbY},
    {kSeparator, "", 0},
    {kItem, "&Perspective", cmd::kPerspective},
    {kPopup, "Automatic &View", 0},
    {kItem, "&Target", cmd::kAutoTarget},
    {kItem, "&View Point", cmd::kAutoViewPoint},
    {kItem, "&Up Vector", cmd::kAutoUpVector},
    {kEnd, "", 0},
    {kPopup, "&Options", 0},
    {kItem, "&Frame", cmd::kOptionFrame},
    {kItem, "&Margin", cmd::kOptionMargin},
    {kItem, "&Label", cmd::kOptionLabel},
    {kItem, "L&egend", cmd::kOptionLegend},
    {kEnd, "", 0},
    {kPopup, "&Grid", 0},
    {kItem, "&None", cmd::kGridNone},
    {kItem, "&Basic", cmd::kGridBasic},
    {kItem, "&Full", cmd::kGridFull},
    {kSeparator, "", 0},
    {kItem, "&X Grid", cmd::kGridX},
    {kItem, "&Y Grid", cmd::kGridY},
    {kItem, "&Z Grid", cmd::kGridZ},
    {kEnd, "", 0},
};

// Five top-level popups, each closed by a kEnd. Removing or adding a row before index 25 moves the
// splice point, and the static_assert below checks it.
constexpr Row kMainRows[] = {
    {kPopup, "&File", 0},
    {kItem, "&Reset Data\tCtrl+N", cmd::kResetData},
    {kSeparator, "", 0},
    {kItem, "&Print...\tCtrl+P", cmd::kPrint},
    {kItem, "Print Pre&view", cmd::kPrintPreview},
    {kItem, "Page Setup...", cmd::kPageSetup},
    {kSeparator, "", 0},
    {kItem, "E&xit", cmd::kExit},
    {kEnd, "", 0},
    // Seven items, so that the application's "Paste As", "Copy As" (7) and
    // "Language" (8) entries land after Figure Font.
    {kPopup, "&Edit", 0},
    {kItem, "&Undo\tCtrl+Z", cmd::kUndo},
    {kItem, "&Redo\tCtrl+Y", cmd::kRedo},
    {kSeparator, "", 0},
    {kItem, "&Copy\tCtrl+C", cmd::kCopy},
    {kItem, "Select &All\tCtrl+A", cmd::kSelectAll},
    {kSeparator, "", 0},
    {kItem, "Figure &Font...", cmd::kFigureFont},
    {kEnd, "", 0},
    {kPopup, "F&igure", 0},
    {kItem, "&Manipulate\tCtrl+1", cmd::kManipulate},
    {kItem, "&Zoom\tCtrl+2", cmd::kManipulate + 1},
    {kItem, "Zoom X-&axis\tCtrl+3", cmd::kManipulate + 2},
    {kItem, "&Drag\tCtrl+4", cmd::kManipulate + 3},
    {kItem, "&Select\tCtrl+5", cmd::kSelectSubplot},
    {kSeparator, "", 0},
    // The figure rows are spliced in here (see kFigureSplice).
    {kSeparator, "", 0},
    {kItem, "&Idle Processing", cmd::kIdleProcessing},
    {kItem, "&Interactive Figure Highlight", cmd::kInteractiveHighlight},
    {kItem, "&Thick Lines", cmd::kThickLines},
    {kItem, "&Background Color...", cmd::kBackgroundColour},
    {kEnd, "", 0},
    {kPopup, "&Layout", 0},
    {kItem, "1 x 1", cmd::kLayout1x1},
    {kItem, "1 x 2", cmd::kLayout1x1 + 1},
    {kItem, "2 x 1", cmd::kLayout1x1 + 2},
    {kItem, "2 x 2", cmd::kLayout1x1 + 3},
    {kItem, "2 x 3", cmd::kLayout1x1 + 4},
    {kItem, "2 x 4", cmd::kLayout1x1 + 5},
    {kItem, "3 x 3", cmd::kLayout1x1 + 6},
    {kItem, "3 x 4", cmd::kLayout1x1 + 7},
    {kItem, "4 x 4", cmd::kLayout1x1 + 8},
    {kSeparator, "", 0},
    {kItem, "&Free", cmd::kLayoutFree},
    {kItem, "F&ixed Size", cmd::kLayoutFixed},
    {kEnd, "", 0},
    {kPopup, "&Help", 0},
    {kItem, "KV File Help\tF1", cmd::kApplicationHelp},
    {kSeparator, "", 0},
    {kItem, "&About This Application...", cmd::kAbout},
    {kEnd, "", 0},
};
// Index in kMainRows of the row before which the figure rows go.
constexpr size_t kFigureSplice = 25;
// Index 25 falls between the two separators that follow "&Select" in the Figure popup (rows 24 and
// 25), so the figure rows sit between them.
static_assert(kMainRows[kFigureSplice - 1].kind == kSeparator && kMainRows[kFigureSplice].kind == kSeparator);

// Appends rows to menu; a kPopup row consumes rows up to its kEnd.
// Returns the index after what it read.
size_t Build(std::span<const Row> rows, size_t i, MenuModel& menu) {
  // At the top level the loop ends at the end of the array. Inside a popup it ends at that popup's
  // kEnd.
  while (i < rows.size()) {
    const Row& row = rows[i++];
    switch (row.kind) {
      case kItem:
        menu.AppendItem(row.text, row.id);
        break;
      case kSeparator:
        menu.AppendSeparator();
        break;
      case kPopup: {
        MenuModel sub;
        // The recursive call consumes the submenu's rows through its kEnd and returns the index
        // after it. In kFigureRows, "Automatic &View" at index 6 reads rows 7 to 9, meets kEnd at
        // 10 and returns 11, where the outer loop resumes.
        i = Build(rows, i, sub);
        menu.AppendPopup(row.text, std::move(sub));
        break;
      }
      case kEnd:
        // A kEnd reached at the top level also stops the build, and any rows after it are not
        // read.
        return i;
    }
  }
  return i;
}

// The key strings use GTK's accelerator syntax, and each one is paired with the command id of its
// menu item.
constexpr Accelerator kAccelerators[] = {
    {"<Control>1", cmd::kManipulate},     {"<Control>2", cmd::kManipulate + 1}, {"<Control>3", cmd::kManipulate + 2},
    {"<Control>4", cmd::kManipulate + 3}, {"<Control>5", cmd::kSelectSubplot},  {"<Control>z", cmd::kUndo},
    {"<Control>y", cmd::kRedo},           {"<Control>c", cmd::kCopy},           {"<Control>a", cmd::kSelectAll},
    {"<Control>p", cmd::kPrint},          {"F1", cmd::kApplicationHelp},
};

// The {0, nullptr} row is the gap between the undo group and the mode buttons. The mode buttons
// are toggles.
constexpr ToolbarButton kToolbar[] = {
    {cmd::kUndo, "undo", false},
    {cmd::kRedo, "redo", false},
    {0, nullptr, false},
    {cmd::kManipulate, "manipulate", true},
    {cmd::kManipulate + 1, "zoom", true},
    {cmd::kManipulate + 2, "zoomx", true},
    {cmd::kManipulate + 3, "drag", true},
    {cmd::kSelectSubplot, "select", true},
};

struct Prompt {
  int32_t id;
  const char* text;
};
// Each prompt is a status line, a newline, then the tooltip. The two layout-mode entries have no
// newline, so their whole text serves as the tooltip. Commands without an entry get an empty
// prompt.
constexpr Prompt kPrompts[] = {
    {cmd::kManipulate, "Manipulates an element in a figure\nManipulate"},
    {cmd::kManipulate + 1, "Zooms in (shift to zoom out)\nZoom"},
    {cmd::kManipulate + 2, "Zooms in along the X axis (shift to zoom out)\nZoom x-axis"},
    {cmd::kManipulate + 3, "Drags (shift to drag along the X axis)\nDrag"},
    {cmd::kSelectSubplot, "Selects or move a subplot (shift for multiple selection)\nSelect subplot"},
    {cmd::kLockedScale, "Locks the scale of the selected subplot (toggle)\nLocked Scale"},
    {cmd::kLogX, "Selects a logarithmic x axis (toggle)\nLog X"},
    {cmd::kLogY, "Selects a logarithmic y axis (toggle)\nLog Y"},
    {cmd::kDbY, "Selects a y axis in decibells (toggle)\ndB Y"},
    {cmd::kGridNone, "Removes the grid\nNo Grid"},
    {cmd::kGridBasic, "Displays a basic grid\nBasic Grid"},
    {cmd::kGridFull, "Displays a full grid\nFull Grid"},
    {cmd::kGridX, "Displays a grid for X axis\nX Axis Grid"},
    {cmd::kGridY, "Displays a grid for Y axis\nY Axis Grid"},
    {cmd::kGridZ, "Displays a grid for Z axis\nZ Axis Grid"},
    {cmd::kIdleProcessing, "Enables periodic processing (toggle)\nIdle Processing"},
    {cmd::kInteractiveHighlight, "Hilights figures which can be manipulated\nInteractive Figure Highlight"},
    {cmd::kLayout1x1, "Displays 1 row x 1 column\n1 x 1 plot"},
    {cmd::kLayout1x1 + 1, "Displays 1 row x 2 columns\n1 x 1 subplots"},
    {cmd::kLayout1x1 + 2, "Displays 2 rows x 1 column\n1 x 1 subplots"},
    {cmd::kLayout1x1 + 3, "Displays 2 rows x 2 columns\n1 x 1 subplots"},
    {cmd::kLayout1x1 + 4, "Displays 2 rows x 3 columns\n1 x 1 subplots"},
    {cmd::kLayout1x1 + 5, "Displays 2 rows x 4 columns\n1 x 1 subplots"},
    {cmd::kLayout1x1 + 6, "Displays 3 rows x 3 columns\n1 x 1 subplots"},
    {cmd::kLayout1x1 + 7, "Displays 3 rows x 4 columns\n1 x 1 subplots"},
    {cmd::kLayout1x1 + 8, "Displays 4 rows x 4 columns\n1 x 1 subplots"},
    {cmd::kLayoutFree, "Displays subplots in free layout mode (relative size)"},
    {cmd::kLayoutFixed, "Display subplots in free layout mode (absolute size)"},
    {cmd::kUndo, "Undoes the last change\nUndo"},
    {cmd::kRedo, "Redoes the last undone change\nRedo"},
};

}  // namespace

// The array is sized to hold both tables exactly. It receives the first 25 main rows, then all 26
// figure rows, then the rest of the main rows, and the result is built as one flat list. Any other
// resource number gives an empty menu.
MenuModel LoadMenuResource(int resource) {
  MenuModel menu;
  if (resource == kMainMenuResource) {
    std::array<Row, std::size(kMainRows) + std::size(kFigureRows)> rows{};
    auto out = std::copy(std::begin(kMainRows), std::begin(kMainRows) + kFigureSplice, rows.begin());
    out = std::copy(std::begin(kFigureRows), std::end(kFigureRows), out);
    std::copy(std::begin(kMainRows) + kFigureSplice, std::end(kMainRows), out);
    Build(rows, 0, menu);
  } else if (resource == kContextMenuResource) {
    // One popup, as the system's context menus are loaded: its first submenu
    // is what the view shows.
    MenuModel figure;
    // The figure rows are built into one submenu, which is then wrapped in a single "Figure"
    // popup.
    Build(kFigureRows, 0, figure);
    menu.AppendPopup("Figure", std::move(figure));
  }
  return menu;
}

std::span<const Accelerator> AcceleratorTable() { return kAccelerators; }

std::span<const ToolbarButton> ToolbarResource() { return kToolbar; }

// The search is linear and returns the first entry with the id. An unknown id gives an empty view,
// which TooltipOf also turns into an empty tooltip.
std::string_view LoadPromptString(int32_t id) {
  for (const Prompt& p : kPrompts)
    if (p.id == id) return p.text;
  return {};
}

// "Undoes the last change\nUndo" gives "Undo"; a prompt with no newline is returned whole.
std::string_view TooltipOf(std::string_view prompt) {
  size_t nl = prompt.find('\n');
  return nl == std::string_view::npos ? prompt : prompt.substr(nl + 1);
}
