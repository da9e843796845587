// Conversions between state-space models and transfer functions: the kernels
// (characteristic polynomials of rank-one updates one way, the controller-form
// realisation the other) and the natives ss2tf and tf2ss.
//
// The natives check every argument and push their results before they write
// anything, so a failure for room leaves the arguments for the rerun.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "control/control.h"
#include "numeric/nativeargs.h"
#include "numeric/numeric.h"

namespace {

using numeric::Matrix;
using numeric::ReadMatrix;
using numeric::Scratch;

// det(sI - X) for X in x (destroyed); NaN coefficients when the eigenvalues fail.
void CharPoly(double* x, int n, double* c, double* scratch, BreakPoll* poll) {
  // A negative return from ComputeRealCharPoly counts as failure, and all n + 1 coefficients
  // become NaN so the caller sees it in den or the numerator row.
  if (ComputeRealCharPoly(x, n, c, scratch, poll) < 0) std::fill_n(c, n + 1, NAN);
}

}  // namespace

// The layout is x (n^2 doubles, the matrix whose polynomial is taken), p (n + 1 doubles), then 4n
// + 1 doubles of polynomial scratch; for n = 2 that is 4 + 3 + 9 = 16.
int64_t SsToTfWork(int n) { return int64_t{n} * (n + 5) + 2; }

// Each numerator row comes from a rank-one identity: det(sI - A + b c) = det(sI - A)(1 + c(sI -
// A)^-1 b), so det(sI - (A - b c_j)) - den is den times c_j(sI - A)^-1 b. work must not overlap
// num or den.
void ConvertSsToTf(const double* a, const double* b, const double* c, const double* d, int iu, int n, int nu, int ny,
                   double* work, double* num, double* den, BreakPoll* poll) {
  double* x = work;
  double* p = x + n * n;
  double* poly = p + n + 1;
  if (n > 0) std::memcpy(x, a, sizeof(double) * n * n);
  CharPoly(x, n, den, poly, poll);
  if (!num) return;
  const int cols = d ? n + 1 : n;
  for (int j = 0; j < ny; ++j) {
    // A break leaves the remaining rows unwritten, so the caller must check the poll before it
    // uses num.
    if (poll != nullptr && poll->stopped()) return;
    for (int r = 0; r < n; ++r)
      for (int k = 0; k < n; ++k) x[r * n + k] = a[r * n + k] - b[r * nu + iu] * c[j * n + k];
    CharPoly(x, n, p, poly, poll);
    double* row = num + j * cols;
    if (d) {
      const double dj = d[j * nu + iu];
      // With n = 1, A = [a] and den = [1, -a], p = [1, -(a - b c)], so the row is [d, c b - d a],
      // which matches c b/(s - a) + d.
      for (int k = 0; k <= n; ++k) row[k] = p[k] - den[k] + dj * den[k];
    } else {
      // The leading coefficients cancel: both polynomials are monic.
      for (int k = 0; k < n; ++k) row[k] = p[k + 1] - den[k + 1];
    }
  }
}

// Controller form: the first row of A is -den[1..n]/den[0], ones sit on the subdiagonal and B =
// e1. For num [1 2] and den [1 3 2] this gives A = [[-3 -2] [1 0]], B = [1 0]', C = [1 2] and D =
// 0.
void ConvertTfToSs(const double* num, int m, int rows, const double* den, int n, double* a, double* b, double* c,
                   double* d) {
  const double a0 = den[0];
  // Only the first row and the subdiagonal are set below, so everything else must start at zero.
  std::fill_n(a, n * n, 0.0);
  for (int j = 0; j < n; ++j) a[j] = -den[j + 1] / a0;
  for (int i = 1; i < n; ++i) a[i * n + i - 1] = 1;
  if (b) {
    std::fill_n(b, n, 0.0);
    if (n > 0) b[0] = 1;
  }
  for (int i = 0; i < rows; ++i) {
    const double* row = num + i * (m + 1);
    if (c) {
      double* ci = c + i * n;
      if (m == n) {
        // When the degrees are equal, D = row[0]/a0 is split off, and C is the remainder (num - D
        // den)/a0 without its leading term.
        for (int j = 0; j < n; ++j) ci[j] = row[j + 1] / a0 - den[j + 1] * row[0] / (a0 * a0);
      } else {
        std::fill_n(ci, n, 0.0);
        // A lower-degree numerator is right-aligned, so row[m] lands in the last column.
        for (int k = 0; k <= m; ++k) ci[n - 1 - m + k] = row[k] / a0;
      }
    }
    if (d) d[i] = m == n ? row[0] / a0 : 0;
  }
}

