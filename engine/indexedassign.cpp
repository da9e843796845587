// Indexed assignment and deletion through a reference: x(i) = y on arrays,
// lists and cell arrays, growth and deletion included, with the scalar case
// written in place.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/bytecode.h"
#include "engine/dispatch.h"
#include "engine/evaluate.h"
#include "engine/frames.h"
#include "engine/heap.h"
#include "engine/indexing.h"
#include "engine/variableaccess.h"
#include "engine/vm.h"

namespace {

// Whether position p of a deletion plan's dimension is deleted; the index
// list is sorted and distinct, so a cursor walks it once per outer block.
struct DeletedPositions {
  const DeletionPlan& plan;
  const int32_t* list;
  const uint8_t* mask;
  int32_t cursor = 0;
  bool Deleted(int32_t p) {
    if (list != nullptr) {
      while (cursor < plan.deleted && list[cursor] < p) ++cursor;
      return cursor < plan.deleted && list[cursor] == p;
    }
    if (mask != nullptr) return mask[p] != 0;
    return plan.deleted == plan.length;
  }
};

// Pushes the array that remains of a after the plan's deletion.
[[nodiscard]] StatusCode PushRemainingElements(EngineContext* ctx, const ArrayInfo& a, const DeletionPlan& plan,
                                               const int32_t* list, const uint8_t* mask) {
  uint8_t* re = nullptr;
  uint8_t* im = nullptr;
  if (a.elementKind == kDoubleElements) {
    double* r = nullptr;
    double* i = nullptr;
    if (StatusCode st = PushDoubleArray(ctx, plan.ndims, plan.dims, &r, a.im ? &i : nullptr); st != kOk) return st;
    re = reinterpret_cast<uint8_t*>(r), im = reinterpret_cast<uint8_t*>(i);
  } else if (a.elementKind == kSingleElements) {
    float* r = nullptr;
    float* i = nullptr;
    if (StatusCode st = PushSingleArray(ctx, plan.ndims, plan.dims, &r, a.im ? &i : nullptr); st != kOk) return st;
    re = reinterpret_cast<uint8_t*>(r), im = reinterpret_cast<uint8_t*>(i);
  } else {
    void* data = nullptr;
    if (StatusCode st = PushIntegerArray(ctx, plan.ndims, plan.dims, a.elementKind, a.isUnsigned, &data); st != kOk)
      return st;
    DescriptorAt(ctx, 0)->extra = a.subtype;
    re = static_cast<uint8_t*>(data);
  }
  const int size = a.elementKind < 0 ? -a.elementKind : a.elementKind;
  const auto* inRe = static_cast<const uint8_t*>(a.re);
  const auto* inIm = static_cast<const uint8_t*>(a.im);
  int64_t w = 0;
  for (int32_t o = 0; o < plan.outer; ++o) {
    DeletedPositions del{plan, list, mask};
    for (int32_t p = 0; p < plan.length; ++p) {
      if (del.Deleted(p)) continue;
      const int64_t from = (int64_t{o} * plan.length + p) * plan.inner;
      std::memcpy(re + w * size, inRe + from * size, int64_t{plan.inner} * size);
      if (im && inIm) std::memcpy(im + w * size, inIm + from * size, int64_t{plan.inner} * size);
      w += plan.inner;
    }
  }
  return kOk;
}

// Element counts of a value that assigns into a list or cell array: its
// items, or 0 for a value without elements.
int64_t NewValueElements(EngineContext* ctx, int position) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  CompositeView c;
  if (IsContainer(d) && ReadComposite(d, DataAt(ctx, position), &c)) return c.count;
  int64_t count = 1;
  if (GetArgDims(ctx, position, nullptr, nullptr, &count) != kOk) return 1;
  return count;
}

