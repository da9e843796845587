// The "!lapack" natives for linear systems and their relatives (lu, inv, pinv,
// mldivide, mrdivide, det, rcond, chol), computed by LAPACK on column-major
// copies laid out in the free data-stack space, and the record run of the
// whole library (the decompositions are in numeric/lapackdecomp.cpp).
//
// Every result cell is reserved (an argument reused, a placeholder pushed or
// an argument made complex) before the scratch above the data top is laid
// out: any later push would overwrite the scratch. A failure for room leaves
// the arguments as they were, so the engine can grow the block and repeat.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "numeric/coreoperators.h"
#include "numeric/lapackstore.h"

namespace {

using namespace lapackstore;

// The core definitions the natives hand a case to.
StatusCode inv(EngineContext* ctx) { return CallCoreOperator<&CoreOperators::inv>(ctx); }
StatusCode det(EngineContext* ctx) { return CallCoreOperator<&CoreOperators::det>(ctx); }
StatusCode mldivide(EngineContext* ctx) { return CallCoreOperator<&CoreOperators::mldivide>(ctx); }
StatusCode mrdivide(EngineContext* ctx) { return CallCoreOperator<&CoreOperators::mrdivide>(ctx); }

// ---------------------------------------------------------------------------
// LAPACK's illegal-argument report. Each thread runs its own engine, so each
// keeps its own record.

thread_local char gBadRoutine[8] = {};
thread_local int gBadParameter = 0;

}  // namespace

// Replaces the library's own, which would print to stderr (and, in some
// builds, end the process): the report waits for the handler to turn it into 12.
extern "C" void xerbla_(const char* name, const int* info, size_t nameLength) {
  const size_t n = std::min(nameLength, sizeof gBadRoutine - 1);
  size_t k = 0;
  for (; k < n && name[k] != ' ' && name[k] != 0; ++k) gBadRoutine[k] = name[k];
  gBadRoutine[k] = 0;
  gBadParameter = *info > 0 ? *info : -1;
}

namespace numeric {

void ClearLapackError() {
  gBadParameter = 0;
  gBadRoutine[0] = 0;
}

StatusCode LapackStatus(const char** routine, int* parameter) {
  if (routine) *routine = gBadRoutine;
  if (parameter) *parameter = gBadParameter;
  return gBadParameter != 0 ? kIllegal : kOk;
}

}  // namespace numeric

namespace {

// LAPACK takes only double matrices, real or complex, of more than one
// element; every other call goes to the core definition unchanged, so the
// class rules, the scalar cases and the errors are those of the core.
//
// Nor does it take a NaN or an Inf (numeric::HasNonFinite): where one meets a
// zero multiplier or another infinity, the library's elimination makes NaNs
// its kernels' order decides (I \ [Inf; 1] would be NaN throughout), while
// the core's skips a zero multiplier and answers alike in every setup.
bool TakesMatrix(EngineContext* ctx, int position, bool square) {
  Matrix a;
  return ReadMatrix(ctx, position, &a) == kOk && a.count() > 1 && (!square || a.m == a.n) && !numeric::HasNonFinite(a);
}

// A division goes to LAPACK when both operands are double matrices of
// numbers only and the divisor is no scalar.
bool TakesDivision(EngineContext* ctx, int divisor, int dividend) {
  Matrix d, b;
  return ReadMatrix(ctx, divisor, &d) == kOk && ReadMatrix(ctx, dividend, &b) == kOk && d.count() != 1 &&
         !numeric::HasNonFinite(d) && !numeric::HasNonFinite(b);
}

}  // namespace

// ---------------------------------------------------------------------------
// Factorisations.

