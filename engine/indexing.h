// Indexing kernels: subscripts and linear positions, the split of a size vector
// around one dimension, the analysis of index arguments on the value stack, the
// gather and scatter of array elements, deletion plans, and the selection of
// elements of lists, cells and structure arrays. Part of the engine's face for
// library authors and hosts.
#pragma once

#include "engine/enginebase.h"

// Indexing takes at most this many indices; the analysis tables have as many entries.
constexpr int kMaxIndexDims = 16;

// Index values on the stack: those of the first n indices that are not colons
// (bit j of colonMask set marks index j a colon).
inline int CountIndexValues(int n, uint32_t colonMask) {
  int k = 0;
  for (int j = 0; j < n; ++j) k += j < 32 && ((colonMask >> j) & 1) != 0 ? 0 : 1;
  return k;
}

// An array viewed around dimension d: outer blocks, each holding length slices
// of inner consecutive elements (inner is the stride of d in elements).
struct DimensionSplit {
  int32_t outer;
  int32_t inner;
  int32_t length;
};

// What AnalyzeIndexArguments finds. Per index dimension: how many positions
// are selected and either a zero-based index list (into the index value on
// the stack) or a logical mask; both null for a colon.
struct IndexAnalysis {
  int ndims;
  int32_t count[kMaxIndexDims];
  int32_t* list[kMaxIndexDims];
  const uint8_t* mask[kMaxIndexDims];
  int64_t total;
};

// The size an assignment gives its target.
struct IndexGrowth {
  int ndims;
  int32_t dims[kMaxIndexDims];
  bool grow;  // more dimensions than the value, or a larger size along one
};

// A deletion keeps, in each of outer blocks, the slices of inner elements
// along a dimension of length positions whose position is not deleted; the
// deleted positions are the index list or the mask handed out with the plan,
// or, when both are null, all of them (deleted = length) or none (deleted = 0).
struct DeletionPlan {
  bool deletes;  // false: the new value has elements, this is no deletion
  int32_t outer;
  int32_t deleted;
  int32_t length;
  int32_t inner;
  int ndims;  // the value's dims after the deletion
  int32_t dims[kMaxDims];
};

// Positions: pages of rows x columns, each row by row, dimension 2 varying
// fastest among the pages. A subscript beyond the dims counts with size 1.
int64_t SubscriptsToLinearIndex(int ndims, const int32_t* dims, int n, const int32_t* subscripts);
void LinearIndexToSubscripts(int n, const int32_t* dims, int64_t position, int32_t* subscripts);
// *d = -1 picks the first dimension longer than 1 (0 without one) and reports it.
void SplitDimensions(int ndims, const int32_t* dims, int* d, DimensionSplit* split);

// The values of the indices that are not colons lie on top of the stack, the
// last on top, above the indexed value. Converts every one that is not a
// logical mask to int32 in place (kBadIndexType, kNonIntegerIndex, kIndexOutOfRange for what cannot index). With the
// check flag an indexed value whose indexing is overloaded (an object, an
// inline function or a function reference, also behind a reference) is left
// alone with its indices.
[[nodiscard]] StatusCode ConvertIndexArguments(EngineContext* ctx, int n, uint32_t colonMask, int* count, bool check);
// Converts the index values the running instruction converted back to the
// classes they came with, at their places once its stacks are as they were
// before it ran: the repeat after a shortage of room sees them as they came.
void PutIndexValuesBack(EngineContext* ctx);
// The target at position, a reference, is about to be replaced by a copy of
// its value: PutIndexValuesBack puts the reference back.
void NoteIndexTargetDereferenced(EngineContext* ctx, int position);

// dims null: a 0 x 0 value. fallbackSizes stand in for the sizes of an empty
// value under a colon when growth is asked for. The numeric index values
// become zero-based in place (sorted and made distinct with the sort flag).
[[nodiscard]] StatusCode AnalyzeIndexArguments(EngineContext* ctx, int ndims, const int32_t* dims, int fallbackCount,
                                               const int32_t* fallbackSizes, int n, uint32_t colonMask,
                                               IndexAnalysis* out, bool sort, IndexGrowth* growth);