// List and cell targets: [ref][new][k index values] on the stack.
[[nodiscard]] StatusCode AssignCompositeElements(EngineContext* ctx, int n, uint32_t colonMask, int k) {
  Reference* r = ReferenceAt(ctx, k + 1);
  const int v = r->variable;
  CompositeElementHeader* e = Designated(ctx, r);
  const int32_t subtype = e->extra;
  CompositeView c;
  ReadComposite(DescriptorOf(e), ElementData(e), &c);
  ctx->itemsWalked += static_cast<uint64_t>(c.count);  // the value is rebuilt
  const ValueDescriptor nd = *DescriptorAt(ctx, k);

  if (NewValueElements(ctx, k) == 0) {
    // Deletion: the items that remain, and for a cell array its new dims.
    if (!(IsPlainMatrix(nd) || IsBoxedArray(nd))) {
      // An empty list or cell deletes as [] does.
      (void)RotateValues(ctx, k + 1, 1);
      PopValue(ctx);
      (void)InCheckedRoom(
          ctx, [&] { return PushValue(ctx, 0, 0, 0, Room::kAll, nullptr); });  // [] in the place of the popped value
      (void)RotateValues(ctx, k + 1, k);
    }
    DeletionPlan plan;
    const int32_t* list = nullptr;
    const uint8_t* mask = nullptr;
    if (StatusCode st = PlanElementDeletion(ctx, c.ndims, c.dims, n, colonMask, &plan, &list, &mask); st != kOk)
      return RaiseIndexError(ctx, st, v);
    if (!plan.deletes) return DropArgsUnderResults(ctx, 0, k);
    // [ref][new][indices][positions]: the positions go on every way out.
    auto dropPositions = [ctx](StatusCode st) {
      PopValue(ctx);
      return st;
    };
    int64_t cells = subtype == kCellArray ? DimsElementCells(plan.ndims) : 0;
    CompositeElementHeader* item = c.first;
    for (int64_t i = 0; i < c.count; ++i, item = NextElement(item)) cells += ElementSpan(item);
    Cell* scratch = nullptr;
    if (StatusCode st = GetScratchAtDataEnd(ctx, cells, &scratch); st != kOk) return dropPositions(st);
    Cell* w = scratch;
    if (subtype == kCellArray) w = WriteDims(w, plan.dims, plan.ndims);
    item = c.first;
    for (int32_t o = 0; o < plan.outer; ++o) {
      DeletedPositions del{plan, list, mask};
      for (int32_t p = 0; p < plan.length; ++p) {
        const bool gone = del.Deleted(p);
        for (int32_t i = 0; i < plan.inner; ++i, item = NextElement(item)) {
          if (gone) continue;
          std::memcpy(w, item, ElementSpan(item) * sizeof(Cell));
          w += ElementSpan(item);
        }
      }
    }
    if (StatusCode st = InstallContent(ctx, r, scratch, w - scratch, subtype, true); st != kOk)
      return dropPositions(st);
    return DropArgsUnderResults(ctx, 0, k + 1);
  }

  if (nd.kind != kComposite) return kWrongType;
  // The selection: growth first, then the numbers of the selected items.
  IndexAnalysis a;
  IndexGrowth g;
  if (StatusCode st = AnalyzeIndexArguments(ctx, c.ndims, c.dims, 0, nullptr, n, colonMask, &a, false, &g); st != kOk)
    return RaiseIndexError(ctx, st, v);
  for (int j = 0; j < a.ndims; ++j)
    if (a.list[j] != nullptr)
      for (int32_t q = 0; q < a.count[j]; ++q) ++a.list[j][q];
  if (g.grow) {
    if (subtype == kList && !(g.ndims == 2 && g.dims[0] <= 1))
      return RaiseError(ctx, kIndexOutOfRange, v, 0, -1, nullptr);
    if (StatusCode st = GrowCellArrayAtReference(ctx, r, c, subtype, g.ndims, g.dims); st != kOk) return st;
    e = Designated(ctx, r);
    ReadComposite(DescriptorOf(e), ElementData(e), &c);
  }
  int32_t dims[kMaxDims];
  for (int j = 0; j < c.ndims; ++j) dims[j] = c.dims[j];
  // The selection reads a copy of the indices: they stay under it, as the
  // instruction must find them again after a step short of room.
  void* numbers = nullptr;
  if (StatusCode st = PushIntegerArray(ctx, c.ndims, dims, 4, false, &numbers); st != kOk) return st;
  for (int64_t i = 0; i < c.count; ++i) static_cast<int32_t*>(numbers)[i] = static_cast<int32_t>(i);
  if (StatusCode st = DuplicateValues(ctx, 1, k); st != kOk) {
    PopValue(ctx);
    return st;
  }
  const ArrayView nums = ReadArray(DataAt(ctx, k));
  if (StatusCode st =
          SelectArrayElements(ctx, nums.data, nullptr, c.ndims, dims, kNumericArray, 4, kInt32, n, colonMask);
      st != kOk) {
    (void)DropArgsUnderResults(ctx, 0, k + 1);
    return RaiseIndexError(ctx, st, v);
  }
  (void)DropArgsUnderResults(ctx, 1, 1);  // [ref][new][indices][selected]
  auto giveBack = [ctx](StatusCode st) {
    PopValue(ctx);
    return st;
  };
  const ArrayView sel = ReadArray(TopData(ctx));
  const int64_t selected = sel.count;

  // The new value's items: one per selected place, or one for all.
  CompositeView nv;
  const bool spread = (nd.extra == kList || nd.extra == kCellArray) && ReadComposite(nd, DataAt(ctx, k + 1), &nv);
  const int64_t supplied = spread ? nv.count : 1;
  if (supplied != 1 && supplied != selected) return giveBack(RaiseError(ctx, kIncompAsgnSize, v, 0, -1, nullptr));
  if (selected == 0) {
    if (supplied > 1) return giveBack(kBadSize);
    PopValue(ctx);
    return DropArgsUnderResults(ctx, 0, k);
  }

  // Ranks sorted by position; the last assignment to a place wins.
  int64_t cells = subtype == kCellArray ? DimsElementCells(c.ndims) : 0;
  const int64_t pairCells = selected;
  Cell* pairs = nullptr;
  if (StatusCode st = GetScratchAtDataEnd(ctx, pairCells, &pairs); st != kOk) return giveBack(st);
  // Each pair is {place; rank} in one word, so sorting the words orders the
  // places and, within a place, the ranks.
  auto* order = reinterpret_cast<uint64_t*>(pairs);
  for (int64_t i = 0; i < selected; ++i)
    order[i] =
        uint64_t{static_cast<uint32_t>(reinterpret_cast<const int32_t*>(sel.data)[i])} << 32 | static_cast<uint32_t>(i);
  std::sort(order, order + selected);
  auto keys = [order](int64_t q) { return static_cast<int32_t>(order[q] >> 32); };
  auto ranks = [order](int64_t q) { return static_cast<int32_t>(order[q] & 0xFFFFFFFFu); };
  auto newItem = [&](int32_t rank) {
    return spread ? ElementAfter(nv.first, supplied == 1 ? 0 : rank) : static_cast<CompositeElementHeader*>(nullptr);
  };
  auto span = [&](CompositeElementHeader* x) { return x ? ElementSpan(x) : kElementHeaderCells + int64_t{nd.cells}; };
  {
    CompositeElementHeader* item = c.first;
    int64_t q = 0;
    for (int64_t i = 0; i < c.count; ++i, item = NextElement(item)) {
      int32_t rank = -1;
      for (; q < selected && keys(q) == i; ++q) rank = std::max(rank, ranks(q));
      cells += rank >= 0 ? span(newItem(rank)) : ElementSpan(item);
    }
  }
  Cell* scratch = nullptr;
  if (StatusCode st = GetScratchAtDataEnd(ctx, cells + pairCells, &scratch); st != kOk) return giveBack(st);
  Cell* w = scratch;
  if (subtype == kCellArray) w = WriteDims(w, c.dims, c.ndims);
  CompositeElementHeader* item = c.first;
  int64_t q = 0;
  const Cell* whole = DataAt(ctx, k + 1);
  for (int64_t i = 0; i < c.count; ++i, item = NextElement(item)) {
    int32_t rank = -1;
    for (; q < selected && keys(q) == i; ++q) rank = std::max(rank, ranks(q));
    if (rank < 0) {
      std::memcpy(w, item, ElementSpan(item) * sizeof(Cell));
      w += ElementSpan(item);
      continue;
    }
    if (CompositeElementHeader* x = newItem(rank)) {
      std::memcpy(w, x, ElementSpan(x) * sizeof(Cell));
    } else {
      *reinterpret_cast<CompositeElementHeader*>(w) = {nd.kind, nd.cells, nd.extra, 0};
      std::memcpy(w + kElementHeaderCells, whole, int64_t{nd.cells} * sizeof(Cell));
    }
    reinterpret_cast<CompositeElementHeader*>(w)->name = 0;
    w += span(newItem(rank));
  }
  PopValue(ctx);  // the selection; [ref][new][indices]
  if (StatusCode st = InstallContent(ctx, r, scratch, w - scratch, subtype, true); st != kOk) return st;
  return DropArgsUnderResults(ctx, 0, k);
}

