// The in-place Shell-sort kernels that sort, unique, orderfields, the
// numerical library and the contour body share. They sit in the lowest
// numerical layer: plain arrays, no values.
#pragma once

#include <cstdint>

#include "engine/breakpoll.h"

// All use the gaps 1, 4, 13, 40, ... (h = 3h + 1), starting
// below the first gap that reaches the count; each pass is an insertion sort
// over elements h apart. They take plain arrays, allocate nothing, never fail
// and do nothing for fewer than two elements. Those that take a poll end
// early, the order unusable, once it reports a break.
//
// Where a kernel takes a stride s (in elements, possibly negative), element i
// lives at base[i * s], so a negative stride walks backwards from base. The
// move tests decide where NaNs end up; they are part of each kernel's contract
// because callers rely on them.

// Ascending: NaN stops every insertion that reaches it and is never passed.
// Descending: NaNs are passed by and pass everything.
void ShellSortDoubles(double* data, int count, int stride, bool descending, BreakPoll* poll);

// Ascending, signed.
void ShellSortInts(int32_t* values, int count);

// Keys ascending; each companion moves with its key.
void ShellSortIntPairs(int32_t* keys, int32_t* companions, int count);

// By real part, ties (and, ascending, unordered real parts) by ascending
// imaginary part in both directions. Both arrays use the stride.
void ShellSortComplex(double* re, double* im, int count, int stride, bool descending, BreakPoll* poll);

// By re^2 + im^2, then |im|, then im; descending reverses all three.
void ShellSortComplexByMagnitude(double* re, double* im, int count, int stride, bool descending);

// Answers < 0, 0 or > 0 as item a orders before, with or after item b.
using ItemComparison = int (*)(int a, int b, void* userData);

// Fills index with 0 .. count - 1 and orders it by compare (negated when
// descending). Ties keep their input order, so the sort is stable both ways.
void ShellSortIndicesByComparison(int count, ItemComparison compare, int32_t* index, void* userData, bool descending,
                                  BreakPoll* poll);

// Ascending by value, the int companion at the same strided position moving
// with it. Either side being NaN counts as out of order, so NaNs move freely.
void ShellSortDoublesWithIndex(double* data, int32_t* companions, int count, int stride);

// The keys lie contiguous; the companions use the stride. Ascending: NaN keys
// never move past anything. Descending: NaN keys pass and are passed. Equal
// keys (ascending: also unordered ones) are ordered by ascending third
// companion when it is given, else they stay. third may be null.
void ShellSortKeysWithCompanions(double* keys, double* first, double* second, int32_t* third, int count, int stride,
                                 bool descending, BreakPoll* poll);

// For long runs without NaN, where the Shell sort's work grows faster than
// n log n: merge sorts over blocks that take the poll between them, stable,
// scratch the caller's (count elements), allocating nothing.
// Ascending or descending doubles, none of them NaN.
void MergeSortDoubles(double* data, double* scratch, int count, bool descending, BreakPoll* poll);
// A text among others to sort: its 16-bit code units and its place among
// them, which the sorted records carry.
struct TextAndPosition {
  const uint16_t* text;
  int32_t length;
  int32_t position;
};
// The merge's own record of a text: its first code units past the prefix
// all the texts share, as two numbers, and where its record lies.
struct TextKey {
  uint64_t high;
  uint32_t low;
  int32_t at;
};
// Cells of the scratch the merge takes for count texts, for callers that lay
// it out in cells.
static_assert(sizeof(TextKey) % 8 == 0);
constexpr int64_t TextSortScratchCells(int64_t count) { return 2 * count * static_cast<int64_t>(sizeof(TextKey) / 8); }
// By code units from the first, a text before every longer one it begins;
// equal texts keep their order in both directions. scratch: 2 * count keys.
void MergeSortTexts(TextAndPosition* data, TextKey* scratch, int count, bool descending, BreakPoll* poll);
// The order of two texts: below zero, zero or above, as the merge sorts them.
int CompareTexts(const TextAndPosition& a, const TextAndPosition& b);
// Whether two texts hold the same code units.
bool SameText(const TextAndPosition& a, const TextAndPosition& b);
// A value and its position in its column, as OrderColumn sorts them.
struct ValueAndPosition {
  double value;
  int32_t position;
};
// By value ascending or descending, equal values by ascending position in
// both directions (as ShellSortComplex orders values with their positions as
// second keys); no value NaN.
void MergeSortValuesByPosition(ValueAndPosition* data, ValueAndPosition* scratch, int count, bool descending,
                               BreakPoll* poll);

// Older names of the same kernels.
inline void ShellSortPermutation(int count, ItemComparison compare, int32_t* permutation, void* record, bool descending,
                                 BreakPoll* poll) {
  ShellSortIndicesByComparison(count, compare, permutation, record, descending, poll);
}

inline void ShellSortComplexByKey(double* keys, double* re, double* im, int32_t* index, int count, int stride,
                                  bool descending, BreakPoll* poll) {
  ShellSortKeysWithCompanions(keys, re, im, index, count, stride, descending, poll);
}
