// sort, unique and the set operations built on them. Every ordering runs on
// the Shell-sort kernels over a copy of one column kept in the scratch space
// at the far end of the data stack. NaNs (complex: a NaN in either part) are
// set aside before a kernel runs and come after every number ascending,
// before every number descending, among themselves in input order.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "corelib/arrays.h"
#include "corelib/corelib.h"
#include "engine/bytecode.h"
#include "engine/indexing.h"
#include "engine/values/valuestack.h"
#include "numeric/numeric.h"

namespace {

constexpr uint64_t kSignBit = uint64_t{1} << 63;

// Cells a scratch of that many int32 entries takes.
int64_t IntCells(int64_t n) { return (n + 1) / 2; }

int PartBytes(uint32_t cls) { return IsComplexClass(cls) ? ElementBytes(cls) / 2 : ElementBytes(cls); }

uint8_t* Writable(const NumericView& v) { return const_cast<uint8_t*>(v.data); }

bool IsNaNAt(const NumericView& v, int64_t k) {
  if (v.cls == kDouble) return std::isnan(reinterpret_cast<const double*>(v.data)[k]);
  if (IsIntegerClass(v.cls)) return false;
  return std::isnan(RealElement(v, k)) || std::isnan(ImagElement(v, k));
}

// Signed keys are offset by 2^63 so that one unsigned comparison orders every
// integer class, uint64 above 2^63 and int64 at both extremes included.
uint64_t IntegerKey(const NumericView& v, int64_t k) {
  const __int128 x = IntegerElement(v, k);
  const bool isUnsigned = (v.cls & 0x80) != 0;
  return isUnsigned ? static_cast<uint64_t>(x) : static_cast<uint64_t>(static_cast<int64_t>(x)) ^ kSignBit;
}

// The angle unique uses to make equal values of one magnitude neighbours;
// adding 0.0 turns -0 into +0, so -1 - 0i and -1 + 0i get the same angle.
double NeutralAngle(double re, double im) { return std::atan2(im + 0.0, re + 0.0); }

struct KeyRecord {
  const void* keys;
  const double* second;  // null, or a tie-breaking key (angles)
};

int CompareUnsignedKeys(int a, int b, void* record) {
  const auto* keys = static_cast<const uint64_t*>(static_cast<KeyRecord*>(record)->keys);
  return keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : 0;
}

// NaN orders after every number, and equal to another NaN.
int CompareDoubles(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) ? (std::isnan(y) ? 0 : 1) : -1;
  return x < y ? -1 : x > y ? 1 : 0;
}

int CompareDoubleKeys(int a, int b, void* record) {
  const auto* r = static_cast<KeyRecord*>(record);
  const auto* keys = static_cast<const double*>(r->keys);
  const int c = CompareDoubles(keys[a], keys[b]);
  return c != 0 || !r->second ? c : CompareDoubles(r->second[a], r->second[b]);
}

// Scratch cells OrderColumn needs for n elements.
int64_t OrderWorkCells(int64_t n) { return 4 * n + 2; }

// Fills order with the positions (0-based) of a column of n elements at the
// stride in sorted order. byAngle orders complex values of equal magnitude by
// their angle, then by position, so that equal values are neighbours. After
// a break the poll reports, the order is unusable.
void OrderColumn(const NumericView& v, int64_t base, int64_t stride, int n, bool descending, bool byAngle, Cell* work,
                 int32_t* order, BreakPoll* poll) {
  int m = 0;
  for (int k = 0; k < n; ++k)
    if (!IsNaNAt(v, base + k * stride)) order[m++] = k;
  for (int k = 0, nan = m; k < n; ++k)
    if (IsNaNAt(v, base + k * stride)) order[nan++] = k;

  if (v.cls == kDouble) {
    // By value, ties by position in both directions.
    const auto* x = reinterpret_cast<const double*>(v.data);
    auto* pairs = reinterpret_cast<ValueAndPosition*>(work);
    for (int s = 0; s < m; ++s) pairs[s] = {x[base + order[s] * stride], order[s]};
    MergeSortValuesByPosition(pairs, pairs + m, m, descending, poll);
    for (int s = 0; s < m; ++s) order[s] = pairs[s].position;
  } else if (v.cls == kComplexDouble) {
    auto* key = reinterpret_cast<double*>(work);
    double* re = key + m;
    double* im = re + m;
    auto* position = reinterpret_cast<int32_t*>(im + m);
    for (int s = 0; s < m; ++s) {
      const int64_t at = base + order[s] * stride;
      re[s] = RealElement(v, at);
      im[s] = ImagElement(v, at);
      key[s] = re[s] * re[s] + im[s] * im[s];
      position[s] = order[s];
    }
    // The positions are always the tie key, so the result never depends on
    // whether an index output was asked for.
    ShellSortKeysWithCompanions(key, re, im, position, m, 1, descending, poll);
    if (byAngle) {
      for (int s = 0; s < m;) {
        int e = s + 1;
        while (e < m && key[e] == key[s]) ++e;
        if (e - s > 1) {
          for (int t = s; t < e; ++t) key[t] = NeutralAngle(re[t], im[t]);
          ShellSortKeysWithCompanions(key + s, re + s, im + s, position + s, e - s, 1, false, poll);
        }
        s = e;
      }
    }
    for (int s = 0; s < m; ++s) order[s] = position[s];
  } else {
    auto* positions = reinterpret_cast<int32_t*>(work);
    Cell* keyCells = work + IntCells(m);
    auto* permutation = reinterpret_cast<int32_t*>(keyCells + m);
    double* second = nullptr;
    KeyRecord record{keyCells, nullptr};
    ItemComparison compare = CompareUnsignedKeys;
    std::memcpy(positions, order, sizeof(int32_t) * m);
    if (IsIntegerClass(v.cls)) {
      auto* key = reinterpret_cast<uint64_t*>(keyCells);
      for (int s = 0; s < m; ++s) key[s] = IntegerKey(v, base + positions[s] * stride);
    } else {
      auto* key = reinterpret_cast<double*>(keyCells);
      const bool complex = IsComplexClass(v.cls);
      if (complex && byAngle) second = reinterpret_cast<double*>(keyCells + m + IntCells(m));
      for (int s = 0; s < m; ++s) {
        const int64_t at = base + positions[s] * stride;
        const double re = RealElement(v, at), im = ImagElement(v, at);
        key[s] = complex ? re * re + im * im : re;
        if (second) second[s] = NeutralAngle(re, im);
      }
      record.second = second;
      compare = CompareDoubleKeys;
    }
    ShellSortIndicesByComparison(m, compare, permutation, &record, descending, poll);
    for (int s = 0; s < m; ++s) order[s] = positions[permutation[s]];
  }
  if (descending) std::rotate(order, order + m, order + n);
}

