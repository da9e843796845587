// A drawing device that draws nothing and logs every operation with its
// arguments, one line per call, for tests of code that draws through a device.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "graphics/device.h"

// The context every callback of RecordingDevice writes to: each call adds one line to calls, and
// textWidth and textHeight are handed back by the text extent operation, so a test can set them to
// steer the layout of the code it checks.
struct Recording {
  std::vector<std::string> calls;
  double textWidth = 10;  // what the text extent operation reports
  double textHeight = 16;
};

namespace recording_detail {

// Casts without a check, so the context given to any of the device's operations must point to a
// Recording.
inline Recording* R(void* context) { return static_cast<Recording*>(context); }

// %g keeps the lines short and exact to compare: 1.0 is logged as "1", 0.5 as "0.5", and 1234567
// as "1.23457e+06", six significant digits.
inline std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Each channel goes through std::to_string and so is logged as a number, for example "(255,0,0)".
inline std::string Colour(RgbColour c) {
  return "(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
}

// The style pointer must not be null; a style with word 3 and black logs as "style 3 (0,0,0)".
inline std::string Style(const PlotStyle* s) {
  return "style " + std::to_string(s->word) + " " + Colour({s->red, s->green, s->blue});
}

// The bytes are logged in quotes as they stand, a negative count as no bytes, and a null pointer
// as the word null.
inline std::string Bytes(const uint8_t* b, int32_t n) {
  return b ? "\"" + std::string(reinterpret_cast<const char*>(b), size_t(std::max(n, 0))) + "\"" : "null";
}

}  // namespace recording_detail

inline DrawingDevice RecordingDevice() {
  using namespace recording_detail;
  // The parameters of a device before any is installed, without linking the devices.
  DrawingDevice d{};
  d.pixelsPerUnitX = d.pixelsPerUnitY = 1;
  d.cellWidth = d.cellHeight = 8;
  // The bounds are logged in parameter order, x0 x1 y0 y1, not as two corners.
  d.beginClip = [](double x0, double x1, double y0, double y1, void* c) {
    R(c)->calls.push_back("beginClip " + Num(x0) + " " + Num(x1) + " " + Num(y0) + " " + Num(y1));
  };
  d.endClip = [](void* c) { R(c)->calls.push_back("endClip"); };
  // The style comes first, then one x,y pair per point: two points (0,0) and (3,4) log as "... 0,0
  // 3,4"; a count of zero or less logs no points.
  d.polyline = [](const double* x, const double* y, int32_t n, const PlotStyle* s, void* c) {
    std::string line = "polyline " + Style(s);
    for (int32_t i = 0; i < n; ++i) line += " " + Num(x[i]) + "," + Num(y[i]);
    R(c)->calls.push_back(line);
  };
  d.ellipse = [](double cx, double cy, double rx, double ry, const PlotStyle* s, void* c) {
    R(c)->calls.push_back("ellipse " + Num(cx) + " " + Num(cy) + " " + Num(rx) + " " + Num(ry) + " " + Style(s));
  };
  // A null colour is logged as null, not dereferenced.
  d.text = [](double x, double y, const uint8_t* b, int32_t n, int32_t align, const RgbColour* col, void* c) {
    R(c)->calls.push_back("text " + Num(x) + " " + Num(y) + " " + Bytes(b, n) + " " + std::to_string(align) + " " +
                          (col ? Colour(*col) : "null"));
  };
  // Logs the text, then writes the fixed sizes from the Recording, each only through a pointer
  // that is not null.
  d.textExtent = [](const uint8_t* b, int32_t n, double* w, double* h, void* c) {
    R(c)->calls.push_back("textExtent " + Bytes(b, n));
    if (w) *w = R(c)->textWidth;
    if (h) *h = R(c)->textHeight;
  };
  // A null font name is logged as null.
  d.font = [](const char* name, double size, int32_t style, RgbColour col, void* c) {
    R(c)->calls.push_back(std::string("font ") + (name ? name : "null") + " " + Num(size) + " " +
                          std::to_string(style) + " " + Colour(col));
  };
  d.focusRect = [](double l, double t, double r, double b, int32_t style, void* c) {
    R(c)->calls.push_back("focusRect " + Num(l) + " " + Num(t) + " " + Num(r) + " " + Num(b) + " " +
                          std::to_string(style));
  };
  d.frameRect = [](double l, double t, double r, double b, void* c) {
    R(c)->calls.push_back("frameRect " + Num(l) + " " + Num(t) + " " + Num(r) + " " + Num(b));
  };
  // Only which channel pointers are present is logged, as " r", " g", " b", never the pixel data.
  d.image = [](double x, double y, int32_t cols, int32_t rows, int32_t hx, int32_t vy, const uint8_t* red,
               const uint8_t* green, const uint8_t* blue, void* c) {
    R(c)->calls.push_back("image " + Num(x) + " " + Num(y) + " " + std::to_string(cols) + "x" + std::to_string(rows) +
                          " repeats " + std::to_string(hx) + "," + std::to_string(vy) + (red ? " r" : "") +
                          (green ? " g" : "") + (blue ? " b" : ""));
  };
  // Writes a scale of 1 by 1 without checking the pointers, which must not be null.
  d.pixelScale = [](double* x, double* y, void* c) {
    R(c)->calls.push_back("pixelScale");
    *x = 1;
    *y = 1;
  };
  d.fillRect = [](double l, double t, double r, double b, int32_t mode, void* c) {
    R(c)->calls.push_back("fillRect " + Num(l) + " " + Num(t) + " " + Num(r) + " " + Num(b) + " " +
                          std::to_string(mode));
  };
  return d;
}
