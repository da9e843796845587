// A figure for the mouse tests: a diagonal and a point (px, py) as element 1,
// the test's handler items behind it, shown in a grid of subplots of a
// headless host.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/runtime/handlerapp.h"

constexpr int32_t kPx = 200, kPy = 201, kN = 202, kM = 203, kO = 204, kI = 205;
constexpr int32_t kInit = 300, kDraw = 301, kIdleWork = 302;
constexpr int32_t kFirstHandler = 310;  // the test's own handler functions from here

constexpr const char* kPointDraw = "function draw(px, py)\nplot(0:4, 0:4);\nplot(px, py, 'o', 1);\n";

// A figure whose draw handler plots a diagonal and the point (px, py) as
// element 1; the test adds the figure's mouse handler items and starts it.
struct MouseApp : HandlerApp {
  int32_t figure = 0;
  int32_t next = kFirstHandler;

  // More variables and the draw handler's outputs, for the natives' tests.
  explicit MouseApp(const char* draw = kPointDraw, bool idle = false,
                    const std::vector<std::pair<int32_t, const char*>>& more = {},
                    std::vector<int32_t> drawOutputs = {}, int64_t blockBytes = int64_t{1} << 20)
      : HandlerApp(blockBytes) {
    std::vector<std::pair<int32_t, const char*>> vars = {{kPx, "px"}, {kPy, "py"}, {kN, "n"},
                                                         {kM, "m"},   {kO, "o"},   {kI, "i"}};
    vars.insert(vars.end(), more.begin(), more.end());
    Variables(vars);
    Function(kInit, "start", "function [px, py, n, m, o, i] = start\npx = 2; py = 2; n = 0; m = 0; o = 0; i = 0;\n");
    Function(kDraw, "draw", draw);
    code.Head(instance, 0, "mouse");
    code.Handler(kItemInit, {kInit, {}, {kPx, kPy, kN, kM, kO, kI}});
    if (idle) {
      Function(kIdleWork, "idlework", "function k = idlework(n)\nk = n + 1;\n");
      code.Handler(kItemIdle, {kIdleWork, {kN}, {kN}});
    }
    figure = code.FromHead(code.Text(kItemFigure, "Point"));
    code.Handler(kItemDraw, {kDraw, {kPx, kPy}, std::move(drawOutputs)});
  }
  // A handler item of the figure calling a function compiled from source.
  void Item(int32_t kind, int32_t element, const char* name, const std::string& source, std::vector<int32_t> inputs,
            std::vector<int32_t> outputs) {
    Function(next, name, source);
    if (kind == kItemMouseOut)
      code.Handler(kind, {next, std::move(inputs), std::move(outputs)});
    else
      code.MouseHandler(kind, element, {next, std::move(inputs), std::move(outputs)});
    ++next;
  }
  // The drag handler of element 1 that moves the point with the mouse.
  void DragPointItem() {
    Item(kItemMouseDrag, 1, "drag",
         "function [px, py] = drag(z, x, y)\nd = _z1 - z;\npx = x + real(d);\npy = y + imag(d);\n", {2, kPx, kPy},
         {kPx, kPy});
  }
  // One more figure behind the first's items, drawn by source; its offset.
  int32_t AddFigure(const char* title, const char* name, const std::string& source) {
    Function(next, name, source);
    const int32_t at = code.FromHead(code.Text(kItemFigure, title));
    code.Handler(kItemDraw, {next++, {kPx, kPy}, {}});
    return at;
  }
  void Start(int32_t rows = 1, int32_t columns = 1) {
    Load();
    EXPECT_EQ(host.SetViewSize(instance, 400, 300), kOk);
    SetMouseMode(pp(), kModeManipulate);
    ASSERT_EQ(host.Update(instance), kOk);
    if (rows * columns > 1) {
      ASSERT_EQ(SetGridShape(block(), instance, rows, columns), kOk);
      record()->selection = (1u << (rows * columns)) - 1;
      ASSERT_EQ(SetSelectedSubplotFigure(pp(), instance, figure), kOk);
      record()->selection = 0;
    }
    host.Draw(instance);
  }
  SubplotRecord* subplot(int32_t k) { return &record()->subplots[k]; }
  // The pixel of a data point in subplot k.
  std::pair<double, double> Pixel(int32_t k, double x, double y) {
    double X = 0, Y = 0;
    DataToPixel(subplot(k), &x, &y, nullptr, 1, &X, &Y, nullptr);
    return {X, Y};
  }
  std::pair<double, double> Centre(int32_t k) {
    const double* p = subplot(k)->plotRect;
    return {0.5 * (p[0] + p[1]), 0.5 * (p[2] + p[3])};
  }
  StatusCode PressPoint(int32_t k = 0) {
    const auto [X, Y] = Pixel(k, Value(kPx), Value(kPy));
    return host.MouseDown(instance, X, Y);
  }
};
