// The painter's list of a 3-D subplot: points, segments and triangles already
// in pixel coordinates with a depth that grows toward the viewer, laid out in
// memory the caller lends, sorted back to front and split where they pierce or
// overlap cyclically, then handed out through three callbacks. It knows nothing
// of the renderer: the three user words of an item are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/breakpoll.h"

// The header of the caller's block; the arrays follow it, found by byte
// offsets from the header so that the block holds no address.
struct DepthSortList {
  int32_t items;  // byte offset of the first DepthItem
  int32_t order;  // byte offset of the order array (capacity i32 item indices)
  int32_t capacity;
  int32_t count;
  int32_t orderLength;
  int32_t backFaceSense;  // 1 when pixel y grows downward
  // The appearance every item added so far shares, 0 once two differ or
  // one is unique (see AddDepthPoint).
  uint32_t appearance;
  // The work the sort may spend per item, in looks at another item or their
  // like (see SortAndEmitDepthList); InitDepthSortList sets kDepthSortEffort.
  int32_t effort;
  // After a sort: the items drawn by depth alone once the work ran out, 0
  // when the sort ended within it.
  int32_t byDepthAlone;
  int32_t reserved[3];
};
static_assert(sizeof(DepthSortList) == 48);

struct DepthItem {
  int32_t kind;  // 1 point, 2 segment, 3 front-facing triangle, 4 back-facing triangle
  int32_t vertices;
  float x[3];
  float y[3];
  float z[3];
  // Triangles: edge i (vertex i to i + 1) is outlined with tag 2, not with 3.
  // Segments: 0 first end, 1 second end, 3 an end made by splitting.
  int32_t tags[3];
  float bounds[4];  // x min, x max, y min, y max
  int32_t moved;
  uint32_t user[3];
};
static_assert(sizeof(DepthItem) == 88);
// The room an item takes in a depth list: the record and its place in the order array.
constexpr int64_t kDepthItemBytes = sizeof(DepthItem) + sizeof(int32_t);

// Enough for every scene that needs no cut outside its cycles and few
// moves: a surface of any size, a mesh over it, a curve through a few
// faces. A list of 10,000 items then sorts in well under a second.
constexpr int32_t kDepthSortEffort = 2048;

constexpr int32_t kDepthPoint = 1;
constexpr int32_t kDepthLine = 2;
constexpr int32_t kDepthFront = 3;
constexpr int32_t kDepthBack = 4;

using DepthPointFn = void (*)(void* data, uint32_t u0, uint32_t u1, uint32_t u2, float x, float y, float z);
using DepthLineFn = void (*)(void* data, uint32_t u0, uint32_t u1, uint32_t u2, const float* x, const float* y,
                             const float* z, const int32_t* tags);
using DepthTriangleFn = void (*)(void* data, uint32_t u0, uint32_t u1, uint32_t u2, const float* x, const float* y,
                                 const float* z, const int32_t* tags, int32_t front);

// Null when the block is shorter than the header; it holds
// floor((bytes - 48) / 92) items.
DepthSortList* InitDepthSortList(void* memory, int64_t bytes, int32_t backFaceSense);

// What adding an item answers. A skipped item is taken too: it has nothing
// to draw, and the caller has nothing to do about it.
enum class DepthAddOutcome : int32_t {
  kTaken,   // added, or skipped for a NaN coordinate or a hidden face
  kNoList,  // the list is null
  kFull,    // no slot left: the item is not drawn
};

// `appearance` names how the callback will draw the item: items with one
// nonzero appearance must draw the same opaque shape of one colour, width
// and style wherever they lie, so that any order among them gives the same
// pixels; 0 is an item whose drawing is its own. When every item of a list
// shares one appearance the sort draws them farthest first by depth alone,
// in time n log n, instead of testing the pairs that overlap.
DepthAddOutcome AddDepthPoint(DepthSortList* list, uint32_t u0, uint32_t u1, uint32_t u2, float x, float y, float z,
                              uint32_t appearance = 0);
DepthAddOutcome AddDepthLine(DepthSortList* list, uint32_t u0, uint32_t u1, uint32_t u2, float x0, float y0, float z0,
                             float x1, float y1, float z1, uint32_t appearance = 0);
// Outline bit i set outlines edge i (vertex i to vertex i + 1). A triangle
// is shaded on its own, so it shares no appearance.
DepthAddOutcome AddDepthTriangle(DepthSortList* list, uint32_t u0, uint32_t u1, uint32_t u2, float x0, float y0,
                                 float z0, float x1, float y1, float z1, float x2, float y2, float z2, bool showFront,
                                 bool showBack, int32_t outline);

// Emits every item once, farthest first; the list is used up. `room` is
// memory the sort may use for the call: in it the sort keeps an index of
// the items' screen bounds, so that each item is compared only with those
// it may overlap, or, for points and segments whose bounds meet too many
// others for the index to help, their depths and bounds laid out in the
// order, to be read in sequence. The order emitted is the same with or
// without it; with none, or too little, every remaining item is looked at
// in the items for each item drawn, which takes time quadratic in the count.
// A list whose items all share one appearance needs neither the room nor
// the looks.
//
// The work is bounded: `effort` looks (or their like: a shape test, a cut,
// an entry re-sorted) per item, a list of fewer than 1,024 items counting
// as 1,024. A sort that ends within it emits the order and pieces given
// above; one that does not, as a cycle that no cut of its own breaks may,
// or many moves among long crossing segments, emits what it has drawn so
// far in that order, then every item left (pieces already cut stay cut)
// farthest first by the mean depth of its vertices, ties in the order
// added, none tested against another nor cut again, and counts them in
// byDepthAlone.
//
// `stop` (null: none) is told the sort's work in looks; once it answers true
// the sort stops where it is and emits nothing more.
void SortAndEmitDepthList(DepthSortList* list, DepthPointFn point, DepthLineFn line, DepthTriangleFn triangle,
                          void* data, void* room, int64_t roomBytes, BreakPoll* stop);

// The item slots of a list, for tests that look at what was stored.
DepthItem* DepthItems(DepthSortList* list);
