// The painter's core of the depth sort: the look along the order array in
// which every pair whose extents overlap is tested, an item is moved behind
// another where needed and pieces are cut where items pierce each other or
// overlap in a cycle, within a budget of work past which what is left is
// drawn by its mean depth. The order of the tests decides which of two
// near-tied items goes first, so it is fixed, not tuned. The tests
// themselves are depthshapes.h's; lists of points and segments alone take
// the walk by position of depthlines.cpp instead.
#include <algorithm>
#include <cstring>

#include "graphics/depthsorter.h"

namespace depth_sort {

namespace {

// What drawing an item counts toward the work, where items are drawn without
// being looked at against others: a drawing costs many looks.
constexpr int64_t kEmitWork = 64;
// A cycle that no cut of its own items breaks is cut anywhere in the list:
// at most this many pairs are tried before P is drawn as it is.
constexpr int64_t kCyclePairs = int64_t{1} << 16;
// What testing two items' shapes counts: planes, crossings and clipping
// take the time of many looks at bounds.
constexpr int64_t kAgainstWork = 16;
// A short list may spend the work of this many items: a small scene's cuts
// and moves take more looks per item than a large one's.
constexpr int64_t kBudgetItems = 1024;

void Point3(const DepthItem* t, int i, double* out) { out[0] = t->x[i], out[1] = t->y[i], out[2] = t->z[i]; }
void SetVertex(DepthItem* t, int i, const double* v) {
  t->x[i] = float(v[0]), t->y[i] = float(v[1]), t->z[i] = float(v[2]);
}

}  // namespace

// Decreasing z[0] over positions [from, to), by a Shell sort; equal depths
// may change places. With room the depths are copied beside the entries
// first, so the passes read one array instead of the items.
void Sorter::SortDepthOrder(int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) items[order[i]].moved = 0;
  const int32_t n = to - from;
  work += n;
  if (n < 2) return;
  if (keyed != nullptr) {
    for (int32_t i = 0; i < n; ++i) keyed[i] = {items[order[from + i]].z[0], order[from + i]};
    ShellSortKeyed(keyed, n);
    for (int32_t i = 0; i < n; ++i) order[from + i] = keyed[i].entry;
  } else {
    ShellSort(order + from, n, [this](int32_t entry) { return items[entry].z[0]; });
  }
  Place(from, to);
}

int32_t Sorter::NewItem(const DepthItem& from) {
  const int32_t index = list->count++;
  DepthItem* t = &items[index];
  *t = from;
  t->moved = 0;
  ComputeBounds(t);
  SortVertices(t);
  order[list->orderLength++] = index;
  Place(list->orderLength - 1, list->orderLength);
  grid.Enter(items, index);
  return index;
}

