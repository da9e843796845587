// Indexed reading: parentheses on arrays and composites (with the scalar
// fast path), braces and IndexGetField on cells and structures (a reference
// moves to the selected item, growing the value when it assigns), and the
// end and beginning of an index.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/bytecode.h"
#include "engine/dispatch.h"
#include "engine/errors.h"
#include "engine/frames.h"
#include "engine/heap.h"
#include "engine/indexing.h"
#include "engine/itemgap.h"
#include "engine/resultplace.h"
#include "engine/variableaccess.h"
#include "engine/vm.h"

// ---------------------------------------------------------------------------
// Views of values.

bool ReadArrayInfo(const ValueDescriptor& d, Cell* data, ArrayInfo* a) {
  *a = {};
  if (IsPlainMatrix(d)) {
    const bool complex = (d.kind & kComplex) != 0;
    a->ndims = 2;
    a->dims[0] = PlainRows(d);
    a->dims[1] = d.extra;
    a->count = int64_t{a->dims[0]} * a->dims[1];
    a->re = data;
    a->im = complex ? data + a->count : nullptr;
    a->elementKind = kDoubleElements;
    a->cls = complex ? kComplexDouble : kDouble;
    a->subtype = kNumericArray;
    return true;
  }
  if (!IsBoxedArray(d)) return false;
  const ArrayView v = ReadArray(data);
  a->ndims = v.ndims;
  for (int j = 0; j < v.ndims; ++j) a->dims[j] = static_cast<int32_t>(v.dims[j]);
  a->count = v.count;
  a->re = v.data;
  a->cls = v.cls;
  a->subtype = d.extra;
  auto* bytes = reinterpret_cast<uint8_t*>(v.data);
  if (v.cls == kDouble || v.cls == kComplexDouble) {
    a->elementKind = kDoubleElements;
    a->im = v.cls == kComplexDouble ? bytes + v.count * 8 : nullptr;
  } else if (v.cls == kSingle || v.cls == kComplexSingle) {
    a->elementKind = kSingleElements;
    a->im = v.cls == kComplexSingle ? bytes + v.count * 4 : nullptr;
  } else {
    a->elementKind = ElementBytes(v.cls);
    a->isUnsigned = (v.cls & 0x80) != 0;
    a->isChar = d.extra == kCharArray;
    a->isLogical = d.extra == kLogicalArray;
  }
  return true;
}

namespace {

bool ReadCountedComposite(const ValueDescriptor& d, Cell* data, int64_t elements, CompositeView* c) {
  if (!IsContainer(d)) return false;
  if (d.cells == 0 && (d.extra == kCellArray || d.extra == kStructArray)) {
    *c = {2, {0, 0}, 0, d.extra == kCellArray ? -1 : 0, reinterpret_cast<CompositeElementHeader*>(data)};
    return true;
  }
  if (GetCountedCompositeInfo(&d, reinterpret_cast<CompositeElementHeader*>(data), elements, '?', &c->ndims, c->dims,
                              &c->count, &c->fields, &c->first) != kOk)
    return false;
  if (d.extra == kList || d.extra == kStruct) {
    c->ndims = 2;
    c->dims[0] = c->count == 0 ? 0 : 1;
    c->dims[1] = static_cast<int32_t>(c->count);
  }
  return true;
}

}  // namespace

bool ReadComposite(const ValueDescriptor& d, Cell* data, CompositeView* c) {
  if (!IsContainer(d)) return false;
  return ReadCountedComposite(d, data, CompositeElementCount(d, reinterpret_cast<CompositeElementHeader*>(data)), c);
}

namespace {

using Counted = EngineContext::CountedComposite;

// Whether k holds the element count of the composite r designates, of that
// many cells.
bool Counts(const EngineContext* ctx, const Counted& k, const Reference* r, int64_t cells) {
  return k.stamp == ctx->valueStamp && k.block == r->block && k.offset == r->offset && k.cells == cells;
}

// Whether the element count kept in ctx->counted is that of the composite r
// designates, of that many cells.
bool HoldsKeptCount(const EngineContext* ctx, const Reference* r, int64_t cells) {
  return Counts(ctx, ctx->counted, r, cells);
}

}  // namespace

void NoteCounted(EngineContext* ctx, const EngineContext::CountedComposite& k) {
  const Counted& last = ctx->counted;
  if (last.stamp == ctx->valueStamp && (last.block != k.block || last.offset != k.offset)) ctx->countedBefore = last;
  ctx->counted = k;
}

bool ReadDesignatedComposite(EngineContext* ctx, const Reference* r, CompositeView* c) {
  CompositeElementHeader* e = Designated(ctx, r);
  const ValueDescriptor d = DescriptorOf(e);
  if (!IsContainer(d)) return false;
  auto& k = ctx->counted;
  if (!HoldsKeptCount(ctx, r, d.cells)) {
    if (Counts(ctx, ctx->countedBefore, r, d.cells)) {
      std::swap(k, ctx->countedBefore);
    } else {
      NoteCounted(ctx,
                  {ctx->valueStamp, r->block, r->offset, d.cells,
                   CompositeElementCount(d, reinterpret_cast<CompositeElementHeader*>(ElementData(e))), 0, 0, 0, 0});
    }
  }
  return ReadCountedComposite(d, ElementData(e), k.elements, c);
}

CompositeElementHeader* DesignatedItem(EngineContext* ctx, const Reference* r, const CompositeView& c, int64_t item) {
  auto& k = ctx->counted;
  const int64_t cells = Designated(ctx, r)->cells;
  if (!HoldsKeptCount(ctx, r, cells)) {
    ctx->itemsWalked += static_cast<uint64_t>(item);
    return ElementAfter(c.first, item);
  }
  Cell* base = ctx->heapBase + r->block;
  // The walk resumes at the later of the two items reached at or before this
  // one, or at a rung of the ladder past both; the item it leaves behind
  // stays, as the spare.
  const bool last = k.itemAt > 0 && k.item <= item;
  const bool spare = k.spareAt > 0 && k.spare <= item && (!last || k.spare > k.item);
  if (last && !spare && item - k.item < EngineContext::kLadderReach) {
    // A loop in order: a few steps from the item reached last, where no rung
    // saves more than those.
    ctx->itemsWalked += static_cast<uint64_t>(item - k.item);
    CompositeElementHeader* e = ElementAfter(reinterpret_cast<CompositeElementHeader*>(base + k.itemAt), item - k.item);
    k.item = item;
    k.itemAt = reinterpret_cast<Cell*>(e) - base;
    return e;
  }
  int64_t from = 0, fromAt = 0;
  if (spare || last) {
    from = spare ? k.spare : k.item;
    fromAt = spare ? k.spareAt : k.itemAt;
  }
  auto& l = ctx->ladder;
  const bool climbed = l.stamp == ctx->valueStamp && l.block == r->block && l.offset == r->offset && l.cells == cells;
  if (climbed) {
    int j = l.rungs;
    while (j > 0 && l.item[j - 1] > item) --j;
    if (j > 0 && l.item[j - 1] > from) {
      from = l.item[j - 1];
      fromAt = l.at[j - 1];
    }
  }
  CompositeElementHeader* e = fromAt > 0 ? reinterpret_cast<CompositeElementHeader*>(base + fromAt) : c.first;
  if (fromAt == 0) from = 0;
  const int64_t steps = item - from;
  ctx->itemsWalked += static_cast<uint64_t>(steps);
  if (steps >= EngineContext::kLadderReach) {
    // Rungs past the walk's start give way to rungs along it.
    if (!climbed) l = {ctx->valueStamp, r->block, r->offset, cells, 0, {}, {}};
    while (l.rungs > 0 && l.item[l.rungs - 1] > from) --l.rungs;
    const int64_t step = steps / EngineContext::kLadderStep;
    for (int64_t q = 1; q < EngineContext::kLadderStep; ++q) {
      e = ElementAfter(e, step);
      if (l.rungs < EngineContext::kLadderRungs) {
        l.item[l.rungs] = static_cast<int32_t>(from + q * step);
        l.at[l.rungs++] = static_cast<int32_t>(reinterpret_cast<Cell*>(e) - base);
      }
    }
    e = ElementAfter(e, item - from - (EngineContext::kLadderStep - 1) * step);
  } else {
    e = ElementAfter(e, steps);
  }
  if (spare || !last) {
    k.spare = k.item;
    k.spareAt = k.itemAt;
  }
  k.item = item;
  k.itemAt = reinterpret_cast<Cell*>(e) - base;
  return e;
}