StatusCode HandleLapackLu(EngineContext* ctx, int nargin, int nargout, void*) {
  if (nargin != 1 || !TakesMatrix(ctx, 0, true)) return LuNative(ctx, nargin, nargout, nullptr);
  nargout = OutputsOf(nargout);
  Matrix a;
  if (StatusCode st = ReadSquare(ctx, nargin, &a); st != kOk) return st;
  const int n = a.n;
  if (n == 0) {
    for (int k = 1; k < nargout; ++k)
      if (StatusCode st = PushEmptyMatrix(ctx); st != kOk) {
        PopValues(ctx, k - 1);
        return st;
      }
    return kOk;
  }
  const bool complex = a.im != nullptr;
  // A real argument's cells take the deepest result; a complex one is dropped.
  const int pushed = complex ? nargout : nargout - 1;
  // In push order, deepest first; P is real.
  bool parts[3] = {};
  for (int k = 0; k < pushed; ++k) parts[k] = complex && !(nargout == 3 && k == 0);
  if (StatusCode st = PushPlaceholders(ctx, pushed, n, n, parts); st != kOk) return st;
  const int64_t cells = int64_t{n} * n;
  LapackScratch s;
  if (StatusCode st = StartScratch(ctx, (complex ? 2 : 1) * cells + n + 1, &s); st != kOk) {
    PopValues(ctx, pushed);
    return st;
  }
  int* ipiv = nullptr;
  int info = 0;
  double* cm = nullptr;
  Z* zm = nullptr;
  ClearLapackError();
  if (complex) {
    zm = s.Complex(cells);
    ipiv = s.Ints(n);
    CopyComplexToColumnMajor(a.re, a.im, n, n, zm);
    Lapack().zgetrf_(&n, &n, zm, &n, ipiv, &info);
  } else {
    cm = s.Doubles(cells);
    ipiv = s.Ints(n);
    CopyRealToColumnMajor(a.re, n, n, cm);
    Lapack().dgetrf_(&n, &n, cm, &n, ipiv, &info);
  }
  if (StatusCode st = LapackStatus(); st != kOk) {
    PopValues(ctx, pushed);
    return st;
  }
  // Outputs by position: the first on top. A real argument lies under them all.
  Matrix out[3];
  for (int k = 0; k < nargout; ++k) (void)ReadMatrix(ctx, k, &out[k]);
  int* perm = s.Ints(n);
  PermutationFromPivots(ipiv, n, perm);
  if (nargout == 1) {
    if (complex)
      CopyComplexFromColumnMajor(zm, n, n, out[0].re, out[0].im);
    else
      CopyRealFromColumnMajor(cm, n, n, out[0].re);
  } else {
    // Two outputs: A = L·U with L's rows put back in A's order; three: P·A = L·U.
    if (complex) {
      if (nargout == 2)
        ExtractPermutedLowerComplex(zm, n, perm, out[0].re, out[0].im);
      else
        ExtractLowerComplex(zm, n, out[0].re, out[0].im);
      ExtractUpperComplex(zm, n, out[1].re, out[1].im);
    } else {
      if (nargout == 2)
        ExtractPermutedLowerReal(cm, n, perm, out[0].re);
      else
        ExtractLowerReal(cm, n, out[0].re);
      ExtractUpperReal(cm, n, out[1].re);
    }
  }
  if (nargout == 3) {
    std::fill(out[2].re, out[2].re + cells, 0.0);
    for (int i = 0; i < n; ++i) out[2].re[int64_t{i} * n + perm[i]] = 1.0;
  }
  if (complex) (void)DropArgsUnderResults(ctx, nargout, 1);
  return kOk;
}

StatusCode HandleLapackChol(EngineContext* ctx, int nargin, int, void*) {
  Matrix a;
  if (StatusCode st = ReadSquare(ctx, nargin, &a); st != kOk) return st;
  const int n = a.n;
  if (n == 0) return kOk;
  // A NaN or an Inf in the triangle read is refused at once, as the own
  // kernel refuses it (see CholNative); OpenBLAS's factorisation would let a
  // NaN through as a NaN factor.
  if (numeric::HasNonFiniteInUpper(a)) return kBadArg;
  const int64_t cells = int64_t{n} * n;
  LapackScratch s;
  if (StatusCode st = StartScratch(ctx, (a.im ? 2 : 1) * cells, &s); st != kOk) return st;
  int info = 0;
  ClearLapackError();
  if (a.im) {
    Z* zm = s.Complex(cells);
    CopyComplexToColumnMajor(a.re, a.im, n, n, zm);
    Lapack().zpotrf_("U", &n, zm, &n, &info, 1);
    if (LapackStatus() == kOk && info == 0) ExtractUpperComplex(zm, n, a.re, a.im);
  } else {
    double* cm = s.Doubles(cells);
    CopyRealToColumnMajor(a.re, n, n, cm);
    Lapack().dpotrf_("U", &n, cm, &n, &info, 1);
    if (LapackStatus() == kOk && info == 0) ExtractUpperReal(cm, n, a.re);
  }
  if (StatusCode st = LapackStatus(); st != kOk) return st;
  return info > 0 ? kBadArg : kOk;
}

// ---------------------------------------------------------------------------
// Inverse, determinant, condition.

