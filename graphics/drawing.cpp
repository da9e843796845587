// The drawing layer on Cairo, its text apart (drawingtext.cpp). Pixel
// rules: a 1-pixel solid line is filled as runs of whole pixels, one per step
// along its major axis and never its end pixel, since Cairo's unantialiased
// fill thresholds the coverage of the whole path and two close edges would
// otherwise fill the pixel between them; wider and dashed pens are Cairo
// strokes; nothing is antialiased but text. A smooth context strokes and
// fills slanted shapes and ellipses antialiased on the same pixel centres,
// and keeps the exact rules for shapes of horizontal and vertical edges.
#include "graphics/drawing.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "graphics/drawingmask.h"
#include "graphics/drawingstroke.h"

namespace {

// A picture blitted row by row holds at most this many pixels and rows, and
// is drawn in pieces at most this wide.
constexpr int64_t kImagePixels = int64_t{1} << 24;
constexpr int64_t kImageRows = 4096;
constexpr int32_t kImagePiece = 4096;
// Pictures open side by side at most.
constexpr size_t kOpenImages = 2;

// Pixel rectangles the rasteriser cannot round either way.
struct PixelBox {
  int64_t left, top, right, bottom;  // right and bottom exclusive
};

// floor(n / d) for d > 0.
int64_t FloorDiv(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }

// The pixels of a 1-pixel line from a to b, b's own pixel left out: one per
// step along the major axis, the one whose centre lies nearest the line (ties
// toward +infinity). Only the steps inside `area` are walked, so a long line
// costs no more than the area is wide.
class LineWalk {
 public:
  // False when no step of the line lies inside the area.
  bool Start(DrawPoint a, DrawPoint b, const PixelBox& area) {
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    if (dx == 0 && dy == 0) return false;
    xMajor = std::abs(dx) >= std::abs(dy);
    // (u, v) = (major, minor) coordinates.
    u0_ = xMajor ? a.x : a.y, v0_ = xMajor ? a.y : a.x;
    const int64_t du = xMajor ? dx : dy, dv = xMajor ? dy : dx;
    step_ = du > 0 ? 1 : -1;
    const int64_t n = std::abs(du);
    const int64_t lo = xMajor ? area.left : area.top, hi = xMajor ? area.right : area.bottom;  // hi exclusive
    vlo = xMajor ? area.top : area.left, vhi = xMajor ? area.bottom : area.right;
    // Steps k in [k0, k1) put u = u0 + step * k inside [lo, hi).
    k0 = std::max<int64_t>(step_ > 0 ? lo - u0_ : u0_ - (hi - 1), 0);
    k1 = std::min<int64_t>(step_ > 0 ? hi - u0_ : u0_ - lo + 1, n);
    if (k1 <= k0) return false;
    // A line wholly above or below the area (a strip of it) has nothing to walk.
    if (std::max(v0_, v0_ + dv) < vlo || std::min(v0_, v0_ + dv) >= vhi) return false;
    // The minor coordinate of step k is v0 + floor((2 k dv + n) / 2n); the
    // numerator's remainder is carried from step to step instead of divided,
    // and since |dv| <= n the quotient moves by at most one a step.
    whole_ = 2 * n, rise_ = 2 * dv;
    const int64_t numerator = 2 * k0 * dv + n;
    v = v0_ + FloorDiv(numerator, whole_);
    rest_ = numerator - (v - v0_) * whole_;
    return true;
  }
  // To the minor coordinate of the next step. The remainder moves one way
  // only, so one carry, taken without a branch: a line at any slope carries
  // at no pattern a predictor could learn, and the carry is the chain each
  // step waits on.
  void Step() {
    rest_ += rise_;
    if (rise_ >= 0) {
      const int64_t carried = rest_ - whole_;
      const bool up = carried >= 0;
      v += up;
      rest_ = up ? carried : rest_;
    } else {
      const int64_t carried = rest_ + whole_;
      const bool down = rest_ < 0;
      v -= down;
      rest_ = down ? carried : rest_;
    }
  }
  int64_t U(int64_t k) const { return u0_ + step_ * k; }
  // The least major coordinate of the steps [kFirst, kLast].
  int64_t Least(int64_t kFirst, int64_t kLast) const { return U(step_ > 0 ? kFirst : kLast); }

  bool xMajor = false;
  int64_t k0 = 0, k1 = 0;    // the steps inside the area
  int64_t vlo = 0, vhi = 0;  // the area's minor range, vhi exclusive
  int64_t v = 0;             // the minor coordinate of the step reached

