// Fields: reading field s of a structure, of every structure of a structure
// array, or of an object part a method may read; and the step of a
// reference into a field, which an assignment may append.
#include <cstring>

#include "engine/bytecode.h"
#include "engine/frames.h"
#include "engine/heap.h"
#include "engine/objects.h"
#include "engine/variableaccess.h"
#include "engine/vm.h"

namespace {

// Replaces a structure array on top by the free list of field s of each of
// its structures, in place.
[[nodiscard]] StatusCode CollectFieldOfStructArray(EngineContext* ctx, SymbolId s) {
  CompositeView c;
  if (!ReadComposite(*DescriptorAt(ctx, 0), TopData(ctx), &c)) return kWrongType;
  CompositeElementHeader* e = c.first;
  for (int64_t i = 0; i < c.count; ++i, e = ElementAfter(e, c.fields))
    if (FindField(e, c.fields, s) == nullptr) return RaiseError(ctx, kUndefField, -1, s, -1, nullptr);
  Cell* out = TopData(ctx);
  Cell* write = out;
  e = c.first;
  for (int64_t i = 0; i < c.count; ++i) {
    CompositeElementHeader* next = ElementAfter(e, c.fields);
    CompositeElementHeader* f = FindField(e, c.fields, s);
    const int64_t span = ElementSpan(f);
    std::memmove(write, f, span * sizeof(Cell));
    reinterpret_cast<CompositeElementHeader*>(write)->name = 0;
    write += span;
    e = next;
  }
  ValueDescriptor* d = DescriptorAt(ctx, 0);
  ctx->dataTop -= static_cast<int32_t>(d->cells - (write - out));
  *d = {kComposite, static_cast<int32_t>(write - out), kFreeList};
  return kOk;
}

[[nodiscard]] StatusCode FieldStep(EngineContext* ctx, SymbolId s) {
  if (IsReference(*DescriptorAt(ctx, 0))) return FieldAtReference(ctx, ReferenceAt(ctx, 0), s);
  return FieldOfValue(ctx, s);
}

constexpr int32_t kMaxChainDepth = 1 << 24;

// 1 plus the field steps that follow, when they run to the end of the
// assignment; else 1.
int32_t NewFieldChainDepth(const int16_t* following) {
  if (following == nullptr) return 1;
  int32_t depth = 1;
  const int16_t* q = following;
  for (; q[0] == static_cast<int16_t>(Op::GetField) && depth < kMaxChainDepth; q += 2) ++depth;
  return q[0] == static_cast<int16_t>(Op::EndRefAssign) ? depth : 1;
}

// Interns the field name on top, leaving it there.
[[nodiscard]] StatusCode ReadFieldName(EngineContext* ctx, SymbolId* s) {
  if (!IsCharArg(ctx, 0)) return kWrongType;
  const ArrayView a = ReadArray(DataAt(ctx, 0));
  if (a.count == 0) return RaiseError(ctx, kUndefField, -1, 0, -1, nullptr);
  const auto* codes = reinterpret_cast<const uint16_t*>(a.data);
  if (StatusCode st = CheckNameCodes(codes, a.count); st != kOk) return st;
  // A name too long to be a field's shows in the message by its start.
  constexpr int kShown = 48;
  char name[kShown + 4];
  const int64_t length = std::min<int64_t>(a.count, kShown);
  for (int64_t k = 0; k < length; ++k) name[k] = static_cast<char>(codes[k]);
  if (a.count > kVariableNameBytes) {
    if (a.count > kShown) std::memcpy(name + kShown, "...", 3);
    return RaiseError(ctx, kNameTooLong, -1, 0, a.count > kShown ? kShown + 3 : length, name);
  }
  return InternSymbol(ctx, name, static_cast<int>(length), kVariableNameBytes, s);
}

}  // namespace

