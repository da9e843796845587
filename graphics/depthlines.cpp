// The depth sort of a list of points and segments alone, by position:
// nothing in it is ever cut, so what the tests read of each item is laid
// out in the caller's room in the order itself and read in sequence. It
// stands apart from the painter's core because it is that core's walk
// restated on another layout: it must make the same moves and emit the same
// order, and it shares the core's pair test (CrossesBehind) and budget.
#include <algorithm>
#include <cmath>

#include "graphics/depthsorter.h"

namespace depth_sort {

namespace {

// What the sort of a list of points and segments keeps in the caller's
// room. Segments are never cut, so their ends are copied once into short
// records, and what the tests read of each item is laid out by position: a
// look along the order reads it in sequence. An item moved on top leaves a
// hole where it was, squeezed out when the next item is drawn; the re-sort
// moves only depths and items, and the rest of each position is copied back
// from the item's ends after it.
struct LineOrder {
  using Ends = Segment;       // bz infinity for a point
  Ends* ends = nullptr;       // by item
  int32_t* waited = nullptr;  // by item: 1 once another had to be drawn before it
  Keyed* slot = nullptr;      // by position: depth and item, item -1 for a hole
  // By position: the smallest depth, infinity for a point or a hole, and
  // the ends in x and y (the nearer end's depth is the slot's).
  float *near = nullptr, *ax = nullptr, *ay = nullptr, *bx = nullptr, *by = nullptr;

  // A place for each item and one more for each that waits before the next
  // drawing, which is all an item can make.
  static int64_t Places(int32_t count) { return 2 * int64_t(count) + 8; }
  static int64_t Words(int32_t count) { return 7 * int64_t(count) + 7 * Places(count); }

  void Lay(int32_t* base, int32_t count) {
    const int64_t n = Places(count);
    ends = reinterpret_cast<Ends*>(base);
    waited = base + 6 * int64_t(count);
    slot = reinterpret_cast<Keyed*>(waited + count);
    near = reinterpret_cast<float*>(slot + n);
    ax = near + n, ay = ax + n, bx = ay + n, by = bx + n;
  }
  void Take(int32_t index, const DepthItem* t) {
    const bool line = t->kind == kDepthLine;
    ends[index] = {
        t->x[0], t->y[0], t->z[0], line ? t->x[1] : t->x[0], line ? t->y[1] : t->y[0], line ? t->z[1] : INFINITY};
    waited[index] = 0;
  }
  void Fill(int32_t i, int32_t index) {
    const Ends& e = ends[index];
    near[i] = e.bz, ax[i] = e.ax, ay[i] = e.ay, bx[i] = e.bx, by[i] = e.by;
  }
  void Copy(int32_t to, int32_t from) {
    slot[to] = slot[from];
    near[to] = near[from], ax[to] = ax[from], ay[to] = ay[from], bx[to] = bx[from], by[to] = by[from];
  }
};

}  // namespace

// The sort of a list without triangles, whose items are never cut: the
// same moves, the same order and the same pieces drawn as the look along
// the order array, from what a LineOrder keeps.
bool Sorter::RunLines(int32_t* base, int64_t words, DepthPointFn pointFn, DepthLineFn lineFn,
                      DepthTriangleFn triangleFn, void* data) {
  if (words < LineOrder::Words(list->count)) return false;
  LineOrder o;
  o.Lay(base, list->count);
  const int32_t count = list->orderLength;
  for (int32_t i = 0; i < count; ++i) o.Take(i, &items[i]);
  for (int32_t i = 0; i < count; ++i) {
    o.slot[i] = {items[order[i]].z[0], order[i]};
    o.Fill(i, order[i]);
  }
  Keyed* slot = o.slot;
  const float *near = o.near, *ax = o.ax, *ay = o.ay, *bx = o.bx, *by = o.by;
  int32_t top = count, live = count, low = count;
  while (live > 0) {
    list->orderLength = live;
    if (Halted()) return true;
    if (OutOfWork()) {
      // What is left, farthest last, for the draw by depth.
      int32_t n = 0;
      for (int32_t r = 0; r < top; ++r) {
        if (slot[r].entry >= 0) order[n++] = slot[r].entry;
      }
      list->byDepthAlone = n;
      DrawByDepth(pointFn, lineFn, triangleFn, data, true);
      return true;
    }
    const int32_t p = top - 1;
    const int32_t ip = slot[p].entry;
    const LineOrder::Ends& pe = o.ends[ip];
    int32_t at = -1;  // the position of the item P waits for
    // Only a segment that P crosses nearer than it keeps P waiting; the
    // tests of ClearAtOnce come first, on what lies by position.
    if (items[ip].kind == kDepthLine) {
      // P's bounds are those ComputeBounds gave it, and so are each Q's.
      const float pz = pe.az, px0 = std::min(pe.ax, pe.bx), px1 = std::max(pe.ax, pe.bx);
      const float py0 = std::min(pe.ay, pe.by), py1 = std::max(pe.ay, pe.by);
      auto meets = [&](int32_t k) {
        const float qx0 = std::min(ax[k], bx[k]), qx1 = std::max(ax[k], bx[k]);
        const float qy0 = std::min(ay[k], by[k]), qy1 = std::max(ay[k], by[k]);
        return int(!(pz <= near[k])) & int(px0 < qx1) & int(px1 > qx0) & int(py0 < qy1) & int(py1 > qy0);
      };
      // Against's test of two segments, on Q as it lies by position.
      auto waits = [&](int32_t k) { return CrossesBehind(pe, {ax[k], ay[k], slot[k].z, bx[k], by[k], near[k]}); };
      // Eight positions at a time: which meet P's bounds and depth, then
      // those few from the top down.
      int32_t j = p;  // positions below j are still to look at
      for (; j >= 8 && at < 0; j -= 8) {
        int32_t m[8];
        for (int32_t a = 0; a < 8; ++a) m[a] = meets(j - 8 + a);
        int any = 0;
        for (int32_t a = 0; a < 8; ++a) any |= m[a];
        for (int32_t a = 7; any != 0 && a >= 0 && at < 0; --a) {
          if (m[a] != 0 && waits(j - 8 + a)) at = j - 8 + a;
        }
      }
      for (; j > 0 && at < 0; --j) {
        if (meets(j - 1) != 0 && waits(j - 1)) at = j - 1;
      }
      work += p - j;
    }
    ++scans;
    if (at >= 0 && o.waited[slot[at].entry] == 0) {
      // The item found goes on top, to be drawn first; P waits.
      o.Copy(top, at);
      slot[at].entry = -1;
      o.near[at] = INFINITY;
      o.waited[ip] = 1;
      ++top;
      low = std::min(low, at);
      ++moves;
      continue;
    }
    // Nothing keeps P waiting, or the two wait for each other: a cycle of
    // segments, which no cut breaks, so P is drawn as it is.
    Emit(&items[ip], pointFn, lineFn, triangleFn, data);
    top = p, --live;
    if (low < top) {
      int32_t w = low;
      for (int32_t r = low; r < top; ++r) {
        if (slot[r].entry >= 0) slot[w++] = slot[r];
      }
      top = w;
      if (top - low >= 2) ShellSortKeyed(slot + low, top - low);
      for (int32_t r = low; r < top; ++r) {
        o.Fill(r, slot[r].entry);
        o.waited[slot[r].entry] = 0;
      }
      work += 2 * int64_t(top - low);
    }
    low = top;
  }
  list->orderLength = 0;
  return true;
}

}  // namespace depth_sort
