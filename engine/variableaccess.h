// What the variable-access files share (variables, references, fields,
// indexedread, indexedassign): the reference that walks into a variable's
// value, the views of arrays and composites they read, and the small steps
// they all take. Internal to those files; the handlers are in engine/vm.h.
#pragma once

#include <cmath>
#include <cstring>

#include "engine/bytecode.h"
#include "engine/frames.h"
#include "engine/functionstore.h"
#include "engine/heap.h"
#include "engine/values/valuestack.h"

// ---------------------------------------------------------------------------
// References. An assignment never changes the variable before its final step
// (EndRefAssign, IndexVarForAssign): a step that must reshape the value (a
// placeholder for an undefined variable, a new field, a grown cell array)
// works on a copy in a new block that the reference holds as detached; the
// final step installs it in the slot. A chain that fails on the way leaves
// the variable as it was.

constexpr int kReferenceCells = 4;

struct Reference {
  uint32_t mode;     // 0 read, 1 assignment
  uint32_t two;      // always 2
  int32_t slot;      // word of the slot on the descriptor stack; -entry: a global's or persistent's store entry
  int32_t block;     // heap block of the value the reference walks in
  int32_t offset;    // cells from the block to the designated element's header; 0 the whole value
  int32_t created;   // the designated element is a placeholder made for this assignment
  int32_t variable;  // for messages
  int32_t detached;  // block is a reshaped copy not yet in the slot
};
static_assert(sizeof(Reference) == kReferenceCells * sizeof(Cell));

inline bool IsReference(const ValueDescriptor& d) { return d.kind == kLink && d.cells == kReferenceCells; }

inline Reference* ReferenceAt(EngineContext* ctx, int position) {
  return reinterpret_cast<Reference*>(DataAt(ctx, position));
}

// A variable's block starts with a header laid out like an element header
// (kind, cells; extra, name 0), so the whole value is the element at offset 0.
inline CompositeElementHeader* HeapElement(EngineContext* ctx, int32_t block, int64_t offset) {
  return reinterpret_cast<CompositeElementHeader*>(ctx->heapBase + block + offset);
}

inline CompositeElementHeader* Designated(EngineContext* ctx, const Reference* r) {
  return HeapElement(ctx, r->block, r->offset);
}

inline ValueDescriptor DescriptorOf(const CompositeElementHeader* e) { return {e->kind, e->cells, e->extra}; }

// The first element inside a composite element.
inline CompositeElementHeader* Inside(CompositeElementHeader* e) {
  return reinterpret_cast<CompositeElementHeader*>(ElementData(e));
}

inline bool IsRoomCode(StatusCode st) { return RegionOfStatus(st) != EngineRegion::kNone; }

// The word that names a variable's value block: its frame slot, or the store
// entry's position for a global or persistent.
inline int32_t* TargetWord(EngineContext* ctx, int32_t slot) {
  return slot >= 0 ? ctx->descBase + slot : &StoreEntry(ctx, -slot)->position;
}

// A detached copy takes the variable's place; the block it replaces goes.
void Commit(EngineContext* ctx, Reference* r);
// A change of element x of a value in place by delta cells: inside the counted
// composite it keeps the composite's count; anywhere else in its block it may
// move or rewrite it.
void KeepCountedElements(EngineContext* ctx, int32_t block, int64_t x, int64_t delta);
// Room for the reference a RefVar pushes.
inline bool HasReferenceRoom(const EngineContext* ctx) {
  return StacksFit(ctx, int64_t{ctx->descLength} + 4, int64_t{ctx->dataTop} + kReferenceCells + 1);
}
// Room for a reference, the index pushed after it and `more` scalar cells
// besides: a step that takes their place then runs only where the general
// path would not run short.
inline bool HasIndexedReferenceRoom(const EngineContext* ctx, int more) {
  return StacksFit(ctx, int64_t{ctx->descLength} + 10, int64_t{ctx->dataTop} + kReferenceCells + 3 + more);
}
// Forgets a detached copy, leaving the variable as it was.
void Abandon(EngineContext* ctx, Reference* r);
// A failure of an access step. Room failures keep the copy, so that the
// instruction can be repeated once the block has grown.
[[nodiscard]] StatusCode Fail(EngineContext* ctx, Reference* r, StatusCode st);

