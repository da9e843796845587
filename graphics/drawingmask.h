// The mask through which the drawing layer draws a long line: a bit for each
// sample of a grid over the pixels, set by the pieces of the line, and the
// pen's colour painted where they are set. Overlaps cost nothing more, so a
// curve that crosses the same pixels again and again costs its samples, not
// its segments times the pixels they cross. Internal to the drawing layer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct _cairo cairo_t;

// Samples a pixel holds, across and down; 1 x 1 samples its centre, which
// draws whole pixels as an unantialiased fill does.
struct SampleGrid {
  int32_t across;  // divides 64
  int32_t down;
};
inline constexpr SampleGrid kSmoothSamples = {8, 4};
inline constexpr SampleGrid kCentreSample = {1, 1};

struct MaskPoint {
  double x, y;
};

// The grid of samples over the pixel columns [left, left + width), a strip
// of pixel rows at a time. A tile (the pixels of one word across, kTileRows
// rows down) whose samples are all set is marked full, and a shape skips the
// rows of the tiles it crosses that are all full: once a dense curve has
// covered its pixels, further segments over them cost their tiles, not their
// samples.
class SampleMask {
 public:
  // `bits` is scratch kept between lines.
  SampleMask(std::vector<uint64_t>* bits, int64_t left, int64_t width, SampleGrid grid);

  // Sets, strip by strip over the pixel rows [top, bottom), the samples
  // fill(*this) sets, then paint(*this) draws them; a strip holds at most
  // kStripSamples samples. False as soon as a paint fails.
  template <typename Fill, typename Paint>
  bool InStrips(int64_t top, int64_t bottom, Fill&& fill, Paint&& paint) {
    const int64_t rows = std::max<int64_t>(1, kStripSamples / (width_ * grid_.across * grid_.down));
    for (int64_t strip = top; strip < bottom; strip += rows) {
      Start(strip, std::min(rows, bottom - strip));
      fill(*this);
      if (!paint(*this)) return false;
    }
    return true;
  }
  // The strip's pixel rows: [top(), bottom()).
  int64_t top() const { return top_; }
  int64_t bottom() const { return top_ + rows_ / grid_.down; }

  // With a 1 x 1 grid: set(x, y) sets the pixel (x, y), within the strip
  // and the columns. A long line sets its pixels one by one: the setter holds
  // copies of the strip's place, which its stores cannot alias, so they stay
  // in registers.
  auto PixelSetter() {
    return [bits = bits_.data(), left = left_, top = top_, words = words_](int64_t x, int64_t y) {
      const uint64_t s = uint64_t(x - left);
      bits[size_t((y - top) * words) + s / 64] |= uint64_t(1) << (s % 64);
    };
  }
  // A segment's rectangle from a to b, `half` to either side.
  void Rectangle(MaskPoint a, MaskPoint b, double half);
  void Triangle(MaskPoint a, MaskPoint b, MaskPoint c);
  void Disc(MaskPoint c, double radius);

  // Paints the context's source through the share of each pixel's samples
  // that are set; false when the strip's surface cannot be made.
  bool PaintCoverage(cairo_t* cr) const;
  // With a 1 x 1 grid: the set pixels into the path as one rectangle per
  // stretch of a row, for an unantialiased fill.
  void AddToPath(cairo_t* cr) const;

 private:
  // Samples a strip holds at most: 8 MB of bits.
  static constexpr int64_t kStripSamples = int64_t(1) << 26;
  // Pixel rows of a tile that is marked when all its samples are set.
  static constexpr int64_t kTileRows = 8;

  // Clears the mask for the pixel rows [top, top + rows).
  void Start(int64_t top, int64_t rows);
  double RowY(int64_t r) const { return double(top_) + (double(r) + 0.5) / grid_.down; }
  bool Rows(double y0, double y1, int64_t* first, int64_t* last) const;
  // The x with s0 <= x c + y m <= s1 at row offset y: lo + slope y to
  // hi + slope y; every x when c is 0.
  struct Band {
    double lo, hi, slope;
    // The least low and the greatest high end between row offsets y0 and y1.
    double Low(double y0, double y1) const { return lo + std::min(slope * y0, slope * y1); }
    double High(double y0, double y1) const { return hi + std::max(slope * y0, slope * y1); }
  };
  static Band Slab(double c, double m, double s0, double s1);
  void Spans(int64_t first, int64_t last, double x0, const Band& across, const Band& along, double y0);
  template <typename Row>
  void EachTile(int64_t first, int64_t last, double x0, double x1, Row&& row);
  bool Full(int64_t r, double x0, double x1) const;
  void Worked(int64_t rows);
  void Span(int64_t r, double x0, double x1);
  void SetSamples(int64_t r, int64_t begin, int64_t end);
  // The first bit of a row from sample x on that is set (set) or clear
  // (!set); past the row's words when there is none.
  int64_t Next(const uint64_t* row, int64_t x, bool set) const;

  std::vector<uint64_t>& bits_;
  int64_t left_, width_;
  SampleGrid grid_;
  int64_t samples_ = 0, words_ = 0;  // a row's
  int64_t top_ = 0, rows_ = 0;       // the strip's first pixel row; its rows of samples
  int64_t tileRows_ = 0;             // rows of samples a tile holds
  std::vector<uint8_t> full_;        // for each tile, whether all its samples are set
  int64_t work_ = 0;                 // rows of samples set since the tiles were last marked
};
