// The application's commands over the settings, the drawing device and the
// toolkit's callbacks.
#include "shell/appcommands.h"

#include <glib.h>

#include <filesystem>

#include "graphics/device.h"
#include "shell/hostnatives.h"
#include "shell/resources/resources.h"
#include "shell/utf8text.h"

// Starts from FigureFont's defaults: null settings return them as they are, and an empty stored
// name falls back to the default name.
FigureFont ReadFigureFont(const SettingsStore* settings) {
  FigureFont font;
  if (settings == nullptr) return font;
  font.name = settings->GetString(kPrefFigFontName, font.name);
  if (font.name.empty()) font.name = FigureFont{}.name;
  // The size is read as 64 bits and narrowed only after the range test below, so a stored value
  // out of range keeps the default size.
  const int64_t size = settings->GetInteger(kPrefFigFontSize, font.size);
  // Zero or an absurd height would give no readable figure text.
  if (size != 0 && size >= -1000 && size <= 1000) font.size = static_cast<int>(size);
  return font;
}

// Uses the same two keys that ReadFigureFont reads back.
void WriteFigureFont(SettingsStore* settings, const FigureFont& font) {
  if (settings == nullptr) return;
  settings->SetString(kPrefFigFontName, font.name);
  settings->SetInteger(kPrefFigFontSize, font.size);
}

// The path is made absolute first because g_filename_to_uri takes only absolute paths and returns
// null otherwise; every failure gives an empty string, and OnHelpDocument then launches nothing.
std::string HelpDocumentUri(const std::string& path) {
  if (path.empty()) return {};
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return {};
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  if (uri == nullptr) return {};
  std::string text = uri;
  g_free(uri);
  return text;
}

std::string ProgramNameAndVersion() { return std::string("korvatil ") + RVO_VERSION; }

AppCommands::AppCommands(Setup setup) : setup_(std::move(setup)) {
  // A Setup without a launcher uses LaunchUrl; Launch treats a false return as no program found.
  if (!setup_.launch) setup_.launch = [](const std::string& uri) { return LaunchUrl(uri.c_str()); };
  if (setup_.settings != nullptr) {
    // The two toggles start from the stored settings, with highlighting on and thick lines off
    // when a key is absent; without settings both keep their member defaults.
    interactiveHighlight_ = setup_.settings->GetInteger(kPrefInteractiveHilight, 1) != 0;
    thickLines_ = setup_.settings->GetInteger(kPrefThickLines, 0) != 0;
  }
}

void AppCommands::RegisterCommands(CommandRouter& router) {
  router.On(cmd::kAbout, [this](int32_t) { OnAbout(); });
  router.On(kHelpDocument, [this](int32_t) { OnHelpDocument(); });
  router.OnUpdate(kHelpDocument, [this](CmdUI& ui) { ui.enabled = !setup_.helpDocument.empty(); });
  // Opening a file is not offered: the document comes with the executable.
  router.On(kFileOpen, [](int32_t) {});
  router.On(cmd::kPageSetup, [this](int32_t) {
    if (setup_.pageSetup) setup_.pageSetup();
  });
  router.On(cmd::kInteractiveHighlight, [this](int32_t) { OnInteractiveHighlight(); });
  router.OnUpdate(cmd::kInteractiveHighlight, [this](CmdUI& ui) { ui.check = interactiveHighlight_ ? 1 : 0; });
  router.On(cmd::kThickLines, [this](int32_t) { OnThickLines(); });
  router.OnUpdate(cmd::kThickLines, [this](CmdUI& ui) { ui.check = thickLines_ ? 1 : 0; });
  router.On(cmd::kBackgroundColour, [this](int32_t) { OnBackgroundColour(); });
  router.On(cmd::kFigureFont, [this](int32_t) { OnFigureFont(); });
}

// Each redraw callback is optional and runs only when set; every setting change below ends here so
// the new state is drawn.
void AppCommands::Invalidate() {
  if (setup_.renderFigures) setup_.renderFigures();
  if (setup_.invalidateMainWindow) setup_.invalidateMainWindow();
}

void AppCommands::OnAbout() {
  if (!setup_.showAbout) return;
  AboutTexts given = setup_.applicationAbout ? setup_.applicationAbout() : AboutTexts{};
  // The footer is always replaced by the program's name and version, whatever the application
  // returned.
  given.footer = ProgramNameAndVersion();
  // The texts may come from the runtime in any encoding; the toolkit takes
  // only valid UTF-8.
  setup_.showAbout(AboutTexts{NormaliseRuntimeText(given.heading), NormaliseRuntimeText(given.footer),
                              NormaliseRuntimeText(given.block)});
}

void AppCommands::Launch(const std::string& uri) {
  if (!setup_.launch || setup_.launch(uri)) return;
  if (setup_.showMessage) setup_.showMessage("No program was found to open " + uri);
}

void AppCommands::OnHelpDocument() {
  // "file:///" glued to the raw path would cut it at a '#' and misread '%'.
  const std::string uri = HelpDocumentUri(setup_.helpDocument);
  if (!uri.empty()) Launch(uri);
}

void AppCommands::OnInteractiveHighlight() {
  // The flag flips first, so the runtime, the stored 1 or 0 and the check mark set by OnUpdate all
  // see the new value.
  interactiveHighlight_ = !interactiveHighlight_;
  if (setup_.setInteractiveHighlight) setup_.setInteractiveHighlight(interactiveHighlight_);
  if (setup_.settings != nullptr) setup_.settings->SetInteger(kPrefInteractiveHilight, interactiveHighlight_ ? 1 : 0);
  Invalidate();
}

void AppCommands::OnThickLines() {
  thickLines_ = !thickLines_;
  SetThickLines(thickLines_);
  if (setup_.settings != nullptr) setup_.settings->SetInteger(kPrefThickLines, thickLines_ ? 1 : 0);
  Invalidate();
}

void AppCommands::OnBackgroundColour() {
  // When ChooseBackgroundColour returns false nothing is stored or redrawn; otherwise the device's
  // current colour is stored in the settings' number form.
  if (!ChooseBackgroundColour()) return;
  if (setup_.settings != nullptr) setup_.settings->SetInteger(kPrefBkColor, BkColorFromColour(GetBackgroundColour()));
  Invalidate();
}

void AppCommands::OnFigureFont() {
  if (!setup_.chooseFont) return;
  FigureFont chosen;
  const FigureFont current = ReadFigureFont(setup_.settings);
  // The stored font seeds the chooser; a false return, an empty name or a zero size leaves
  // everything unchanged, and otherwise the font is stored, applied to the view, then redrawn.
  if (!setup_.chooseFont(current, &chosen) || chosen.name.empty() || chosen.size == 0) return;
  WriteFigureFont(setup_.settings, chosen);
  if (setup_.applyFigureFont) setup_.applyFigureFont(chosen);
  Invalidate();
}
