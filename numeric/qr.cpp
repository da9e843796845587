// Householder reflectors (construction and application from either side), the
// reduction to upper Hessenberg form and the QR factorisation with optional
// column pivoting, for real and complex matrices.
#include <algorithm>
#include <cmath>
#include <utility>

#include "numeric/complexops.h"
#include "numeric/numeric.h"

using numeric::Cx;

// Builds v and beta so that (I - beta v v^T) x = -sign(x0) |x| e1, with x read as n entries spaced
// stride apart. v is kept scaled by 1/max|x_k|, and beta absorbs that scale, since the reflector
// depends only on v's direction. Example: x = (3, 4) gives a = 4 and v = (0.75, 1), then sigma =
// 1.25, beta = 1/(1.25 * 2) = 0.4 and v = (2, 1); v^T x = 10, so x - 0.4 * 10 * v = (-5, 0).
void ComputeHouseholderVector(const double* x, int n, int stride, double* v, double* beta) {
  // A NaN below the first entry wins the largest entry, so that such a
  // column is reflected into NaNs, as with the library, rather than skipped
  // as a zero column; a NaN first entry alone needs no reflection there.
  double a = 0;
  for (int k = 0; k < n; ++k)
    if (const double e = std::fabs(x[k * stride]); !(e <= a) && (k > 0 || e == e)) a = e;
  // An all-zero column, or n <= 0, leaves v zero, and a zero v makes the reflector the identity
  // for any beta.
  if (a == 0) {
    std::fill(v, v + std::max(n, 0), 0.0);
    *beta = 1;
    return;
  }
  // Scaling by the largest entry keeps the sum of squares from overflowing.
  double inv = 1.0 / a, sum = 0;
  for (int k = 0; k < n; ++k) {
    v[k] = x[k * stride] * inv;
    sum += v[k] * v[k];
  }
  double sigma = std::sqrt(sum);
  *beta = 1.0 / (sigma * (sigma + std::fabs(v[0])));
  // Moving v0 further away from zero in its own direction avoids cancellation in v0 + sigma. The
  // reflected value comes out as -sign(x0) |x|, and a zero v0 counts as positive.
  v[0] += v[0] >= 0 ? sigma : -sigma;
}

// Complex reflector I - beta v v^H, with x given as separate real and imaginary arrays sharing one
// stride. It maps x to -e^{i arg x0} |x| e1. The largest squared modulus sets the scale, and the
// same NaN rule as in the real version applies.
void ComputeComplexHouseholderVector(const double* xr, const double* xi, int n, int stride, double* vr, double* vi,
                                     double* beta) {
  double a = 0;
  for (int k = 0; k < n; ++k) {
    double re = xr[k * stride], im = xi[k * stride];
    if (const double e = re * re + im * im; !(e <= a) && (k > 0 || e == e)) a = e;
  }
  if (a == 0) {
    std::fill(vr, vr + std::max(n, 0), 0.0);
    std::fill(vi, vi + std::max(n, 0), 0.0);
    *beta = 1;
    return;
  }
  double inv = 1.0 / std::sqrt(a), sum = 0;
  for (int k = 0; k < n; ++k) {
    vr[k] = xr[k * stride] * inv;
    vi[k] = xi[k * stride] * inv;
    sum += vr[k] * vr[k] + vi[k] * vi[k];
  }
  double sigma = std::sqrt(sum);
  // After v0 is updated, beta again equals 2 / (v^H v).
  double m0 = numeric::ScaledHypot(vr[0], vi[0]);
  *beta = 1.0 / (sigma * (sigma + m0));
  if (m0 != 0) {
    double f = 1.0 + sigma / m0;  // sigma added along the direction of v0
    vr[0] *= f;
    vi[0] *= f;
  } else {
    // With v0 = 0 the phase is taken as zero, so sigma goes into the real part alone.
    vr[0] = sigma;
  }
}

// Overwrites rows r0 .. min(rows, r1) - 1 of the row-major rows x cols matrix a with H times those
// rows, where H = I - beta v v^T and v[0] pairs with row r0. Each column gets w = beta v^T a_j,
// then a_j -= w v, so H is never formed. An r1 beyond rows is clipped, and an empty range does
// nothing.
void ApplyHouseholderLeft(double* a, int rows, int cols, const double* v, double beta, int r0, int r1) {
  int len = std::min(rows, r1) - r0;
  if (len <= 0) return;
  for (int j = 0; j < cols; ++j) {
    double w = 0;
    for (int k = 0; k < len; ++k) w += v[k] * a[(r0 + k) * cols + j];
    w *= beta;
    for (int k = 0; k < len; ++k) a[(r0 + k) * cols + j] -= w * v[k];
  }
}