void KeepElementOfTop(EngineContext* ctx, CompositeElementHeader* e) {
  const ValueDescriptor d = DescriptorOf(e);
  Cell* out = TopData(ctx);
  std::memmove(out, ElementData(e), int64_t{d.cells} * sizeof(Cell));
  ctx->dataTop -= DescriptorAt(ctx, 0)->cells - d.cells;
  *DescriptorAt(ctx, 0) = d;
}

void MakeTopListOf(EngineContext* ctx, int32_t subtype) {
  ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (d->extra == kCellArray && d->cells > 0) {
    Cell* data = TopData(ctx);
    const int64_t head = ElementSpan(reinterpret_cast<CompositeElementHeader*>(data));
    std::memmove(data, data + head, (d->cells - head) * sizeof(Cell));
    d->cells -= static_cast<int32_t>(head);
    ctx->dataTop -= static_cast<int32_t>(head);
  }
  d->extra = subtype;
}

StatusCode RaiseIndexError(EngineContext* ctx, StatusCode st, int v) {
  switch (st) {
    case kBadIndexType:
    case kNonIntegerIndex:
    case kIndexOutOfRange:
    case kBadListIndex:
    case kWrongNumInd:
    case kIncompSelectionSize:
    case kIncompAsgnSize:
      // The detailed messages name a variable; a value indexed without one
      // (a call's result, subsref's operand, subsasgn's unnamed copy) takes
      // the plain message.
      if (const char* name = v >= 0 ? GetVariableName(ctx, v) : nullptr;
          name == nullptr || VariableNameLength(name) == 0) {
        (void)StoreLastErrorMessage(ctx, st, nullptr, 0, true, nullptr);
        return st;
      }
      return RaiseError(ctx, st, v, 0, -1, nullptr);
    default:
      return ReportedStatus(st);
  }
}

namespace {

// ---------------------------------------------------------------------------
// Braces.

// Subscripts of scalar index values (1-based on the stack, 0-based out):
// false when some index is not a numeric scalar.
bool ScalarSubscripts(EngineContext* ctx, int n, uint32_t colonMask, int32_t* subs, StatusCode* st) {
  *st = kOk;
  if (colonMask != 0) return false;
  for (int j = 0; j < n; ++j) {
    const int p = n - 1 - j;
    const ValueDescriptor& d = *DescriptorAt(ctx, p);
    if (!(IsPlainMatrix(d) || (IsBoxedArray(d) && d.extra == kNumericArray))) return false;
    NumericView v;
    if (!ReadNumeric(ctx, p, &v) || v.count != 1) return false;
    const double x = RealElement(v, 0);
    if (x != std::floor(x)) {
      *st = kBadListIndex;
    } else if (!(x >= 1)) {
      *st = kIndexOutOfRange;
    } else if (x > 2147483647.0) {
      *st = kIndexOutOfRange;
    } else {
      subs[j] = static_cast<int32_t>(x) - 1;
      continue;
    }
    return true;
  }
  return true;
}

// The item that scalar subscripts select among c's items: its number, or -1
// past the end with *beyond the first subscript out of range (1-based).
int64_t ItemNumber(const CompositeView& c, int n, const int32_t* subs, int64_t* beyond) {
  *beyond = 0;
  if (n == 1) {
    if (subs[0] >= c.count) *beyond = int64_t{subs[0]} + 1;
    return *beyond ? -1 : subs[0];
  }
  int32_t eff[kMaxIndexDims];
  for (int j = 0; j < n; ++j) eff[j] = j < c.ndims ? c.dims[j] : 1;
  // Fewer subscripts than dims: the last one runs over the remaining dims.
  for (int j = n; j < c.ndims; ++j) eff[n - 1] *= c.dims[j];
  for (int j = 0; j < n; ++j)
    if (subs[j] >= eff[j]) {
      *beyond = int64_t{subs[j]} + 1;
      return -1;
    }
  return SubscriptsToLinearIndex(n, eff, n, subs);
}

// The dims that make scalar subscripts fall inside c, or false (with the
// status) when no growth can.
bool GrownDims(const CompositeView& c, int32_t subtype, int n, const int32_t* subs, int* nd, int32_t* dims,
               StatusCode* st) {
  *st = kIndexOutOfRange;
  if (subtype == kList || n == 1) {
    int64_t want = 0;
    if (n == 1) {
      want = int64_t{subs[0]} + 1;
    } else {
      for (int j = 0; j < n; ++j)
        if (j != 1 && subs[j] != 0) return false;
      want = int64_t{subs[1]} + 1;
    }
    // Only vectors grow through one index: a column downwards, else a row.
    // An empty of one column or none (cell(2, 0.5)) grows as a column, as
    // parentheses grow it.
    *nd = 2;
    if (subtype != kList && c.ndims == 2 && c.dims[0] >= 2 && c.dims[1] <= 1) {
      dims[0] = static_cast<int32_t>(want), dims[1] = 1;
      return true;
    }
    if (subtype != kList && (c.ndims > 2 || c.dims[0] >= 2)) return false;
    dims[0] = 1, dims[1] = static_cast<int32_t>(want);
    return true;
  }
  if (n < c.ndims) return false;
  if (n > c.ndims) {
    for (int j = c.ndims; j < n; ++j)
      if (subs[j] != 0) {
        *st = kWrongNumInd;
        return false;
      }
  }
  *nd = c.ndims;
  for (int j = 0; j < c.ndims; ++j) dims[j] = std::max(c.dims[j], j < n ? subs[j] + 1 : 1);
  return true;
}

// Brace indexing and IndexGetField with scalar subscripts through a
// reference: the reference moves to the selected item (or to field s of the
// selected structure).
// With stored, the instruction that stores through the reference comes next
// and will store that value.
[[nodiscard]] StatusCode BracesAtReference(EngineContext* ctx, Reference* r, int n, const int32_t* subs, bool field,
                                           SymbolId s, const Target* stored) {
  CompositeElementHeader* e = Designated(ctx, r);
  const bool assign = r->mode == 1;
  const int v = r->variable;
  if (assign && r->created && e->cells == 0) {
    e->kind = kComposite;
    e->extra = field ? kStruct : kCellArray;
  }
  const ValueDescriptor d = DescriptorOf(e);
  CompositeView c;
  const bool ok = field ? d.kind == kComposite && (d.extra == kStruct || d.extra == kStructArray)
                        : d.kind == kComposite && (d.extra == kList || d.extra == kCellArray);
  if (!ok || !ReadDesignatedComposite(ctx, r, &c))
    return Fail(ctx, r, RaiseError(ctx, kNonListVar, v, 0, int64_t{subs[0]} + 1, nullptr));
  int64_t beyond = 0;
  int64_t item = ItemNumber(c, n, subs, &beyond);
  bool grown = false;
  if (item < 0) {
    if (!assign) return Fail(ctx, r, RaiseError(ctx, kIndexOutOfRange, v, 0, beyond, nullptr));
    int nd = 0;
    int32_t dims[kMaxDims];
    StatusCode st = kOk;
    if (!GrownDims(c, d.extra, n, subs, &nd, dims, &st))
      return Fail(ctx, r, RaiseError(ctx, st, v, 0, st == kWrongNumInd ? n : beyond, nullptr));
    if (stored != nullptr) {
      // The item's number among the grown items, as ItemNumber gives it after growth.
      CompositeView larger = c;
      larger.ndims = nd;
      larger.count = 1;
      for (int j = 0; j < nd; ++j) larger.count *= larger.dims[j] = dims[j];
      const GrowthToStore g{nd, dims, ItemNumber(larger, n, subs, &beyond), field ? s : 0, stored->d, stored->data};
      bool taken = false;
      st = AppendItemsAtReference(ctx, r, c, g, &taken);
      if (taken) return st == kOk ? kOk : Fail(ctx, r, st);
    }
    // A new field comes with the growth: one step, which either happens
    // whole or leaves the variable as it was for the repeat.
    const SymbolId added = field && c.count > 0 && c.fields >= 0 && FindField(c.first, c.fields, s) == nullptr ? s : 0;
    st = field ? ReshapeStructsAtReference(ctx, r, c, nd, dims, added)
               : GrowCellArrayAtReference(ctx, r, c, d.extra, nd, dims);
    if (st != kOk) return Fail(ctx, r, st);
    e = Designated(ctx, r);
    ReadComposite(DescriptorOf(e), ElementData(e), &c);
    item = ItemNumber(c, n, subs, &beyond);
    grown = true;
  }
  CompositeElementHeader* target = nullptr;
  if (field) {
    target = FindField(DesignatedItem(ctx, r, c, item * c.fields), c.fields, s);
    if (target == nullptr) {
      if (!assign) return RaiseError(ctx, kUndefField, v, s, -1, nullptr);
      if (e->extra == kStruct) return FieldAtReference(ctx, r, s);
      // Every structure of the array gets the field.
      if (StatusCode st = ReshapeStructsAtReference(ctx, r, c, c.ndims, c.dims, s); st != kOk) return Fail(ctx, r, st);
      e = Designated(ctx, r);
      ReadComposite(DescriptorOf(e), ElementData(e), &c);
      target = FindField(ElementAfter(c.first, item * c.fields), c.fields, s);
      grown = true;
    }
  } else {
    target = DesignatedItem(ctx, r, c, item);
  }
  r->offset = static_cast<int32_t>(reinterpret_cast<Cell*>(target) - (ctx->heapBase + r->block));
  r->created = grown ? 1 : 0;
  return kOk;
}

}  // namespace

