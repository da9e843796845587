// The toolkit's side of the application's commands.
#include "shell/appdialogs.h"

#include "graphics/device.h"
#include "platform/gui.h"
#include "shell/resources/resources.h"

AppCommands::Setup ToolkitAppCommandsSetup(MainFrame& frame, SettingsStore* settings) {
  SetBackgroundColorChooser(&gui::ChooseColourWithDialog, nullptr);
  AppCommands::Setup setup;
  setup.settings = settings;
  setup.showAbout = [](const AboutTexts& texts) { gui::RunAboutDialog(texts, EmbeddedImage("about")); };
  setup.pageSetup = &gui::RunPageSetupDialog;
  setup.chooseFont = [](const FigureFont& current, FigureFont* chosen) {
    return gui::ChooseFontWithDialog(current.name, current.size, &chosen->name, &chosen->size);
  };
  setup.invalidateMainWindow = [&frame] { frame.window().InvalidateView(); };
  return setup;
}
