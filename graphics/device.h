// The drawing device: the table of drawing operations through which all
// drawing goes, with its layout parameters, and the screen and printer
// operations on the Cairo and Pango drawing layer. A null operation is one the
// device cannot do; every caller tests the entry first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/drawing.h"
#include "graphics/graphics.h"

// Coordinates are doubles in device pixels, y down on the screen and the
// printer; `context` is what the device draws on (a DrawingContext for the
// operations below).
struct DrawingDevice {
  // 0: saves the context's state and intersects its clip with (x0, y0)-(x1, y1).
  void (*beginClip)(double x0, double x1, double y0, double y1, void* context);
  // 1: restores the state saved by the last begin clip.
  void (*endClip)(void* context);
  // 2: a line, a filled polygon or markers, by the style's kind.
  void (*polyline)(const double* x, const double* y, int32_t count, const PlotStyle* style, void* context);
  // 3
  void (*ellipse)(double cx, double cy, double rx, double ry, const PlotStyle* style, void* context);
  // 4: a slot no device fills, kept so that the operations after it stay
  // where hosts put them; always null.
  void (*reserved)();
  // 5: colour null for the remembered text colour.
  void (*text)(double x, double y, const uint8_t* bytes, int32_t length, int32_t alignment, const RgbColour* colour,
               void* context);
  // 6: in pixels of the current font.
  void (*textExtent)(const uint8_t* bytes, int32_t length, double* width, double* height, void* context);
  // 7: name NUL-terminated UTF-8, or null for the default font.
  void (*font)(const char* name, double size, int32_t style, RgbColour colour, void* context);
  // 8: an inverting outline; drawing it twice removes it. The style is not used.
  void (*focusRect)(double left, double top, double right, double bottom, int32_t style, void* context);
  // 9: null in every device here; callers fall back to 8 or 2.
  void (*frameRect)(double left, double top, double right, double bottom, void* context);
  // 10: red holds grey bytes when green or blue is null; row k is bytes k * columns on.
  void (*image)(double x, double y, int32_t columns, int32_t rows, int32_t hRepeat, int32_t vRepeat, const uint8_t* red,
                const uint8_t* green, const uint8_t* blue, void* context);
  // 11: the size of one image pixel in device units.
  void (*pixelScale)(double* x, double* y, void* context);
  // 12: mode 1 white, any other the background colour.
  void (*fillRect)(double left, double top, double right, double bottom, int32_t mode, void* context);
  // The default margins, in character units.
  double marginLeft, marginRight, marginTop, marginBottom;
  // One device unit in screen pixels.
  double pixelsPerUnitX, pixelsPerUnitY;
  // The character cell in device units.
  double cellWidth, cellHeight;
  uint8_t yUp;  // layout measures from the bottom edge
};
// Hosts fill the table by its layout: the operations, then the parameters.
static_assert(offsetof(DrawingDevice, fillRect) == 12 * sizeof(void*));
static_assert(offsetof(DrawingDevice, marginLeft) == 13 * sizeof(void*));
static_assert(offsetof(DrawingDevice, cellHeight) == 13 * sizeof(void*) + 7 * sizeof(double));
static_assert(offsetof(DrawingDevice, yUp) == 13 * sizeof(void*) + 8 * sizeof(double));

// Alignment bits of the text operation.
constexpr int32_t kTextStartsAtPoint = 0x1;
constexpr int32_t kTextEndsAtPoint = 0x2;
constexpr int32_t kTextHangsBelow = 0x4;
constexpr int32_t kTextStandsAbove = 0x8;

// Style bits of the font operation.
constexpr int32_t kFontBold = 0x2;
constexpr int32_t kFontItalic = 0x4;
constexpr int32_t kFontUnderline = 0x10;

extern DrawingDevice ScreenDrawingDevice;
extern DrawingDevice PrinterDrawingDevice;
// The runtime's device before any is installed: no operations.
extern const DrawingDevice kInitialRuntimeDevice;

// Writes the screen device's parameters before a paint. Installing it in the
// host's runtime is the runtime's part.
void PrepareScreenDevice(void* host, void* context);

// State shared by the screen and printer operations, one set per program.
void SetBackgroundColour(RgbColour colour);
RgbColour GetBackgroundColour();
// The platform's colour dialog, opened on `current`: true and the chosen
// colour when the user confirms.
using BackgroundColourChooser = bool (*)(RgbColour current, RgbColour* chosen, void* user);
void SetBackgroundColourChooser(BackgroundColourChooser chooser, void* user);
// False without a chooser or when the user cancels; the colour is kept then.
bool ChooseBackgroundColour();
void SetThickLines(bool on);
// Null for none: the layer's own default font is used then.
void SetDefaultDeviceFont(const FontSpec* font);

// The operations of both devices, drawing on a DrawingContext's surface
// (`context`).
void SurfaceBeginClip(double x0, double x1, double y0, double y1, void* context);
void SurfaceEndClip(void* context);
void SurfacePolyline(const double* x, const double* y, int32_t count, const PlotStyle* style, void* context);
void SurfaceEllipse(double cx, double cy, double rx, double ry, const PlotStyle* style, void* context);
void SurfaceText(double x, double y, const uint8_t* bytes, int32_t length, int32_t alignment, const RgbColour* colour,
                 void* context);
void SurfaceTextExtent(const uint8_t* bytes, int32_t length, double* width, double* height, void* context);
void SurfaceFont(const char* name, double size, int32_t style, RgbColour colour, void* context);
void SurfaceFocusRect(double left, double top, double right, double bottom, int32_t style, void* context);
void SurfaceImage(double x, double y, int32_t columns, int32_t rows, int32_t hRepeat, int32_t vRepeat,
                  const uint8_t* red, const uint8_t* green, const uint8_t* blue, void* context);
void SurfacePixelScale(double* x, double* y, void* context);
void SurfaceFillRect(double left, double top, double right, double bottom, int32_t mode, void* context);

// The pen and brush a style draws with under the current thick-lines switch.
void SelectStylePen(const PlotStyle& style, Pen* pen, Brush* brush);
