// Rearranging arrays without arithmetic beyond differences and products:
// diff, kron, the flips, rot90, diag, tril and triu, repmat, ndgrid and
// meshgrid. Lists, cells and structures are flipped, rotated and tiled through
// a table of their element positions, rearranged like an int32 array.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "corelib/arrays.h"
#include "corelib/corelib.h"
#include "engine/bytecode.h"
#include "engine/indexing.h"

namespace {

// Upper bound on the number of tile counts, source dimensions and grid inputs or outputs that
// repmat, ndgrid and meshgrid accept.
constexpr int kMaxTileDims = 16;
// Cap on any result's element count and on each of its dimensions, so that sizes fit the int32_t
// dimension arrays.
constexpr int64_t kMaxResultElements = INT32_MAX;

// Only composites whose subtype lies from kList through kStructArray take the position-table path;
// anything else must pass each builtin's own plain or boxed checks.
bool IsRearrangedComposite(const ValueDescriptor& d) {
  return IsComposite(d) && d.extra >= kList && d.extra <= kStructArray;
}

// Pops the k topmost values; used to discard grids already pushed when a later one fails.
void DropTop(EngineContext* ctx, int k) {
  for (int i = 0; i < k; ++i) PopValue(ctx);
}

// Every dimension past the stored ones counts as 1, so a 2x3 array has size 1 along dimension 2.
int32_t SizeAlong(const NumericView& v, int j) { return j < v.ndims ? static_cast<int32_t>(v.dims[j]) : 1; }

// A kernel pushes the rearranged array of the array at a position (the
// parameters were read before).
struct Kernel {
  // Positions count from the top of the stack, 0 being the top; each kernel shown pushes exactly
  // one array on success, which leaves the input one position deeper.
  virtual StatusCode Push(EngineContext* ctx, int position) = 0;

 protected:
  // Protected and non-virtual: kernels live in the caller's frame and are never destroyed through
  // a Kernel reference.
  ~Kernel() = default;
};

// With the rearranged position table on top and the nargin arguments under
// it, the composite argument `d` first: its elements gathered by the table
// take the arguments' place (a list stays a list).
[[nodiscard]] StatusCode GatherRearranged(EngineContext* ctx, int nargin, const ValueDescriptor& d) {
  int32_t fields = 0;
  // On failure the position table on top is popped, leaving the arguments in place.
  if (StatusCode st = GatherCompositeElements(ctx, nargin, &fields); st != kOk) {
    PopValue(ctx);
    return st;
  }
  (void)DropArgsUnderResults(ctx, 1, 1);
  // After the gathered value has replaced the table under it, a list source whose elements came
  // back as a cell array is reshaped on top so that the result keeps the list form.
  if (d.extra == kList && DescriptorAt(ctx, 0)->extra == kCellArray)
    if (StatusCode st = ReshapeTopCellArray(ctx, 0, nullptr); st != kOk) {
      PopValue(ctx);
      return st;
    }
  // The single result now replaces all nargin arguments, the composite and any order or count
  // inputs alike.
  return DropArgsUnderResults(ctx, 1, nargin);
}

// Runs a kernel on the value at position (the first of nargin inputs) and
// leaves its result in place of the inputs. A composite goes through its
// position table: the table is rearranged, the elements gathered by it, and a
// list stays a list.
[[nodiscard]] StatusCode RearrangeValue(EngineContext* ctx, int nargin, Kernel& kernel) {
  // Inputs are pushed in order, so the first of nargin inputs lies deepest, at nargin - 1.
  const int position = nargin - 1;
  // Copied so that the kind stays known after the pushes below change what lies at this position.
  const ValueDescriptor d = *DescriptorAt(ctx, position);
  if (!IsRearrangedComposite(d)) {
    if (StatusCode st = kernel.Push(ctx, position); st != kOk) return st;
    return DropArgsUnderResults(ctx, 1, nargin);
  }
  // For a composite an int32 table of element positions is pushed on top, and the kernel
  // rearranges that table, at position 0, instead of the composite.
  if (StatusCode st = BuildElementOffsetTable(ctx, position, false); st != kOk) return st;
  if (StatusCode st = kernel.Push(ctx, 0); st != kOk) {
    // Pops the table so the stack holds the arguments alone again.
    PopValue(ctx);
    return st;
  }
  (void)DropArgsUnderResults(ctx, 1, 1);
  // The rearranged table has replaced the original one under it; the gather applies it to the
  // composite.
  return GatherRearranged(ctx, nargin, d);
}

// An order or count given as a double; NaN and infinities reach the callers
// as they are, so that each can judge them before truncating.
[[nodiscard]] StatusCode ReadRealScalar(EngineContext* ctx, int position, double* x) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  // Only a real scalar of a plain matrix qualifies; a complex scalar or an array of any other size
  // is kWrongType.
  if (!IsPlainMatrix(d) || (d.kind & kComplex) || d.cells != 1) return kWrongType;
  *x = DataAt(ctx, position)->f;
  return kOk;
}

