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
#include <bit>
#include <cmath>

namespace {

struct Vec {
  double x, y;
};

// Samples a strip holds at most: 8 MB of bits.
constexpr int64_t kStripSamples = int64_t(1) << 26;
// Pixels a mask may cover, in strips: a 4096 x 4096 clip.
constexpr int64_t kMaskPixels = int64_t(1) << 24;
// Pixel rows of a tile that is marked when all its samples are set.
constexpr int64_t kTileRows = 8;

// The grid of samples over a strip of pixel rows, a row of bits for each row
// of samples. A tile (the pixels of one word across, kTileRows rows down)
// whose samples are all set is marked full, and a piece of the outline skips
// the rows of the tiles it crosses that are all full: once a dense curve has
// covered its pixels, further segments over them cost their tiles, not their
// samples.
class SampleMask {
 public:
  SampleMask(std::vector<uint64_t>* bits, int64_t left, int64_t width, SampleGrid grid)
      : bits_(*bits), left_(left), width_(width), grid_(grid) {
    samples_ = width * grid.across;
    words_ = (samples_ + 63) / 64;
    tileRows_ = kTileRows * grid.down;
  }
  // Clears the mask for the pixel rows [top, top + rows).
  void Start(int64_t top, int64_t rows) {
    top_ = top, rows_ = rows * grid_.down;
    bits_.assign(size_t(words_ * rows_), 0);
    full_.assign(size_t(words_ * ((rows_ + tileRows_ - 1) / tileRows_)), 0);
    work_ = 0;
  }

  // A segment's rectangle from a to b, `half` to either side.
  void Rectangle(Vec a, Vec b, double half) {
    const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
    if (length == 0) return;
    const double ux = dx / length, uy = dy / length;
    const double reach = half * std::abs(ux);  // the rectangle's height beyond the segment's ends
    int64_t first, last;
    if (!Rows(std::min(a.y, b.y) - reach, std::max(a.y, b.y) + reach, &first, &last)) return;
    // Within `half` across the segment and within its length along it: each a
    // band of x (offsets from a.x) that moves linearly with the row; a band
    // parallel to the rows bounds only the rows, which Rows already did.
    const Band across = Slab(-uy, ux, -half, half), along = Slab(ux, uy, 0, length);
    for (int64_t r = first; r <= last;) {
      const int64_t end = std::min(last, (r / tileRows_ + 1) * tileRows_ - 1);
      // The rectangle's x over these rows lies within both bands' reach.
      const double y0 = RowY(r) - a.y, y1 = RowY(end) - a.y;
      const double lo = std::max(across.Low(y0, y1), along.Low(y0, y1));
      const double hi = std::min(across.High(y0, y1), along.High(y0, y1));
      if (!Full(r, a.x + lo, a.x + hi)) Spans(r, end, a.x, across, along, y0);
      r = end + 1;
    }
  }