// Replaces the cells [at, at + remove) of the reference's value by insert
// cells, left for the caller to fill at *gap; element x (whose data holds
// them) and every element enclosing it count the difference. The value
// changes in place when it is a detached copy or final is set (the last step
// of an assignment) and its block has the room or can extend into free
// blocks after it; otherwise the reference moves to a new detached block,
// and a detached block it leaves is freed. A value that grows takes room to
// spare in its block; one that shrinks below half its block gives the rest
// back.
[[nodiscard]] StatusCode ChangeElement(EngineContext* ctx, Reference* r, int64_t x, int64_t at, int64_t remove,
                                       int64_t insert, bool final, Cell** gap);
// Whether a final ChangeElement by delta cells would find its room, so that a
// step that cannot be undone is only taken when the store after it succeeds.
bool HasRoomToChange(EngineContext* ctx, const Reference* r, int64_t delta);
// The designated element takes the value d with its cells; it keeps its name.
[[nodiscard]] StatusCode ReplaceDesignated(EngineContext* ctx, Reference* r, const ValueDescriptor& d,
                                           const Cell* data);
// Replaces the reference at a position by a copy of what it designates,
// keeping the values above it in place.
[[nodiscard]] StatusCode DereferenceAt(EngineContext* ctx, int position);

// ---------------------------------------------------------------------------
// Variables.

struct Place {
  int32_t slot;   // as in a Reference
  int32_t block;  // the value's block, -1 when undefined
};

[[nodiscard]] StatusCode LocateVariable(EngineContext* ctx, int v, Place* p);
// Raises the error of reading variable v while it has no value.
[[nodiscard]] StatusCode UndefinedVariable(EngineContext* ctx, int v);

// The slots of the frame in scope; none without a frame.
inline ScopeSlots CurrentScopeSlots(EngineContext* ctx) {
  if (ctx->frameIndex < 0) return {};
  auto* f = reinterpret_cast<CallFrame*>(ctx->descBase + ctx->frameIndex);
  if (f->variableCount < 1) f = FindScopeFrame(ctx);
  return {FrameSlots(f), FrameSlotCount(f)};
}

// A slot that holds a value of its own, not a link to a global or persistent.
inline bool HoldsOwnValue(const EngineContext* ctx, int32_t slot) {
  return slot > 0 && slot < ctx->heapSize && (ctx->heapBase[slot].w[0] & kLink) == 0;
}

// The slot of variable v when it holds a value of its own that no call
// shares, which a step may change in place; else null.
inline int32_t* WritableSlot(const EngineContext* ctx, ScopeSlots scope, int v) {
  int32_t* slot = scope.At(v);
  return slot != nullptr && HoldsOwnValue(ctx, *slot) && IsOwnBlock(ctx, *slot) ? slot : nullptr;
}

// The value of variable v when it holds a real double scalar of its own.
inline bool ScalarVariableValue(const EngineContext* ctx, ScopeSlots scope, int v, double* x) {
  const int32_t* slot = scope.At(v);
  if (slot == nullptr || !HoldsOwnValue(ctx, *slot)) return false;
  const Cell* b = ctx->heapBase + *slot;
  if (!IsRealScalar({b[0].w[0], b[0].iw[1], b[1].iw[0]})) return false;
  *x = b[kVariableHeaderCells].f;
  return true;
}

// Cells of the logical scalar a relation pushes.
constexpr int64_t kLogicalScalarCells = ArrayPayloadCells(kUint8, 2, 1);