 private:
  int64_t u0_ = 0, v0_ = 0, step_ = 1, whole_ = 0, rise_ = 0, rest_ = 0;
};

// The line's pixels handed to emit(xMajor, first, length, v) as runs of
// whole pixels along the major axis from `first`, at minor coordinate v.
template <typename Emit>
void WalkLinePixels(DrawPoint a, DrawPoint b, const PixelBox& area, Emit&& emit) {
  LineWalk w;
  if (!w.Start(a, b, area)) return;
  auto run = [&](int64_t kFirst, int64_t kLast, int64_t v) {
    if (v < w.vlo || v >= w.vhi) return;
    emit(w.xMajor, w.Least(kFirst, kLast), kLast - kFirst + 1, v);
  };
  int64_t runStart = w.k0, runV = w.v;
  for (int64_t k = w.k0 + 1; k < w.k1; ++k) {
    w.Step();
    if (w.v != runV) {
      run(runStart, k - 1, runV);
      runStart = k, runV = w.v;
    }
  }
  run(runStart, w.k1 - 1, runV);
}

// The same pixels one by one, set(x, y): a line through a mask, where a run
// of a pixel or two, as a curve through random points has, costs more to
// find than its pixels cost to set.
template <typename Set>
void WalkLinePoints(DrawPoint a, DrawPoint b, const PixelBox& area, Set&& set) {
  LineWalk w;
  if (!w.Start(a, b, area)) return;
  for (int64_t k = w.k0; k < w.k1; ++k, w.Step()) {
    if (w.v >= w.vlo && w.v < w.vhi) {
      if (w.xMajor) {
        set(w.U(k), w.v);
      } else {
        set(w.v, w.U(k));
      }
    }
  }
}

// Whether every edge, the closing one of a closed path too, is horizontal or
// vertical: such a shape covers whole pixels without antialiasing.
bool AxisAligned(const DrawPoint* p, size_t count, bool closed) {
  for (size_t i = 1; i < count + (closed ? 1 : 0); ++i) {
    const DrawPoint& a = p[i - 1];
    const DrawPoint& b = p[i % count];
    if (a.x != b.x && a.y != b.y) return false;
  }
  return true;
}

}  // namespace

// The points of an open line that decide its pixels, taken one by one:
// of each run of points in one pixel column, then in one row, at most
// kKeptPerRun. The pixels of the line through them are those of the line
// through all.
class DrawingContext::DecidingPoints {
 public:
  // Starts a line whose points go on at the end of `out`.
  void Begin(std::vector<DrawPoint>* out);
  void Add(DrawPoint point) { columns_.Add(point); }
  // The last runs' points.
  void End();

 private:
  // The first two, the lowest, the highest and the last two points of a run.
  static constexpr int kKeptPerRun = 6;
  struct Indexed {
    int64_t index;  // within the run
    DrawPoint point;
  };
  struct Stage {
    bool rows = false;
    Stage* next = nullptr;                  // the row stage after the column stage
    std::vector<DrawPoint>* out = nullptr;  // the row stage's points
    size_t start = 0;                       // where this line's points start in out
    int64_t count = 0;                      // points of the open run
    DrawPoint first[kKeptPerRun] = {};
    Indexed low{}, high{}, beforeLast{}, last{};
    int32_t Along(DrawPoint q) const { return rows ? q.y : q.x; }
    int32_t Across(DrawPoint q) const { return rows ? q.x : q.y; }
    void Add(DrawPoint q);
    void Flush();
    void Emit(DrawPoint q);
  };
  Stage columns_, rows_;
};

// Of a run of consecutive points in one pixel column (one row for the row
// stage) every segment is vertical (horizontal), so the run covers the span
// from its lowest to its highest point: with whole pixels all of it except
// the last point when that alone lies beyond all the others, with a stroke
// the same band whatever the order, since reversals on one line add no join
// area. Of a run, the first occurrences of the lowest and the highest point
// keep the span and that rule; the first two and the last two points keep
// the joins with the neighbouring columns as they were. A dense curve keeps
// at most six points a column, whatever its length, and the points pass
// through without being stored.
void DrawingContext::DecidingPoints::Stage::Add(DrawPoint q) {
  // Repeated points add nothing to the path.
  if (count > 0 && q == last.point) return;
  if (count > 0 && Along(q) != Along(first[0])) Flush();
  const Indexed at{count, q};
  if (count < kKeptPerRun) first[count] = q;
  if (count == 0 || Across(q) < Across(low.point)) low = at;
  if (count == 0 || Across(q) > Across(high.point)) high = at;
  beforeLast = last;
  last = at;
  ++count;
}

void DrawingContext::DecidingPoints::Stage::Flush() {
  if (count <= kKeptPerRun) {
    for (int64_t i = 0; i < count; ++i) Emit(first[i]);
  } else {
    Indexed keep[] = {{0, first[0]}, {1, first[1]}, low, high, beforeLast, last};
    static_assert(std::size(keep) == kKeptPerRun);
    std::sort(std::begin(keep), std::end(keep), [](const Indexed& a, const Indexed& b) { return a.index < b.index; });
    for (int k = 0; k < kKeptPerRun; ++k) {
      if (k == 0 || keep[k].index != keep[k - 1].index) Emit(keep[k].point);
    }
  }
  count = 0;
}