  void Triangle(Vec a, Vec b, Vec c) {
    int64_t first, last;
    if (!Rows(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), &first, &last)) return;
    const Vec edges[3][2] = {{a, b}, {b, c}, {c, a}};
    EachTile(first, last, std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), [&](int64_t r) {
      const double y = RowY(r);
      double lo = HUGE_VAL, hi = -HUGE_VAL;
      for (const auto& e : edges) {
        const Vec p = e[0], q = e[1];
        if (p.y == q.y || y < std::min(p.y, q.y) || y > std::max(p.y, q.y)) continue;
        const double x = p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y);
        lo = std::min(lo, x), hi = std::max(hi, x);
      }
      if (lo < hi) Span(r, lo, hi);
    });
  }

  void Disc(Vec c, double radius) {
    int64_t first, last;
    if (!Rows(c.y - radius, c.y + radius, &first, &last)) return;
    EachTile(first, last, c.x - radius, c.x + radius, [&](int64_t r) {
      const double y = RowY(r) - c.y, w = radius * radius - y * y;
      if (w > 0) Span(r, c.x - std::sqrt(w), c.x + std::sqrt(w));
    });
  }

  // The share of each pixel's samples that are set, as alpha, into the A8
  // image `data` of the strip's pixel rows.
  void Coverage(uint8_t* data, int stride) const {
    const int32_t perWord = 64 / grid_.across, total = grid_.across * grid_.down;
    const uint64_t field = grid_.across == 64 ? ~uint64_t(0) : (uint64_t(1) << grid_.across) - 1;
    for (int64_t y = 0; y < rows_ / grid_.down; ++y) {
      uint8_t* out = data + y * stride;
      std::fill(out, out + width_, 0);
      for (int32_t j = 0; j < grid_.down; ++j) {
        const uint64_t* row = &bits_[size_t((y * grid_.down + j) * words_)];
        for (int64_t w = 0; w < words_; ++w) {
          uint64_t word = row[w];
          if (word == 0) continue;
          if (grid_.across == 1) {
            for (; word != 0; word &= word - 1) ++out[w * 64 + std::countr_zero(word)];
            continue;
          }
          const int64_t x0 = w * perWord;
          for (int32_t k = 0; k < perWord && x0 + k < width_; ++k) {
            out[x0 + k] += uint8_t(std::popcount((word >> (k * grid_.across)) & field));
          }
        }
      }
      for (int64_t x = 0; x < width_; ++x) out[x] = uint8_t((out[x] * 255 + total / 2) / total);
    }
  }

 private:
  double RowY(int64_t r) const { return double(top_) + (double(r) + 0.5) / grid_.down; }
  // The rows of samples whose centres lie in [y0, y1]; false when none does.
  bool Rows(double y0, double y1, int64_t* first, int64_t* last) const {
    const double f = std::ceil((y0 - double(top_)) * grid_.down - 0.5);
    const double l = std::floor((y1 - double(top_)) * grid_.down - 0.5);
    if (!(f <= l) || l < 0 || f >= double(rows_)) return false;
    *first = std::max<int64_t>(0, int64_t(f));
    *last = std::min<int64_t>(rows_ - 1, int64_t(l));
    return true;
  }
  // The x with s0 <= x c + y m <= s1 at row offset y: lo + slope y to
  // hi + slope y; every x when c is 0.
  struct Band {
    double lo, hi, slope;
    // The least low and the greatest high end between row offsets y0 and y1.
    double Low(double y0, double y1) const { return lo + std::min(slope * y0, slope * y1); }
    double High(double y0, double y1) const { return hi + std::max(slope * y0, slope * y1); }
  };
  // The rows [first, last] of a rectangle at x0 + the bands, y0 the first
  // row's offset.
  void Spans(int64_t first, int64_t last, double x0, const Band& across, const Band& along, double y0) {
    const double step = 1.0 / grid_.down;
    double y = y0;
    for (int64_t r = first; r <= last; ++r, y += step) {
      const double lo = std::max(across.lo + across.slope * y, along.lo + along.slope * y);
      const double hi = std::min(across.hi + across.slope * y, along.hi + along.slope * y);
      Span(r, x0 + lo, x0 + hi);
    }
    Worked(last - first + 1);
  }
  // row(r) for the rows [first, last] of a piece within x0 to x1, but those
  // in tiles that are full.
  template <typename Row>
  void EachTile(int64_t first, int64_t last, double x0, double x1, Row&& row) {
    for (int64_t r = first; r <= last;) {
      const int64_t end = std::min(last, (r / tileRows_ + 1) * tileRows_ - 1);
      if (!Full(r, x0, x1)) {
        for (int64_t k = r; k <= end; ++k) row(k);
        Worked(end - r + 1);
      }
      r = end + 1;
    }
  }
  // Whether the tiles of the rows from r on to the end of their tile, from x0
  // to x1, are all full.
  bool Full(int64_t r, double x0, double x1) const {
    const double scale = double(grid_.across) / 64;
    const double w0 = std::floor((x0 - double(left_)) * scale), w1 = std::floor((x1 - double(left_)) * scale);
    if (!(w0 <= w1)) return true;  // an empty reach
    const int64_t first = std::max<int64_t>(0, int64_t(std::max(w0, -1.0)));
    const int64_t last = std::min<int64_t>(words_ - 1, int64_t(std::min(w1, double(words_))));
    const uint8_t* tiles = &full_[size_t(r / tileRows_ * words_)];
    for (int64_t w = first; w <= last; ++w) {
      if (!tiles[w]) return false;
    }
    return true;
  }
  // Marks the tiles that became full, once the rows set since the last time
  // cost as much as a look at every word.
  void Worked(int64_t rows) {
    work_ += rows;
    if (work_ < words_ * rows_ / 8) return;
    work_ = 0;
    for (int64_t t = 0; t * tileRows_ < rows_; ++t) {
      uint8_t* tiles = &full_[size_t(t * words_)];
      const int64_t end = std::min(rows_, (t + 1) * tileRows_);
      for (int64_t w = 0; w < words_; ++w) {
        if (tiles[w]) continue;
        // Samples past the row's last pixel are never set.
        const uint64_t want = (w + 1) * 64 <= samples_ ? ~uint64_t(0) : ~uint64_t(0) >> (64 - samples_ % 64);
        bool full = true;
        for (int64_t r = t * tileRows_; r < end && full; ++r) full = bits_[size_t(r * words_ + w)] == want;
        tiles[w] = full;
      }
    }
  }
  static Band Slab(double c, double m, double s0, double s1) {
    if (c == 0) return {-HUGE_VAL, HUGE_VAL, 0};
    return c > 0 ? Band{s0 / c, s1 / c, -m / c} : Band{s1 / c, s0 / c, -m / c};
  }
  // Sets the samples of row r whose centres lie in [x0, x1).
  void Span(int64_t r, double x0, double x1) {
    const double scale = grid_.across, limit = double(samples_);
    // The first sample at or after each end: ceil(v) for v in (0, limit).
    auto sample = [limit](double v) -> int64_t {
      if (!(v > 0)) return 0;
      if (v >= limit) return int64_t(limit);
      const int64_t i = int64_t(v);
      return i + (double(i) < v);
    };
    const int64_t begin = sample((x0 - double(left_)) * scale - 0.5);
    const int64_t end = sample((x1 - double(left_)) * scale - 0.5);
    if (begin >= end) return;
    uint64_t* row = &bits_[size_t(r * words_)];
    const int64_t w0 = begin / 64, w1 = (end - 1) / 64;
    const uint64_t head = ~uint64_t(0) << (begin % 64), tail = ~uint64_t(0) >> (63 - (end - 1) % 64);
    if (w0 == w1) {
      row[w0] |= head & tail;
      return;
    }
    row[w0] |= head;
    for (int64_t w = w0 + 1; w < w1; ++w) row[w] = ~uint64_t(0);
    row[w1] |= tail;
  }

  std::vector<uint64_t>& bits_;
  int64_t left_, width_;
  SampleGrid grid_;
  int64_t samples_ = 0, words_ = 0;  // a row's
  int64_t top_ = 0, rows_ = 0;       // the strip's first pixel row; its rows of samples
  int64_t tileRows_ = 0;             // rows of samples a tile holds
  std::vector<uint8_t> full_;        // for each tile, whether all its samples are set
  int64_t work_ = 0;                 // rows of samples set since the tiles were last marked
};