// True when the elements at a and b hold the same value; NaN equals nothing.
bool SameElement(const NumericView& v, int64_t a, int64_t b) {
  if (v.cls == kDouble) return reinterpret_cast<const double*>(v.data)[a] == reinterpret_cast<const double*>(v.data)[b];
  if (IsIntegerClass(v.cls)) return IntegerElement(v, a) == IntegerElement(v, b);
  return RealElement(v, a) == RealElement(v, b) && ImagElement(v, a) == ImagElement(v, b);
}

void CopyElementBytes(const uint8_t* from, int64_t fromCount, int64_t i, uint8_t* to, int64_t toCount, int64_t j,
                      int part, bool complex) {
  std::memcpy(to + j * part, from + i * part, part);
  if (complex) std::memcpy(to + (toCount + j) * part, from + (fromCount + i) * part, part);
}

// ---------------------------------------------------------------------------
// Strings: the elements of a list or cell array whose elements are all char
// arrays, read in place.

// The first element of the list or cell array at position and their count;
// kWrongTypeInternal when one is not a char array.
[[nodiscard]] StatusCode ReadStringElements(EngineContext* ctx, int position, const CompositeElementHeader** first,
                                            int32_t* count) {
  CompositeElementHeader* e = nullptr;
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  if (d.kind != kComposite || (d.extra != kList && d.extra != kCellArray)) return kWrongType;
  // A list is counted by the walk that checks its items; a cell array's
  // dims tell the count.
  int64_t n = -1;
  if (d.extra == kList) {
    e = reinterpret_cast<CompositeElementHeader*>(DataAt(ctx, position));
  } else {
    int nd = 0;
    int32_t dims[kMaxDims];
    int32_t fields = 0;
    if (StatusCode st = GetCellArgInfo(ctx, position, &nd, dims, &n, &fields, &e); st != kOk) return ReportedStatus(st);
  }
  const Cell* end = DataAt(ctx, position) + d.cells;
  int64_t k = 0;
  for (const CompositeElementHeader* walk = e; n < 0 ? reinterpret_cast<const Cell*>(walk) < end : k < n;
       ++k, walk = NextElement(walk)) {
    AskAheadOfWalk(walk);
    if (walk->kind != kBoxed || walk->extra != kCharArray) return kWrongTypeInternal;
  }
  *count = static_cast<int32_t>(k);
  *first = e;
  return kOk;
}

// The texts of count items from e, in their order.
void CollectTexts(const CompositeElementHeader* e, int32_t count, TextAndPosition* out) {
  for (int32_t k = 0; k < count; ++k, e = NextElement(e)) {
    AskAheadOfWalk(e);
    const ArrayView a = ReadArray(const_cast<Cell*>(ElementData(e)));
    out[k] = {reinterpret_cast<const uint16_t*>(a.data), static_cast<int32_t>(a.count), k};
  }
}

// The texts of count items from e and each item's offset in cells from e.
void CollectItems(const CompositeElementHeader* e, int32_t count, TextAndPosition* texts, int32_t* offsets) {
  const Cell* first = reinterpret_cast<const Cell*>(e);
  CollectTexts(e, count, texts);
  for (int32_t k = 0; k < count; ++k, e = NextElement(e))
    offsets[k] = static_cast<int32_t>(reinterpret_cast<const Cell*>(e) - first);
}

// Writes a copy of the item e at out, as an unnamed item of a list; answers
// the cell after it.
Cell* CopyListItem(Cell* out, const CompositeElementHeader* e) {
  *reinterpret_cast<CompositeElementHeader*>(out) = {e->kind, e->cells, e->extra, 0};
  std::memcpy(out + kElementHeaderCells, ElementData(e), int64_t{e->cells} * sizeof(Cell));
  return out + ElementSpan(e);
}

// Pushes, in room the caller checked, a list of copies of the items at the
// chosen offsets from first, in the order given: the list of these texts
// pushed one by one and packed, without moving each into its place.
void PushChosenItems(EngineContext* ctx, const CompositeElementHeader* first, const int32_t* offsets,
                     const int32_t* chosen, int32_t k) {
  const Cell* from = reinterpret_cast<const Cell*>(first);
  int64_t cells = 0;
  for (int32_t c = 0; c < k; ++c)
    cells += ElementSpan(reinterpret_cast<const CompositeElementHeader*>(from + offsets[chosen[c]]));
  Cell* out = nullptr;
  (void)InCheckedRoom(ctx, [&] { return PushValue(ctx, kComposite, cells, kList, Room::kStrict, &out); });
  for (int32_t c = 0; c < k; ++c)
    out = CopyListItem(out, reinterpret_cast<const CompositeElementHeader*>(from + offsets[chosen[c]]));
}