// Reverses every run along dimension d (0-based) of one part in place.
void FlipPart(uint8_t* data, int size, const DimensionSplit& s) {
  // Holds one element during a swap, so size must not exceed 8 bytes.
  uint8_t tmp[8];
  for (int64_t o = 0; o < s.outer; ++o)
    for (int64_t i = 0; i < s.inner; ++i) {
      // Element (o, a, i) lies at (o * length + a) * inner + i, so consecutive entries of one run
      // are inner elements apart.
      uint8_t* base = data + (o * s.length * s.inner + i) * size;
      // Swaps from both ends towards the middle: for length 4 the pairs are (0,3) and (1,2), and
      // the middle element of an odd run stays.
      for (int64_t a = 0, b = s.length - 1; a < b; ++a, --b) {
        std::memcpy(tmp, base + a * s.inner * size, size);
        std::memcpy(base + a * s.inner * size, base + b * s.inner * size, size);
        std::memcpy(base + b * s.inner * size, tmp, size);
      }
    }
}

// Flips the array at a position in place along d; never fails.
void FlipArrayInPlace(EngineContext* ctx, int position, int d) {
  ArrayKind kind;
  NumericView v;
  (void)ReadArrayKind(ctx, position, &kind, &v);
  // A single element along d, which covers any d past the stored dimensions, or an empty array
  // leaves nothing to flip.
  if (SizeAlong(v, d) <= 1 || v.count == 0) return;
  int32_t dims[kMaxDims];
  for (int j = 0; j < v.ndims; ++j) dims[j] = static_cast<int32_t>(v.dims[j]);
  DimensionSplit s;
  // SplitDimensions yields the outer count, the run length along d and the inner stride that
  // FlipPart walks.
  SplitDimensions(v.ndims, dims, &d, &s);
  // The argument's own data is flipped and then serves as the result.
  auto* data = const_cast<uint8_t*>(v.data);
  FlipPart(data, kind.size, s);
  // The imaginary part follows the real part, count elements further on, and is flipped the same
  // way.
  if (kind.complex) FlipPart(data + v.count * kind.size, kind.size, s);
}

// rot90 of every page; k is 1, 2 or 3.
struct RotateKernel final : Kernel {
  // Quarter turns, already reduced to 1, 2 or 3 by rot90.
  int k;
  StatusCode Push(EngineContext* ctx, int position) override {
    ArrayKind kind;
    NumericView v;
    if (!ReadArrayKind(ctx, position, &kind, &v)) return kWrongType;
    int32_t dims[kMaxDims];
    for (int j = 0; j < v.ndims; ++j) dims[j] = static_cast<int32_t>(v.dims[j]);
    // Pages are stored row by row: element (i, j) of page p lies at p * page + i * cols + j.
    const int64_t rows = dims[0], cols = dims[1];
    // Odd quarter turns exchange the first two dimensions; later dimensions and the page count
    // stay.
    if (k != 2) std::swap(dims[0], dims[1]);
    uint8_t* re = nullptr;
    uint8_t* im = nullptr;
    if (StatusCode st = PushArrayOfKind(ctx, kind, v.ndims, dims, &re, &im); st != kOk) return st;
    // The new array now sits on top, so the input is read again one position deeper.
    ReadNumeric(ctx, position + 1, &v);
    const int64_t page = rows * cols;
    const int parts = kind.complex ? 2 : 1;
    for (int part = 0; part < parts; ++part) {
      const uint8_t* from = v.data + part * v.count * kind.size;
      uint8_t* to = part == 0 ? re : im;
      // Pages are rotated one by one; page is nonzero because rot90 returns empty inputs
      // unchanged.
      for (int64_t p = 0; p * page < v.count; ++p)
        for (int64_t i = 0; i < rows; ++i)
          for (int64_t j = 0; j < cols; ++j) {
            int64_t at = 0;
            // For a 2x3 page and k = 1, element (0, 0) goes to (2, 0), offset 2 * 2 + 0 = 4: the
            // first row becomes the first column read upwards, and k = 3 turns the other way.
            if (k == 1) at = (cols - 1 - j) * rows + i;  // new (cols-1-j, i), rows columns
            if (k == 2) at = page - 1 - (i * cols + j);  // the page reversed
            if (k == 3) at = j * rows + (rows - 1 - i);  // new (j, rows-1-i)
            std::memcpy(to + (p * page + at) * kind.size, from + (p * page + i * cols + j) * kind.size, kind.size);
          }
    }
    return kOk;
  }
};