// Cuts b (or a) along the other's plane; true when something was cut.
bool Sorter::SplitDepthItems(int32_t ia, int32_t ib, bool forced) {
  DepthItem* a = &items[ia];
  DepthItem* b = &items[ib];
  if (a->kind == kDepthPoint || b->kind == kDepthPoint) return false;
  if (!IsTriangle(a) && !IsTriangle(b)) return false;
  if (list->count + 1 >= list->capacity) return false;
  if (!IsTriangle(a)) std::swap(a, b);
  Plane plane = ComputeTrianglePlane(a);

  if (!IsTriangle(b)) {
    double v0[3], v1[3];
    Point3(b, 0, v0);
    Point3(b, 1, v1);
    const double t = PlaneCrossingParameter(plane, v0, v1);
    if (!(t > 0.0001 && t < 0.9999)) return false;
    const double c[3] = {v0[0] + t * (v1[0] - v0[0]), v0[1] + t * (v1[1] - v0[1]), v0[2] + t * (v1[2] - v0[2])};
    if (!forced && !PointInTriangle2D(a, {c[0], c[1]})) return false;
    DepthItem piece = *b;
    SetVertex(&piece, 0, c);
    SetVertex(&piece, 1, v1);
    piece.tags[0] = 3;
    piece.tags[1] = b->tags[1];
    SetVertex(b, 1, c);
    b->tags[1] = 3;
    ComputeBounds(b);
    SortVertices(b);
    NewItem(piece);
    return true;
  }

  int k = -1;
  bool swapped = false;
  // A refused cut leaves both items as they came.
  auto refuse = [&]() {
    if (swapped) std::swap(*a, *b);
    return false;
  };
  for (int attempt = 0; attempt < 2 && k < 0; ++attempt) {
    int s[3];
    for (int i = 0; i < 3; ++i) {
      const double d = plane.Distance(b->x[i], b->y[i], b->z[i]);
      s[i] = d > plane.tolerance ? 1 : d < -plane.tolerance ? -1 : 0;
    }
    if (s[0] == 0 && s[1] * s[2] == -1) {
      k = 1;
    } else if (s[0] * s[1] == -1) {
      k = s[0] * s[2] == 1 ? 1 : 0;
    } else if (s[0] * s[2] == -1) {
      k = 2;
    } else if (forced && attempt == 0) {
      // Neither straddles the other's plane as given: try it the other way round.
      std::swap(*a, *b);
      swapped = true;
      plane = ComputeTrianglePlane(a);
    } else {
      return refuse();
    }
  }
  if (k < 0) return refuse();
  const int m1 = (k + 1) % 3, m2 = (k + 2) % 3;
  double bk[3], bm1[3], bm2[3];
  Point3(b, k, bk);
  Point3(b, m1, bm1);
  Point3(b, m2, bm2);
  const double t1 = PlaneCrossingParameter(plane, bk, bm1);
  const double t2 = PlaneCrossingParameter(plane, bk, bm2);
  double c1[3], c2[3];
  for (int i = 0; i < 3; ++i) {
    c1[i] = bk[i] + t1 * (bm1[i] - bk[i]);
    c2[i] = bk[i] + t2 * (bm2[i] - bk[i]);
  }
  if (list->count + 2 >= list->capacity) return refuse();
  if (!forced) {
    P2 mid;
    if (!(ClipSegmentToTriangle2D({c1[0], c1[1]}, {c2[0], c2[1]}, a, &mid) >= 0.001 * Area(a))) return refuse();
  }
  const int32_t tk = b->tags[k], tm1 = b->tags[m1], tm2 = b->tags[m2];
  const double d0 = plane.Distance(b->x[0], b->y[0], b->z[0]), d1 = plane.Distance(b->x[1], b->y[1], b->z[1]),
               d2 = plane.Distance(b->x[2], b->y[2], b->z[2]);
  auto on = [&](double d) { return !(d > plane.tolerance) && !(d < -plane.tolerance); };
  const bool onPlane = on(d0) || on(d1) || on(d2);

  DepthItem first = *b;
  SetVertex(&first, 0, bm1);
  SetVertex(&first, 1, bm2);
  SetVertex(&first, 2, c1);
  first.tags[0] = tm1, first.tags[1] = 3, first.tags[2] = tk;
  DepthItem second = *b;
  SetVertex(&second, 0, c2);
  SetVertex(&second, 1, c1);
  SetVertex(&second, 2, bm2);
  second.tags[0] = 3, second.tags[1] = 3, second.tags[2] = tm2;

  SetVertex(b, m1, c1);
  SetVertex(b, m2, c2);
  b->tags[m1] = 3;
  b->moved = 0;
  ComputeBounds(b);
  SortVertices(b);
  NewItem(first);
  if (!onPlane) NewItem(second);
  if (swapped) {
    // Each slot now holds what lay under the other's bounds.
    grid.Enter(items, ia);
    grid.Enter(items, ib);
  }
  return true;
}

void Sorter::Emit(const DepthItem* t, DepthPointFn point, DepthLineFn line, DepthTriangleFn triangle,
                  void* data) const {
  if (t->kind == kDepthPoint) {
    if (point != nullptr) point(data, t->user[0], t->user[1], t->user[2], t->x[0], t->y[0], t->z[0]);
  } else if (t->kind == kDepthLine) {
    if (line != nullptr) line(data, t->user[0], t->user[1], t->user[2], t->x, t->y, t->z, t->tags);
  } else if (triangle != nullptr) {
    triangle(data, t->user[0], t->user[1], t->user[2], t->x, t->y, t->z, t->tags, t->kind == kDepthFront ? 1 : 0);
  }
}