// The operations the inline paths combine two real scalars with: + and -,
// and the elementwise and matrix products and divisions, which agree on
// scalars.
constexpr bool IsScalarArithmeticOp(Op op) {
  switch (op) {
    case Op::Plus:
    case Op::Minus:
    case Op::Times:
    case Op::Mtimes:
    case Op::Rdivide:
    case Op::Mrdivide:
    case Op::Ldivide:
    case Op::Mldivide:
      return true;
    default:
      return false;
  }
}

// The five operations of real scalar arithmetic; the matrix products and
// divisions agree with the elementwise ones on scalars. Code read into a form
// of its own names them by this.
enum class ScalarOperation : uint8_t { kPlus, kMinus, kTimes, kRdivide, kLdivide };

// The operation of an arithmetic opcode; false for any other.
inline bool ScalarOperationOf(Op op, ScalarOperation* s) {
  switch (op) {
    case Op::Plus:
      *s = ScalarOperation::kPlus;
      return true;
    case Op::Minus:
      *s = ScalarOperation::kMinus;
      return true;
    case Op::Times:
    case Op::Mtimes:
      *s = ScalarOperation::kTimes;
      return true;
    case Op::Rdivide:
    case Op::Mrdivide:
      *s = ScalarOperation::kRdivide;
      return true;
    case Op::Ldivide:
    case Op::Mldivide:
      *s = ScalarOperation::kLdivide;
      return true;
    default:
      return false;
  }
}

// a op b for an op of IsScalarArithmeticOp; false for any other op. Its own
// switch rather than ScalarOperationOf and a second one: the interpreter's
// inline arithmetic runs through it at every step.
inline bool ScalarArithmeticOf(Op op, double a, double b, double* r) {
  switch (op) {
    case Op::Plus:
      *r = a + b;
      return true;
    case Op::Minus:
      *r = a - b;
      return true;
    case Op::Times:
    case Op::Mtimes:
      *r = a * b;
      return true;
    case Op::Rdivide:
    case Op::Mrdivide:
      *r = a / b;
      return true;
    case Op::Ldivide:
    case Op::Mldivide:
      *r = b / a;
      return true;
    default:
      return false;
  }
}

inline bool IsRelationOp(Op op) {
  return op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Gt || op == Op::Le || op == Op::Ge;
}

// Whether a relation (IsRelationOp) of two real doubles holds; NaN makes
// every relation false but ~=.
inline bool RelationHolds(Op op, double a, double b) {
  switch (op) {
    case Op::Eq:
      return a == b;
    case Op::Ne:
      return !(a == b);
    case Op::Lt:
      return a < b;
    case Op::Gt:
      return b < a;
    case Op::Le:
      return a <= b;
    default:  // Op::Ge
      return b <= a;
  }
}

// The block of variable v that a real double scalar is stored in as the
// general path would store it: the block it holds when that has a scalar's
// size, or a new one when it holds no value yet (only with allocate). Null
// for every other case.
[[gnu::always_inline]] inline Cell* ScalarStoreBlock(EngineContext* ctx, ScopeSlots scope, int v, bool allocate) {
  int32_t* slot = scope.At(v);
  if (slot == nullptr) return nullptr;
  if (*slot <= 0) {
    int32_t block = 0;
    if (!allocate || AllocateHeapBlock(ctx, kVariableHeaderCells + 1, &block) != kOk) return nullptr;
    *slot = block;
  } else if (!HoldsOwnValue(ctx, *slot) ||
             (ctx->heapBase[*slot - 1].w[0] & kHeapCountMask) != kVariableHeaderCells + 1) {
    return nullptr;
  }
  return ctx->heapBase + *slot;
}

// Writes x with the variable's descriptor as WriteVariableDescriptor writes it.
inline void WriteScalarVariable(Cell* b, double x) {
  b[0].w[0] = 0;
  b[0].iw[1] = 1;
  b[1].iw[0] = 1;
  b[1].iw[1] = 0;
  b[kVariableHeaderCells].f = x;
}

// ---------------------------------------------------------------------------
// Paths the interpreter's loop takes without a handler call. Each does what
// the general handlers would have done, leaving the same stacks and heap, and
// answers true; or it changes nothing and answers false, and the handlers run.

