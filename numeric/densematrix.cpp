// Dense products and square solves: BLAS dgemm above a work threshold, LAPACK
// dgesv and zgesv above an order threshold, the plain loops and the numerical
// library's kernels below them. Both libraries are column-major: a row-major
// matrix read column-major is its transpose, which the calls below use
// instead of copying wherever the algebra allows.
#include "numeric/densematrix.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "numeric/lapacklibrary.h"
#include "numeric/numeric.h"

namespace {

// C (m x p) = alpha A B + beta C, all row by row: C^T = B^T A^T column-major.
void RowMajorGemm(const LapackRoutines& blas, int m, int n, int p, double alpha, const double* a, const double* b,
                  double beta, double* c) {
  blas.dgemm_("N", "N", &p, &m, &n, &alpha, b, &p, a, &n, &beta, c, &p, 1, 1);
}

// Whether the row-major n x m matrix b is the transpose of the m x n matrix
// a, bit for bit (a NaN matches only itself): A*A' is then symmetric.
bool IsTransposeOf(int m, int n, const double* a, const double* b) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j)
      if (std::memcmp(&a[int64_t{i} * n + j], &b[int64_t{j} * m + i], sizeof(double)) != 0) return false;
  return true;
}

// C (m x m) = A A' of the row-major m x n A: the symmetric product takes half
// the work of a general one. A's storage read column-major is A', so the
// upper triangle is X'X for that X; the lower is its mirror.
void RowMajorGram(const LapackRoutines& blas, int m, int n, const double* a, double* c) {
  const double one = 1, zero = 0;
  blas.dsyrk_("U", "T", &m, &n, &one, a, &n, &zero, c, &m, 1, 1);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < j; ++i) c[int64_t{i} * m + j] = c[int64_t{j} * m + i];
}

// Row-major r x c block `from` into column-major `to` with leading dimension ld.
void ToColumns(const double* from, int r, int c, double* to, int ld) {
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) to[int64_t{j} * ld + i] = from[int64_t{i} * c + j];
}

void FromColumns(const double* from, int r, int c, int ld, double* to) {
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) to[int64_t{i} * c + j] = from[int64_t{j} * ld + i];
}

void Interleave(const double* re, const double* im, int64_t n, double* to) {
  for (int64_t k = 0; k < n; ++k) to[2 * k] = re[k], to[2 * k + 1] = im[k];
}

void Deinterleave(const double* from, int64_t n, double* re, double* im) {
  for (int64_t k = 0; k < n; ++k) re[k] = from[2 * k], im[k] = from[2 * k + 1];
}

// The library's routines cannot be stopped: their work is counted once they
// return, so that a break which came meanwhile stops the caller there and not
// a statement later (or never, after the last one).
void CountLibraryWork(BreakPoll* poll, int64_t work) { (void)Halted(poll, work); }

// About the multiply-adds of an LU solve of n unknowns for k right-hand sides.
int64_t SolveWork(int n, int k) { return int64_t{n} * n * n / 3 + int64_t{n} * n * k; }

// Whether a square solve goes to the library: above the order threshold, and
// only with numbers in both operands. Where a NaN or an Inf meets a zero
// multiplier or another infinity the library's answer depends on its
// kernels' order; the kernels below skip a zero multiplier and answer alike
// with the library or without (numeric::HasNonFinite).
const LapackRoutines* SolveLibrary(const double* a, bool complexA, const double* b, bool complexB, int n, int k) {
  if (n < kLapackSolveOrder || k <= 0) return nullptr;
  const int64_t cellsA = (complexA ? 2 : 1) * int64_t{n} * n, cellsB = (complexB ? 2 : 1) * int64_t{n} * k;
  for (int64_t c = 0; c < cellsA; ++c)
    if (!std::isfinite(a[c])) return nullptr;
  for (int64_t c = 0; c < cellsB; ++c)
    if (!std::isfinite(b[c])) return nullptr;
  return numeric::OpenLapack();
}