// A 1 x n double row filled by the caller.
[[nodiscard]] StatusCode PushRow(EngineContext* ctx, int64_t n, double** data) {
  return PushDoubleMatrix(ctx, 1, static_cast<int32_t>(n), data, nullptr);
}

// Room for what a composed operation over values of that many cells and
// elements may push and use as scratch, checked before anything moves so that
// a failure for room leaves the stacks as they were.
[[nodiscard]] StatusCode CheckRoomFor(EngineContext* ctx, int64_t cells, int64_t elements, int values) {
  if (!HasDescRoom(ctx, 3 * (values + 2) + 1)) return kDescStackFull;
  return GetScratchAtDataEnd(ctx, cells + 16 * elements + 64 * (values + 1), nullptr);
}

int64_t CellsOfTopValues(EngineContext* ctx, int n) {
  int64_t cells = 0;
  for (int p = 0; p < n; ++p) cells += DescriptorAt(ctx, p)->cells;
  return cells;
}

int64_t ElementCount(EngineContext* ctx, int position) {
  NumericView v;
  if (ReadNumeric(ctx, position, &v)) return v.count;
  int nd = 0;
  int32_t dims[kMaxDims + 1];
  int64_t count = 0;
  if (GetArgDims(ctx, position, &nd, dims, &count) == kOk) return count;
  int32_t n = 0;
  CompositeElementHeader* e = nullptr;
  if (GetListArg(ctx, position, &n, &e) == kOk) return n;
  return 0;
}

// ---------------------------------------------------------------------------
// sort

[[nodiscard]] StatusCode SortStrings(EngineContext* ctx, int nargin, int rest, bool descending, int outputs) {
  if (rest > 1) return kTooManyArgin;
  const int at = nargin - 1;
  const CompositeElementHeader* first = nullptr;
  int32_t n = 0;
  if (StatusCode st = ReadStringElements(ctx, at, &first, &n); st != kOk) return st;
  // The texts with their places, the merge's scratch, the items' offsets and
  // the order; then the sorted list and the index row, both below the scratch.
  const int64_t scratch = 2 * int64_t{n} + TextSortScratchCells(n) + 2 * IntCells(n) + 4;
  const int64_t listCells = DescriptorAt(ctx, at)->cells;
  if (!HasDescRoom(ctx, 3 * 2 + 1)) return kDescStackFull;
  if (StatusCode st = GetScratchAtDataEnd(ctx, scratch + listCells + n + 4, nullptr); st != kOk) return st;
  Cell* work = nullptr;
  (void)InCheckedRoom(ctx, [&] { return GetScratchAtDataEnd(ctx, scratch, &work); });
  auto* texts = reinterpret_cast<TextAndPosition*>(work);
  auto* merge = reinterpret_cast<TextKey*>(work + 2 * int64_t{n});
  auto* offsets = reinterpret_cast<int32_t*>(work + 2 * int64_t{n} + TextSortScratchCells(n));
  int32_t* permutation = offsets + 2 * IntCells(n);
  CollectItems(first, n, texts, offsets);
  BreakPoll poll(ctx);
  MergeSortTexts(texts, merge, n, descending, &poll);
  if (poll.stopped()) return kHalted;
  for (int32_t s = 0; s < n; ++s) permutation[s] = texts[s].position;
  if (outputs >= 2) {
    double* index = nullptr;
    (void)InCheckedRoom(ctx, [&] { return PushRow(ctx, n, &index); });
    for (int32_t s = 0; s < n; ++s) index[s] = permutation[s] + 1;
  }
  PushChosenItems(ctx, first, offsets, permutation, n);
  return DropArgsUnderResults(ctx, outputs, nargin);
}

