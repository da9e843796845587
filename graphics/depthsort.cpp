// The depth list in the caller's block: its layout, the adding of points,
// segments and triangles, and the entry to the sort. The sort itself is in
// pieces of its own: the painter's core with its cuts (depthpainter.cpp),
// the walk by position of points and segments (depthlines.cpp), the screen
// index (depthgrid.cpp) and the shape tests they ask (depthshapes.cpp).
#include "graphics/depthsort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "graphics/depthsorter.h"

namespace {

using depth_sort::ComputeBounds;

// The header size, equal to sizeof(DepthSortList) as the header asserts; the item records start
// right after it.
constexpr int64_t kHeaderBytes = 48;

// The item and order arrays are reached through byte offsets from the list itself, so these are
// valid only after InitDepthSortList has set those offsets.
DepthItem* Items(DepthSortList* l) { return reinterpret_cast<DepthItem*>(reinterpret_cast<char*>(l) + l->items); }
int32_t* Order(DepthSortList* l) { return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(l) + l->order); }

// Only NaN is caught here; infinite coordinates pass through to the list.
bool AnyNaN(std::initializer_list<float> v) {
  for (float f : v) {
    if (std::isnan(f)) return true;
  }
  return false;
}

// The caller must have checked count < capacity. The shared appearance works like this: adding
// appearances 5 and 5 leaves 5; a later 7 gives 0, and 0 stays 0 from then on.
DepthItem* Append(DepthSortList* list, int32_t kind, int32_t vertices, uint32_t u0, uint32_t u1, uint32_t u2,
                  uint32_t appearance) {
  list->appearance = list->count == 0 || list->appearance == appearance ? appearance : 0;
  DepthItem* t = &Items(list)[list->count++];
  // Zeroing the slot clears the tags, bounds and moved fields that the callers do not set.
  std::memset(t, 0, sizeof *t);
  t->kind = kind;
  t->vertices = vertices;
  t->user[0] = u0, t->user[1] = u1, t->user[2] = u2;
  return t;
}

}  // namespace

DepthSortList* InitDepthSortList(void* memory, int64_t bytes, int32_t backFaceSense) {
  if (memory == nullptr || bytes < kHeaderBytes) return nullptr;
  // For example, 968 bytes gives (968 - 48) / 92 = 10 items: the records take 48..928 and the
  // order array takes 928..968. The upper cap keeps both offsets within int32. A block under 140
  // bytes gives capacity 0, so every add answers kFull.
  const int64_t capacity = std::min<int64_t>((bytes - kHeaderBytes) / kDepthItemBytes, INT32_MAX / kDepthItemBytes - 1);
  auto* l = static_cast<DepthSortList*>(memory);
  std::memset(l, 0, sizeof *l);
  l->capacity = int32_t(capacity);
  l->items = int32_t(kHeaderBytes);
  l->order = int32_t(kHeaderBytes + capacity * int64_t(sizeof(DepthItem)));
  l->backFaceSense = backFaceSense != 0 ? 1 : 0;
  l->effort = kDepthSortEffort;
  return l;
}

DepthItem* DepthItems(DepthSortList* list) { return list != nullptr ? Items(list) : nullptr; }

DepthAddOutcome AddDepthPoint(DepthSortList* list, uint32_t u0, uint32_t u1, uint32_t u2, float x, float y, float z,
                              uint32_t appearance) {
  if (list == nullptr) return DepthAddOutcome::kNoList;
  // A NaN item is reported as taken before the capacity test, so it never yields kFull.
  if (AnyNaN({x, y, z})) return DepthAddOutcome::kTaken;
  if (list->count >= list->capacity) return DepthAddOutcome::kFull;
  DepthItem* t = Append(list, kDepthPoint, 1, u0, u1, u2, appearance);
  t->x[0] = x, t->y[0] = y, t->z[0] = z;
  ComputeBounds(t);
  return DepthAddOutcome::kTaken;
}

DepthAddOutcome AddDepthLine(DepthSortList* list, uint32_t u0, uint32_t u1, uint32_t u2, float x0, float y0, float z0,
                             float x1, float y1, float z1, uint32_t appearance) {
  if (list == nullptr) return DepthAddOutcome::kNoList;
  if (AnyNaN({x0, y0, z0, x1, y1, z1})) return DepthAddOutcome::kTaken;
  if (list->count >= list->capacity) return DepthAddOutcome::kFull;
  DepthItem* t = Append(list, kDepthLine, 2, u0, u1, u2, appearance);
  t->x[0] = x0, t->y[0] = y0, t->z[0] = z0;
  t->x[1] = x1, t->y[1] = y1, t->z[1] = z1;
  t->tags[0] = 0, t->tags[1] = 1;
  ComputeBounds(t);
  return DepthAddOutcome::kTaken;
}

DepthAddOutcome AddDepthTriangle(DepthSortList* list, uint32_t u0, uint32_t u1, uint32_t u2, float x0, float y0,
                                 float z0, float x1, float y1, float z1, float x2, float y2, float z2, bool showFront,
                                 bool showBack, int32_t outline) {
  if (list == nullptr) return DepthAddOutcome::kNoList;
  if (AnyNaN({x0, y0, z0, x1, y1, z1, x2, y2, z2})) return DepthAddOutcome::kTaken;
  // Twice the signed screen area, computed in double. With backFaceSense 1, c >= 0 is a back face;
  // a degenerate triangle (c = 0) counts as back for sense 1 and as front for sense 0.
  const double c = (double(x1) - x0) * (double(y2) - y0) - (double(y1) - y0) * (double(x2) - x0);
  const bool back = (c >= 0) == (list->backFaceSense != 0);
  if (back ? !showBack : !showFront) return DepthAddOutcome::kTaken;
  if (list->count >= list->capacity) return DepthAddOutcome::kFull;
  // Appearance 0 here sets the list's shared appearance to 0 for good, so any list holding a
  // triangle takes the pairwise sort.
  DepthItem* t = Append(list, back ? kDepthBack : kDepthFront, 3, u0, u1, u2, 0);
  const float xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, zs[3] = {z0, z1, z2};
  for (int i = 0; i < 3; ++i) {
    t->x[i] = xs[i], t->y[i] = ys[i], t->z[i] = zs[i];
    // For example, outline 5 (bits 0 and 2) gives tags {2, 3, 2}.
    t->tags[i] = (outline & (1 << i)) != 0 ? 2 : 3;
  }
  ComputeBounds(t);
  return DepthAddOutcome::kTaken;
}

void SortAndEmitDepthList(DepthSortList* list, DepthPointFn point, DepthLineFn line, DepthTriangleFn triangle,
                          void* data, void* room, int64_t roomBytes, BreakPoll* stop) {
  if (list == nullptr) return;
  // The sorter works in place on the list's own items and order arrays, starting with an empty
  // grid; Run sorts them and emits each item through the callbacks.
  depth_sort::Sorter s{list, Items(list), Order(list), depth_sort::Grid{}};
  s.stop = stop;
  s.Run(point, line, triangle, data, room, roomBytes);
}
