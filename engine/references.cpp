// References into a variable's value: the reference a RefVar pushes, the
// change of the element it designates (in place or on a detached copy), the
// reshaping of the composite it walks in, and the final step that stores
// through it.
#include <algorithm>
#include <cstring>

#include "engine/bytecode.h"
#include "engine/frames.h"
#include "engine/heap.h"
#include "engine/indexing.h"
#include "engine/variableaccess.h"
#include "engine/vm.h"

namespace {

// A composite on the way down to an element whose item at or before it is
// known: the walk inside the composite at `composite` starts at the item at
// `from` instead of its first.
struct KnownItem {
  int64_t composite = -1;  // -1 none
  int64_t from = 0;
};

// Gives every element on the way from the value down to element x (x
// included) delta more cells. The walk reads only headers before x, which a
// change at or after x's data leaves in place.
void AdjustEnclosingElementSizes(Cell* base, int64_t x, int64_t delta, const KnownItem (&known)[2]) {
  int64_t p = 0;
  for (;;) {
    auto* h = reinterpret_cast<CompositeElementHeader*>(base + p);
    if (p == x) {
      h->cells += static_cast<int32_t>(delta);
      return;
    }
    const int64_t end = p + kElementHeaderCells + h->cells;
    int64_t c = p + kElementHeaderCells;
    for (const KnownItem& k : known)
      if (p == k.composite) c = std::max(c, k.from);
    while (c < end) {
      const int64_t next = c + ElementSpan(reinterpret_cast<CompositeElementHeader*>(base + c));
      if (x < next) break;
      c = next;
    }
    h->cells += static_cast<int32_t>(delta);
    if (c >= end) return;
    p = c;
  }
}

// Whether k, kept in ctx, counts a composite of block that holds element x
// inside it.
bool CountedHolds(const EngineContext* ctx, const EngineContext::CountedComposite& k, int32_t block, int64_t x) {
  return k.stamp == ctx->valueStamp && k.block == block && k.offset < x && x < k.offset + kElementHeaderCells + k.cells;
}

// The items of the counted composites in block that the walk down to element
// x may start at.
void KnownItemsBefore(const EngineContext* ctx, int32_t block, int64_t x, KnownItem (&known)[2]) {
  const EngineContext::CountedComposite* kept[2] = {&ctx->counted, &ctx->countedBefore};
  for (int j = 0; j < 2; ++j) {
    const auto& k = *kept[j];
    known[j] = {};
    if (!CountedHolds(ctx, k, block, x)) continue;
    if (reinterpret_cast<const CompositeElementHeader*>(ctx->heapBase + block + k.offset)->cells != k.cells) continue;
    int64_t from = k.itemAt > 0 && k.itemAt <= x ? k.itemAt : 0;
    if (k.spareAt > from && k.spareAt <= x) from = k.spareAt;
    if (from > 0) known[j] = {k.offset, from};
  }
}

// AdjustEnclosingElementSizes in the value of block at base, its walk
// started where the items kept allow; the whole value (x 0) takes no walk.
void AdjustSizesDownTo(const EngineContext* ctx, int32_t block, Cell* base, int64_t x, int64_t delta) {
  if (x == 0) {
    reinterpret_cast<CompositeElementHeader*>(base)->cells += static_cast<int32_t>(delta);
    return;
  }
  KnownItem known[2];
  KnownItemsBefore(ctx, block, x, known);
  AdjustEnclosingElementSizes(base, x, delta, known);
}

}  // namespace