// RefVar or RefVarForAssign of a variable that holds a value of its own.
bool PushVariableReference(EngineContext* ctx, ScopeSlots scope, const int16_t* ins);
// IndexEnd of a single index into a real matrix: its number of elements.
bool PushEndOfSingleIndex(EngineContext* ctx, const int16_t* ins);
// IndexVar with one or two plain scalar indices into a real matrix.
bool ReadScalarElement(EngineContext* ctx, const int16_t* ins);
// x(k), x(k + c) and x(k - c) as RefVar x, LoadVar k, [PushOne or
// PushSmallInt c, plus or minus,] IndexVar 1 0 with one output, of a real
// matrix x and a real scalar k: the element is read without the reference
// and the index the general path pushes. *words is the length of the
// instructions.
bool ReadAtVariableIndex(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words);
// c{k} and s(k).f as RefVar, LoadVar k, CellIndexValue 1 0 (or
// IndexGetField 1 0 f), EndRef, of a list or cell array c (a structure or
// structure array s) and a real scalar k: the item is copied onto the stack
// without the reference and the index the general path pushes.
bool ReadItemAtVariableIndex(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words);
// IndexVarForAssign of a real scalar into a real matrix at one or two plain
// scalar indices, or at the end + 1 of a row or column.
bool AssignScalarElement(EngineContext* ctx, const int16_t* ins);
// v = [v x] as LoadVar v, x, horzcat 2, StoreVar v, with x a constant or
// another variable: x's elements are appended to v's row in its block,
// which grows in place with room to spare, so that a row built up in a loop
// takes time in proportion to its length. Real double rows take real double
// scalars and rows, character rows take character rows; the general path
// has every other case. *words is the length of the four instructions.
bool AppendToVariableRow(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words);
// v = [v {x}] as LoadVar v, LoadVar x, MakeList 1, horzcat 2, StoreVar v,
// with v {} or a row of cells and x a numeric, character or logical array:
// x becomes v's next item in v's block, as AppendToVariableRow appends to a
// row. *words is the length of the five instructions.
bool AppendItemToVariableCells(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words);
// x(end + 1) = y as RefVarForAssign x, IndexEnd 0 1 1, PushOne, plus,
// IndexVarForAssign 1 0 with a real scalar y on top: y is appended to x's
// real row or column, or [] becomes y, in x's block as v = [v x] grows it,
// without the reference and the index the general path builds. *words is
// the length of the five instructions.
bool AppendAtEnd(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words);
// y appended to the real row or column (or []) in *slot, whose value is d,
// as the indexed assignment at the end + 1 grows it; false where that would
// not (a matrix, no room), leaving everything as it was.
bool AppendScalar(EngineContext* ctx, int32_t* slot, const ValueDescriptor& d, double y);
// x(k) = y as RefVarForAssign x, LoadVar k, IndexVarForAssign 1 0 with a
// real scalar y on top and a real scalar k: y is stored in x's real matrix
// where it lies, or appended at the end + 1 of a row or column as
// AppendAtEnd appends, without the reference the general path builds.
// *words is the length of the three instructions.
bool AssignAtVariableIndex(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words);
// CellIndexValue 1 with a colon, EndRef and Horzcat or Vertcat 1, with the
// reference to a variable's list or cell array on top: [c{:}] joined flat
// from the items where they lie in the block, without their copy as a free
// list first, and into the variable a StoreVar after it names. Taken only
// where the steps apart would all have had room and the join is flat; the
// words of code run, or 0 with nothing changed.
int JoinItemsAtReference(EngineContext* ctx, ScopeSlots scope, const int16_t* ins);
// CellIndexValue of one real scalar index, then EndRefAssign, with [new][ref]
// [index] on top: c{k} = v of a list or cell array at an item it holds or
// past its end.
bool AssignCellItem(EngineContext* ctx, const int16_t* ins);
// RefVarForAssign c, LoadVar k, CellIndexValue 1 0, EndRefAssign with the new
// value on top: c{k} = v as AssignCellItem makes it, without the reference
// and the index on the stack. *words is the length of the instructions; a
// gap in c's items (engine/itemgap.h) that lacks room for v sets *st to the
// shortage, with nothing changed, for the block to grow before a repeat.
bool AssignCellItemAtVariableIndex(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words,
                                   StatusCode* st);