[[nodiscard]] StatusCode SortValues(EngineContext* ctx, int nargin, int nargout) {
  if (nargin > 3) return kTooManyArgin;
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  bool descending = false;
  int rest = nargin;
  if (nargin > 1 && IsCharArg(ctx, 0)) {
    NumericView mode;
    (void)ReadNumeric(ctx, 0, &mode);
    const double letter = mode.count > 0 ? RealElement(mode, 0) : 'a';
    if (letter != 'a' && letter != 'd') return kUnknownOpt;
    descending = letter == 'd';
    rest = nargin - 1;
  } else if (nargin == 3) {
    return kUnknownOpt;
  }
  const int outputs = nargout >= 2 ? 2 : 1;
  const int at = nargin - 1;
  if (IsListOrCellArg(ctx, at)) return SortStrings(ctx, nargin, rest, descending, outputs);

  int dim = -1;
  if (rest == 2) {
    int32_t d = 0;
    if (StatusCode st = GetIntegerScalarArg(ctx, nargin - 2, &d); st != kOk) return ReportedStatus(st);
    if (d < 1) return kBadDim;
    dim = d - 1;
  }
  NumericView v;
  if (!ReadNumeric(ctx, at, &v)) return kWrongType;
  int32_t dims[kMaxDims];
  for (int k = 0; k < v.ndims; ++k) dims[k] = static_cast<int32_t>(v.dims[k]);
  DimensionSplit split{};
  SplitDimensions(v.ndims, dims, &dim, &split);
  const int n = split.length;
  const bool plain = v.cls == kDouble && outputs == 1;
  const bool complex = IsComplexClass(v.cls);
  const int part = PartBytes(v.cls);
  // Plain doubles sort a compact copy of their numbers; the rest need the
  // order, the ordering work and a copy of the column to write back from.
  const int64_t copyCells = (int64_t{n} * part * (complex ? 2 : 1) + 7) / 8;
  const int64_t scratch = plain ? 2 * int64_t{n} + 1 : IntCells(n) + OrderWorkCells(n) + copyCells + 2;
  const int64_t indexCells = outputs == 2 ? v.count + 16 : 0;
  if (StatusCode st = GetScratchAtDataEnd(ctx, scratch + indexCells + 16, nullptr); st != kOk) return st;

  double* index = nullptr;
  if (outputs == 2)
    if (StatusCode st = PushDoubleArray(ctx, v.ndims, dims, &index, nullptr); st != kOk) return st;
  (void)ReadNumeric(ctx, at + outputs - 1, &v);
  Cell* work = nullptr;
  (void)InCheckedRoom(ctx, [&] { return GetScratchAtDataEnd(ctx, scratch, &work); });
  uint8_t* data = Writable(v);
  auto* order = reinterpret_cast<int32_t*>(work);
  Cell* orderWork = work + IntCells(n);
  auto* copy = reinterpret_cast<uint8_t*>(orderWork + OrderWorkCells(n));
  BreakPoll poll(ctx);
  for (int64_t o = 0; o < split.outer; ++o)
    for (int64_t i = 0; i < split.inner; ++i) {
      const int64_t base = o * split.length * split.inner + i;
      const int64_t stride = split.inner;
      if (plain) {
        auto* x = reinterpret_cast<double*>(data);
        auto* numbers = reinterpret_cast<double*>(work);
        int m = 0, nans = 0;
        for (int k = 0; k < n; ++k) {
          const double e = x[base + k * stride];
          if (std::isnan(e))
            ++nans;
          else
            numbers[m++] = e;
        }
        MergeSortDoubles(numbers, numbers + n, m, descending, &poll);
        if (poll.stopped()) return kHalted;
        const int lead = descending ? nans : 0;
        for (int k = 0; k < n; ++k) {
          const int s = k - lead;
          x[base + k * stride] = s >= 0 && s < m ? numbers[s] : std::nan("");
        }
        continue;
      }
      OrderColumn(v, base, stride, n, descending, false, orderWork, order, &poll);
      if (poll.stopped()) return kHalted;
      for (int k = 0; k < n; ++k) CopyElementBytes(data, v.count, base + k * stride, copy, n, k, part, complex);
      for (int s = 0; s < n; ++s) {
        CopyElementBytes(copy, n, order[s], data, v.count, base + s * stride, part, complex);
        if (index) index[base + s * stride] = order[s] + 1;
      }
    }
  if (outputs == 1) return DropArgsUnderResults(ctx, 0, nargin - 1);
  (void)DropArgsUnderResults(ctx, 1, nargin - 1);
  return RotateValues(ctx, 2, 1);
}

// ---------------------------------------------------------------------------
// unique

[[nodiscard]] StatusCode UniqueStrings(EngineContext* ctx, int outputs) {
  const CompositeElementHeader* first = nullptr;
  int32_t n = 0;
  if (StatusCode st = ReadStringElements(ctx, 0, &first, &n); st != kOk) return st;
  const int64_t scratch = 2 * int64_t{n} + TextSortScratchCells(n) + 2 * IntCells(n) + 4;
  const int64_t listCells = DescriptorAt(ctx, 0)->cells;
  if (!HasDescRoom(ctx, 3 * 3 + 1)) return kDescStackFull;
  if (StatusCode st = GetScratchAtDataEnd(ctx, scratch + listCells + 2 * int64_t{n} + 4, nullptr); st != kOk) return st;
  Cell* work = nullptr;
  (void)InCheckedRoom(ctx, [&] { return GetScratchAtDataEnd(ctx, scratch, &work); });
  auto* texts = reinterpret_cast<TextAndPosition*>(work);
  auto* merge = reinterpret_cast<TextKey*>(work + 2 * int64_t{n});
  auto* offsets = reinterpret_cast<int32_t*>(work + 2 * int64_t{n} + TextSortScratchCells(n));
  int32_t* kept = offsets + 2 * IntCells(n);
  CollectItems(first, n, texts, offsets);
  BreakPoll poll(ctx);
  MergeSortTexts(texts, merge, n, false, &poll);
  if (poll.stopped()) return kHalted;
  int32_t results = 0;
  for (int32_t s = 0; s < n; ++s)
    if (s == 0 || !SameText(texts[s], texts[s - 1])) kept[results++] = texts[s].position;
  // The positions outputs first (j deepest), then the values on top.
  if (outputs >= 3) {
    double* j = nullptr;
    (void)InCheckedRoom(ctx, [&] { return PushRow(ctx, n, &j); });
    for (int32_t s = 0, r = -1; s < n; ++s) {
      if (s == 0 || !SameText(texts[s], texts[s - 1])) ++r;
      j[texts[s].position] = r + 1;
    }
  }
  if (outputs >= 2) {
    double* i = nullptr;
    (void)InCheckedRoom(ctx, [&] { return PushRow(ctx, results, &i); });
    for (int32_t r = 0; r < results; ++r) i[r] = kept[r] + 1;
  }
  PushChosenItems(ctx, first, offsets, kept, results);
  return DropArgsUnderResults(ctx, outputs, 1);
}