// Grows the array that the reference at a stack position designates in its
// heap block: the block extends into free room after it, or moves once with
// room to spare, so that growth at the end costs amortised constant time.
// Only a shape whose layout stays that of a fresh array of the new shape
// grows here: a plain real or complex double matrix that stays a matrix, and
// a real boxed array that keeps its number of dimensions.
class ElementGrower final : public ArrayGrower {
 public:
  ElementGrower(EngineContext* ctx, int position) : ctx_(ctx), position_(position) {}

  StatusCode Grow(int nd, const int32_t* dims, uint8_t** re, uint8_t** im, bool* done) override {
    *done = false;
    uint32_t shape[kMaxDims];
    for (int j = 0; j < nd; ++j) shape[j] = static_cast<uint32_t>(dims[j]);
    nd = NormalizeDimensions(shape, nd);
    int32_t grown[kMaxDims];
    int64_t count = 1;
    for (int j = 0; j < nd; ++j) count *= grown[j] = static_cast<int32_t>(shape[j]);
    Reference* r = ReferenceAt(ctx_, position_);
    CompositeElementHeader* e = Designated(ctx_, r);
    ArrayInfo a;
    if (!ReadArrayInfo(DescriptorOf(e), ElementData(e), &a) || count <= a.count) return kOk;
    const bool plain = IsPlainMatrix(DescriptorOf(e));
    const bool complex = a.im != nullptr;
    const int size = a.elementKind < 0 ? -a.elementKind : a.elementKind;
    int64_t cells = 0;
    if (plain) {
      if (nd != 2 || count * (complex ? 2 : 1) > kMaxPlainCells) return kOk;
      cells = count * (complex ? 2 : 1);
    } else {
      // Beyond these counts a fresh array reports the size. A boxed double of two dimensions (an empty
      // n x 0 made by a constructor) becomes a plain matrix as a fresh one.
      if (complex || nd != a.ndims || count > std::min(kMaxFloatArrayElements, kMaxIntegerElements) ||
          (a.cls == kDouble && nd == 2))
        return kOk;
      cells = ArrayPayloadCells(a.cls, nd, count);
    }
    const int32_t had = e->cells;
    Cell* gap = nullptr;
    const int64_t end = r->offset + kElementHeaderCells + had;
    if (StatusCode st = ChangeElement(ctx_, r, r->offset, end, 0, cells - had, true, &gap); st != kOk) return st;

    // The element may have moved with its block; what follows its old cells
    // is not yet written.
    e = Designated(ctx_, r);
    uint8_t* data = nullptr;
    if (plain) {
      e->extra = grown[1];
      data = reinterpret_cast<uint8_t*>(ElementData(e));
    } else {
      data = reinterpret_cast<uint8_t*>(WriteArrayHeader(ElementData(e), a.cls, shape, nd));
    }
    if (complex) {
      // The imaginary part follows the real one: it moves to its new start.
      std::memmove(data + count * size, data + a.count * size, a.count * size);
      SpreadToLargerShape(data + count * size, size, a.ndims, a.dims, nd, grown);
    }
    SpreadToLargerShape(data, size, a.ndims, a.dims, nd, grown);
    // The bytes after the elements stay zero, as in a fresh array.
    const auto* last = reinterpret_cast<uint8_t*>(ElementData(e) + cells);
    uint8_t* after = data + count * size * (complex ? 2 : 1);
    std::memset(after, 0, last - after);
    *re = data;
    *im = complex ? data + count * size : nullptr;
    *done = true;
    return kOk;
  }

  bool HasRoomFor(int64_t cells) override {
    const Reference* r = ReferenceAt(ctx_, position_ + 1);  // under the pushed array
    return HasRoomToChange(ctx_, r, cells - Designated(ctx_, r)->cells);
  }

 private:
  EngineContext* ctx_;
  int position_;
};