void DrawingContext::DecidingPoints::Stage::Emit(DrawPoint q) {
  if (next != nullptr) {
    next->Add(q);
  } else if (out->size() == start || out->back() != q) {
    out->push_back(q);
  }
}

void DrawingContext::DecidingPoints::Begin(std::vector<DrawPoint>* out) {
  columns_ = {false, &rows_, nullptr};
  rows_ = {true, nullptr, out, out->size()};
}

void DrawingContext::DecidingPoints::End() {
  columns_.Flush();
  rows_.Flush();
}

namespace {

// Whether user space is device space moved by whole pixels, so that a
// rectangle on whole user pixels clips on whole device pixels.
bool StraightOnPixels(cairo_t* cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  return m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 && m.x0 == std::trunc(m.x0) && m.y0 == std::trunc(m.y0);
}

// Whether x never turns back along the points: then bands of columns cut the
// line into pieces that meet only at their ends.
bool MonotoneAcross(const DrawPoint* p, size_t count) {
  bool up = false, down = false;
  for (size_t i = 1; i < count; ++i) {
    up |= p[i].x > p[i - 1].x;
    down |= p[i].x < p[i - 1].x;
  }
  return !(up && down);
}

// Antialiasing for the drawing operations of one scope.
class Antialiased {
 public:
  Antialiased(cairo_t* cr, bool on) : cr_(on ? cr : nullptr) {
    if (cr_ != nullptr) cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
  }
  ~Antialiased() {
    if (cr_ != nullptr) cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  }
  Antialiased(const Antialiased&) = delete;
  Antialiased& operator=(const Antialiased&) = delete;

 private:
  cairo_t* cr_;
};

// Dash lengths in pixels of the cosmetic pens.
void SetDash(cairo_t* cr, PenDash dash) {
  static const double kDash[] = {18, 6};
  static const double kDot[] = {3, 3};
  static const double kDashDot[] = {9, 6, 3, 6};
  switch (dash) {
    case PenDash::kSolid:
      cairo_set_dash(cr, nullptr, 0, 0);
      break;
    case PenDash::kDash:
      cairo_set_dash(cr, kDash, 2, 0);
      break;
    case PenDash::kDot:
      cairo_set_dash(cr, kDot, 2, 0);
      break;
    case PenDash::kDashDot:
      cairo_set_dash(cr, kDashDot, 4, 0);
      break;
  }
}

}  // namespace

DrawingContext::Scratch::Scratch() : deciding(std::make_unique<DecidingPoints>()) {}

DrawingContext::Scratch::~Scratch() = default;

void DrawingContext::Scratch::Reduce(const DrawPoint* p, size_t count) {
  kept.clear();
  deciding->Begin(&kept);
  for (size_t i = 0; i < count; ++i) deciding->Add(p[i]);
  deciding->End();
}

DrawingContext::DrawingContext(cairo_surface_t* surface) : cr_(cairo_create(surface)) {
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
}

DrawingContext::~DrawingContext() {
  FinishPieces();
  cairo_destroy(cr_);
}

void DrawingContext::Save() {
  FinishPieces();
  cairo_save(cr_);
  saved_.push_back({font_, textColour_});
}

void DrawingContext::Restore() {
  FinishPieces();
  if (saved_.empty()) return;
  cairo_restore(cr_);
  font_ = saved_.back().font;
  textColour_ = saved_.back().textColour;
  saved_.pop_back();
}

void DrawingContext::ClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  FinishPieces();
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, left, top, double(right) - left, double(bottom) - top);
  cairo_clip(cr_);
}

void DrawingContext::SetSource(RgbColour c) {
  cairo_set_source_rgb(cr_, c.red / 255.0, c.green / 255.0, c.blue / 255.0);
}