// RefVarForAssign s, LoadVar k, IndexGetField 1 0 f, EndRefAssign with the
// new value on top: s(k).f = v of an existing field of an existing structure
// of a structure array, as that chain stores it; *words and *st as above.
bool AssignItemFieldAtVariableIndex(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words,
                                    StatusCode* st);
// c{x} = y of the list or cell array in *slot (variable v, for messages) and
// a real scalar y, as AssignCellItem stores it; false, with nothing changed,
// where AssignCellItem would not take it.
bool AssignScalarItem(EngineContext* ctx, int32_t* slot, int16_t v, double x, double y);
// GetField s with a reference to a structure on top: the reference moves to
// its existing field s.
bool ReferenceToField(EngineContext* ctx, const int16_t* ins);
// RefVar v, GetField s, EndRef: the field of a structure in a variable.
bool ReadVariableField(EngineContext* ctx, ScopeSlots scope, const int16_t* ins);
// s.f = s.f op y as RefVar v, GetField s, EndRef, y, op, RefVarForAssign v,
// GetField s, EndRefAssign, with a real scalar field, op an elementwise or
// matrix + - * / or left division, and y a constant or a variable holding a
// real scalar: the field changes where it lies, without the references, the copy
// and the second search the general path makes. *words is the length of the
// instructions.
bool UpdateVariableField(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words);
// RefVarForAssign v, GetField s, EndRefAssign with the new value on top: an
// existing field of a structure in a variable takes a value of its size.
bool AssignVariableField(EngineContext* ctx, ScopeSlots scope, const int16_t* ins);
// RefVarForAssign v, GetField s, LoadVar k, IndexVarForAssign 1 0 with a
// real scalar on top: s.a(k) = y of a real matrix field, at an element it
// holds or one past the end of a row or column, without the reference.
// *words is the length of the instructions.
bool AssignAtFieldIndex(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, int* words);

// Copies the cells of a value; a scalar's one cell without the library call,
// which costs more than the copy.
inline void CopyValueCells(Cell* to, const Cell* from, int64_t cells) {
  if (cells == 1) {
    *to = *from;
  } else if (cells > 0) {
    std::memcpy(to, from, cells * sizeof(Cell));
  }
}

// ---------------------------------------------------------------------------
// Views of values: arrays of numbers, characters and logicals; composites.

struct ArrayInfo {
  int ndims;
  int32_t dims[kMaxDims];
  int64_t count;
  void* re;
  void* im;
  int elementKind;
  uint32_t cls;
  int32_t subtype;
  bool isUnsigned, isChar, isLogical;
};

bool ReadArrayInfo(const ValueDescriptor& d, Cell* data, ArrayInfo* a);

inline bool IsContainer(const ValueDescriptor& d) {
  return d.kind == kComposite && d.extra >= kList && d.extra <= kStructArray;
}

// Lists read as 1 x count (0 x 0 when empty), a structure as 1 x 1.
struct CompositeView {
  int ndims;
  int32_t dims[kMaxDims + 1];
  int64_t count;   // items: elements, or structures of a structure array
  int32_t fields;  // -1 for lists and cells
  CompositeElementHeader* first;
};

bool ReadComposite(const ValueDescriptor& d, Cell* data, CompositeView* c);
// The composite a reference designates; a variable's whole value is counted
// once while the heap's layouts stay as they are.
bool ReadDesignatedComposite(EngineContext* ctx, const Reference* r, CompositeView* c);

inline CompositeElementHeader* ElementAfter(CompositeElementHeader* e, int64_t n) {
  for (int64_t k = 0; k < n; ++k) {
    AskAheadOfWalk(e);
    e = NextElement(e);
  }
  return e;
}