StatusCode AppendItemByParentheses(EngineContext* ctx, int n, uint32_t colonMask, int k, bool* taken) {
  *taken = false;
  int32_t subs[kMaxIndexDims];
  StatusCode st = kOk;
  if (n != 1 || !ScalarSubscripts(ctx, n, colonMask, subs, &st) || st != kOk) return kOk;
  Reference* r = ReferenceAt(ctx, k);
  CompositeElementHeader* e = Designated(ctx, r);
  const ValueDescriptor d = DescriptorOf(e);
  if (d.kind != kComposite || (d.extra != kList && d.extra != kCellArray) || (r->created && d.cells == 0)) return kOk;
  // The new value must hold exactly one item.
  const ValueDescriptor nd = *DescriptorAt(ctx, k + 1);
  CompositeView nv;
  if (nd.kind != kComposite || (nd.extra != kList && nd.extra != kCellArray) ||
      !ReadComposite(nd, DataAt(ctx, k + 1), &nv) || nv.count != 1)
    return kOk;
  CompositeView c;
  if (!ReadDesignatedComposite(ctx, r, &c)) return kOk;
  int64_t beyond = 0;
  int grownNd = 0;
  int32_t dims[kMaxDims];
  if (ItemNumber(c, n, subs, &beyond) >= 0 || !GrownDims(c, d.extra, n, subs, &grownNd, dims, &st)) return kOk;
  // One index: the item is the subscript itself.
  const GrowthToStore g{grownNd, dims, subs[0], 0, DescriptorOf(nv.first), ElementData(nv.first)};
  if (st = AppendItemsAtReference(ctx, r, c, g, taken); st != kOk) return Fail(ctx, r, st);
  if (!*taken) return kOk;
  Commit(ctx, r);
  return DropArgsUnderResults(ctx, 0, k + 2);
}

namespace {

// c{x} = v with x one past the last item of a list whose count is kept, of a
// row of cells, or of {}: the growth AppendItemsAtReference makes, without
// reading the items through the general view. False when it does not apply,
// or the growth failed with nothing changed.
bool AppendItemAtEnd(EngineContext* ctx, Reference* r, double x, const ValueDescriptor& v, const Cell* data) {
  CompositeElementHeader* e = Designated(ctx, r);
  const bool list = e->extra == kList;
  int32_t n = 0;
  if (list && e->cells > 0) {
    if (!HoldsKeptCount(ctx, r, e->cells) || ctx->counted.elements >= INT32_MAX) return false;
    n = static_cast<int32_t>(ctx->counted.elements);
  } else if (!list) {
    if (e->extra != kCellArray || e->cells == 0) return false;
    const ArrayView shape = ReadArray(ElementData(reinterpret_cast<CompositeElementHeader*>(ElementData(e))));
    if (shape.cls != kInt32 || shape.count != 2) return false;
    const auto* entries = reinterpret_cast<const int32_t*>(shape.data);
    if (entries[0] == 1)
      n = entries[1];
    else if (entries[0] != 0 || entries[1] != 0)
      return false;
  }
  const int64_t insert = kElementHeaderCells + int64_t{v.cells};
  if (x != static_cast<double>(n) + 1 || int64_t{e->cells} + insert > kMaxPlainCells) return false;
  const int64_t at = r->offset;
  Cell* gap = nullptr;
  if (ChangeElement(ctx, r, at, at + ElementSpan(e), 0, insert, true, &gap) != kOk) return false;
  e = Designated(ctx, r);
  if (!list) {
    const int32_t dims[2] = {1, n + 1};
    WriteDimsElement(ElementData(e), dims, 2);
  }
  auto* item = reinterpret_cast<CompositeElementHeader*>(gap);
  *item = {v.kind, v.cells, v.extra, 0};
  CopyValueCells(ElementData(item), data, v.cells);
  NoteCounted(ctx, {ctx->valueStamp, r->block, static_cast<int32_t>(at), e->cells, int64_t{n} + (list ? 1 : 2), n,
                    gap - (ctx->heapBase + r->block), 0, 0});
  r->offset = static_cast<int32_t>(gap - (ctx->heapBase + r->block));
  r->created = 0;
  return true;
}

// c{x} = v through r, a reference to a variable's value or into it: an item
// c holds takes v, or c grows past its end to take it. False when the
// general path must decide, with nothing changed.
bool StoreCellItem(EngineContext* ctx, Reference* r, double x, const ValueDescriptor& v, const Cell* data) {
  if (!(x >= 1) || x > 2147483647.0 || x != std::floor(x)) return false;
  if (v.kind == kVoid || IsReference(v) || (v.kind == kComposite && v.extra == kFreeList)) return false;
  if (r->mode != 1 || r->created) return false;
  CompositeElementHeader* e = Designated(ctx, r);
  if (e->kind != kComposite || (e->extra != kList && e->extra != kCellArray)) return false;
  if (AppendItemAtEnd(ctx, r, x, v, data)) {
    Commit(ctx, r);
    return true;
  }
  CompositeView c;
  if (!ReadDesignatedComposite(ctx, r, &c)) return false;
  const int32_t subs[1] = {static_cast<int32_t>(x) - 1};
  int64_t beyond = 0;
  const int64_t item = ItemNumber(c, 1, subs, &beyond);
  if (item >= 0) {
    // The store the general path makes through the reference moved to the item.
    const int32_t offset = r->offset;
    r->offset =
        static_cast<int32_t>(reinterpret_cast<Cell*>(DesignatedItem(ctx, r, c, item)) - (ctx->heapBase + r->block));
    if (ReplaceDesignated(ctx, r, v, data) != kOk) {
      // Nothing changed: the general path fails the same way and reports it.
      r->offset = offset;
      return false;
    }
  } else {
    int nd = 0;
    int32_t dims[kMaxDims];
    StatusCode st = kOk;
    if (!GrownDims(c, e->extra, 1, subs, &nd, dims, &st)) return false;
    // The growth stores the value as its last step; the store that follows
    // in the general path writes the same cells again.
    const GrowthToStore g{nd, dims, subs[0], 0, v, data};
    bool taken = false;
    if (AppendItemsAtReference(ctx, r, c, g, &taken) != kOk || !taken) return false;
  }
  Commit(ctx, r);
  return true;
}

// c{x} = v of the list or cell array that variable v holds in *slot, as
// StoreCellItem stores it through a reference to the whole value.
bool StoreItemOfVariable(EngineContext* ctx, const int32_t* slot, int16_t variable, double x, const ValueDescriptor& v,
                         const Cell* data) {
  Reference r{1, 2, static_cast<int32_t>(slot - ctx->descBase), *slot, 0, 0, variable, 0};
  return StoreCellItem(ctx, &r, x, v, data);
}

}  // namespace