StatusCode HandleLapackInv(EngineContext* ctx, int nargin, int, void*) {
  if (nargin != 1 || !TakesMatrix(ctx, 0, true)) return inv(ctx);
  Matrix a;
  if (StatusCode st = ReadSquare(ctx, nargin, &a); st != kOk) return st;
  const int n = a.n;
  if (n == 0) return kOk;
  const int64_t cells = int64_t{n} * n;
  const int unit = a.im ? 2 : 1;
  LapackScratch s;
  if (StatusCode st = StartScratch(ctx, 2 * unit * cells + n + 1, &s); st != kOk) return st;
  int info = 0;
  ClearLapackError();
  if (a.im) {
    Z* zm = s.Complex(cells);
    int* ipiv = s.Ints(n);
    Z* b = s.Complex(cells);
    CopyComplexToColumnMajor(a.re, a.im, n, n, zm);
    FillComplexIdentity(n, b);
    Lapack().zgesv_(&n, &n, zm, &n, ipiv, b, &n, &info);
    if (LapackStatus() == kOk && info == 0) CopyComplexFromColumnMajor(b, n, n, a.re, a.im);
  } else {
    double* cm = s.Doubles(cells);
    int* ipiv = s.Ints(n);
    double* b = s.Doubles(cells);
    CopyRealToColumnMajor(a.re, n, n, cm);
    FillRealIdentity(n, b);
    Lapack().dgesv_(&n, &n, cm, &n, ipiv, b, &n, &info);
    if (LapackStatus() == kOk && info == 0) CopyRealFromColumnMajor(b, n, n, a.re);
  }
  if (StatusCode st = LapackStatus(); st != kOk) return st;
  // Exactly singular: the argument is as it was, and the core's elimination
  // gives its infinities and NaNs.
  if (info > 0) return inv(ctx);
  return kOk;
}

namespace {

// Factors the square argument on top in scratch: the determinant or the
// reciprocal condition number, never failing for room beyond 3.
[[nodiscard]] StatusCode FactorOnTop(EngineContext* ctx, int nargin, bool condition, Z* value) {
  Matrix a;
  if (StatusCode st = ReadSquare(ctx, nargin, &a); st != kOk) return st;
  const int n = a.n;
  if (n == 0) {
    *value = 1.0;
    return kOk;
  }
  const int64_t cells = int64_t{n} * n;
  LapackScratch s;
  // dgecon: 4n work and n integers; zgecon: 2n complex work and 2n reals.
  if (StatusCode st = StartScratch(ctx, (a.im ? 2 : 1) * cells + n + 1 + 6 * int64_t{n}, &s); st != kOk) return st;
  int* ipiv = nullptr;
  int info = 0;
  ClearLapackError();
  if (a.im) {
    Z* zm = s.Complex(cells);
    ipiv = s.Ints(n);
    CopyComplexToColumnMajor(a.re, a.im, n, n, zm);
    const double anorm = Lapack().zlange_("1", &n, &n, zm, &n, nullptr, 1);
    Lapack().zgetrf_(&n, &n, zm, &n, ipiv, &info);
    if (condition) {
      double rc = 0;
      Z* work = s.Complex(2 * int64_t{n});
      double* rwork = s.Doubles(2 * int64_t{n});
      Lapack().zgecon_("1", &n, zm, &n, &anorm, &rc, work, rwork, &info, 1);
      *value = rc;
    } else {
      Z det = 1.0;
      for (int i = 0; i < n; ++i) det *= zm[i + int64_t{i} * n];
      *value = det;
    }
  } else {
    double* cm = s.Doubles(cells);
    ipiv = s.Ints(n);
    CopyRealToColumnMajor(a.re, n, n, cm);
    const double anorm = Lapack().dlange_("1", &n, &n, cm, &n, nullptr, 1);
    Lapack().dgetrf_(&n, &n, cm, &n, ipiv, &info);
    if (condition) {
      double rc = 0;
      double* work = s.Doubles(4 * int64_t{n});
      int* iwork = s.Ints(n);
      Lapack().dgecon_("1", &n, cm, &n, &anorm, &rc, work, iwork, &info, 1);
      *value = rc;
    } else {
      double det = 1.0;
      for (int i = 0; i < n; ++i) det *= cm[i + int64_t{i} * n];
      *value = det;
    }
  }
  if (StatusCode st = LapackStatus(); st != kOk) return st;
  if (!condition) {
    int swaps = 0;
    for (int i = 0; i < n; ++i) swaps += ipiv[i] != i + 1;
    if (swaps % 2) *value = -*value;
  }
  return kOk;
}

}  // namespace

StatusCode HandleLapackDet(EngineContext* ctx, int nargin, int, void*) {
  if (nargin != 1 || !TakesMatrix(ctx, 0, true)) return det(ctx);
  Z det = 0;
  if (StatusCode st = FactorOnTop(ctx, nargin, false, &det); st != kOk) return st;
  // The empty argument frees no cell; the scalar is pushed before it goes.
  if (StatusCode st = PushComplexScalar(ctx, det.real(), det.imag()); st != kOk) return st;
  return DropArgsUnderResults(ctx, 1, 1);
}