void KeepCountedElements(EngineContext* ctx, int32_t block, int64_t x, int64_t delta) {
  EngineContext::CountedComposite* kept[2] = {&ctx->counted, &ctx->countedBefore};
  bool inside = false, outside = false;
  for (auto* k : kept) {
    if (k->stamp != ctx->valueStamp || k->block != block) continue;
    if (!CountedHolds(ctx, *k, block, x)) {
      outside = true;
      continue;
    }
    inside = true;
    k->cells += delta;
    // Only an item before the one reached moves it; a change inside that
    // item or after it leaves its header where it is.
    if (x < k->itemAt) k->itemAt += delta;
    if (x < k->spareAt) k->spareAt += delta;
  }
  auto& l = ctx->ladder;
  if (l.stamp == ctx->valueStamp && l.block == block) {
    if (l.offset < x && x < l.offset + kElementHeaderCells + l.cells) {
      l.cells += delta;
      for (int j = l.rungs - 1; j >= 0 && l.at[j] > x; --j) l.at[j] += static_cast<int32_t>(delta);
    } else {
      l.stamp = 0;
    }
  }
  if (!outside) return;
  if (!inside) {
    ValuesChanged(ctx);
    return;
  }
  // A composite beside the change may have moved: only it is forgotten.
  for (auto* k : kept)
    if (k->stamp == ctx->valueStamp && k->block == block && !CountedHolds(ctx, *k, block, x)) k->stamp = 0;
}

namespace {

constexpr CompositeElementHeader kEmptyElement = {0, 0, 0, 0};

// Scans one frame's values (descriptor words [from, to), their data ending
// at cell end) for references that hold a detached copy.
int64_t ReleaseInValues(EngineContext* ctx, int32_t from, int32_t to, int64_t end) {
  for (int32_t w = to - 3; w >= from; w -= 3) {
    const auto* d = reinterpret_cast<const ValueDescriptor*>(ctx->descBase + w);
    end -= d->cells;
    if (IsReference(*d)) Abandon(ctx, reinterpret_cast<Reference*>(ctx->dataBase + end));
  }
  return end;
}

}  // namespace

void Commit(EngineContext* ctx, Reference* r) {
  CheckOwnBlockWrite(ctx, r->block, "a store through a reference");
  if (!r->detached) return;
  int32_t* target = TargetWord(ctx, r->slot);
  const int32_t old = *target;
  *target = r->block;
  if (old > 0 && old != r->block) FreeHeapBlock(ctx, old);
  r->detached = 0;
}

void Abandon(EngineContext* ctx, Reference* r) {
  if (!r->detached) return;
  FreeHeapBlock(ctx, r->block);
  r->detached = 0;
  r->block = 0;
}

StatusCode Fail(EngineContext* ctx, Reference* r, StatusCode st) {
  if (r != nullptr && !IsRoomCode(st)) Abandon(ctx, r);
  return st;
}

StatusCode ChangeElement(EngineContext* ctx, Reference* r, int64_t x, int64_t at, int64_t remove, int64_t insert,
                         bool final, Cell** gap) {
  CheckOwnBlockWrite(ctx, r->block, "a change of an element");
  Cell* base = ctx->heapBase + r->block;
  const int64_t total = kVariableHeaderCells + int64_t{base[0].iw[1]};
  const int64_t delta = insert - remove;
  const int64_t grown = total + delta;
  if (grown > kHeapCountMask) return kObjTooLarge;  // no block holds it, however large
  if ((final || r->detached) && GrowHeapBlockInPlace(ctx, r->block, grown)) {
    // An element replaced by one of its size leaves the rest where it is,
    // and one appended at the end moves nothing.
    if (delta != 0) {
      if (const int64_t tail = total - at - remove; tail > 0)
        std::memmove(base + at + insert, base + at + remove, tail * sizeof(Cell));
      AdjustSizesDownTo(ctx, r->block, base, x, delta);
    }
    KeepCountedElements(ctx, r->block, x, delta);
    // A value that shrank to less than half its block gives the rest back.
    if (delta <= 0 && grown < HeapBlockCells(ctx, r->block) / 2)
      ShrinkHeapBlock(ctx, r->block, static_cast<int32_t>(grown));
    *gap = base + at;
    return kOk;
  }
  // A value that grows keeps room to spare inside its block. Free room after
  // the block would not do: the next allocation of another value takes it.
  int32_t fresh = 0;
  if (delta <= 0 || AllocateHeapBlock(ctx, RoomyHeapCells(grown), &fresh) != kOk) {
    if (StatusCode st = AllocateHeapBlock(ctx, static_cast<int32_t>(grown), &fresh); st != kOk) return st;
  }
  base = ctx->heapBase + r->block;
  Cell* out = ctx->heapBase + fresh;
  std::memcpy(out, base, at * sizeof(Cell));
  std::memcpy(out + at + insert, base + at + remove, (total - at - remove) * sizeof(Cell));
  AdjustSizesDownTo(ctx, r->block, out, x, delta);
  if (r->detached) FreeHeapBlock(ctx, r->block);
  r->block = fresh;
  r->detached = 1;
  *gap = out + at;
  return kOk;
}

