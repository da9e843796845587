// The natives fft, ifft, fft2, ifft2, fftn, ifftn on the kernels of
// fftkernel.cpp, and the plain radix-2 transform of a padded, strided
// sequence.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/indexing.h"
#include "engine/regionroom.h"
#include "engine/values/room.h"
#include "numeric/numeric.h"

namespace {

// Bit-reversed, scaled copy of `inputs` values (the rest 0) into n places.
void BitReversedCopy(const double* inRe, const double* inIm, int64_t inputs, int64_t inStride, double* outRe,
                     double* outIm, int64_t n, int64_t outStride, double scale) {
  int64_t v = 0;  // i with its bits reversed, stepped along with i
  for (int64_t i = 0; i < n; ++i) {
    const bool present = v < inputs;
    outRe[i * outStride] = present ? scale * inRe[v * inStride] : 0.0;
    outIm[i * outStride] = present ? scale * inIm[v * inStride] : 0.0;
    int64_t bit = n >> 1;
    while (bit > 0 && (v & bit)) {
      v ^= bit;
      bit >>= 1;
    }
    v |= bit;
  }
}

}  // namespace

void ComputeFftRadix2(const double* inRe, const double* inIm, int64_t inputs, int64_t inStride, double* outRe,
                      double* outIm, int64_t n, int64_t outStride, bool inverse) {
  const double scale = inverse ? 1.0 / static_cast<double>(n) : 1.0;
  BitReversedCopy(inRe, inIm, inputs, inStride, outRe, outIm, n, outStride, scale);
  for (int64_t span = 2; span <= n; span *= 2) {
    const double angle = 2 * std::numbers::pi / static_cast<double>(span);
    const double stepRe = std::cos(angle), stepIm = inverse ? std::sin(angle) : -std::sin(angle);
    double wr = 1, wi = 0;
    const int64_t half = span / 2;
    for (int64_t i = 0; i < half; ++i) {
      // A fresh value every 16 positions keeps the drift of the products short.
      if (i % 16 == 0) {
        wr = std::cos(angle * static_cast<double>(i));
        wi = (inverse ? 1 : -1) * std::sin(angle * static_cast<double>(i));
      }
      for (int64_t g = i; g < n; g += span) {
        const int64_t a = g * outStride, b = (g + half) * outStride;
        const double tr = wr * outRe[b] - wi * outIm[b];
        const double ti = wr * outIm[b] + wi * outRe[b];
        outRe[b] = outRe[a] - tr;
        outIm[b] = outIm[a] - ti;
        outRe[a] += tr;
        outIm[a] += ti;
      }
      const double t = wr * stepRe - wi * stepIm;
      wi = wr * stepIm + wi * stepRe;
      wr = t;
    }
  }
}

// ---------------------------------------------------------------------------
// Natives.