// unique of the real doubles v on top alone: without positions to give, the
// numbers are sorted by themselves as sort sorts them, which moves half the
// bytes of a sort that carries each one's position. The sort is stable, so a
// run of equal numbers (0 and -0) keeps its first, as OrderColumn's ties by
// position keep it; every NaN follows, each its own, in its order. work holds
// 2 * v.count cells.
[[nodiscard]] StatusCode UniqueDoubles(EngineContext* ctx, NumericView v, Cell* work, BreakPoll* poll) {
  const auto n = static_cast<int>(v.count);
  const auto* x = reinterpret_cast<const double*>(v.data);
  auto* numbers = reinterpret_cast<double*>(work);
  int m = 0;
  for (int k = 0; k < n; ++k)
    if (!std::isnan(x[k])) numbers[m++] = x[k];
  MergeSortDoubles(numbers, numbers + n, m, false, poll);
  if (poll->stopped()) return kHalted;
  int runs = 0;
  for (int s = 0; s < m; ++s)
    if (s == 0 || numbers[s] != numbers[runs - 1]) numbers[runs++] = numbers[s];
  const int results = runs + (n - m);
  const bool row = v.ndims == 2 && v.dims[0] == 1;
  const int32_t shape[2] = {row ? 1 : results, row ? results : 1};
  double* out = nullptr;
  (void)InCheckedRoom(ctx, [&] { return PushDoubleArray(ctx, 2, shape, &out, nullptr); });
  (void)ReadNumeric(ctx, 1, &v);
  x = reinterpret_cast<const double*>(v.data);
  std::memcpy(out, numbers, sizeof(double) * runs);
  for (int k = 0, r = runs; r < results; ++k)
    if (std::isnan(x[k])) out[r++] = x[k];
  return DropArgsUnderResults(ctx, 1, 1);
}

// The unique values of the array on top in the order of OrderColumn with
// byAngle, replacing it, with the rows i and j under them as asked.
[[nodiscard]] StatusCode UniqueValues(EngineContext* ctx, int outputs) {
  NumericView v;
  ArrayKind kind{};
  if (!ReadArrayKind(ctx, 0, &kind, &v)) return kWrongType;
  const int64_t n = v.count;
  if (n > INT32_MAX) return kOutOfRangeArg;
  const int64_t scratch = IntCells(n) + OrderWorkCells(n) + 2;
  if (StatusCode st = CheckRoomFor(ctx, scratch + 4 * n, n, 3); st != kOk) return st;
  if (n == 0) {
    for (int k = 1; k < outputs; ++k) (void)InCheckedRoom(ctx, [&] { return PushRow(ctx, 0, nullptr); });
    return RotateValues(ctx, outputs, 1);
  }
  Cell* work = nullptr;
  (void)InCheckedRoom(ctx, [&] { return GetScratchAtDataEnd(ctx, scratch, &work); });
  BreakPoll poll(ctx);
  if (outputs == 1 && v.cls == kDouble) return UniqueDoubles(ctx, v, work, &poll);
  auto* order = reinterpret_cast<int32_t*>(work);
  OrderColumn(v, 0, 1, static_cast<int>(n), false, true, work + IntCells(n), order, &poll);
  if (poll.stopped()) return kHalted;
  int64_t results = 0;
  for (int64_t s = 0; s < n; ++s) results += s == 0 || !SameElement(v, order[s], order[s - 1]) ? 1 : 0;

  double* j = nullptr;
  double* i = nullptr;
  if (outputs >= 3) (void)InCheckedRoom(ctx, [&] { return PushRow(ctx, n, &j); });
  if (outputs >= 2) (void)InCheckedRoom(ctx, [&] { return PushRow(ctx, results, &i); });
  const bool row = v.cls == kDouble || v.cls == kComplexDouble ? v.ndims == 2 && v.dims[0] == 1 : v.dims[0] == 1;
  const int32_t shape[2] = {row ? 1 : static_cast<int32_t>(results), row ? static_cast<int32_t>(results) : 1};
  uint8_t* re = nullptr;
  uint8_t* im = nullptr;
  (void)InCheckedRoom(ctx, [&] { return PushArrayOfKind(ctx, kind, 2, shape, &re, &im); });
  (void)ReadNumeric(ctx, outputs, &v);
  const int part = PartBytes(v.cls);
  for (int64_t s = 0, r = -1; s < n; ++s) {
    if (s == 0 || !SameElement(v, order[s], order[s - 1])) {
      ++r;
      CopyElementBytes(v.data, v.count, order[s], re, results, r, part, kind.complex);
      if (i) i[r] = order[s] + 1;
    }
    if (j) j[order[s]] = static_cast<double>(r + 1);
  }
  return DropArgsUnderResults(ctx, outputs, 1);
}

[[nodiscard]] StatusCode UniqueTop(EngineContext* ctx, int outputs) {
  if (IsListOrCellArg(ctx, 0)) return UniqueStrings(ctx, outputs);
  return UniqueValues(ctx, outputs);
}

// ---------------------------------------------------------------------------
// Set operations

// Cells MarkCommon needs for a joined value of n elements.
// The order of numbers, or the texts and the merge's scratch.
int64_t MarkWorkCells(int64_t n) {
  return std::max(IntCells(n) + OrderWorkCells(n), 2 * n + TextSortScratchCells(n)) + 2;
}

// The value on top joins a's unique values (the first shared elements) with
// b. Marks each of a's values that occurs in b and notes its first position
// in b (0-based). a's values are distinct and come first, so the run of a
// common value starts with it and goes on with its occurrences in b in their
// order; NaN equals nothing, so it is never common.
[[nodiscard]] StatusCode MarkCommon(EngineContext* ctx, int64_t shared, Cell* work, uint8_t* common, int32_t* inB) {
  std::fill(common, common + shared, uint8_t{0});
  if (IsListOrCellArg(ctx, 0)) {
    const CompositeElementHeader* first = nullptr;
    int32_t n = 0;
    if (StatusCode st = ReadStringElements(ctx, 0, &first, &n); st != kOk) return st;
    auto* texts = reinterpret_cast<TextAndPosition*>(work);
    auto* merge = reinterpret_cast<TextKey*>(work + 2 * int64_t{n});
    CollectTexts(first, n, texts);
    BreakPoll poll(ctx);
    MergeSortTexts(texts, merge, n, false, &poll);
    if (poll.stopped()) return kHalted;
    for (int32_t s = 0; s + 1 < n; ++s) {
      const int32_t a = texts[s].position, b = texts[s + 1].position;
      if (a < shared && b >= shared && SameText(texts[s], texts[s + 1])) {
        common[a] = 1;
        inB[a] = static_cast<int32_t>(b - shared);
      }
    }
    return kOk;
  }
  NumericView v;
  if (!ReadNumeric(ctx, 0, &v)) return kWrongType;
  const int64_t n = v.count;
  auto* order = reinterpret_cast<int32_t*>(work);
  BreakPoll poll(ctx);
  OrderColumn(v, 0, 1, static_cast<int>(n), false, true, work + IntCells(n), order, &poll);
  if (poll.stopped()) return kHalted;
  for (int64_t s = 0; s + 1 < n; ++s)
    if (order[s] < shared && order[s + 1] >= shared && SameElement(v, order[s], order[s + 1])) {
      common[order[s]] = 1;
      inB[order[s]] = static_cast<int32_t>(order[s + 1] - shared);
    }
  return kOk;
}