// Applies complex H = I - beta v v^H from the left. w = beta v^H a_j sums conj(v) times the
// column, then a_j -= w v, with the complex products written out.
void ApplyComplexHouseholderLeft(double* ar, double* ai, int rows, int cols, const double* vr, const double* vi,
                                 double beta, int r0, int r1) {
  int len = std::min(rows, r1) - r0;
  if (len <= 0) return;
  for (int j = 0; j < cols; ++j) {
    double wr = 0, wi = 0;
    for (int k = 0; k < len; ++k) {
      int e = (r0 + k) * cols + j;
      wr += vr[k] * ar[e] + vi[k] * ai[e];  // conj(v) * a
      wi += vr[k] * ai[e] - vi[k] * ar[e];
    }
    wr *= beta;
    wi *= beta;
    for (int k = 0; k < len; ++k) {
      int e = (r0 + k) * cols + j;
      ar[e] -= wr * vr[k] - wi * vi[k];
      ai[e] -= wr * vi[k] + wi * vr[k];
    }
  }
}

// Multiplies columns c0 .. min(cols, c1) - 1 of a by H from the right, row by row: w = beta (row .
// v), then row -= w v^T. Applying H to both sides of a keeps a similarity; applying it to an
// identity accumulates Q.
void ApplyHouseholderRight(double* a, int rows, int cols, const double* v, double beta, int c0, int c1) {
  int len = std::min(cols, c1) - c0;
  if (len <= 0) return;
  for (int i = 0; i < rows; ++i) {
    double* row = a + i * cols + c0;
    double w = 0;
    for (int k = 0; k < len; ++k) w += row[k] * v[k];
    w *= beta;
    for (int k = 0; k < len; ++k) row[k] -= w * v[k];
  }
}

// Computes A (I - beta v v^H): w is beta times the row's product with v, then each entry loses w
// conj(v_k).
void ApplyComplexHouseholderRight(double* ar, double* ai, int rows, int cols, const double* vr, const double* vi,
                                  double beta, int c0, int c1) {
  int len = std::min(cols, c1) - c0;
  if (len <= 0) return;
  for (int i = 0; i < rows; ++i) {
    double* rr = ar + i * cols + c0;
    double* ri = ai + i * cols + c0;
    double wr = 0, wi = 0;
    for (int k = 0; k < len; ++k) {
      wr += rr[k] * vr[k] - ri[k] * vi[k];
      wi += rr[k] * vi[k] + ri[k] * vr[k];
    }
    wr *= beta;
    wi *= beta;
    for (int k = 0; k < len; ++k) {  // w * conj(v)
      rr[k] -= wr * vr[k] + wi * vi[k];
      ri[k] -= wi * vr[k] - wr * vi[k];
    }
  }
}

// Writes a row-major identity into a rows x cols buffer; the imaginary buffer, when given, is set
// to all zeros.
static void SetIdentity(double* q, double* qi, int rows, int cols) {
  std::fill(q, q + rows * cols, 0.0);
  if (qi) std::fill(qi, qi + rows * cols, 0.0);
  for (int i = 0; i < std::min(rows, cols); ++i) q[i * cols + i] = 1;
}

// Reduces the row-major n x n matrix a in place to upper Hessenberg form H through n - 2 reflector
// similarities. When q is given, it ends as the orthogonal Q with a = Q H Q^T. scratch needs n - 1
// doubles for v. A halt from Halted, which receives each step's estimated work, returns at once; a
// is then partly reduced, with q updated in step with it.
void ReduceToHessenberg(double* a, int n, double* q, double* scratch, BreakPoll* poll) {
  if (q) SetIdentity(q, nullptr, n, n);
  if (n <= 2) return;
  double* v = scratch;
  for (int k = 1; k <= n - 2; ++k) {
    if (Halted(poll, 4 * int64_t{n} * (n - k))) return;
    double beta;
    // Step k reflects column k - 1 from row k down (n - k entries, stride n), which zeroes
    // everything below the subdiagonal in that column.
    ComputeHouseholderVector(a + k * n + k - 1, n - k, n, v, &beta);
    ApplyHouseholderLeft(a, n, n, v, beta, k, n);
    // These entries are zero in exact arithmetic, and clearing them drops rounding residue. The
    // right product touches only columns k onward, so they stay zero.
    for (int i = k + 1; i < n; ++i) a[i * n + k - 1] = 0;
    ApplyHouseholderRight(a, n, n, v, beta, k, n);
    // Multiplying Q by each reflector from the right builds Q = H1 H2 ... in step order.
    if (q) ApplyHouseholderRight(q, n, n, v, beta, k, n);
  }
}

// Complex version with planes ar and ai. Q comes as qr and qi, and qi must be given whenever qr
// is. scratch holds vr at its start and vi n doubles in.
void ReduceComplexToHessenberg(double* ar, double* ai, int n, double* qr, double* qi, double* scratch,
                               BreakPoll* poll) {
  if (qr) SetIdentity(qr, qi, n, n);
  if (n <= 2) return;
  double* vr = scratch;
  double* vi = scratch + n;
  for (int k = 1; k <= n - 2; ++k) {
    if (Halted(poll, 16 * int64_t{n} * (n - k))) return;
    double beta;
    int e = k * n + k - 1;
    ComputeComplexHouseholderVector(ar + e, ai + e, n - k, n, vr, vi, &beta);
    ApplyComplexHouseholderLeft(ar, ai, n, n, vr, vi, beta, k, n);
    for (int i = k + 1; i < n; ++i) ar[i * n + k - 1] = ai[i * n + k - 1] = 0;
    ApplyComplexHouseholderRight(ar, ai, n, n, vr, vi, beta, k, n);
    if (qr) ApplyComplexHouseholderRight(qr, qi, n, n, vr, vi, beta, k, n);
  }
}

