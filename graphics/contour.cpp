// contour and contour3: level lines of a matrix sampled on a regular grid,
// traced cell by cell with the higher values on the right of the direction
// of travel. Every level is traced twice, once to count its points so that
// the room is known before the first double is written, once to write.
#include <algorithm>
#include <cmath>

#include "corelib/corelib.h"
#include "graphics/plotargs.h"

namespace {

constexpr int32_t kCurveCode = 1;
constexpr int32_t kCurve3Code = 13;
constexpr int32_t kMaxLevels = 100;
constexpr int32_t kLevelColours[7] = {0, 1, 4, 5, 2, 3, 6};

// Flag bits per grid node (r, c): the vertical edge from (r, c) up to
// (r + 1, c) crossed moving right; any crossing of that vertical edge; any
// crossing of the horizontal edge from (r, c) to (r, c + 1).
constexpr uint8_t kRightward = 1;
constexpr uint8_t kVerticalSeen = 2;
constexpr uint8_t kHorizontalSeen = 4;

enum Side { kFromLeft = 0, kFromBelow = 1, kFromRight = 2, kFromAbove = 3 };

struct Grid {
  const double* z;
  int32_t m, n;
  double x0, y0, dx, dy;  // dx, dy: one column and one row in data units
  double At(int32_t r, int32_t c) const { return z[int64_t{r} * n + c]; }
};

// Where a line's points go; x == nullptr only counts them.
struct Sink {
  double* x = nullptr;
  double* y = nullptr;
  int64_t count = 0;
  void Add(double px, double py) {
    if (x != nullptr) {
      x[count] = px;
      y[count] = py;
    }
    ++count;
  }
};

// An edge of the grid: vertical from (r, c) to (r + 1, c), or horizontal
// from (r, c) to (r, c + 1).
struct Edge {
  bool vertical;
  int32_t r, c;
};

double Fraction(double a, double b, double level) {
  if (level == a || b == a) return 0;
  return (level - a) / (b - a);
}

void AddCrossing(const Grid& g, const Edge& e, double level, Sink* s) {
  if (e.vertical) {
    const double f = Fraction(g.At(e.r, e.c), g.At(e.r + 1, e.c), level);
    s->Add(g.x0 + g.dx * e.c, g.y0 + g.dy * (e.r + f));
  } else {
    const double f = Fraction(g.At(e.r, e.c), g.At(e.r, e.c + 1), level);
    s->Add(g.x0 + g.dx * (e.c + f), g.y0 + g.dy * e.r);
  }
}

// The edge a line enters cell (r, c) through.
Edge EntryEdge(int32_t r, int32_t c, int side) {
  switch (side) {
    case kFromLeft:
      return {true, r, c};
    case kFromBelow:
      return {false, r, c};
    case kFromRight:
      return {true, r, c + 1};
    default:
      return {false, r + 1, c};
  }
}

// The boundary, walked with the grid's inside on the right: the bottom row
// right to left, the left column up, the top row left to right, the right
// column down. Segment k runs from node k to node k + 1.
struct Boundary {
  int32_t m, n;
  int64_t Length() const { return 2 * int64_t{m - 1} + 2 * int64_t{n - 1}; }
  void Node(int64_t k, int32_t* r, int32_t* c) const {
    k %= Length();
    const int64_t b = n - 1, l = b + m - 1, t = l + n - 1;
    if (k < b) {
      *r = 0, *c = int32_t(n - 1 - k);
    } else if (k < l) {
      *r = int32_t(k - b), *c = 0;
    } else if (k < t) {
      *r = m - 1, *c = int32_t(k - l);
    } else {
      *r = int32_t(m - 1 - (k - t)), *c = n - 1;
    }
  }
  // The cell a segment borders and the side a line entering there comes from.
  void Cell(int64_t k, int32_t* r, int32_t* c, int* side) const {
    const int64_t b = n - 1, l = b + m - 1, t = l + n - 1;
    if (k < b) {
      *r = 0, *c = int32_t(n - 2 - k), *side = kFromBelow;
    } else if (k < l) {
      *r = int32_t(k - b), *c = 0, *side = kFromLeft;
    } else if (k < t) {
      *r = m - 2, *c = int32_t(k - l), *side = kFromAbove;
    } else {
      *r = int32_t(m - 2 - (k - t)), *c = n - 2, *side = kFromRight;
    }
  }
  // The segment of a boundary edge, crossed leaving cell (r, c) toward `side`
  // (the side of the cell it leaves through).
  int64_t Segment(int32_t r, int32_t c, int side) const {
    const int64_t b = n - 1, l = b + m - 1, t = l + n - 1;
    switch (side) {
      case kFromBelow:
        return n - 2 - c;
      case kFromLeft:
        return b + r;
      case kFromAbove:
        return l + c;
      default:
        return t + (m - 2 - r);
    }
  }
};

void Mark(uint8_t* flags, const Grid& g, const Edge& e) {
  flags[int64_t{e.r} * g.n + e.c] |= e.vertical ? kVerticalSeen : kHorizontalSeen;
}

// Follows one line from its entry into cell (r, c). With `closing` a line
// that leaves the grid runs along the boundary, high side on its right, to
// the next place where a line enters and on from there, until it is back at
// its start. `startSegment` is the boundary segment of a start on the
// boundary, -1 for a start inside.
void TraceContourLine(const Grid& g, double level, bool closing, int32_t r, int32_t c, int side, int64_t startSegment,
                      uint8_t* flags, Sink* s) {
  const Boundary bd{g.m, g.n};
  Edge e = EntryEdge(r, c, side);
  AddCrossing(g, e, level, s);
  Mark(flags, g, e);
  if (side == kFromLeft) flags[int64_t{e.r} * g.n + e.c] |= kRightward;
  auto high = [&](int32_t rr, int32_t cc) { return g.At(rr, cc) > level; };
  // Each cell is entered at most once from each side before a line ends, and
  // the boundary has Length() segments; this bound only guards damaged input.
  int64_t steps = 4 * int64_t{g.m} * g.n + 4 * bd.Length() + 8;
  while (steps-- > 0) {
    // The far corners: ahead-right R and ahead-left L; the exits: turning
    // right (between the right corners), left, or straight on.
    int32_t rr, rc, lr, lc;
    Edge right, left, front;
    int sideRight, sideLeft, sideFront;
    int32_t drR, dcR, drL, dcL, drF, dcF;
    switch (side) {
      case kFromLeft:
        rr = r, rc = c + 1, lr = r + 1, lc = c + 1;
        right = {false, r, c}, left = {false, r + 1, c}, front = {true, r, c + 1};
        sideRight = kFromAbove, sideLeft = kFromBelow, sideFront = kFromLeft;
        drR = -1, dcR = 0, drL = 1, dcL = 0, drF = 0, dcF = 1;
        break;
      case kFromBelow:
        rr = r + 1, rc = c + 1, lr = r + 1, lc = c;
        right = {true, r, c + 1}, left = {true, r, c}, front = {false, r + 1, c};
        sideRight = kFromLeft, sideLeft = kFromRight, sideFront = kFromBelow;
        drR = 0, dcR = 1, drL = 0, dcL = -1, drF = 1, dcF = 0;
        break;
      case kFromRight:
        rr = r + 1, rc = c, lr = r, lc = c;
        right = {false, r + 1, c}, left = {false, r, c}, front = {true, r, c};
        sideRight = kFromBelow, sideLeft = kFromAbove, sideFront = kFromRight;
        drR = 1, dcR = 0, drL = -1, dcL = 0, drF = 0, dcF = -1;
        break;
      default:
        rr = r, rc = c, lr = r, lc = c + 1;
        right = {true, r, c}, left = {true, r, c + 1}, front = {false, r, c};
        sideRight = kFromRight, sideLeft = kFromLeft, sideFront = kFromAbove;
        drR = 0, dcR = -1, drL = 0, dcL = 1, drF = -1, dcF = 0;
        break;
    }
    Edge out;
    int next;
    int32_t dr, dc;
    if (!high(rr, rc)) {
      out = right, next = sideRight, dr = drR, dc = dcR;  // a saddle turns right too
    } else if (high(lr, lc)) {
      out = left, next = sideLeft, dr = drL, dc = dcL;
    } else {
      out = front, next = sideFront, dr = drF, dc = dcF;
    }
    AddCrossing(g, out, level, s);
    if (next == kFromLeft) {
      uint8_t& f = flags[int64_t{out.r} * g.n + out.c];
      if ((f & kRightward) != 0) return;  // closed: the first point again
      f |= kRightward;
    }
    Mark(flags, g, out);
    const int32_t nr = r + dr, nc = c + dc;
    if (nr >= 0 && nr < g.m - 1 && nc >= 0 && nc < g.n - 1) {
      r = nr, c = nc, side = next;
      continue;
    }
    if (!closing) return;
    // The side of the cell the line left through, as a boundary segment;
    // walking on, the high corner comes first.
    const int leftThrough = next == kFromAbove   ? kFromBelow
                            : next == kFromBelow ? kFromAbove
                            : next == kFromLeft  ? kFromRight
                                                 : kFromLeft;
    int64_t k = bd.Segment(r, c, leftThrough);
    bool entered = false;
    for (int64_t walked = 0; walked < bd.Length() && !entered; ++walked) {
      k = (k + 1) % bd.Length();
      int32_t ar, ac, br, bc;
      bd.Node(k, &ar, &ac);
      bd.Node(k + 1, &br, &bc);
      s->Add(g.x0 + g.dx * ac, g.y0 + g.dy * ar);
      if (!high(ar, ac) || high(br, bc)) continue;
      // A line enters the grid on this segment.
      int32_t cr, cc;
      int cs;
      bd.Cell(k, &cr, &cc, &cs);
      const Edge in = EntryEdge(cr, cc, cs);
      AddCrossing(g, in, level, s);
      if (k == startSegment) return;
      Mark(flags, g, in);
      if (cs == kFromLeft) flags[int64_t{in.r} * g.n + in.c] |= kRightward;
      r = cr, c = cc, side = cs;
      entered = true;
    }
    if (!entered) return;
  }
}

// The start points of one level in their order: the bottom row, the top row,
// the left column, the right column, then inside by rows. Each start not yet
// crossed by an earlier line of the level is traced; `line` is called after
// each with the sink holding its points.
template <typename Line>
void TraceLevel(const Grid& g, double level, bool closing, uint8_t* flags, Sink* s, Line line) {
  std::fill(flags, flags + int64_t{g.m} * g.n, uint8_t{0});
  const Boundary bd{g.m, g.n};
  const int32_t m = g.m, n = g.n;
  auto seen = [&](const Edge& e) {
    return (flags[int64_t{e.r} * n + e.c] & (e.vertical ? kVerticalSeen : kHorizontalSeen)) != 0;
  };
  auto start = [&](int32_t r, int32_t c, int side, bool onBoundary) {
    if (seen(EntryEdge(r, c, side))) return;
    s->count = 0;
    TraceContourLine(g, level, closing, r, c, side, onBoundary ? bd.Segment(r, c, side) : -1, flags, s);
    line();
  };
  for (int32_t c = 0; c + 1 < n; ++c)
    if (g.At(0, c) <= level && level < g.At(0, c + 1)) start(0, c, kFromBelow, true);
  for (int32_t c = 0; c + 1 < n; ++c)
    if (g.At(m - 1, c + 1) < level && level <= g.At(m - 1, c)) start(m - 2, c, kFromAbove, true);
  for (int32_t r = 0; r + 1 < m; ++r)
    if (g.At(r + 1, 0) < level && level <= g.At(r, 0)) start(r, 0, kFromLeft, true);
  for (int32_t r = 0; r + 1 < m; ++r)
    if (g.At(r, n - 1) <= level && level < g.At(r + 1, n - 1)) start(r, n - 2, kFromRight, true);
  for (int32_t r = 0; r + 1 < m; ++r)
    for (int32_t c = 1; c + 1 < n; ++c)
      if (g.At(r + 1, c) < level && level <= g.At(r, c)) start(r, c, kFromLeft, false);
}

double PolygonArea(const double* x, const double* y, int64_t p) {
  double sum = 0;
  for (int64_t k = 0; k < p; ++k) {
    const int64_t j = k == 0 ? p - 1 : k - 1;
    sum += (x[k] - x[j]) * (y[k] + y[j]);
  }
  return std::fabs(sum / 2);
}

// Largest enclosed area first, so that smaller regions are drawn on top. The
// keys and the reordered copy use the list beyond its used part, the index
// the free data-stack space; without room the order stays as traced.
void SortByArea(double* list, int32_t capacity, int32_t begin, int32_t end, int32_t* index, int64_t indexRoom) {
  int64_t count = 0;
  {
    ElementCursor cursor{list, end, begin};
    ListElement e{};
    while (NextElement(&cursor, &e)) ++count;
  }
  const int64_t span = end - begin;
  if (count < 2 || count > indexRoom || end + count + span > capacity) return;
  double* keys = list + end;
  double* copy = keys + count;
  ElementCursor cursor{list, end, begin};
  ListElement e{};
  for (int32_t k = 0; NextElement(&cursor, &e); ++k) {
    const int64_t p = e.n >= 1 ? int64_t(e.data[0]) : 0;
    keys[k] = p >= 1 && 2 * p + 1 <= e.n ? -PolygonArea(e.data + 1, e.data + 1 + p, p) : 0;
    index[k] = e.position;
  }
  ShellSortDoublesWithIndex(keys, index, static_cast<int>(count), 1);
  int64_t to = 0;
  for (int64_t k = 0; k < count; ++k) {
    const int32_t at = index[k];
    const int64_t size = kElementHeaderDoubles + int64_t(list[at + 5]);
    std::copy(list + at, list + at + size, copy + to);
    to += size;
  }
  std::copy(copy, copy + span, list + begin);
}

}  // namespace