int JoinItemsAtReference(EngineContext* ctx, ScopeSlots scope, const int16_t* ins) {
  constexpr auto W = [](Op op) { return static_cast<int16_t>(op); };
  if (ins[1] != 1 || ins[2] != 1 || ins[3] != W(Op::EndRef) || (ins[4] != W(Op::Horzcat) && ins[4] != W(Op::Vertcat)) ||
      ins[5] != 1 || ctx->core == nullptr || ctx->core->builtins[static_cast<uint16_t>(ins[4])] == nullptr ||
      ctx->descLength < 3 || !IsReference(*DescriptorAt(ctx, 0)))
    return 0;
  const Reference r = *ReferenceAt(ctx, 0);
  if (r.mode != 0) return 0;
  CompositeElementHeader* e = Designated(ctx, &r);
  const ValueDescriptor d = DescriptorOf(e);
  if (d.kind != kComposite || (d.extra != kList && d.extra != kCellArray) || d.cells == 0) return 0;
  Cell* const data = ElementData(e);
  const int64_t head = d.extra == kCellArray ? ElementSpan(reinterpret_cast<CompositeElementHeader*>(data)) : 0;
  const int64_t items = d.cells - head;
  // The join is written as it is checked, into room for the most it can
  // make (the items and a dims element), and cut to its size after.
  const int64_t most = items + DimsElementCells(3);
  if (items <= 0 || most > kMaxPlainCells) return 0;
  // The steps apart push the items, then the table of at most one entry
  // for each two cells and the value: with room for all of them this takes
  // less.
  const int64_t table = ArrayPayloadCells(kInt32, 2, items / kElementHeaderCells + 1);
  if (!StacksFit(ctx, int64_t{ctx->descLength} + 3 * 3 + 1, int64_t{ctx->dataTop} + items + table + most + 1)) return 0;
  // Items of numbers, the most common join, are told apart before room is
  // taken.
  const auto* firstItem = reinterpret_cast<const CompositeElementHeader*>(data + head);
  if (firstItem->kind != kComposite) return 0;
  const bool structs = firstItem->extra == kStruct || firstItem->extra == kStructArray;
  const int dim = ins[4] == W(Op::Horzcat) ? 2 : 1;
  // Into the variable the next instruction stores it in, or on the stack in
  // the reference's place.
  PopValue(ctx);
  ResultPlace out(scope, ins + 6, r.block);
  const auto GiveBack = [&] {
    Cell* back = nullptr;
    (void)InCheckedRoom(ctx, [&] {  // the room the reference had
      return PushValue(ctx, kLink, kReferenceCells, 0, Room::kStrict, &back);
    });
    std::memcpy(back, &r, sizeof r);
    return 0;
  };
  if (!out.TakeAtMost(ctx, {kComposite, static_cast<int32_t>(most), structs ? kStructArray : kCellArray}))
    return GiveBack();
  // Taking a block never grows the heap: data is where it was.
  FlatJoin join{};
  int64_t last = -1;
  if (!WriteCheckedFlatJoin(reinterpret_cast<CompositeElementHeader*>(data + head), data + d.cells, dim, out.cells(),
                            &join, &last)) {
    out.Drop(ctx);
    return GiveBack();
  }
  const ValueDescriptor joined = FlatJoinValue(join);
  out.Cut(ctx, joined.cells);
  // A variable's new value is counted already, its last item reached, as a
  // walk would leave them: d{end} and d(end).f after the join walk nothing.
  const int64_t fields = join.structs ? join.fields : 1;
  if (const int32_t block = out.block(); block > 0 && last >= 0 && join.elements > 1 && fields > 0)
    NoteCounted(ctx, {ctx->valueStamp, block, 0, joined.cells, join.elements * fields + 1, (join.elements - 1) * fields,
                      kVariableHeaderCells + last, 0, 0});
  return 6 + out.Finish(ctx);
}

bool AssignCellItem(EngineContext* ctx, const int16_t* ins) {
  if (ins[1] != 1 || ins[2] != 0 || ins[3] != static_cast<int16_t>(Op::EndRefAssign) || CountFrameValues(ctx) < 3)
    return false;
  double x = 0;
  if (!PlainScalar(ctx, 0, &x) || !IsReference(*DescriptorAt(ctx, 1)) ||
      !StoreCellItem(ctx, ReferenceAt(ctx, 1), x, *DescriptorAt(ctx, 2), DataAt(ctx, 2)))
    return false;
  for (int p = 0; p < 3; ++p) PopValue(ctx);
  return true;
}

