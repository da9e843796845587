// Steps that read a large real double variable in its block instead of
// copying it onto the stack first (see variableoperands.h).
#include "engine/variableoperands.h"

#include <algorithm>
#include <cstring>

#include "engine/bytecode.h"
#include "engine/heap.h"
#include "engine/resultplace.h"
#include "engine/nativeface.h"
#include "engine/values/doublemath.h"
#include "engine/values/valuestack.h"
#include "engine/variableaccess.h"

namespace {

// Below this the copy costs less than the checks.
constexpr int32_t kMinCells = 256;

// The elements of variable v when it holds a real plain double matrix of its
// own of at least kMinCells elements; null otherwise.
const double* LargeRealVariable(const EngineContext* ctx, ScopeSlots scope, int v, ValueDescriptor* d) {
  const int32_t* slot = scope.At(v);
  if (slot == nullptr || !HoldsOwnValue(ctx, *slot)) return nullptr;
  const Cell* b = ctx->heapBase + *slot;
  *d = {b[0].w[0], b[0].iw[1], b[1].iw[0]};
  if (d->kind != 0 || d->cells < kMinCells) return nullptr;
  return &b[kVariableHeaderCells].f;
}

// The data of variable v when it holds a cell or structure array of its own
// of at least kMinCells cells; null otherwise.
Cell* LargeCompositeArray(const EngineContext* ctx, ScopeSlots scope, int v, ValueDescriptor* d) {
  const int32_t* slot = scope.At(v);
  if (slot == nullptr || !HoldsOwnValue(ctx, *slot)) return nullptr;
  Cell* b = ctx->heapBase + *slot;
  *d = {b[0].w[0], b[0].iw[1], b[1].iw[0]};
  if (d->kind != kComposite || (d->extra != kCellArray && d->extra != kStructArray) || d->cells < kMinCells)
    return nullptr;
  return &b[kVariableHeaderCells];
}

// Whether the core library runs op: without it the general path reports
// what is missing.
bool CoreRuns(const EngineContext* ctx, Op op) {
  const auto k = static_cast<uint16_t>(op);
  return ctx->core != nullptr && k < ctx->core->builtinCount && ctx->core->builtins[k] != nullptr;
}

// Whether the general path's pushes of `values` values holding `cells` cells
// in all would have had room.
bool GeneralPathFits(const EngineContext* ctx, int values, int64_t cells) {
  return StacksFit(ctx, int64_t{ctx->descLength} + 3 * values + 1, int64_t{ctx->dataTop} + cells + 1);
}

// A constant pushed by the instruction at p, after the Nops (up to three)
// that align a double: its value and the words up to the next instruction.
bool ConstantAt(const int16_t* p, double* c, int* words) {
  int nop = 0;
  while (nop < 3 && p[nop] == static_cast<int16_t>(Op::Nop)) ++nop;
  p += nop;
  switch (static_cast<Op>(p[0])) {
    case Op::PushZero:
    case Op::PushOne:
      *c = p[0] - 1;
      *words = nop + 1;
      return true;
    case Op::PushSmallInt:
      *c = p[1];
      *words = nop + 2;
      return true;
    case Op::PushDouble:
      std::memcpy(c, p + 1, sizeof *c);
      *words = nop + 5;
      return true;
    default:
      return false;
  }
}

// out[k] = x[k] rel c, in a loop per relation that the compiler vectorises.
template <class Rel>
void RelateToConstant(const double* x, int64_t n, double c, uint8_t* out, Rel rel) {
  for (int64_t k = 0; k < n; ++k) out[k] = static_cast<uint8_t>(rel(x[k], c));
}

template <class Fn>
void CombineInPlace(double* a, const double* b, int64_t n, Fn fn) {
  for (int64_t k = 0; k < n; ++k) a[k] = fn(a[k], b[k]);
}

// numel(x) and length(x): the general path copies x only to read its size,
// which a large real matrix gives by its descriptor and a large cell or
// structure array by its dims element.
int SizeOfVariable(EngineContext* ctx, ScopeSlots scope, const int16_t* ins) {
  const auto op = static_cast<Op>(ins[2]);
  if (!CoreRuns(ctx, op)) return 0;
  ValueDescriptor d;
  double n = 0;
  if (LargeRealVariable(ctx, scope, ins[1], &d) != nullptr) {
    const int32_t rows = d.cells / d.extra;
    n = op == Op::Numel ? d.cells : rows > d.extra ? rows : d.extra;
  } else if (Cell* data = LargeCompositeArray(ctx, scope, ins[1], &d); data != nullptr) {
    int nd = 0;
    int32_t dims[kMaxDims + 1];
    int64_t count = 0;
    if (GetCompositeInfo(&d, reinterpret_cast<CompositeElementHeader*>(data), '?', &nd, dims, &count, nullptr,
                         nullptr) != kOk)
      return 0;
    // As the builtin reads them: the count, or the largest of at least two dims.
    n = static_cast<double>(count);
    if (op == Op::Length) n = *std::max_element(dims, dims + std::max(nd, 2));
  } else {
    return 0;
  }
  if (!GeneralPathFits(ctx, 2, int64_t{d.cells} + 1)) return 0;
  Cell* cell = nullptr;
  if (PushValue(ctx, 0, 1, 1, Room::kAll, &cell) != kOk) return 0;
  cell->f = n;
  return 3;
}

// The first element of variable ins[1] when it holds a large structure
// array and the core library runs op; null otherwise.
CompositeElementHeader* LargeStructArray(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, Op op,
                                         ValueDescriptor* d) {
  Cell* data = CoreRuns(ctx, op) ? LargeCompositeArray(ctx, scope, ins[1], d) : nullptr;
  return data != nullptr && d->extra == kStructArray ? reinterpret_cast<CompositeElementHeader*>(data) : nullptr;
}

// fieldnames(s) of a large structure array: its first structure's field
// names, read where it lies, without the copy the general path reads them in.
int FieldNamesOfVariable(EngineContext* ctx, ScopeSlots scope, const int16_t* ins) {
  ValueDescriptor d;
  CompositeElementHeader* first = LargeStructArray(ctx, scope, ins, Op::Fieldnames, &d);
  if (first == nullptr) return 0;
  int64_t structs = 0;
  int32_t fields = 0;
  CompositeElementHeader* e = nullptr;
  if (GetCompositeInfo(&d, first, 's', nullptr, nullptr, &structs, &fields, &e) != kOk) return 0;
  // The general path's pushes: the copy, each name and the list of them,
  // each name at most its header and two cells for four bytes.
  int64_t names = 0;
  for (int32_t f = 0; f < fields && structs > 0; ++f, e = NextElement(e))
    names += 2 * (kElementHeaderCells + 4 + (e->name ? SymbolLength(ctx, e->name) : 0) / 4 + 1);
  if (!GeneralPathFits(ctx, fields + 2, int64_t{d.cells} + names)) return 0;
  return PushFieldNames(ctx, d, first) == kOk ? 3 : 0;
}

// struct2cell(s) of a large structure array whose cell form keeps its
// elements in their order: the elements copied once, their names cleared,
// behind the cell form's dims element, into the variable the next StoreVar
// names or onto the stack, where the general path copies s, relabels the
// copy and stores it.
int CellFormOfVariable(EngineContext* ctx, ScopeSlots scope, const int16_t* ins) {
  ValueDescriptor d;
  CompositeElementHeader* first = LargeStructArray(ctx, scope, ins, Op::Struct2cell, &d);
  if (first == nullptr) return 0;
  int nd = 0;
  int32_t dims[kMaxDims + 1];
  int32_t fields = 0;
  if (GetCompositeInfo(&d, first, 's', &nd, dims, nullptr, &fields, nullptr) != kOk) return 0;
  int32_t entries[kMaxDims + 1];
  int k = 0;
  const int64_t oldHead = ElementSpan(first);
  if (!StructArrayCellForm(nd, dims, fields, entries, &k) || DimsElementCells(k) > oldHead) return 0;
  if (!GeneralPathFits(ctx, 1, int64_t{d.cells})) return 0;
  const int64_t head = DimsElementCells(k);
  const int64_t items = d.cells - oldHead;
  ResultPlace out(scope, ins + 3, *scope.At(ins[1]));
  if (!out.Take(ctx, {kComposite, static_cast<int32_t>(head + items), kCellArray})) return 0;
  Cell* to = out.cells();
  WriteDimsElement(to, entries, k);
  to += head;
  // One pass: each element copied and unnamed as it goes (a walk after a
  // copy would wait on every header again).
  const Cell* from = ElementData(first) + first->cells;
  const Cell* const end = from + items;
  while (from < end) {
    AskAheadOfWalk(from);
    const int64_t span = ElementSpan(reinterpret_cast<const CompositeElementHeader*>(from));
    CopyElementCells(to, from, span);
    reinterpret_cast<CompositeElementHeader*>(to)->name = 0;
    to += span;
    from += span;
  }
  return 3 + out.Finish(ctx);
}

// sin(x) and cos(x) into a value of their own, element by element as the
// builtin computes them in the copy.
int FunctionOfVariable(EngineContext* ctx, ScopeSlots scope, const int16_t* ins) {
  const auto op = static_cast<Op>(ins[2]);
  ValueDescriptor d;
  const double* x = CoreRuns(ctx, op) ? LargeRealVariable(ctx, scope, ins[1], &d) : nullptr;
  if (x == nullptr || !GeneralPathFits(ctx, 1, int64_t{d.cells} - 1)) return 0;
  ResultPlace out(scope, ins + 3, *scope.At(ins[1]));
  if (!out.Take(ctx, d.cells, d.extra)) return 0;
  SinOrCosOfDoubles(x, out.data(), d.cells, op == Op::Cos);
  return 3 + out.Finish(ctx);
}

int MinMaxOfVariable(EngineContext* ctx, ScopeSlots scope, const int16_t* ins) {
  const auto op = static_cast<Op>(ins[2]);
  if ((op != Op::Min && op != Op::Max) || ins[3] != 1 || ins[4] > 2 || !CoreRuns(ctx, op)) return 0;
  ValueDescriptor d;
  const double* x = LargeRealVariable(ctx, scope, ins[1], &d);
  // Vectors only: a matrix picks along its columns.
  if (x == nullptr || (d.extra != 1 && d.extra != d.cells)) return 0;
  const int outputs = ins[4] >= 2 ? 2 : 1;
  if (!GeneralPathFits(ctx, 1 + outputs, int64_t{d.cells} + outputs)) return 0;
  const int64_t pick = PickOfDoubles(x, d.cells, op == Op::Max);
  const double value = x[pick];
  // The place goes deepest, the value on top, as the builtin leaves them.
  Cell* cell = nullptr;
  if (outputs == 2) {
    if (PushValue(ctx, 0, 1, 1, Room::kAll, &cell) != kOk) return 0;
    cell->f = static_cast<double>(pick + 1);
  }
  if (PushValue(ctx, 0, 1, 1, Room::kAll, &cell) != kOk) {
    if (outputs == 2) PopValue(ctx);
    return 0;
  }
  cell->f = value;
  return 5;
}

// Calls f with the comparison of a relation opcode: each relation's loop is
// built for its own comparison.
template <class F>
int WithRelation(Op op, F f) {
  switch (op) {
    case Op::Eq:
      return f([](double a, double b) { return a == b; });
    case Op::Ne:
      return f([](double a, double b) { return !(a == b); });
    case Op::Lt:
      return f([](double a, double b) { return a < b; });
    case Op::Gt:
      return f([](double a, double b) { return a > b; });
    case Op::Le:
      return f([](double a, double b) { return a <= b; });
    default:
      return f([](double a, double b) { return a >= b; });
  }
}

// x rel c into a logical of x's shape.
int RelationOfVariable(EngineContext* ctx, const ValueDescriptor& d, const double* x, Op op, double c) {
  // The general path holds the copy, the constant and the logical at once.
  const int64_t logical = ArrayPayloadCells(kUint8, 2, d.cells);
  if (!GeneralPathFits(ctx, 3, int64_t{d.cells} + 1 + logical)) return 0;
  const int32_t dims[2] = {d.cells / d.extra, d.extra};
  uint8_t* out = nullptr;
  if (PushLogicalArray(ctx, 2, dims, &out) != kOk) return 0;
  return WithRelation(op, [&](auto rel) {
    RelateToConstant(x, d.cells, c, out, rel);
    return 1;
  });
}

// Counted in eight double lanes, exact to 2^53, which the compiler
// vectorises where an integer count stays a loop of compares.
template <class Rel>
int64_t CountRelated(const double* x, int64_t n, double c, Rel rel) {
  double lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int64_t p = 0;
  for (; p + 8 <= n; p += 8)
    for (int j = 0; j < 8; ++j) lanes[j] += rel(x[p + j], c) ? 1.0 : 0.0;
  int64_t k = 0;
  for (double lane : lanes) k += static_cast<int64_t>(lane);
  for (; p < n; ++p) k += rel(x[p], c) ? 1 : 0;
  return k;
}

// Each place is written at the next free slot and kept when it counts, so the
// loop has no branch on the data; it ends at the k-th, writing nothing past.
template <class Rel>
void ListRelated(const double* x, double c, double* places, int64_t k, Rel rel) {
  int64_t listed = 0;
  for (int64_t p = 0; listed < k; ++p) {
    places[listed] = static_cast<double>(p + 1);
    listed += rel(x[p], c) ? 1 : 0;
  }
}

template <class Rel>
int FindRelated(EngineContext* ctx, const ValueDescriptor& d, const double* x, double c, Rel rel, ResultPlace* out) {
  const int64_t k = CountRelated(x, d.cells, c, rel);
  // find's shape: a row from a row, else a column; nothing is 0 x 0.
  const bool row = d.extra == d.cells;
  const int32_t columns = k == 0 ? 0 : row ? static_cast<int32_t>(k) : 1;
  if (k == 0) return PushDoubleMatrix(ctx, 0, 0, nullptr, nullptr) == kOk ? 1 : 0;
  if (!out->Take(ctx, k, columns)) return 0;
  ListRelated(x, c, out->data(), k, rel);
  return 1;
}

// find(x rel c) with one output: the places straight from the block, without
// the logical between.
int FindOfRelation(EngineContext* ctx, const ValueDescriptor& d, const double* x, Op op, double c, ResultPlace* out) {
  // The general path holds the copy, the constant and the logical, then the
  // logical and the places.
  const int64_t logical = ArrayPayloadCells(kUint8, 2, d.cells);
  if (!GeneralPathFits(ctx, 3, int64_t{d.cells} + 1 + logical) || !GeneralPathFits(ctx, 2, logical + d.cells)) return 0;
  return WithRelation(op, [&](auto rel) { return FindRelated(ctx, d, x, c, rel, out); });
}

// x op c into a matrix of x's shape; x .^ 2 is x .* x, as the builtin
// squares.
int ArithmeticWithConstant(EngineContext* ctx, const ValueDescriptor& d, const double* x, Op op, double c,
                           ResultPlace* out) {
  // The general path holds the copy and the constant; the result takes the copy's place.
  if (!GeneralPathFits(ctx, 2, int64_t{d.cells} + 1) || !out->Take(ctx, d.cells, d.extra)) return 0;
  double* y = out->data();
  const int64_t n = d.cells;
  switch (op) {
    case Op::Plus:
      for (int64_t k = 0; k < n; ++k) y[k] = x[k] + c;
      break;
    case Op::Minus:
      for (int64_t k = 0; k < n; ++k) y[k] = x[k] - c;
      break;
    case Op::Times:
    case Op::Mtimes:
      for (int64_t k = 0; k < n; ++k) y[k] = x[k] * c;
      break;
    case Op::Rdivide:
    case Op::Mrdivide:
      for (int64_t k = 0; k < n; ++k) y[k] = x[k] / c;
      break;
    default:  // Op::Power by 2
      for (int64_t k = 0; k < n; ++k) y[k] = x[k] * x[k];
      break;
  }
  return 1;
}

// LoadVar v, a constant and a relation or arithmetic of the two.
int ConstantStepOfVariable(EngineContext* ctx, ScopeSlots scope, const int16_t* ins) {
  double c = 0;
  int words = 0;
  if (!ConstantAt(ins + 2, &c, &words)) return 0;
  const auto op = static_cast<Op>(ins[2 + words]);
  const bool relation = op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Gt || op == Op::Le || op == Op::Ge;
  const bool arithmetic = op == Op::Plus || op == Op::Minus || op == Op::Times || op == Op::Mtimes ||
                          op == Op::Rdivide || op == Op::Mrdivide || (op == Op::Power && c == 2);
  if ((!relation && !arithmetic) || !CoreRuns(ctx, op)) return 0;
  ValueDescriptor d;
  const double* x = LargeRealVariable(ctx, scope, ins[1], &d);
  if (x == nullptr) return 0;
  const int16_t* next = ins + 2 + words + 1;
  const int32_t read = *scope.At(ins[1]);
  if (relation && next[0] == static_cast<int16_t>(Op::Find) && next[1] == 1 && next[2] <= 1 && CoreRuns(ctx, Op::Find)) {
    ResultPlace out(scope, next + 3, read);
    return FindOfRelation(ctx, d, x, op, c, &out) == 0 ? 0 : 2 + words + 1 + 3 + out.Finish(ctx);
  }
  if (relation) return RelationOfVariable(ctx, d, x, op, c) == 0 ? 0 : 2 + words + 1;
  ResultPlace out(scope, next, read);
  return ArithmeticWithConstant(ctx, d, x, op, c, &out) == 0 ? 0 : 2 + words + 1 + out.Finish(ctx);
}

int ArithmeticWithVariable(EngineContext* ctx, ScopeSlots scope, const int16_t* ins) {
  const auto op = static_cast<Op>(ins[2]);
  if (op != Op::Plus && op != Op::Minus && op != Op::Times && op != Op::Rdivide) return 0;
  if (ctx->descLength < 3 || !CoreRuns(ctx, op)) return 0;
  ValueDescriptor d;
  const double* x = LargeRealVariable(ctx, scope, ins[1], &d);
  if (x == nullptr) return 0;
  // The array below is the first operand: a value of the stack's own, which
  // the operation consumes and so may take the result.
  const ValueDescriptor top = *DescriptorAt(ctx, 0);
  if (top.kind != 0 || top.cells != d.cells || top.extra != d.extra) return 0;
  // The general path holds the copy and the result at once.
  if (!GeneralPathFits(ctx, 2, 2 * int64_t{d.cells})) return 0;
  double* a = &TopData(ctx)->f;
  const int64_t n = d.cells;
  switch (op) {
    case Op::Plus:
      CombineInPlace(a, x, n, [](double p, double q) { return p + q; });
      break;
    case Op::Minus:
      CombineInPlace(a, x, n, [](double p, double q) { return p - q; });
      break;
    case Op::Times:
      CombineInPlace(a, x, n, [](double p, double q) { return p * q; });
      break;
    default:
      CombineInPlace(a, x, n, [](double p, double q) { return p / q; });
      break;
  }
  return 3;
}

// diff(x) and cumsum(x) of a vector, which the builtins compute in the copy
// of x and then move: here each element is written once, where it stays.
// The differences and the running sum are taken in the builtins' order, so
// the bits are theirs.
int RunOfVariable(EngineContext* ctx, ScopeSlots scope, const int16_t* ins) {
  const auto op = static_cast<Op>(ins[2]);
  if (ins[3] != 1 || !CoreRuns(ctx, op)) return 0;
  ValueDescriptor d;
  const double* x = LargeRealVariable(ctx, scope, ins[1], &d);
  // Vectors only: a matrix runs along its columns.
  if (x == nullptr || (d.extra != 1 && d.extra != d.cells)) return 0;
  const int64_t n = d.cells;
  // The general path holds the copy and, for diff, the result above it.
  if (!GeneralPathFits(ctx, op == Op::Diff ? 2 : 1, op == Op::Diff ? 2 * n - 1 : n)) return 0;
  ResultPlace out(scope, ins + 4, *scope.At(ins[1]));
  const int32_t columns = d.extra == 1 ? 1 : static_cast<int32_t>(op == Op::Diff ? n - 1 : n);
  if (!out.Take(ctx, op == Op::Diff ? n - 1 : n, columns)) return 0;
  double* y = out.data();
  if (op == Op::Diff) {
    for (int64_t k = 0; k + 1 < n; ++k) y[k] = x[k + 1] - x[k];
  } else {
    double s = x[0];
    y[0] = s;
    for (int64_t k = 1; k < n; ++k) y[k] = s = s + x[k];
  }
  return 4 + out.Finish(ctx);
}

}  // namespace

int StepWithLargeVariable(EngineContext* ctx, ScopeSlots scope, const int16_t* ins) {
  switch (static_cast<Op>(ins[2])) {
    case Op::Numel:
    case Op::Length:
      return SizeOfVariable(ctx, scope, ins);
    case Op::Fieldnames:
      return FieldNamesOfVariable(ctx, scope, ins);
    case Op::Struct2cell:
      return CellFormOfVariable(ctx, scope, ins);
    case Op::Sin:
    case Op::Cos:
      return FunctionOfVariable(ctx, scope, ins);
    case Op::Min:
    case Op::Max:
      return MinMaxOfVariable(ctx, scope, ins);
    case Op::Diff:
    case Op::Cumsum:
      return RunOfVariable(ctx, scope, ins);
    case Op::Plus:
    case Op::Minus:
    case Op::Times:
    case Op::Rdivide:
      return ArithmeticWithVariable(ctx, scope, ins);
    default:
      return ConstantStepOfVariable(ctx, scope, ins);
  }
}
