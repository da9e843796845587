// Helpers over the two stacks of values: locating a value by position, making
// room, and reading the header of a boxed array. Part of the engine's face for
// library authors and hosts; its inline helpers read the context's stack
// registers, which is why the context's layout comes with it.
#pragma once

#include <bit>
#include <cstring>

#include "engine/values/room.h"

inline ValueDescriptor* DescriptorAt(EngineContext* ctx, int position) {
  return reinterpret_cast<ValueDescriptor*>(ctx->descBase + ctx->descLength - 3 * (position + 1));
}

// First data cell of the value at a position: the data top less the cells of
// every value from the top down to it.
inline Cell* DataAt(EngineContext* ctx, int position) {
  int64_t top = ctx->dataTop;
  const int32_t* words = ctx->descBase + ctx->descLength;
  for (int p = 0; p <= position; ++p) top -= words[-3 * (p + 1) + 1];
  return ctx->dataBase + top;
}

inline Cell* TopData(EngineContext* ctx) { return ctx->dataBase + ctx->dataTop - DescriptorAt(ctx, 0)->cells; }

// The data stack's cells run from DataStackStart to DataStackEnd; the free space is
// what lies above the top value.
inline Cell* DataStackStart(EngineContext* ctx) { return ctx->dataBase; }
inline Cell* DataStackEnd(EngineContext* ctx) { return ctx->dataBase + ctx->dataCapacity; }

// The last `cells` of the free data space can be fenced off: pushes then stop
// short of them. Every fence is lifted by as many cells before the caller returns.
inline void FenceDataEnd(EngineContext* ctx, int32_t cells) { ctx->dataCapacity -= cells; }
inline void LiftDataEndFence(EngineContext* ctx, int32_t cells) { ctx->dataCapacity += cells; }

// A failure for lack of data room under a fence asks for the fenced cells as
// well, so that the block grown for it has room for both.
[[nodiscard]] inline StatusCode AskRoomForFence(EngineContext* ctx, int32_t cells, StatusCode st) {
  if (RegionOfStatus(st) == EngineRegion::kDataStack && ctx->roomAsked > 0)
    ctx->roomAsked += int64_t{cells} * int64_t{sizeof(Cell)};
  return st;
}

// A 1 x 1 integer array of the class holding v, cut to the class's width.
[[nodiscard]] StatusCode PushIntegerScalar(EngineContext* ctx, uint32_t cls, __int128 v);
// A 1 x 1 single, complex with the flag.
[[nodiscard]] StatusCode PushSingleScalar(EngineContext* ctx, double re, double im, bool complex);

// Reshaping takes at most this many dimensions.
constexpr int kMaxReshapeDims = 16;

// Pushes a descriptor and reserves the cells; the data is left to the caller.
// Always inline: the item reads that push one cell sit in large units where
// the compiler would otherwise call it.
[[nodiscard, gnu::always_inline]] inline StatusCode PushValue(EngineContext* ctx, uint32_t kind, int64_t cells,
                                                             int32_t extra, Room room, Cell** data) {
  if (StatusCode st = CheckRoom(ctx, cells, room); st != kOk) return st;
  auto* d = reinterpret_cast<ValueDescriptor*>(ctx->descBase + ctx->descLength);
  *d = {kind, static_cast<int32_t>(cells), extra};
  ctx->descLength += 3;
  if (data) *data = ctx->dataBase + ctx->dataTop;
  ctx->dataTop += static_cast<int32_t>(cells);
  return kOk;
}

// Removes the top value.
inline void PopValue(EngineContext* ctx) {
  ctx->dataTop -= DescriptorAt(ctx, 0)->cells;
  ctx->descLength -= 3;
}