// Keeps k as the composite last counted; the one counted before, when
// another, stays beside it.
void NoteCounted(EngineContext* ctx, const EngineContext::CountedComposite& k);

// Item `item` of c (counted from c.first), the composite r designates: the
// walk to it resumes at the item last reached when that one lies before it
// and the count kept is c's, and the item reached is kept for the next.
CompositeElementHeader* DesignatedItem(EngineContext* ctx, const Reference* r, const CompositeView& c, int64_t item);

// Field s among the n elements from e, or null.
inline CompositeElementHeader* FindField(CompositeElementHeader* e, int64_t n, SymbolId s) {
  for (int64_t k = 0; k < n; ++k, e = NextElement(e))
    if (e->name == s) return e;
  return nullptr;
}

// Field s among the elements that fill cells from e, or null: one walk, where
// counting the elements first would take two.
inline CompositeElementHeader* FindFieldIn(CompositeElementHeader* e, int64_t cells, SymbolId s) {
  const Cell* end = reinterpret_cast<Cell*>(e) + cells;
  for (; reinterpret_cast<Cell*>(e) < end; e = NextElement(e))
    if (e->name == s) return e;
  return nullptr;
}

inline int64_t CountElementsIn(CompositeElementHeader* e, int64_t cells) {
  const Cell* end = reinterpret_cast<Cell*>(e) + cells;
  int64_t n = 0;
  for (; reinterpret_cast<Cell*>(e) < end; e = NextElement(e)) {
    AskAheadOfWalk(e);
    ++n;
  }
  return n;
}

// Replaces the top value by its element e (which lies inside it) in place.
void KeepElementOfTop(EngineContext* ctx, CompositeElementHeader* e);
// A cell array or list on top becomes a free list (or a list) of its items.
void MakeTopListOf(EngineContext* ctx, int32_t subtype);

// Errors of the kernels name the variable.
[[nodiscard]] StatusCode RaiseIndexError(EngineContext* ctx, StatusCode st, int v);

// ---------------------------------------------------------------------------
// Scalar indices: the common case, taken without converting the indices.

// A 1 x 1 real double given as a plain matrix: the common index.
inline bool PlainScalar(EngineContext* ctx, int position, double* x) {
  if (!IsRealScalar(*DescriptorAt(ctx, position))) return false;
  *x = DataAt(ctx, position)->f;
  return true;
}

// The columns word of a real matrix of count elements in cols columns after
// x(end + 1) = y: a row or [] grows along the row, a column downwards; -1 for
// any other shape, which no single index grows.
inline int32_t ColumnsAfterAppend(int32_t count, int32_t cols) {
  const int32_t rows = cols > 0 ? count / cols : 0;
  if (count >= kMaxPlainCells) return -1;
  if (rows == 1 || (count == 0 && cols == 0)) return count + 1;
  return cols == 1 && rows > 1 ? 1 : -1;
}

// The position of a 1-based index value x in a dimension of size n, or -1.
inline int64_t ScalarPosition(double x, int64_t n) {
  if (!(x >= 1) || x > static_cast<double>(n)) return -1;
  // In range, so the conversion is defined; it is cheaper than floor.
  const auto k = static_cast<int64_t>(x);
  return static_cast<double>(k) == x ? k - 1 : -1;
}

// The element that one or two plain scalar indices select in a plain real
// matrix, or -1 when the general path must decide (and report).
inline int64_t ScalarElement(EngineContext* ctx, int n, const ValueDescriptor& d) {
  if (d.kind != 0) return -1;
  double i = 0, j = 0;
  if (n == 1) {
    // A real matrix holds one cell per element: no division for the count.
    if (!PlainScalar(ctx, 0, &i)) return -1;
    return ScalarPosition(i, d.extra == 0 ? 0 : d.cells);
  }
  const int64_t rows = PlainRows(d), cols = d.extra;
  if (!PlainScalar(ctx, 1, &i) || !PlainScalar(ctx, 0, &j)) return -1;
  const int64_t r = ScalarPosition(i, rows), c = ScalarPosition(j, cols);
  return r < 0 || c < 0 ? -1 : r * cols + c;
}