StatusCode HandleLapackRcond(EngineContext* ctx, int nargin, int, void*) {
  Z rc = 0;
  if (StatusCode st = FactorOnTop(ctx, nargin, true, &rc); st != kOk) return st;
  if (StatusCode st = PushRealScalar(ctx, rc.real()); st != kOk) return st;
  return DropArgsUnderResults(ctx, 1, 1);
}

// ---------------------------------------------------------------------------
// Least squares.

namespace {

// Minimal work of xGELSS for an m x n problem with nrhs right-hand sides, in
// doubles (the complex routine also takes 5·min(m, n) reals of RWORK).
int64_t GelssWork(bool complex, int m, int n, int nrhs) {
  const int64_t mn = std::min(m, n), mx = std::max({m, n, nrhs});
  if (complex) return 2 * (2 * mn + mx) + 5 * mn;
  return 3 * mn + std::max(2 * mn, mx);
}

// xGELSS on the arrays laid out in s (A m x n with leading dimension m, B
// with leading dimension ldb); the singular values and the work follow.
[[nodiscard]] StatusCode SolveLeastSquares(LapackScratch* s, int m, int n, int nrhs, double* a, double* b, int ldb,
                                           Z* za, Z* zb, double rcond) {
  const int mn = std::min(m, n);
  double* sv = s->Doubles(mn);
  int rank = 0, info = 0;
  ClearLapackError();
  if (za) {
    double* rwork = s->Doubles(5 * int64_t{mn});
    const int lwork = s->Work(2);
    Lapack().zgelss_(&m, &n, &nrhs, za, &m, zb, &ldb, sv, &rcond, &rank, reinterpret_cast<Z*>(s->next), &lwork, rwork,
                     &info);
  } else {
    const int lwork = s->Work(1);
    Lapack().dgelss_(&m, &n, &nrhs, a, &m, b, &ldb, sv, &rcond, &rank, s->next, &lwork, &info);
  }
  if (StatusCode st = LapackStatus(); st != kOk) return st;
  return info > 0 ? kNoConvergence : kOk;
}

}  // namespace

StatusCode HandleLapackPinv(EngineContext* ctx, int nargin, int, void*) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, "C[r"); st != kOk) return st;
  double tol = -1;
  // Read in place: the tolerance goes with the matrix once the result stands.
  if (nargin == 2)
    if (StatusCode st = GetRealScalarArg(ctx, 0, &tol); st != kOk) return st;
  Matrix a;
  if (StatusCode st = ReadMatrix(ctx, nargin - 1, &a); st != kOk) return st;
  const int m = a.m, n = a.n;
  if (m == 0 || n == 0) {
    if (nargin == 2) PopValues(ctx, 1);
    return kOk;
  }
  // The library's SVD never returns on some such matrices.
  if (numeric::HasNonFinite(a)) return numeric::RaiseNonFiniteSvd(ctx);
  const bool complex = a.im != nullptr;
  const int mx = std::max(m, n), mn = std::min(m, n);
  const double rcond = tol < 0 ? mx * kEps : tol;
  Matrix x;
  if (StatusCode st = numeric::PushResult(ctx, n, m, complex, &x); st != kOk) return st;
  (void)ReadMatrix(ctx, nargin, &a);
  const int unit = complex ? 2 : 1;
  const int64_t fixed = unit * (int64_t{mx} * mn + int64_t{mx} * mx) + mn;
  LapackScratch s;
  if (StatusCode st = StartScratch(ctx, fixed + GelssWork(complex, mx, mn, mx), &s); st != kOk) {
    PopValues(ctx, 1);
    return st;
  }
  // Always the tall problem: A·X = I for m >= n, else Aᴴ·Y = I and X = Yᴴ.
  StatusCode st = kOk;
  if (complex) {
    Z* za = s.Complex(int64_t{mx} * mn);
    Z* zb = s.Complex(int64_t{mx} * mx);
    if (m >= n)
      CopyComplexToColumnMajor(a.re, a.im, m, n, za);
    else
      InterleaveConjugateAsTransposed(a.re, a.im, a.count(), za);
    FillComplexIdentity(mx, zb);
    st = SolveLeastSquares(&s, mx, mn, mx, nullptr, nullptr, mx, za, zb, rcond);
    if (st == kOk && m >= n) CopyComplexFromColumnMajorLd(zb, mx, n, m, x.re, x.im);
    if (st == kOk && m < n) SplitConjugateFromLd(zb, mx, m, n, x.re, x.im);
  } else {
    double* ra = s.Doubles(int64_t{mx} * mn);
    double* rb = s.Doubles(int64_t{mx} * mx);
    if (m >= n)
      CopyRealToColumnMajor(a.re, m, n, ra);
    else
      CopyRealAsTransposed(a.re, a.count(), ra);
    FillRealIdentity(mx, rb);
    st = SolveLeastSquares(&s, mx, mn, mx, ra, rb, mx, nullptr, nullptr, rcond);
    if (st == kOk && m >= n) CopyRealFromColumnMajorLd(rb, mx, n, m, x.re);
    if (st == kOk && m < n) CopyRealColumnsFromLd(rb, mx, m, n, x.re);
  }
  if (st != kOk) {
    PopValues(ctx, 1);
    return st;
  }
  return DropArgsUnderResults(ctx, 1, nargin);
}

