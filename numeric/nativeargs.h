// Argument and result helpers the linear-algebra natives share: a matrix read
// from the value stack as its shape and blocks, results pushed and read back,
// and doubles of scratch past the data end.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/nativeface.h"

namespace numeric {

struct Matrix {
  int32_t m = 0, n = 0;
  double* re = nullptr;
  double* im = nullptr;
  int64_t count() const { return int64_t{m} * n; }
};

[[nodiscard]] inline StatusCode ReadMatrix(EngineContext* ctx, int position, Matrix* a) {
  return GetDoubleMatrixArg(ctx, position, &a->m, &a->n, &a->re, &a->im);
}

// The kernels' work areas are doubles; integer lists sit inside them.
[[nodiscard]] inline StatusCode Scratch(EngineContext* ctx, int64_t doubles, double** p) {
  Cell* c = nullptr;
  if (StatusCode st = GetScratchAtDataEnd(ctx, doubles, &c); st != kOk) return st;
  *p = &c->f;
  return kOk;
}

// Pushes an m x n result (complex on request) and reads it back.
[[nodiscard]] inline StatusCode PushResult(EngineContext* ctx, int32_t m, int32_t n, bool complex, Matrix* out) {
  double *re = nullptr, *im = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, m, n, &re, complex ? &im : nullptr); st != kOk) return st;
  return ReadMatrix(ctx, 0, out);
}

inline void PopValues(EngineContext* ctx, int k) { (void)DropArgsUnderResults(ctx, 0, k); }

// Pushes real results of the given shapes in order, the last on top; after a
// failure none of them stays.
[[nodiscard]] inline StatusCode PushRealResults(EngineContext* ctx, const int32_t (*shapes)[2], int count,
                                                Matrix* out) {
  for (int k = 0; k < count; ++k) {
    if (StatusCode st = PushResult(ctx, shapes[k][0], shapes[k][1], false, &out[k]); st != kOk) {
      PopValues(ctx, k);
      return st;
    }
  }
  return kOk;
}

// The first letter of the name or option word at position (0 for an empty
// one), which stays where it is: the narrowing readers spend the value they
// read, so they read a copy. NarrowNameArgInPlace's statuses as they come.
[[nodiscard]] inline StatusCode ReadNameFirstLetter(EngineContext* ctx, int position, char* letter) {
  if (!IsCharArg(ctx, position)) return kWrongTypeInternal;
  if (StatusCode st = DuplicateValues(ctx, position, 1); st != kOk) return st;
  const char* text = nullptr;
  int64_t length = 0;
  const StatusCode st = NarrowNameArgInPlace(ctx, 0, &text, &length);
  *letter = (st == kOk && length > 0) ? text[0] : 0;
  PopValues(ctx, 1);
  return st;
}

// The same for any text, read as its low bytes.
[[nodiscard]] inline StatusCode ReadFirstLetter(EngineContext* ctx, int position, char* letter) {
  if (StatusCode st = DuplicateValues(ctx, position, 1); st != kOk) return st;
  const char* text = nullptr;
  int64_t length = 0;
  const StatusCode st = NarrowStringArgInPlace(ctx, 0, &text, &length);
  *letter = (st == kOk && length > 0) ? text[0] : 0;
  PopValues(ctx, 1);
  return ReportedStatus(st);
}

// A matrix holding a NaN or an Inf is answered before any kernel sees it,
// alike with the library and without: where such a value meets a zero or
// another infinity the library's answer depends on the order its kernels
// (which differ between versions and processors) take their steps, and some
// of its routines never return. Each decomposition's answer is with its
// native; a singular value decomposition has none and is refused, saying why.
inline bool HasNonFinite(const Matrix& a) {
  const int64_t cells = a.count() * (a.im ? 2 : 1);
  // The imaginary block follows the real one in the plain form.
  for (int64_t k = 0; k < cells; ++k)
    if (!std::isfinite(k < a.count() ? a.re[k] : a.im[k - a.count()])) return true;
  return false;
}

// The form of a matrix holding a NaN or an Inf, of which nothing can be
// known: NaN from the diagonal `below` places under the main one upwards,
// zero under it, in both parts of a complex one (below = m: NaN throughout).
inline void FillNaNForm(const Matrix& a, int below) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < a.m; ++i)
    for (int j = 0; j < a.n; ++j) {
      const double v = j + below >= i ? nan : 0.0;
      a.re[int64_t{i} * a.n + j] = v;
      if (a.im) a.im[int64_t{i} * a.n + j] = v;
    }
}

// The same for the upper triangle of a square matrix, the part chol reads.
inline bool HasNonFiniteInUpper(const Matrix& a) {
  for (int i = 0; i < a.n; ++i)
    for (int j = i; j < a.n; ++j) {
      const int64_t k = int64_t{i} * a.n + j;
      if (!std::isfinite(a.re[k]) || (a.im && !std::isfinite(a.im[k]))) return true;
    }
  return false;
}

[[nodiscard]] inline StatusCode RaiseNonFiniteSvd(EngineContext* ctx) {
  return RaiseErrorWithIdentifier(ctx, "RVO:nonFinite", -1, "svd of a matrix holding NaN or Inf", -1);
}

// Nothing can be known of the eigenvalues of a matrix holding a NaN or an
// Inf (any similarity step makes Inf - Inf): they are all NaN, and so are the
// eigenvectors, with the library (whose balancing step refuses such a matrix)
// and without it (whose iterations would answer finite values, an Inf here
// and there, or fail to converge). Real results, as a NaN imaginary part is
// dropped everywhere else. Replaces the argument by `outputs` results.
[[nodiscard]] inline StatusCode PushNaNEigenResults(EngineContext* ctx, int outputs, int n) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double* re = nullptr;
  if (outputs == 2) {
    if (StatusCode st = PushDoubleMatrix(ctx, n, n, &re, nullptr); st != kOk) return st;
    std::fill(re, re + int64_t{n} * n, 0.0);
    for (int i = 0; i < n; ++i) re[int64_t{i} * n + i] = nan;
  }
  if (StatusCode st = PushDoubleMatrix(ctx, n, outputs == 2 ? n : 1, &re, nullptr); st != kOk) {
    PopValues(ctx, outputs - 1);
    return st;
  }
  std::fill(re, re + int64_t{n} * (outputs == 2 ? n : 1), nan);
  return DropArgsUnderResults(ctx, outputs, 1);
}

// sqrtm and logm of a matrix holding a NaN or an Inf: the Schur form they
// stand on has no answer (see PushNaNEigenResults), so X is NaN, real, and
// the error estimate 1, nothing known. Replaces the argument by the results.
[[nodiscard]] inline StatusCode PushNaNMatrixFunction(EngineContext* ctx, int outputs, int n) {
  double* re = nullptr;
  if (outputs == 2) {
    if (StatusCode st = PushDoubleMatrix(ctx, 1, 1, &re, nullptr); st != kOk) return st;
    *re = 1;
  }
  if (StatusCode st = PushDoubleMatrix(ctx, n, n, &re, nullptr); st != kOk) {
    PopValues(ctx, outputs - 1);
    return st;
  }
  std::fill(re, re + int64_t{n} * n, std::numeric_limits<double>::quiet_NaN());
  return DropArgsUnderResults(ctx, outputs, 1);
}

}  // namespace numeric