// The two top values joined: two lists or cell arrays through join, else both
// as columns in storage order stacked vertically, the deeper one first.
[[nodiscard]] StatusCode ConcatForSetOperation(EngineContext* ctx) {
  if (IsListOrCellArg(ctx, 0) && IsListOrCellArg(ctx, 1)) return join(ctx, 2);
  if (StatusCode st = ReshapeValue(ctx, 1); st != kOk) return st;
  (void)RotateValues(ctx, 2, 1);
  if (StatusCode st = ReshapeValue(ctx, 1); st != kOk) return st;
  (void)RotateValues(ctx, 2, 1);
  return ConcatenateValues(ctx, 2, 1);
}

// Pushes the elements of the value at position whose mask entry is set: a
// list from a list or cell array; else an array of its class, a row when the
// value is a row and asRow allows it, a column otherwise.
[[nodiscard]] StatusCode PushMaskedElements(EngineContext* ctx, int position, const uint8_t* mask, int64_t n,
                                            bool asRow) {
  int64_t k = 0;
  for (int64_t s = 0; s < n; ++s) k += mask[s];
  if (IsListOrCellArg(ctx, position)) {
    // Copied into the list in one pass: pushed one by one, each item would
    // be found under those pushed before it.
    int64_t items = 0;
    CompositeElementHeader* first = nullptr;
    if (StatusCode st = GetCompositeArgInfo(ctx, position, 'c', nullptr, nullptr, &items, nullptr, &first); st != kOk)
      return st;
    if (items < n) return kIndexOutOfRange;
    int64_t cells = 0;
    const CompositeElementHeader* e = first;
    for (int64_t s = 0; s < n; ++s, e = NextElement(e))
      if (mask[s]) cells += ElementSpan(e);
    Cell* out = nullptr;
    if (StatusCode st = PushValue(ctx, kComposite, cells, kList, Room::kStrict, &out); st != kOk) return st;
    e = first;
    for (int64_t s = 0; s < n; ++s, e = NextElement(e))
      if (mask[s]) out = CopyListItem(out, e);
    return kOk;
  }
  NumericView v;
  ArrayKind kind{};
  if (!ReadArrayKind(ctx, position, &kind, &v)) return kWrongType;
  const bool row = asRow && v.ndims == 2 && v.dims[0] == 1;
  const int32_t shape[2] = {row ? 1 : static_cast<int32_t>(k), row ? static_cast<int32_t>(k) : 1};
  kind.complex = IsComplexClass(v.cls) && k > 0;
  uint8_t* re = nullptr;
  uint8_t* im = nullptr;
  if (StatusCode st = PushArrayOfKind(ctx, kind, 2, shape, &re, &im); st != kOk) return st;
  (void)ReadNumeric(ctx, position + 1, &v);
  const int part = PartBytes(v.cls);
  for (int64_t s = 0, r = 0; s < n; ++s)
    if (mask[s]) CopyElementBytes(v.data, v.count, s, re, k, r++, part, kind.complex);
  return kOk;
}

struct Marks {
  int64_t shared;  // a's unique values
  uint8_t* common;
  int32_t* inB;
};

// [a, b] -> [j?, i, ua, c] (j with three unique outputs), c joining ua and b,
// with the marks over ua. The marks lie at the far end of the data space;
// whatever is pushed afterwards stays within the room checked here.
[[nodiscard]] StatusCode MarkSharedValues(EngineContext* ctx, int uniqueOutputs, Marks* marks) {
  const int64_t elements = ElementCount(ctx, 0) + ElementCount(ctx, 1);
  const int64_t scratch = MarkWorkCells(elements) + 2 * IntCells(elements) + 2;
  if (StatusCode st = CheckRoomFor(ctx, scratch + 6 * CellsOfTopValues(ctx, 2), elements, 8); st != kOk) return st;
  (void)RotateValues(ctx, 2, 1);
  if (StatusCode st = UniqueTop(ctx, uniqueOutputs); st != kOk) return st;
  marks->shared = ElementCount(ctx, 0);
  (void)InCheckedRoom(ctx, [&] { return DuplicateValues(ctx, 0, 1); });
  (void)RotateValues(ctx, uniqueOutputs + 2, 1);
  if (StatusCode st = ConcatForSetOperation(ctx); st != kOk) return st;
  Cell* end = nullptr;
  (void)InCheckedRoom(ctx, [&] { return GetScratchAtDataEnd(ctx, scratch, &end); });
  marks->inB = reinterpret_cast<int32_t*>(end);
  marks->common = reinterpret_cast<uint8_t*>(end + IntCells(elements));
  return MarkCommon(ctx, marks->shared, end + 2 * IntCells(elements) + 2, marks->common, marks->inB);
}