// P, at position p, against the Q at position j < p: Q lets P be drawn
// first (kPass), or one of them was cut (kSplit, *split the lower
// position), or Q was moved last to be drawn first (kMoved), or they
// overlap in a cycle nothing could cut (kDrawAsIs).
Sorter::Verdict Sorter::Against(int32_t ip, const Plane& pp, int32_t p, int32_t j, int32_t* split, int32_t* low) {
  const DepthItem* P = &items[ip];
  const int32_t iq = order[j];
  const DepthItem* Q = &items[iq];
  if (ClearAtOnce(P, Q)) return Verdict::kPass;
  work += kAgainstWork;
  if (IsTriangle(P) && AllVerticesOnSide(pp, Q, true)) return Verdict::kPass;
  if (IsTriangle(Q) && AllVerticesOnSide(ComputeTrianglePlane(Q), P, false)) return Verdict::kPass;
  P2 at{0, 0};
  if (P->kind == kDepthLine && Q->kind == kDepthLine) {
    // Whether they cross in front, then whether they cross at all: one crossing answers both.
    if (!CrossesBehind(SegmentOf(P), SegmentOf(Q))) return Verdict::kPass;
  } else if (!ProjectionsOverlap(P, Q, &at)) {
    return Verdict::kPass;
  }
  if (SplitDepthItems(ip, iq, false)) {
    *split = j;
    return Verdict::kSplit;
  }
  if (IsTriangle(P) && IsTriangle(Q) && PlaneDepthOrderAt(Q, P, at)) return Verdict::kPass;
  if (Q->moved == 0) {
    // Q goes last, to be drawn first; P waits.
    std::memmove(order + j, order + j + 1, size_t(p - j) * sizeof(int32_t));
    order[p] = iq;
    Place(j, p + 1);
    work += p - j;
    items[ip].moved = 1;
    *low = std::min(*low, j);
    return Verdict::kMoved;
  }
  return BreakCycle(ip, iq, p, j, split) ? Verdict::kSplit : Verdict::kDrawAsIs;
}

// P and the moved Q overlap cyclically: cut something in the cycle, else
// anywhere. Only a triangle can be cut, and only with two free slots or one.
bool Sorter::BreakCycle(int32_t ip, int32_t iq, int32_t p, int32_t j, int32_t* split) {
  if (SplitDepthItems(ip, iq, true)) {
    *split = j;
    return true;
  }
  if (!anyTriangle || list->count + 1 >= list->capacity) return false;
  for (int32_t i = j - 1; i >= 0; --i) {
    if (items[order[i]].moved != 0 && SplitDepthItems(ip, order[i], true)) {
      *split = i;
      return true;
    }
  }
  work += j;
  int64_t pairs = 0;
  for (int32_t i = p - 1; i > 0; --i) {
    for (int32_t k = i - 1; k >= 0; --k) {
      if (++pairs > kCyclePairs) {
        work += pairs;
        return false;
      }
      if (SplitDepthItems(order[i], order[k], true)) {
        *split = k;
        work += pairs;
        return true;
      }
    }
  }
  work += pairs;
  return false;
}

// Draws the items of the order array farthest first by the depth the first
// order uses, or by their mean depth, ties in the order added, none tested
// against another and none cut. Items that all draw alike leave the same
// pixels in any order among themselves: the same shape of one colour, laid
// twice, is the union of the two without antialiasing and the same
// coverage either way with it. A sort whose work ran out draws what it has
// left by the mean, which places a long segment among the faces it
// crosses better than its nearer end does.
void Sorter::DrawByDepth(DepthPointFn pointFn, DepthLineFn lineFn, DepthTriangleFn triangleFn, void* data, bool mean) {
  const int32_t n = list->orderLength;
  auto key = [this, mean](int32_t i) {
    const DepthItem& t = items[i];
    if (!mean) return double(t.z[0]);
    double z = 0;
    for (int v = 0; v < t.vertices; ++v) z += t.z[v];
    return z / t.vertices;
  };
  std::sort(order, order + n, [&](int32_t a, int32_t b) {
    const double za = key(a), zb = key(b);
    return za > zb || (za == zb && a > b);
  });
  work += n;
  for (int32_t p = n - 1; p >= 0; --p) {
    list->orderLength = p + 1;
    if (Halted()) return;
    Emit(&items[order[p]], pointFn, lineFn, triangleFn, data);
    work += kEmitWork;
  }
  list->orderLength = 0;
}