void DrawingContext::Outline(const DrawPoint* p, size_t count, bool closed, bool decided) {
  if (count < 2) return;
  cairo_new_path(cr_);
  SetSource(pen_.colour);
  const bool smooth = smooth_ && !AxisAligned(p, count, closed);
  const bool solid = pen_.dash == PenDash::kSolid;
  // A dash pattern runs along the whole length, so only a solid pen may drop points.
  const bool reduced = reduce_ && solid && !closed && (decided || count > kDenseRun);
  if (reduced && !decided) {
    scratch_.Reduce(p, count);
    p = scratch_.kept.data();
    count = scratch_.kept.size();
  }
  if (count < 2) return;
  const PointRun whole = {0, count};
  if (!smooth && pen_.width <= 1 && solid) {
    FillPixels(p, &whole, 1, closed, reduce_ && count > kDenseRun);
    return;
  }
  // A long line that crosses itself over and over, as a curve that doubles
  // back does, goes through a mask of samples: Cairo's rasteriser would
  // cost its edges times the edges they cross.
  if (reduced && StraightOnPixels(cr_) && CrossesItselfOften(p, &whole, 1, kCrossings) &&
      StrokeThroughMask(cr_, p, &whole, 1, PenOutline(std::max(pen_.width, 1), smooth),
                        smooth ? kSmoothSamples : kCentreSample, &scratch_.mask)) {
    ++maskedLines_;
    return;
  }
  // Long lines whose x never turns back are drawn in bands of columns.
  // Cairo's unantialiased stroke of a line that overlaps itself a lot leaves
  // out a few pixels that the bands, overlapping less, would draw: the
  // pictures of files keep the whole line's.
  const bool banded = smooth && reduced && count > 2 * kBandPoints && StraightOnPixels(cr_) && MonotoneAcross(p, count);
  Stroke(p, count, closed, smooth, banded);
}