// Numeric, char and logical targets (and a placeholder, which takes the new
// value's class): [ref][new][k index values].
[[nodiscard]] StatusCode AssignArrayAtReference(EngineContext* ctx, int n, uint32_t colonMask, int k, Reference* r,
                                                const ArrayInfo* target) {
  const int v = r->variable;
  if (target != nullptr) {
    DeletionPlan plan;
    const int32_t* list = nullptr;
    const uint8_t* mask = nullptr;
    if (StatusCode st = PlanElementDeletion(ctx, target->ndims, target->dims, n, colonMask, &plan, &list, &mask);
        st != kOk)
      return RaiseIndexError(ctx, st, v);
    if (plan.deletes) {
      // [ref][new][indices][positions]
      if (StatusCode st = PushRemainingElements(ctx, *target, plan, list, mask); st != kOk) {
        PopValue(ctx);
        return st;
      }
      // The remainder lies above the operands now: a store short of room
      // grows the block here rather than leave it for a repeat.
      if (StatusCode st = RunGrowingBlock(
              ctx,
              [&] { return ReplaceDesignated(ctx, ReferenceAt(ctx, k + 3), *DescriptorAt(ctx, 0), TopData(ctx)); });
          st != kOk) {
        (void)DropArgsUnderResults(ctx, 0, 2);
        return st;
      }
      (void)DropArgsUnderResults(ctx, 0, k + 2);
      return kOk;
    }
  }
  bool grew = false;
  ElementGrower grower(ctx, k + 1);
  StatusCode st =
      target == nullptr
          ? AssignArrayElements(ctx, nullptr, nullptr, 0, nullptr, 0, false, false, false, n, colonMask, &grew, &grower)
          : AssignArrayElements(ctx, target->re, target->im, target->ndims, target->dims, target->elementKind,
                                target->isUnsigned, target->isChar, target->isLogical, n, colonMask, &grew, &grower);
  if (st != kOk) return RaiseIndexError(ctx, st, v);
  if (grew) {
    // The indices are spent: a store short of room grows the block here.
    st = RunGrowingBlock(
        ctx, [&] { return ReplaceDesignated(ctx, ReferenceAt(ctx, 2), *DescriptorAt(ctx, 0), TopData(ctx)); });
    if (st != kOk) return st;
    PopValue(ctx);
  }
  return kOk;
}

// x(i) = y and x(i, j) = y of a real matrix with a real scalar: in place.
bool AssignScalarInPlace(EngineContext* ctx, int n, int k) {
  if (k != n || (n != 1 && n != 2)) return false;
  double y = 0;
  if (!PlainScalar(ctx, k + 1, &y)) return false;
  Reference* r = ReferenceAt(ctx, k);
  if (r->created) return false;
  CompositeElementHeader* e = Designated(ctx, r);
  int64_t at = ScalarElement(ctx, n, DescriptorOf(e));
  if (at < 0) {
    // x(end + 1) = y on a real row or column, or on [] with 1: the block
    // grows by one cell, mostly in place.
    double i = 0;
    if (n != 1 || e->kind != 0 || !PlainScalar(ctx, 0, &i)) return false;
    const int32_t count = e->cells, cols = ColumnsAfterAppend(count, e->extra);
    if (cols < 0 || i != static_cast<double>(count) + 1) return false;
    Cell* gap = nullptr;
    const int64_t end = r->offset + kElementHeaderCells + count;
    if (ChangeElement(ctx, r, r->offset, end, 0, 1, true, &gap) != kOk) return false;  // the general path reports
    e = Designated(ctx, r);
    e->extra = cols;
    at = count;
  }
  ElementData(e)[at].f = y;
  Commit(ctx, r);
  ctx->dataTop -= k + kReferenceCells + 1;
  ctx->descLength -= 3 * (k + 2);
  return true;
}

