// The toolkit's side of the application's commands.
#include "shell/appdialogs.h"

#include "graphics/device.h"
#include "shell/gtk/gui.h"
#include "shell/resources/resources.h"

AppCommands::Setup ToolkitAppCommandsSetup(MainFrame& frame, SettingsStore* settings) {
  SetBackgroundColourChooser(&gui::ChooseColourWithDialog, nullptr);
  AppCommands::Setup setup;
  setup.settings = settings;
  setup.showAbout = [](const AboutTexts& texts) { gui::RunAboutDialog(texts, EmbeddedImage("about")); };
  setup.pageSetup = &gui::RunPageSetupDialog;
  setup.showMessage = [&frame](const std::string& text) {
    if (DialogBackend* dialogs = frame.dialogs()) (void)dialogs->ShowMessage(frame.window().Title(), text, false);
  };
  setup.chooseFont = [](const FigureFont& current, FigureFont* chosen) {
    return gui::ChooseFontWithDialog(current.name, current.size, &chosen->name, &chosen->size);
  };
  // The whole window is painted at once: after a modal dialog has closed
  // over it, a queued redraw alone was seen to leave the dialog's image on
  // the screen until the next event.
  setup.invalidateMainWindow = [&frame] {
    frame.window().InvalidateView();
    frame.window().PaintWindowNow();
  };
  return setup;
}