void DrawingContext::FillPixels(const DrawPoint* p, const PointRun* runs, size_t count, bool closed, bool masked) {
  double x0, y0, x1, y1;
  cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
  const PixelBox area = {int64_t(std::floor(x0)) - 1, int64_t(std::floor(y0)) - 1, int64_t(std::ceil(x1)) + 1,
                         int64_t(std::ceil(y1)) + 1};
  // Each segment of the runs, and the closing one of a closed line.
  auto walk = [&](auto&& segment) {
    for (size_t k = 0; k < count; ++k) {
      for (size_t i = runs[k].begin + 1; i < runs[k].end; ++i) segment(p[i - 1], p[i]);
    }
    if (closed) segment(p[runs[0].end - 1], p[runs[0].begin]);
  };
  // Whole pixels only, so overlapping runs cannot add up to more pixels.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
  if (!masked) {
    cairo_new_path(cr_);
    auto rectangle = [this](bool xMajor, int64_t u, int64_t length, int64_t v) {
      if (xMajor) {
        cairo_rectangle(cr_, double(u), double(v), double(length), 1);
      } else {
        cairo_rectangle(cr_, double(v), double(u), 1, double(length));
      }
    };
    walk([&](DrawPoint a, DrawPoint b) { WalkLinePixels(a, b, area, rectangle); });
    cairo_fill(cr_);
    return;
  }
  // A line's pixels lie within its points' box.
  PixelBox box = {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  for (size_t k = 0; k < count; ++k) {
    for (size_t i = runs[k].begin; i < runs[k].end; ++i) {
      box.left = std::min<int64_t>(box.left, p[i].x), box.right = std::max<int64_t>(box.right, p[i].x);
      box.top = std::min<int64_t>(box.top, p[i].y), box.bottom = std::max<int64_t>(box.bottom, p[i].y);
    }
  }
  box = {std::max(box.left, area.left), std::max(box.top, area.top), std::min(box.right + 1, area.right),
         std::min(box.bottom + 1, area.bottom)};
  if (box.left >= box.right || box.top >= box.bottom) return;
  SampleMask mask(&scratch_.mask, box.left, box.right - box.left, kCentreSample);
  auto fill = [&](SampleMask& m) {
    const PixelBox strip = {box.left, m.top(), box.right, m.bottom()};
    auto set = m.PixelSetter();
    walk([&](DrawPoint a, DrawPoint b) { WalkLinePoints(a, b, strip, set); });
  };
  auto paint = [this](const SampleMask& m) {
    cairo_new_path(cr_);
    m.AddToPath(cr_);
    cairo_fill(cr_);
    return true;
  };
  mask.InStrips(box.top, box.bottom, fill, paint);
  ++maskedLines_;
}

void DrawingContext::Stroke(const DrawPoint* p, size_t count, bool closed, bool smooth, bool banded) {
  const bool solid = pen_.dash == PenDash::kSolid;
  const int32_t width = std::max(pen_.width, 1);
  const StrokeOutline outline = PenOutline(width, smooth);
  // A dashed or closed line keeps its ends where they are.
  const bool trimmed = outline.trimmed && solid && !closed;
  // A dense curve repeats its pixels many times over; a repeated point adds
  // nothing to the path.
  size_t end = count - 1;
  while (end > 0 && p[end] == p[end - 1]) --end;
  // Points from..to (whole-line indices) into the path.
  auto addPath = [&](size_t from, size_t to) {
    cairo_new_path(cr_);
    for (size_t i = from; i <= to; ++i) {
      if (i > from && p[i] == p[i - 1]) continue;
      double x = p[i].x, y = p[i].y;
      if (trimmed && i == 0) {
        size_t next = 1;
        while (p[next] == p[0]) ++next;  // a slanted line has another point
        HalfPixelBack(p[0], p[0], p[next], &x, &y);
      } else if (trimmed && i == end) {
        HalfPixelBack(p[end], p[end - 1], p[end], &x, &y);
      }
      cairo_line_to(cr_, x + outline.offset, y + outline.offset);
    }
    if (closed) cairo_close_path(cr_);
  };
  SetDash(cr_, pen_.dash);
  cairo_set_line_width(cr_, width);
  cairo_set_line_cap(cr_, width > 1 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  // A thin antialiased curve's sharp turns would grow miter spikes; a bevel
  // differs from a round join by less than a pixel.
  cairo_set_line_join(cr_, width > 1 ? CAIRO_LINE_JOIN_ROUND : smooth ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER);
  {
    Antialiased aa(cr_, smooth);
    auto stroke = [&](size_t from, size_t to) {
      addPath(from, to);
      cairo_stroke(cr_);
    };
    if (banded) {
      DrawInBands(p, end, width, stroke);
    } else {
      stroke(0, end);
    }
  }
  cairo_set_dash(cr_, nullptr, 0, 0);
}

template <typename Draw>
void DrawingContext::DrawInBands(const DrawPoint* p, size_t end, int32_t width, Draw& draw) {
  // The rasteriser's cost grows faster than its edges where many of them cross
  // one row, as a dense curve's do: bands of a few pixel columns, each clipped
  // to its own columns and drawn with the points that reach them, draw every
  // pixel once, from the same outline as the whole line's.
  const bool rising = p[end].x >= p[0].x;
  const int64_t margin = width / 2 + 2;  // columns a point's stroke and joins can reach
  double top, bottom, left, right;
  cairo_clip_extents(cr_, &left, &top, &right, &bottom);
  size_t from = 0;
  while (from <= end) {
    size_t to = std::min(from + kBandPoints, end);
    while (to < end && p[to + 1].x == p[to].x) ++to;  // whole columns
    // The band's columns reach to the next band's first.
    const double first = from == 0 ? (rising ? left : right) : double(p[from].x) + (rising ? 0 : 1);
    const double next = to == end ? (rising ? right : left) : double(p[to + 1].x) + (rising ? 0 : 1);
    const double lo = std::min(first, next), hi = std::max(first, next);
    auto reaches = [&](size_t i) { return p[i].x >= lo - margin && p[i].x < hi + margin; };
    size_t a = from, b = to;
    while (a > 0 && reaches(a)) --a;
    while (b < end && reaches(b)) ++b;
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, std::floor(lo), top, std::floor(hi) - std::floor(lo), bottom - top);
    cairo_clip(cr_);
    draw(a, b);
    cairo_restore(cr_);
    from = to + 1;
  }
}

void DrawingContext::Polyline(const DrawPoint* points, size_t count) {
  FinishPieces();
  Outline(points, count, false);
}

void DrawingContext::PointLine::Begin(const Pen& with, bool reduce) {
  points.clear();
  runs.clear();
  open = true;
  pen = with;
  reduced = reduce;
  runStart = 0;
  runStarted = false;
}

void DrawingContext::PointLine::Add(DrawPoint point, DecidingPoints* deciding) {
  if (!open) return;
  if (!runStarted) {
    runStart = points.size();
    runStarted = true;
    if (reduced) deciding->Begin(&points);
  }
  if (reduced) {
    deciding->Add(point);
  } else {
    points.push_back(point);
  }
  back = point;
}

void DrawingContext::PointLine::CloseRun(DecidingPoints* deciding) {
  if (!runStarted) return;
  if (reduced) deciding->End();
  runs.push_back({runStart, points.size()});
  runStarted = false;
}

bool DrawingContext::PointLine::Finish(DecidingPoints* deciding) {
  if (!open) return false;
  CloseRun(deciding);
  open = false;
  return true;
}

void DrawingContext::Pieces::AddOutline(const double* px, const double* py, size_t count, const Pen& withPen,
                                        const Brush& withBrush) {
  if (x.empty()) pen = withPen, brush = withBrush;
  x.insert(x.end(), px, px + count);
  y.insert(y.end(), py, py + count);
}

bool DrawingContext::Pieces::Finish(Pieces* into) {
  open = false;
  if (x.empty()) return false;
  into->x = std::move(x), into->y = std::move(y);
  into->pen = pen, into->brush = brush;
  x.clear(), y.clear();
  return true;
}

void DrawingContext::BeginLine() {
  FinishPieces();
  line_.Begin(pen_, reduce_ && pen_.dash == PenDash::kSolid);
}

void DrawingContext::AddLinePoint(DrawPoint point) { line_.Add(point, scratch_.deciding.get()); }

void DrawingContext::BreakLine() { line_.CloseRun(scratch_.deciding.get()); }

void DrawingContext::EndLine() {
  if (!line_.Finish(scratch_.deciding.get())) return;
  const Pen pen = pen_;
  pen_ = line_.pen;
  OutlineRuns();
  pen_ = pen;
}

DrawingContext::RunKind DrawingContext::KindOf(const DrawPoint* p, size_t count) const {
  const bool smooth = smooth_ && !AxisAligned(p, count, false);
  if (!smooth && pen_.width <= 1) return RunKind::kPixels;
  return smooth ? RunKind::kSmoothStroke : RunKind::kSharpStroke;
}

void DrawingContext::OutlineRuns() {
  const std::vector<PointRun>& runs = line_.runs;
  const bool reduced = line_.reduced;
  const DrawPoint* p = line_.points.data();
  if (runs.size() == 1) {
    Outline(p + runs[0].begin, runs[0].end - runs[0].begin, false, reduced);
    return;
  }
  auto each = [&](const std::vector<PointRun>& some) {
    for (const PointRun& r : some) Outline(p + r.begin, r.end - r.begin, false, reduced);
  };
  // A dash pattern starts again at each run; a line short enough to draw
  // directly has nothing to gain from a mask.
  size_t points = 0;
  for (const PointRun& r : runs) points += r.end - r.begin;
  if (!reduced || points <= kDenseRun) {
    each(runs);
    return;
  }
  // The runs each as they would be drawn alone, the same kinds together: the
  // whole pixels of those without antialiasing in one mask, and the stroked
  // ones in one more for smooth and for sharp if they cross themselves
  // often. A mask of a line with gaps costs what the line without them would.
  cairo_new_path(cr_);
  SetSource(pen_.colour);
  std::vector<PointRun>& grouped = scratch_.grouped;
  auto group = [&](RunKind kind) {
    grouped.clear();
    for (const PointRun& r : runs) {
      if (r.end - r.begin >= 2 && KindOf(p + r.begin, r.end - r.begin) == kind) grouped.push_back(r);
    }
    return grouped.size();
  };
  if (size_t n = group(RunKind::kPixels); n > 0) {
    size_t inGroup = 0;
    for (const PointRun& r : grouped) inGroup += r.end - r.begin;
    FillPixels(p, grouped.data(), n, false, inGroup > kDenseRun);
  }
  for (RunKind kind : {RunKind::kSharpStroke, RunKind::kSmoothStroke}) {
    const size_t n = group(kind);
    if (n == 0) continue;
    const bool smooth = kind == RunKind::kSmoothStroke;
    if (StraightOnPixels(cr_) && CrossesItselfOften(p, grouped.data(), n, kCrossings) &&
        StrokeThroughMask(cr_, p, grouped.data(), n, PenOutline(std::max(pen_.width, 1), smooth),
                          smooth ? kSmoothSamples : kCentreSample, &scratch_.mask)) {
      ++maskedLines_;
      continue;
    }
    each(grouped);
  }
}

void DrawingContext::FinishPieces() {
  FinishImages();
  pieces_.open = false;
  EndLine();
  Pieces outline;
  if (!pieces_.Finish(&outline)) return;
  const Pen pen = pen_;
  const Brush brush = brush_;
  pen_ = outline.pen, brush_ = outline.brush;
  Polygon(outline.x.data(), outline.y.data(), outline.x.size());
  pen_ = pen, brush_ = brush;
}

void DrawingContext::AddOutlinePoints(const double* x, const double* y, size_t count) {
  pieces_.AddOutline(x, y, count, pen_, brush_);
}

void DrawingContext::BeginUnitScaleAbout(int32_t x, int32_t y) {
  FinishPieces();
  cairo_save(cr_);
  cairo_translate(cr_, x + 0.5, y + 0.5);
  cairo_scale(cr_, unitScale_, unitScale_);
  cairo_translate(cr_, -0.5, -0.5);
}

void DrawingContext::EndUnitScale() {
  FinishPieces();
  cairo_restore(cr_);
}

void DrawingContext::Polygon(const DrawPoint* p, size_t count) {
  FinishPieces();
  if (count == 0) return;
  if (brush_.solid && count >= 3) {
    cairo_new_path(cr_);
    for (size_t i = 0; i < count; ++i) cairo_line_to(cr_, p[i].x + 0.5, p[i].y + 0.5);
    cairo_close_path(cr_);
    SetSource(brush_.colour);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    Antialiased aa(cr_, smooth_ && !AxisAligned(p, count, true));
    cairo_fill(cr_);
  }
  Outline(p, count, true);
}

void DrawingContext::Polygon(const double* x, const double* y, size_t count) {
  struct P {
    double x, y;
  };
  std::vector<P> poly;
  for (size_t i = 0; i < count; ++i) {
    if (std::isfinite(x[i]) && std::isfinite(y[i])) poly.push_back({x[i], y[i]});
  }
  for (int edge = 0; edge < 4 && !poly.empty(); ++edge) {
    auto value = [edge](const P& p) {
      double v = edge < 2 ? p.x : p.y;
      return edge % 2 == 0 ? v + kFarPixel : kFarPixel - v;  // >= 0 inside
    };
    std::vector<P> out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const P& a = poly[i];
      const P& b = poly[(i + 1) % poly.size()];
      double va = value(a), vb = value(b);
      if (va >= 0) out.push_back(a);
      if ((va >= 0) != (vb >= 0)) {
        double t = va / (va - vb);
        out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
      }
    }
    poly.swap(out);
  }
  std::vector<DrawPoint> points;
  points.reserve(poly.size());
  auto clamped = [](double v) { return static_cast<int32_t>(std::fmax(-kFarPixel, std::fmin(kFarPixel, v))); };
  for (const P& p : poly) points.push_back({clamped(p.x), clamped(p.y)});
  Polygon(points.data(), points.size());
}