bool AssignCellItemAtVariableIndex(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words,
                                   StatusCode* st) {
  // Only with the room the reference and the index would have taken.
  if (ins[4] != static_cast<int16_t>(Op::CellIndexValue) || ins[5] != 1 || ins[6] != 0 ||
      ins[7] != static_cast<int16_t>(Op::EndRefAssign) || ctx->descLength < 3 || !HasIndexedReferenceRoom(ctx, 0))
    return false;
  // A value lent to a call is changed only as a copy: the general path's.
  int32_t* slot = WritableSlot(ctx, scope, ins[1]);
  double x = 0;
  if (slot == nullptr || !ScalarVariableValue(ctx, scope, ins[3], &x)) return false;
  *st = kOk;
  bool taken = false;
  if (ItemGapOpen(ctx)) {
    if ((*st = StoreAtItemGap(ctx, slot, ins, x, *DescriptorAt(ctx, 0), TopData(ctx), &taken)) != kOk) return true;
  }
  if (!taken) {
    if (!StoreItemOfVariable(ctx, slot, ins[1], x, *DescriptorAt(ctx, 0), TopData(ctx))) return false;
    // The store's walk left its item in the count it keeps.
    const auto& k = ctx->counted;
    const auto item = static_cast<int64_t>(x) - 1;
    const bool reached = k.stamp == ctx->valueStamp && k.block == *slot && k.offset == 0 && k.item == item;
    FollowItemStore(ctx, slot, ins, item, 1, 0, reached ? k.itemAt : 0);
  }
  PopValue(ctx);
  *words = 8;
  return true;
}

bool AssignItemFieldAtVariableIndex(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words,
                                    StatusCode* st) {
  constexpr auto W = [](Op op) { return static_cast<int16_t>(op); };
  // Only with the room the reference and the index would have taken.
  if (ins[2] != W(Op::LoadVar) || ins[4] != W(Op::IndexGetField) || ins[5] != 1 || ins[6] != 0 ||
      ins[8] != W(Op::EndRefAssign) || ctx->descLength < 3 || !HasIndexedReferenceRoom(ctx, 0))
    return false;
  // A value lent to a call is changed only as a copy: the general path's.
  int32_t* slot = WritableSlot(ctx, scope, ins[1]);
  double x = 0;
  if (slot == nullptr || !ScalarVariableValue(ctx, scope, ins[3], &x)) return false;
  const ValueDescriptor v = *DescriptorAt(ctx, 0);
  if (v.kind == kVoid || IsReference(v) || (v.kind == kComposite && v.extra == kFreeList)) return false;
  *st = kOk;
  bool taken = false;
  if (ItemGapOpen(ctx)) {
    if ((*st = StoreAtItemGap(ctx, slot, ins, x, v, TopData(ctx), &taken)) != kOk) return true;
  }
  if (!taken) {
    Reference r{1, 2, static_cast<int32_t>(slot - ctx->descBase), *slot, 0, 0, ins[1], 0};
    const CompositeElementHeader* e = Designated(ctx, &r);
    CompositeView c;
    if (e->kind != kComposite || e->extra != kStructArray || !ReadDesignatedComposite(ctx, &r, &c)) return false;
    // Out of range or not a whole number, or a new field: the general path
    // grows the array or reports it.
    const int64_t item = ScalarPosition(x, c.count);
    if (item < 0) return false;
    CompositeElementHeader* f = DesignatedItem(ctx, &r, c, item * c.fields);
    int32_t field = 0;
    for (; field < c.fields && f->name != ins[7]; ++field) f = NextElement(f);
    if (field == c.fields) return false;
    r.offset = static_cast<int32_t>(reinterpret_cast<Cell*>(f) - (ctx->heapBase + r.block));
    // Nothing changed on a failure: the general path fails the same way and reports it.
    if (ReplaceDesignated(ctx, &r, v, TopData(ctx)) != kOk) return false;
    Commit(ctx, &r);
    FollowItemStore(ctx, slot, ins, item, c.fields, field, *slot == r.block ? r.offset : 0);
  }
  PopValue(ctx);
  *words = 9;
  return true;
}

bool AssignScalarItem(EngineContext* ctx, int32_t* slot, int16_t v, double x, double y) {
  Cell data;
  data.f = y;
  return StoreItemOfVariable(ctx, slot, v, x, ValueDescriptor{0, 1, 1}, &data);
}

namespace {

// Parenthesis selection of a list, cell array, structure or structure array
// at position k under k converted index values: the result replaces them.
[[nodiscard]] StatusCode IndexCompositeValue(EngineContext* ctx, int n, uint32_t colonMask, int k) {
  const int32_t subtype = DescriptorAt(ctx, k)->extra;
  if (StatusCode st = BuildElementOffsetTable(ctx, k, false); st != kOk) return st;
  (void)RotateValues(ctx, k + 1, k);
  const ArrayView t = ReadArray(DataAt(ctx, k));
  int32_t dims[kMaxDims];
  for (int j = 0; j < t.ndims; ++j) dims[j] = static_cast<int32_t>(t.dims[j]);
  if (StatusCode st = SelectArrayElements(ctx, t.data, nullptr, t.ndims, dims, kNumericArray, 4, kInt32, n, colonMask);
      st != kOk) {
    // The table goes, so that the value and its indices stand as they came.
    (void)RotateValues(ctx, k + 1, 1);
    PopValue(ctx);
    return st;
  }
  (void)DropArgsUnderResults(ctx, 1, 1);
  // The indices are spent: a gather short of room grows the block here.
  int32_t fields = 0;
  if (StatusCode st = RunGrowingBlock(ctx, [&] { return GatherCompositeElements(ctx, 1, &fields); }); st != kOk)
    return st;
  (void)DropArgsUnderResults(ctx, 1, 2);
  if (subtype == kList) MakeTopListOf(ctx, kList);
  return kOk;
}

// Brace indexing (or IndexGetField) of a plain value at position k.
[[nodiscard]] StatusCode BracesOfValue(EngineContext* ctx, int n, uint32_t colonMask, int k, bool field, SymbolId s) {
  const ValueDescriptor d = *DescriptorAt(ctx, k);
  const bool ok = field ? d.kind == kComposite && (d.extra == kStruct || d.extra == kStructArray)
                        : d.kind == kComposite && (d.extra == kList || d.extra == kCellArray);
  int32_t subs[kMaxIndexDims];
  StatusCode st = kOk;
  const bool scalar = ScalarSubscripts(ctx, n, colonMask, subs, &st);
  if (!ok) return RaiseError(ctx, kNonListVar, -1, 0, scalar && st == kOk ? int64_t{subs[0]} + 1 : -1, nullptr);
  if (st != kOk) return RaiseError(ctx, st, -1, 0, -1, nullptr);
  if (!scalar) {
    // c{:}: every item in its order is the value's own items, where they lie.
    if (!field && n == 1 && colonMask == 1 && k == 0) {
      MakeTopListOf(ctx, kFreeList);
      return kOk;
    }
    int count = 0;
    if (st = ConvertIndexArguments(ctx, n, colonMask, &count, false); st != kOk) return RaiseIndexError(ctx, st, -1);
    if (st = IndexCompositeValue(ctx, n, colonMask, k); st != kOk) return RaiseIndexError(ctx, st, -1);
    if (field) return FieldOfValue(ctx, s);
    MakeTopListOf(ctx, kFreeList);
    return kOk;
  }
  CompositeView c;
  if (!ReadComposite(d, DataAt(ctx, k), &c)) return kWrongType;
  int64_t beyond = 0;
  const int64_t item = ItemNumber(c, n, subs, &beyond);
  if (item < 0) return RaiseIndexError(ctx, kIndexOutOfRange, -1);
  CompositeElementHeader* target = nullptr;
  if (field) {
    target = FindField(ElementAfter(c.first, item * c.fields), c.fields, s);
    if (target == nullptr) return RaiseError(ctx, kUndefField, -1, s, -1, nullptr);
  } else {
    target = ElementAfter(c.first, item);
  }
  const int64_t at = reinterpret_cast<Cell*>(target) - DataAt(ctx, k);
  (void)DropArgsUnderResults(ctx, 0, k);
  KeepElementOfTop(ctx, reinterpret_cast<CompositeElementHeader*>(TopData(ctx) + at));
  return kOk;
}

// c{:} through the reference on top, of a cell array or list: its items,
// copied once as the free list. The value's own path copies the whole value
// and then moves its items down over the dims element, two passes over a
// large array. It asks the room that path's copy asks, so a shortage is the
// same. False, with nothing done, for any other value.
bool ItemsAtReference(EngineContext* ctx, StatusCode* st) {
  const Reference r = *ReferenceAt(ctx, 0);
  CompositeElementHeader* e = Designated(ctx, &r);
  const ValueDescriptor d = DescriptorOf(e);
  if (d.kind != kComposite || (d.extra != kList && d.extra != kCellArray)) return false;
  if (!HasDataRoom(ctx, int64_t{d.cells} - kReferenceCells + 1)) {
    *st = kDataStackFull;
    return true;
  }
  const int64_t head =
      d.extra == kCellArray && d.cells > 0 ? ElementSpan(reinterpret_cast<CompositeElementHeader*>(ElementData(e))) : 0;
  const int64_t cells = d.cells - head;
  PopValue(ctx);
  Cell* data = nullptr;
  (void)InCheckedRoom(ctx, [&] {  // room was checked above
    return PushValue(ctx, kComposite, cells, kFreeList, Room::kAll, &data);
  });
  if (cells > 0) std::memcpy(data, ElementData(Designated(ctx, &r)) + head, cells * sizeof(Cell));
  *st = kOk;
  return true;
}

[[nodiscard]] StatusCode IndexByBraces(EngineContext* ctx, int n, uint32_t colonMask, bool field, SymbolId s,
                                       bool storeFollows) {
  if (n > kMaxIndexDims) return kBadDim;
  const int k = CountIndexValues(n, colonMask);
  if (!IsReference(*DescriptorAt(ctx, k))) return BracesOfValue(ctx, n, colonMask, k, field, s);
  Reference* r = ReferenceAt(ctx, k);
  int32_t subs[kMaxIndexDims];
  StatusCode st = kOk;
  if (ScalarSubscripts(ctx, n, colonMask, subs, &st)) {
    if (st != kOk) return Fail(ctx, r, RaiseError(ctx, st, r->variable, 0, -1, nullptr));
    Target next{};
    const Target* stored = nullptr;
    if (storeFollows && r->mode == 1 && k + 1 < CountFrameValues(ctx)) {
      next = {nullptr, *DescriptorAt(ctx, k + 1), DataAt(ctx, k + 1), -1};
      stored = &next;
    }
    if (st = BracesAtReference(ctx, r, n, subs, field, s, stored); st != kOk) return st;
    (void)DropArgsUnderResults(ctx, 0, k);
    return kOk;
  }
  // Ranges, colons and masks read a selection; they assign nothing.
  if (r->mode == 1) return Fail(ctx, r, RaiseError(ctx, kBadListIndex, r->variable, 0, -1, nullptr));
  NoteIndexTargetDereferenced(ctx, k);
  if (!field && n == 1 && colonMask == 1 && k == 0 && ItemsAtReference(ctx, &st)) return st;
  if (st = DereferenceAt(ctx, k); st != kOk) return st;
  return BracesOfValue(ctx, n, colonMask, k, field, s);
}

// ---------------------------------------------------------------------------
// Parentheses.

}  // namespace

