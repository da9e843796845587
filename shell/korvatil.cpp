// The product executable: the application attached to its own file, in a
// window; an empty window when nothing is attached. The command line is not
// read.
#include <cstdio>

#include "shell/app.h"
#include "shell/gtk/gui.h"

int main() {
  if (!gui::InitToolkit()) {
    std::fprintf(stderr, "korvatil: no display to open a window on\n");
    return 1;
  }
  KVApp app;
  if (!app.InitInstance()) return 1;
  gui::RunMainLoop();
  app.CloseDocument();
  return app.ExitInstance();
}