bool HasRoomToChange(EngineContext* ctx, const Reference* r, int64_t delta) {
  const int64_t grown = kVariableHeaderCells + int64_t{ctx->heapBase[r->block].iw[1]} + delta;
  if (grown > kHeapCountMask) {
    ctx->roomAsked = grown * int64_t{sizeof(Cell)};
    return false;
  }
  if (grown <= HeapBlockCells(ctx, r->block) || HasRoomAfterHeapBlock(ctx, r->block, static_cast<int32_t>(grown)))
    return true;
  // A block of that size now is one then: nothing allocates in between.
  int32_t probe = 0;
  if (AllocateHeapBlock(ctx, static_cast<int32_t>(grown), &probe) != kOk) return false;
  FreeHeapBlock(ctx, probe);
  return true;
}

StatusCode ReplaceDesignated(EngineContext* ctx, Reference* r, const ValueDescriptor& d, const Cell* data) {
  CompositeElementHeader* e = Designated(ctx, r);
  Cell* gap = nullptr;
  if (StatusCode st = ChangeElement(ctx, r, r->offset, r->offset + kElementHeaderCells, e->cells, d.cells, true, &gap);
      st != kOk)
    return st;
  e = Designated(ctx, r);
  e->kind = d.kind;
  e->extra = d.extra;
  CopyValueCells(gap, data, d.cells);
  r->created = 0;
  return kOk;
}

StatusCode DereferenceAt(EngineContext* ctx, int position) {
  (void)RotateValues(ctx, position + 1, 1);
  const Reference r = *ReferenceAt(ctx, 0);
  CompositeElementHeader* e = Designated(ctx, &r);
  const ValueDescriptor d = DescriptorOf(e);
  if (!HasDataRoom(ctx, int64_t{d.cells} - kReferenceCells + 1)) {
    (void)RotateValues(ctx, position + 1, position);
    return kDataStackFull;
  }
  PopValue(ctx);
  Cell* data = nullptr;
  (void)InCheckedRoom(
      ctx, [&] { return PushValue(ctx, d.kind, d.cells, d.extra, Room::kAll, &data); });  // room was checked above
  if (d.cells > 0) std::memcpy(data, ElementData(Designated(ctx, &r)), int64_t{d.cells} * sizeof(Cell));
  (void)RotateValues(ctx, position + 1, position);
  return kOk;
}

// ---------------------------------------------------------------------------
// Composite rebuilding.

StatusCode InstallContent(EngineContext* ctx, Reference* r, const Cell* content, int64_t cells, int32_t subtype,
                          bool final) {
  CompositeElementHeader* e = Designated(ctx, r);
  Cell* gap = nullptr;
  if (StatusCode st = ChangeElement(ctx, r, r->offset, r->offset + kElementHeaderCells, e->cells, cells, final, &gap);
      st != kOk)
    return st;
  e = Designated(ctx, r);
  e->kind = kComposite;
  e->extra = subtype;
  std::memmove(gap, content, cells * sizeof(Cell));
  return kOk;
}