// x(i) and x(i, j) of a real matrix: no conversion of the indices.
bool ReadScalarElement(EngineContext* ctx, const int16_t* ins) {
  const int n = ins[1], nargout = ins[3];
  if (ins[2] != 0 || (n != 1 && n != 2) || (nargout != 1 && nargout != -1)) return false;
  const Target t = TargetAt(ctx, n);
  const int64_t at = ScalarElement(ctx, n, t.d);
  if (at < 0) return false;
  const double x = t.data[at].f;
  ctx->dataTop -= n + (t.ref != nullptr ? kReferenceCells : t.d.cells);
  ctx->descLength -= 3 * (n + 1);
  Cell* out = nullptr;
  (void)InCheckedRoom(ctx,
                      [&] { return PushValue(ctx, 0, 1, 1, Room::kAll, &out); });  // in the place of the popped values
  out->f = x;
  return true;
}

bool ReadAtVariableIndex(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words) {
  constexpr auto W = [](Op op) { return static_cast<int16_t>(op); };
  if (ins[0] != W(Op::RefVar) || ins[2] != W(Op::LoadVar)) return false;
  // The constant added to or taken from k, if any; words are read one
  // instruction at a time, never past one that differs.
  const int16_t* index = ins + 4;
  double c = 0;
  bool add = true;
  if (index[0] == W(Op::PushOne) || index[0] == W(Op::PushSmallInt)) {
    const bool one = index[0] == W(Op::PushOne);
    c = one ? 1 : index[1];
    index += one ? 1 : 2;
    if (index[0] != W(Op::Plus) && index[0] != W(Op::Minus)) return false;
    add = index[0] == W(Op::Plus);
    ++index;
  }
  if (index[0] != W(Op::IndexVar) || index[1] != 1 || index[2] != 0 || (index[3] != 1 && index[3] != -1)) return false;
  // Room for the reference, k and the constant the general path pushes.
  if (!HasIndexedReferenceRoom(ctx, 1)) return false;
  const int32_t* x = scope.At(ins[1]);
  double k = 0;
  if (x == nullptr || !HoldsOwnValue(ctx, *x) || !ScalarVariableValue(ctx, scope, ins[3], &k)) return false;
  const double i = c == 0 ? k : add ? k + c : k - c;
  CompositeElementHeader* e = HeapElement(ctx, *x, 0);
  const ValueDescriptor d = DescriptorOf(e);
  if (d.kind != 0) return false;
  const int64_t at = ScalarPosition(i, d.extra == 0 ? 0 : d.cells);
  if (at < 0) return false;
  Cell* out = nullptr;
  (void)InCheckedRoom(ctx, [&] { return PushValue(ctx, 0, 1, 1, Room::kAll, &out); });  // room was checked above
  out->f = ElementData(e)[at].f;
  *words = static_cast<int>(index + 4 - ins);
  return true;
}

bool ReadItemAtVariableIndex(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words) {
  constexpr auto W = [](Op op) { return static_cast<int16_t>(op); };
  const bool field = ins[4] == W(Op::IndexGetField);
  const int length = field ? 9 : 8;
  if (ins[2] != W(Op::LoadVar) || (!field && ins[4] != W(Op::CellIndexValue)) || ins[5] != 1 || ins[6] != 0 ||
      ins[length - 1] != W(Op::EndRef))
    return false;
  // Only with the room the reference and the index would have taken.
  if (!HasIndexedReferenceRoom(ctx, 0)) return false;
  const int32_t* slot = scope.At(ins[1]);
  double k = 0;
  if (slot == nullptr || !HoldsOwnValue(ctx, *slot) || !ScalarVariableValue(ctx, scope, ins[3], &k)) return false;
  const Reference r{0, 2, static_cast<int32_t>(slot - ctx->descBase), *slot, 0, 0, ins[1], 0};
  const ValueDescriptor d = DescriptorOf(Designated(ctx, &r));
  const bool ok = field ? d.kind == kComposite && (d.extra == kStruct || d.extra == kStructArray)
                        : d.kind == kComposite && (d.extra == kList || d.extra == kCellArray);
  CompositeView c;
  if (!ok || !ReadDesignatedComposite(ctx, &r, &c)) return false;
  // Out of range or not a whole number: the general path reports it.
  const int64_t item = ScalarPosition(k, c.count);
  if (item < 0) return false;
  CompositeElementHeader* e = DesignatedItem(ctx, &r, c, field ? item * c.fields : item);
  if (field && (e = FindField(e, c.fields, ins[7])) == nullptr) return false;
  const ValueDescriptor v = DescriptorOf(e);
  const int64_t at = reinterpret_cast<Cell*>(e) - ctx->heapBase;
  // Short of room the general path pushes the reference and grows the block.
  Cell* out = nullptr;
  if (PushValue(ctx, v.kind, v.cells, v.extra, Room::kStrict, &out) != kOk) return false;
  if (v.cells > 0)
    std::memcpy(out, ElementData(reinterpret_cast<CompositeElementHeader*>(ctx->heapBase + at)),
                int64_t{v.cells} * sizeof(Cell));
  *words = length;
  return true;
}