// Tiles the array by counts[j] along each dimension j (count 0 .. n-1).
struct TileKernel final : Kernel {
  // Number of counts; RepmatCounts always sets at least 2.
  int n;
  // Counts live in the caller's array, each between 0 and kMaxResultElements.
  const int64_t* counts;
  bool empty;  // some count below 1
  StatusCode Push(EngineContext* ctx, int position) override {
    ArrayKind kind;
    NumericView v;
    if (!ReadArrayKind(ctx, position, &kind, &v)) return kWrongType;
    if (v.ndims > kMaxTileDims) return kOutOfRangeArg;
    int32_t dims[kMaxDims];
    int32_t from[kMaxDims];
    // The result has as many dimensions as the larger of the count list and the source's
    // dimensions; a missing count or source size is 1.
    const int nd = std::max(n, v.ndims);
    int64_t total = 1;
    for (int j = 0; j < nd; ++j) {
      from[j] = SizeAlong(v, j);
      // Both factors are at most INT32_MAX, so the product fits int64_t before it is checked.
      const int64_t size = from[j] * (j < n ? counts[j] : 1);
      if (size > kMaxResultElements) return kObjTooLarge;
      dims[j] = static_cast<int32_t>(size);
      // The running product saturates just above the cap, so up to 16 factors cannot overflow
      // int64_t; a later size of 0 still brings it to 0.
      total = std::min<int64_t>(total * size, kMaxResultElements + 1);
    }
    // Any count below 1 gives a 0x0 array of the source kind whatever the other counts, though a
    // size past the cap was already rejected above.
    if (empty) {
      const int32_t zero[2] = {0, 0};
      uint8_t* re = nullptr;
      uint8_t* im = nullptr;
      return PushArrayOfKind(ctx, kind, 2, zero, &re, &im);
    }
    if (total > kMaxResultElements) return kObjTooLarge;
    uint8_t* re = nullptr;
    uint8_t* im = nullptr;
    if (StatusCode st = PushArrayOfKind(ctx, kind, nd, dims, &re, &im); st != kOk) return st;
    // A source empty along some dimension gives an empty result of the tiled shape with nothing to
    // copy.
    if (total == 0) return kOk;
    ReadNumeric(ctx, position + 1, &v);
    int64_t stride[kMaxDims];
    // Source strides, in the same row-by-row page layout as the result.
    StorageStrides(nd, from, stride);
    // Walking the result in storage order, the source subscript along j is
    // the result's modulo the source size: offset follows it.
    const int parts = kind.complex ? 2 : 1;
    for (int part = 0; part < parts; ++part) {
      const uint8_t* src = v.data + part * v.count * kind.size;
      uint8_t* out = part == 0 ? re : im;
      int32_t at[kMaxDims] = {};
      int32_t sub[kMaxDims] = {};
      int64_t offset = 0;
      for (int64_t e = 0; e < total; ++e) {
        std::memcpy(out + e * kind.size, src + offset * kind.size, kind.size);
        for (int w = 0; w < nd; ++w) {
          // Dimension 1 moves fastest, then 0, then 2 onward, matching StorageStrides and
          // NextInStorageOrder.
          const int j = w == 0 ? (nd > 1 ? 1 : 0) : w == 1 ? 0 : w;
          ++at[j];
          // For a 2x3 source tiled 1x2, at along dimension 1 runs 0..5 while sub and the offset
          // cycle 0, 1, 2, 0, 1, 2.
          if (++sub[j] == from[j]) {
            sub[j] = 0;
            offset -= stride[j] * (from[j] - 1);
          } else {
            offset += stride[j];
          }
          // The carry stops at the first dimension that has not wrapped.
          if (at[j] < dims[j]) break;
          // dims[j] is from[j] times a whole count, which is why the wraps coincide; sub[j] and
          // the offset were already reset above.
          at[j] = 0;
          // A wrap of at[j] always coincides with a wrap of sub[j].
        }
      }
    }
    return kOk;
  }
};

// The count inputs of repmat: an empty flag for any count below 1 (NaN and
// -Inf too), kObjTooLarge for a count whose tiles cannot exist.
[[nodiscard]] StatusCode JudgeCount(double x, int64_t* count, bool* empty) {
  // Written as !(x >= 1) so that NaN, which fails every comparison, counts as empty, as does 0.5.
  if (!(x >= 1)) {
    *empty = true;
    *count = 0;
    return kOk;
  }
  // Checked before truncating, so +Inf and values past the cap never reach the integer conversion.
  if (x > static_cast<double>(kMaxResultElements)) return kObjTooLarge;
  *count = TruncateToInt64(x);
  return kOk;
}

// Reads the counts of repmat(A, m, k) or repmat(A, v); empty is only ever set, never cleared, so
// one count below 1 empties the result, yet later counts are still judged and can still fail.
[[nodiscard]] StatusCode RepmatCounts(EngineContext* ctx, int nargin, int64_t* counts, int* n, bool* empty) {
  *empty = false;
  if (nargin == 3) {
    double m = 0, k = 0;
    // With three inputs m sits at position 1 and k on top at position 0.
    if (StatusCode st = ReadRealScalar(ctx, 1, &m); st != kOk) return st;
    if (StatusCode st = ReadRealScalar(ctx, 0, &k); st != kOk) return st;
    *n = 2;
    if (StatusCode st = JudgeCount(m, &counts[0], empty); st != kOk) return st;
    return JudgeCount(k, &counts[1], empty);
  }
  const ValueDescriptor& d = *DescriptorAt(ctx, 0);
  if (!IsPlainMatrix(d) || (d.kind & kComplex)) return kWrongType;
  const Cell* c = DataAt(ctx, 0);
  const int64_t k = d.cells;
  // An empty count vector or one longer than kMaxTileDims is kOutOfRangeArg.
  if (k == 0 || k > kMaxTileDims) return kOutOfRangeArg;
  *n = k == 1 ? 2 : static_cast<int>(k);
  for (int j = 0; j < *n; ++j)
    if (StatusCode st = JudgeCount(c[k == 1 ? 0 : j].f, &counts[j], empty); st != kOk) return st;
  return kOk;
}