// Growth keeps the storage order of the old items, so one pass places them.
StatusCode GrowCellArrayAtReference(EngineContext* ctx, Reference* r, const CompositeView& c, int32_t subtype, int nd,
                                    const int32_t* dims) {
  int64_t total = 1;
  for (int j = 0; j < nd; ++j) total *= dims[j];
  int64_t cells = subtype == kCellArray ? DimsElementCells(nd) : 0;
  CompositeElementHeader* e = c.first;
  int64_t oldCells = 0;
  for (int64_t i = 0; i < c.count; ++i, e = NextElement(e)) oldCells += ElementSpan(e);
  cells += oldCells + (total - c.count) * kElementHeaderCells;
  if (cells > kMaxPlainCells) return kObjTooLarge;
  Cell* scratch = nullptr;
  if (StatusCode st = GetScratchAtDataEnd(ctx, cells, &scratch); st != kOk) return st;
  Cell* w = scratch;
  if (subtype == kCellArray) w = WriteDims(w, dims, nd);
  e = c.first;
  int32_t subs[kMaxDims];
  int64_t taken = 0;
  for (int64_t q = 0; q < total; ++q) {
    bool old = false;
    if (subtype == kList || nd == 1) {
      old = q < c.count;
    } else {
      LinearIndexToSubscripts(nd, dims, q, subs);
      old = true;
      for (int j = 0; j < nd; ++j) old &= subs[j] < (j < c.ndims ? c.dims[j] : 1);
    }
    if (old && taken < c.count) {
      const int64_t span = ElementSpan(e);
      std::memcpy(w, e, span * sizeof(Cell));
      w += span;
      e = NextElement(e);
      ++taken;
    } else {
      *reinterpret_cast<CompositeElementHeader*>(w) = kEmptyElement;
      w += kElementHeaderCells;
    }
  }
  return InstallContent(ctx, r, scratch, w - scratch, subtype, false);
}

namespace {

// Whether growth to dims keeps c's items in the first storage places, so the
// new ones only follow them.
bool AppendsInStorageOrder(const CompositeView& c, int nd, const int32_t* dims) {
  if (c.count == 0) return true;
  int32_t subs[kMaxDims];
  LinearIndexToSubscripts(c.ndims, c.dims, c.count - 1, subs);
  return SubscriptsToLinearIndex(nd, dims, c.ndims, subs) == c.count - 1;
}

}  // namespace

StatusCode AppendItemsAtReference(EngineContext* ctx, Reference* r, const CompositeView& c, const GrowthToStore& g,
                                  bool* taken) {
  *taken = false;
  CompositeElementHeader* e = Designated(ctx, r);
  const int32_t subtype = e->extra;
  const ValueDescriptor& v = g.value;
  if (v.kind == kVoid || IsReference(v) || (v.kind == kComposite && v.extra == kFreeList)) return kOk;
  const bool structs = subtype == kStructArray;
  if (structs ? c.fields <= 0 || g.field == 0 || FindField(c.first, c.fields, g.field) == nullptr
              : g.field != 0 || (subtype != kList && subtype != kCellArray))
    return kOk;
  if (subtype != kList && (e->cells == 0 || c.ndims != g.ndims || !AppendsInStorageOrder(c, g.ndims, g.dims)))
    return kOk;
  int64_t total = 1;
  for (int j = 0; j < g.ndims; ++j) total *= g.dims[j];
  const int64_t perItem = structs ? int64_t{c.fields} : 1;
  const int64_t insert = (total - c.count) * perItem * kElementHeaderCells + v.cells;
  if (int64_t{e->cells} + insert > kMaxPlainCells) return kOk;  // the general path reports it
  *taken = true;

  const int64_t x = r->offset;
  const int64_t end = x + ElementSpan(e);
  Cell* gap = nullptr;
  if (StatusCode st = ChangeElement(ctx, r, x, end, 0, insert, true, &gap); st != kOk) return st;
  e = Designated(ctx, r);
  const CompositeElementHeader* model = nullptr;
  if (structs) {
    int32_t entries[kMaxDims + 1];
    std::copy(g.dims, g.dims + g.ndims, entries);
    entries[g.ndims] = c.fields;
    WriteDimsElement(ElementData(e), entries, g.ndims + 1);
    model = reinterpret_cast<CompositeElementHeader*>(ElementData(e) + DimsElementCells(g.ndims + 1));
  } else if (subtype == kCellArray) {
    WriteDimsElement(ElementData(e), g.dims, g.ndims);
  }
  Cell* w = gap;
  Cell* target = nullptr;
  for (int64_t q = c.count; q < total; ++q) {
    const CompositeElementHeader* name = model;
    for (int64_t f = 0; f < perItem; ++f) {
      auto* h = reinterpret_cast<CompositeElementHeader*>(w);
      *h = {0, 0, 0, structs ? name->name : 0};
      if (structs) name = NextElement(name);
      if (q == g.item && (!structs || h->name == g.field)) {
        *h = {v.kind, v.cells, v.extra, h->name};
        CopyValueCells(ElementData(h), g.data, v.cells);
        target = w;
      }
      w += ElementSpan(h);
    }
  }
  Cell* base = ctx->heapBase + r->block;
  NoteCounted(ctx, {ctx->valueStamp, r->block, static_cast<int32_t>(x), e->cells,
                    total * perItem + (subtype == kList ? 0 : 1), 0, 0, 0, 0});
  r->offset = static_cast<int32_t>(target - base);
  r->created = 0;
  return kOk;
}