// The value or the element a reference designates, at a stack position.
struct Target {
  Reference* ref;  // null for a plain value
  ValueDescriptor d;
  Cell* data;
  int variable;
};

inline Target TargetAt(EngineContext* ctx, int position) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  if (!IsReference(d)) return {nullptr, d, DataAt(ctx, position), -1};
  Reference* r = ReferenceAt(ctx, position);
  CompositeElementHeader* e = Designated(ctx, r);
  return {r, DescriptorOf(e), ElementData(e), r->variable};
}

// ---------------------------------------------------------------------------
// Fields.

[[nodiscard]] StatusCode FieldOfValue(EngineContext* ctx, SymbolId s);
// Moves a reference on top into field s of the structure it designates; in
// assignment mode a missing field is appended as a placeholder.
// With `following`, the instructions after this field step: when it creates
// the field and nothing but field steps follow to the end of the assignment,
// the whole chain of new fields is made at once.
[[nodiscard]] StatusCode FieldAtReference(EngineContext* ctx, Reference* r, SymbolId s,
                                          const int16_t* following = nullptr);
// Interns the field name on top and pops it.
[[nodiscard]] StatusCode PopFieldName(EngineContext* ctx, SymbolId* s);

// ---------------------------------------------------------------------------
// Composite rebuilding: new contents are composed in scratch space at the far
// end of the data stack, then copied over the designated element's data.

// Writes a CellDimsElement of a cell array's (or structure array's) entries.
inline Cell* WriteDims(Cell* at, const int32_t* entries, int k) {
  WriteDimsElement(at, entries, k);
  return at + DimsElementCells(k);
}

// Installs cells of new content as the designated element's data.
[[nodiscard]] StatusCode InstallContent(EngineContext* ctx, Reference* r, const Cell* content, int64_t cells,
                                        int32_t subtype, bool final);
// Grows the list or cell array the reference designates to new dims (a list
// stays one row); old items keep their subscripts, new places hold [].
[[nodiscard]] StatusCode GrowCellArrayAtReference(EngineContext* ctx, Reference* r, const CompositeView& c,
                                                  int32_t subtype, int nd, const int32_t* dims);
// An assignment whose store follows a growth at once: the new dims, the item
// (linear, among the new items) that receives the value, the field of it for a
// structure array (0 for lists and cells), and the value to store.
struct GrowthToStore {
  int ndims;
  const int32_t* dims;
  int64_t item;
  SymbolId field;
  ValueDescriptor value;
  const Cell* data;
};
// Grows the list, cell array or structure array the reference designates by
// items appended in storage order, storing the value into its item as the
// assignment's final step, so that nothing has to be undone and nothing is
// copied but the new items. *taken false (nothing done) when the growth does
// not append or the value cannot be stored; the general path then decides.
[[nodiscard]] StatusCode AppendItemsAtReference(EngineContext* ctx, Reference* r, const CompositeView& c,
                                                const GrowthToStore& g, bool* taken);
// c(k) = {v} past the end of the list or cell array that the reference at
// position k designates, with the new value under it: its one item is
// appended as for c{k} = v, and the stack is left as the assignment leaves it.
// *taken false (nothing done) for any other assignment.
[[nodiscard]] StatusCode AppendItemByParentheses(EngineContext* ctx, int n, uint32_t colonMask, int k, bool* taken);
// Rebuilds the structure or structure array the reference designates as a
// structure array of new dims (at least the old ones) and, with add, one more
// field of that name at the end of every structure. New structures take the
// first structure's field names; new places hold [].
[[nodiscard]] StatusCode ReshapeStructsAtReference(EngineContext* ctx, Reference* r, const CompositeView& c, int nd,
                                                   const int32_t* dims, SymbolId add);