// Grids: grid g of k inputs has the element s_g of input g at subscripts s.
[[nodiscard]] StatusCode PushGrid(EngineContext* ctx, int inputPosition, int g, int k, const int32_t* dims) {
  ArrayKind kind;
  NumericView v;
  (void)ReadArrayKind(ctx, inputPosition, &kind, &v);
  uint8_t* re = nullptr;
  uint8_t* im = nullptr;
  if (StatusCode st = PushArrayOfKind(ctx, kind, k, dims, &re, &im); st != kOk) return st;
  // The new grid sits on top, so the input is read again one position deeper.
  ReadNumeric(ctx, inputPosition + 1, &v);
  int64_t total = 1;
  // The caller has kept this product within the cap.
  for (int j = 0; j < k; ++j) total *= dims[j];
  if (total == 0) return kOk;
  int64_t stride[kMaxDims] = {};
  // With every other stride 0 the offset always equals at[g]; for inputs [1 2] and [5 6 7], grid 0
  // is the 2x3 array with rows 1 1 1 and 2 2 2.
  stride[g] = 1;  // only subscript g moves through the input
  const int parts = kind.complex ? 2 : 1;
  for (int part = 0; part < parts; ++part) {
    const uint8_t* src = v.data + part * v.count * kind.size;
    uint8_t* out = part == 0 ? re : im;
    int32_t at[kMaxDims] = {};
    int64_t offset = 0;
    int64_t e = 0;
    // The first element is copied before the first step, and NextInStorageOrder returns false
    // after the last, giving total copies.
    do {
      std::memcpy(out + e++ * kind.size, src + offset * kind.size, kind.size);
    } while (NextInStorageOrder(k, dims, at, stride, &offset));
  }
  return kOk;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers of the rearranging builtins.

bool ReadArrayKind(EngineContext* ctx, int position, ArrayKind* kind, NumericView* view) {
  // Fails for non-numeric values, leaving kind unset.
  if (!ReadNumeric(ctx, position, view)) return false;
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  // An empty complex array counts as real, so no imaginary part is allocated for it.
  kind->complex = IsComplexClass(view->cls) && view->count > 0;
  // Complex classes map to their real class; the imaginary half is tracked by complex alone.
  kind->cls = view->cls == kComplexDouble ? kDouble : view->cls == kComplexSingle ? kSingle : view->cls;
  // Subtype 0 marks a plain matrix; boxed arrays keep their extra, which PushArrayOfKind uses for
  // char and logical arrays.
  kind->subtype = IsPlainMatrix(d) ? 0 : d.extra;
  kind->size = ElementBytes(kind->cls);
  return true;
}

// Allocates an array of the same class and subtype and returns its parts as byte pointers; only
// the double and single branches can set an imaginary part, so im stays null for the rest.
StatusCode PushArrayOfKind(EngineContext* ctx, const ArrayKind& kind, int nd, const int32_t* dims, uint8_t** re,
                           uint8_t** im) {
  void* r = nullptr;
  void* i = nullptr;
  StatusCode st = kOk;
  // Class is tested before subtype, so a double or single array is allocated as such whatever its
  // subtype; integer classes pass the bits of cls through as they are.
  if (kind.cls == kDouble)
    st = PushDoubleArray(ctx, nd, dims, reinterpret_cast<double**>(&r),
                         kind.complex ? reinterpret_cast<double**>(&i) : nullptr);
  else if (kind.cls == kSingle)
    st = PushSingleArray(ctx, nd, dims, reinterpret_cast<float**>(&r),
                         kind.complex ? reinterpret_cast<float**>(&i) : nullptr);
  else if (kind.subtype == kCharArray)
    st = PushCharArray(ctx, nd, dims, reinterpret_cast<uint16_t**>(&r));
  else if (kind.subtype == kLogicalArray)
    st = PushLogicalArray(ctx, nd, dims, reinterpret_cast<uint8_t**>(&r));
  else
    st = PushIntegerArray(ctx, nd, dims, static_cast<int>(kind.cls & 0x7F), (kind.cls & 0x80) != 0, &r);
  *re = static_cast<uint8_t*>(r);
  *im = static_cast<uint8_t*>(i);
  return st;
}

// Elements lie row by row within each page: dimension 1 has stride 1, dimension 0 stride dims[1],
// each later one the product of all before it; dims 2x3x4 give strides 3, 1 and 6.
void StorageStrides(int nd, const int32_t* dims, int64_t* stride) {
  if (nd < 2) {
    stride[0] = 1;
    return;
  }
  stride[1] = 1;
  stride[0] = dims[1];
  // The page size is formed in int64_t so the product of two int32 sizes cannot overflow.
  int64_t s = int64_t{dims[0]} * dims[1];
  for (int j = 2; j < nd; ++j) {
    stride[j] = s;
    s *= dims[j];
  }
}

// Steps at to the next element in storage order and keeps offset equal to the sum of at[j] *
// stride[j]; returns false once every subscript has wrapped to 0, with the offset back at 0.
bool NextInStorageOrder(int nd, const int32_t* dims, int32_t* at, const int64_t* stride, int64_t* offset) {
  for (int w = 0; w < nd; ++w) {
    // A one-dimensional walk uses dimension 0 only.
    const int j = nd < 2 ? 0 : w == 0 ? 1 : w == 1 ? 0 : w;
    *offset += stride[j];
    if (++at[j] < dims[j]) return true;
    *offset -= stride[j] * dims[j];
    at[j] = 0;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The builtins.

StatusCode diff(EngineContext* ctx, int nargin) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  // -1 leaves the choice of dimension to SplitDimensions.
  int dim = -1;
  // In diff(X, order, dim) dim is on top, order below it and X deepest.
  if (nargin == 3) {
    int32_t k = 0;
    if (StatusCode st = GetIntegerScalarArg(ctx, 0, &k); st != kOk) return ReportedStatus(st);
    if (k < 1) return kBadDim;
    dim = k - 1;
  }
  double order = 1;
  if (nargin >= 2) {
    const int p = nargin - 2;
    int nd = 0;
    int32_t dims[kMaxDims];
    int64_t count = 0;
    double* re = nullptr;
    if (StatusCode st = GetDoubleArrayArg(ctx, p, &nd, dims, &count, &re, nullptr); st != kOk)
      return ReportedStatus(st);
    // An empty order keeps the default 1; more than one element is kBadSize.
    if (count > 1) return kBadSize;
    if (count == 1) order = std::trunc(re[0]);
    // Fractional orders truncate, 2.9 acting as 2; NaN and negative orders are kOutOfRangeArg.
    if (std::isnan(order) || order < 0) return kOutOfRangeArg;
  }
  int nd = 0;
  int32_t dims[kMaxDims];
  int64_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  const ValueDescriptor& x = *DescriptorAt(ctx, nargin - 1);
  if (!IsPlainMatrix(x) && !(IsBoxedArray(x) && x.extra == kNumericArray)) return kWrongType;
  if (StatusCode st = GetDoubleArrayArg(ctx, nargin - 1, &nd, dims, &count, &re, &im); st != kOk)
    return ReportedStatus(st);
  DimensionSplit s{1, 1, 1};
  int d = dim;
  // With no dim given SplitDimensions picks d; a dim past the stored dimensions leaves s at all
  // ones, a run length of 1.
  if (d < nd || d < 0) SplitDimensions(nd, dims, &d, &s);
  const double length = d < nd ? dims[d] : 1;
  // An order at least the length gives an empty matrix: a 3-element vector with order 3 has no
  // differences left.
  if (order >= length) {
    if (StatusCode st = PushEmptyMatrix(ctx); st != kOk) return st;
    return DropArgsUnderResults(ctx, 1, nargin);
  }
  // Order 0 returns X itself; only the order and dim inputs above it are dropped.
  if (order == 0) return DropArgsUnderResults(ctx, 0, nargin - 1);
  const auto n = static_cast<int64_t>(order);
  int32_t shape[kMaxDims];
  std::copy(dims, dims + nd, shape);
  // Here d < nd: a d past the stored dimensions has length 1, and every order of 1 or more was
  // handled above.
  shape[d] -= static_cast<int32_t>(n);
  double* out = nullptr;
  double* outIm = nullptr;
  if (StatusCode st = PushDoubleArray(ctx, nd, shape, &out, im ? &outIm : nullptr); st != kOk) return st;
  (void)GetDoubleArrayArg(ctx, nargin, &nd, dims, &count, &re, &im);
  const int64_t kept = s.length - n;
  for (double* part : {re, im}) {
    if (part == nullptr) continue;
    double* to = part == re ? out : outIm;
    for (int64_t o = 0; o < s.outer; ++o)
      for (int64_t i = 0; i < s.inner; ++i) {
        double* col = part + o * s.length * s.inner + i;
        // Each pass overwrites X's own run in increasing k, so col[k+1] still holds the previous
        // pass: [1 4 9 16] becomes [3 5 7 16], then [2 2 7 16], and the first kept = 2 entries are
        // stored.
        for (int64_t pass = 1; pass <= n; ++pass)
          for (int64_t k = 0; k + pass < s.length; ++k) col[k * s.inner] = col[(k + 1) * s.inner] - col[k * s.inner];
        // The result holds kept entries per run with the same outer and inner layout.
        for (int64_t k = 0; k < kept; ++k) to[(o * kept + k) * s.inner + i] = col[k * s.inner];
      }
  }
  return DropArgsUnderResults(ctx, 1, nargin);
}

StatusCode kron(EngineContext* ctx) {
  // In kron(A, B), A is at position 1 and B on top.
  int32_t am = 0, an = 0, bm = 0, bn = 0;
  double *ar = nullptr, *ai = nullptr, *br = nullptr, *bi = nullptr;
  if (StatusCode st = GetDoubleMatrixArg(ctx, 1, &am, &an, &ar, &ai); st != kOk) return ReportedStatus(st);
  if (StatusCode st = GetDoubleMatrixArg(ctx, 0, &bm, &bn, &br, &bi); st != kOk) return ReportedStatus(st);
  const int64_t rows = int64_t{am} * bm, cols = int64_t{an} * bn;
  // Each side and the element count are checked in 64 bits before narrowing to int32.
  if (rows > kMaxResultElements || cols > kMaxResultElements || rows * cols > kMaxResultElements) return kObjTooLarge;
  // An empty result gets no imaginary part even if an input is complex.
  const bool complex = (ai || bi) && rows * cols > 0;
  double* re = nullptr;
  double* im = nullptr;
  if (StatusCode st =
          PushDoubleMatrix(ctx, static_cast<int32_t>(rows), static_cast<int32_t>(cols), &re, complex ? &im : nullptr);
      st != kOk)
    return st;
  (void)GetDoubleMatrixArg(ctx, 2, &am, &an, &ar, &ai);
  (void)GetDoubleMatrixArg(ctx, 1, &bm, &bn, &br, &bi);
  // The inputs were read again at positions 2 and 1 since the result is on top; all matrices are
  // indexed row by row.
  for (int64_t r = 0; r < am; ++r)
    for (int64_t j = 0; j < an; ++j) {
      const double xr = ar[r * an + j], xi = ai ? ai[r * an + j] : 0;
      for (int64_t i = 0; i < bm; ++i)
        for (int64_t k = 0; k < bn; ++k) {
          const double yr = br[i * bn + k], yi = bi ? bi[i * bn + k] : 0;
          // Entry (i, k) of the block for A(r, j) goes to row r * bm + i, column j * bn + k; with
          // A 2x2 and B 2x3, r = 1, j = 0, i = 1, k = 2 lands at 3 * 6 + 2 = 20.
          const int64_t at = (r * bm + i) * cols + j * bn + k;
          re[at] = complex ? xr * yr - xi * yi : xr * yr;
          if (complex) im[at] = xr * yi + xi * yr;
        }
    }
  return DropArgsUnderResults(ctx, 1, 2);
}

StatusCode FlipAlongDimension(EngineContext* ctx, int flag) {
  // flag 0 is flipdim(X, k) with two inputs; 1 flips along dimension 0 and 2 along dimension 1,
  // each with one input.
  const int nargin = flag == 0 ? 2 : 1;
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  int d = flag == 1 ? 0 : 1;
  if (flag == 0) {
    int32_t k = 0;
    if (StatusCode st = GetIntegerScalarArg(ctx, 0, &k); st != kOk) return ReportedStatus(st);
    if (k < 1) return kBadDim;
    d = k - 1;
  }
  const int position = nargin - 1;
  const ValueDescriptor v = *DescriptorAt(ctx, position);
  if (IsRearrangedComposite(v)) {
    if (StatusCode st = BuildElementOffsetTable(ctx, position, false); st != kOk) return st;
    // The position table is flipped on top and then used to gather the elements.
    FlipArrayInPlace(ctx, 0, d);
    return GatherRearranged(ctx, nargin, v);
  }
  // Other composites are kWrongType.
  if (!IsPlainMatrix(v) && !IsBoxedArray(v)) return kWrongType;
  FlipArrayInPlace(ctx, position, d);
  // X was flipped in place and is the result; only the dimension input, if any, is dropped.
  return DropArgsUnderResults(ctx, 0, nargin - 1);
}

StatusCode rot90(EngineContext* ctx, int nargin) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  const ValueDescriptor& v = *DescriptorAt(ctx, nargin - 1);
  if (!IsRearrangedComposite(v) && !IsPlainMatrix(v) && !IsBoxedArray(v)) return kWrongType;
  int64_t count = 0;
  // The element count is read for any input, composites included, so empty ones return unchanged.
  if (StatusCode st = GetArgDims(ctx, nargin - 1, nullptr, nullptr, &count); st != kOk) return ReportedStatus(st);
  int32_t k = 1;
  if (nargin == 2)
    if (StatusCode st = GetIntegerScalarArg(ctx, 0, &k); st != kOk) return ReportedStatus(st);
  // C++ % keeps the dividend's sign, so -1 % 4 is -1; adding 4 and reducing again maps -1 to 3 and
  // 5 to 1.
  k = ((k % 4) + 4) % 4;
  // Empty inputs and whole turns leave the input as the result.
  if (count == 0 || k == 0) return DropArgsUnderResults(ctx, 0, nargin - 1);
  RotateKernel kernel;
  kernel.k = k;
  return RearrangeValue(ctx, nargin, kernel);
}

StatusCode diag(EngineContext* ctx, int nargin) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  int32_t k = 0;
  if (nargin == 2)
    if (StatusCode st = GetIntegerScalarArg(ctx, 0, &k); st != kOk) return ReportedStatus(st);
  ArrayKind kind;
  NumericView v;
  if (!ReadArrayKind(ctx, nargin - 1, &kind, &v)) return kWrongType;
  // An empty input is returned unchanged; only 2-D inputs go further.
  if (v.count == 0) return DropArgsUnderResults(ctx, 0, nargin - 1);
  if (v.ndims > 2) return kBadDim;
  const int64_t rows = v.dims[0], cols = v.dims[1];
  uint8_t* re = nullptr;
  uint8_t* im = nullptr;
  const int parts = kind.complex ? 2 : 1;
  // A vector, including a 1x1 scalar, becomes a square matrix carrying it on diagonal k.
  if (rows == 1 || cols == 1) {
    // n grows by |k| so the shifted diagonal fits: [a b] with k = 1 gives a 3x3 matrix with a at
    // (0, 1), offset 1, and b at (1, 2), offset 5.
    const int64_t n = v.count + std::abs(int64_t{k});
    if (n * n > kMaxResultElements) return kObjTooLarge;
    const int32_t dims[2] = {static_cast<int32_t>(n), static_cast<int32_t>(n)};
    if (StatusCode st = PushArrayOfKind(ctx, kind, 2, dims, &re, &im); st != kOk) return st;
    ReadNumeric(ctx, nargin, &v);
    // Everything off the diagonal is zero.
    std::memset(re, 0, n * n * kind.size);
    if (im) std::memset(im, 0, n * n * kind.size);
    for (int part = 0; part < parts; ++part)
      for (int64_t i = 0; i < v.count; ++i) {
        const int64_t at = k >= 0 ? i * n + i + k : (i - k) * n + i;
        std::memcpy((part ? im : re) + at * kind.size, v.data + (part * v.count + i) * kind.size, kind.size);
      }
    return DropArgsUnderResults(ctx, 1, nargin);
  }
  int64_t length = 0, r0 = 0, c0 = 0;
  // A matrix yields diagonal k as a column starting at (r0, c0): for 3x4, k = 1 gives 3 entries
  // from (0, 1), k = -2 one entry at (2, 0), and a k outside the matrix gives 0x1.
  if (k >= 0 && k < cols) {
    length = std::min(cols - k, rows);
    c0 = k;
  } else if (k < 0 && -int64_t{k} < rows) {
    length = std::min(rows + k, cols);
    r0 = -int64_t{k};
  }
  const int32_t dims[2] = {static_cast<int32_t>(length), 1};
  if (StatusCode st = PushArrayOfKind(ctx, kind, 2, dims, &re, &im); st != kOk) return st;
  ReadNumeric(ctx, nargin, &v);
  for (int part = 0; part < parts && length > 0; ++part)
    for (int64_t i = 0; i < length; ++i)
      std::memcpy((part ? im : re) + i * kind.size, v.data + (part * v.count + (r0 + i) * cols + c0 + i) * kind.size,
                  kind.size);
  return DropArgsUnderResults(ctx, 1, nargin);
}