int64_t SolveScratch(int n, int k, bool complex) {
  if (n < kLapackSolveOrder) return 0;
  return (complex ? 2 : 1) * (int64_t{n} * n + int64_t{n} * k * (complex ? 2 : 1));
}

}  // namespace

void MultiplyDense(int m, int n, int p, const double* a, bool aComplex, const double* b, bool bComplex, double* c,
                   BreakPoll* poll) {
  const int64_t sa = int64_t{m} * n, sb = int64_t{n} * p, sc = int64_t{m} * p;
  // Without the library a large product takes the plain loops too: slower, the same to rounding.
  const LapackRoutines* blas = int64_t{m} * n * p < kBlasProductWork ? nullptr : numeric::OpenLapack();
  if (blas == nullptr) {
    if (aComplex && bComplex) {
      MultiplyComplexMatrices(m, n, p, a, b, c, poll);
    } else {
      MultiplyRealMatrices(m, n, p, a, b, c, poll);
      if (aComplex) MultiplyRealMatrices(m, n, p, a + sa, b, c + sc, poll);
      if (bComplex) MultiplyRealMatrices(m, n, p, a, b + sb, c + sc, poll);
    }
    return;
  }
  if (!aComplex && !bComplex && p == m && IsTransposeOf(m, n, a, b)) {
    RowMajorGram(*blas, m, n, a, c);
    CountLibraryWork(poll, int64_t{m} * n * p / 2);
    return;
  }
  RowMajorGemm(*blas, m, n, p, 1, a, b, 0, c);
  if (aComplex && bComplex) {
    // Four real products: the split storage never needs interleaving.
    RowMajorGemm(*blas, m, n, p, -1, a + sa, b + sb, 1, c);
    RowMajorGemm(*blas, m, n, p, 1, a, b + sb, 0, c + sc);
    RowMajorGemm(*blas, m, n, p, 1, a + sa, b, 1, c + sc);
  } else if (aComplex) {
    RowMajorGemm(*blas, m, n, p, 1, a + sa, b, 0, c + sc);
  } else if (bComplex) {
    RowMajorGemm(*blas, m, n, p, 1, a, b + sb, 0, c + sc);
  }
  CountLibraryWork(poll, int64_t{m} * n * p * (aComplex && bComplex ? 4 : aComplex || bComplex ? 2 : 1));
}

int64_t LeftSolveScratch(int n, int k, bool complex) { return SolveScratch(n, k, complex); }
int64_t RightSolveScratch(int n, int k, bool complex) { return SolveScratch(n, k, complex); }

void SolveLeftDense(double* a, bool complexA, double* b, bool complexB, int n, int k, int32_t* perm, double* scratch,
                    BreakPoll* poll) {
  const int64_t nn = int64_t{n} * n, nk = int64_t{n} * k;
  int info = 1;
  const LapackRoutines* lapack = SolveLibrary(a, complexA, b, complexB, n, k);
  if (lapack != nullptr) {
    if (!complexA) {
      // A transposed into column order; B's blocks side by side as 1 or 2 k columns.
      const int columns = complexB ? 2 * k : k;
      double* f = scratch;
      double* r = scratch + nn;
      ToColumns(a, n, n, f, n);
      ToColumns(b, n, k, r, n);
      if (complexB) ToColumns(b + nk, n, k, r + nk, n);
      lapack->dgesv_(&n, &columns, f, &n, perm, r, &n, &info);
      CountLibraryWork(poll, SolveWork(n, columns));
      if (info == 0) {
        FromColumns(r, n, k, n, b);
        if (complexB) FromColumns(r + nk, n, k, n, b + nk);
        return;
      }
    } else {
      double* f = scratch;
      double* r = scratch + 2 * nn;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const int64_t to = 2 * (int64_t{j} * n + i), from = int64_t{i} * n + j;
          f[to] = a[from], f[to + 1] = a[nn + from];
        }
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < k; ++j) {
          const int64_t to = 2 * (int64_t{j} * n + i), from = int64_t{i} * k + j;
          r[to] = b[from], r[to + 1] = b[nk + from];
        }
      lapack->zgesv_(&n, &k, reinterpret_cast<LapackComplex*>(f), &n, perm, reinterpret_cast<LapackComplex*>(r), &n,
                     &info);
      CountLibraryWork(poll, 4 * SolveWork(n, k));
      if (info == 0) {
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < k; ++j) {
            const int64_t from = 2 * (int64_t{j} * n + i), to = int64_t{i} * k + j;
            b[to] = r[from], b[nk + to] = r[from + 1];
          }
        return;
      }
    }
  }
  // Small, exactly singular (the kernel gives the zero pivot's Inf and NaN),
  // or without the library.
  if (complexA)
    SolveComplexLinearSystem(a, b, n, k, perm, poll);
  else
    SolveRealLinearSystem(a, b, n, k, perm, complexB, poll);
}

