// Reading and writing the main window's placement.
#include "shell/placement.h"

// Each side defaults to -1, so one missing side rejects the whole placement. The flags and the
// show command fall back to current's values.
std::optional<WindowPlacement> ReadWindowPlacement(const SettingsStore& settings, const WindowPlacement& current,
                                                   int64_t screenWidth, int64_t screenHeight, int64_t iconWidth,
                                                   int64_t iconHeight) {
  WindowPlacement p;
  p.flags = settings.GetInteger("WindowFlags", current.flags);
  p.showCmd = settings.GetInteger("WindowShowCmd", current.showCmd);
  PlacementRect& r = p.normal;
  r.left = settings.GetInteger("WindowLeft", -1);
  r.right = settings.GetInteger("WindowRight", -1);
  r.top = settings.GetInteger("WindowTop", -1);
  r.bottom = settings.GetInteger("WindowBottom", -1);
  if (r.left < 0 || r.top < 0 || r.right < 0 || r.bottom < 0) return std::nullopt;
  // For example, a saved right edge of 1200 rejects the placement, whatever the screen's size.
  if (r.right < r.left || r.bottom < r.top || r.right > 1000 || r.bottom > 1000) return std::nullopt;
  // Only left and top are moved; right and bottom keep their saved values. With a screen 800 wide
  // and a 32-pixel icon, a left of 900 becomes 768 while right stays where it was.
  if (r.left >= screenWidth - iconWidth) r.left = screenWidth - iconWidth;
  if (r.top >= screenHeight - iconHeight) r.top = screenHeight - iconHeight;
  return p;
}

void WriteWindowPlacement(SettingsStore& settings, const WindowPlacement& placement) {
  settings.SetInteger("WindowFlags", placement.flags);
  settings.SetInteger("WindowShowCmd", placement.showCmd);
  settings.SetInteger("WindowLeft", placement.normal.left);
  settings.SetInteger("WindowRight", placement.normal.right);
  settings.SetInteger("WindowTop", placement.normal.top);
  settings.SetInteger("WindowBottom", placement.normal.bottom);
  settings.SetInteger("CmdPanelHeight", 0);
}
