// The stroke of a long open line as a mask of samples: each segment, join and
// cap of the outline sets the samples it covers in a grid over the pixels,
// and the pen's colour is painted through the share of each pixel's samples
// that are set. Internal to the drawing layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/drawing.h"
#include "graphics/drawingmask.h"

typedef struct _cairo cairo_t;

// The points [begin, end) of a line: one run of a line with gaps, or all of
// a line without.
struct PointRun {
  size_t begin;
  size_t end;
};

// The outline of a stroke in the context's user space, which must move
// device space by whole pixels only.
struct StrokeOutline {
  double width = 1;
  // Round joins and caps (a wide pen); otherwise bevel joins and butt caps.
  bool round = false;
  // Added to both coordinates of every point: pixel centres for odd widths.
  double offset = 0.5;
  // Each run's first point moved half a pixel back, away from the line, and
  // its last half a pixel back along it (HalfPixelBack).
  bool trimmed = false;
};

// The outline of an open solid line drawn with a pen `width` pixels wide:
// odd widths centred on pixel centres and even ones on pixel corners, so
// that a straight line covers whole pixels; round joins and caps for a wide
// pen; a smooth 1-pixel line trimmed.
StrokeOutline PenOutline(int32_t width, bool smooth);

// Where a smooth 1-pixel line draws the end point `at` of its segment from
// `from` to `to` (at is one of them): half a pixel back along the segment.
// A straight line then covers its pixels from the first up to, not
// including, the last, and a curve drawn in pieces that share their end
// points runs on with neither a gap nor a double cover.
void HalfPixelBack(DrawPoint at, DrawPoint from, DrawPoint to, double* x, double* y);

// Paints the stroke of the open runs of a line with the context's source,
// within its clip, each run stroked on its own and all through one mask.
// Time grows with the samples each segment covers, never with the segments
// a pixel is crossed by; memory is that of the sampled pixels, in strips of
// rows for a large clip. `bits` is scratch kept between calls. False, with
// nothing drawn, when the mask would cover more than 4096 x 4096 pixels or
// its surface cannot be made.
bool StrokeThroughMask(cairo_t* cr, const DrawPoint* points, const PointRun* runs, size_t count,
                       const StrokeOutline& outline, SampleGrid grid, std::vector<uint64_t>* bits);
inline bool StrokeThroughMask(cairo_t* cr, const DrawPoint* points, size_t count, const StrokeOutline& outline,
                              SampleGrid grid, std::vector<uint64_t>* bits) {
  const PointRun whole = {0, count};
  return StrokeThroughMask(cr, points, &whole, 1, outline, grid, bits);
}

// Whether the segments of the runs cross their box's columns and its rows
// each more than `times` over on average, as a curve that doubles back
// does: Cairo's rasteriser then costs its edges times those they cross.
bool CrossesItselfOften(const DrawPoint* points, const PointRun* runs, size_t count, double times);
inline bool CrossesItselfOften(const DrawPoint* points, size_t count, double times) {
  const PointRun whole = {0, count};
  return CrossesItselfOften(points, &whole, 1, times);
}
