// Diagonal balancing by powers of two, infinity norms, the matrix exponential
// by a (6, 6) Pade approximant with scaling and squaring, and a scalar raised
// to a matrix power through it. Products and the solve of a large exponential
// go through BLAS and LAPACK.
#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric/complexops.h"
#include "numeric/densematrix.h"
#include "numeric/lapacklibrary.h"
#include "numeric/numeric.h"

using numeric::Cx;

void BalanceMatrix(double* ar, double* ai, int n, double* d, BreakPoll* poll) {
  constexpr double kLow = 0x1p-49, kHigh = 0x1p49;
  for (int i = 0; i < n; ++i) d[i] = 1;
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = 0; i < n; ++i) {
      if (Halted(poll, 4 * int64_t{n})) return;
      double c = 0, cmax = 0, r = 0, rmax = 0;
      auto add = [](double x, double* sum, double* most) {
        *sum += std::fabs(x);
        *most = std::max(*most, std::fabs(x));
      };
      for (int j = 0; j < n; ++j) {
        add(ar[j * n + i], &c, &cmax);
        add(ar[i * n + j], &r, &rmax);
        if (ai) {
          add(ai[j * n + i], &c, &cmax);
          add(ai[i * n + j], &r, &rmax);
        }
      }
      if (c == 0 || r == 0) continue;
      double f = 1;
      if (r <= c) {
        while (c > 2 * r && !(f <= kLow || cmax <= kLow || r >= kHigh)) f /= 2, c /= 2, cmax /= 2, r *= 2;
      } else {
        while (r > 2 * c && !(f >= kHigh || c >= kHigh || rmax <= kLow)) f *= 2, r /= 2, rmax /= 2, c *= 2;
      }
      double v = f * d[i];
      if (f == 1 || !(v > kLow && v < kHigh)) continue;
      d[i] = v;
      for (int j = 0; j < n; ++j) {
        ar[j * n + i] *= f;
        ar[i * n + j] /= f;
        if (ai) {
          ai[j * n + i] *= f;
          ai[i * n + j] /= f;
        }
      }
      changed = true;
    }
  }
}

double ComputeRealInfinityNorm(const double* a, int n) {
  double best = 0;
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += std::fabs(a[i * n + j]);
    if (std::isnan(s)) return s;  // a NaN row makes the norm NaN
    best = std::max(best, s);
  }
  return best;
}

double ComputeComplexInfinityNorm(const double* ar, const double* ai, int n) {
  double best = 0;
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += std::sqrt(ar[i * n + j] * ar[i * n + j] + ai[i * n + j] * ai[i * n + j]);
    if (std::isnan(s)) return s;
    best = std::max(best, s);
  }
  return best;
}

namespace {

// The number of squarings s: the smallest with 2^(s-1) > the norm, so that
// A / 2^s has norm below 1/2. The loop ends for every finite norm.
int ScalingPower(double norm) {
  int s = 0;
  while (std::ldexp(1.0, s - 1) <= norm) ++s;
  return s;
}

// m := m + alpha I (the real block of a complex matrix).
void AddIdentity(double* m, int n, double alpha) {
  for (int i = 0; i < n; ++i) m[int64_t{i} * n + i] += alpha;
}

// X := D^-1 X. LAPACK on column-order copies in the free blocks f and r (the
// row buffer holds the pivots) from the order where that pays; an exactly
// singular D, or a small one, takes the kernel, whose zero pivots give Inf or
// NaN; so does any D when the library does not open.
void SolvePade(double* den, double* x, int n, int parts, double* f, double* r, int32_t* perm, BreakPoll* poll) {
  const int64_t nn = int64_t{n} * n;
  const LapackRoutines* lapack = n >= 32 ? numeric::OpenLapack() : nullptr;
  if (lapack != nullptr) {
    int info = 1;
    if (parts == 1) {
      // Row-major cells read column-major are the transpose: copy across.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          f[i + int64_t{j} * n] = den[int64_t{i} * n + j];
          r[i + int64_t{j} * n] = x[int64_t{i} * n + j];
        }
      lapack->dgesv_(&n, &n, f, &n, perm, r, &n, &info);
      if (info == 0)
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) x[int64_t{i} * n + j] = r[i + int64_t{j} * n];
    } else {
      auto* zf = reinterpret_cast<LapackComplex*>(f);
      auto* zr = reinterpret_cast<LapackComplex*>(r);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const int64_t k = int64_t{i} * n + j, c = i + int64_t{j} * n;
          zf[c] = LapackComplex(den[k], den[nn + k]);
          zr[c] = LapackComplex(x[k], x[nn + k]);
        }
      lapack->zgesv_(&n, &n, zf, &n, perm, zr, &n, &info);
      if (info == 0)
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) {
            const int64_t k = int64_t{i} * n + j, c = i + int64_t{j} * n;
            x[k] = zr[c].real();
            x[nn + k] = zr[c].imag();
          }
    }
    if (info == 0) return;
  }
  if (parts == 1)
    SolveRealLinearSystem(den, x, n, n, perm, false, poll);
  else
    SolveComplexLinearSystem(den, x, n, n, perm, poll);
}