// The order array holds what is not yet emitted, farthest last; `low` is
// the lowest position disturbed since the last re-sort.
void Sorter::Run(DepthPointFn pointFn, DepthLineFn lineFn, DepthTriangleFn triangleFn, void* data, void* room,
                 int64_t roomBytes) {
  list->byDepthAlone = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    SortVertices(&items[i]);
    anyTriangle = anyTriangle || IsTriangle(&items[i]);
  }
  list->orderLength = list->count;
  for (int32_t i = 0; i < list->count; ++i) order[i] = i;
  // Triangles share no appearance: a list holding any has none.
  if (list->appearance != 0) {
    DrawByDepth(pointFn, lineFn, triangleFn, data);
    return;
  }
  // Cuts and moves can each start the looks again, and cuts made only to
  // break a cycle elsewhere can multiply without end: the work is bounded
  // by the count, and what is left when it runs out is drawn by depth.
  budget = int64_t(std::max(list->effort, 0)) * std::max<int64_t>(list->count, kBudgetItems);
  // The room: the re-sort's copy of the entries first, the grid in the rest.
  auto* base = reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(room) + 7) & ~uintptr_t{7});
  int64_t words = room != nullptr ? (roomBytes - (reinterpret_cast<char*>(base) - static_cast<char*>(room))) / 4 : 0;
  if (words >= 2 * int64_t(list->capacity)) {
    keyed = reinterpret_cast<Keyed*>(base);
    base += 2 * int64_t(list->capacity);
    words -= 2 * int64_t(list->capacity);
  }
  grid.on = keyed != nullptr && grid.Build(list, items, base, words);
  SortDepthOrder(0, list->orderLength);
  // Items that cross most others, as random segments do, leave the index
  // off; without triangles nothing is ever cut, and the order is kept by
  // position instead.
  if (keyed != nullptr && !grid.on && !anyTriangle && RunLines(base, words, pointFn, lineFn, triangleFn, data)) return;
  int32_t low = list->orderLength;

  while (list->orderLength > 0) {
    if (Halted()) return;
    if (OutOfWork()) {
      list->byDepthAlone = list->orderLength;
      DrawByDepth(pointFn, lineFn, triangleFn, data, true);
      return;
    }
    const int32_t p = list->orderLength - 1;
    const int32_t ip = order[p];
    Plane pp{};
    if (IsTriangle(&items[ip])) pp = ComputeTrianglePlane(&items[ip]);
    int32_t split = -1;  // the lower position of a split pair
    Verdict v = Verdict::kPass;
    // The positions from the grid when it serves P for less than looking
    // at each. Where items keep waiting for others, as tangled lines do,
    // the first that keeps P waiting lies often among the nearest
    // positions: those are looked at one by one first.
    const int64_t cost = grid.on ? grid.Cost(&items[ip], p) : -1;
    const int64_t probe = 8 * moves > scans ? std::max<int64_t>(cost / 2, 1) : 0;
    const int32_t floor = cost >= 0 && cost < p ? int32_t(p - probe) : 0;
    ++scans;
    int32_t j = p - 1;
    const DepthItem* P = &items[ip];
    for (; j >= floor && v == Verdict::kPass; --j) {
      if (!ClearAtOnce(P, &items[order[j]])) v = Against(ip, pp, p, j, &split, &low);
    }
    work += p - 1 - j;
    if (v == Verdict::kPass && floor > 0) {
      int32_t n = grid.Gather(items, list->capacity, &items[ip], floor);
      work += cost + n;
      while (n > 0 && v == Verdict::kPass) {
        std::pop_heap(grid.found, grid.found + n);
        v = Against(ip, pp, p, grid.found[--n], &split, &low);
      }
    }
    if (v == Verdict::kMoved) {
      ++moves;
      continue;
    }
    if (v == Verdict::kSplit) {
      SortDepthOrder(split, list->orderLength);
      low = list->orderLength;
      continue;
    }
    Emit(&items[ip], pointFn, lineFn, triangleFn, data);
    if (grid.on) grid.pos[ip] = -1;
    list->orderLength = p;
    if (low < p) SortDepthOrder(low, p);
    low = p;
  }
}

}  // namespace depth_sort