namespace {

struct Shape {
  int ndims = 0;
  int32_t dims[kMaxDims] = {};
  int64_t count() const {
    int64_t c = 1;
    for (int k = 0; k < ndims; ++k) c *= dims[k];
    return c;
  }
  int32_t at(int k) const { return k < ndims ? dims[k] : 1; }
};

void PopValues(EngineContext* ctx, int k) { (void)DropArgsUnderResults(ctx, 0, k); }

// Sets dimension d to length n, adding singleton dimensions below it.
void Resize(Shape* s, int d, int32_t n) {
  while (s->ndims <= d) s->dims[s->ndims++] = 1;
  s->dims[d] = std::max(n, 0);
}

// Copies the source array into the target shape: entries beyond the source
// along any dimension are 0, entries beyond the target are left out. Storage
// runs row by row within each page, the pages by dimension 2 up.
void CopyResized(const Shape& from, const double* re, const double* im, const Shape& to, double* outRe, double* outIm) {
  const int nd = std::max(std::max(from.ndims, to.ndims), 2);
  int order[kMaxDims];
  order[0] = 1;
  order[1] = 0;
  for (int k = 2; k < nd; ++k) order[k] = k;
  int64_t strides[kMaxDims];
  int64_t s = 1;
  for (int k = 0; k < nd; ++k) {
    strides[order[k]] = s;
    s *= from.at(order[k]);
  }
  int32_t sub[kMaxDims] = {};
  const int64_t total = to.count();
  for (int64_t t = 0; t < total; ++t) {
    bool inside = true;
    int64_t at = 0;
    for (int k = 0; k < nd; ++k) {
      if (sub[k] >= from.at(k)) inside = false;
      at += sub[k] * strides[k];
    }
    outRe[t] = inside ? re[at] : 0.0;
    outIm[t] = inside && im ? im[at] : 0.0;
    for (int k = 0; k < nd; ++k) {
      const int d = order[k];
      if (++sub[d] < to.at(d)) break;
      sub[d] = 0;
    }
  }
}

// Transforms (re, im) (im null: real) along each of the listed dimensions
// in turn into `out`. The passes alternate between out and the work pair
// (bufRe, bufIm), so the first reads the values where they are (re must not
// lie in the pair it writes); only it sees real values, which the kernel
// transforms at half the work.
// The passes Transform makes: the listed dimensions longer than 1.
int CountPasses(const Shape& shape, const int* dims, int ndims) {
  int passes = 0;
  for (int k = 0; k < ndims; ++k) passes += shape.at(dims[k]) > 1;
  return passes;
}

StatusCode Transform(EngineContext* ctx, const Shape& shape, const int* dims, int ndims, const double* re,
                     const double* im, bool inverse, double* bufRe, double* bufIm, double* outRe, double* outIm,
                     double* scratch, int64_t cells) {
  // An even count of passes starts in the work pair, so the last ends in out.
  const bool even = CountPasses(shape, dims, ndims) % 2 == 0;
  double* dst[2] = {even ? bufRe : outRe, even ? bufIm : outIm};
  double* other[2] = {even ? outRe : bufRe, even ? outIm : bufIm};
  for (int k = 0; k < ndims; ++k) {
    int d = dims[k];
    DimensionSplit split{};
    SplitDimensions(shape.ndims, shape.dims, &d, &split);
    if (split.length <= 1) continue;
    // Consecutive sequences go in one call, which builds the tables once;
    // interleaved ones, a block of `inner` at a time.
    const int64_t block = int64_t{split.length} * split.inner;
    const bool consecutive = split.inner == 1;
    for (int64_t o = 0; o < (consecutive ? 1 : split.outer); ++o) {
      const int result = consecutive ? ComputeFft(re, im, split.length, 1, split.outer, split.length, dst[0], dst[1],
                                                  inverse, scratch, cells, ctx)
                                     : ComputeFft(re + o * block, im ? im + o * block : nullptr, split.length,
                                                  split.inner, split.inner, 1, dst[0] + o * block, dst[1] + o * block,
                                                  inverse, scratch, cells, ctx);
      if (result == 1) return kHalted;
      if (result == 2) return kDataStackFull;
    }
    re = dst[0];
    im = dst[1];
    std::swap(dst, other);
  }
  if (re != outRe) {
    std::copy_n(re, shape.count(), outRe);
    if (im)
      std::copy_n(im, shape.count(), outIm);
    else
      std::fill_n(outIm, shape.count(), 0.0);
  }
  return kOk;
}

// Pushes the transform of the argument at `position` resized to `shape` over
// the listed dimensions. The argument is read, never changed: the work buffers
// and the kernel's scratch lie in the free space above the result, so a
// failure for room leaves the stack as it was.
StatusCode PushTransform(EngineContext* ctx, int position, const Shape& shape, const int* dims, int ndims,
                         bool inverse) {
  Shape from;
  int64_t count = 0;
  double *re = nullptr, *im = nullptr;
  if (StatusCode st = GetDoubleArrayArg(ctx, position, &from.ndims, from.dims, &count, &re, &im); st != kOk)
    return ReportedStatus(st);
  const int64_t total = shape.count();
  if (total == 0) return PushEmptyMatrix(ctx);
  double *outRe = nullptr, *outIm = nullptr;
  if (StatusCode st = PushDoubleArray(ctx, shape.ndims, shape.dims, &outRe, &outIm); st != kOk) return st;
  int64_t bytes = 0;
  Cell* free = nullptr;
  (void)GetFreeDataSpace(ctx, &bytes, &free);
  const int64_t cells = bytes / int64_t{sizeof(Cell)} - 2 * total;
  int64_t need = 0;
  for (int k = 0; k < ndims; ++k) {
    int d = dims[k];
    DimensionSplit split{};
    SplitDimensions(shape.ndims, shape.dims, &d, &split);
    if (split.length > 1) need = std::max(need, FftScratchCells(split.length, split.inner));
  }
  if (!HasRoomIn(ctx, need, cells)) {
    PopValues(ctx, 1);
    // The result, the two work arrays beside it and the kernel's scratch.
    NoteRoomAsked(ctx, int64_t{sizeof(Cell)} * (4 * total + need + 16));
    return kDataStackFull;
  }
  double* bufRe = &free->f;
  double* bufIm = bufRe + total;
  (void)GetDoubleArrayArg(ctx, position + 1, &from.ndims, from.dims, &count, &re, &im);
  bool same = true;
  for (int k = 0; k < std::max(from.ndims, shape.ndims); ++k) same = same && from.at(k) == shape.at(k);
  if (!same) {
    // Into the pair the first pass does not write.
    const int passes = CountPasses(shape, dims, ndims);
    double* toRe = passes > 0 && passes % 2 == 0 ? outRe : bufRe;
    double* toIm = passes > 0 && passes % 2 == 0 ? outIm : bufIm;
    CopyResized(from, re, im, shape, toRe, toIm);
    re = toRe;
    im = im ? toIm : nullptr;
  }
  const StatusCode st =
      Transform(ctx, shape, dims, ndims, re, im, inverse, bufRe, bufIm, outRe, outIm, bufIm + total, cells);
  if (st != kOk) PopValues(ctx, 1);
  return st;
}

}  // namespace

