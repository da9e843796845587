// The "!quaternion" library: arrays of w + x i + y j + z k as native objects,
// their constructor, conversions, text forms, indexing, and the core builtins
// applied to each of the four components.
#include "numeric/quaternion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "engine/builtinsupport.h"
#include "engine/bytecode.h"
#include "engine/values/textformat.h"
#include "engine/values/valuestack.h"
#include "numeric/coreoperators.h"
#include "numeric/numeric.h"
#include "numeric/quaternionmath.h"

namespace numeric {

namespace {

// The core's array functions, which rearrange a quaternion's parts.
StatusCode transpose(EngineContext* ctx) { return CallCoreOperator<&CoreOperators::transpose>(ctx); }
// Each wrapper here only forwards its integer flags and counts to the matching CoreOperators
// member through CallCoreOperator; RunComponentBuiltin chooses among them.
StatusCode rot90(EngineContext* ctx, int nargin) { return CallCoreOperator<&CoreOperators::rot90>(ctx, nargin); }
StatusCode FlipAlongDimension(EngineContext* ctx, int flag) {
  return CallCoreOperator<&CoreOperators::flipAlongDimension>(ctx, flag);
}
StatusCode PermuteDimensions(EngineContext* ctx, int inverse) {
  return CallCoreOperator<&CoreOperators::permuteDimensions>(ctx, inverse);
}
StatusCode repmat(EngineContext* ctx, int nargin) { return CallCoreOperator<&CoreOperators::repmat>(ctx, nargin); }
StatusCode AccumulateAlongDimension(EngineContext* ctx, int product, int nargin) {
  return CallCoreOperator<&CoreOperators::accumulateAlongDimension>(ctx, product, nargin);
}
StatusCode diff(EngineContext* ctx, int nargin) { return CallCoreOperator<&CoreOperators::diff>(ctx, nargin); }
StatusCode ReduceAlongDimension(EngineContext* ctx, char selector, int nargin) {
  return CallCoreOperator<&CoreOperators::reduceAlongDimension>(ctx, selector, nargin);
}
StatusCode ReshapeValue(EngineContext* ctx, int n) { return CallCoreOperator<&CoreOperators::reshapeValue>(ctx, n); }
StatusCode ConcatenateValues(EngineContext* ctx, int n, int dimension) {
  return CallCoreOperator<&CoreOperators::concatenateValues>(ctx, n, dimension);
}

// Gives the payload's 32-bit header words: ndims, numel, the offset of the data in Cells, the
// dims, then zeros up to 2 * offset words. The four planes w, x, y, z, of numel doubles each,
// follow at that offset.
int32_t* Words(void* payload) { return static_cast<int32_t*>(payload); }

// Drops the top k values: the partial work of a step that failed.
void Pop(EngineContext* ctx, int k) { (void)DropArgsUnderResults(ctx, 0, k); }

// Drops whatever lies above the mark: a failing builtin may or may not have
// taken its operands, the mark is right either way.
void Unwind(EngineContext* ctx, int32_t mark) {
  while (ctx->descLength > mark) PopValue(ctx);
}

}  // namespace

// Pushes a quaternion array and returns pointers to its four planes, which are not written here.
// Null dims means 1 x 1. A single dimension is padded with a trailing 1, and trailing 1s past the
// second dimension are dropped, so 3 x 4 x 1 is stored as 3 x 4. Any negative dimension gives
// kBadArg, and numel is capped at a quarter of kMaxFloatArrayElements because each element takes
// four doubles.
StatusCode AllocateQuaternionArray(EngineContext* ctx, int ndims, const int32_t* dims, double** w, double** x,
                                   double** y, double** z) {
  int32_t d[kMaxDims] = {1, 1};
  int n = 2;
  if (dims != nullptr) {
    if (ndims < 1 || ndims > kMaxDims) return kBadArg;
    n = std::max(ndims, 2);
    for (int k = 0; k < ndims; ++k) d[k] = dims[k];
  }
  while (n > 2 && d[n - 1] == 1) --n;
  int64_t numel = 1;
  for (int k = 0; k < n; ++k) {
    if (d[k] < 0) return kBadArg;
    numel *= d[k];
    // Testing after each factor ends the loop as soon as the running product passes the limit.
    if (numel > kMaxFloatArrayElements / 4) return kObjTooLarge;
  }
  const int32_t offset = QuaternionDataOffset(n);
  void* payload = nullptr;
  // The size is the header's offset Cells at 8 bytes each, plus 32 bytes (four doubles) per
  // element; GetQuaternionArg checks the same sum.
  if (StatusCode st = PushNativeObject(ctx, int64_t{offset} * 8 + 32 * numel, &payload); st != kOk) return st;
  int32_t* words = Words(payload);
  words[0] = n;
  words[1] = static_cast<int32_t>(numel);
  words[2] = offset;
  for (int k = 0; k < n; ++k) words[3 + k] = d[k];
  // Zeroing the gap gives the header's unused words between the dims and the data a fixed value.
  for (int k = 3 + n; k < 2 * offset; ++k) words[k] = 0;
  double* planes = reinterpret_cast<double*>(static_cast<Cell*>(payload) + offset);
  if (w) *w = planes;
  if (x) *x = planes + numel;
  if (y) *y = planes + 2 * numel;
  if (z) *z = planes + 3 * numel;
  return kOk;
}

StatusCode GetQuaternionArg(EngineContext* ctx, int position, int* ndims, int32_t* dims, int64_t* numel, double** w,
                            double** x, double** y, double** z) {
  int64_t bytes = 0;
  void* payload = nullptr;
  // Reads the native object at position and accepts it only if its header matches this layout and
  // fits within the payload's byte count. Any mismatch returns kWrongTypeInternal, so callers also
  // use this as a plain type test. Every output pointer may be null.
  if (GetNativeObjectArg(ctx, position, &bytes, &payload) != kOk) return kWrongTypeInternal;
  // The first header words must exist before they are read.
  if (bytes < 16) return kWrongTypeInternal;
  const int32_t* words = Words(payload);
  const int n = words[0];
  const int64_t count = words[1];
  const int32_t offset = words[2];
  if (n < 2 || n > kMaxDims || count < 0 || offset != QuaternionDataOffset(n) ||
      int64_t{offset} * 8 + 32 * count > bytes)
    return kWrongTypeInternal;
  if (ndims) *ndims = n;
  if (dims)
    for (int k = 0; k < n; ++k) dims[k] = words[3 + k];
  if (numel) *numel = count;
  double* planes = reinterpret_cast<double*>(static_cast<Cell*>(payload) + offset);
  if (w) *w = planes;
  if (x) *x = planes + count;
  if (y) *y = planes + 2 * count;
  if (z) *z = planes + 3 * count;
  return kOk;
}

// Replaces the argument on top with its four components as double arrays, z on top. A quaternion
// is copied plane by plane. A double array is kept as w, three zero arrays of its shape are pushed
// above it, and any imaginary part is dropped.
StatusCode SplitQuaternion(EngineContext* ctx) {
  int nd = 0;
  int32_t dims[kMaxDims];
  int64_t n = 0;
  if (GetQuaternionArg(ctx, 0, &nd, dims, &n, nullptr, nullptr, nullptr, nullptr) == kOk) {
    for (int c = 0; c < 4; ++c) {
      double* out = nullptr;
      // Each push moves the quaternion one deeper, to position c + 1, so its planes are re-read
      // after the push. On failure, the c arrays already pushed are removed.
      if (StatusCode st = PushDoubleArray(ctx, nd, dims, &out, nullptr); st != kOk) {
        Pop(ctx, c);
        return st;
      }
      double* p[4];
      (void)GetQuaternionArg(ctx, c + 1, nullptr, nullptr, nullptr, &p[0], &p[1], &p[2], &p[3]);
      if (n > 0) std::memcpy(out, p[c], sizeof(double) * n);
    }
    // Removes the quaternion from under the four new arrays.
    return DropArgsUnderResults(ctx, 4, 1);
  }
  double *re = nullptr, *im = nullptr;
  if (GetDoubleArrayArg(ctx, 0, &nd, dims, &n, &re, &im) != kOk) return kWrongTypeInternal;
  for (int c = 1; c < 4; ++c) {
    double* out = nullptr;
    if (StatusCode st = PushDoubleArray(ctx, nd, dims, &out, nullptr); st != kOk) {
      // At component c, only c - 1 zero arrays are on the stack.
      Pop(ctx, c - 1);
      return st;
    }
    std::fill(out, out + n, 0.0);
  }
  // A complex input is brought to the top so its imaginary part can be dropped, then put back
  // under the three zero arrays. If dropping fails, the rotation is undone and the zero arrays are
  // popped, leaving the input in place.
  if (im != nullptr) {
    (void)RotateValues(ctx, 4, 1);
    if (StatusCode st = DropImaginaryPart(ctx); st != kOk) {
      (void)RotateValues(ctx, 4, 3);
      Pop(ctx, 3);
      return st;
    }
    (void)RotateValues(ctx, 4, 3);
  }
  return kOk;
}

namespace {

// ---------------------------------------------------------------------------
// Reading arguments.

// A quaternion, or a double array standing for one with a zero vector part
// (x, y and z null then).
struct Operand {
  int ndims = 2;
  int32_t dims[kMaxDims] = {};
  int64_t numel = 0;
  // Holds the w, x, y, z planes; a double array sets only p[0].
  double* p[4] = {};
  bool quaternion = false;