[[nodiscard]] StatusCode Union(EngineContext* ctx, int outputs) {
  const int64_t na = ElementCount(ctx, 1);
  const int64_t elements = na + ElementCount(ctx, 0);
  if (StatusCode st = CheckRoomFor(ctx, 4 * CellsOfTopValues(ctx, 2), elements, 6); st != kOk) return st;
  if (StatusCode st = ConcatForSetOperation(ctx); st != kOk) return st;
  if (StatusCode st = UniqueTop(ctx, outputs >= 2 ? 2 : 1); st != kOk) return st;
  if (outputs < 2) return kOk;
  // [i, u]: the positions from a go to ia, those from b (less a's count) to
  // ib; ib is pushed first so that the pushes end in output order.
  for (int which = outputs >= 3 ? 1 : 0; which >= 0; --which) {
    NumericView i;
    (void)ReadNumeric(ctx, 1 + (outputs >= 3 && which == 0 ? 1 : 0), &i);
    const auto inA = [na](double p) { return p <= static_cast<double>(na); };
    int64_t k = 0;
    for (int64_t r = 0; r < i.count; ++r) k += inA(RealElement(i, r)) == (which == 0) ? 1 : 0;
    double* out = nullptr;
    if (StatusCode st = PushRow(ctx, k, &out); st != kOk) return st;
    (void)ReadNumeric(ctx, 2 + (outputs >= 3 && which == 0 ? 1 : 0), &i);
    for (int64_t r = 0, w = 0; r < i.count; ++r) {
      const double p = RealElement(i, r);
      if (inA(p) == (which == 0)) out[w++] = which == 0 ? p : p - static_cast<double>(na);
    }
  }
  (void)RotateValues(ctx, outputs, 1);
  return DropArgsUnderResults(ctx, outputs, 1);
}

[[nodiscard]] StatusCode Intersect(EngineContext* ctx, int outputs) {
  Marks marks{};
  if (StatusCode st = MarkSharedValues(ctx, 2, &marks); st != kOk) return st;
  const int64_t n = marks.shared;
  int64_t k = 0;
  for (int64_t s = 0; s < n; ++s) k += marks.common[s];
  // [ia, ua, c]: ib, then the places in a, then the values.
  double* out = nullptr;
  if (outputs >= 3) {
    if (StatusCode st = PushRow(ctx, k, &out); st != kOk) return st;
    for (int64_t s = 0, w = 0; s < n; ++s)
      if (marks.common[s]) out[w++] = marks.inB[s] + 1;
  }
  if (outputs >= 2) {
    if (StatusCode st = PushRow(ctx, k, &out); st != kOk) return st;
    NumericView ia;
    (void)ReadNumeric(ctx, outputs + 1, &ia);
    for (int64_t s = 0, w = 0; s < n; ++s)
      if (marks.common[s]) out[w++] = RealElement(ia, s);
  }
  if (StatusCode st = PushMaskedElements(ctx, outputs, marks.common, n, false); st != kOk) return st;
  return DropArgsUnderResults(ctx, outputs, 3);
}

[[nodiscard]] StatusCode Setdiff(EngineContext* ctx, int outputs) {
  Marks marks{};
  if (StatusCode st = MarkSharedValues(ctx, 2, &marks); st != kOk) return st;
  const int64_t n = marks.shared;
  for (int64_t s = 0; s < n; ++s) marks.common[s] = !marks.common[s];
  if (outputs >= 2) {
    int64_t k = 0;
    for (int64_t s = 0; s < n; ++s) k += marks.common[s];
    double* out = nullptr;
    if (StatusCode st = PushRow(ctx, k, &out); st != kOk) return st;
    NumericView ia;
    (void)ReadNumeric(ctx, 3, &ia);
    for (int64_t s = 0, w = 0; s < n; ++s)
      if (marks.common[s]) out[w++] = RealElement(ia, s);
  }
  if (StatusCode st = PushMaskedElements(ctx, outputs, marks.common, n, true); st != kOk) return st;
  return DropArgsUnderResults(ctx, outputs, 3);
}

[[nodiscard]] StatusCode Setxor(EngineContext* ctx, int outputs) {
  const int64_t elements = ElementCount(ctx, 0) + ElementCount(ctx, 1);
  if (StatusCode st = CheckRoomFor(ctx, 24 * CellsOfTopValues(ctx, 2), 4 * elements, 24); st != kOk) return st;
  (void)InCheckedRoom(ctx, [&] { return DuplicateValues(ctx, 0, 2); });
  if (StatusCode st = Setdiff(ctx, 2); st != kOk) return st;  // [a, b, ia, da]
  (void)RotateValues(ctx, 4, 2);
  (void)RotateValues(ctx, 2, 1);
  if (StatusCode st = Setdiff(ctx, 2); st != kOk) return st;  // [ia, da, ib, db]
  (void)RotateValues(ctx, 3, 1);
  (void)RotateValues(ctx, 2, 1);
  if (StatusCode st = Union(ctx, 1); st != kOk) return st;  // [ia, ib, values]
  (void)RotateValues(ctx, 3, 1);
  (void)RotateValues(ctx, 2, 1);  // [ib, ia, values]
  return DropArgsUnderResults(ctx, outputs, 3 - outputs);
}