StatusCode FieldOfValue(EngineContext* ctx, SymbolId s) {
  const ValueDescriptor d = *DescriptorAt(ctx, 0);
  if (d.kind != kComposite) return kWrongType;
  int64_t offset = 0, cells = d.cells;
  if (d.extra < 0) {
    // Only a method of a class that owns a part of the object reads its fields.
    const CallFrame* f = FindScopeFrame(ctx);
    if (f == nullptr || f->methodClass == 0) return kInvalidFieldAccess;
    const StatusCode st = FindObjectPartByClass(ctx, TopData(ctx), d.cells, d.extra, f->methodClass, &offset, &cells);
    if (st != kOk) return st == kDataStackFull ? st : kInvalidFieldAccess;
  } else if (d.extra == kStructArray) {
    return CollectFieldOfStructArray(ctx, s);
  } else if (d.extra != kStruct) {
    return kWrongType;
  }
  auto* part = reinterpret_cast<CompositeElementHeader*>(TopData(ctx) + offset);
  CompositeElementHeader* field = FindField(part, CountElementsIn(part, static_cast<int32_t>(cells)), s);
  if (field == nullptr) return RaiseError(ctx, kUndefField, -1, s, -1, nullptr);
  KeepElementOfTop(ctx, field);
  return kOk;
}

StatusCode FieldAtReference(EngineContext* ctx, Reference* r, SymbolId s, const int16_t* following) {
  CompositeElementHeader* e = Designated(ctx, r);
  const bool assign = r->mode == 1;
  if (assign && r->created && e->cells == 0) {
    e->kind = kComposite;
    e->extra = kStruct;
  }
  if (e->kind != kComposite || e->extra == kList || e->extra == kCellArray || e->extra == kFreeList)
    return Fail(ctx, r, RaiseError(ctx, kNonStructVar, r->variable, s, -1, nullptr));
  if (e->extra != kStruct) {
    // Structure arrays and objects are read from a copy; assigning a field
    // of every structure at once is no assignment.
    if (assign) return Fail(ctx, r, kWrongType);
    // The reference gives way to the copy; an object's field is found only
    // then, by a walk that takes room of its own: short of it, the reference
    // comes back in the copy's place, so that the repeat finds it.
    const Reference kept = *r;
    const int32_t mark = ctx->descLength;
    if (StatusCode st = DereferenceAt(ctx, 0); st != kOk) return st;
    const StatusCode st = FieldOfValue(ctx, s);
    if (!IsRoomCode(st)) return st;
    while (ctx->descLength > mark) PopValue(ctx);
    PopValue(ctx);
    Cell* data = nullptr;
    (void)InCheckedRoom(ctx, [&] { return PushValue(ctx, kLink, kReferenceCells, 0, Room::kStrict, &data); });
    std::memcpy(data, &kept, sizeof kept);
    return st;
  }
  if (CompositeElementHeader* f = FindFieldIn(Inside(e), e->cells, s)) {
    r->offset = static_cast<int32_t>(reinterpret_cast<Cell*>(f) - (ctx->heapBase + r->block));
    r->created = 0;
    return kOk;
  }
  if (!assign) return RaiseError(ctx, kUndefField, r->variable, s, -1, nullptr);
  // Fields made one level at a time would each add their size to every
  // enclosing element, quadratic in the depth of «s.a.b.c… = v»: a chain of
  // new fields running to the end of the assignment is made at once, and the
  // steps after this one find their fields.
  const int32_t depth = NewFieldChainDepth(following);
  const int64_t at = r->offset + kElementHeaderCells + int64_t{e->cells};
  Cell* gap = nullptr;
  if (StatusCode st = ChangeElement(ctx, r, r->offset, at, 0, int64_t{depth} * kElementHeaderCells, false, &gap);
      st != kOk)
    return Fail(ctx, r, st);
  auto* chain = reinterpret_cast<CompositeElementHeader*>(gap);
  for (int32_t k = 0; k < depth; ++k) {
    const bool innermost = k == depth - 1;
    const SymbolId name = k == 0 ? s : static_cast<SymbolId>(following[2 * k - 1]);
    // The innermost is the placeholder the value replaces.
    chain[k] = {kComposite, (depth - 1 - k) * kElementHeaderCells, innermost ? kList : kStruct, name};
  }
  r->offset = static_cast<int32_t>(at);
  r->created = 1;
  return kOk;
}

StatusCode PopFieldName(EngineContext* ctx, SymbolId* s) {
  if (StatusCode st = ReadFieldName(ctx, s); st != kOk) return st;
  PopValue(ctx);
  return kOk;
}

