// The demonstration application, read from its source as korvatil-attach
// reads an application.
#include "tools/demoapplication.h"

#include <fstream>
#include <iterator>

bool BuildDemoImage(const std::vector<DemoMenuEntry>& extra, std::vector<std::vector<uint8_t>>* chunks,
                    std::string* error, AppFunctions functions) {
  std::ifstream in(RVO_DEMO_APP, std::ios::binary);
  if (!in) {
    *error = std::string("cannot read ") + RVO_DEMO_APP;
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Items after the last menu line join the demonstration's menu.
  for (const DemoMenuEntry& e : extra) {
    std::string outputs;
    for (const std::string& o : e.outputs) outputs += (outputs.empty() ? "" : ", ") + o;
    text += "%! item \"" + e.label + "\" [" + outputs + "] = " + e.function + "\n" + e.source;
  }
  AppSource app;
  return ParseAppSource(text, "demo", &app, error) && BuildAppImage(app, chunks, error, functions);
}