void DrawingContext::Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  FinishPieces();
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  // A zero scale would leave the Cairo context in an error state for good.
  if (left == right || top == bottom) return;
  double cx = (double(left) + right) / 2 + 0.5, cy = (double(top) + bottom) / 2 + 0.5;
  double rx = (double(right) - left) / 2, ry = (double(bottom) - top) / 2;
  auto path = [&] {
    cairo_new_path(cr_);
    cairo_save(cr_);
    cairo_translate(cr_, cx, cy);
    cairo_scale(cr_, rx, ry);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_close_path(cr_);
    cairo_restore(cr_);
  };
  Antialiased aa(cr_, smooth_);
  if (brush_.solid) {
    path();
    SetSource(brush_.colour);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr_);
  }
  path();
  SetSource(pen_.colour);
  SetDash(cr_, pen_.dash);
  cairo_set_line_width(cr_, std::max(pen_.width, 1));
  cairo_stroke(cr_);
  cairo_set_dash(cr_, nullptr, 0, 0);
}

void DrawingContext::FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, RgbColour colour) {
  FinishPieces();
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, left, top, double(right) - left, double(bottom) - top);
  SetSource(colour);
  cairo_fill(cr_);
}

void DrawingContext::FocusRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  FinishPieces();
  cairo_surface_t* surface = cairo_get_target(cr_);
  if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return;
  cairo_format_t format = cairo_image_surface_get_format(surface);
  if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) return;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (left == right || top == bottom) return;
  double cx0, cy0, cx1, cy1;
  cairo_clip_extents(cr_, &cx0, &cy0, &cx1, &cy1);
  int64_t x0 = std::max<int64_t>(0, int64_t(cx0)), y0 = std::max<int64_t>(0, int64_t(cy0));
  int64_t x1 = std::min<int64_t>(cairo_image_surface_get_width(surface), int64_t(cx1));
  int64_t y1 = std::min<int64_t>(cairo_image_surface_get_height(surface), int64_t(cy1));
  cairo_surface_flush(surface);
  uint8_t* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  // Premultiplied colour c becomes alpha - c, which undoes itself.
  auto invert = [&](int64_t x, int64_t y) {
    if ((x - left + y - top) % 2 != 0 || x < x0 || x >= x1 || y < y0 || y >= y1) return;
    uint32_t* p = reinterpret_cast<uint32_t*>(data + y * stride) + x;
    uint32_t a = format == CAIRO_FORMAT_RGB24 ? 0xFF : *p >> 24;
    uint32_t r = a - ((*p >> 16) & 0xFF), g = a - ((*p >> 8) & 0xFF), b = a - (*p & 0xFF);
    *p = (*p & 0xFF000000u) | (r << 16) | (g << 8) | b;
  };
  int64_t l = left, t = top, r = int64_t(right) - 1, b = int64_t(bottom) - 1;
  // Each pixel of the outline once, so that a corner is not inverted twice.
  for (int64_t x = std::max(l, x0); x <= std::min(r, x1 - 1); ++x) {
    invert(x, t);
    if (b != t) invert(x, b);
  }
  for (int64_t y = std::max(t + 1, y0); y <= std::min(b - 1, y1 - 1); ++y) {
    invert(l, y);
    if (r != l) invert(r, y);
  }
  cairo_surface_mark_dirty(surface);
}