// ismember(a, b) of two lists or cell arrays of texts: b's texts are sorted
// and each of a's is looked up among them, n log m, where the set path sorts
// a's and b's texts together. Equal texts have the same code units, as the
// set path compares them. False, with nothing done, when either holds
// anything but texts.
bool IsmemberOfTexts(EngineContext* ctx, StatusCode* status) {
  const CompositeElementHeader* a = nullptr;
  const CompositeElementHeader* b = nullptr;
  int32_t na = 0, nb = 0;
  if (ReadStringElements(ctx, 1, &a, &na) != kOk || ReadStringElements(ctx, 0, &b, &nb) != kOk) return false;
  int nd = 2;
  int32_t dims[kMaxDims + 1] = {1, na};
  if (DescriptorAt(ctx, 1)->extra == kCellArray) {
    int64_t count = 0;
    int32_t fields = 0;
    CompositeElementHeader* item = nullptr;
    (void)GetCellArgInfo(ctx, 1, &nd, dims, &count, &fields, &item);
  }
  // The sorted texts and the merge's scratch, then the logical result.
  const int64_t scratch = 2 * int64_t{nb} + TextSortScratchCells(nb) + 2;
  if (StatusCode st = GetScratchAtDataEnd(ctx, scratch + ArrayPayloadCells(kUint8, nd, na) + 4, nullptr); st != kOk) {
    *status = st;
    return true;
  }
  Cell* work = nullptr;
  (void)InCheckedRoom(ctx, [&] { return GetScratchAtDataEnd(ctx, scratch, &work); });
  auto* texts = reinterpret_cast<TextAndPosition*>(work);
  CollectTexts(b, nb, texts);
  BreakPoll poll(ctx);
  MergeSortTexts(texts, reinterpret_cast<TextKey*>(work + 2 * int64_t{nb}), nb, false, &poll);
  if (poll.stopped()) {
    *status = kHalted;
    return true;
  }
  // The result goes above the texts, which stay where they are.
  uint8_t* out = nullptr;
  (void)InCheckedRoom(ctx, [&] { return PushLogicalArray(ctx, nd, dims, &out); });
  for (int32_t k = 0; k < na; ++k, a = NextElement(a)) {
    AskAheadOfWalk(a);
    TextAndPosition t{};
    CollectTexts(a, 1, &t);
    const TextAndPosition* at =
        std::lower_bound(texts, texts + nb, t,
                         [](const TextAndPosition& x, const TextAndPosition& y) { return CompareTexts(x, y) < 0; });
    out[k] = at != texts + nb && SameText(*at, t) ? 1 : 0;
    if (poll.Stop(1)) {
      PopValue(ctx);
      *status = kHalted;
      return true;
    }
  }
  *status = DropArgsUnderResults(ctx, 1, 2);
  return true;
}

[[nodiscard]] StatusCode Ismember(EngineContext* ctx) {
  int nd = 0;
  int32_t dims[kMaxDims + 1];
  int64_t count = 0;
  int32_t fields = 0;
  CompositeElementHeader* first = nullptr;
  const ValueDescriptor& d = *DescriptorAt(ctx, 1);
  const bool list = d.kind == kComposite && d.extra == kList;
  if (list || (IsListOrCellArg(ctx, 1) ? GetCellArgInfo(ctx, 1, &nd, dims, &count, &fields, &first)
                                       : GetArgDims(ctx, 1, &nd, dims, &count)) != kOk) {
    nd = 2;
    dims[0] = 1;
    dims[1] = static_cast<int32_t>(ElementCount(ctx, 1));
  }
  Marks marks{};
  if (StatusCode st = MarkSharedValues(ctx, 3, &marks); st != kOk) return st;
  // [j, i, ua, c]
  uint8_t* out = nullptr;
  if (StatusCode st = PushLogicalArray(ctx, nd, dims, &out); st != kOk) return st;
  NumericView j;
  (void)ReadNumeric(ctx, 4, &j);
  for (int64_t k = 0; k < j.count; ++k) out[k] = marks.common[static_cast<int64_t>(RealElement(j, k)) - 1];
  return DropArgsUnderResults(ctx, 1, 4);
}

}  // namespace

StatusCode sort(EngineContext* ctx, int nargin, int nargout) { return SortValues(ctx, nargin, nargout); }

StatusCode unique(EngineContext* ctx, int nargout) {
  if (nargout > 3) return kTooManyArgout;
  return UniqueTop(ctx, nargout < 1 ? 1 : nargout);
}

StatusCode CombineSets(EngineContext* ctx, char selector, int nargout) {
  const int outputs = nargout < 1 ? 1 : nargout;
  const int most = selector == 'd' ? 2 : selector == 'm' ? 1 : 3;
  if (!std::strchr("uidxm", selector)) return kNotSupported;
  if (outputs > most) return kTooManyArgout;
  // Texts are looked up where they lie: nothing changes the inputs.
  if (StatusCode st = kOk; selector == 'm' && IsmemberOfTexts(ctx, &st)) return st;
  // Each operation joins, reshapes and takes the unique values of its inputs
  // in steps that take their room one by one: it works on copies, so that a
  // step short of room leaves the inputs for the repeat.
  return RunOnCopiedArgs(ctx, 2, outputs, [&] {
    switch (selector) {
      case 'u':
        return Union(ctx, outputs);
      case 'i':
        return Intersect(ctx, outputs);
      case 'd':
        return Setdiff(ctx, outputs);
      case 'x':
        return Setxor(ctx, outputs);
      default:
        return Ismember(ctx);
    }
  });
}

// sort carries its input and output counts; unique and the set operations
// their output count; ismember none.
StatusCode SortingOpcode(EngineContext* ctx, const int16_t* ins) {
  switch (static_cast<Op>(ins[0])) {
    case Op::Sort:
      return sort(ctx, ins[1], ins[2]);
    case Op::Unique:
      return unique(ctx, ins[1]);
    case Op::Union:
      return CombineSets(ctx, 'u', ins[1]);
    case Op::Intersect:
      return CombineSets(ctx, 'i', ins[1]);
    case Op::Setdiff:
      return CombineSets(ctx, 'd', ins[1]);
    case Op::Setxor:
      return CombineSets(ctx, 'x', ins[1]);
    case Op::Ismember:
      return CombineSets(ctx, 'm', 1);
    default:
      return kNotSupported;
  }
}