bool Same(DrawPoint a, DrawPoint b) { return a.x == b.x && a.y == b.y; }

}  // namespace

bool StrokeThroughMask(cairo_t* cr, const DrawPoint* p, size_t count, const StrokeOutline& outline, SampleGrid grid,
                       std::vector<uint64_t>* bits) {
  if (count < 2) return true;
  // Repeated points add nothing to the outline; trailing ones would hide the
  // direction of the last segment.
  size_t end = count - 1;
  while (end > 0 && Same(p[end], p[end - 1])) --end;
  if (end == 0) return true;
  size_t second = 1;
  while (Same(p[second], p[0])) ++second;
  // The point of the outline's path for p[i], i a first of its repeats.
  auto at = [&](size_t i) {
    double x = p[i].x, y = p[i].y;
    // Half a pixel from `from` towards `to` (sign 1) or away from it (-1).
    auto half = [&](DrawPoint from, DrawPoint to, double sign) {
      const double dx = double(to.x) - from.x, dy = double(to.y) - from.y, length = std::hypot(dx, dy);
      x = from.x + sign * 0.5 * dx / length, y = from.y + sign * 0.5 * dy / length;
    };
    if (outline.trimmed && i == 0) {
      half(p[0], p[second], -1);
    } else if (outline.trimmed && i == end) {
      half(p[end], p[end - 1], 1);
    }
    return Vec{x + outline.offset, y + outline.offset};
  };
  const double half = outline.width / 2;
  // The mask covers the clip where the line's outline can reach.
  double cx0, cy0, cx1, cy1;
  cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
  double bx0 = HUGE_VAL, by0 = HUGE_VAL, bx1 = -HUGE_VAL, by1 = -HUGE_VAL;
  for (size_t i = 0; i <= end; ++i) {
    const Vec v = at(i);
    bx0 = std::min(bx0, v.x), bx1 = std::max(bx1, v.x), by0 = std::min(by0, v.y), by1 = std::max(by1, v.y);
  }
  const int64_t left = int64_t(std::floor(std::max(cx0, bx0 - half - 1)));
  const int64_t top = int64_t(std::floor(std::max(cy0, by0 - half - 1)));
  const int64_t right = int64_t(std::ceil(std::min(cx1, bx1 + half + 1)));
  const int64_t bottom = int64_t(std::ceil(std::min(cy1, by1 + half + 1)));
  if (left >= right || top >= bottom) return true;
  // A surface without bounds and a line far out of sight could ask for a
  // mask of any size: Cairo strokes such a line.
  if ((right - left) * (bottom - top) > kMaskPixels) return false;
  const int64_t width = right - left;
  const int64_t stripRows = std::max<int64_t>(1, kStripSamples / (width * grid.across * grid.down));
  SampleMask mask(bits, left, width, grid);
  for (int64_t strip = top; strip < bottom; strip += stripRows) {
    const int64_t rows = std::min(stripRows, bottom - strip);
    mask.Start(strip, rows);
    // Each segment's rectangle; a round pen's disc at every point makes its
    // joins and caps, a thin pen's bevel fills the outer corner of a turn.
    Vec before{}, from = at(0);
    bool turned = false;  // whether `from` ends a segment already drawn
    if (outline.round) mask.Disc(from, half);
    for (size_t i = 1; i <= end; ++i) {
      if (Same(p[i], p[i - 1])) continue;
      const Vec to = at(i);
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
    cairo_surface_t* coverage = cairo_image_surface_create(CAIRO_FORMAT_A8, int(width), int(rows));
    if (cairo_surface_status(coverage) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(coverage);
      return false;
    }
    cairo_surface_flush(coverage);
    mask.Coverage(cairo_image_surface_get_data(coverage), cairo_image_surface_get_stride(coverage));
    cairo_surface_mark_dirty(coverage);
    cairo_mask_surface(cr, coverage, double(left), double(strip));
    cairo_surface_destroy(coverage);
  }
  return true;
}

bool CrossesItselfOften(const DrawPoint* p, size_t count, double times) {
  if (count < 2) return false;
  int64_t x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y, across = 0, down = 0;
  for (size_t i = 1; i < count; ++i) {
    x0 = std::min<int64_t>(x0, p[i].x), x1 = std::max<int64_t>(x1, p[i].x);
    y0 = std::min<int64_t>(y0, p[i].y), y1 = std::max<int64_t>(y1, p[i].y);
    across += std::abs(int64_t(p[i].x) - p[i - 1].x);
    down += std::abs(int64_t(p[i].y) - p[i - 1].y);
  }
  return double(across) > times * double(x1 - x0 + 1) && double(down) > times * double(y1 - y0 + 1);
}