void DrawingContext::BlitRgbRow(int32_t x, int32_t y, const uint8_t* rgb, int32_t width, int32_t rows) {
  if (width <= 0 || rows <= 0) {
    FinishPieces();
    return;
  }
  // Only what the clip lets through is kept: a picture far larger than the
  // view costs what the view holds.
  double cx0, cy0, cx1, cy1;
  cairo_clip_extents(cr_, &cx0, &cy0, &cx1, &cy1);
  const int64_t x0 = std::max<int64_t>(x, int64_t(std::floor(cx0)));
  const int64_t y0 = std::max<int64_t>(y, int64_t(std::floor(cy0)));
  const int64_t x1 = std::min(int64_t(x) + width, int64_t(std::ceil(cx1)));
  const int64_t y1 = std::min(int64_t(y) + rows, int64_t(std::ceil(cy1)));
  if (x1 <= x0 || y1 <= y0) return;
  if (x0 != x || x1 - x0 != width || y0 != y || y1 - y0 != rows) {
    BlitRgbRow(int32_t(x0), int32_t(y0), rgb + 3 * (x0 - x), int32_t(x1 - x0), int32_t(y1 - y0));
    return;
  }
  // A picture holds a bounded number of pixels; rows beyond them start the next.
  const int64_t most = std::clamp<int64_t>(kImagePixels / width, 1, kImageRows);
  if (rows > most) {
    for (int64_t done = 0; done < rows; done += most) {
      const int64_t top = int64_t(y) + done;
      if (top > std::numeric_limits<int32_t>::max()) break;
      BlitRgbRow(x, int32_t(top), rgb, width, int32_t(std::min<int64_t>(most, rows - done)));
    }
    return;
  }
  const int64_t top = y, bottom = int64_t(y) + rows, right = int64_t(x) + width;
  // Nothing else may have come between: a line or outline left open since
  // would be drawn under rows given after it.
  bool finish = line_.open || pieces_.open || !pieces_.x.empty();
  OpenImage* joined = nullptr;
  int step = 0;
  for (OpenImage& m : images_) {
    if (x < int64_t(m.left) + m.width && m.left < right && top < m.bottom && m.top < bottom) finish = true;
    if (m.left != x || m.width != width || m.rows() + rows > most) continue;
    if (m.step >= 0 && top == m.bottom) joined = &m, step = 1;
    if (m.step <= 0 && bottom == m.top) joined = &m, step = -1;
  }
  if (finish || (joined == nullptr && images_.size() >= kOpenImages)) {
    FinishPieces();
    joined = nullptr;
  }
  if (joined == nullptr) {
    joined = &images_.emplace_back();
    joined->left = x, joined->width = width, joined->top = top, joined->bottom = bottom;
  } else {
    joined->step = step;
    (step > 0 ? joined->bottom : joined->top) = step > 0 ? bottom : top;
  }
  std::vector<uint32_t>& pixels = joined->pixels;
  const size_t at = pixels.size();
  pixels.resize(at + size_t(rows) * size_t(width));
  uint32_t* px = pixels.data() + at;
  for (int32_t i = 0; i < width; ++i) {
    px[i] = (uint32_t(rgb[3 * i]) << 16) | (uint32_t(rgb[3 * i + 1]) << 8) | rgb[3 * i + 2];
  }
  for (int32_t k = 1; k < rows; ++k) std::copy(px, px + width, px + size_t(k) * size_t(width));
}