void SolveRightDense(double* a, bool complexA, double* b, bool complexB, int n, int k, int32_t* perm, double* scratch,
                     BreakPoll* poll) {
  const int64_t nn = int64_t{n} * n, nk = int64_t{n} * k;
  const int rows = complexB && !complexA ? 2 * k : k;
  int info = 1;
  const LapackRoutines* lapack = SolveLibrary(a, complexA, b, complexB, n, k);
  if (lapack != nullptr) {
    // X A = B is A^T X^T = B^T: A and B read column-major are already A^T and B^T.
    if (!complexA) {
      std::memcpy(scratch, a, nn * sizeof(double));
      lapack->dgesv_(&n, &rows, scratch, &n, perm, b, &n, &info);
      CountLibraryWork(poll, SolveWork(n, rows));
      if (info == 0) return;
    } else {
      double* f = scratch;
      double* r = scratch + 2 * nn;
      Interleave(a, a + nn, nn, f);
      Interleave(b, b + nk, nk, r);
      lapack->zgesv_(&n, &k, reinterpret_cast<LapackComplex*>(f), &n, perm, reinterpret_cast<LapackComplex*>(r), &n,
                     &info);
      CountLibraryWork(poll, 4 * SolveWork(n, k));
      if (info == 0) {
        Deinterleave(r, nk, b, b + nk);
        return;
      }
    }
  }
  if (complexA)
    SolveComplexRightLinearSystem(a, b, n, k, perm, poll);
  else
    SolveRealRightLinearSystem(a, b, n, rows, perm, poll);
}

void MultiplyRealMatrices(int m, int n, int p, const double* a, const double* b, double* c, BreakPoll* poll) {
  // Row by row of C, so every C(i, j) gathers its terms in increasing k.
  std::memset(c, 0, int64_t{m} * p * sizeof(double));
  for (int i = 0; i < m; ++i) {
    if (Halted(poll, int64_t{n} * p)) return;
    double* row = c + int64_t{i} * p;
    for (int k = 0; k < n; ++k) {
      const double x = a[int64_t{i} * n + k];
      const double* bk = b + int64_t{k} * p;
      for (int j = 0; j < p; ++j) row[j] += x * bk[j];
    }
  }
}

void MultiplyComplexMatrices(int m, int n, int p, const double* a, const double* b, double* c, BreakPoll* poll) {
  const int64_t sa = int64_t{m} * n, sb = int64_t{n} * p, sc = int64_t{m} * p;
  std::memset(c, 0, 2 * sc * sizeof(double));
  for (int i = 0; i < m; ++i) {
    if (Halted(poll, 4 * int64_t{n} * p)) return;
    double* re = c + int64_t{i} * p;
    double* im = re + sc;
    for (int k = 0; k < n; ++k) {
      const double xr = a[int64_t{i} * n + k], xi = a[sa + int64_t{i} * n + k];
      const double* br = b + int64_t{k} * p;
      const double* bi = br + sb;
      for (int j = 0; j < p; ++j) {
        re[j] += xr * br[j] - xi * bi[j];
        im[j] += xr * bi[j] + xi * br[j];
      }
    }
  }
}