StatusCode TriangularPart(EngineContext* ctx, bool upper, int nargin) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  int32_t k = 0;
  if (nargin == 2)
    if (StatusCode st = GetIntegerScalarArg(ctx, 0, &k); st != kOk) return ReportedStatus(st);
  ArrayKind kind;
  NumericView v;
  if (!ReadArrayKind(ctx, nargin - 1, &kind, &v)) return kWrongType;
  // More than two dimensions is kWrongType for doubles and kBadDim otherwise.
  if (v.ndims > 2) return kind.cls == kDouble ? kWrongType : kBadDim;
  const int64_t rows = v.dims[0], cols = v.dims[1];
  // Zeroes are written into the argument itself, which is then the result.
  auto* data = const_cast<uint8_t*>(v.data);
  for (int part = 0; part < (kind.complex ? 2 : 1); ++part)
    for (int64_t i = 0; i < rows; ++i) {
      // tril clears the columns above i + k, triu those below it.
      const int64_t edge = i + k;
      // For 3x3 and k = 0, tril clears columns 1..2 of row 0 and nothing of row 2; triu clears
      // columns 0..1 of row 2 and nothing of row 0.
      const int64_t from = upper ? 0 : std::max<int64_t>(0, edge + 1);
      const int64_t to = upper ? std::min<int64_t>(cols, std::max<int64_t>(0, edge)) : cols;
      if (from < to) std::memset(data + (part * v.count + i * cols + from) * kind.size, 0, (to - from) * kind.size);
    }
  return DropArgsUnderResults(ctx, 0, nargin - 1);
}

