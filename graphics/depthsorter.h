// The depth sort's state while one list is sorted and emitted, shared by its
// two walks: the painter's look along the order array, with its cuts and
// cycle cutter (depthpainter.cpp), and the walk by position of a list of
// points and segments alone (depthlines.cpp). Both spend from one budget of
// work and ask one break test, which is why that accounting lives here.
#pragma once

#include <cstdint>

#include "graphics/depthgrid.h"
#include "graphics/depthorder.h"
#include "graphics/depthshapes.h"
#include "graphics/depthsort.h"

namespace depth_sort {

struct Sorter {
  DepthSortList* list;
  DepthItem* items;
  int32_t* order;
  Grid grid;
  Keyed* keyed = nullptr;  // room for the entries of a re-sort with their depths
  BreakPoll* stop = nullptr;
  int64_t work = 0;   // since the last hand-over to the break poll
  int64_t spent = 0;  // before that
  int64_t budget = INT64_MAX;
  int64_t scans = 0, moves = 0;  // items looked at in turn, and how many of those waited
  bool anyTriangle = false;

  // Hands the work done since the last time to the break poll, which asks
  // the test once per quantum of it.
  bool Halted() {
    if (stop == nullptr) return false;
    spent += work;
    const int64_t done = work;
    work = 0;
    return stop->Stop(done);
  }

  bool OutOfWork() const { return spent + work > budget; }

  void Place(int32_t from, int32_t to) {
    if (!grid.on) return;
    for (int32_t i = from; i < to; ++i) grid.pos[order[i]] = i;
  }

  // Sorts and emits the list (depthpainter.cpp).
  void Run(DepthPointFn pointFn, DepthLineFn lineFn, DepthTriangleFn triangleFn, void* data, void* room,
           int64_t roomBytes);
  void Emit(const DepthItem* t, DepthPointFn point, DepthLineFn line, DepthTriangleFn triangle, void* data) const;
  void DrawByDepth(DepthPointFn pointFn, DepthLineFn lineFn, DepthTriangleFn triangleFn, void* data, bool mean = false);

  // The walk by position of a list without triangles (depthlines.cpp), in
  // `words` of room at `base`; false, having done nothing, when they are
  // too few for its layout.
  bool RunLines(int32_t* base, int64_t words, DepthPointFn pointFn, DepthLineFn lineFn, DepthTriangleFn triangleFn,
                void* data);

 private:
  enum class Verdict { kPass, kSplit, kMoved, kDrawAsIs };

  void SortDepthOrder(int32_t from, int32_t to);
  int32_t NewItem(const DepthItem& from);
  bool SplitDepthItems(int32_t ia, int32_t ib, bool forced);
  Verdict Against(int32_t ip, const Plane& pp, int32_t p, int32_t j, int32_t* split, int32_t* low);
  bool BreakCycle(int32_t ip, int32_t iq, int32_t p, int32_t j, int32_t* split);
};

}  // namespace depth_sort
