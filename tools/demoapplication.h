// Test support: the demonstration application (a curve and a point the mouse
// drags, a title and an application menu, from tools/demoapp.rvl) written as
// an image, as korvatil-attach writes one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/appsource.h"

// The application's variables, by name-table id: given out in the order the
// handler lines name them, n by the first extra entry.
constexpr int32_t kDemoPx = 200, kDemoPy = 201, kDemoN = 202;
constexpr const char* kDemoTitle = "Curve and point";
constexpr const char* kDemoMenuTitle = "Point";
// Puts the point back where init put it: (1, 2).
constexpr const char* kDemoResetItem = "Reset point";

// A further entry of the application's menu: a function of no inputs whose
// outputs go to the variables named.
struct DemoMenuEntry {
  std::string label;
  std::string function;  // the function's name
  std::string source;
  std::vector<std::string> outputs;
};

// The image's chunks in the restore's order; false, with the reason, when
// the runtime refused a step. functions: the form of AppFunctions.
bool BuildDemoImage(const std::vector<DemoMenuEntry>& extra, std::vector<std::vector<uint8_t>>* chunks,
                    std::string* error, AppFunctions functions = AppFunctions::kCompiled);
