// Storage shared by the "!lapack" natives: the scratch laid out in the free
// data-stack space, the converters between the engine's row-major split
// matrices and LAPACK's column-major interleaved ones, and the common steps.
// Internal to numeric/; each function is small enough to inline.
#pragma once

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/values/room.h"
#include "numeric/lapacklibrary.h"
#include "numeric/nativeargs.h"
#include "numeric/numeric.h"

namespace lapackstore {

using numeric::Matrix;
using numeric::PopValues;
using numeric::ReadMatrix;
using Z = std::complex<double>;

constexpr double kEps = 2.220446049250313e-16;  // 2^-52

using numeric::ClearLapackError;
using numeric::Lapack;
inline StatusCode LapackStatus() { return numeric::LapackStatus(nullptr, nullptr); }

// ---------------------------------------------------------------------------
// Scratch: the free space above the data top, handed out in doubles; LWORK is
// whatever remains once the fixed arrays are placed.

struct LapackScratch {
  double* next = nullptr;
  int64_t left = 0;  // doubles

  double* Doubles(int64_t n) {
    double* p = next;
    next += n;
    left -= n;
    return p;
  }
  Z* Complex(int64_t n) { return reinterpret_cast<Z*>(Doubles(2 * n)); }
  // LAPACK's integers, two to a double so that what follows stays aligned.
  int* Ints(int64_t n) { return reinterpret_cast<int*>(Doubles((n + 1) / 2)); }
  // The rest as a work array of `unit` doubles per element, for LWORK.
  int Work(int unit) const {
    return static_cast<int>(std::min<int64_t>(left / unit, std::numeric_limits<int32_t>::max()));
  }
};

// Takes the free space, failing with 3 when it holds fewer than `doubles`
// (the copies plus the routine's documented minimal work). Every native
// starts its scratch before it calls a routine, so the library is opened
// here, and its absence answers kLapackAbsent, which the native passes up
// with its arguments as they came, for the static native to take the call.
[[nodiscard]] inline StatusCode StartScratch(EngineContext* ctx, int64_t doubles, LapackScratch* s) {
  if (StatusCode st = numeric::RequireLapack(); st != kOk) return st;
  int64_t bytes = 0;
  Cell* base = nullptr;
  (void)GetFreeDataSpace(ctx, &bytes, &base);
  const int64_t free = bytes / static_cast<int64_t>(sizeof(double));
  if (!HasRoomIn(ctx, doubles, free)) return kDataStackFull;
  s->next = &base->f;
  s->left = free;
  return kOk;
}

// ---------------------------------------------------------------------------
// Storage converters. Engine matrices are row-major with split parts (the
// imaginary block may be absent); LAPACK's are column-major with interleaved
// complex elements.

inline void CopyRealToColumnMajorLd(const double* re, int m, int n, double* cm, int ld) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) cm[i + int64_t{j} * ld] = re[int64_t{i} * n + j];
}
inline void CopyRealToColumnMajor(const double* re, int m, int n, double* cm) {
  CopyRealToColumnMajorLd(re, m, n, cm, m);
}

inline void CopyComplexToColumnMajorLd(const double* re, const double* im, int m, int n, Z* cm, int ld) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      const int64_t k = int64_t{i} * n + j;
      cm[i + int64_t{j} * ld] = Z(re[k], im ? im[k] : 0.0);
    }
}
inline void CopyComplexToColumnMajor(const double* re, const double* im, int m, int n, Z* cm) {
  CopyComplexToColumnMajorLd(re, im, m, n, cm, m);
}

// The row-major cells read column-major are the transpose: a plain copy.
inline void CopyRealAsTransposed(const double* re, int64_t count, double* cm) {
  std::memcpy(cm, re, count * sizeof(double));
}

// Row i of the m x n row-major matrix becomes column i of an array with leading dimension ld.
inline void CopyRealAsTransposedLd(const double* re, int m, int n, double* cm, int ld, double sign = 1.0) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) cm[j + int64_t{i} * ld] = sign * re[int64_t{i} * n + j];
}

inline void InterleaveComplexAsTransposed(const double* re, const double* im, int64_t count, Z* cm) {
  for (int64_t k = 0; k < count; ++k) cm[k] = Z(re[k], im ? im[k] : 0.0);
}
inline void InterleaveConjugateAsTransposed(const double* re, const double* im, int64_t count, Z* cm) {
  for (int64_t k = 0; k < count; ++k) cm[k] = Z(re[k], im ? -im[k] : 0.0);
}
inline void InterleaveConjugateAsTransposedLd(const double* re, const double* im, int m, int n, Z* cm, int ld) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      const int64_t k = int64_t{i} * n + j;
      cm[j + int64_t{i} * ld] = Z(re[k], im ? -im[k] : 0.0);
    }
}

