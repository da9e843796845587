// The mask of samples a long line is drawn through: its shapes set the
// samples whose centres they cover, and a pixel's coverage is the share of
// its samples set, the union of the shapes as Cairo's fill of the whole
// outline gives.
#include "graphics/drawingmask.h"

#include <cairo.h>

#include <bit>
#include <cmath>

SampleMask::SampleMask(std::vector<uint64_t>* bits, int64_t left, int64_t width, SampleGrid grid)
    : bits_(*bits), left_(left), width_(width), grid_(grid) {
  samples_ = width * grid.across;
  words_ = (samples_ + 63) / 64;
  tileRows_ = kTileRows * grid.down;
}

void SampleMask::Start(int64_t top, int64_t rows) {
  top_ = top, rows_ = rows * grid_.down;
  bits_.assign(size_t(words_ * rows_), 0);
  full_.assign(size_t(words_ * ((rows_ + tileRows_ - 1) / tileRows_)), 0);
  work_ = 0;
}

void SampleMask::Rectangle(MaskPoint a, MaskPoint b, double half) {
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

void SampleMask::Triangle(MaskPoint a, MaskPoint b, MaskPoint c) {
  int64_t first, last;
  if (!Rows(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), &first, &last)) return;
  const MaskPoint edges[3][2] = {{a, b}, {b, c}, {c, a}};
  EachTile(first, last, std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), [&](int64_t r) {
    const double y = RowY(r);
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (const auto& e : edges) {
      const MaskPoint p = e[0], q = e[1];
      if (p.y == q.y || y < std::min(p.y, q.y) || y > std::max(p.y, q.y)) continue;
      const double x = p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y);
      lo = std::min(lo, x), hi = std::max(hi, x);
    }
    if (lo < hi) Span(r, lo, hi);
  });
}

void SampleMask::Disc(MaskPoint c, double radius) {
  int64_t first, last;
  if (!Rows(c.y - radius, c.y + radius, &first, &last)) return;
  EachTile(first, last, c.x - radius, c.x + radius, [&](int64_t r) {
    const double y = RowY(r) - c.y, w = radius * radius - y * y;
    if (w > 0) Span(r, c.x - std::sqrt(w), c.x + std::sqrt(w));
  });
}

bool SampleMask::PaintCoverage(cairo_t* cr) const {
  const int64_t rows = rows_ / grid_.down;
  cairo_surface_t* coverage = cairo_image_surface_create(CAIRO_FORMAT_A8, int(width_), int(rows));
  if (cairo_surface_status(coverage) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(coverage);
    return false;
  }
  cairo_surface_flush(coverage);
  uint8_t* data = cairo_image_surface_get_data(coverage);
  const int stride = cairo_image_surface_get_stride(coverage);
  const int32_t perWord = 64 / grid_.across, total = grid_.across * grid_.down;
  const uint64_t field = grid_.across == 64 ? ~uint64_t(0) : (uint64_t(1) << grid_.across) - 1;
  for (int64_t y = 0; y < rows; ++y) {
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
  cairo_surface_mark_dirty(coverage);
  cairo_mask_surface(cr, coverage, double(left_), double(top_));
  cairo_surface_destroy(coverage);
  return true;
}

void SampleMask::AddToPath(cairo_t* cr) const {
  for (int64_t r = 0; r < rows_; ++r) {
    const uint64_t* row = &bits_[size_t(r * words_)];
    int64_t x = 0;
    while (x < samples_) {
      x = Next(row, x, true);
      if (x >= samples_) break;
      const int64_t end = std::min(Next(row, x, false), samples_);
      cairo_rectangle(cr, double(left_ + x), double(top_ + r), double(end - x), 1);
      x = end;
    }
  }
}

// The rows of samples whose centres lie in [y0, y1]; false when none does.
bool SampleMask::Rows(double y0, double y1, int64_t* first, int64_t* last) const {
  const double f = std::ceil((y0 - double(top_)) * grid_.down - 0.5);
  const double l = std::floor((y1 - double(top_)) * grid_.down - 0.5);
  if (!(f <= l) || l < 0 || f >= double(rows_)) return false;
  *first = std::max<int64_t>(0, int64_t(f));
  *last = std::min<int64_t>(rows_ - 1, int64_t(l));
  return true;
}

SampleMask::Band SampleMask::Slab(double c, double m, double s0, double s1) {
  if (c == 0) return {-HUGE_VAL, HUGE_VAL, 0};
  return c > 0 ? Band{s0 / c, s1 / c, -m / c} : Band{s1 / c, s0 / c, -m / c};
}

// The rows [first, last] of a rectangle at x0 + the bands, y0 the first
// row's offset.
void SampleMask::Spans(int64_t first, int64_t last, double x0, const Band& across, const Band& along, double y0) {
  const double step = 1.0 / grid_.down;
  double y = y0;
  for (int64_t r = first; r <= last; ++r, y += step) {
    const double lo = std::max(across.lo + across.slope * y, along.lo + along.slope * y);
    const double hi = std::min(across.hi + across.slope * y, along.hi + along.slope * y);
    Span(r, x0 + lo, x0 + hi);
  }
  Worked(last - first + 1);
}

// row(r) for the rows [first, last] of a shape within x0 to x1, but those
// in tiles that are full.
template <typename Row>
void SampleMask::EachTile(int64_t first, int64_t last, double x0, double x1, Row&& row) {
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
bool SampleMask::Full(int64_t r, double x0, double x1) const {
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
void SampleMask::Worked(int64_t rows) {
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

// Sets the samples of row r whose centres lie in [x0, x1).
void SampleMask::Span(int64_t r, double x0, double x1) {
  const double scale = grid_.across, limit = double(samples_);
  // The first sample at or after each end: ceil(v) for v in (0, limit).
  auto sample = [limit](double v) -> int64_t {
    if (!(v > 0)) return 0;
    if (v >= limit) return int64_t(limit);
    const int64_t i = int64_t(v);
    return i + (double(i) < v);
  };
  SetSamples(r, sample((x0 - double(left_)) * scale - 0.5), sample((x1 - double(left_)) * scale - 0.5));
}

// Sets the samples [begin, end) of row r.
void SampleMask::SetSamples(int64_t r, int64_t begin, int64_t end) {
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

int64_t SampleMask::Next(const uint64_t* row, int64_t x, bool set) const {
  int64_t w = x / 64;
  if (w >= words_) return words_ * 64;
  uint64_t word = (set ? row[w] : ~row[w]) & (~uint64_t(0) << (x % 64));
  while (word == 0) {
    if (++w == words_) return words_ * 64;
    word = set ? row[w] : ~row[w];
  }
  return w * 64 + std::countr_zero(word);
}