// Pade (6, 6) with scaling and squaring; `parts` is 1 (real) or 2 (complex),
// each matrix being `parts` blocks of n x n. From the even powers A2, A4, A6
// the numerator is V + U and the denominator V - U, V = c0 + c2 A2 + c4 A4 +
// c6 A6 and U = A (c1 + c3 A2 + c5 A4): four products, all through the core's
// product path (BLAS for large orders), as are the squarings. A serves as
// work once U is formed.
void MatrixExponential(double* a, int n, double* x, double* work, int parts, BreakPoll* poll) {
  const int64_t nn = int64_t{n} * n, cells = parts * nn;
  const bool cx = parts == 2;
  double norm = parts == 1 ? ComputeRealInfinityNorm(a, n) : ComputeComplexInfinityNorm(a, a + nn, n);
  if (!std::isfinite(norm)) {
    std::fill(x, x + cells, std::numeric_limits<double>::quiet_NaN());
    return;
  }
  int squarings = ScalingPower(norm);
  double scale = std::ldexp(1.0, -squarings);
  for (int64_t i = 0; i < cells; ++i) a[i] *= scale;

  double* row = work;            // n (complex: 2n) cells
  double* p = work + parts * n;  // A2, then U
  double* den = p + cells;       // A4, then c1 + c3 A2 + c5 A4, then V - U
  double c[7] = {1, 0.5};
  for (int k = 2; k <= 6; ++k) c[k] = c[k - 1] * (7 - k) / (k * (13 - k));
  // After a break the remaining steps are skipped: BLAS and LAPACK cannot be stopped.
  auto stopped = [&] { return poll != nullptr && poll->stopped(); };
  auto multiply = [&](const double* l, const double* r, double* out) {
    if (!stopped()) MultiplyDense(n, n, n, l, cx, r, cx, out, poll);
  };
  multiply(a, a, p);
  multiply(p, p, den);
  multiply(p, den, x);
  for (int64_t i = 0; i < cells; ++i) {
    x[i] = c[6] * x[i] + c[4] * den[i] + c[2] * p[i];
    den[i] = c[5] * den[i] + c[3] * p[i];
  }
  AddIdentity(x, n, c[0]);
  AddIdentity(den, n, c[1]);
  multiply(a, den, p);
  for (int64_t i = 0; i < cells; ++i) {
    const double u = p[i], v = x[i];
    x[i] = v + u;
    den[i] = v - u;
  }
  if (!stopped()) SolvePade(den, x, n, parts, a, p, reinterpret_cast<int32_t*>(row), poll);
  // Square back, alternating between X and the free block.
  double* src = x;
  double* dst = p;
  for (int q = 0; q < squarings; ++q) {
    multiply(src, src, dst);
    std::swap(src, dst);
  }
  if (src != x) std::copy(src, src + cells, x);
}

}  // namespace

void ComputeRealMatrixExponential(double* a, int n, double* x, double* work, BreakPoll* poll) {
  MatrixExponential(a, n, x, work, 1, poll);
}

void ComputeComplexMatrixExponential(double* a, int n, double* x, double* work, BreakPoll* poll) {
  MatrixExponential(a, n, x, work, 2, poll);
}

void RaiseRealScalarToMatrix(double x, double* a, int n, double* result, double* work, BreakPoll* poll) {
  double l = std::log(x);  // -Inf or NaN for x <= 0 propagates into the result
  for (int i = 0; i < n * n; ++i) a[i] *= l;
  ComputeRealMatrixExponential(a, n, result, work, poll);
}

void RaiseComplexScalarToMatrix(double zr, double zi, double* a, int n, double* result, double* work, BreakPoll* poll) {
  double l = std::log(numeric::ScaledHypot(zr, zi)), theta = std::atan2(zi, zr);
  const int nn = n * n;
  for (int i = 0; i < nn; ++i) {
    double re = a[i], im = a[nn + i];
    a[i] = l * re - theta * im;
    a[nn + i] = l * im + theta * re;
  }
  ComputeComplexMatrixExponential(a, n, result, work, poll);
}