// ---------------------------------------------------------------------------
// Division of double matrices by a matrix: A\B and B/A.

namespace {

// Minimum-norm least squares with a non-square divisor A. A\B solves A·X = B;
// B/A (transposed) solves the conjugate transposes Aᴴ·Y = Bᴴ and returns
// X = Yᴴ. The result is pushed first; both operands go once it stands.
[[nodiscard]] StatusCode DivideLeastSquares(EngineContext* ctx, bool transposed) {
  const int divisor = transposed ? 0 : 1, dividend = 1 - divisor;
  Matrix a, b;
  (void)ReadMatrix(ctx, divisor, &a);
  (void)ReadMatrix(ctx, dividend, &b);
  const int m = a.m, n = a.n, ld = std::max(m, n);
  // The problem solved: rows x cols with q right-hand sides.
  const int rows = transposed ? n : m, cols = transposed ? m : n, q = transposed ? b.m : b.n;
  Matrix x;
  if (StatusCode st = numeric::PushResult(ctx, transposed ? q : n, transposed ? m : q, a.im || b.im, &x); st != kOk)
    return st;
  (void)ReadMatrix(ctx, divisor + 1, &a);
  (void)ReadMatrix(ctx, dividend + 1, &b);
  // For a real A the parts of a complex B stand side by side.
  const int nrhs = !a.im && b.im ? 2 * q : q;
  const int unit = a.im ? 2 : 1;
  const int64_t fixed = unit * (int64_t{m} * n + int64_t{ld} * nrhs) + std::min(m, n);
  LapackScratch s;
  if (StatusCode st = StartScratch(ctx, fixed + GelssWork(a.im != nullptr, rows, cols, nrhs), &s); st != kOk) {
    PopValues(ctx, 1);
    return st;
  }
  const double rcond = ld * kEps;
  StatusCode st = kOk;
  if (a.im) {
    Z* za = s.Complex(int64_t{m} * n);
    Z* zb = s.Complex(int64_t{ld} * q);
    if (transposed) {
      InterleaveConjugateAsTransposed(a.re, a.im, a.count(), za);
      InterleaveConjugateAsTransposedLd(b.re, b.im, q, n, zb, ld);
    } else {
      CopyComplexToColumnMajor(a.re, a.im, m, n, za);
      CopyComplexToColumnMajorLd(b.re, b.im, m, q, zb, ld);
    }
    st = SolveLeastSquares(&s, rows, cols, q, nullptr, nullptr, ld, za, zb, rcond);
    if (st == kOk && transposed) SplitConjugateFromLd(zb, ld, m, q, x.re, x.im);
    if (st == kOk && !transposed) CopyComplexFromColumnMajorLd(zb, ld, n, q, x.re, x.im);
  } else {
    double* ra = s.Doubles(int64_t{m} * n);
    double* rb = s.Doubles(int64_t{ld} * nrhs);
    const int64_t half = int64_t{ld} * q;
    const int parts = b.im ? 2 : 1;
    // Bᴴ's imaginary part is -Bim transposed; X's is minus Y's again.
    const double signs[2] = {1.0, transposed ? -1.0 : 1.0};
    const double* in[2] = {b.re, b.im};
    double* out[2] = {x.re, x.im};
    if (transposed)
      CopyRealAsTransposed(a.re, a.count(), ra);
    else
      CopyRealToColumnMajor(a.re, m, n, ra);
    for (int k = 0; k < parts; ++k) {
      if (transposed)
        CopyRealAsTransposedLd(in[k], q, n, rb + k * half, ld, signs[k]);
      else
        CopyRealToColumnMajorLd(in[k], m, q, rb + k * half, ld);
    }
    st = SolveLeastSquares(&s, rows, cols, nrhs, ra, rb, ld, nullptr, nullptr, rcond);
    for (int k = 0; k < parts && st == kOk; ++k) {
      if (transposed)
        CopyRealColumnsFromLd(rb + k * half, ld, m, q, out[k], signs[k]);
      else
        CopyRealFromColumnMajorLd(rb + k * half, ld, n, q, out[k]);
    }
  }
  if (st != kOk) {
    PopValues(ctx, 1);
    return st;
  }
  return DropArgsUnderResults(ctx, 1, 2);
}

}  // namespace

