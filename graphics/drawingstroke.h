// The stroke of a long open line as a mask of samples: each segment, join and
// cap of the outline sets the samples it covers in a grid over the pixels,
// and the pen's colour is painted through the share of each pixel's samples
// that are set. Internal to the drawing layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/drawing.h"

typedef struct _cairo cairo_t;

// The outline of a stroke in the context's user space, which must move
// device space by whole pixels only.
struct StrokeOutline {
  double width = 1;
  // Round joins and caps (a wide pen); otherwise bevel joins and butt caps.
  bool round = false;
  // Added to both coordinates of every point: pixel centres for odd widths.
  double offset = 0.5;
  // The first point moved half a pixel back, away from the line, and the last
  // half a pixel back along it, as the smooth 1-pixel line is drawn.
  bool trimmed = false;
};

// Samples a pixel holds, across and down; 1 x 1 samples its centre, which
// draws whole pixels as an unantialiased fill does.
struct SampleGrid {
  int32_t across;  // divides 64
  int32_t down;
};
inline constexpr SampleGrid kSmoothSamples = {8, 4};
inline constexpr SampleGrid kCentreSample = {1, 1};

// Paints the stroke of the open line with the context's source, within its
// clip. Time grows with the samples each segment covers, never with the
// segments a pixel is crossed by; memory is that of the sampled pixels,
// in strips of rows for a large clip. `bits` is scratch kept between
// calls. False, with nothing drawn, when the mask would cover more than
// 4096 x 4096 pixels or its surface cannot be made.
bool StrokeThroughMask(cairo_t* cr, const DrawPoint* points, size_t count, const StrokeOutline& outline,
                       SampleGrid grid, std::vector<uint64_t>* bits);

// Whether a line's segments cross its box's columns and its rows each more
// than `times` over on average, as a curve that doubles back does: Cairo's
// rasteriser then costs its edges times those they cross.
bool CrossesItselfOften(const DrawPoint* points, size_t count, double times);
