// The stroke of a long open line through a mask of samples. Cairo's
// rasteriser sorts a path's edges row by row, so a curve whose segments
// cross one another thousands of times costs far more than its pixels; here
// each piece of the outline (a segment's rectangle, a join, a cap) sets the
// samples it covers, overlaps cost nothing more, and a pixel's coverage is
// the share of its samples set: the union of the pieces, as Cairo's fill of
// the whole outline gives.
#include "graphics/drawingstroke.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace {

// Pixels a stroke's mask may cover, in strips: a 4096 x 4096 clip.
constexpr int64_t kMaxStrokeMaskPixels = int64_t(1) << 24;

// A run's points that the outline is made of: repeated points add nothing to
// it, and trailing ones would hide the direction of its last segment.
struct RunEnds {
  size_t first, second, last;  // second: the first point other than the first
};

}  // namespace

StrokeOutline PenOutline(int32_t width, bool smooth) {
  return {.width = double(width), .round = width > 1, .offset = width % 2 ? 0.5 : 0.0, .trimmed = smooth && width == 1};
}

void HalfPixelBack(DrawPoint at, DrawPoint from, DrawPoint to, double* x, double* y) {
  const double dx = double(to.x) - from.x, dy = double(to.y) - from.y, length = std::hypot(dx, dy);
  *x = at.x - 0.5 * dx / length;
  *y = at.y - 0.5 * dy / length;
}

bool StrokeThroughMask(cairo_t* cr, const DrawPoint* p, const PointRun* runs, size_t count,
                       const StrokeOutline& outline, SampleGrid grid, std::vector<uint64_t>* bits) {
  std::vector<RunEnds> ends;
  ends.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    if (runs[k].end - runs[k].begin < 2) continue;
    size_t last = runs[k].end - 1;
    while (last > runs[k].begin && p[last] == p[last - 1]) --last;
    if (last == runs[k].begin) continue;
    size_t second = runs[k].begin + 1;
    while (p[second] == p[runs[k].begin]) ++second;
    ends.push_back({runs[k].begin, second, last});
  }
  if (ends.empty()) return true;
  // The point of the outline's path for p[i], i a first of its repeats.
  auto at = [&](const RunEnds& run, size_t i) {
    double x = p[i].x, y = p[i].y;
    if (outline.trimmed && i == run.first) {
      HalfPixelBack(p[i], p[i], p[run.second], &x, &y);
    } else if (outline.trimmed && i == run.last) {
      HalfPixelBack(p[i], p[i - 1], p[i], &x, &y);
    }
    return MaskPoint{x + outline.offset, y + outline.offset};
  };
  const double half = outline.width / 2;
  // The mask covers the clip where the line's outline can reach.
  double cx0, cy0, cx1, cy1;
  cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
  double bx0 = HUGE_VAL, by0 = HUGE_VAL, bx1 = -HUGE_VAL, by1 = -HUGE_VAL;
  for (const RunEnds& run : ends) {
    for (size_t i = run.first; i <= run.last; ++i) {
      const MaskPoint v = at(run, i);
      bx0 = std::min(bx0, v.x), bx1 = std::max(bx1, v.x), by0 = std::min(by0, v.y), by1 = std::max(by1, v.y);
    }
  }
  const int64_t left = int64_t(std::floor(std::max(cx0, bx0 - half - 1)));
  const int64_t top = int64_t(std::floor(std::max(cy0, by0 - half - 1)));
  const int64_t right = int64_t(std::ceil(std::min(cx1, bx1 + half + 1)));
  const int64_t bottom = int64_t(std::ceil(std::min(cy1, by1 + half + 1)));
  if (left >= right || top >= bottom) return true;
  // A surface without bounds and a line far out of sight could ask for a
  // mask of any size: Cairo strokes such a line.
  if ((right - left) * (bottom - top) > kMaxStrokeMaskPixels) return false;
  // Each segment's rectangle; a round pen's disc at every point makes its
  // joins and caps, a thin pen's bevel fills the outer corner of a turn.
  auto fill = [&](SampleMask& mask) {
    for (const RunEnds& run : ends) {
      MaskPoint before{}, from = at(run, run.first);
      bool turned = false;  // whether `from` ends a segment already drawn
      if (outline.round) mask.Disc(from, half);
      for (size_t i = run.first + 1; i <= run.last; ++i) {
        if (p[i] == p[i - 1]) continue;
        const MaskPoint to = at(run, i);
        mask.Rectangle(from, to, half);
        if (outline.round) {
          mask.Disc(to, half);
        } else if (turned) {
          const double ax = from.x - before.x, ay = from.y - before.y, bx = to.x - from.x, by = to.y - from.y;
          const double la = std::hypot(ax, ay), lb = std::hypot(bx, by), cross = ax * by - ay * bx;
          if (la > 0 && lb > 0 && cross != 0) {
            // The outer side of the turn is away from where the line turns to.
            const double s = cross > 0 ? -half : half;
            mask.Triangle(from, {from.x - s * ay / la, from.y + s * ax / la},
                          {from.x - s * by / lb, from.y + s * bx / lb});
          }
        }
        before = from, from = to, turned = true;
      }
    }
  };
  SampleMask mask(bits, left, right - left, grid);
  return mask.InStrips(top, bottom, fill, [cr](const SampleMask& m) { return m.PaintCoverage(cr); });
}

bool CrossesItselfOften(const DrawPoint* p, const PointRun* runs, size_t count, double times) {
  bool any = false;
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, across = 0, down = 0;
  for (size_t k = 0; k < count; ++k) {
    for (size_t i = runs[k].begin; i < runs[k].end; ++i) {
      if (!any) x0 = x1 = p[i].x, y0 = y1 = p[i].y, any = true;
      x0 = std::min<int64_t>(x0, p[i].x), x1 = std::max<int64_t>(x1, p[i].x);
      y0 = std::min<int64_t>(y0, p[i].y), y1 = std::max<int64_t>(y1, p[i].y);
      if (i == runs[k].begin) continue;
      across += std::abs(int64_t(p[i].x) - p[i - 1].x);
      down += std::abs(int64_t(p[i].y) - p[i - 1].y);
    }
  }
  if (!any) return false;
  return double(across) > times * double(x1 - x0 + 1) && double(down) > times * double(y1 - y0 + 1);
}