StatusCode AppendContourElements(EngineContext* ctx, int nargin, SubplotRecord* sp, bool threeD, double* list,
                                 int32_t capacity, int32_t* used) {
  if (nargin < 1 || nargin > 4) return kBadArg;
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  PlotStyleText style;
  if (nargin == 4) {
    if (StatusCode st = ReadPlotStyle(ctx, 0, &style); st != kOk) return st;
  }
  const int first = nargin - 1;
  PlotMatrix levels, limits, z;
  if (nargin >= 3) {
    if (StatusCode st = ReadPlotMatrix(ctx, first - 2, &levels); st != kOk) return st;
  }
  if (nargin >= 2) {
    if (StatusCode st = ReadPlotMatrix(ctx, first - 1, &limits); st != kOk) return st;
    if (!limits.Empty() && limits.Count() != 4) return kBadSize;
  }
  if (StatusCode st = ReadPlotMatrix(ctx, first, &z); st != kOk) return st;
  const int32_t m = z.rows, n = z.cols;
  int64_t freeBytes = 0;
  Cell* freeSpace = nullptr;
  (void)GetFreeDataSpace(ctx, &freeBytes, &freeSpace);
  if (freeBytes < z.Count()) return kDataStackFull;
  auto* flags = reinterpret_cast<uint8_t*>(freeSpace);

  double x0 = 1, x1 = n, y0 = 1, y1 = m;
  if (limits.Count() == 4 && limits.re[0] != limits.re[1] && limits.re[2] != limits.re[3])
    x0 = limits.re[0], x1 = limits.re[1], y0 = limits.re[2], y1 = limits.re[3];

  // The levels: a count spread strictly inside the range, or given values.
  double zmin = 0, zmax = 0;
  if (z.Count() > 0) {
    zmin = zmax = z.re[0];
    for (int64_t k = 1; k < z.Count(); ++k) {
      const double v = z.re[k];
      if (v > zmax) {
        zmax = v;
      } else if (v < zmin) {
        zmin = v;
      }
    }
  }
  const bool given = levels.Count() >= 2;
  int32_t count = 7;
  if (levels.Count() == 1) {
    const double c = std::trunc(levels.re[0]);
    count = c >= kMaxLevels ? kMaxLevels : c > 0 ? int32_t(c) : 0;
  } else if (given) {
    const bool one = levels.Count() == 2 && levels.re[0] == levels.re[1];
    count = one ? 1 : int32_t(std::min<int64_t>(levels.Count(), INT32_MAX));
  }
  auto level = [&](int32_t i) { return given ? levels.re[i] : zmin + (zmax - zmin) * (i + 1) / (count + 1); };

  DisplayListWriter w{list, capacity, *used};
  const bool flat = m < 2 || n < 2;
  const Grid g{z.re, m, n, x0, y0, flat ? 0 : (x1 - x0) / (n - 1), flat ? 0 : (y1 - y0) / (m - 1)};
  const int arrays = threeD ? 3 : 2;

  // First pass: the room of every line, and of the box under a filled level.
  int64_t room = 0;
  bool filled = false;
  int32_t boxLevel = -1;
  if (!flat) {
    Sink counter;
    for (int32_t i = 0; i < count; ++i) {
      PlotStyle ps{};
      if (StatusCode st = PickStyle(style, i, kLevelColours[i % 7], &ps); st != kOk) return st;
      const bool closing = !threeD && (ps.word & kStyleFilled) != 0;
      filled = filled || closing;
      if (closing && level(i) < zmin && (boxLevel < 0 || level(i) > level(boxLevel))) boxLevel = i;
      TraceLevel(g, level(i), closing, flags, &counter,
                 [&] { room += kElementHeaderDoubles + 1 + arrays * counter.count; });
    }
    if (boxLevel >= 0) room += kElementHeaderDoubles + 1 + 8;
  }
  bool started = false;
  if (room > capacity) return kPlotOverflow;
  if (StatusCode st = BeginListAppend(&w, static_cast<int32_t>(room), &started); st != kOk) return st;
  if (started) ResetAutoLimits(sp);
  if (threeD) SetSubplot3D(sp, true);
  *used = w.used;
  if (flat) return DropArgsUnderResults(ctx, 0, nargin);

  const double xs[2] = {x0, x1}, ys[2] = {y0, y1};
  const double zs[2] = {given ? levels.re[0] : zmin, given ? levels.re[levels.Count() - 1] : zmax};
  ExtendAutoLimits(sp, xs, ys, threeD ? zs : nullptr, 2);

  // Second pass: each line written where its element stands.
  const int32_t begin = w.used;
  for (int32_t i = 0; i < count; ++i) {
    PlotStyle ps{};
    (void)PickStyle(style, i, kLevelColours[i % 7], &ps);  // checked in the first pass
    const bool closing = !threeD && (ps.word & kStyleFilled) != 0;
    const double K = level(i);
    Sink sink;
    auto place = [&] {
      // Points go after the header and the count; the room left past them
      // holds the y values until they move down behind the x values.
      double* d = w.data + w.used + kElementHeaderDoubles;
      sink.x = d + 1;
      sink.y = d + 1 + (w.capacity - w.used - kElementHeaderDoubles - 1) / 2;
    };
    place();
    TraceLevel(g, K, closing, flags, &sink, [&] {
      const int64_t p = sink.count;
      double* d = w.data + w.used + kElementHeaderDoubles;
      std::copy(sink.y, sink.y + p, d + 1 + p);
      if (threeD) std::fill(d + 1 + 2 * p, d + 1 + 3 * p, K);
      d[0] = double(p);
      (void)AppendElement(&w, {threeD ? kCurve3Code : kCurveCode, -1, -1, ps.word, PlotStyleColour(ps),
                               static_cast<int32_t>(1 + arrays * p)});
      place();
    });
  }
  if (boxLevel >= 0) {
    PlotStyle ps{};
    (void)PickStyle(style, boxLevel, kLevelColours[boxLevel % 7], &ps);
    double* d = AppendElement(&w, {kCurveCode, -1, -1, ps.word, PlotStyleColour(ps), 9});
    const double box[9] = {4, x0, x0, x1, x1, y0, y1, y1, y0};
    std::copy(box, box + 9, d);
  }
  if (filled) {
    // The flags are done with; their space holds the sort's index now.
    SortByArea(w.data, w.capacity, begin, w.used, reinterpret_cast<int32_t*>(freeSpace),
               freeBytes / int64_t{sizeof(int32_t)});
  }
  *used = w.used;
  return DropArgsUnderResults(ctx, 0, nargin);
}
