// The depth sort's index of its items' screen bounds: a grid of square
// cells laid out in the room the caller lends the sort, each cell listing
// the items whose bounds reach into it, so that an item is compared only
// with the items it may overlap.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graphics/depthsort.h"

namespace depth_sort {

// An item whose bounds span more cells than this is not entered in the
// cells but in one list that every item is compared with.
constexpr int64_t kWideCells = 64;

// An index of the items' screen bounds in the caller's room: a grid of
// square cells, each with a linked list of the items whose bounds reach
// into it. Two items whose bounds overlap strictly share a cell, so the
// items gathered from an item's cells include every one the painter's tests
// would not pass over at once. Entries of emitted items are unlinked as the
// lists are walked, and their entries reused.
struct Grid {
  bool on = false;
  int32_t* pos = nullptr;     // item -> its position in the order array, -1 once emitted
  uint32_t* seen = nullptr;   // item -> the gathering that last took it
  int32_t* found = nullptr;   // the positions one gathering took
  int32_t* head = nullptr;    // cell -> first entry or -1; cell nx * ny holds the wide items
  int32_t* length = nullptr;  // cell -> entries in its list
  int32_t* next = nullptr;    // entry -> next entry or -1
  int32_t* item = nullptr;    // entry -> item
  int32_t entries = 0, used = 0, free = -1;
  int32_t nx = 0, ny = 0;
  uint32_t gathering = 0;
  double x0 = 0, y0 = 0, scale = 0;  // cell column = floor((x - x0) * scale)

  // A piece cut off an item may stray a rounding outside the grid, and a
  // NaN bound meets nothing anyway: both take the nearest cell.
  static int32_t Cell(double at, int32_t cells) { return at >= 0 ? (at < cells ? int32_t(at) : cells - 1) : 0; }
  int32_t Column(double x) const { return Cell((x - x0) * scale, nx); }
  int32_t Row(double y) const { return Cell((y - y0) * scale, ny); }
  struct Span {
    int32_t c0, c1, r0, r1;
    int64_t Cells() const { return int64_t(c1 - c0 + 1) * (r1 - r0 + 1); }
  };
  Span Cells(const DepthItem* t) const {
    return {Column(t->bounds[0]), Column(t->bounds[1]), Row(t->bounds[2]), Row(t->bounds[3])};
  }
  int32_t Wide() const { return nx * ny; }

  bool Link(int32_t cell, int32_t index) {
    int32_t e = free;
    if (e >= 0) {
      free = next[e];
    } else if (used < entries) {
      e = used++;
    } else {
      return false;
    }
    item[e] = index;
    next[e] = head[cell];
    head[cell] = e;
    ++length[cell];
    return true;
  }

  // Enters an item; without room for it the grid is given up and the sort
  // looks at every item from then on.
  void Enter(const DepthItem* items, int32_t index) {
    if (!on) return;
    const Span s = Cells(&items[index]);
    bool done = true;
    if (s.Cells() > kWideCells) {
      done = Link(Wide(), index);
    } else {
      for (int32_t r = s.r0; r <= s.r1 && done; ++r) {
        for (int32_t c = s.c0; c <= s.c1 && done; ++c) done = Link(r * nx + c, index);
      }
    }
    on = done;
  }

  // Lays the grid out in the room for the list's items; false when the room
  // is too small or the bounds are not all finite.
  bool Build(const DepthSortList* list, const DepthItem* items, int32_t* base, int64_t words) {
    const int32_t n = list->count, capacity = list->capacity;
    if (base == nullptr || n < 2) return false;
    double bx0 = INFINITY, bx1 = -INFINITY, by0 = INFINITY, by1 = -INFINITY;
    for (int32_t i = 0; i < n; ++i) {
      const float* b = items[i].bounds;
      if (!std::isfinite(b[0]) || !std::isfinite(b[1]) || !std::isfinite(b[2]) || !std::isfinite(b[3])) return false;
      bx0 = std::min(bx0, double(b[0])), bx1 = std::max(bx1, double(b[1]));
      by0 = std::min(by0, double(b[2])), by1 = std::max(by1, double(b[3]));
    }
    const int64_t fixed = 3 * int64_t(capacity);
    const double w = std::max(bx1 - bx0, 1.0), h = std::max(by1 - by0, 1.0);
    // About one cell per item to start with; coarser while the items would
    // take too many entries (each counted cell costs a visit per query).
    double cell = std::max(std::sqrt(w * h / n), 0.25);
    for (int attempt = 0; attempt < 40; ++attempt, cell *= 1.5) {
      const int64_t cx = int64_t(w / cell) + 1, cy = int64_t(h / cell) + 1;
      if (cx * cy > 4 * int64_t(n) + 16) continue;
      nx = int32_t(cx), ny = int32_t(cy), x0 = bx0, y0 = by0, scale = 1 / cell;
      int64_t need = 0, wide = 0;
      for (int32_t i = 0; i < n; ++i) {
        const int64_t k = Cells(&items[i]).Cells();
        need += k > kWideCells ? 1 : k;
        wide += k > kWideCells ? 1 : 0;
      }
      // Items that mostly span the picture, as long random lines do, meet
      // most others anyway: the grid would only cost its upkeep.
      if (wide > n / 8) return false;
      if (need > 6 * int64_t(n)) continue;
      const int64_t cells = cx * cy + 1;
      const int64_t left = words - fixed - 2 * cells;
      if (left / 2 < need) continue;
      pos = base;
      seen = reinterpret_cast<uint32_t*>(base + capacity);
      found = base + 2 * int64_t(capacity);
      head = base + fixed;
      length = head + cells;
      next = length + cells;
      entries = int32_t(std::min<int64_t>(left / 2, INT32_MAX));
      item = next + entries;
      used = 0, free = -1, gathering = 0;
      std::fill(head, head + cells, -1);
      std::fill(length, length + cells, 0);
      std::fill(seen, seen + capacity, 0u);
      on = true;
      for (int32_t i = 0; i < n && on; ++i) Enter(items, i);
      return on;
    }
    return false;
  }
};

}  // namespace depth_sort
