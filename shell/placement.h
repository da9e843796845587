// The main window's placement between runs, kept in section "1.0" of the
// settings: read back only when the saved rectangle is sane and ends within
// 1000 pixels, and pulled onto the screen by its top-left corner.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/settings.h"

struct PlacementRect {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const PlacementRect&) const = default;
};

struct WindowPlacement {
  int64_t flags = 0;
  int64_t showCmd = 1;  // 1 normal, 2 minimised, 3 maximised
  PlacementRect normal;
  bool operator==(const WindowPlacement&) const = default;
};

// current gives the defaults of the flags and show command. Empty when any
// side is missing or negative, right < left, bottom < top, or right or
// bottom exceeds 1000. A left (top) at or beyond the screen's width (height)
// less the icon's moves to that bound.
std::optional<WindowPlacement> ReadWindowPlacement(const SettingsStore& settings, const WindowPlacement& current,
                                                   int64_t screenWidth, int64_t screenHeight, int64_t iconWidth,
                                                   int64_t iconHeight);

// Writes the flags, the show command and the normal rectangle, then
// "CmdPanelHeight" as 0: the frame has no command panel below its view.
void WriteWindowPlacement(SettingsStore& settings, const WindowPlacement& placement);