// ---------------------------------------------------------------------------

namespace {

// Only the real parts are examined.
bool AllZero(const Matrix& x) {
  for (int64_t k = 0; k < x.count(); ++k)
    if (x.re[k] != 0) return false;
  return true;
}

// A zero on either side means the size is not fixed by that argument.
bool SizeDiffers(int32_t have, int32_t want) { return have != 0 && want != 0 && have != want; }

// iu is the zero-based input column; hasD is cleared later when D is empty or all zero.
struct SsArgs {
  Matrix a, b, c, d;
  int n = 0, nu = 0, ny = 0, iu = 0;
  bool hasD = false;
};

// Reads A, B, C, D at positions base + 3 .. base.
void ReadSs(EngineContext* ctx, int base, SsArgs* s) {
  (void)ReadMatrix(ctx, base + 3, &s->a);
  (void)ReadMatrix(ctx, base + 2, &s->b);
  (void)ReadMatrix(ctx, base + 1, &s->c);
  (void)ReadMatrix(ctx, base, &s->d);
}

}  // namespace

StatusCode Ss2tfNative(EngineContext* ctx, int nargin, int nargout, void*) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, "RRRR[R"); st != kOk) return st;
  // With five arguments the input index is on top, so the model starts one position deeper.
  const int base = nargin == 5 ? 1 : 0;
  double iuArg = 0;
  bool hasIu = false;
  if (nargin == 5) {
    Matrix iu;
    (void)ReadMatrix(ctx, 0, &iu);
    if (iu.count() != 1) return kNonScalarArg;
    // The index is truncated, and a value of 0 or below counts as no index; 2.7 selects the second
    // input (iu = 1).
    iuArg = std::trunc(iu.re[0]);
    hasIu = iuArg > 0;
  }
  SsArgs s;
  ReadSs(ctx, base, &s);
  if (s.a.m != s.a.n) return kIncompSize;
  s.n = s.a.m;
  s.hasD = s.d.count() > 0;
  // The input and output counts come from D when it is given, and otherwise from B's columns and
  // C's rows.
  s.nu = s.hasD ? s.d.n : s.b.n;
  s.ny = s.hasD ? s.d.m : s.c.m;
  if (SizeDiffers(s.b.m, s.n) || SizeDiffers(s.b.n, s.nu) || SizeDiffers(s.c.n, s.n) || SizeDiffers(s.c.m, s.ny))
    return kIncompSize;
  // With a state, the column and row that are read must be there.
  if (s.n > 0 && ((s.nu > 0 && s.b.count() == 0) || (s.ny > 0 && s.c.count() == 0))) return kIncompSize;
  if (!hasIu) {
    if (s.nu > 1) return kTooFewArgin;
    s.iu = 0;
  } else {
    if (iuArg - 1 >= s.nu) return kIndexOutOfRange;
    s.iu = static_cast<int>(iuArg - 1);
  }
  // This covers a model with no inputs, where the default iu = 0 has no column to read.
  if (s.iu >= s.nu && nargout >= 2 && s.ny > 0) return kIndexOutOfRange;
  // An all-zero D is dropped, so the numerator has n columns instead of n + 1.
  if (s.hasD && AllZero(s.d)) s.hasD = false;

  const int n = s.n, ny = s.ny;
  const int cols = s.hasD ? n + 1 : n;
  const bool wantNum = nargout >= 2;
  // A dry run finds the leading columns that are zero in every row: the
  // numerator's size must be known before it is pushed.
  int skip = 0;
  BreakPoll poll(ctx);
  // The scan stops at cols - 1, so at least one column always remains; rows [0 0 1 2] give skip =
  // 2.
  if (wantNum && ny > 0 && cols >= 2) {
    double* work = nullptr;
    // Scratch layout: the numerator rows, then den (n + 1 doubles), then the kernel's work.
    if (StatusCode st = Scratch(ctx, int64_t{ny} * cols + n + 1 + SsToTfWork(n), &work); st != kOk) return st;
    double* num = work;
    double* den = num + int64_t{ny} * cols;
    ConvertSsToTf(s.a.re, s.b.re, s.c.re, s.hasD ? s.d.re : nullptr, s.iu, n, s.nu, ny, den + n + 1, num, den, &poll);
    if (poll.stopped()) return kHalted;
    while (skip < cols - 1) {
      bool zero = true;
      for (int j = 0; j < ny && zero; ++j) zero = num[j * cols + skip] == 0;
      if (!zero) break;
      ++skip;
    }
  }
  Matrix den, num;
  // pushed counts the results, so they can be popped on any later failure.
  if (StatusCode st = numeric::PushResult(ctx, 1, n + 1, false, &den); st != kOk) return st;
  int pushed = 1;
  if (wantNum) {
    StatusCode st =
        (ny > 0 && cols > 0) ? numeric::PushResult(ctx, ny, cols - skip, false, &num) : PushEmptyMatrix(ctx);
    if (st != kOk) {
      numeric::PopValues(ctx, 1);
      return st;
    }
    pushed = 2;
  }
  double* work = nullptr;
  const int64_t numCells = wantNum ? int64_t{ny} * cols : 0;
  // The numerator is computed again after the pushes, into fresh scratch, and den is written
  // straight into the pushed result.
  if (StatusCode st = Scratch(ctx, numCells + SsToTfWork(n), &work); st != kOk) {
    numeric::PopValues(ctx, pushed);
    return st;
  }
  // The pushed results lie above the arguments, so everything is read again at positions shifted
  // by pushed.
  ReadSs(ctx, base + pushed, &s);
  (void)ReadMatrix(ctx, pushed - 1, &den);
  double* full = wantNum && numCells > 0 ? work : nullptr;
  ConvertSsToTf(s.a.re, s.b.re, s.c.re, s.hasD ? s.d.re : nullptr, s.iu, n, s.nu, ny, work + numCells, full, den.re,
                &poll);
  if (poll.stopped()) return kHalted;
  if (full) {
    (void)ReadMatrix(ctx, 0, &num);
    // The source stride is cols and the destination stride is cols - skip; the leading skip
    // columns are dropped.
    for (int j = 0; j < ny; ++j)
      std::memcpy(num.re + int64_t{j} * (cols - skip), full + int64_t{j} * cols + skip, sizeof(double) * (cols - skip));
  }
  return DropArgsUnderResults(ctx, pushed, nargin);
}