StatusCode HandleLapackMldivide(EngineContext* ctx, int, int, void*) {
  if (!TakesDivision(ctx, 1, 0)) return mldivide(ctx);
  Matrix a, b;
  (void)ReadMatrix(ctx, 1, &a);
  (void)ReadMatrix(ctx, 0, &b);
  if (b.m >= 1 && b.m != a.m) return kIncompSize;
  if (a.m == 0 || b.m == 0) {
    if (StatusCode st = PushEmptyMatrix(ctx); st != kOk) return st;
    return DropArgsUnderResults(ctx, 1, 2);
  }
  const int m = a.m, n = a.n, q = b.n;
  if (m == n) {
    // A complex A needs a complex B to hold the result.
    const bool made = a.im && !b.im;
    if (made) {
      if (StatusCode st = MakeTopComplex(ctx, nullptr); st != kOk) return st;
      (void)ReadMatrix(ctx, 1, &a);
      (void)ReadMatrix(ctx, 0, &b);
    }
    const int64_t cells = int64_t{n} * n, rhs = int64_t{n} * q;
    LapackScratch s;
    if (StatusCode st = StartScratch(ctx, (a.im ? 2 : 1) * cells + n + 1 + 2 * rhs, &s); st != kOk) {
      // B goes back as it came, real.
      if (made) (void)DropImaginaryPart(ctx);
      return st;
    }
    int info = 0;
    ClearLapackError();
    if (a.im) {
      Z* za = s.Complex(cells);
      int* ipiv = s.Ints(n);
      Z* zb = s.Complex(rhs);
      CopyComplexToColumnMajor(a.re, a.im, n, n, za);
      CopyComplexToColumnMajor(b.re, b.im, n, q, zb);
      Lapack().zgesv_(&n, &q, za, &n, ipiv, zb, &n, &info);
      if (LapackStatus() == kOk && info == 0) CopyComplexFromColumnMajor(zb, n, q, b.re, b.im);
    } else {
      // The parts of a complex B side by side: one factorisation serves both.
      const int nrhs = b.im ? 2 * q : q;
      double* ra = s.Doubles(cells);
      int* ipiv = s.Ints(n);
      double* rb = s.Doubles(int64_t{n} * nrhs);
      CopyRealToColumnMajor(a.re, n, n, ra);
      CopyRealToColumnMajor(b.re, n, q, rb);
      if (b.im) CopyRealToColumnMajor(b.im, n, q, rb + rhs);
      Lapack().dgesv_(&n, &nrhs, ra, &n, ipiv, rb, &n, &info);
      if (LapackStatus() == kOk && info == 0) {
        CopyRealFromColumnMajor(rb, n, q, b.re);
        if (b.im) CopyRealFromColumnMajor(rb + rhs, n, q, b.im);
      }
    }
    if (StatusCode st = LapackStatus(); st != kOk) return st;
    // Exactly singular: B is as it was; the core gives the infinities.
    if (info > 0) return mldivide(ctx);
    return DropArgsUnderResults(ctx, 1, 1);
  }
  return DivideLeastSquares(ctx, false);
}