StatusCode ReshapeStructsAtReference(EngineContext* ctx, Reference* r, const CompositeView& c, int nd,
                                     const int32_t* dims, SymbolId add) {
  const int32_t fields = std::max(c.fields, 0) + (add != 0 ? 1 : 0);
  int64_t total = 1;
  for (int j = 0; j < nd; ++j) total *= dims[j];
  int64_t oldCells = 0;
  CompositeElementHeader* e = c.first;
  for (int64_t i = 0; i < c.count * std::max(c.fields, 0); ++i, e = NextElement(e)) oldCells += ElementSpan(e);
  const int64_t cells = DimsElementCells(nd + 1) + oldCells + (total - c.count) * std::max(c.fields, 0) * 2 +
                        (add != 0 ? total * kElementHeaderCells : 0);
  if (cells > kMaxPlainCells) return kObjTooLarge;
  Cell* scratch = nullptr;
  if (StatusCode st = GetScratchAtDataEnd(ctx, cells, &scratch); st != kOk) return st;
  int32_t entries[kMaxDims + 1];
  std::copy(dims, dims + nd, entries);
  entries[nd] = fields;
  Cell* w = WriteDims(scratch, entries, nd + 1);
  e = c.first;
  int32_t subs[kMaxDims];
  int64_t taken = 0;
  // Structures without fields have no elements to place.
  for (int64_t q = 0; q < total && (c.fields > 0 || add != 0); ++q) {
    LinearIndexToSubscripts(nd, dims, q, subs);
    bool old = taken < c.count;
    for (int j = 0; j < nd && old; ++j) old = subs[j] < (j < c.ndims ? c.dims[j] : 1);
    CompositeElementHeader* model = c.first;
    for (int32_t f = 0; f < c.fields; ++f) {
      if (old) {
        std::memcpy(w, e, ElementSpan(e) * sizeof(Cell));
        w += ElementSpan(e);
        e = NextElement(e);
      } else {
        *reinterpret_cast<CompositeElementHeader*>(w) = {0, 0, 0, model->name};
        w += kElementHeaderCells;
        model = NextElement(model);
      }
    }
    if (old) ++taken;
    if (add != 0) {
      *reinterpret_cast<CompositeElementHeader*>(w) = {0, 0, 0, add};
      w += kElementHeaderCells;
    }
  }
  return InstallContent(ctx, r, scratch, w - scratch, kStructArray, false);
}

// ---------------------------------------------------------------------------
// Opcode handlers.

void ReleaseDetachedReferences(EngineContext* ctx) {
  int64_t end = ctx->dataTop;
  int32_t top = ctx->descLength;
  for (CallFrame* f = CurrentFrame(ctx); f != nullptr; f = PreviousFrame(ctx, f)) {
    const int32_t position = static_cast<int32_t>(reinterpret_cast<int32_t*>(f) - ctx->descBase);
    end = ReleaseInValues(ctx, position + FrameExtent(f), top, end);
    top = position;
  }
  ReleaseInValues(ctx, 0, top, end);
}