inline void FillRealIdentity(int n, double* cm) {
  std::fill(cm, cm + int64_t{n} * n, 0.0);
  for (int i = 0; i < n; ++i) cm[i + int64_t{i} * n] = 1.0;
}
inline void FillComplexIdentity(int n, Z* cm) {
  std::fill(cm, cm + int64_t{n} * n, Z(0.0));
  for (int i = 0; i < n; ++i) cm[i + int64_t{i} * n] = 1.0;
}

inline void CopyRealFromColumnMajorLd(const double* cm, int ld, int m, int n, double* re) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) re[int64_t{i} * n + j] = cm[i + int64_t{j} * ld];
}
inline void CopyRealFromColumnMajor(const double* cm, int m, int n, double* re) {
  CopyRealFromColumnMajorLd(cm, m, m, n, re);
}

inline void CopyComplexFromColumnMajorLd(const Z* cm, int ld, int m, int n, double* re, double* im) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      const Z z = cm[i + int64_t{j} * ld];
      re[int64_t{i} * n + j] = z.real();
      im[int64_t{i} * n + j] = z.imag();
    }
}
inline void CopyComplexFromColumnMajor(const Z* cm, int m, int n, double* re, double* im) {
  CopyComplexFromColumnMajorLd(cm, m, m, n, re, im);
}

inline void CopyRealAsTransposedBack(const double* cm, int64_t count, double* re) {
  std::memcpy(re, cm, count * sizeof(double));
}

// The leading `rows` rows of an array with leading dimension ld, transposed
// into a row-major (cols x rows) matrix; sign negates (a conjugate's imaginary part).
inline void CopyRealColumnsFromLd(const double* cm, int ld, int rows, int cols, double* re, double sign = 1.0) {
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) re[int64_t{j} * rows + i] = sign * cm[i + int64_t{j} * ld];
}

inline void SplitComplexAsTransposed(const Z* cm, int64_t count, double* re, double* im) {
  for (int64_t k = 0; k < count; ++k) {
    re[k] = cm[k].real();
    im[k] = cm[k].imag();
  }
}

inline void SplitConjugateFromLd(const Z* cm, int ld, int rows, int cols, double* re, double* im) {
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) {
      const Z z = cm[i + int64_t{j} * ld];
      re[int64_t{j} * rows + i] = z.real();
      im[int64_t{j} * rows + i] = -z.imag();
    }
}

// Lower (with a unit diagonal) or upper triangle of an n x n column-major
// factor into row-major form; `perm` sends row i of the factor to row perm[i].
template <typename T>
inline T UnitLowerAt(const T* cm, int n, int i, int j) {
  if (i == j) return T(1.0);
  return i > j ? cm[i + int64_t{j} * n] : T(0.0);
}
inline void ExtractPermutedLowerReal(const double* cm, int n, const int* perm, double* re) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) re[int64_t{perm ? perm[i] : i} * n + j] = UnitLowerAt(cm, n, i, j);
}
inline void ExtractPermutedLowerComplex(const Z* cm, int n, const int* perm, double* re, double* im) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const Z z = UnitLowerAt(cm, n, i, j);
      const int64_t k = int64_t{perm ? perm[i] : i} * n + j;
      re[k] = z.real();
      im[k] = z.imag();
    }
}
inline void ExtractLowerReal(const double* cm, int n, double* re) { ExtractPermutedLowerReal(cm, n, nullptr, re); }
inline void ExtractLowerComplex(const Z* cm, int n, double* re, double* im) {
  ExtractPermutedLowerComplex(cm, n, nullptr, re, im);
}
inline void ExtractUpperReal(const double* cm, int n, double* re) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) re[int64_t{i} * n + j] = j >= i ? cm[i + int64_t{j} * n] : 0.0;
}
inline void ExtractUpperComplex(const Z* cm, int n, double* re, double* im) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const Z z = j >= i ? cm[i + int64_t{j} * n] : Z(0.0);
      re[int64_t{i} * n + j] = z.real();
      im[int64_t{i} * n + j] = z.imag();
    }
}