void DrawingContext::FinishImages() {
  for (const OpenImage& m : images_) {
    const int64_t rows = m.rows();
    // Image surfaces are at most 32767 pixels wide, so wide pictures go in
    // pieces side by side; a picture's rows are bounded already.
    for (int32_t start = 0; start < m.width; start += kImagePiece) {
      const int32_t n = std::min(kImagePiece, m.width - start);
      cairo_surface_t* piece = cairo_image_surface_create(CAIRO_FORMAT_RGB24, n, int(rows));
      if (cairo_surface_status(piece) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(piece);
        break;
      }
      cairo_surface_flush(piece);
      uint8_t* data = cairo_image_surface_get_data(piece);
      const int stride = cairo_image_surface_get_stride(piece);
      // Rows given upwards come last first; the rows of one blit are alike.
      for (int64_t r = 0; r < rows; ++r) {
        const int64_t given = m.step < 0 ? rows - 1 - r : r;
        const uint32_t* from = m.pixels.data() + size_t(given) * size_t(m.width) + size_t(start);
        std::copy(from, from + n, reinterpret_cast<uint32_t*>(data + r * stride));
      }
      cairo_surface_mark_dirty(piece);
      // Painted through a clip rather than filled: a vector surface writes an
      // image element for that, and a pattern for a fill.
      const double left = double(m.left) + start;
      cairo_save(cr_);
      cairo_new_path(cr_);
      cairo_rectangle(cr_, left, double(m.top), n, double(rows));
      cairo_clip(cr_);
      cairo_set_source_surface(cr_, piece, left, double(m.top));
      cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
      cairo_paint(cr_);
      cairo_restore(cr_);
      cairo_surface_destroy(piece);
    }
  }
  images_.clear();
}