StatusCode FftNative(EngineContext* ctx, int nargin, int, void* selector) {
  const bool inverse = reinterpret_cast<intptr_t>(selector) == 'i';
  const int a0 = nargin - 1;
  Shape shape;
  int64_t count = 0;
  if (StatusCode st = GetDoubleArrayArg(ctx, a0, &shape.ndims, shape.dims, &count, nullptr, nullptr); st != kOk)
    return ReportedStatus(st);
  int d = -1;
  if (nargin == 3) {
    int32_t dim = 0;
    if (StatusCode st = GetIntegerScalarArg(ctx, 0, &dim); st != kOk) return ReportedStatus(st);
    // A dimension beyond what indexing, reshaping and the builders take would
    // make an array nothing else can use.
    if (dim - 1 < 0 || dim > kMaxIndexDims) return kBadDim;
    d = dim - 1;
  } else {
    DimensionSplit split{};
    SplitDimensions(shape.ndims, shape.dims, &d, &split);
  }
  if (nargin >= 2) {
    int ndims = 0;
    int32_t dims[kMaxDims];
    int64_t cells = 0;
    if (StatusCode st = GetArgDims(ctx, nargin - 2, &ndims, dims, &cells); st != kOk) return ReportedStatus(st);
    if (cells > 0) {
      int32_t n = 0;
      if (StatusCode st = GetIntegerScalarArg(ctx, nargin - 2, &n); st != kOk) return ReportedStatus(st);
      Resize(&shape, d, n);
    }
  }
  const int dims[1] = {d};
  if (StatusCode st = PushTransform(ctx, a0, shape, dims, 1, inverse); st != kOk) return st;
  return DropArgsUnderResults(ctx, 1, nargin);
}

StatusCode FftMultiNative(EngineContext* ctx, int nargin, int, void* selector) {
  const intptr_t which = reinterpret_cast<intptr_t>(selector);
  const bool two = which == '2' || which == 'I';
  const bool inverse = which == 'i' || which == 'I';
  const int a0 = nargin - 1;
  if (StatusCode st = CheckArgTypes(ctx, nargin, "A[Rr"); st != kOk) return st;
  Shape shape;
  int64_t count = 0;
  if (StatusCode st = GetDoubleArrayArg(ctx, a0, &shape.ndims, shape.dims, &count, nullptr, nullptr); st != kOk)
    return ReportedStatus(st);
  if (nargin == 2) {
    int32_t m = 0, n = 0;
    double* siz = nullptr;
    if (StatusCode st = GetDoubleMatrixArg(ctx, 0, &m, &n, &siz, nullptr); st != kOk) return ReportedStatus(st);
    const int64_t k = int64_t{m} * n;
    for (int64_t i = 0; i < k; ++i)
      if (siz[i] != std::trunc(siz[i])) return kNonIntArg;
    if (k > 16) return kObjTooLarge;
    if (two ? k > 2 : k < shape.ndims) return kBadSize;
    const int64_t given = k == 1 ? 2 : k;
    for (int i = 0; i < given; ++i) {
      const double v = siz[k == 1 ? 0 : i];
      Resize(&shape, i, v > 0 ? static_cast<int32_t>(std::min(v, 2147483647.0)) : 0);
    }
  } else if (nargin == 3) {
    int32_t m = 0, n = 0;
    if (StatusCode st = GetIntegerScalarArg(ctx, 1, &m); st != kOk) return ReportedStatus(st);
    if (StatusCode st = GetIntegerScalarArg(ctx, 0, &n); st != kOk) return ReportedStatus(st);
    Resize(&shape, 0, m);
    Resize(&shape, 1, n);
  }
  int dims[kMaxDims];
  const int ndims = two ? 2 : shape.ndims;
  for (int k = 0; k < ndims; ++k) dims[k] = k;
  if (StatusCode st = PushTransform(ctx, a0, shape, dims, ndims, inverse); st != kOk) return st;
  return DropArgsUnderResults(ctx, 1, nargin);
}