// x(k) = v and x(k) = [] of a list or cell array through a reference,
// [new][ref][k] on top, k a real whole number of an item x holds and v a list
// or cell of one item: that item alone is replaced (an item of its size
// moves nothing) or deleted (from a list, or from a row or column of two
// items or more), reached by the counted walk, as the general path's rebuilt
// value leaves it. False, with nothing changed, for every other case.
bool ReplaceItemByParentheses(EngineContext* ctx, int n, uint32_t colonMask) {
  double x = 0;
  if (n != 1 || colonMask != 0 || !PlainScalar(ctx, 0, &x)) return false;
  Reference* r = ReferenceAt(ctx, 1);
  const ValueDescriptor d = DescriptorOf(Designated(ctx, r));
  if (r->mode != 1 || r->created || d.kind != kComposite || (d.extra != kList && d.extra != kCellArray)) return false;
  const ValueDescriptor nd = *DescriptorAt(ctx, 2);
  const bool remove = nd.kind == 0 && nd.cells == 0;
  CompositeView nv;
  if (!remove && (nd.kind != kComposite || (nd.extra != kList && nd.extra != kCellArray) ||
                  !ReadComposite(nd, DataAt(ctx, 2), &nv) || nv.count != 1))
    return false;
  CompositeView c;
  if (!ReadDesignatedComposite(ctx, r, &c)) return false;
  const int64_t item = ScalarPosition(x, c.count);
  if (item < 0) return false;  // growth and errors: the general path
  if (!remove) {
    const int32_t offset = r->offset;
    r->offset =
        static_cast<int32_t>(reinterpret_cast<Cell*>(DesignatedItem(ctx, r, c, item)) - (ctx->heapBase + r->block));
    if (ReplaceDesignated(ctx, r, DescriptorOf(nv.first), ElementData(nv.first)) != kOk) {
      r->offset = offset;  // nothing changed: the general path runs short the same way
      return false;
    }
    r->offset = offset;
  } else {
    // A cell array keeps two dims, one of them 1, and loses one item along
    // the other; deleting the last item goes the general way.
    const bool row = c.ndims == 2 && c.dims[0] == 1;
    if (c.count < 2 || (d.extra == kCellArray && !(row || (c.ndims == 2 && c.dims[1] == 1)))) return false;
    CompositeElementHeader* gone = DesignatedItem(ctx, r, c, item);
    const int64_t at = reinterpret_cast<Cell*>(gone) - (ctx->heapBase + r->block);
    // What is known of the items before it holds after the deletion: the
    // items reached and the ladder's rungs, so that items deleted from the
    // end one at a time walk back from close by.
    EngineContext::CountedComposite kept = ctx->counted;
    const bool climbed = ctx->ladder.stamp == kept.stamp && ctx->ladder.block == kept.block &&
                         ctx->ladder.offset == kept.offset && ctx->ladder.cells == kept.cells;
    Cell* gap = nullptr;
    if (ChangeElement(ctx, r, r->offset, at, ElementSpan(gone), 0, true, &gap) != kOk) return false;
    CompositeElementHeader* e = Designated(ctx, r);
    if (d.extra == kCellArray) {
      const int32_t dims[2] = {row ? 1 : c.dims[0] - 1, row ? c.dims[1] - 1 : 1};
      WriteDimsElement(ElementData(e), dims, 2);
    }
    kept.stamp = ctx->valueStamp;
    kept.block = r->block;
    kept.cells = e->cells;
    --kept.elements;
    if (kept.spareAt >= at) kept.spare = kept.spareAt = 0;
    if (kept.itemAt >= at) {
      kept.item = kept.spare;
      kept.itemAt = kept.spareAt;
      kept.spare = kept.spareAt = 0;
    }
    NoteCounted(ctx, kept);
    if (climbed) {
      auto& l = ctx->ladder;
      l.stamp = kept.stamp;
      l.block = kept.block;
      l.cells = kept.cells;
      while (l.rungs > 0 && l.at[l.rungs - 1] >= at) --l.rungs;
    }
  }
  Commit(ctx, r);
  for (int p = 0; p < 3; ++p) PopValue(ctx);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opcode handlers.

bool AssignScalarElement(EngineContext* ctx, const int16_t* ins) {
  const int n = ins[1];
  return ins[2] == 0 && n >= 1 && n <= 2 && IsReference(*DescriptorAt(ctx, n)) && AssignScalarInPlace(ctx, n, n);
}

StatusCode OpIndexVarForAssign(EngineContext* ctx, const int16_t* ins) {
  const int n = ins[1];
  const uint32_t colonMask = static_cast<uint16_t>(ins[2]);
  if (n > kMaxIndexDims) return kOutOfRangeArg;
  const int k = CountIndexValues(n, colonMask);
  if (!IsReference(*DescriptorAt(ctx, k))) return kIllegal;
  if (AssignScalarElement(ctx, ins)) return kOk;
  Reference* r = ReferenceAt(ctx, k);
  const int v = r->variable;
  const Reference came = *r;
  if (IsReference(*DescriptorAt(ctx, k + 1))) return Fail(ctx, r, kIllegal);
  const ValueDescriptor nd = *DescriptorAt(ctx, k + 1);
  if (nd.kind == kComposite && nd.extra == kFreeList)
    return Fail(ctx, r, RaiseError(ctx, kFreeListAssignment, v, 0, -1, nullptr));
  bool appended = false;
  if (StatusCode st = AppendItemByParentheses(ctx, n, colonMask, k, &appended); st != kOk || appended) return st;
  if (ReplaceItemByParentheses(ctx, n, colonMask)) return kOk;
  int count = 0;
  if (StatusCode st = ConvertIndexArguments(ctx, n, colonMask, &count, false); st != kOk)
    return Fail(ctx, ReferenceAt(ctx, k), RaiseIndexError(ctx, st, v));
  // [new][ref][indices] becomes [ref][new][indices], the kernels' order.
  (void)RotateValues(ctx, k + 2, 1);
  (void)RotateValues(ctx, k + 1, k);
  r = ReferenceAt(ctx, k + 1);

  CompositeElementHeader* e = Designated(ctx, r);
  const bool placeholder = r->created && e->cells == 0;
  StatusCode st = kOk;
  ArrayInfo a;
  if (placeholder && nd.kind == kComposite && (nd.extra == kList || nd.extra == kCellArray)) {
    // A placeholder that receives items becomes an empty cell array first.
    const CompositeView none{2, {0, 0}, 0, -1, nullptr};
    const int32_t zero[2] = {0, 0};
    e->kind = kComposite;
    st = GrowCellArrayAtReference(ctx, r, none, kCellArray, 2, zero);
    if (st == kOk) st = AssignCompositeElements(ctx, n, colonMask, k);
  } else if (placeholder) {
    st = AssignArrayAtReference(ctx, n, colonMask, k, r, nullptr);
  } else if (ReadArrayInfo(DescriptorOf(e), ElementData(e), &a)) {
    st = AssignArrayAtReference(ctx, n, colonMask, k, r, &a);
  } else if (e->kind == kComposite && (e->extra == kList || e->extra == kCellArray)) {
    st = AssignCompositeElements(ctx, n, colonMask, k);
  } else if (e->kind == kComposite && e->extra >= kList) {
    st = kWrongType;
  } else {
    st = RaiseError(ctx, kWrongVarType, v, 0, -1, nullptr);
  }
  // Done, the stack is [ref][new]; after a failure the reference lies
  // somewhere among the top values.
  if (st == kOk) {
    Commit(ctx, ReferenceAt(ctx, 1));
    return DropArgsUnderResults(ctx, 0, 2);
  }
  // Short of room the kernels leave [ref][new][indices] as they found them:
  // the instruction's own order comes back, so that it can run again.
  if (IsRoomCode(st) && k + 2 <= CountFrameValues(ctx) && IsReference(*DescriptorAt(ctx, k + 1))) {
    (void)RotateValues(ctx, k + 1, 1);
    (void)RotateValues(ctx, k + 2, k + 1);
    // A growth before the shortage (c(end + 1) = {5, 6} grows c, then finds
    // no room) took a copy: it goes, and the repeat finds the reference as
    // it came.
    r = ReferenceAt(ctx, k);
    if (!came.detached && r->detached && r->block != came.block) {
      Abandon(ctx, r);
      *r = came;
    }
    return st;
  }
  const int values = CountFrameValues(ctx);
  for (int p = 0; p < std::min(values, k + 3); ++p)
    if (IsReference(*DescriptorAt(ctx, p))) return Fail(ctx, ReferenceAt(ctx, p), st);
  return st;
}

StatusCode OpSubsasgn(EngineContext* ctx, const int16_t*) {
  const ValueDescriptor d = *DescriptorAt(ctx, 2);
  const bool subscriptable =
      IsPlainMatrix(d) || IsBoxedArray(d) ||
      (d.kind == kComposite && (d.extra == kList || d.extra == kCellArray || d.extra == kStruct));
  if (!subscriptable) return kWrongType;
  const int32_t mark = ctx->descLength;
  auto fail = [&](StatusCode st) {
    while (ctx->descLength > mark) PopValue(ctx);
    return ReportedStatus(st);
  };
  int type = 0;
  if (StatusCode st = ReadSubscriptStruct(ctx, 1, &type); st != kOk) return fail(st);
  if (type == 3) {
    // setfield runs over (value, name, new value) as an instruction of its
    // own, so that a block grown for its result repeats it there rather than
    // this instruction, whose subscript structure is gone by then.
    const int16_t setfield[] = {static_cast<int16_t>(Op::Setfield)};
    if (StatusCode st = CheckCodeFragmentRoom(ctx, 1, 0); st != kOk) return fail(st);
    (void)RotateValues(ctx, 2, 1);
    (void)DropArgsUnderResults(ctx, 2, 1);
    return InCheckedRoom(
        ctx, [&] { return EnterCodeFragment(ctx, setfield, 1, 3, 1, 0, GetCurrentLibraryIndex(ctx), true); });
  }
  int n = 0;
  uint32_t mask = 0;
  const int32_t before = ctx->descLength;
  if (StatusCode st = ExpandSubscripts(ctx, &n, &mask); st != kOk) return fail(st);
  const int k = (ctx->descLength - before) / 3 + 1;  // index values
  // The fragment runs over (new value, indices, a copy of the value): the
  // copy becomes its variable and is changed through a reference to it.
  if (StatusCode st = DuplicateValues(ctx, k + 2, 1); st != kOk) return fail(st);
  int16_t words[16];
  int count = 0;
  for (int16_t w : {static_cast<int16_t>(Op::StoreVar), int16_t{0}, static_cast<int16_t>(Op::RefVarForAssign),
                    int16_t{0}, static_cast<int16_t>(Op::Rotate), static_cast<int16_t>(k + 1), static_cast<int16_t>(k)})
    words[count++] = w;
  words[count++] = static_cast<int16_t>(type == 1 ? Op::IndexVarForAssign : Op::CellIndexValue);
  words[count++] = static_cast<int16_t>(n);
  words[count++] = static_cast<int16_t>(mask);
  if (type == 2) words[count++] = static_cast<int16_t>(Op::EndRefAssign);
  words[count++] = static_cast<int16_t>(Op::LoadVar);
  words[count++] = 0;
  // The value and the subscripts go only once the fragment is sure to start.
  if (StatusCode st = CheckCodeFragmentRoom(ctx, count, 1); st != kOk) return fail(st);
  (void)DropArgsUnderResults(ctx, k + 2, 2);
  return InCheckedRoom(
      ctx, [&] { return EnterCodeFragment(ctx, words, count, k + 2, 1, 1, GetCurrentLibraryIndex(ctx), true); });
}

// ---------------------------------------------------------------------------
// v = [v x] in place.

namespace {

// A row of v's kind, read from the value of a variable's block or from the
// code: its element count and where the elements are (doubles or 16-bit
// characters).
struct RowSource {
  int64_t count = 0;
  const double* doubles = nullptr;
  const uint16_t* chars = nullptr;
  const uint8_t* bytes = nullptr;  // a PushString8 literal: one byte per character
  double scalar = 0;
};

// A 1 x n character row's count and elements, n >= 1.
bool CharRow(const ValueDescriptor& d, Cell* payload, RowSource* s) {
  if (d.kind != kBoxed || d.extra != kCharArray) return false;
  const auto* words = reinterpret_cast<const uint32_t*>(payload);
  if (words[0] != kUint16 || words[1] != 2 || words[2] != 1 || words[3] < 1) return false;
  s->count = words[3];
  s->chars = reinterpret_cast<const uint16_t*>(payload + ArrayDataCell(2));
  return true;
}

// A 1 x n real double row, n >= 1 (a scalar is one).
bool DoubleRow(const ValueDescriptor& d, Cell* payload, RowSource* s) {
  if (d.kind != 0 || d.cells < 1 || d.extra != d.cells) return false;
  s->count = d.cells;
  s->doubles = &payload->f;
  return true;
}

// Makes the variable block in *slot hold `needed` cells, its first `used`
// kept: it grows where it lies, or moves into a new block with room to
// spare, as a growing element does. False when the heap has no room: the
// general path then reports.
bool GrowVariableBlock(EngineContext* ctx, int32_t* slot, int64_t used, int64_t needed) {
  const int32_t block = *slot;
  if (GrowHeapBlockInPlace(ctx, block, needed)) return true;
  int32_t moved = 0;
  if (AllocateHeapBlock(ctx, RoomyHeapCells(needed), &moved) != kOk) return false;
  std::memcpy(ctx->heapBase + moved, ctx->heapBase + block, used * sizeof(Cell));
  FreeHeapBlock(ctx, block);
  *slot = moved;
  return true;
}

}  // namespace

bool AppendToVariableRow(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words) {
  const int16_t* x = ins + 2;
  const auto op = static_cast<Op>(x[0]);
  RowSource add;
  int length = 0;
  switch (op) {
    case Op::PushZero:
    case Op::PushOne:
      add = {.count = 1, .scalar = op == Op::PushOne ? 1.0 : 0.0};
      length = 1;
      break;
    case Op::PushSmallInt:
      add = {.count = 1, .scalar = static_cast<double>(x[1])};
      length = 2;
      break;
    case Op::PushString8:
      add = {.count = static_cast<uint16_t>(x[1]), .bytes = reinterpret_cast<const uint8_t*>(x + 2)};
      length = GetInstructionLength(x);
      break;
    case Op::LoadVar:
      if (x[1] == ins[1]) return false;
      length = 2;
      break;
    default:
      return false;
  }
  const int16_t* cat = x + length;
  if (cat[0] != static_cast<int16_t>(Op::Horzcat) || cat[1] != 2 || cat[2] != static_cast<int16_t>(Op::StoreVar) ||
      cat[3] != ins[1])
    return false;
  int32_t* slot = WritableSlot(ctx, scope, ins[1]);
  if (slot == nullptr) return false;
  CheckOwnBlockWrite(ctx, *slot, "an append to a row");
  int32_t block = *slot;
  Cell* payload = ctx->heapBase + block + kVariableHeaderCells;
  const ValueDescriptor d = VariableDescriptor(ctx, block);
  RowSource row;
  const bool chars = CharRow(d, payload, &row);
  if (!chars && !DoubleRow(d, payload, &row)) return false;
  if (op == Op::LoadVar) {
    const int32_t* other = scope.At(x[1]);
    if (other == nullptr || !HoldsOwnValue(ctx, *other)) return false;
    Cell* p = ctx->heapBase + *other + kVariableHeaderCells;
    const ValueDescriptor od = VariableDescriptor(ctx, *other);
    if (!(chars ? CharRow(od, p, &add) : DoubleRow(od, p, &add))) return false;
  } else if ((op == Op::PushString8) != chars || add.count < 1) {
    return false;
  }

  const int64_t count = row.count + add.count;
  const int64_t cells = chars ? ArrayPayloadCells(kUint16, 2, count) : count;
  const int64_t needed = kVariableHeaderCells + cells;
  // Only with room on the stack for the concatenation, which the general
  // path needs at the least: a stack too short for this step fails there
  // and the block grows. Asking for more would leave rows of a few MiB to
  // the general path, which copies the row at every step.
  if (!StacksFit(ctx, int64_t{ctx->descLength} + 13, int64_t{ctx->dataTop} + cells + 9)) return false;
  if (count > kMaxPlainCells || needed > kHeapCountMask ||
      !GrowVariableBlock(ctx, slot, kVariableHeaderCells + int64_t{d.cells}, needed))
    return false;
  // Only the count of v's row is read from here on: its elements may have moved.
  block = *slot;
  payload = ctx->heapBase + block + kVariableHeaderCells;
  if (chars) {
    auto* to = reinterpret_cast<uint16_t*>(payload + ArrayDataCell(2)) + row.count;
    for (int64_t k = 0; k < add.count; ++k) to[k] = add.chars ? add.chars[k] : add.bytes[k];
    // The padding after the last character is zero, as a pushed array's is.
    auto* end = reinterpret_cast<uint8_t*>(to + add.count);
    std::memset(end, 0, reinterpret_cast<uint8_t*>(payload + cells) - end);
    reinterpret_cast<uint32_t*>(payload)[3] = static_cast<uint32_t>(count);
    WriteVariableDescriptor(ctx, block, {kBoxed, static_cast<int32_t>(cells), kCharArray});
  } else {
    double* to = &payload[row.count].f;
    if (add.doubles != nullptr)
      std::memcpy(to, add.doubles, add.count * sizeof(double));
    else
      *to = add.scalar;
    WriteVariableDescriptor(ctx, block, {0, static_cast<int32_t>(count), static_cast<int32_t>(count)});
  }
  ValuesChanged(ctx);
  *words = 2 + length + 4;
  return true;
}

bool AppendScalar(EngineContext* ctx, int32_t* slot, const ValueDescriptor& d, double y) {
  const int32_t count = d.cells, cols = ColumnsAfterAppend(count, d.extra);
  if (d.kind != 0 || cols < 0) return false;
  const int64_t used = kVariableHeaderCells + int64_t{count};
  if (!GrowVariableBlock(ctx, slot, used, used + 1)) return false;
  ctx->heapBase[*slot + used].f = y;
  WriteVariableDescriptor(ctx, *slot, {0, count + 1, cols});
  ValuesChanged(ctx);
  return true;
}

namespace {

// Whether the words from `at` are those of `expected`, compared one by one so
// that nothing is read past an instruction that differs.
template <size_t N>
bool WordsAre(const int16_t* at, const int16_t (&expected)[N]) {
  for (size_t k = 0; k < N; ++k)
    if (at[k] != expected[k]) return false;
  return true;
}

}  // namespace

bool AppendItemToVariableCells(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words) {
  constexpr auto W = [](Op op) { return static_cast<int16_t>(op); };
  if (ins[2] != W(Op::LoadVar) || ins[3] == ins[1] || ins[4] != W(Op::MakeList) || ins[5] != 1 ||
      ins[6] != W(Op::Horzcat) || ins[7] != 2 || ins[8] != W(Op::StoreVar) || ins[9] != ins[1])
    return false;
  int32_t* slot = WritableSlot(ctx, scope, ins[1]);
  const int32_t* other = scope.At(ins[3]);
  if (slot == nullptr || other == nullptr || !HoldsOwnValue(ctx, *other)) return false;
  CheckOwnBlockWrite(ctx, *slot, "an append to a cell row");
  const ValueDescriptor x = VariableDescriptor(ctx, *other);
  if (!IsPlainMatrix(x) && !IsBoxedArray(x)) return false;
  const ValueDescriptor d = VariableDescriptor(ctx, *slot);
  // {} joins as nothing, a row of cells as its items: either way a row of
  // cells with x after them, which only the dims element and the new item
  // tell apart from v.
  int32_t n = 0;
  if (d.kind != kComposite || !((d.extra == kList && d.cells == 0) || (d.extra == kCellArray && d.cells > 0)))
    return false;
  if (d.extra == kCellArray) {
    auto* head = reinterpret_cast<CompositeElementHeader*>(ctx->heapBase + *slot + kVariableHeaderCells);
    const ArrayView shape = ReadArray(ElementData(head));
    if (shape.cls != kInt32 || shape.count != 2) return false;
    const auto* entries = reinterpret_cast<const int32_t*>(shape.data);
    if (entries[0] != 1 || entries[1] < 1 || entries[1] >= INT32_MAX - 1) return false;
    n = entries[1];
  }
  const int64_t kept = n == 0 ? DimsElementCells(2) : d.cells;
  const int64_t cells = kept + kElementHeaderCells + x.cells;
  const int64_t needed = kVariableHeaderCells + cells;
  // Only where the general path would find room for the join on the stack,
  // as for rows (AppendToVariableRow).
  if (!StacksFit(ctx, int64_t{ctx->descLength} + 13, int64_t{ctx->dataTop} + cells + 9)) return false;
  if (cells > kMaxPlainCells || needed > kHeapCountMask ||
      !GrowVariableBlock(ctx, slot, kVariableHeaderCells + int64_t{d.cells}, needed))
    return false;
  Cell* payload = ctx->heapBase + *slot + kVariableHeaderCells;
  const int32_t dims[2] = {1, n + 1};
  WriteDimsElement(payload, dims, 2);
  auto* item = reinterpret_cast<CompositeElementHeader*>(payload + kept);
  *item = {x.kind, x.cells, x.extra, 0};
  std::memcpy(ElementData(item), ctx->heapBase + *other + kVariableHeaderCells, int64_t{x.cells} * sizeof(Cell));
  WriteVariableDescriptor(ctx, *slot, {kComposite, static_cast<int32_t>(cells), kCellArray});
  *words = 10;
  return true;
}

bool AppendAtEnd(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words) {
  static constexpr int16_t kRest[] = {static_cast<int16_t>(Op::IndexEnd),
                                      0,
                                      1,
                                      1,
                                      static_cast<int16_t>(Op::PushOne),
                                      static_cast<int16_t>(Op::Plus),
                                      static_cast<int16_t>(Op::IndexVarForAssign),
                                      1,
                                      0};
  // Only with the room the reference, the end and the one would have taken,
  // so that a stack short of room fails as the general path fails.
  if (!WordsAre(ins + 2, kRest) || ctx->descLength < 3 ||
      !StacksFit(ctx, int64_t{ctx->descLength} + 13, int64_t{ctx->dataTop} + kReferenceCells + 4) ||
      !IsRealScalar(*DescriptorAt(ctx, 0)))
    return false;
  int32_t* slot = WritableSlot(ctx, scope, ins[1]);
  if (slot == nullptr) return false;
  CheckOwnBlockWrite(ctx, *slot, "x(end + 1) = v");
  if (!AppendScalar(ctx, slot, VariableDescriptor(ctx, *slot), TopData(ctx)->f)) return false;
  PopValue(ctx);
  *words = 2 + static_cast<int>(std::size(kRest));
  return true;
}

bool AssignAtVariableIndex(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words) {
  static constexpr int16_t kRest[] = {static_cast<int16_t>(Op::IndexVarForAssign), 1, 0};
  // Only with the room the reference and the index would have taken.
  if (ins[2] != static_cast<int16_t>(Op::LoadVar) || !WordsAre(ins + 4, kRest) || ctx->descLength < 3 ||
      !HasIndexedReferenceRoom(ctx, 0) || !IsRealScalar(*DescriptorAt(ctx, 0)))
    return false;
  int32_t* slot = WritableSlot(ctx, scope, ins[1]);
  double i = 0;
  if (slot == nullptr || !ScalarVariableValue(ctx, scope, ins[3], &i)) return false;
  CheckOwnBlockWrite(ctx, *slot, "x(k) = v");
  const double y = TopData(ctx)->f;
  const ValueDescriptor d = VariableDescriptor(ctx, *slot);
  if (d.kind != 0) return false;
  // As the indexed assignment takes one plain scalar index: an element in
  // place, or the one after the end of a row or column.
  if (const int64_t at = ScalarPosition(i, d.extra == 0 ? 0 : d.cells); at >= 0) {
    ctx->heapBase[*slot + kVariableHeaderCells + at].f = y;
  } else if (!(i == static_cast<double>(d.cells) + 1 && AppendScalar(ctx, slot, d, y))) {
    return false;
  }
  PopValue(ctx);
  *words = 4 + static_cast<int>(std::size(kRest));
  return true;
}
