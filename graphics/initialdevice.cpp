// The runtime's device before a host installs one. It sits apart from the
// screen and printer operations so that a host that draws nothing links no
// drawing library.
#include "graphics/device.h"

// Every operation pointer is null, so code that checks before calling draws nothing with this
// device. DrawLegend returns at once because polyline is null. ComputeLegendLayout then measures
// text by cells, since textExtent is null: each character counts cellWidth, so a legend line "abc"
// is 3 * 8 = 24 wide. The sample size S is one cell, 8. With frame false, the box keeps 1 from the
// plot edges.
const DrawingDevice kInitialRuntimeDevice = {.beginClip = nullptr,
                                             .endClip = nullptr,
                                             .polyline = nullptr,
                                             .ellipse = nullptr,
                                             .reserved = nullptr,
                                             .text = nullptr,
                                             .textExtent = nullptr,
                                             .font = nullptr,
                                             .focusRect = nullptr,
                                             .frameRect = nullptr,
                                             .image = nullptr,
                                             .pixelScale = nullptr,
                                             .fillRect = nullptr,
                                             .marginLeft = 0,
                                             .marginRight = 0,
                                             .marginTop = 0,
                                             .marginBottom = 0,
                                             .pixelsPerUnitX = 1,
                                             .pixelsPerUnitY = 1,
                                             .cellWidth = 8,
                                             .cellHeight = 8,
                                             .yUp = 0};