// Column pivot for step i: the largest remaining squared norm, the first on
// ties. Returns false when it is exactly 0 (the rest of the matrix is zero).
static bool PickPivotColumn(double* norms, int32_t* perm, int i, int n, double* ar, double* ai, int m) {
  int e = i;
  for (int j = i + 1; j < n; ++j)
    if (norms[j] > norms[e]) e = j;
  double best = norms[e];
  // best is the largest remaining squared norm, so 0 means no remaining column has a positive one.
  if (best == 0) return false;
  // Swaps the whole column (all m rows, including rows already part of R) together with its norm.
  // This keeps a, norms and perm in step, so perm[i] names the input column now at i.
  if (e != i) {
    std::swap(perm[i], perm[e]);
    norms[e] = norms[i];
    norms[i] = best;
    for (int r = 0; r < m; ++r) {
      std::swap(ar[r * n + i], ar[r * n + e]);
      if (ai) std::swap(ai[r * n + i], ai[r * n + e]);
    }
  }
  return true;
}

// Householder QR of the row-major m x n matrix a, in place. a becomes R and q (m x m) the product
// of the reflectors, so that a = Q R, or A P = Q R when perm is given; perm[j] then names the
// input column at position j. scratch holds v (m doubles), then the n squared column norms. A halt
// returns early, before the entries below the diagonal are cleared.
void FactorRealQr(double* a, int m, int n, double* q, int32_t* perm, double* scratch, BreakPoll* poll) {
  double* v = scratch;
  double* norms = scratch + m;
  if (perm) {
    for (int j = 0; j < n; ++j) {
      perm[j] = j;
      double s = 0;
      for (int r = 0; r < m; ++r) s += a[r * n + j] * a[r * n + j];
      norms[j] = s;
    }
  }
  if (q) SetIdentity(q, nullptr, m, m);
  for (int i = 0; i < std::min(m, n); ++i) {
    if (Halted(poll, 2 * int64_t{m - i} * (n + m))) return;
    // Once every remaining column is zero, further reflectors would be identities, so the loop
    // stops.
    if (perm && !PickPivotColumn(norms, perm, i, n, a, nullptr, m)) break;
    double beta;
    ComputeHouseholderVector(a + i * n + i, m - i, n, v, &beta);
    ApplyHouseholderLeft(a, m, n, v, beta, i, m);
    if (perm)
      for (int j = i + 1; j < n; ++j) norms[j] -= a[i * n + j] * a[i * n + j];
    if (q) ApplyHouseholderRight(q, m, m, v, beta, i, m);
  }
  // Clears rounding residue below the diagonal, including under columns left over after a pivoting
  // stop.
  for (int i = 1; i < m; ++i)
    for (int j = 0; j < std::min(i, n); ++j) a[i * n + j] = 0;
}

// Complex form of FactorRealQr. scratch holds vr and vi (m doubles each), then the n norms, and q
// needs both the qr and qi planes.
void FactorComplexQr(double* ar, double* ai, int m, int n, double* qr, double* qi, int32_t* perm, double* scratch,
                     BreakPoll* poll) {
  double* vr = scratch;
  double* vi = scratch + m;
  double* norms = scratch + 2 * m;
  if (perm) {
    for (int j = 0; j < n; ++j) {
      perm[j] = j;
      double s = 0;
      for (int r = 0; r < m; ++r) s += ar[r * n + j] * ar[r * n + j] + ai[r * n + j] * ai[r * n + j];
      norms[j] = s;
    }
  }
  if (qr) SetIdentity(qr, qi, m, m);
  for (int i = 0; i < std::min(m, n); ++i) {
    if (Halted(poll, 8 * int64_t{m - i} * (n + m))) return;
    if (perm && !PickPivotColumn(norms, perm, i, n, ar, ai, m)) break;
    double beta;
    ComputeComplexHouseholderVector(ar + i * n + i, ai + i * n + i, m - i, n, vr, vi, &beta);
    ApplyComplexHouseholderLeft(ar, ai, m, n, vr, vi, beta, i, m);
    if (perm)
      for (int j = i + 1; j < n; ++j) norms[j] -= ar[i * n + j] * ar[i * n + j] + ai[i * n + j] * ai[i * n + j];
    if (qr) ApplyComplexHouseholderRight(qr, qi, m, m, vr, vi, beta, i, m);
  }
  for (int i = 1; i < m; ++i)
    for (int j = 0; j < std::min(i, n); ++j) ar[i * n + j] = ai[i * n + j] = 0;
}
