// The application's own commands, apart from the document's: the About
// window, the web site and the help document, page setup, the figure
// preferences (interactive highlight, thick lines, background colour) and
// the figure font. The toolkit's windows and dialogs come in as callbacks,
// so the rules run without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "graphics/drawing.h"
#include "platform/settings.h"
#include "shell/aboutlayout.h"
#include "shell/commands.h"
#include "shell/preferences.h"

// The figure font as stored: "FigFontName" and "FigFontSize", where a
// negative size is the character height in pixels and a positive one the
// cell height in pixels.
struct FigureFont {
  std::string name = "Arial";
  int size = -11;
  bool operator==(const FigureFont&) const = default;
};
FigureFont ReadFigureFont(const SettingsStore* settings);
void WriteFigureFont(SettingsStore* settings, const FigureFont& font);

// The file URI of a local path, escaped as URIs require (spaces, '#', '%'
// and non-ASCII bytes); a relative path is taken from the current folder.
// Empty when the path cannot be expressed as a URI.
std::string HelpDocumentUri(const std::string& path);

// "korvatil" and the version it was built as: the About window's footer.
std::string ProgramNameAndVersion();

class AppCommands {
 public:
  static constexpr int32_t kHelpDocument = 10211;
  static constexpr int32_t kFileOpen = 57601;

  struct Setup {
    SettingsStore* settings = nullptr;
    // Empty when no help document was found beside the executable.
    std::string helpDocument;
    // The attached application's heading and block, asked for each time the
    // window opens because a change of language changes them; unset or
    // empty texts without an application. The footer is the program's own.
    std::function<AboutTexts()> applicationAbout;
    // Hands a URI to the desktop; true when it was taken.
    std::function<bool(const std::string& uri)> launch;
    // A message box with OK: what the user asked for could not be done.
    std::function<void(const std::string& text)> showMessage;
    std::function<void(const AboutTexts& texts)> showAbout;
    std::function<void()> pageSetup;
    // The colour dialog is not here: it is the drawing device's chooser.
    std::function<bool(const FigureFont& current, FigureFont* chosen)> chooseFont;
    // The new figure font is in effect: the view recreates it and repaints.
    std::function<void(const FigureFont& font)> applyFigureFont;
    // Null while there is no runtime.
    std::function<void(bool on)> setInteractiveHighlight;
    std::function<void()> invalidateMainWindow;
    // Draws the figures anew into the view's backing surface, so that a
    // change of how they look (thick lines, background, highlight) shows at
    // once rather than at the next event that repaints.
    std::function<void()> renderFigures;
  };

  // Reads the preferences of the switches ("InteractiveHilight" 1,
  // "ThickLines" 0 when unset).
  explicit AppCommands(Setup setup);

  void RegisterCommands(CommandRouter& router);

  void OnAbout();
  void OnHelpDocument();
  void OnInteractiveHighlight();
  void OnThickLines();
  void OnBackgroundColour();
  void OnFigureFont();

  bool interactiveHighlight() const { return interactiveHighlight_; }
  bool thickLines() const { return thickLines_; }

 private:
  void Invalidate();
  // Hands the URI to the desktop, and says so when nothing took it.
  void Launch(const std::string& uri);
  Setup setup_;
  bool interactiveHighlight_ = true;
  bool thickLines_ = false;
};
