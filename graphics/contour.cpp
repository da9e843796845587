// contour and contour3: level lines of a matrix sampled on a regular grid,
// traced cell by cell with the higher values on the right of the direction
// of travel. Every level is traced twice, once to count its points so that
// the room is known before the first double is written, once to write. A
// filled level becomes the region above it, holes and all, painted over the
// regions of the lower levels.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/values/room.h"
#include "graphics/plotargs.h"

namespace {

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

// Where a line's points go; x == nullptr only counts them. Beside the count
// it keeps twice the signed area the points enclose, positive for a
// clockwise ring (x to the right, y up), which is what a closed line around
// its high side is.
struct Sink {
  double* x = nullptr;
  double* y = nullptr;
  int64_t count = 0;
  double area = 0;
  double firstX = 0, firstY = 0, lastX = 0, lastY = 0;
  void Reset() { count = 0, area = 0; }
  void Add(double px, double py) {
    if (x != nullptr) {
      x[count] = px;
      y[count] = py;
    }
    if (count == 0) {
      firstX = px, firstY = py;
    } else {
      area += (px - lastX) * (py + lastY);
    }
    lastX = px, lastY = py;
    ++count;
  }
  // A closed line ends with its first point again; as a ring it is counted once.
  int64_t RingPoints() const { return count > 1 && lastX == firstX && lastY == firstY ? count - 1 : count; }
  // A ring around a low region (a hole in the high one) runs anticlockwise.
  bool Hole() const { return area + (firstX - lastX) * (firstY + lastY) < 0; }
};

// An edge of the grid: vertical from (r, c) to (r + 1, c), or horizontal
// from (r, c) to (r, c + 1).
struct Edge {
  bool vertical;
  int32_t r, c;
};

double Fraction(double a, double b, double level) {
  if (level == a || b == a) return 0;
  const double rise = level - a, span = b - a;
  // Heights of both signs near the largest double: their differences
  // overflow, those of their halves do not.
  if (std::isinf(rise) || std::isinf(span)) return (level / 2 - a / 2) / (b / 2 - a / 2);
  return rise / span;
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
    s->Reset();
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

// ---------------------------------------------------------------------------
// Filled levels. The region above a level is bounded by its closed lines:
// clockwise around the high side, anticlockwise around each hole, and the
// grid's box as one more clockwise ring when the whole boundary lies above
// the level. Each hole is joined to the ring around it by a cut straight up
// from its highest point to the first ring above, walked there and back, so
// that every outer ring with its holes is one polygon; the cut runs inside
// the region, where the polygon's own outline does not show. The geometry is
// done in grid units (column, row), where crossings on a cell's edges lie
// exactly within the cell.

// What a filled level needs, from the counting pass.
struct FillShape {
  int64_t points = 0;  // ring points, each ring's first point once, the box's four included
  int64_t rings = 0;
  int64_t holes = 0;
  // The doubles appended: per outer ring a header, its count and its points;
  // per hole its points and three more where its cut leaves and rejoins.
  int64_t Doubles() const { return (kElementHeaderDoubles + 1) * (rings - holes) + 2 * points + 6 * holes; }
  int64_t Nodes() const { return points + 3 * holes + 1; }  // + 1: a ring's repeated first point lands past the end
  // Bucket entries: a segment in at most two columns, the box's two long
  // sides in every column.
  int64_t Entries(int32_t n) const { return 2 * points + 2 * int64_t{n}; }
  int64_t ScratchBytes(int32_t n) const {
    constexpr int64_t d = sizeof(double), i = sizeof(int32_t);
    return Nodes() * (2 * d + 2 * i) + rings * 4 * i + holes * i + (int64_t{n} + 1) * i + Entries(n) * i;
  }
};

bool BoundaryAbove(const Grid& g, double level) {
  const Boundary bd{g.m, g.n};
  for (int64_t k = 0; k < bd.Length(); ++k) {
    int32_t r, c;
    bd.Node(k, &r, &c);
    if (!(g.At(r, c) > level)) return false;
  }
  return true;
}

FillShape CountFill(const Grid& unit, double level, uint8_t* flags) {
  FillShape f;
  Sink counter;
  TraceLevel(unit, level, true, flags, &counter, [&] {
    f.points += counter.RingPoints();
    ++f.rings;
    if (counter.Hole()) ++f.holes;
  });
  if (BoundaryAbove(unit, level)) {
    f.points += 4;
    ++f.rings;
  }
  return f;
}

enum RingState : int32_t { kOuter = 0, kOpenHole = 1, kJoinedHole = 2, kLostHole = 3 };

// The rings of one level as linked nodes in scratch memory: node positions,
// the next node of each (cuts relink them), and each node's first ring.
struct Rings {
  double* x;
  double* y;
  int32_t* next;
  int32_t* ring;
  int32_t* start;  // per ring: first node, node count, state, highest node
  int32_t* count;
  int32_t* state;
  int32_t* top;
  int32_t* holes;     // hole rings, highest first
  int32_t* column;    // per cell column: its first bucket entry, then the end
  int32_t* entries;   // nodes whose segment to the ring's next node crosses the column
  int32_t nodes = 0;  // ring nodes; cut nodes follow, three per cut
  int32_t used = 0;   // ring and cut nodes
  int32_t rings = 0;
  int32_t n = 0;  // grid columns

  // The node after `a` in its own ring, whatever the cuts made of `next`.
  int32_t RingNext(int32_t a) const {
    const int32_t r = ring[a];
    return a + 1 < start[r] + count[r] ? a + 1 : start[r];
  }
  // The lower end of the segment from `a` to the next node of its ring.
  double Low(int32_t a) const { return std::min(y[a], y[RingNext(a)]); }
  bool CutStart(int32_t a) const { return a >= nodes && (a - nodes) % 3 == 0; }
};

// Cell columns a segment from x = a to x = b (grid units) lies in.
void SegmentColumns(double a, double b, int32_t n, int32_t* first, int32_t* last) {
  const double lo = std::min(a, b), hi = std::max(a, b);
  *first = int32_t(std::clamp(std::floor(lo), 0.0, double(n - 2)));
  *last = int32_t(std::clamp(std::floor(hi), 0.0, double(n - 2)));
}

void BuildBuckets(Rings* k) {
  const int32_t columns = k->n - 1;
  std::fill(k->column, k->column + columns + 1, 0);
  auto each = [&](auto visit) {
    for (int32_t a = 0; a < k->nodes; ++a) {
      const int32_t b = k->RingNext(a);
      const double ax = k->x[a], bx = k->x[b];
      // Vertical segments never cross the upward cut; points that are no
      // number cross nothing.
      if (ax == bx || !std::isfinite(ax) || !std::isfinite(bx) || !std::isfinite(k->y[a]) || !std::isfinite(k->y[b]))
        continue;
      int32_t first, last;
      SegmentColumns(ax, bx, k->n, &first, &last);
      for (int32_t c = first; c <= last; ++c) visit(c, a);
    }
  };
  each([&](int32_t c, int32_t) { ++k->column[c + 1]; });
  for (int32_t c = 0; c < columns; ++c) k->column[c + 1] += k->column[c];
  // Each column's start moves to its end as it fills; shifted back, the
  // ends become the next columns' starts again.
  each([&](int32_t c, int32_t a) { k->entries[k->column[c]++] = a; });
  for (int32_t c = columns; c > 0; --c) k->column[c] = k->column[c - 1];
  k->column[0] = 0;
  // Bottom up in each column, so that a cut looks only at the segments
  // around its height.
  for (int32_t c = 0; c < columns; ++c) {
    std::sort(k->entries + k->column[c], k->entries + k->column[c + 1],
              [&](int32_t a, int32_t b) { return k->Low(a) < k->Low(b); });
  }
}

// Joins hole h to the first ring straight above its highest point; false
// when there is none (the hole is then left out).
bool JoinHole(Rings* k, int32_t h) {
  const int32_t t = k->top[h];
  if (t < 0) return false;
  const double tx = k->x[t], ty = k->y[t];
  int32_t hit = -1;
  double best = INFINITY;
  int32_t first, last;
  SegmentColumns(tx, tx, k->n, &first, &last);
  // On a column's edge the segments of the column to its left count too.
  if (first > 0 && double(first) == tx) --first;
  for (int32_t c = first; c <= last; ++c) {
    // A segment lies within one row of cells (the box's sides are level), so
    // one that the cut meets at ty or above starts at most a row below ty;
    // once they start above the best meeting, none can do better.
    const int32_t* begin = k->entries + k->column[c];
    const int32_t* end = k->entries + k->column[c + 1];
    const int32_t* low = std::lower_bound(begin, end, ty - 1, [&](int32_t a, double v) { return k->Low(a) < v; });
    for (const int32_t* e = low; e < end && k->Low(*e) <= best; ++e) {
      const int32_t a = *e;
      const int32_t r = k->ring[a];
      if (r == h || k->state[r] == kOpenHole || k->state[r] == kLostHole) continue;
      const int32_t b = k->RingNext(a);
      const double ax = k->x[a], bx = k->x[b];
      if (!(std::min(ax, bx) <= tx && tx <= std::max(ax, bx))) continue;
      const double y = k->y[a] + (tx - ax) * (k->y[b] - k->y[a]) / (bx - ax);
      if (y >= ty && y < best) best = y, hit = a;
    }
  }
  if (hit < 0) return false;
  // The segment may already carry cuts of higher holes; the new one goes into
  // the piece that holds its point, in the order along the segment.
  const double direction = k->x[k->RingNext(hit)] - k->x[hit];
  int32_t from = hit;
  int32_t to = k->next[from];
  for (int32_t guard = k->used; guard > 0 && k->CutStart(to) && (tx - k->x[to]) * direction > 0; --guard) {
    from = to + 2;
    to = k->next[from];
  }
  const int32_t a = k->used, back = a + 1, b = a + 2;
  k->used += 3;
  k->x[a] = k->x[b] = tx;
  k->y[a] = k->y[b] = best;
  k->x[back] = tx, k->y[back] = ty;
  k->ring[a] = k->ring[back] = k->ring[b] = h;
  const int32_t before = t > k->start[h] ? t - 1 : k->start[h] + k->count[h] - 1;
  k->next[from] = a;
  k->next[a] = t;
  k->next[before] = back;
  k->next[back] = b;
  k->next[b] = to;
  return true;
}

// Scratch for the largest filled level in `memory`, which holds
// shape.ScratchBytes(n) bytes, 8-aligned.
Rings CarveRings(void* memory, const FillShape& shape, int32_t n) {
  Rings k{};
  const int64_t nodes = shape.Nodes();
  k.x = static_cast<double*>(memory);
  k.y = k.x + nodes;
  int32_t* at = reinterpret_cast<int32_t*>(k.y + nodes);
  auto take = [&](int64_t count) {
    int32_t* p = at;
    at += count;
    return p;
  };
  k.next = take(nodes);
  k.ring = take(nodes);
  k.start = take(shape.rings);
  k.count = take(shape.rings);
  k.state = take(shape.rings);
  k.top = take(shape.rings);
  k.holes = take(shape.holes);
  k.column = take(int64_t{n} + 1);
  k.entries = take(shape.Entries(n));
  k.n = n;
  return k;
}

// Appends the region above `level` as one filled polygon per outer ring, its
// holes cut in. `unit` is the grid in grid units, `g` in data units; the
// room was counted by CountFill and `k` holds enough for its shape.
void AppendFilledLevel(const Grid& unit, const Grid& g, double level, uint8_t* flags, Rings k, const PlotStyle& ps,
                       DisplayListWriter* w) {
  Sink sink;
  auto place = [&] {
    sink.x = k.x + k.nodes;
    sink.y = k.y + k.nodes;
  };
  place();
  TraceLevel(unit, level, true, flags, &sink, [&] {
    const int32_t r = k.rings++;
    k.start[r] = k.nodes;
    k.count[r] = int32_t(sink.RingPoints());
    k.state[r] = sink.Hole() ? kOpenHole : kOuter;
    k.nodes += k.count[r];
    place();
  });
  if (BoundaryAbove(unit, level)) {
    // Clockwise like every ring around the region above.
    const double bx[4] = {0, 0, double(g.n - 1), double(g.n - 1)}, by[4] = {0, double(g.m - 1), double(g.m - 1), 0};
    const int32_t r = k.rings++;
    k.start[r] = k.nodes, k.count[r] = 4, k.state[r] = kOuter;
    std::copy(bx, bx + 4, k.x + k.nodes);
    std::copy(by, by + 4, k.y + k.nodes);
    k.nodes += 4;
  }
  k.used = k.nodes;
  int32_t holes = 0;
  for (int32_t r = 0; r < k.rings; ++r) {
    k.top[r] = -1;
    for (int32_t a = k.start[r]; a < k.start[r] + k.count[r]; ++a) {
      k.ring[a] = r;
      k.next[a] = k.RingNext(a);
      if (std::isfinite(k.x[a]) && std::isfinite(k.y[a]) && (k.top[r] < 0 || k.y[a] > k.y[k.top[r]])) k.top[r] = a;
    }
    if (k.state[r] == kOpenHole) k.holes[holes++] = r;
  }
  // Highest first: a cut then only meets rings that are outer or joined.
  std::sort(k.holes, k.holes + holes, [&](int32_t a, int32_t b) {
    const double ya = k.top[a] >= 0 ? k.y[k.top[a]] : -INFINITY, yb = k.top[b] >= 0 ? k.y[k.top[b]] : -INFINITY;
    return ya != yb ? ya > yb : a < b;
  });
  BuildBuckets(&k);
  for (int32_t i = 0; i < holes; ++i) {
    const int32_t h = k.holes[i];
    k.state[h] = JoinHole(&k, h) ? kJoinedHole : kLostHole;
  }

  for (int32_t r = 0; r < k.rings; ++r) {
    if (k.state[r] != kOuter || k.count[r] == 0) continue;
    int32_t points = 0;
    int32_t a = k.start[r];
    do {
      ++points;
      a = k.next[a];
    } while (a != k.start[r] && points <= k.used);
    if (points > k.used) continue;  // not a cycle: cannot happen, but never loop
    double* d = AppendElement(w, {ElementCode::kCurve, -1, -1, ps.word, PlotStyleColour(ps), 1 + 2 * points});
    if (d == nullptr) return;  // counted, so never
    d[0] = points;
    for (int32_t j = 0; j < points; ++j, a = k.next[a]) {
      d[1 + j] = g.x0 + g.dx * k.x[a];
      d[1 + points + j] = g.y0 + g.dy * k.y[a];
    }
  }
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
  if (!HasRoomIn(ctx, z.Count(), freeBytes)) return kDataStackFull;
  auto* flags = reinterpret_cast<uint8_t*>(freeSpace);

  double x0 = 1, x1 = n, y0 = 1, y1 = m;
  if (limits.Count() == 4 && limits.re[0] != limits.re[1] && limits.re[2] != limits.re[3])
    x0 = limits.re[0], x1 = limits.re[1], y0 = limits.re[2], y1 = limits.re[3];

  // The levels: a count spread strictly inside the range of the finite
  // heights (an infinite one would put every level at infinity), or given
  // values.
  double zmin = std::numeric_limits<double>::infinity(), zmax = -zmin;
  for (int64_t k = 0; k < z.Count(); ++k) {
    const double v = z.re[k];
    if (!std::isfinite(v)) continue;
    zmin = std::min(zmin, v);
    zmax = std::max(zmax, v);
  }
  if (zmin > zmax) zmin = zmax = 0;
  const bool given = levels.Count() >= 2;
  int32_t count = 7;
  if (levels.Count() == 1) {
    const double c = std::trunc(levels.re[0]);
    count = c >= kMaxLevels ? kMaxLevels : c > 0 ? int32_t(c) : 0;
  } else if (given) {
    const bool one = levels.Count() == 2 && levels.re[0] == levels.re[1];
    count = one ? 1 : int32_t(std::min<int64_t>(levels.Count(), INT32_MAX));
  }
  auto level = [&](int32_t i) {
    if (given) return levels.re[i];
    const double v = zmin + (zmax - zmin) * (i + 1) / (count + 1);
    if (std::isfinite(v)) return v;
    // Heights near the largest double, whose span or its multiple
    // overflows: the level is reached in two halves.
    const double half = (zmax / 2 - zmin / 2) / (count + 1) * (i + 1);
    return zmin + half + half;
  };

  DisplayListWriter w{list, capacity, *used, ctx};
  const bool flat = m < 2 || n < 2;
  const Grid g{z.re, m, n, x0, y0, flat ? 0 : (x1 - x0) / (n - 1), flat ? 0 : (y1 - y0) / (m - 1)};
  const int arrays = threeD ? 3 : 2;

  const Grid unit{z.re, m, n, 0, 0, 1, 1};
  auto filledLevel = [&](int32_t i, PlotStyle* ps) {
    (void)PickStyle(style, i, kLevelColours[i % 7], ps);  // checked in the first pass
    return !threeD && (ps->word & kStyleFilled) != 0;
  };

  // First pass: the room of every line and every filled region, and the
  // scratch the largest region needs behind the flags: the order of the
  // filled levels, then its rings.
  int64_t room = 0;
  int32_t filled = 0;
  FillShape largest;
  if (!flat) {
    Sink counter;
    for (int32_t i = 0; i < count; ++i) {
      PlotStyle ps{};
      if (StatusCode st = PickStyle(style, i, kLevelColours[i % 7], &ps); st != kOk) return st;
      if (!threeD && (ps.word & kStyleFilled) != 0) {
        // A level that is no number has nothing above it.
        if (std::isnan(level(i))) continue;
        ++filled;
        const FillShape f = CountFill(unit, level(i), flags);
        room += f.Doubles();
        largest.points = std::max(largest.points, f.points);
        largest.rings = std::max(largest.rings, f.rings);
        largest.holes = std::max(largest.holes, f.holes);
      } else {
        TraceLevel(g, level(i), false, flags, &counter,
                   [&] { room += kElementHeaderDoubles + 1 + arrays * counter.count; });
      }
    }
  }
  const int64_t flagBytes = (z.Count() + 7) / 8 * 8;
  const int64_t orderBytes = (int64_t{filled} * int64_t{sizeof(int32_t)} + 7) / 8 * 8;
  if (filled > 0 && freeBytes < flagBytes + orderBytes + largest.ScratchBytes(n)) return kDataStackFull;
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

  // Second pass. The filled levels from the lowest up, each region painted
  // over those of the levels below, so that every point shows the highest
  // level below its value; equal levels in their order.
  if (filled > 0) {
    auto* order = reinterpret_cast<int32_t*>(flags + flagBytes);
    int32_t k = 0;
    for (int32_t i = 0; i < count; ++i) {
      PlotStyle ps{};
      if (filledLevel(i, &ps) && !std::isnan(level(i))) order[k++] = i;
    }
    std::sort(order, order + k,
              [&](int32_t a, int32_t b) { return level(a) != level(b) ? level(a) < level(b) : a < b; });
    const Rings rings = CarveRings(flags + flagBytes + orderBytes, largest, n);
    for (int32_t j = 0; j < k; ++j) {
      PlotStyle ps{};
      (void)filledLevel(order[j], &ps);
      AppendFilledLevel(unit, g, level(order[j]), flags, rings, ps, &w);
    }
  }
  // Then the lines, each written where its element stands, on top.
  for (int32_t i = 0; i < count; ++i) {
    PlotStyle ps{};
    if (filledLevel(i, &ps)) continue;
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
    TraceLevel(g, K, false, flags, &sink, [&] {
      const int64_t p = sink.count;
      double* d = w.data + w.used + kElementHeaderDoubles;
      std::copy(sink.y, sink.y + p, d + 1 + p);
      if (threeD) std::fill(d + 1 + 2 * p, d + 1 + 3 * p, K);
      d[0] = double(p);
      (void)AppendElement(&w, {threeD ? ElementCode::kCurve3 : ElementCode::kCurve, -1, -1, ps.word,
                               PlotStyleColour(ps), static_cast<int32_t>(1 + arrays * p)});
      place();
    });
  }
  *used = w.used;
  return DropArgsUnderResults(ctx, 0, nargin);
}