StatusCode HandleLapackMrdivide(EngineContext* ctx, int, int, void*) {
  if (!TakesDivision(ctx, 0, 1)) return mrdivide(ctx);
  Matrix a, b;
  (void)ReadMatrix(ctx, 0, &a);
  (void)ReadMatrix(ctx, 1, &b);
  if (b.n >= 1 && b.n != a.n) return kIncompSize;
  if (a.n == 0 || b.n == 0) {
    if (StatusCode st = PushEmptyMatrix(ctx); st != kOk) return st;
    return DropArgsUnderResults(ctx, 1, 2);
  }
  const int m = a.m, n = a.n, p = b.m;
  const int64_t rhs = int64_t{n} * p;
  if (m == n && !a.im) {
    // Aᵀ·Xᵀ = Bᵀ: the row-major cells read column-major already are the
    // transposes, and Xᵀ written back column-major is X row-major in B's cells.
    const int nrhs = b.im ? 2 * p : p;
    const int64_t cells = int64_t{n} * n;
    LapackScratch s;
    if (StatusCode st = StartScratch(ctx, cells + n + 1 + int64_t{n} * nrhs, &s); st != kOk) return st;
    double* ra = s.Doubles(cells);
    int* ipiv = s.Ints(n);
    double* rb = s.Doubles(int64_t{n} * nrhs);
    CopyRealAsTransposed(a.re, cells, ra);
    CopyRealAsTransposed(b.re, rhs, rb);
    if (b.im) CopyRealAsTransposed(b.im, rhs, rb + rhs);
    int info = 0;
    ClearLapackError();
    Lapack().dgesv_(&n, &nrhs, ra, &n, ipiv, rb, &n, &info);
    if (StatusCode st = LapackStatus(); st != kOk) return st;
    // Exactly singular: the operands are as they were; the core gives the
    // infinities.
    if (info > 0) return mrdivide(ctx);
    PopValues(ctx, 1);
    CopyRealAsTransposedBack(rb, rhs, b.re);
    if (b.im) CopyRealAsTransposedBack(rb + rhs, rhs, b.im);
    return kOk;
  }
  if (m == n) {
    // Complex A: plain transposes. A real B gets a placeholder of its size so
    // that, with B's own cells, there is room for the complex result.
    const int64_t cells = int64_t{n} * n;
    const int held = b.im ? 2 : 3;
    if (!b.im) {
      Matrix ph;
      if (StatusCode st = numeric::PushResult(ctx, p, n, false, &ph); st != kOk) return st;
      (void)ReadMatrix(ctx, 1, &a);
      (void)ReadMatrix(ctx, 2, &b);
    }
    LapackScratch s;
    if (StatusCode st = StartScratch(ctx, 2 * cells + n + 1 + 2 * rhs, &s); st != kOk) {
      if (held == 3) PopValues(ctx, 1);
      return st;
    }
    Z* za = s.Complex(cells);
    int* ipiv = s.Ints(n);
    Z* zb = s.Complex(rhs);
    InterleaveComplexAsTransposed(a.re, a.im, cells, za);
    InterleaveComplexAsTransposed(b.re, b.im, rhs, zb);
    int info = 0;
    ClearLapackError();
    Lapack().zgesv_(&n, &p, za, &n, ipiv, zb, &n, &info);
    if (StatusCode st = LapackStatus(); st != kOk || info > 0) {
      if (held == 3) PopValues(ctx, 1);
      // Exactly singular: the core gives the infinities.
      return st != kOk ? st : mrdivide(ctx);
    }
    // Every value dropped frees at least the result's cells, so the push
    // below stays under the scratch it reads from.
    PopValues(ctx, held);
    double *re = nullptr, *im = nullptr;
    if (StatusCode st = PushDoubleMatrix(ctx, p, n, &re, &im); st != kOk) return st;
    SplitComplexAsTransposed(zb, rhs, re, im);
    return kOk;
  }
  return DivideLeastSquares(ctx, true);
}

// ---------------------------------------------------------------------------
// The record run, in the order compiled code numbers it.