StatusCode Tf2ssNative(EngineContext* ctx, int nargin, int nargout, void*) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, "RR"); st != kOk) return st;
  Matrix num, den;
  (void)ReadMatrix(ctx, 1, &num);
  (void)ReadMatrix(ctx, 0, &den);
  if (den.m != 1) return kNonRowVector;
  const int outs = std::max(nargout, 1);
  if (num.m == 0) {
    for (int k = 0; k < outs; ++k)
      if (StatusCode st = PushEmptyMatrix(ctx); st != kOk) {
        numeric::PopValues(ctx, k);
        return st;
      }
    return DropArgsUnderResults(ctx, outs, nargin);
  }
  // n and m are the degrees of den and num; an improper numerator (m > n) is rejected.
  const int n = den.n - 1, m = num.n - 1, rows = num.m;
  if (m > n) return kIncompSize;
  // D, C, B, A: the first output ends on top.
  const int32_t shapes[4][2] = {{rows, 1}, {rows, n}, {n, 1}, {n, n}};
  Matrix out[4];
  if (StatusCode st = numeric::PushRealResults(ctx, shapes + 4 - outs, outs, out + 4 - outs); st != kOk) return st;
  for (int k = 4 - outs; k < 4; ++k) (void)ReadMatrix(ctx, 3 - k, &out[k]);
  (void)ReadMatrix(ctx, outs + 1, &num);
  (void)ReadMatrix(ctx, outs, &den);
  // A null pointer is returned for outputs that were not requested or have no cells, so the kernel
  // skips them.
  auto cells = [&](int k) { return k >= 4 - outs && out[k].count() > 0 ? out[k].re : nullptr; };
  double* a = out[3].count() > 0 ? out[3].re : nullptr;
  if (n > 0) ConvertTfToSs(num.re, m, rows, den.re, n, a, cells(2), cells(1), nullptr);
  if (double* d = cells(0))
    for (int i = 0; i < rows; ++i) d[i] = m == n ? num.re[i * (m + 1)] / den.re[0] : 0;
  return DropArgsUnderResults(ctx, outs, nargin);
}
