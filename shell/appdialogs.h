// The application's commands wired to the toolkit's dialogs on the main
// frame, and the colour dialog installed as the drawing device's chooser.
#pragma once

#include "shell/appcommands.h"
#include "shell/mainframe.h"

// The dialogs, the picture of the About window and the repaint of the
// frame's view; the caller adds the texts, the help document and the
// runtime's highlight switch. Installs the colour dialog as the chooser.
AppCommands::Setup ToolkitAppCommandsSetup(MainFrame& frame, SettingsStore* settings);