namespace {

// The core definitions as natives, for the hand-over below.
StatusCode OwnInv(EngineContext* ctx, int, int, void*) { return inv(ctx); }
StatusCode OwnDet(EngineContext* ctx, int, int, void*) { return det(ctx); }
StatusCode OwnMldivide(EngineContext* ctx, int, int, void*) { return mldivide(ctx); }
StatusCode OwnMrdivide(EngineContext* ctx, int, int, void*) { return mrdivide(ctx); }

// The library's routines cannot be stopped: a break that came while they
// worked is taken as soon as the native is done with them, not a statement
// later (or never, after a run's last).
StatusCode TakeBreakAfterLibrary(EngineContext* ctx, StatusCode st) {
  return st == kOk && PollBreak(ctx) ? kHalted : st;
}

// An argument LAPACK refused (a value its routine will not take, such as a NaN
// some versions refuse) is reported with the routine and the argument, not as
// an internal status.
StatusCode ReportRefusedArgument(EngineContext* ctx, StatusCode st) {
  const char* routine = nullptr;
  int parameter = 0;
  if (st != kIllegal || numeric::LapackStatus(&routine, &parameter) == kOk) return st;
  char message[96];
  std::snprintf(message, sizeof message, "LAPACK's %s refused its argument %d (a NaN or Inf in the matrix?)", routine,
                parameter);
  return RaiseErrorWithIdentifier(ctx, "RVO:lapackArgument", -1, message, -1);
}

// A LAPACK-backed native whose call, when the library does not open, goes to
// `Own`, the definition that answers the name with RVO_LAPACK=0 (for at most
// `ownInputs` inputs); the first call to take that road tells the run so. A
// call no such definition takes fails naming the reason.
template <NativeHandler Backed, NativeHandler Own, int ownInputs>
StatusCode HandOver(EngineContext* ctx, int nargin, int nargout, void* selector) {
  const StatusCode st = ReportRefusedArgument(ctx, Backed(ctx, nargin, nargout, selector));
  if (st != kLapackAbsent) return TakeBreakAfterLibrary(ctx, st);
  if (nargin > ownInputs) return numeric::RaiseNoLapack(ctx);
  numeric::NoteOwnKernels(ctx);
  // The notice is output the machine will not repeat, so a call short of
  // room grows the block and runs here again.
  return RunGrowingBlock(ctx, [&] { return Own(ctx, nargin, nargout, selector); });
}

// A native only LAPACK answers (qz, rcond).
template <NativeHandler Backed>
StatusCode LapackOnly(EngineContext* ctx, int nargin, int nargout, void* selector) {
  const StatusCode st = ReportRefusedArgument(ctx, Backed(ctx, nargin, nargout, selector));
  return st == kLapackAbsent ? numeric::RaiseNoLapack(ctx) : TakeBreakAfterLibrary(ctx, st);
}

// The selector travels in the record's user data, so the run is built at
// start-up rather than as constant data.
NativeFunctionRecord Lapack(const char* name, NativeHandler handler, uint8_t minIn, uint8_t maxIn, uint8_t minOut,
                            uint8_t maxOut, intptr_t selector = 0) {
  NativeFunctionRecord r{};
  r.handler = handler;
  r.userData = reinterpret_cast<void*>(selector);
  for (int k = 0; name[k] != 0; ++k) r.name[k] = name[k];
  r.minInputs = minIn;
  r.maxInputs = maxIn;
  r.minOutputs = minOut;
  r.maxOutputs = maxOut;
  return r;
}

}  // namespace

const NativeFunctionRecord* GetLapackNativeTable() {
  static const NativeFunctionRecord kLapackNatives[] = {
      Lapack("!lapack", nullptr, 0, 0, 0, 0),
      Lapack("balance", &HandOver<&HandleLapackBalance, &BalanceNative, 1>, 1, 1, 1, 2),
      Lapack("chol", &HandOver<&HandleLapackChol, &CholNative, 1>, 1, 1, 1, 1),
      Lapack("det", &HandOver<&HandleLapackDet, &OwnDet, 1>, 1, 1, 1, 1),
      Lapack("eig", &HandOver<&HandleLapackEig, &EigNative, 1>, 1, 2, 1, 2),
      Lapack("hess", &HandOver<&HandleLapackHess, &HessNative, 1>, 1, 1, 1, 2),
      Lapack("inv", &HandOver<&HandleLapackInv, &OwnInv, 1>, 1, 1, 1, 1),
      Lapack("logm", &HandOver<&HandleLapackLogmSqrtm, &MatrixFunctionNative, 1>, 1, 1, 1, 2, 'l'),
      Lapack("lu", &HandOver<&HandleLapackLu, &LuNative, 1>, 1, 1, 1, 3),
      Lapack("mldivide", &HandOver<&HandleLapackMldivide, &OwnMldivide, 2>, 2, 2, 1, 1),
      Lapack("mrdivide", &HandOver<&HandleLapackMrdivide, &OwnMrdivide, 2>, 2, 2, 1, 1),
      Lapack("orth", &HandOver<&HandleLapackOrth, &OrthNative, 1>, 1, 1, 1, 1),
      Lapack("null", &HandOver<&HandleLapackNull, &NullNative, 1>, 1, 1, 1, 1),
      Lapack("pinv", &HandOver<&HandleLapackPinv, &PinvNative, 2>, 1, 2, 1, 1),
      Lapack("qr", &HandOver<&HandleLapackQr, &QrNative, 2>, 1, 2, 1, 3),
      Lapack("qz", &LapackOnly<&HandleLapackQz>, 2, 2, 1, 4),
      Lapack("rank", &HandOver<&HandleLapackRank, &RankNative, 2>, 1, 2, 1, 1),
      Lapack("rcond", &LapackOnly<&HandleLapackRcond>, 1, 1, 1, 1),
      Lapack("schur", &HandOver<&HandleLapackSchur, &SchurNative, 2>, 1, 2, 1, 2),
      Lapack("sqrtm", &HandOver<&HandleLapackLogmSqrtm, &MatrixFunctionNative, 1>, 1, 1, 1, 2, 's'),
      Lapack("svd", &HandOver<&HandleLapackSvd, &SvdNative, 2>, 1, 2, 1, 3),
      NativeFunctionRecord{},
  };
  return kLapackNatives;
}