inline bool IsPlainMatrix(const ValueDescriptor& d) { return (d.kind & ~uint32_t{kComplex}) == 0; }
inline bool IsBoxedArray(const ValueDescriptor& d) {
  return d.kind == kBoxed && d.extra >= kNumericArray && d.extra <= kLogicalArray;
}
inline bool IsComposite(const ValueDescriptor& d) { return d.kind == kComposite; }
// A 1 x 1 real double held as a plain matrix: the value every fast path takes.
// The kind and the cell count are tested as one word: it is the test of every
// inline step of the interpreter.
inline bool IsRealScalar(const ValueDescriptor& d) {
  uint64_t kindAndCells;
  std::memcpy(&kindAndCells, &d, sizeof kindAndCells);
  static_assert(std::endian::native == std::endian::little);
  constexpr uint64_t kOneCellOfKindZero = uint64_t{1} << 32;
  return kindAndCells == kOneCellOfKindZero && d.extra == 1;
}

// The header of a boxed array and where its elements are.
struct ArrayView {
  uint32_t cls;
  int ndims;
  const uint32_t* dims;
  int64_t count;
  Cell* data;
};

inline ArrayView ReadArray(Cell* payload) {
  const auto* words = reinterpret_cast<const uint32_t*>(payload);
  ArrayView v{words[0], static_cast<int>(words[1]), words + 2, 1, payload + ArrayDataCell(static_cast<int>(words[1]))};
  for (int k = 0; k < v.ndims; ++k) v.count *= v.dims[k];
  return v;
}

// A boxed double of two dimensions without elements (zeros(2, 0.5) is 2 x 0,
// a shape the plain form cannot hold): it goes wherever an empty plain
// matrix goes, so its readers take it as one of its shape.
inline bool IsEmptyDoubleArray(const ValueDescriptor& d, Cell* payload) {
  if (d.kind != kBoxed || d.extra != kNumericArray) return false;
  const ArrayView v = ReadArray(payload);
  return v.cls == kDouble && v.ndims == 2 && v.count == 0;
}

// The elements of a numeric, character or logical value, whatever its class;
// a plain matrix reads as class 64 or 65 with two dimensions.
struct NumericView {
  uint32_t cls;
  int ndims;
  uint32_t dims[kMaxDims];
  int64_t count;
  const uint8_t* data;
  bool plain;
};

// False for any other kind of value.
bool ReadNumeric(EngineContext* ctx, int position, NumericView* v);
bool ReadNumericValue(const ValueDescriptor& d, Cell* data, NumericView* v);

// The top values from the deepest up. A value found by its position is found
// by walking down from the top, so reading n values one position at a time
// would take n^2 / 2 steps: the walk keeps its place.
class ValueWalk {
 public:
  ValueWalk(EngineContext* ctx, int deepest) : ctx_(ctx), position_(deepest), data_(DataAt(ctx, deepest)) {}
  int position() const { return position_; }
  void Read(NumericView* v) const { (void)ReadNumericValue(*DescriptorAt(ctx_, position_), data_, v); }
  void Next() {
    data_ += DescriptorAt(ctx_, position_)->cells;
    --position_;
  }

 private:
  EngineContext* ctx_;
  int position_;
  Cell* data_;
};

// Element k as a double: the real part, or an integer element's value.
double RealElement(const NumericView& v, int64_t k);
// The imaginary part; 0 for every class but the complex ones.
double ImagElement(const NumericView& v, int64_t k);
// An integer element exactly (integer classes only).
__int128 IntegerElement(const NumericView& v, int64_t k);

// Pushes a boxed array (subtype 3 to 5) of already normalised dimensions; the
// elements are left to the caller, the padding after them is zero.
[[nodiscard]] StatusCode PushArray(EngineContext* ctx, int32_t subtype, uint32_t cls, const uint32_t* dims, int ndims,
                                   Cell** elements);

// Gives the top boxed array a new subtype, class and shape of the same number
// of dimensions in place. The first keptBytes of its elements stay; the rest
// of the payload up to its new last cell is zeroed, and the value then takes
// exactly the cells it needs. Growing needs room the caller has checked.
void ResizeTopArray(EngineContext* ctx, int32_t subtype, uint32_t cls, const uint32_t* dims, int ndims,
                    int64_t keptBytes);

// A composite element's header takes two cells; the element's own cells
// follow it, and the next element follows those.
constexpr int kElementHeaderCells = sizeof(CompositeElementHeader) / sizeof(Cell);