// Element kinds of the gather and scatter: the byte size 1, 2, 4 or 8 of an
// integer, char or logical element, -8 for double, -4 for single.
constexpr int kDoubleElements = -8;
constexpr int kSingleElements = -4;

// v(i1, ..., in): the result replaces the index values. For integer kinds the
// result's subtype is resultKind (3 numeric, 4 char, 5 logical).
[[nodiscard]] StatusCode SelectArrayElements(EngineContext* ctx, const void* re, const void* im, int ndims,
                                             const int32_t* dims, int32_t resultKind, int elementKind,
                                             uint32_t elementClass, int n, uint32_t colonMask);

// Grows the target of an assignment where it lies, so that a value grown one
// element at a time is not copied at every step.
class ArrayGrower {
 public:
  // Gives the target the larger shape, every element keeping its subscripts
  // and the new ones zero; re and im then name its elements. *done false: it
  // cannot grow where it lies. A failure changes nothing.
  [[nodiscard]] virtual StatusCode Grow(int ndims, const int32_t* dims, uint8_t** re, uint8_t** im, bool* done) = 0;
  // Whether a new array of that many cells, pushed in the target's place,
  // will find room where the target is stored; asked before the assignment
  // spends its index values, so that a refusal leaves them as they were.
  virtual bool HasRoomFor(int64_t cells) = 0;

 protected:
  ~ArrayGrower() = default;
};

// v(i1, ..., in) = x with x below the index values. x is converted to the
// target's class; without a target (re null) the class is x's. A target that
// must grow is grown by the grower where it can; otherwise, and when it must
// change (no target, a real float target receiving complex values), the new
// array is pushed and *grew set. Else the target is written in place. The
// index values are dropped; x stays for the caller.
[[nodiscard]] StatusCode AssignArrayElements(EngineContext* ctx, void* re, void* im, int ndims, const int32_t* dims,
                                             int elementKind, bool isUnsigned, bool isChar, bool isLogical, int n,
                                             uint32_t colonMask, bool* grew, ArrayGrower* grower = nullptr);

// Moves the elements of one part (real or imaginary) of an array of shape
// dims, stored from part, to their subscripts in the larger shape grown, and
// zeroes the places between them: the part must hold the grown count.
void SpreadToLargerShape(uint8_t* part, int size, int ndims, const int32_t* dims, int grownNd, const int32_t* grown);

// v(i1, ..., in) = [] with the new value below the index values. A deletion
// (plan->deletes) pushes one value above the index values, which the caller
// drops: the sorted, distinct zero-based positions *indexList points to, or
// an empty row when a mask (pointing into the index values) or nothing
// selects. The index values stay as they came.
[[nodiscard]] StatusCode PlanElementDeletion(EngineContext* ctx, int ndims, const int32_t* dims, int n,
                                             uint32_t colonMask, DeletionPlan* plan, const int32_t** indexList,
                                             const uint8_t** mask);

// Pushes an int32 array shaped like the composite at the position holding the
// cell offset of each element (of each structure of a structure array), from
// the composite's first element or, absolute, from the data-stack base.
[[nodiscard]] StatusCode BuildElementOffsetTable(EngineContext* ctx, int position, bool absolute);
// The same for the composite d whose data lies at data, found by a caller
// that walks many values and would pay a walk from the top for each.
[[nodiscard]] StatusCode BuildElementOffsetTableOf(EngineContext* ctx, const ValueDescriptor& d, Cell* data,
                                                   bool absolute);
// Writes the offsets of that table for the composite d (data at data) from
// base at offsets; answers how many (0 for a value that is no composite).
int64_t WriteElementOffsets(const ValueDescriptor& d, Cell* data, const Cell* base, int32_t* offsets);

// The most fields a join of structures lines up.
constexpr int kMaxJoinedFields = 1024;