namespace {

// x(k) of a list, cell array or structure array through a reference, k one
// real whole number in range, [ref][k] on top: a copy of item k alone (a
// list of it, a 1 x 1 cell of it, or the structure), reached by the counted
// walk, takes their place, as the general path's copy of the whole value and
// its selection leave it. False, with nothing changed, for every other case.
bool ReadItemByParentheses(EngineContext* ctx, int n, uint32_t colonMask, int nargout) {
  double x = 0;
  if (n != 1 || colonMask != 0 || (nargout != 1 && nargout != -1) || CountFrameValues(ctx) < 2 ||
      !IsReference(*DescriptorAt(ctx, 1)) || !PlainScalar(ctx, 0, &x))
    return false;
  const Reference* r = ReferenceAt(ctx, 1);
  const ValueDescriptor d = DescriptorOf(Designated(ctx, r));
  if (r->mode != 0 || d.kind != kComposite || (d.extra != kList && d.extra != kCellArray && d.extra != kStructArray))
    return false;
  CompositeView c;
  if (!ReadDesignatedComposite(ctx, r, &c) || (d.extra == kStructArray && c.fields <= 0)) return false;
  const int64_t item = ScalarPosition(x, c.count);
  if (item < 0) return false;  // the general path reports it
  const bool structs = d.extra == kStructArray;
  CompositeElementHeader* e = DesignatedItem(ctx, r, c, structs ? item * c.fields : item);
  int64_t span = 0;
  const CompositeElementHeader* f = e;
  for (int32_t j = 0; j < (structs ? c.fields : 1); ++j, f = NextElement(f)) span += ElementSpan(f);
  const int64_t head = d.extra == kCellArray ? DimsElementCells(2) : 0;
  const int64_t at = reinterpret_cast<Cell*>(e) - ctx->heapBase;
  Cell* out = nullptr;
  // Short of room the general path runs, and grows the block.
  if (PushValue(ctx, kComposite, head + span, structs ? kStruct : d.extra, Room::kStrict, &out) != kOk) return false;
  if (head > 0) {
    const int32_t one[2] = {1, 1};
    WriteDimsElement(out, one, 2);
  }
  std::memcpy(out + head, ctx->heapBase + at, span * sizeof(Cell));
  (void)DropArgsUnderResults(ctx, 1, 2);
  return true;
}

[[nodiscard]] StatusCode IndexByParentheses(EngineContext* ctx, const int16_t* ins) {
  const int n = ins[1];
  const uint32_t colonMask = static_cast<uint16_t>(ins[2]);
  const int nargout = ins[3];
  if (n > kMaxIndexDims) return kOutOfRangeArg;
  if (ReadScalarElement(ctx, ins) || ReadItemByParentheses(ctx, n, colonMask, nargout)) return kOk;
  const int k = CountIndexValues(n, colonMask);
  const bool throughReference = IsReference(*DescriptorAt(ctx, k));

  int count = 0;
  Target t = TargetAt(ctx, k);
  if (StatusCode st = ConvertIndexArguments(ctx, n, colonMask, &count, true); st != kOk)
    return RaiseIndexError(ctx, st, t.variable);
  t = TargetAt(ctx, k);

  // A function value indexed with parentheses is called with the indices.
  if (t.d.kind == kBoxed && (t.d.extra == kInlineFunction || t.d.extra == kFunctionRef)) {
    if (colonMask != 0) return RaiseError(ctx, kBadIndexType, t.variable, 0, -1, nullptr);
    // f(c{:}): the elements of the list are the arguments, as in any call.
    return CallIndexedFunctionValue(ctx, k, nargout);
  }
  if (nargout != 1 && nargout != -1 && !(nargout == 0 && throughReference))
    return nargout >= 2 ? kTooManyArgout : kTooFewArgout;

  ArrayInfo a;
  if (ReadArrayInfo(t.d, t.data, &a)) {
    if (StatusCode st =
            SelectArrayElements(ctx, a.re, a.im, a.ndims, a.dims, a.subtype, a.elementKind, a.cls, n, colonMask);
        st != kOk)
      return RaiseIndexError(ctx, st, t.variable);
    (void)DropArgsUnderResults(ctx, 1, 1);
    if (nargout == 0) PopValue(ctx);
    return kOk;
  }
  if (IsContainer(t.d)) {
    if (throughReference) {
      NoteIndexTargetDereferenced(ctx, k);
      if (StatusCode st = DereferenceAt(ctx, k); st != kOk) return st;
    }
    if (StatusCode st = IndexCompositeValue(ctx, n, colonMask, k); st != kOk)
      return RaiseIndexError(ctx, st, t.variable);
    if (nargout == 0) PopValue(ctx);
    return kOk;
  }
  return throughReference ? RaiseError(ctx, kWrongVarType, t.variable, 0, -1, nullptr) : kWrongType;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opcode handlers.

StatusCode OpIndexValue(EngineContext* ctx, const int16_t* ins) { return IndexByParentheses(ctx, ins); }
StatusCode OpIndexVar(EngineContext* ctx, const int16_t* ins) { return IndexByParentheses(ctx, ins); }

namespace {

// Whether the next instruction stores through the reference: the growth of
// an assignment such as c{k} = v can then take the store with it.
bool StoreFollows(const int16_t* ins) {
  return ins[GetInstructionLength(ins)] == static_cast<int16_t>(Op::EndRefAssign);
}

}  // namespace

StatusCode OpCellIndexValue(EngineContext* ctx, const int16_t* ins) {
  return IndexByBraces(ctx, ins[1], static_cast<uint16_t>(ins[2]), false, 0, StoreFollows(ins));
}

StatusCode OpIndexGetField(EngineContext* ctx, const int16_t* ins) {
  return IndexByBraces(ctx, ins[1], static_cast<uint16_t>(ins[2]), true, ins[3], StoreFollows(ins));
}

StatusCode OpIndexGetDynamicField(EngineContext* ctx, const int16_t* ins) {
  SymbolId s = 0;
  if (StatusCode st = PopFieldName(ctx, &s); st != kOk) {
    const int k = CountIndexValues(ins[1], static_cast<uint16_t>(ins[2]));
    if (k + 1 < CountFrameValues(ctx) && IsReference(*DescriptorAt(ctx, k + 1)))
      return Fail(ctx, ReferenceAt(ctx, k + 1), st);
    return st;
  }
  return IndexByBraces(ctx, ins[1], static_cast<uint16_t>(ins[2]), true, s, StoreFollows(ins));
}

bool PushEndOfSingleIndex(EngineContext* ctx, const int16_t* ins) {
  if (ins[2] != 1 || ins[3] != 1) return false;
  const ValueDescriptor d = TargetAt(ctx, ins[1]).d;
  if (d.kind != 0) return false;
  // A single index counts every element: one cell each in a real matrix.
  Cell* out = nullptr;
  if (PushValue(ctx, 0, 1, 1, Room::kStrict, &out) != kOk) return false;
  out->f = d.extra == 0 ? 0 : d.cells;
  return true;
}

StatusCode OpIndexEndOrBeginning(EngineContext* ctx, const int16_t* ins) {
  const auto op = static_cast<Op>(ins[0]);
  const int depth = ins[1], k = ins[2], n = ins[3];
  if (op == Op::IndexBeginning) return PushRealScalar(ctx, 1);
  const Target t = TargetAt(ctx, depth);
  int nd = 0;
  int32_t dims[kMaxDims + 1] = {0, 0};
  ArrayInfo a;
  CompositeView c;
  if (t.ref != nullptr && t.ref->created && t.d.cells == 0) {
    nd = 2;  // a placeholder is still empty
  } else if (ReadArrayInfo(t.d, t.data, &a)) {
    nd = a.ndims;
    std::copy(a.dims, a.dims + nd, dims);
  } else if (t.d.kind == kComposite && t.d.extra == kStruct) {
    nd = 0;
  } else if (t.ref != nullptr ? ReadDesignatedComposite(ctx, t.ref, &c) : ReadComposite(t.d, t.data, &c)) {
    nd = c.ndims;
    std::copy(c.dims, c.dims + nd, dims);
  } else {
    return RaiseError(ctx, kWrongVarType, t.variable, 0, -1, nullptr);
  }
  if (op == Op::IndexEnd) {
    int64_t value = 1;
    if (k >= 1 && k <= nd) {
      value = dims[k - 1];
      if (k == n)
        for (int j = k; j < nd; ++j) value *= dims[j];
    }
    return PushRealScalar(ctx, static_cast<double>(value));
  }
  const bool rows = op == Op::IndexMatrixRow;
  if (nd < 2) nd = 2, dims[0] = dims[1] = 1;
  if (n == 1) {
    double* out = nullptr;
    if (StatusCode st = PushDoubleArray(ctx, nd, dims, &out, nullptr); st != kOk) return st;
    int64_t pages = 1;
    for (int j = 2; j < nd; ++j) pages *= dims[j];
    int64_t w = 0;
    for (int64_t p = 0; p < pages; ++p)
      for (int32_t i = 0; i < dims[0]; ++i)
        for (int32_t j = 0; j < dims[1]; ++j) out[w++] = rows ? i + 1 : j + 1;
    return kOk;
  }
  const int32_t length = rows ? dims[0] : dims[1];
  double* out = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, 1, length, &out, nullptr); st != kOk) return st;
  for (int32_t i = 0; i < length; ++i) out[i] = i + 1;
  return kOk;
}

