// The depth sort's screen index: laying the grid out in the room, entering
// items and gathering the ones an item may overlap (see depthgrid.h).
#include "graphics/depthgrid.h"

#include <algorithm>
#include <cmath>

#include "graphics/depthshapes.h"

namespace depth_sort {

bool Grid::Link(int32_t cell, int32_t index) {
  // An entry comes first from the free list of entries that Gather unlinked, then from the
  // never-used ones; with neither left, the caller learns of it from false.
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

void Grid::Enter(const DepthItem* items, int32_t index) {
  if (!on) return;
  const Span s = Cells(&items[index]);
  bool done = true;
  // A wide item is linked once into the shared list instead of into each of its many cells, so it
  // costs a single entry.
  if (s.Cells() > kWideCells) {
    done = Link(Wide(), index);
  } else {
    for (int32_t r = s.r0; r <= s.r1 && done; ++r) {
      for (int32_t c = s.c0; c <= s.c1 && done; ++c) done = Link(r * nx + c, index);
    }
  }
  // Entering stops at the first cell without room, and from then on the grid stays off; entries
  // already linked stay in their lists.
  on = done;
}

bool Grid::Build(const DepthSortList* list, const DepthItem* items, int32_t* base, int64_t words) {
  const int32_t n = list->count, capacity = list->capacity;
  if (base == nullptr || n < 2) return false;
  double bx0 = INFINITY, bx1 = -INFINITY, by0 = INFINITY, by1 = -INFINITY;
  for (int32_t i = 0; i < n; ++i) {
    const float* b = items[i].bounds;
    // A bound that is not finite could not be placed in any cell of a finite layout.
    if (!std::isfinite(b[0]) || !std::isfinite(b[1]) || !std::isfinite(b[2]) || !std::isfinite(b[3])) return false;
    bx0 = std::min(bx0, double(b[0])), bx1 = std::max(bx1, double(b[1]));
    by0 = std::min(by0, double(b[2])), by1 = std::max(by1, double(b[3]));
  }
  const int64_t fixed = 3 * int64_t(capacity);
  const double w = std::max(bx1 - bx0, 1.0), h = std::max(by1 - by0, 1.0);
  // About one cell per item to start with; coarser while the items would
  // take too many entries (each counted cell costs a visit per query).
  double cell = std::max(std::sqrt(w * h / n), 0.25);
  // Each failed try widens the cell by 1.5, so fewer cells are needed; e.g. 100 items over a 100
  // by 100 box start with cells of 10, giving an 11 by 11 grid, within the 4n + 16 = 416 cells
  // allowed.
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
    // The one cell beyond the grid holds the list of wide items.
    const int64_t cells = cx * cy + 1;
    // After pos, seen and found, head and length take a word per cell; what is left is split
    // between next and item, two words per entry.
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
    // Clearing seen here means no stale stamp can match the gathering counter, which starts again
    // from 0.
    std::fill(seen, seen + capacity, 0u);
    on = true;
    for (int32_t i = 0; i < n && on; ++i) Enter(items, i);
    return on;
  }
  return false;
}

int64_t Grid::Cost(const DepthItem* P, int32_t p) const {
  const Span s = Cells(P);
  // An item spanning more cells than there are items to look at would cost more through the grid
  // than a plain scan of those items.
  if (s.Cells() > int64_t(p)) return -1;
  int64_t cost = length[Wide()];
  for (int32_t r = s.r0; r <= s.r1; ++r) {
    for (int32_t c = s.c0; c <= s.c1; ++c) cost += length[r * nx + c];
  }
  return cost;
}

int32_t Grid::Gather(const DepthItem* items, int32_t capacity, const DepthItem* P, int32_t below) {
  const Span s = Cells(P);
  // Stamps spare clearing seen for every gathering; only when the counter wraps to 0 is the array
  // cleared and counting restarted at 1.
  if (++gathering == 0) {
    std::fill(seen, seen + capacity, 0u);
    gathering = 1;
  }
  int32_t n = 0;
  auto walk = [&](int32_t cell) {
    // link points at the slot that holds the current entry, so an emitted entry can be unlinked in
    // place.
    for (int32_t* link = &head[cell]; *link >= 0;) {
      const int32_t e = *link;
      const int32_t q = item[e];
      const int32_t at = pos[q];
      if (at < 0) {
        // Emitted: the entry is free again.
        *link = next[e];
        next[e] = free;
        free = e;
        --length[cell];
        continue;
      }
      link = &next[e];
      // An item entered in several of P's cells is taken only once per gathering.
      if (at >= below || seen[q] == gathering) continue;
      seen[q] = gathering;
      if (!ClearAtOnce(P, &items[q])) found[n++] = at;
    }
  };
  walk(Wide());
  for (int32_t r = s.r0; r <= s.r1; ++r) {
    for (int32_t c = s.c0; c <= s.c1; ++c) walk(r * nx + c);
  }
  // A max-heap, so the largest position taken is on top.
  std::make_heap(found, found + n);
  return n;
}

}  // namespace depth_sort