inline Cell* ElementData(CompositeElementHeader* e) { return reinterpret_cast<Cell*>(e) + kElementHeaderCells; }
inline const Cell* ElementData(const CompositeElementHeader* e) {
  return reinterpret_cast<const Cell*>(e) + kElementHeaderCells;
}

inline CompositeElementHeader* NextElement(CompositeElementHeader* e) {
  return reinterpret_cast<CompositeElementHeader*>(ElementData(e) + e->cells);
}
inline const CompositeElementHeader* NextElement(const CompositeElementHeader* e) {
  return reinterpret_cast<const CompositeElementHeader*>(ElementData(e) + e->cells);
}

// Each step of a walk over elements waits for the header it reads; asking
// for the memory well ahead of it lets a long walk over small elements run
// from the cache, where the hardware would fetch each line only once the
// walk stalls on it. Asking past a value's end is harmless.
inline void AskAheadOfWalk(const void* at) { __builtin_prefetch(static_cast<const char*>(at) + 1024); }

// Copies the cells of an element or a run of them. Most are a few cells
// (a number and its header), copied by hand without a call for each.
inline void CopyElementCells(Cell* to, const Cell* from, int64_t cells) {
  if (cells <= 4)
    for (int64_t j = 0; j < cells; ++j) to[j] = from[j];
  else
    std::memcpy(to, from, cells * sizeof(Cell));
}

// Cells of an element, its header included.
inline int64_t ElementSpan(const CompositeElementHeader* e) { return kElementHeaderCells + int64_t{e->cells}; }

// Cells of the CellDimsElement of k entries that leads a cell or structure
// array, its header included, and writing one at `at`.
inline int64_t DimsElementCells(int k) { return kElementHeaderCells + ArrayPayloadCells(kInt32, 2, k); }
void WriteDimsElement(Cell* at, const int32_t* entries, int k);

// The cell form of a structure array of these dims and fields, f x size(s),
// lies in the order of the array's own elements when the first dimension is
// 1 (or it has one field and one column): the fields of each structure
// together, the structures in their order. Its dims, trailing ones dropped,
// into entries; false when the elements would move.
bool StructArrayCellForm(int nd, const int32_t* dims, int32_t fields, int32_t* entries, int* k);

// Pushes the list of the field names of the structure or structure array
// d whose data begins at first (none when it holds no structure); nothing
// when short of room.
[[nodiscard]] StatusCode PushFieldNames(EngineContext* ctx, const ValueDescriptor& d, CompositeElementHeader* first);

// Elements of a composite, its dims element included: a cell or structure
// array tells them by its dims, a list or structure is walked.
int64_t CompositeElementCount(const ValueDescriptor& d, CompositeElementHeader* first);

// GetCompositeInfo for a composite whose n elements (the dims element
// included) are already counted.
[[nodiscard]] StatusCode GetCountedCompositeInfo(const ValueDescriptor* d, CompositeElementHeader* first, int64_t n,
                                                 char selector, int* ndims, int32_t* dims, int64_t* count,
                                                 int32_t* fieldCount, CompositeElementHeader** firstItem);

// Where a caller that reads the items of a composite on the stack in order
// got to: the item last pushed (counted from the first item, the fields of a
// structure array's structures each counted) and its header's offset in cells
// from the composite's data, 0 before the first. An offset, not a pointer, so
// that it holds across a growth of the block; it holds while the composite
// stays as it was.
struct ElementWalk {
  int64_t item = 0;
  int64_t offset = 0;
};
// PushListElement, the walk to the item resumed where `walk` got to when that
// lies before it; the walk is left at the item pushed.
[[nodiscard]] StatusCode PushListElementAfter(EngineContext* ctx, int position, int32_t index, ElementWalk* walk);

// Normalises caller dimensions (negative ones taken as 0) into dims; answers
// the new count of dimensions and the element count, or -1 for too many.
int NormalizeCallerDims(int ndims, const int32_t* in, uint32_t* dims, int64_t* count);

// The parts of the inline function at position: its code, its source text
// and the cells of its captured values.
[[nodiscard]] StatusCode GetInlineFunctionParts(EngineContext* ctx, int position, const int16_t** code,
                                                const char** source, int* sourceLength, Cell** captured);