bool PushVariableReference(EngineContext* ctx, ScopeSlots scope, const int16_t* ins) {
  const int v = ins[1];
  const int32_t* slot = scope.At(v);
  if (slot == nullptr || !HoldsOwnValue(ctx, *slot) || !HasReferenceRoom(ctx)) return false;
  // An assignment to a lent block works on a copy: the general path's.
  if (ins[0] == static_cast<int16_t>(Op::RefVarForAssign) && !IsOwnBlock(ctx, *slot)) return false;
  Cell* data = nullptr;
  (void)InCheckedRoom(
      ctx, [&] { return PushValue(ctx, kLink, kReferenceCells, 0, Room::kStrict, &data); });  // room was checked above
  // Written field by field: a reference built aside and copied whole would
  // be read back before its parts were stored, a stall on every access.
  auto* r = reinterpret_cast<Reference*>(data);
  r->mode = ins[0] == static_cast<int16_t>(Op::RefVarForAssign) ? 1u : 0u;
  r->two = 2;
  r->slot = static_cast<int32_t>(slot - ctx->descBase);
  r->block = *slot;
  r->offset = 0;
  r->created = 0;
  r->variable = v;
  r->detached = 0;
  return true;
}

StatusCode OpRefVar(EngineContext* ctx, const int16_t* ins) {
  const bool assign = ins[0] == static_cast<int16_t>(Op::RefVarForAssign);
  const int v = ins[1];
  if (StatusCode st = StackRoom(ctx, 4, kReferenceCells + 1); st != kOk)
    return RaiseError(ctx, st == kDescStackFull ? kDescStackFullToo : kDataStackFullToo, v, 0, -1, nullptr);
  Place p;
  if (StatusCode st = LocateVariable(ctx, v, &p); st != kOk) return st;
  Reference r{assign ? 1u : 0u, 2, p.slot, p.block, 0, 0, v, 0};
  if (p.block <= 0) {
    if (!assign) return UndefinedVariable(ctx, v);
    // The placeholder stays out of the slot until the assignment completes.
    if (StatusCode st = AllocateHeapBlock(ctx, kVariableHeaderCells, &r.block); st != kOk) return st;
    WriteVariableDescriptor(ctx, r.block, {kComposite, 0, kList});
    r.created = 1;
    r.detached = 1;
  } else if (assign && !IsOwnBlock(ctx, p.block)) {
    // A block lent to a call is changed only as a copy of this variable's
    // own, which the assignment's last step puts in the slot.
    const int64_t cells = kVariableHeaderCells + int64_t{VariableDescriptor(ctx, p.block).cells};
    if (StatusCode st = AllocateHeapBlock(ctx, static_cast<int32_t>(cells), &r.block); st != kOk) return st;
    std::memcpy(ctx->heapBase + r.block, ctx->heapBase + p.block, cells * sizeof(Cell));
    r.detached = 1;
  }
  Cell* data = nullptr;
  (void)InCheckedRoom(
      ctx, [&] { return PushValue(ctx, kLink, kReferenceCells, 0, Room::kStrict, &data); });  // room was checked above
  std::memcpy(data, &r, sizeof r);
  return kOk;
}

StatusCode OpEndRef(EngineContext* ctx, const int16_t*) {
  if (!IsReference(*DescriptorAt(ctx, 0))) return kOk;
  return DereferenceAt(ctx, 0);
}

StatusCode OpEndRefAssign(EngineContext* ctx, const int16_t*) {
  if (!IsReference(*DescriptorAt(ctx, 0))) return kIllegal;
  Reference* r = ReferenceAt(ctx, 0);
  const ValueDescriptor d = *DescriptorAt(ctx, 1);
  if (d.kind == kComposite && d.extra == kFreeList)
    return Fail(ctx, r, RaiseError(ctx, kFreeListAssignment, r->variable, 0, -1, nullptr));
  if (IsReference(d)) return Fail(ctx, r, kIllegal);
  if (d.kind != kVoid) {
    if (StatusCode st = ReplaceDesignated(ctx, r, d, DataAt(ctx, 1)); st != kOk) return Fail(ctx, r, st);
    Commit(ctx, r);
  } else {
    // Nothing to store, as for a plain assignment of no value.
    Abandon(ctx, r);
  }
  return DropArgsUnderResults(ctx, 0, 2);
}