  // A null plane reads as 0, and a one-element operand returns element 0 for any i; this is how
  // scalars broadcast against arrays.
  double At(int c, int64_t i) const { return p[c] == nullptr ? 0.0 : p[c][numel == 1 ? 0 : i]; }
  Quat Element(int64_t i) const { return {At(0, i), At(1, i), At(2, i), At(3, i)}; }
};

// Reads a quaternion, or else a double array as w alone, ignoring a complex array's imaginary
// part. Anything else gives kWrongTypeInternal.
[[nodiscard]] StatusCode ReadOperand(EngineContext* ctx, int position, Operand* o) {
  *o = Operand{};
  if (GetQuaternionArg(ctx, position, &o->ndims, o->dims, &o->numel, &o->p[0], &o->p[1], &o->p[2], &o->p[3]) == kOk) {
    o->quaternion = true;
    return kOk;
  }
  double* im = nullptr;
  if (GetDoubleArrayArg(ctx, position, &o->ndims, o->dims, &o->numel, &o->p[0], &im) == kOk) return kOk;
  return kWrongTypeInternal;
}

bool SameDims(int na, const int32_t* a, int nb, const int32_t* b) {
  if (na != nb) return false;
  for (int k = 0; k < na; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

// Like ReadOperand but accepts only a quaternion; the quaternion flag is set even when the read
// fails.
[[nodiscard]] StatusCode ReadQuaternion(EngineContext* ctx, int position, Operand* o) {
  *o = Operand{};
  o->quaternion = true;
  return GetQuaternionArg(ctx, position, &o->ndims, o->dims, &o->numel, &o->p[0], &o->p[1], &o->p[2], &o->p[3]);
}

// userData carries a one-character selector in the pointer value itself.
char Selector(void* userData) { return static_cast<char>(reinterpret_cast<intptr_t>(userData)); }

// Pushes a quaternion of o's dims filled by f(element index), reading o again
// after the push (the push may not move it, but the pointers are re-read).
template <typename F>
[[nodiscard]] StatusCode PushQuaternionOf(EngineContext* ctx, int ndims, const int32_t* dims, int64_t numel, F f) {
  double* p[4];
  if (StatusCode st = AllocateQuaternionArray(ctx, ndims, dims, &p[0], &p[1], &p[2], &p[3]); st != kOk) return st;
  for (int64_t i = 0; i < numel; ++i) {
    const Quat q = f(i);
    p[0][i] = q.w, p[1][i] = q.x, p[2][i] = q.y, p[3][i] = q.z;
  }
  return kOk;
}

// ---------------------------------------------------------------------------
// Building a quaternion from four double arrays on top (w deepest).

[[nodiscard]] StatusCode CombineTopComponents(EngineContext* ctx) {
  // Reads w, x, y, z from positions 3 down to 0, taking real parts only. All four must have
  // exactly equal dims, because no scalar is expanded here.
  Operand c[4];
  for (int k = 0; k < 4; ++k) {
    double* im = nullptr;
    c[k] = Operand{};
    if (GetDoubleArrayArg(ctx, 3 - k, &c[k].ndims, c[k].dims, &c[k].numel, &c[k].p[0], &im) != kOk) return kWrongType;
    if (k > 0 && !SameDims(c[0].ndims, c[0].dims, c[k].ndims, c[k].dims)) return kIncompSize;
  }
  double* p[4];
  if (StatusCode st = AllocateQuaternionArray(ctx, c[0].ndims, c[0].dims, &p[0], &p[1], &p[2], &p[3]); st != kOk)
    return st;
  // After the push, the components sit one deeper, at 4 - k, so their pointers are re-read before
  // copying.
  for (int k = 0; k < 4; ++k) {
    double* re = nullptr;
    (void)GetDoubleArrayArg(ctx, 4 - k, nullptr, nullptr, nullptr, &re, nullptr);
    if (c[0].numel > 0) std::memcpy(p[k], re, sizeof(double) * c[0].numel);
  }
  // The new quaternion replaces the four arrays.
  return DropArgsUnderResults(ctx, 1, 4);
}

// quaternion(s, v): the vector parts come from v's rows, or from the planes
// of an extra last dimension of 3.
[[nodiscard]] StatusCode ConstructFromScalarAndVector(EngineContext* ctx) {
  // s is the deeper argument and v the top one.
  Operand s, v;
  double* im = nullptr;
  if (GetDoubleArrayArg(ctx, 1, &s.ndims, s.dims, &s.numel, &s.p[0], &im) != kOk) return kWrongType;
  if (GetDoubleArrayArg(ctx, 0, &v.ndims, v.dims, &v.numel, &v.p[0], &im) != kOk) return kWrongType;
  bool planes = false;
  // Case of a two-dimensional v: s has at most one column, v holds three values per element of s,
  // and v's rows match s's unless s has one row. The vector of element i is read from v's storage
  // at 3 i .. 3 i + 2.
  if (v.ndims < 3) {
    if (s.ndims > 2 || s.dims[1] > 1) return kIncompSize;
    if (v.numel != 3 * s.numel) return kIncompSize;
    if (s.dims[0] != 1 && v.dims[0] != s.dims[0]) return kIncompSize;
  } else {
    if (v.ndims != s.ndims + 1) return kIncompSize;
    if (v.dims[v.ndims - 1] != 3) return kBadSize;
    if (!SameDims(s.ndims, s.dims, v.ndims - 1, v.dims)) return kIncompSize;
    planes = true;
  }
  const int64_t n = s.numel;
  double* p[4];
  // After the push, s and v sit one deeper, at 2 and 1, and are read again.
  if (StatusCode st = AllocateQuaternionArray(ctx, s.ndims, s.dims, &p[0], &p[1], &p[2], &p[3]); st != kOk) return st;
  (void)GetDoubleArrayArg(ctx, 2, nullptr, nullptr, nullptr, &s.p[0], nullptr);
  (void)GetDoubleArrayArg(ctx, 1, nullptr, nullptr, nullptr, &v.p[0], nullptr);
  for (int64_t i = 0; i < n; ++i) {
    p[0][i] = s.p[0][i];
    for (int c = 0; c < 3; ++c) p[c + 1][i] = planes ? v.p[0][c * n + i] : v.p[0][3 * i + c];
  }
  return DropArgsUnderResults(ctx, 1, 2);
}

}  // namespace

// Dispatches quaternion(...) on the argument count. No arguments give the 1 x 1 zero quaternion;
// one converts a double array; two pair a scalar part with vectors; three take x, y, z with w
// zero; four take w, x, y, z. A single quaternion argument is returned as it is.
StatusCode QuaternionNative(EngineContext* ctx, int nargin, int, void*) {
  if (nargin == 0) {
    double* p[4];
    if (StatusCode st = AllocateQuaternionArray(ctx, 2, nullptr, &p[0], &p[1], &p[2], &p[3]); st != kOk) return st;
    *p[0] = *p[1] = *p[2] = *p[3] = 0;
    return kOk;
  }
  if (nargin == 1) {
    if (GetQuaternionArg(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk) return kOk;
    Operand a;
    double* im = nullptr;
    if (GetDoubleArrayArg(ctx, 0, &a.ndims, a.dims, &a.numel, &a.p[0], &im) != kOk) return kWrongType;
    double* p[4];
    if (StatusCode st = AllocateQuaternionArray(ctx, a.ndims, a.dims, &p[0], &p[1], &p[2], &p[3]); st != kOk) return st;
    (void)GetDoubleArrayArg(ctx, 1, nullptr, nullptr, nullptr, &a.p[0], &im);
    // A complex array maps its real part to w and its imaginary part to x.
    for (int64_t i = 0; i < a.numel; ++i) {
      p[0][i] = a.p[0][i];
      p[1][i] = im != nullptr ? im[i] : 0.0;
      p[2][i] = p[3][i] = 0;
    }
    return DropArgsUnderResults(ctx, 1, 1);
  }
  if (nargin == 2) return ConstructFromScalarAndVector(ctx);
  // Checks that every argument is a double array before any value is pushed.
  for (int k = 0; k < nargin; ++k)
    if (GetDoubleArrayArg(ctx, k, nullptr, nullptr, nullptr, nullptr, nullptr) != kOk) return kWrongType;
  if (nargin == 3) {
    // w is zero, shaped like x.
    int nd = 0;
    int32_t dims[kMaxDims];
    int64_t n = 0;
    (void)GetArgDims(ctx, 2, &nd, dims, &n);
    double* out = nullptr;
    if (StatusCode st = PushDoubleArray(ctx, nd, dims, &out, nullptr); st != kOk) return st;
    std::fill(out, out + n, 0.0);
    (void)RotateValues(ctx, 4, 3);
    if (StatusCode st = CombineTopComponents(ctx); st != kOk) {
      (void)RotateValues(ctx, 4, 1);
      Pop(ctx, 1);
      return st;
    }
    return kOk;
  }
  return CombineTopComponents(ctx);
}

StatusCode IsQuaternionNative(EngineContext* ctx, int nargin, int, void*) {
  // Accepts any value; a logical scalar answer replaces all the arguments.
  const bool q = GetQuaternionArg(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk;
  if (StatusCode st = PushLogicalScalar(ctx, q ? 1 : 0); st != kOk) return st;
  return DropArgsUnderResults(ctx, 1, nargin);
}

// ---------------------------------------------------------------------------
// Sizes and index bounds.

StatusCode QuaternionSizeNative(EngineContext* ctx, int nargin, int nargout, void* selector) {
  Operand q;
  // The quaternion is the deepest argument. Selector 'd' gives the number of dimensions, 'e' the
  // element count and 'l' the largest dimension, so an empty 0 x 3 array gives 3 for 'l'.
  if (ReadQuaternion(ctx, nargin - 1, &q) != kOk) return kWrongTypeInternal;
  double value = 0;
  switch (Selector(selector)) {
    case 'd':
      value = q.ndims;
      break;
    case 'e':
      value = static_cast<double>(q.numel);
      break;
    case 'l':
      value = *std::max_element(q.dims, q.dims + q.ndims);
      break;
    default:
      return kBadArg;
  }
  if (StatusCode st = PushRealScalar(ctx, value); st != kOk) return st;
  (void)nargout;
  return DropArgsUnderResults(ctx, 1, nargin);
}

StatusCode QuaternionIsEmptyNative(EngineContext* ctx, int nargin, int, void*) {
  Operand q;
  if (ReadQuaternion(ctx, 0, &q) != kOk) return kWrongTypeInternal;
  if (StatusCode st = PushLogicalScalar(ctx, q.numel == 0 ? 1 : 0); st != kOk) return st;
  return DropArgsUnderResults(ctx, 1, nargin);
}

StatusCode QuaternionDimsNative(EngineContext* ctx, int nargin, int nargout, void*) {
  Operand q;
  // Three calling forms: with a dimension argument, one length; with two or more outputs, the row
  // and column counts; otherwise a row vector of all dimensions.
  if (ReadQuaternion(ctx, nargin - 1, &q) != kOk) return kWrongTypeInternal;
  if (nargin == 2) {
    double d = 0;
    if (GetRealScalarArg(ctx, 0, &d) != kOk) return kWrongType;
    // Rejects d below 1 as well as NaN. A fractional d is truncated by the cast below, so 2.5
    // reads dims[1].
    if (!(d >= 1)) return kBadDim;
    // Beyond the dimensions an array has length 1, unless it has no element.
    const double value = d > q.ndims ? (q.numel == 0 ? 0 : 1) : q.dims[static_cast<int>(d) - 1];
    if (StatusCode st = PushRealScalar(ctx, value); st != kOk) return st;
    return DropArgsUnderResults(ctx, 1, 2);
  }
  if (nargout >= 2) {
    // Pushes the column count first so the row count lands on top; only the first two dimensions
    // are reported.
    if (StatusCode st = PushRealScalar(ctx, q.dims[1]); st != kOk) return st;
    if (StatusCode st = PushRealScalar(ctx, q.dims[0]); st != kOk) {
      Pop(ctx, 1);
      return st;
    }
    return DropArgsUnderResults(ctx, 2, 1);
  }
  double* row = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, 1, q.ndims, &row, nullptr); st != kOk) return st;
  for (int k = 0; k < q.ndims; ++k) row[k] = q.dims[k];
  return DropArgsUnderResults(ctx, 1, 1);
}

StatusCode QuaternionIndexBoundNative(EngineContext* ctx, int nargin, int, void* selector) {
  Operand q;
  // The arguments are q, then k (the dimension being indexed), then n (the number of subscripts).
  // Selector 'e' gives the last valid index: numel for a single subscript, else the length along
  // dimension k. Any other selector gives 1. Example: q 2 x 3 with k = 2 and n = 2 gives 3.
  if (ReadQuaternion(ctx, 2, &q) != kOk) return kWrongTypeInternal;
  double k = 0, n = 0;
  if (GetRealScalarArg(ctx, 1, &k) != kOk || GetRealScalarArg(ctx, 0, &n) != kOk) return kWrongType;
  double value = 1;
  if (Selector(selector) == 'e') {
    if (n == 1) {
      value = static_cast<double>(q.numel);
    } else if (!(k >= 1)) {
      return kBadDim;
    } else {
      value = k > q.ndims ? (q.numel == 0 ? 0 : 1) : q.dims[static_cast<int>(k) - 1];
    }
  }
  if (StatusCode st = PushRealScalar(ctx, value); st != kOk) return st;
  return DropArgsUnderResults(ctx, 1, nargin);
}

// ---------------------------------------------------------------------------
// double(q) and q.v: the components along a new last dimension.

namespace {

// count components (from first) of the quaternion on top as one double array.
[[nodiscard]] StatusCode PushComponentsAsArray(EngineContext* ctx, int first, int count) {
  // Pushes a double array holding count components of the quaternion on top, starting at component
  // first, and leaves the quaternion in place. A scalar gives a count x 1 column. A column array
  // gives an m x count matrix with each element's components adjacent. Other shapes gain a last
  // dimension of count, with one plane per component.
  Operand q;
  if (ReadQuaternion(ctx, 0, &q) != kOk) return kWrongTypeInternal;
  int32_t dims[kMaxDims + 1];
  int nd = 0;
  bool interleaved = false;
  if (q.numel == 1 && q.ndims == 2) {
    dims[0] = count, dims[1] = 1, nd = 2;
  } else if (q.ndims == 2 && q.dims[1] == 1) {
    // A column gives one row per element.
    dims[0] = q.dims[0], dims[1] = count, nd = 2;
    interleaved = true;
  } else {
    if (q.ndims >= 16) return kObjTooLarge;
    std::copy(q.dims, q.dims + q.ndims, dims);
    dims[q.ndims] = count;
    nd = q.ndims + 1;
  }
  double* out = nullptr;
  if (StatusCode st = PushDoubleArray(ctx, nd, dims, &out, nullptr); st != kOk) return st;
  (void)ReadQuaternion(ctx, 1, &q);
  for (int c = 0; c < count; ++c)
    for (int64_t i = 0; i < q.numel; ++i) {
      const double value = q.p[first + c][i];
      if (interleaved)
        out[i * count + c] = value;
      else
        out[c * q.numel + i] = value;
    }
  return kOk;
}

}  // namespace

StatusCode QuaternionDoubleNative(EngineContext* ctx, int nargin, int, void*) {
  // Takes all four components; the resulting array replaces the arguments.
  if (StatusCode st = PushComponentsAsArray(ctx, 0, 4); st != kOk) return st;
  return DropArgsUnderResults(ctx, 1, nargin);
}

// ---------------------------------------------------------------------------
// Text forms.

namespace {

// The room for each text form, passed as the limit to the Append and Format helpers.
constexpr int kTextBytes = 512;

// The text of q2str and disp for the quaternion at position.
[[nodiscard]] StatusCode FormatQuaternionText(EngineContext* ctx, int position, char* text, int* length) {
  Operand q;
  if (ReadQuaternion(ctx, position, &q) != kOk) return kWrongTypeInternal;
  // Three forms: a fixed text for an empty array, the value for a scalar, and for any other array
  // the dims joined by x, as in "2x3 quaternion array".
  int pos = 0;
  if (q.numel == 0) {
    AppendText(text, &pos, "empty quaternion array", kTextBytes);
  } else if (q.numel == 1) {
    char shown = 0;
    int32_t digits = 0;
    GetEngineDisplayFormat(ctx, &shown, &digits, nullptr, nullptr, nullptr, nullptr);
    // Uses the engine's display format, with '+' shown as 'g'.
    const char format = shown == '+' ? 'g' : shown;
    const Quat v = q.Element(0);
    const bool vectorZero = v.x == 0 && v.y == 0 && v.z == 0;
    bool any = false;
    // w is shown when it is nonzero or when the vector part is all zero, so the zero quaternion
    // prints its w and the text is never empty. Each nonzero vector component follows with its
    // unit letter, and with a forced sign once anything precedes it. Example: w = 0, x = 2, z = -1
    // gives the text of 2 then i, then the text of -1 then k.
    if (v.w != 0 || vectorZero) {
      FormatDouble(text, &pos, v.w, digits, format, kTextBytes);
      any = true;
    }
    const double parts[3] = {v.x, v.y, v.z};
    for (int c = 0; c < 3; ++c) {
      if (parts[c] == 0) continue;
      FormatDouble(text, &pos, parts[c], digits, format, kTextBytes, {.plus = any});
      AppendChars(text, &pos, &"ijk"[c], 1, kTextBytes);
      any = true;
    }
  } else {
    for (int k = 0; k < q.ndims; ++k) {
      if (k > 0) AppendText(text, &pos, "x", kTextBytes);
      FormatDecimal32(text, &pos, q.dims[k], kTextBytes);
    }
    AppendText(text, &pos, " quaternion array", kTextBytes);
  }
  *length = pos;
  return kOk;
}

}  // namespace

// q2str: puts the text as a string value in place of the arguments.
StatusCode QuaternionTextNative(EngineContext* ctx, int nargin, int, void*) {
  char text[kTextBytes];
  int length = 0;
  if (StatusCode st = FormatQuaternionText(ctx, 0, text, &length); st != kOk) return st;
  if (StatusCode st = PushStringFromBytes(ctx, length, text); st != kOk) return st;
  return DropArgsUnderResults(ctx, 1, nargin);
}

// disp: writes the text and a newline to standard output and leaves no result.
StatusCode QuaternionDispNative(EngineContext* ctx, int nargin, int, void*) {
  char text[kTextBytes];
  int length = 0;
  if (StatusCode st = FormatQuaternionText(ctx, 0, text, &length); st != kOk) return st;
  if (StatusCode st = WriteToDescriptor(ctx, kStdoutDescriptor, text, length); st != kOk) return st;
  if (StatusCode st = WriteNewlineToDescriptor(ctx, kStdoutDescriptor); st != kOk) return st;
  return DropArgsUnderResults(ctx, 0, nargin);
}

// Writes an expression that rebuilds the quaternion on top: quaternion(w,x,y,z) for one element,
// else reshape(quaternion([..],[..],[..],[..]),[dims]) with each component's values joined by
// semicolons. Example: a 1 x 2 array of 1 and 2 gives
// reshape(quaternion([1;2],[0;0],[0;0],[0;0]),[1,2]).
StatusCode QuaternionDumpHook(EngineContext* ctx, char* buffer, int32_t room, int32_t* length, void*) {
  // A hook runs outside any native call: the class it reads is that of the
  // library holding this very hook.
  EnterHookLibraryClass(ctx, "+dump", AsNativeHandler(&QuaternionDumpHook));
  Operand q;
  if (ReadQuaternion(ctx, 0, &q) != kOk) return kWrongTypeInternal;
  int pos = 0;
  const int size = room;
  auto put = [&](const char* s) { AppendText(buffer, &pos, s, size); };
  // An empty array also takes the reshape form, with empty brackets for each component.
  const bool array = q.numel != 1;
  put(array ? "reshape(quaternion(" : "quaternion(");
  for (int c = 0; c < 4; ++c) {
    if (c > 0) put(",");
    if (q.numel != 1) put("[");
    for (int64_t i = 0; i < q.numel; ++i) {
      if (i > 0) put(";");
      // 15 significant digits; inf and nan are names of the language too.
      char number[32];
      std::snprintf(number, sizeof number, "%.15g", q.p[c][i]);
      put(number);
    }
    if (q.numel != 1) put("]");
  }
  put(")");
  if (array) {
    put(",[");
    for (int k = 0; k < q.ndims; ++k) {
      if (k > 0) put(",");
      FormatDecimal32(buffer, &pos, q.dims[k], size);
    }
    put("])");
  }
  // A text that reaches the last byte of room is taken as cut off, and the value stays on the
  // stack. Only on success is the value popped.
  if (pos >= size - 1) return kDataStackFull;
  *length = pos;
  PopValue(ctx);
  return kOk;
}

// ---------------------------------------------------------------------------
// Core builtins applied to each component.

namespace {

// Maps a selector to the core builtin run on one component and its extra arguments. 't' and 'T'
// both transpose, and QuaternionComponentNative then negates the vector part for 'T'. 'u' runs the
// reduction with 's', and 's' reshapes with -1 in place of the argument count.
[[nodiscard]] StatusCode RunComponentBuiltin(EngineContext* ctx, char selector, int nargin) {
  switch (selector) {
    case '9':
      return rot90(ctx, nargin);
    case 'F':
      return FlipAlongDimension(ctx, 0);
    case 'f':
      return FlipAlongDimension(ctx, 1);
    case 'g':
      return FlipAlongDimension(ctx, 2);
    case 'p':
      return PermuteDimensions(ctx, 0);
    case 'P':
      return PermuteDimensions(ctx, 1);
    case 'R':
      return repmat(ctx, nargin);
    case 't':
    case 'T':
      return transpose(ctx);
    case 'U':
      return AccumulateAlongDimension(ctx, 0, nargin);
    case 'd':
      return diff(ctx, nargin);
    case 'm':
      return ReduceAlongDimension(ctx, 'm', nargin);
    case 'u':
      return ReduceAlongDimension(ctx, 's', nargin);
    case 'r':
      return ReshapeValue(ctx, nargin);
    case 's':
      return ReshapeValue(ctx, -1);
    default:
      return kBadArg;
  }
}

}  // namespace

StatusCode QuaternionComponentNative(EngineContext* ctx, int nargin, int, void* userData) {
  const char selector = Selector(userData);
  Operand q;
  // The quaternion is the deepest of nargin arguments; the others are passed unchanged to the
  // builtin for every component. mark lets a failure at any step drop everything pushed since.
  if (ReadQuaternion(ctx, nargin - 1, &q) != kOk) return kWrongTypeInternal;
  const int32_t mark = ctx->descLength;
  // [args][w x y z][results so far]: the component to work on is always
  // three values down, the extra arguments lie under the four components.
  if (StatusCode st = DuplicateValues(ctx, nargin - 1, 1); st != kOk) return st;
  if (StatusCode st = SplitQuaternion(ctx); st != kOk) {
    Pop(ctx, 1);
    return st;
  }
  int pushed = 4;
  StatusCode st = kOk;
  for (int c = 0; c < 4 && st == kOk; ++c) {
    // pushed counts the values above the extra arguments: four components plus the results so far.
    // The extra arguments therefore start at depth pushed.
    if ((st = DuplicateValues(ctx, 3, 1)) != kOk) break;
    ++pushed;
    if (nargin > 1) {
      // Copies the extra arguments above the component in their original order, so the builtin
      // sees the component where the quaternion stood.
      if ((st = DuplicateValues(ctx, pushed, nargin - 1)) != kOk) break;
      pushed += nargin - 1;
    }
    st = RunComponentBuiltin(ctx, selector, nargin);
    // On failure the builtin leaves its operands: they are dropped below.
    if (st == kOk) pushed -= nargin - 1;
  }
  // After four rounds the stack holds w x y z, then rw rx ry rz. The four inputs are dropped and
  // the results combined, so all four results must have equal dims.
  if (st == kOk) {
    (void)DropArgsUnderResults(ctx, 4, 4);
    st = CombineTopComponents(ctx);
  }
  if (st != kOk) {
    Unwind(ctx, mark);
    // A kWrongType from a component builtin is returned as kWrongTypeInternal.
    return st == kWrongType ? kWrongTypeInternal : st;
  }
  // 'T' adds conjugation to the transpose, so (1, 2, 3, 4) becomes (1, -2, -3, -4).
  if (selector == 'T') {
    (void)ReadQuaternion(ctx, 0, &q);
    for (int c = 1; c < 4; ++c)
      for (int64_t i = 0; i < q.numel; ++i) q.p[c][i] = -q.p[c][i];
  }
  return DropArgsUnderResults(ctx, 1, nargin);
}

// ---------------------------------------------------------------------------
// Concatenation.

StatusCode QuaternionConcatNative(EngineContext* ctx, int nargin, int, void* userData) {
  const char selector = Selector(userData);
  // Selectors: 'c' is cat(dim, ...), 'h' joins along dimension 2, and any other joins along 1.
  // Operand k, counted from the deepest after dim, sits at position m - 1 - k.
  const int first = selector == 'c' ? 1 : 0;  // cat's dimension comes first
  const int m = nargin - first;
  double dim = selector == 'h' ? 2 : 1;
  if (selector == 'c') {
    if (m < 1) return kTooFewArgin;
    if (GetRealScalarArg(ctx, nargin - 1, &dim) != kOk) return kWrongType;
    // dim must be a whole number from 1 to kMaxDims; NaN fails the first test.
    if (!(dim >= 1) || dim != std::floor(dim) || dim > kMaxDims) return kBadDim;
  }
  // Checks every operand before anything is pushed, so a type error leaves the stack untouched.
  for (int k = 0; k < m; ++k) {
    Operand o;
    if (ReadOperand(ctx, k, &o) != kOk) return kWrongTypeInternal;
  }
  // The operands' components, 4 m values, operand by operand.
  const int32_t mark = ctx->descLength;
  int pushed = 0;
  StatusCode st = kOk;
  for (int k = 0; k < m && st == kOk; ++k) {
    // Splits the operands in order, deepest first. With 4 k values already pushed, operand k is at
    // 4 k + m - 1 - k. A double operand becomes w with zero vector parts.
    if ((st = DuplicateValues(ctx, pushed + m - 1 - k, 1)) != kOk) break;
    ++pushed;
    if ((st = SplitQuaternion(ctx)) != kOk) break;
    pushed += 3;
  }
  for (int c = 0; c < 4 && st == kOk; ++c) {
    int round = 0;
    // For cat, the dimension is pushed first in each round and -1 is passed in place of dim.
    if (selector == 'c') {
      if ((st = PushRealScalar(ctx, dim)) != kOk) break;
      ++round;
    }
    for (int k = 0; k < m && st == kOk; ++k) {
      // Component c of operand k, 4 m - 1 - (4 k + c) values under the
      // components, below what this step pushed so far.
      const int depth = 4 * m - 1 - (4 * k + c) + c + round;
      // Example: m = 2, c = 1 (x), k = 1, with rw and operand 0's x already on top, gives depth 8
      // - 1 - 5 + 1 + 1 = 4, which is operand 1's x.
      if ((st = DuplicateValues(ctx, depth, 1)) != kOk) break;
      ++round;
    }
    if (st != kOk) break;
    st = ConcatenateValues(ctx, round, selector == 'c' ? -1 : static_cast<int>(dim));
  }
  if (st == kOk) {
    (void)DropArgsUnderResults(ctx, 4, 4 * m);
    st = CombineTopComponents(ctx);
  }
  if (st != kOk) {
    Unwind(ctx, mark);
    return st;
  }
  return DropArgsUnderResults(ctx, 1, nargin);
}

// ---------------------------------------------------------------------------
// Indexing.

namespace {

// The "type" of the subscript structure at position: 1 "()", 2 "{}", 3 ".".
[[nodiscard]] StatusCode ReadIndexType(EngineContext* ctx, int position, int* type) {
  // The field's value is pushed, copied into text and popped at once, so nothing stays pushed on
  // any path. At most three characters fit, and an unknown type gives 0.
  if (!IsStructArg(ctx, position)) return kWrongVarType;
  if (StatusCode st = PushStructField(ctx, position, "type", 4); st != kOk)
    return st == kUndefField ? kWrongVarType : st;
  char text[4] = {};
  int64_t length = 0;
  const StatusCode st = CopyNameArgToBuffer(ctx, 0, text, 3, &length);
  PopValue(ctx);
  if (st != kOk) return kWrongVarType;
  const std::string_view t(text, length);
  *type = t == "()" ? 1 : t == "{}" ? 2 : t == "." ? 3 : 0;
  return kOk;
}

// The field name of a "." subscript structure at position: 0 to 3 for w, x,
// y, z, 4 for v; kUndefField for any other name.
[[nodiscard]] StatusCode ReadFieldName(EngineContext* ctx, int position, int* field) {
  if (StatusCode st = PushStructField(ctx, position, "subs", 4); st != kOk) return st;
  char text[4] = {};
  int64_t length = 0;
  const StatusCode st = CopyNameArgToBuffer(ctx, 0, text, 3, &length);
  PopValue(ctx);
  // Only single-letter names are accepted.
  if (st != kOk || length != 1) return kUndefField;
  const char* names = "wxyzv";
  const char* at = std::strchr(names, text[0]);
  // strchr also finds the string's terminating zero, so an empty character must be refused
  // separately. Example: y gives 2.
  if (at == nullptr || text[0] == 0) return kUndefField;
  *field = static_cast<int>(at - names);
  return kOk;
}

}  // namespace

StatusCode QuaternionSubsrefNative(EngineContext* ctx, int nargin, int, void*) {
  Operand q;
  // q is the deeper argument and the subscript structure S the top one.
  if (ReadQuaternion(ctx, 1, &q) != kOk) return kWrongTypeInternal;
  int type = 0;
  if (StatusCode st = ReadIndexType(ctx, 0, &type); st != kOk) return st;
  if (type == 3) {
    int field = 0;
    if (StatusCode st = ReadFieldName(ctx, 0, &field); st != kOk) return st;
    // q.v returns the three vector components as one double array shaped as by
    // PushComponentsAsArray. It is built from a copy of q, which is then dropped.
    if (field == 4) {
      if (StatusCode st = DuplicateValues(ctx, 1, 1); st != kOk) return st;
      if (StatusCode st = PushComponentsAsArray(ctx, 1, 3); st != kOk) {
        Pop(ctx, 1);
        return st;
      }
      (void)DropArgsUnderResults(ctx, 1, 1);
      return DropArgsUnderResults(ctx, 1, nargin);
    }
    double* out = nullptr;
    // q.w to q.z copy that plane into a new double array of q's dims, re-reading q one deeper
    // after the push.
    if (StatusCode st = PushDoubleArray(ctx, q.ndims, q.dims, &out, nullptr); st != kOk) return st;
    (void)ReadQuaternion(ctx, 2, &q);
    if (q.numel > 0) std::memcpy(out, q.p[field], sizeof(double) * q.numel);
    return DropArgsUnderResults(ctx, 1, nargin);
  }
  // Only () indexing remains; {} and unknown types are refused.
  if (type != 1) return kWrongVarType;
  // [q][S][w x y z][results]: each component indexed by a copy of S.
  const int32_t mark = ctx->descLength;
  if (StatusCode st = DuplicateValues(ctx, 1, 1); st != kOk) return st;
  // A failure anywhere unwinds to the mark, whatever was pushed.
  StatusCode st = SplitQuaternion(ctx);
  for (int c = 0; c < 4 && st == kOk; ++c) {
    // Each round copies component c from three down and S from 5 + c down. Example c = 1: rw lies
    // above q, S and w x y z, so x is at 3 and S at 6.
    if ((st = DuplicateValues(ctx, 3, 1)) != kOk) break;
    if ((st = DuplicateValues(ctx, 5 + c, 1)) != kOk) break;
    st = SubsrefValue(ctx);
  }
  if (st == kOk) {
    (void)DropArgsUnderResults(ctx, 4, 4);
    st = CombineTopComponents(ctx);
  }
  if (st != kOk) {
    Unwind(ctx, mark);
    return st;
  }
  return DropArgsUnderResults(ctx, 1, nargin);
}

StatusCode QuaternionSubsasgnNative(EngineContext* ctx, int nargin, int, void*) {
  Operand q;
  // The arguments are q (deepest), then S, then the value v on top.
  if (ReadQuaternion(ctx, 2, &q) != kOk) return kWrongTypeInternal;
  int type = 0;
  if (StatusCode st = ReadIndexType(ctx, 1, &type); st != kOk) return st;
  if (type == 3) {
    int field = 0;
    if (StatusCode st = ReadFieldName(ctx, 1, &field); st != kOk) return st;
    // q.v cannot be assigned.
    if (field == 4) return kUndefField;
    Operand v;
    double* im = nullptr;
    if (GetDoubleArrayArg(ctx, 0, &v.ndims, v.dims, &v.numel, &v.p[0], &im) != kOk) return kWrongType;
    // A scalar v fills the whole plane; otherwise its dims must match q's. The plane is written in
    // q's own storage, and q is left as the result once S and v are dropped.
    if (v.numel != 1 && !SameDims(v.ndims, v.dims, q.ndims, q.dims)) return kIncompSize;
    for (int64_t i = 0; i < q.numel; ++i) q.p[field][i] = v.p[0][v.numel == 1 ? 0 : i];
    return DropArgsUnderResults(ctx, 0, 2);
  }
  if (type != 1) return kWrongVarType;
  Operand v;
  // Accepts any operand; a double v becomes w with zero vector parts once split.
  if (ReadOperand(ctx, 0, &v) != kOk) return kWrongType;

  // The constructor's number in the running table: compiled code calls
  // natives by global number, which depends on what the host installed.
  const int32_t number = RunningClassConstructor(ctx, "quaternion");
  // The call opcode is kFirstNativeOpcode plus the constructor's number, and it must fit the
  // fragment's 16-bit words. A missing constructor gives -1 and kNotSupported.
  const int constructor = number < 0 ? -1 : static_cast<int>(Op::kFirstNativeOpcode) + number;
  if (constructor < 0 || constructor > UINT16_MAX) return kNotSupported;

  // Above [q][S][v]: the triples [z S vz] [y S vy] [x S vx] [w S vw], w on top.
  int pushed = 0;
  StatusCode st = kOk;
  // Each round pushes q's component c, a copy of S and v's component c, so the w triple ends on
  // top. Splitting gives w x y z; dropping the top 3 - c values, then the c under the one left,
  // keeps component c. Example c = 1: y and z go, then w.
  for (int c = 3; c >= 0 && st == kOk; --c) {
    // q's copy and split, keep component c.
    if ((st = DuplicateValues(ctx, pushed + 2, 1)) != kOk) break;
    // On failure the copy just pushed is removed, so pushed counts only complete values.
    if ((st = SplitQuaternion(ctx)) != kOk) {
      Pop(ctx, 1);
      break;
    }
    (void)DropArgsUnderResults(ctx, 0, 3 - c);
    (void)DropArgsUnderResults(ctx, 1, c);
    ++pushed;
    if ((st = DuplicateValues(ctx, pushed + 1, 1)) != kOk) break;
    ++pushed;
    if ((st = DuplicateValues(ctx, pushed, 1)) != kOk) break;
    if ((st = SplitQuaternion(ctx)) != kOk) {
      Pop(ctx, 1);
      break;
    }
    (void)DropArgsUnderResults(ctx, 0, 3 - c);
    (void)DropArgsUnderResults(ctx, 1, c);
    ++pushed;
  }
  if (st != kOk) {
    // Removes every value the loop pushed above q, S and v.
    Pop(ctx, pushed);
    return st;
  }
  // The fragment assigns into each triple from the top, w first, rotating each result under the
  // next triple. It then calls the constructor with rw rx ry rz as four arguments and one result,
  // moves that result under q, S and v, and drops those three.
  const auto subsasgn = static_cast<int16_t>(Op::Subsasgn);
  const auto rotate = static_cast<int16_t>(Op::Rotate);
  const auto drop = static_cast<int16_t>(Op::Drop);
  const int16_t words[] = {subsasgn, rotate,
                           4,        3,  // rw under the x triple
                           subsasgn, rotate,
                           5,        3,  // rw rx under the y triple
                           subsasgn, rotate,
                           6,        3,  // rw rx ry under the z triple
                           subsasgn, static_cast<int16_t>(static_cast<uint16_t>(constructor)),
                           4,        1,
                           rotate,   4,
                           3,  // the result under q, S and v, which go
                           drop,     drop,
                           drop};
  // The pushed triples are left for the fragment; they are removed here only if entering it fails.
  if ((st = EnterCodeFragment(ctx, words, static_cast<int32_t>(std::size(words)), 15, 1, 0, GetCurrentLibraryIndex(ctx),
                              true)) != kOk) {
    Pop(ctx, pushed);
    return st;
  }
  (void)nargin;
  return kOk;
}

// ---------------------------------------------------------------------------
// Rotations.

StatusCode Rpy2qNative(EngineContext* ctx, int nargin, int, void*) {
  // Reads three double arrays, a[0] the deepest. Scalars repeat, and all non-scalar arguments must
  // share one shape, which the result takes; when all are scalars it takes a[0]'s.
  Operand a[3];
  const Operand* shape = nullptr;
  for (int k = 0; k < 3; ++k) {
    double* im = nullptr;
    if (GetDoubleArrayArg(ctx, 2 - k, &a[k].ndims, a[k].dims, &a[k].numel, &a[k].p[0], &im) != kOk) return kWrongType;
    if (a[k].numel == 1) continue;
    if (shape != nullptr && !SameDims(shape->ndims, shape->dims, a[k].ndims, a[k].dims)) return kIncompSize;
    if (shape == nullptr) shape = &a[k];
  }
  if (shape == nullptr) shape = &a[0];
  const int nd = shape->ndims;
  int32_t dims[kMaxDims];
  std::copy(shape->dims, shape->dims + nd, dims);
  const int64_t n = shape->numel;
  double* p[4];
  if (StatusCode st = AllocateQuaternionArray(ctx, nd, dims, &p[0], &p[1], &p[2], &p[3]); st != kOk) return st;
  // After the push, the arguments sit at 3, 2 and 1.
  for (int k = 0; k < 3; ++k) (void)GetDoubleArrayArg(ctx, 3 - k, nullptr, nullptr, nullptr, &a[k].p[0], nullptr);
  for (int64_t i = 0; i < n; ++i) {
    const Quat q = QuaternionFromRpy(a[0].At(0, i), a[1].At(0, i), a[2].At(0, i));
    p[0][i] = q.w, p[1][i] = q.x, p[2][i] = q.y, p[3][i] = q.z;
  }
  return DropArgsUnderResults(ctx, 1, nargin);
}

StatusCode Q2rpyNative(EngineContext* ctx, int nargin, int nargout, void*) {
  Operand q;
  if (ReadQuaternion(ctx, 0, &q) != kOk) return kWrongTypeInternal;
  // Gives at least one output. Output k is element k of QuaternionToRpy's result for each element,
  // and outputs are pushed last first so output 0 ends on top.
  const int outputs = std::max(nargout, 1);
  for (int k = outputs - 1; k >= 0; --k) {
    double* out = nullptr;
    if (StatusCode st = PushDoubleArray(ctx, q.ndims, q.dims, &out, nullptr); st != kOk) {
      // When the push for k fails, outputs - 1 - k arrays are already pushed.
      Pop(ctx, outputs - 1 - k);
      return st;
    }
    (void)ReadQuaternion(ctx, outputs - k, &q);
    for (int64_t i = 0; i < q.numel; ++i) {
      double rpy[3];
      QuaternionToRpy(q.Element(i), rpy);
      out[i] = rpy[k];
    }
  }
  return DropArgsUnderResults(ctx, outputs, nargin);
}

StatusCode Q2matNative(EngineContext* ctx, int nargin, int, void*) {
  Operand q;
  if (ReadQuaternion(ctx, 0, &q) != kOk) return kWrongTypeInternal;
  // Only a single quaternion has a matrix; the 3 x 3 result is copied exactly as
  // QuaternionToMatrix fills it.
  if (q.numel != 1) return kBadSize;
  double m[9];
  QuaternionToMatrix(q.Element(0), m);
  double* out = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, 3, 3, &out, nullptr); st != kOk) return st;
  std::copy(m, m + 9, out);
  return DropArgsUnderResults(ctx, 1, nargin);
}

// ---------------------------------------------------------------------------
// Arithmetic. Every result is a new array; a double operand takes part as a
// quaternion with a zero vector part.

namespace {

// The two operands (left below right) and the size of the result: a scalar
// is repeated, other sizes must agree.
struct Operands {
  Operand a, b;
  // Points at a or b in this same struct, so an Operands is passed by reference and not copied.
  const Operand* shape = nullptr;
};

[[nodiscard]] StatusCode ReadOperands(EngineContext* ctx, Operands* o) {
  if (ReadOperand(ctx, 1, &o->a) != kOk || ReadOperand(ctx, 0, &o->b) != kOk) return kWrongType;
  // A one-element operand takes the other's shape (b's when both are scalars). Otherwise dims must
  // be equal, so 1 x 3 with 3 x 1 gives kIncompSize rather than broadcasting.
  if (o->a.numel == 1) {
    o->shape = &o->b;
  } else if (o->b.numel == 1) {
    o->shape = &o->a;
  } else {
    if (!SameDims(o->a.ndims, o->a.dims, o->b.ndims, o->b.dims)) return kIncompSize;
    o->shape = &o->a;
  }
  return kOk;
}

// Pushes f(a element, b element) over the result's elements and drops both operands.
template <typename F>
[[nodiscard]] StatusCode BinaryResult(EngineContext* ctx, Operands& o, F f) {
  // The dims are taken before the push; the operands, one deeper, are read again at 2 and 1 after
  // it.
  const int nd = o.shape->ndims;
  int32_t dims[kMaxDims];
  std::copy(o.shape->dims, o.shape->dims + nd, dims);
  const int64_t n = o.shape->numel;
  double* p[4];
  if (StatusCode st = AllocateQuaternionArray(ctx, nd, dims, &p[0], &p[1], &p[2], &p[3]); st != kOk) return st;
  (void)ReadOperand(ctx, 2, &o.a);
  (void)ReadOperand(ctx, 1, &o.b);
  for (int64_t i = 0; i < n; ++i) {
    const Quat q = f(o.a.Element(i), o.b.Element(i));
    p[0][i] = q.w, p[1][i] = q.x, p[2][i] = q.y, p[3][i] = q.z;
  }
  return DropArgsUnderResults(ctx, 1, 2);
}

// The argument on top as a quaternion f(element) of its dims, in its place.
template <typename F>
[[nodiscard]] StatusCode UnaryResult(EngineContext* ctx, F f) {
  // Accepts only a quaternion; the result replaces it.
  Operand q;
  if (ReadQuaternion(ctx, 0, &q) != kOk) return kWrongTypeInternal;
  const int nd = q.ndims;
  int32_t dims[kMaxDims];
  std::copy(q.dims, q.dims + nd, dims);
  double* p[4];
  if (StatusCode st = AllocateQuaternionArray(ctx, nd, dims, &p[0], &p[1], &p[2], &p[3]); st != kOk) return st;
  (void)ReadQuaternion(ctx, 1, &q);
  for (int64_t i = 0; i < q.numel; ++i) {
    const Quat r = f(q.Element(i));
    p[0][i] = r.w, p[1][i] = r.x, p[2][i] = r.y, p[3][i] = r.z;
  }
  return DropArgsUnderResults(ctx, 1, 1);
}

}  // namespace

StatusCode QuaternionPlusNative(EngineContext* ctx, int, int, void*) {
  Operands o;
  if (StatusCode st = ReadOperands(ctx, &o); st != kOk) return st;
  return BinaryResult(ctx, o, [](const Quat& a, const Quat& b) {
    return Quat{a.w + b.w, a.x + b.x, a.y + b.y, a.z + b.z};
  });
}

StatusCode QuaternionMinusNative(EngineContext* ctx, int, int, void*) {
  Operands o;
  if (StatusCode st = ReadOperands(ctx, &o); st != kOk) return st;
  return BinaryResult(ctx, o, [](const Quat& a, const Quat& b) {
    return Quat{a.w - b.w, a.x - b.x, a.y - b.y, a.z - b.z};
  });
}

StatusCode QuaternionProductNative(EngineContext* ctx, int, int, void* userData) {
  const char selector = Selector(userData);
  Operands o;
  if (StatusCode st = ReadOperands(ctx, &o); st != kOk) return st;
  // Selectors, applied element by element: 't' and 'T' give a b, 'r' and 'R' a times the inverse
  // of b, 'l' and 'L' the inverse of a times b. The capital forms also need a scalar: on either
  // side for 'T', a for 'L', b for 'R'.
  const bool scalarA = o.a.numel == 1, scalarB = o.b.numel == 1;
  // The matrix forms of a quaternion array exist only with a scalar.
  if ((selector == 'T' && !scalarA && !scalarB) || (selector == 'L' && !scalarA) || (selector == 'R' && !scalarB))
    return kIncompSize;
  switch (selector) {
    case 't':
    case 'T':
      return BinaryResult(ctx, o, [](const Quat& a, const Quat& b) { return QuaternionProduct(a, b); });
    case 'r':
    case 'R':
      return BinaryResult(ctx, o,
                          [](const Quat& a, const Quat& b) { return QuaternionProduct(a, QuaternionInverse(b)); });
    case 'l':
    case 'L':
      return BinaryResult(ctx, o,
                          [](const Quat& a, const Quat& b) { return QuaternionProduct(QuaternionInverse(a), b); });
    default:
      return kBadArg;
  }
}

StatusCode QuaternionPowerNative(EngineContext* ctx, int, int, void* userData) {
  Operands o;
  if (StatusCode st = ReadOperands(ctx, &o); st != kOk) return st;
  // Selector 'm' accepts only two scalars; otherwise RaiseQuaternion runs element by element.
  if (Selector(userData) == 'm' && (o.a.numel != 1 || o.b.numel != 1)) return kIncompSize;
  return BinaryResult(ctx, o, [](const Quat& a, const Quat& b) { return RaiseQuaternion(a, b); });
}

StatusCode QuaternionCompareNative(EngineContext* ctx, int, int, void* userData) {
  // 'n' gives not-equal; anything else gives equal.
  const bool ne = Selector(userData) == 'n';
  Operands o;
  if (StatusCode st = ReadOperands(ctx, &o); st != kOk) return st;
  const int nd = o.shape->ndims;
  int32_t dims[kMaxDims];
  std::copy(o.shape->dims, o.shape->dims + nd, dims);
  const int64_t n = o.shape->numel;
  uint8_t* out = nullptr;
  if (StatusCode st = PushLogicalArray(ctx, nd, dims, &out); st != kOk) return st;
  (void)ReadOperand(ctx, 2, &o.a);
  (void)ReadOperand(ctx, 1, &o.b);
  for (int64_t i = 0; i < n; ++i) {
    const Quat a = o.a.Element(i), b = o.b.Element(i);
    // IEEE equality: an element holding NaN equals nothing.
    const bool equal = a.w == b.w && a.x == b.x && a.y == b.y && a.z == b.z;
    // equal != ne flips the test for not-equal: equal elements give 1 for == and 0 for ~=.
    out[i] = equal != ne ? 1 : 0;
  }
  return DropArgsUnderResults(ctx, 1, 2);
}

StatusCode QuaternionNormNative(EngineContext* ctx, int nargin, int, void* userData) {
  const char selector = Selector(userData);
  Operand q;
  if (ReadQuaternion(ctx, 0, &q) != kOk) return kWrongTypeInternal;
  const int nd = q.ndims;
  int32_t dims[kMaxDims];
  std::copy(q.dims, q.dims + nd, dims);
  double* out = nullptr;
  if (StatusCode st = PushDoubleArray(ctx, nd, dims, &out, nullptr); st != kOk) return st;
  (void)ReadQuaternion(ctx, 1, &q);
  for (int64_t i = 0; i < q.numel; ++i) {
    const Quat e = q.Element(i);
    // Selector 'r' gives w, 'n' the squared norm and anything else the norm. Example: (1, 2, 2, 4)
    // gives 25 and 5.
    out[i] = selector == 'r' ? e.w : selector == 'n' ? QuaternionNormSquared(e) : std::sqrt(QuaternionNormSquared(e));
  }
  return DropArgsUnderResults(ctx, 1, nargin);
}

StatusCode QuaternionFunctionNative(EngineContext* ctx, int, int, void* userData) {
  // One selector per function: 'c' negates the vector part, 'i' zeroes w, 's' divides by the norm,
  // 'v' inverts, and the rest call the named quaternionmath function on each element.
  switch (Selector(userData)) {
    case 'c':
      return UnaryResult(ctx, [](const Quat& q) { return Quat{q.w, -q.x, -q.y, -q.z}; });
    case 'i':
      return UnaryResult(ctx, [](const Quat& q) { return Quat{0, q.x, q.y, q.z}; });
    case 's':
      return UnaryResult(ctx,
                         [](const Quat& q) { return QuaternionScale(q, 1 / std::sqrt(QuaternionNormSquared(q))); });
    case 'v':
      return UnaryResult(ctx, [](const Quat& q) { return QuaternionInverse(q); });
    case 'e':
      return UnaryResult(ctx, [](const Quat& q) { return QuaternionExp(q); });
    case 'l':
      return UnaryResult(ctx, [](const Quat& q) { return QuaternionLog(q); });
    case 'q':
      return UnaryResult(ctx, [](const Quat& q) { return QuaternionSqrt(q); });
    case 'S':
      return UnaryResult(ctx, [](const Quat& q) { return QuaternionSin(q); });
    case 'C':
      return UnaryResult(ctx, [](const Quat& q) { return QuaternionCos(q); });
    default:
      return kBadArg;
  }
}

StatusCode QuaternionUminusNative(EngineContext* ctx, int, int, void*) {
  return UnaryResult(ctx, [](const Quat& q) { return Quat{-q.w, -q.x, -q.y, -q.z}; });
}

// Checks that the argument is a quaternion and returns the argument itself as the result.
StatusCode QuaternionUplusNative(EngineContext* ctx, int, int, void*) {
  return GetQuaternionArg(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

StatusCode QuaternionSlerpNative(EngineContext* ctx, int nargin, int, void*) {
  Operand q1, q2, t;
  if (ReadOperand(ctx, 2, &q1) != kOk || ReadOperand(ctx, 1, &q2) != kOk) return kWrongType;
  double* im = nullptr;
  if (GetDoubleArrayArg(ctx, 0, &t.ndims, t.dims, &t.numel, &t.p[0], &im) != kOk) return kWrongType;
  // The result takes t's shape unless t is a scalar, then q1's, then q2's; every non-scalar
  // operand must match it.
  const Operand* shape = t.numel != 1 ? &t : q1.numel != 1 ? &q1 : &q2;
  for (const Operand* o : {&q1, &q2, &t})
    if (o->numel != 1 && !SameDims(o->ndims, o->dims, shape->ndims, shape->dims)) return kIncompSize;
  const int nd = shape->ndims;
  int32_t dims[kMaxDims];
  std::copy(shape->dims, shape->dims + nd, dims);
  const int64_t n = shape->numel;
  double* p[4];
  if (StatusCode st = AllocateQuaternionArray(ctx, nd, dims, &p[0], &p[1], &p[2], &p[3]); st != kOk) return st;
  (void)ReadOperand(ctx, 3, &q1);
  (void)ReadOperand(ctx, 2, &q2);
  (void)GetDoubleArrayArg(ctx, 1, nullptr, nullptr, nullptr, &t.p[0], nullptr);
  for (int64_t i = 0; i < n; ++i) {
    // Both ends are scaled to unit length before interpolating. d is their dot product, the cosine
    // of the angle between them.
    Quat a = q1.Element(i), b = q2.Element(i);
    a = QuaternionScale(a, 1 / std::sqrt(QuaternionNormSquared(a)));
    b = QuaternionScale(b, 1 / std::sqrt(QuaternionNormSquared(b)));
    const double s = t.At(0, i);
    const double d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    Quat r;
    if (d > 0.9995) {
      // Nearly equal: the sine of the angle would lose all its digits.
      r = {(1 - s) * a.w + s * b.w, (1 - s) * a.x + s * b.x, (1 - s) * a.y + s * b.y, (1 - s) * a.z + s * b.z};
    } else {
      // Rounding can push d just under -1, where acos would give NaN, so pi is used there. A d
      // above 1 never reaches this branch.
      const double theta = d < -1 ? M_PI : std::acos(d);
      const double phi = theta * s;
      // u is b with its part along a removed, and after scaling to unit length r = a cos(phi) + u
      // sin(phi). Example: a = 1, b = i, t = 0.5 give d = 0, u = i and r about 0.7071 + 0.7071 i.
      Quat u{b.w - d * a.w, b.x - d * a.x, b.y - d * a.y, b.z - d * a.z};
      if (QuaternionNormSquared(u) == 0) {
        // Opposite quaternions: any direction orthogonal to a will do.
        const bool vector = a.x != 0 || a.y != 0 || a.z != 0;
        u = vector ? Quat{1 - b.w * a.w, -b.w * a.x, -b.w * a.y, -b.w * a.z} : Quat{0, 1, 0, 0};
      }
      u = QuaternionScale(u, 1 / std::sqrt(QuaternionNormSquared(u)));
      const double c = std::cos(phi), sn = std::sin(phi);
      r = {c * a.w + sn * u.w, c * a.x + sn * u.x, c * a.y + sn * u.y, c * a.z + sn * u.z};
    }
    p[0][i] = r.w, p[1][i] = r.x, p[2][i] = r.y, p[3][i] = r.z;
  }
  return DropArgsUnderResults(ctx, 1, nargin);
}

}  // namespace numeric