namespace {

// The structure held by the variable that RefVar ins[1] names, when a
// reference to it could be pushed, and the field that GetField ins[3] names
// in it; the field is null when the general path must decide. Every caller
// is a step of the interpreter's loop, where a call costs more than the search.
struct VariableField {
  int32_t block = 0;
  CompositeElementHeader* field = nullptr;
};

// With changes, the field is to be changed where it lies: a structure lent
// to a call is not found, and the general path changes a copy.
[[gnu::always_inline]] inline VariableField FindVariableField(EngineContext* ctx, ScopeSlots scope, const int16_t* ins,
                                                              Op end, bool changes) {
  if (ins[2] != static_cast<int16_t>(Op::GetField) || ins[4] != static_cast<int16_t>(end)) return {};
  const int32_t* slot = scope.At(ins[1]);
  if (slot == nullptr || !HoldsOwnValue(ctx, *slot) || (changes && !IsOwnBlock(ctx, *slot)) || !HasReferenceRoom(ctx))
    return {};
  CompositeElementHeader* e = HeapElement(ctx, *slot, 0);
  if (e->kind != kComposite || e->extra != kStruct) return {};
  return {*slot, FindFieldIn(Inside(e), e->cells, ins[3])};
}

// A structure's block more than twice its value's size, whose room the
// general path of a store gives back: the in-place stores leave it to it.
bool GivesBlockBack(const EngineContext* ctx, int32_t block) {
  const int64_t total = kVariableHeaderCells + int64_t{ctx->heapBase[block].iw[1]};
  return total < HeapBlockCells(ctx, block) / 2;
}

}  // namespace

bool ReadVariableField(EngineContext* ctx, ScopeSlots scope, const int16_t* ins) {
  const VariableField v = FindVariableField(ctx, scope, ins, Op::EndRef, false);
  if (v.field == nullptr) return false;
  // The room the reference and then the copy would have needed.
  const ValueDescriptor d = DescriptorOf(v.field);
  if (!StacksFit(ctx, int64_t{ctx->descLength} + 4, int64_t{ctx->dataTop} + d.cells + kReferenceCells + 1))
    return false;
  Cell* data = nullptr;
  (void)InCheckedRoom(ctx, [&] { return PushValue(ctx, d.kind, d.cells, d.extra, Room::kAll, &data); });
  CopyValueCells(data, ElementData(v.field), d.cells);
  return true;
}

bool UpdateVariableField(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words) {
  constexpr auto W = [](Op op) { return static_cast<int16_t>(op); };
  if (ins[0] != W(Op::RefVar) || ins[2] != W(Op::GetField) || ins[4] != W(Op::EndRef)) return false;
  // The operand; words are read one instruction at a time, never past one
  // that differs.
  const int16_t* at = ins + 5;
  double b = 0;
  int length = 0;
  switch (static_cast<Op>(at[0])) {
    case Op::PushZero:
    case Op::PushOne:
      b = at[0] == W(Op::PushOne) ? 1 : 0;
      length = 1;
      break;
    case Op::PushSmallInt:
      b = at[1];
      length = 2;
      break;
    case Op::PushDouble:
      std::memcpy(&b, at + 1, sizeof b);
      length = 5;
      break;
    case Op::LoadVar:
      if (!ScalarVariableValue(ctx, scope, at[1], &b)) return false;
      length = 2;
      break;
    default:
      return false;
  }
  const auto op = static_cast<Op>(at[length]);
  if (!IsScalarArithmeticOp(op)) return false;
  at += length + 1;
  if (at[0] != W(Op::RefVarForAssign) || at[1] != ins[1] || at[2] != W(Op::GetField) || at[3] != ins[3] ||
      at[4] != W(Op::EndRefAssign))
    return false;
  // Room for what the steps push: the references, the field's copy and the operand.
  if (!StacksFit(ctx, int64_t{ctx->descLength} + 13, int64_t{ctx->dataTop} + kReferenceCells + 5)) return false;
  const VariableField v = FindVariableField(ctx, scope, ins, Op::EndRef, true);
  if (v.field == nullptr || !IsRealScalar(DescriptorOf(v.field)) || GivesBlockBack(ctx, v.block)) return false;
  Cell* x = ElementData(v.field);
  (void)ScalarArithmeticOf(op, x->f, b, &x->f);
  KeepCountedElements(ctx, v.block, reinterpret_cast<Cell*>(v.field) - (ctx->heapBase + v.block), 0);
  *words = static_cast<int>(at + 5 - ins);
  return true;
}