// ---------------------------------------------------------------------------
// subsref: indexing described by a structure {type, subs}.

namespace {

// Values subsref and subsasgn index: arrays, lists, cells and structures.
bool IsSubscriptable(const ValueDescriptor& d) {
  if (IsPlainMatrix(d) || IsBoxedArray(d)) return true;
  return d.kind == kComposite && (d.extra == kList || d.extra == kCellArray || d.extra == kStruct);
}

}  // namespace

// Pushes the "subs" of the structure at position and answers its "type": 1
// for "()", 2 for "{}", 3 for ".".
StatusCode ReadSubscriptStruct(EngineContext* ctx, int position, int* type) {
  const ValueDescriptor d = *DescriptorAt(ctx, position);
  if (d.kind != kComposite || d.extra != kStruct) return kWrongTypeInternal;
  char text[3] = {};
  int64_t length = 0;
  if (StatusCode st = PushStructField(ctx, position, "type", 4); st != kOk) return st;
  const StatusCode read = CopyNameArgToBuffer(ctx, 0, text, 2, &length);
  PopValue(ctx);
  if (read == kObjTooLarge) return kUnknownOpt;
  if (read != kOk) return read;
  const std::string_view t(text, length);
  *type = t == "()" ? 1 : t == "{}" ? 2 : t == "." ? 3 : 0;
  if (*type == 0) return kUnknownOpt;
  return PushStructField(ctx, position, "subs", 4);
}

// Replaces the list or cell of subscripts on top by its values; a ":" becomes
// a bit of *colonMask instead. *n counts the subscripts.
StatusCode ExpandSubscripts(EngineContext* ctx, int* n, uint32_t* colonMask) {
  int32_t count = 0;
  CompositeElementHeader* first = nullptr;
  const ValueDescriptor d = *DescriptorAt(ctx, 0);
  if (d.kind != kComposite || (d.extra != kList && d.extra != kCellArray)) return kWrongTypeInternal;
  int64_t elements = 0;
  (void)GetCompositeInfo(&d, reinterpret_cast<CompositeElementHeader*>(TopData(ctx)), '?', nullptr, nullptr, &elements,
                         nullptr, &first);
  if (elements > kMaxIndexDims) return kOutOfRangeArg;
  count = static_cast<int32_t>(elements);
  int pushed = 0;
  *colonMask = 0;
  for (int32_t j = 0; j < count; ++j) {
    if (StatusCode st = PushListElement(ctx, pushed, j + 1); st != kOk) {
      while (pushed-- > 0) PopValue(ctx);
      return st;
    }
    if (IsCharArg(ctx, 0)) {
      char c[2] = {};
      int64_t length = 0;
      const StatusCode st = CopyNameArgToBuffer(ctx, 0, c, 1, &length);
      PopValue(ctx);
      if (st != kOk || length != 1 || c[0] != ':') {
        while (pushed-- > 0) PopValue(ctx);
        return kBadIndexType;
      }
      *colonMask |= 1u << j;
      continue;
    }
    ++pushed;
  }
  *n = count;
  return DropArgsUnderResults(ctx, pushed, 1);
}

StatusCode OpSubsref(EngineContext* ctx, const int16_t*) {
  if (!IsSubscriptable(*DescriptorAt(ctx, 1))) return kWrongType;
  // The work is done on a copy above the inputs, so a failure pops back to them.
  const int32_t mark = ctx->descLength;
  auto finish = [&](StatusCode st) {
    if (st == kOk) return DropArgsUnderResults(ctx, 1, 2);
    while (ctx->descLength > mark) PopValue(ctx);
    return ReportedStatus(st);
  };
  if (StatusCode st = DuplicateValues(ctx, 1, 1); st != kOk) return st;
  int type = 0;
  if (StatusCode st = ReadSubscriptStruct(ctx, 1, &type); st != kOk) return finish(st);
  if (type == 3) {
    const int16_t getfield[] = {static_cast<int16_t>(Op::Getfield)};
    return finish(RunCoreBuiltin(ctx, getfield));
  }
  int n = 0;
  uint32_t mask = 0;
  if (StatusCode st = ExpandSubscripts(ctx, &n, &mask); st != kOk) return finish(st);
  if (type == 1) {
    const int16_t ins[] = {static_cast<int16_t>(Op::IndexValue), static_cast<int16_t>(n), static_cast<int16_t>(mask),
                           1};
    return finish(IndexByParentheses(ctx, ins));
  }
  return finish(IndexByBraces(ctx, n, mask, false, 0, false));
}
