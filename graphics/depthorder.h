// What the depth sort keeps by position: the order array's entries beside
// their depths for a re-sort, and for a list of points and segments alone
// what the tests read of each item, laid out in the order so that a look
// along it reads in sequence.
#pragma once

#include <cmath>
#include <cstdint>

#include "graphics/depthsort.h"

namespace depth_sort {

// A segment's ends, the nearer first.
struct Segment {
  float ax, ay, az, bx, by, bz;
};

// An entry of the order array beside its depth, for a re-sort.
struct Keyed {
  float z;
  int32_t entry;
};

// The Shell sort of SortDepthOrder on entries beside their depths: the same
// passes and so the same places for equal depths, but a position whose entry
// would not move is passed over by a look at the depths alone, eight at a
// time, which is most of them when the range is nearly in order.
inline void ShellSortKeyed(Keyed* a, int32_t n) {
  int32_t h = 1;
  while (h < n) h = 3 * h + 1;
  do {
    h /= 3;
    int32_t i = h;
    while (i < n) {
      while (i + 8 <= n) {
        int any = 0;
        for (int32_t k = 0; k < 8; ++k) any |= int(a[i + k].z >= a[i + k - h].z);
        if (any != 0) break;
        i += 8;
      }
      while (i < n && !(a[i].z >= a[i - h].z)) ++i;
      if (i >= n) break;
      const Keyed entry = a[i];
      int32_t j = i;
      while (j - h >= 0 && entry.z >= a[j - h].z) {
        a[j] = a[j - h];
        j -= h;
      }
      a[j] = entry;
      ++i;
    }
  } while (h > 1);
}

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

}  // namespace depth_sort