bool ReferenceToField(EngineContext* ctx, const int16_t* ins) {
  if (!IsReference(*DescriptorAt(ctx, 0))) return false;
  Reference* r = ReferenceAt(ctx, 0);
  CompositeElementHeader* e = Designated(ctx, r);
  if (e->kind != kComposite || e->extra != kStruct) return false;
  CompositeElementHeader* f = FindFieldIn(Inside(e), e->cells, ins[1]);
  if (f == nullptr) return false;
  r->offset = static_cast<int32_t>(reinterpret_cast<Cell*>(f) - (ctx->heapBase + r->block));
  r->created = 0;
  return true;
}

bool AssignVariableField(EngineContext* ctx, ScopeSlots scope, const int16_t* ins) {
  const ValueDescriptor d = *DescriptorAt(ctx, 0);
  if (d.kind == kVoid || IsReference(d) || (d.kind == kComposite && d.extra == kFreeList)) return false;
  const VariableField v = FindVariableField(ctx, scope, ins, Op::EndRefAssign, true);
  if (v.field == nullptr || v.field->cells != d.cells || GivesBlockBack(ctx, v.block)) return false;
  const int64_t offset = reinterpret_cast<Cell*>(v.field) - (ctx->heapBase + v.block);
  KeepCountedElements(ctx, v.block, offset, 0);
  v.field->kind = d.kind;
  v.field->extra = d.extra;
  CopyValueCells(ElementData(v.field), TopData(ctx), d.cells);
  PopValue(ctx);
  return true;
}

bool AssignAtFieldIndex(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words) {
  // Only with the room the reference and the index would have taken.
  if (ins[6] != static_cast<int16_t>(Op::IndexVarForAssign) || ins[7] != 1 || ins[8] != 0 || ctx->descLength < 3 ||
      !HasIndexedReferenceRoom(ctx, 0) || !IsRealScalar(*DescriptorAt(ctx, 0)))
    return false;
  double i = 0;
  const VariableField v = FindVariableField(ctx, scope, ins, Op::LoadVar, true);
  if (v.field == nullptr || v.field->kind != 0 || !ScalarVariableValue(ctx, scope, ins[5], &i)) return false;
  const double y = TopData(ctx)->f;
  const int32_t count = v.field->cells;
  if (const int64_t at = ScalarPosition(i, v.field->extra == 0 ? 0 : count); at >= 0) {
    ElementData(v.field)[at].f = y;
  } else {
    // One past the end of a row, a column or []: the growth the reference
    // would make, through one held here.
    const int32_t cols = ColumnsAfterAppend(count, v.field->extra);
    if (cols < 0 || i != static_cast<double>(count) + 1) return false;
    const int32_t* slot = scope.At(ins[1]);
    const auto offset = static_cast<int32_t>(reinterpret_cast<Cell*>(v.field) - (ctx->heapBase + v.block));
    Reference r{1, 2, static_cast<int32_t>(slot - ctx->descBase), v.block, offset, 0, ins[1], 0};
    Cell* gap = nullptr;
    if (ChangeElement(ctx, &r, offset, int64_t{offset} + kElementHeaderCells + count, 0, 1, true, &gap) != kOk)
      return false;  // nothing changed: the general path reports it
    CompositeElementHeader* f = Designated(ctx, &r);
    f->extra = cols;
    ElementData(f)[count].f = y;
    Commit(ctx, &r);
  }
  PopValue(ctx);
  *words = 9;
  return true;
}

// ---------------------------------------------------------------------------
// Opcode handlers.

StatusCode OpGetField(EngineContext* ctx, const int16_t* ins) {
  if (IsReference(*DescriptorAt(ctx, 0))) return FieldAtReference(ctx, ReferenceAt(ctx, 0), ins[1], ins + 2);
  return FieldOfValue(ctx, ins[1]);
}

StatusCode OpGetDynamicField(EngineContext* ctx, const int16_t*) {
  if (ctx->descLength < 6) return kIllegal;
  SymbolId s = 0;
  if (StatusCode st = ReadFieldName(ctx, &s); st != kOk) {
    if (CountFrameValues(ctx) > 1 && IsReference(*DescriptorAt(ctx, 1))) return Fail(ctx, ReferenceAt(ctx, 1), st);
    return st;
  }
  // A refusal leaves [value][name] as they were (the value perhaps copied
  // out of its variable): the overload step hands the name to an object's
  // subsref or subsasgn, and a room failure can repeat the instruction.
  (void)RotateValues(ctx, 2, 1);
  if (StatusCode st = FieldStep(ctx, s); st != kOk) {
    (void)RotateValues(ctx, 2, 1);
    return st;
  }
  return DropArgsUnderResults(ctx, 1, 1);
}