// Whether a composite joins with others as a row side by side (dim 2) or a
// column one above another (dim 1): *line when it is one, else it has no
// elements and the join passes it by. False when it is neither.
bool IsFlatOperand(const ValueDescriptor& d, Cell* data, int dim, int64_t* elements, bool* line);
// Pushes the int32 table of a flat join of `elements` elements: a row for
// dim 2, a column for dim 1.
[[nodiscard]] StatusCode PushFlatTable(EngineContext* ctx, int dim, int64_t elements, int32_t** offsets);
// [c{:}] of two or more cells, or of two or more structures of one field
// list in one order, joined flat along dim: the free list on top, whose items
// lie from first to end, is read where it lies, without spreading its items
// into values first (which moves every item, and keeps a copy of the list
// for a repeat); the join's table and value are pushed, and the value takes
// the list's place. False, with nothing done, when the join is another;
// else *status, the stacks as they were when it is a shortage.
bool JoinItemsFlat(EngineContext* ctx, CompositeElementHeader* first, const Cell* end, int dim, StatusCode* status);
// What a flat join of such items makes: structures or cells, the
// structures' field count, the elements, and the cells of the operands'
// items, which lie in the joined value in the operands' order.
struct FlatJoin {
  bool structs;
  int32_t fields;
  int64_t elements;
  int64_t cells;
};
// Checks the operands of a flat join one after another.
class FlatJoinCheck {
 public:
  explicit FlatJoinCheck(int dim) : dim_(dim) {}
  // Whether operand e joins with those before it; *lead, the cells of its
  // data before its items (a dims element).
  bool Add(CompositeElementHeader* e, int64_t* lead);
  // Whether the operands so far join flat, and how.
  bool Finish(FlatJoin* join) const;
  bool structs() const { return structs_; }

 private:
  int dim_;
  bool structs_ = false, shaped_ = false;
  int64_t items_ = 0, total_ = 0, region_ = 0;
  int32_t count_ = 0;
  SymbolId names_[kMaxJoinedFields];
};
// Whether the items from first to end join flat along dim, and how.
bool ShapeOfFlatJoin(CompositeElementHeader* first, const Cell* end, int dim, FlatJoin* join);
// The descriptor of that join's value (cells past kMaxPlainCells when it is
// too large for one).
ValueDescriptor FlatJoinValue(const FlatJoin& join);
// The join's value written at out as its items are checked, in one walk,
// without the table: for items that lie outside the stack (a variable's),
// each read once where a check before the copy reads them twice. out has
// room for DimsElementCells(3) and the cells from first to end, the most a
// join makes. False when the items do not join flat that way; else *join,
// and *last: where the last item (a structure's first field) begins, in
// cells from out, when its operand held it alone, or -1.
bool WriteCheckedFlatJoin(CompositeElementHeader* first, const Cell* end, int dim, Cell* out, FlatJoin* join,
                          int64_t* last);

// Pushes, above the int32 table on top, a composite of copies of the elements
// the table locates: relative to the composite at the position (whose field
// count is then reported), or absolute with position -1 and the field count
// given: negative gives a cell array, else a structure or structure array.
[[nodiscard]] StatusCode GatherCompositeElements(EngineContext* ctx, int position, int32_t* fieldCount);

// Replaces the int32 index array on top (1-based) by a list of the chosen
// elements among count elements starting at first; with the all flag there is
// no index array and every element is taken.
[[nodiscard]] StatusCode PushSelectedListElements(EngineContext* ctx, const CompositeElementHeader* first,
                                                  int32_t count, bool all);

// subsref and subsasgn: pushes the "subs" of the {type, subs} structure at
// position and answers its type (1 "()", 2 "{}", 3 "."; kUnknownOpt for another).
[[nodiscard]] StatusCode ReadSubscriptStruct(EngineContext* ctx, int position, int* type);
// Replaces the list or cell of subscripts on top by its values; a ":"
// becomes a bit of *colonMask instead (kBadIndexType for another text); *n counts them.
[[nodiscard]] StatusCode ExpandSubscripts(EngineContext* ctx, int* n, uint32_t* colonMask);