StatusCode repmat(EngineContext* ctx, int nargin) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  const ValueDescriptor v = *DescriptorAt(ctx, nargin - 1);
  if (!IsRearrangedComposite(v) && !IsPlainMatrix(v) && !IsBoxedArray(v)) return kWrongType;
  int64_t counts[kMaxTileDims];
  int n = 0;
  bool empty = false;
  if (StatusCode st = RepmatCounts(ctx, nargin, counts, &n, &empty); st != kOk) return st;
  // An empty tiling of a composite skips the table: lists and cell arrays give an empty list,
  // other table-path composites an empty structure value.
  if (empty && IsRearrangedComposite(v)) {
    const StatusCode st = v.extra == kList || v.extra == kCellArray
                              ? MakeListFromValues(ctx, 0, false, nullptr, 0)
                              : PushValue(ctx, kComposite, 0, kStruct, Room::kStrict, nullptr);
    if (st != kOk) return st;
    return DropArgsUnderResults(ctx, 1, nargin);
  }
  // The kernel reads counts from this frame's array for the length of the call.
  TileKernel kernel;
  kernel.n = n;
  kernel.counts = counts;
  kernel.empty = empty;
  return RearrangeValue(ctx, nargin, kernel);
}

StatusCode BuildGridArrays(EngineContext* ctx, bool mesh, int nargin, int nargout) {
  // Both counts are limited to kMaxTileDims before any input is read.
  if (nargin > kMaxTileDims || nargout > kMaxTileDims) return kOutOfRangeArg;
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  // meshgrid always makes two grids; ndgrid makes one per input, or per requested output when that
  // is more, and a single input serves every grid.
  const int grids = mesh ? 2 : std::max(nargout, nargin == 1 ? 1 : nargin);
  // With several inputs ndgrid cannot return more outputs than inputs.
  if (!mesh && nargin > 1 && nargout > nargin) return kTooManyArgout;
  // At least one output is built even when nargout is 0.
  const int outputs = std::max(1, std::min(nargout, grids));
  // Input g of the grids, by position: with one input every grid reads it;
  // meshgrid builds its grids for (y, x).
  const int k = nargin == 1 ? grids : nargin;
  auto positionOf = [&](int g) {
    if (nargin == 1) return 0;
    if (mesh) return g;  // (x, y) exchanged: grid 0 reads y on top
    // ndgrid's grid g reads argument g, which lies at nargin - 1 - g.
    return nargin - 1 - g;
  };
  int32_t dims[kMaxDims];
  int64_t total = 1;
  for (int g = 0; g < k; ++g) {
    NumericView v;
    // Each input counts as a vector: only its element count sets its grid dimension.
    if (!ReadNumeric(ctx, positionOf(g), &v)) return kWrongType;
    if (v.count > kMaxResultElements) return kObjTooLarge;
    dims[g] = static_cast<int32_t>(v.count);
    // The product saturates just above the cap as in TileKernel.
    total = std::min<int64_t>(total * v.count, kMaxResultElements + 1);
  }
  if (total > kMaxResultElements) return kObjTooLarge;
  const int nd = std::max(k, 2);
  // A single grid is a column of the input's count.
  if (k < 2) dims[1] = 1;
  // The first output ends on top: ndgrid's output j is grid j; meshgrid's X
  // is its second grid, Y its first.
  for (int o = outputs - 1; o >= 0; --o) {
    // For meshgrid([1 2 3], [4 5]) dims are {2, 3}, and X, grid 1, has every row equal to 1 2 3.
    const int g = mesh ? 1 - o : o;
    // Each grid already pushed moves every input one position deeper.
    const int pushed = outputs - 1 - o;
    if (StatusCode st = PushGrid(ctx, positionOf(g) + pushed, g, nd, dims); st != kOk) {
      // A failure drops the grids already pushed, leaving the inputs.
      DropTop(ctx, pushed);
      return st;
    }
  }
  // The grids replace all nargin inputs.
  return DropArgsUnderResults(ctx, outputs, nargin);
}

// ---------------------------------------------------------------------------
// Opcode handlers: ins[1] holds the input count, ins[2] the output count.

StatusCode RearrangeOpcode(EngineContext* ctx, const int16_t* ins) {
  switch (static_cast<Op>(ins[0])) {
    case Op::Diff:
      return diff(ctx, ins[1]);
    case Op::Kron:
      return kron(ctx);
    case Op::Flipdim:
      return FlipAlongDimension(ctx, 0);
    case Op::Flipud:
      return FlipAlongDimension(ctx, 1);
    case Op::Fliplr:
      return FlipAlongDimension(ctx, 2);
    case Op::Rot90:
      return rot90(ctx, ins[1]);
    case Op::Diag:
      return diag(ctx, ins[1]);
    case Op::Tril:
      return TriangularPart(ctx, false, ins[1]);
    case Op::Triu:
      return TriangularPart(ctx, true, ins[1]);
    case Op::Repmat:
      return repmat(ctx, ins[1]);
    case Op::Ndgrid:
      return BuildGridArrays(ctx, false, ins[1], ins[2]);
    // Any opcode not listed above is handled as meshgrid.
    default:
      return BuildGridArrays(ctx, true, ins[1], ins[2]);
  }
}
