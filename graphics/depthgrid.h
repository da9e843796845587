// The depth sort's index of its items' screen bounds: a grid of square
// cells laid out in the room the caller lends the sort, each cell listing
// the items whose bounds reach into it, so that an item is compared only
// with the items it may overlap. It stands apart from the painter's sort
// because the sort only asks it for candidates: the emitted order is the
// same with the grid, without it, or with it given up half way.
#pragma once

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

  // Enters an item; without room for it the grid is given up and the sort
  // looks at every item from then on.
  void Enter(const DepthItem* items, int32_t index);

  // Lays the grid out in the room for the list's items; false when the room
  // is too small or the bounds are not all finite.
  bool Build(const DepthSortList* list, const DepthItem* items, int32_t* base, int64_t words);

  // What gathering P's candidates would cost: the entries of its cells and
  // of the wide items; -1 when it spans more cells than `p`, the items there
  // are to look at.
  int64_t Cost(const DepthItem* P, int32_t p) const;

  // Gathers into `found` the positions below `below` of the items that P's
  // bounds meet and that do not lie wholly in front of it, as a heap whose
  // top is the nearest position; answers how many. `capacity` is the list's.
  int32_t Gather(const DepthItem* items, int32_t capacity, const DepthItem* P, int32_t below);

 private:
  bool Link(int32_t cell, int32_t index);
};

}  // namespace depth_sort