// Row-major m x n zeros with the vector on the diagonal.
inline void FillRealDiagonal(const double* v, int m, int n, double* re) {
  std::fill(re, re + int64_t{m} * n, 0.0);
  for (int i = 0; i < std::min(m, n); ++i) re[int64_t{i} * n + i] = v[i];
}
inline void FillComplexDiagonal(const Z* v, int m, int n, double* re, double* im) {
  std::fill(re, re + int64_t{m} * n, 0.0);
  std::fill(im, im + int64_t{m} * n, 0.0);
  for (int i = 0; i < std::min(m, n); ++i) {
    re[int64_t{i} * n + i] = v[i].real();
    im[int64_t{i} * n + i] = v[i].imag();
  }
}

// The upper triangle of the leading `rows` rows of a column-major array with
// leading dimension ld, row-major rows x n with zeros below.
inline void ExtractUpperRealLd(const double* cm, int ld, int rows, int n, double* re) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < n; ++j) re[int64_t{i} * n + j] = j >= i ? cm[i + int64_t{j} * ld] : 0.0;
}
inline void ExtractUpperComplexLd(const Z* cm, int ld, int rows, int n, double* re, double* im) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < n; ++j) {
      const Z z = j >= i ? cm[i + int64_t{j} * ld] : Z(0.0);
      re[int64_t{i} * n + j] = z.real();
      im[int64_t{i} * n + j] = z.imag();
    }
}

// Rows `first` .. first+cols-1 of an n-column column-major array (ld rows)
// become the columns of a row-major n x cols matrix, conjugated: V from VT.
inline void SplitConjugateRowsAsColumns(const Z* cm, int ld, int first, int n, int cols, double* re, double* im) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < cols; ++j) {
      const Z z = cm[first + j + int64_t{i} * ld];
      re[int64_t{i} * cols + j] = z.real();
      if (im) im[int64_t{i} * cols + j] = -z.imag();
    }
}
inline void CopyRealRowsAsColumns(const double* cm, int ld, int first, int n, int cols, double* re) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < cols; ++j) re[int64_t{i} * cols + j] = cm[first + j + int64_t{i} * ld];
}

// The eigenvectors of a real problem from VR: a complex pair at columns j and
// j+1 (wi[j] != 0) stands for x ± i·y with x and y those columns. im may be
// null when no eigenvalue is complex.
inline void UnpackRealEigenvectors(const double* vr, const double* wi, int n, double* re, double* im) {
  for (int j = 0; j < n; ++j) {
    if (wi[j] != 0 && j + 1 < n) {
      for (int i = 0; i < n; ++i) {
        const double x = vr[i + int64_t{j} * n], y = vr[i + int64_t{j + 1} * n];
        re[int64_t{i} * n + j] = x;
        re[int64_t{i} * n + j + 1] = x;
        im[int64_t{i} * n + j] = y;
        im[int64_t{i} * n + j + 1] = -y;
      }
      ++j;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      re[int64_t{i} * n + j] = vr[i + int64_t{j} * n];
      if (im) im[int64_t{i} * n + j] = 0.0;
    }
  }
}

// perm[i] = the original row that LAPACK's pivoting moved to row i.
inline void PermutationFromPivots(const int* ipiv, int n, int* perm) {
  for (int i = 0; i < n; ++i) perm[i] = i;
  for (int i = 0; i < n; ++i) std::swap(perm[i], perm[ipiv[i] - 1]);
}

// ---------------------------------------------------------------------------
// Shared steps.

inline int OutputsOf(int nargout) { return nargout < 1 ? 1 : nargout; }

// Reads the single matrix argument (spec "C") and checks it is square,
// failing as the core's definitions do.
[[nodiscard]] inline StatusCode ReadSquare(EngineContext* ctx, int nargin, Matrix* a) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, "C"); st != kOk) return st;
  if (StatusCode st = ReadMatrix(ctx, 0, a); st != kOk) return st;
  return a->m == a->n ? kOk : kNonSquareMatrix;
}

// Pushes the top result matrices of `shape` (last output first); on a
// failure the ones pushed go again, so the stack is as it was.
[[nodiscard]] inline StatusCode PushPlaceholders(EngineContext* ctx, int count, int m, int n, const bool* complex) {
  for (int k = 0; k < count; ++k) {
    double *re = nullptr, *im = nullptr;
    if (StatusCode st = PushDoubleMatrix(ctx, m, n, &re, complex[k] ? &im : nullptr); st != kOk) {
      PopValues(ctx, k);
      return st;
    }
  }
  return kOk;
}

}  // namespace lapackstore
