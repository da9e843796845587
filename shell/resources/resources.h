// The shell's compiled-in resources: command ids, the main menu (107) and
// the figure context menu (108), the accelerators (107), the toolbar (102),
// the string table of prompts, and the PNG images of icons and cursors.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "shell/menumodel.h"

namespace cmd {
constexpr int32_t kResetData = 10002;
constexpr int32_t kManipulate = 10020;  // ...10024: the five mouse modes
constexpr int32_t kSelectSubplot = 10024;
constexpr int32_t kLockedScale = 10030;
constexpr int32_t kLogX = 10031, kLogY = 10032, kDbY = 10033;
constexpr int32_t kPerspective = 10040;
constexpr int32_t kAutoTarget = 10041, kAutoViewPoint = 10042, kAutoUpVector = 10043;
constexpr int32_t kOptionFrame = 10050, kOptionMargin = 10051, kOptionLabel = 10052, kOptionLegend = 10053;
constexpr int32_t kGridNone = 10060, kGridBasic = 10061, kGridFull = 10062;
constexpr int32_t kGridX = 10070, kGridY = 10071, kGridZ = 10072;
constexpr int32_t kIdleProcessing = 10091;
constexpr int32_t kInteractiveHighlight = 10108, kThickLines = 10109, kFigureFont = 10110, kBackgroundColour = 10111;
constexpr int32_t kLayout1x1 = 10150;  // ...10158
constexpr int32_t kLayoutFree = 10159, kLayoutFixed = 10160;
constexpr int32_t kApplicationHelp = 10213;
// Reached only by their numbers: the host's document callback, the call
// flag and the About window of the application.
constexpr int32_t kHostDocumentCallback = 10004;
constexpr int32_t kCallFlag = 10090;
constexpr int32_t kApplicationAbout = 10212;
// The application's menu items, languages, Paste As and Copy As entries.
constexpr int32_t kFirstApplicationCommand = 11200, kLastApplicationCommand = 11999;
// "&Remove" of the "&Plots" menu, then the figure entries after it.
constexpr int32_t kRemovePlot = 12000, kLastPlotChoice = 12999;
constexpr int32_t kPageSetup = 57606, kPrint = 57607, kPrintPreview = 57609;
constexpr int32_t kCopy = 57634, kSelectAll = 57642, kUndo = 57643, kRedo = 57644;
constexpr int32_t kAbout = 57664, kExit = 57665;
}  // namespace cmd

constexpr int kMainMenuResource = 107;
constexpr int kContextMenuResource = 108;

// The menu of a resource id; an empty menu for an unknown id.
MenuModel LoadMenuResource(int resource);

// An accelerator in the toolkit's notation ("<Control>1", "F1").
struct Accelerator {
  const char* keys;
  int32_t id;
};
std::span<const Accelerator> AcceleratorTable();

// Toolbar 102 in order; id 0 is a separator. Toggles are the mouse modes.
struct ToolbarButton {
  int32_t id;
  const char* image;  // name of an embedded PNG
  bool toggle;
};
std::span<const ToolbarButton> ToolbarResource();

// The prompt of a command: a status text, then after '\n' a tooltip. Empty
// when the id has no string.
std::string_view LoadPromptString(int32_t id);
// The text after '\n', or the whole prompt when it has none.
std::string_view TooltipOf(std::string_view prompt);

// An embedded PNG file by its name without ".png" ("undo", "cursor150",
// "app"); empty when there is none.
std::span<const unsigned char> EmbeddedImage(std::string_view name);
