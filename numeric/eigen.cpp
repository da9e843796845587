// Eigenvalues without LAPACK: cyclic Jacobi sweeps for symmetric matrices, and
// for general real matrices a stabilised-elimination Hessenberg reduction
// followed by the shifted double-step QR iteration.
#include <algorithm>
#include <cmath>
#include <utility>

#include "numeric/complexops.h"
#include "numeric/numeric.h"

// Cyclic Jacobi on the upper triangle only: the diagonal and lower triangle of a are never
// written, while d receives the eigenvalues and, when v is given, v's columns the eigenvectors.
// scratch holds 2n doubles, b then z.
void JacobiSymmetricEigenvalues(double* a, int n, double* d, double* v, double* scratch, BreakPoll* poll) {
  double* b = scratch;
  double* z = scratch + n;
  if (v) {
    std::fill(v, v + n * n, 0.0);
    for (int i = 0; i < n; ++i) v[i * n + i] = 1;
  }
  // b holds the diagonal as of the last sweep's end and z sums this sweep's shifts, so d is
  // rebuilt as b + z once per sweep.
  for (int i = 0; i < n; ++i) {
    b[i] = d[i] = a[i * n + i];
    z[i] = 0;
  }
  auto rotate = [](double* g, double* h, double s, double tau) {
    double x = *g, y = *h;
    *g = x - s * (y + x * tau);
    *h = y + s * (x - y * tau);
  };
  // Ends after 50 sweeps or once the off-diagonal sum is exactly zero; with n = 1 there is no
  // sweep and d already holds the single value.
  for (int sweep = 0; sweep < 50 && n > 1; ++sweep) {
    double sm = 0;
    for (int p = 0; p < n - 1; ++p)
      for (int q = p + 1; q < n; ++q) sm += std::fabs(a[p * n + q]);
    if (sm == 0) break;
    // The first four sweeps rotate only entries above a fifth of the mean off-diagonal magnitude:
    // n = 4, sm = 8 gives 0.2 * 8 / 16 = 0.1. Later sweeps rotate every non-zero entry.
    double threshold = sweep < 4 ? 0.2 * sm / (static_cast<double>(n) * n) : 0.0;
    for (int p = 0; p < n - 1; ++p) {
      // A rotation touches a row and a column of A and of V.
      if (Halted(poll, 3 * int64_t{n} * (n - 1 - p))) return;
      for (int q = p + 1; q < n; ++q) {
        double apq = a[p * n + q];
        double g = 100.0 * std::fabs(apq);
        // Late sweeps drop entries that no longer change the diagonal.
        if (sweep >= 5 && std::fabs(d[p]) + g == std::fabs(d[p]) && std::fabs(d[q]) + g == std::fabs(d[q])) {
          a[p * n + q] = 0;
          continue;
        }
        // A NaN entry fails this test and is skipped like a small one.
        if (!(std::fabs(apq) > threshold)) continue;
        double h = d[q] - d[p], t;
        // t is the tangent of the rotation angle, the smaller root of t² + 2θt − 1 = 0. When
        // 100|apq| vanishes beside |h|, θ is huge and t ≈ 1/(2θ) = apq/h, taken directly so that
        // θ² cannot overflow.
        if (std::fabs(h) + g == std::fabs(h)) {
          t = apq / h;
        } else {
          double theta = 0.5 * h / apq;
          t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
          if (theta < 0) t = -t;
        }
        // Since s·tau = 1 − c, rotate's x − s(y + x·tau) equals c·x − s·y, written as a correction
        // to x.
        double c = 1.0 / std::sqrt(t * t + 1), s = t * c, tau = s / (1.0 + c);
        h = t * apq;
        z[p] -= h;
        z[q] += h;
        d[p] -= h;
        d[q] += h;
        a[p * n + q] = 0;
        // The three ranges j < p, p < j < q and j > q reach the rotated rows and columns through
        // upper-triangle cells only.
        for (int j = 0; j < p; ++j) rotate(&a[j * n + p], &a[j * n + q], s, tau);
        for (int j = p + 1; j < q; ++j) rotate(&a[p * n + j], &a[j * n + q], s, tau);
        for (int j = q + 1; j < n; ++j) rotate(&a[p * n + j], &a[q * n + j], s, tau);
        if (v)
          for (int j = 0; j < n; ++j) rotate(&v[j * n + p], &v[j * n + q], s, tau);
      }
    }
    for (int i = 0; i < n; ++i) {
      b[i] += z[i];
      d[i] = b[i];
      z[i] = 0;
    }
  }
}

// A similarity by elimination: each row operation is followed by the inverse column operation, so
// the eigenvalues are kept. Multipliers stay below the subdiagonal, and pivots[m] records the
// swapped row for m ≥ 1.
void ReduceToHessenbergByElimination(double* a, int n, int32_t* pivots, BreakPoll* poll) {
  for (int m = 1; m < n - 1; ++m) {
    if (Halted(poll, 2 * int64_t{n} * (n - m))) return;
    double x = 0;
    int e = m;
    for (int j = m; j < n; ++j)
      if (std::fabs(a[j * n + m - 1]) > std::fabs(x)) x = a[j * n + m - 1], e = j;
    pivots[m] = e;
    // Rows and columns are swapped together. The row swap starts at column m − 1, so earlier
    // multipliers stay where they are.
    if (e != m) {
      for (int k = m - 1; k < n; ++k) std::swap(a[e * n + k], a[m * n + k]);
      for (int k = 0; k < n; ++k) std::swap(a[k * n + e], a[k * n + m]);
    }
    // Nothing below the subdiagonal remains to eliminate.
    if (x == 0) continue;
    for (int j = m + 1; j < n; ++j) {
      double y = a[j * n + m - 1];
      if (y == 0) continue;
      y /= x;
      a[j * n + m - 1] = y;
      for (int k = m; k < n; ++k) a[j * n + k] -= y * a[m * n + k];
      // The row subtracts y times row m; this column step is its inverse.
      for (int k = 0; k < n; ++k) a[k * n + m] += y * a[k * n + j];
    }
  }
}

// Francis double-shift QR on an upper Hessenberg hm, deflating from the bottom. It returns false
// when the budget runs out or the poll stops.
bool ShiftedQrEigenvalues(double* hm, int n, double eps, double* re, double* im, BreakPoll* poll) {
  auto H = [&](int i, int j) -> double& { return hm[i * n + j]; };
  double anorm = 0;
  for (int i = 0; i < n; ++i)
    for (int j = std::max(i - 1, 0); j < n; ++j) anorm += std::fabs(H(i, j));
  if (anorm == 0) {
    std::fill(re, re + n, 0.0);
    std::fill(im, im + n, 0.0);
    return true;
  }
  int budget = 30 * n;  // for the whole matrix, not per eigenvalue
  // t gathers the exceptional shifts taken off the diagonal; each eigenvalue gets it back.
  double t = 0;
  int nn = n - 1;
  while (nn >= 0) {
    int its = 0;
    for (;;) {
      int l = nn;
      // l ends at the top of the unreduced block, or at 0.
      for (; l >= 1; --l) {
        double s = std::fabs(H(l - 1, l - 1)) + std::fabs(H(l, l));
        if (s == 0) s = anorm / ((nn + 1.0) * (nn + 1.0) * 0.5);
        if (std::fabs(H(l, l - 1)) <= s * eps) {
          H(l, l - 1) = 0;
          break;
        }
      }
      double x = H(nn, nn);
      if (l == nn) {
        re[nn] = x + t;
        im[nn] = 0;
        --nn;
        break;
      }
      double y = H(nn - 1, nn - 1), w = H(nn, nn - 1) * H(nn - 1, nn);
      if (l == nn - 1) {
        // This solves the trailing 2 x 2 block. Example: diagonal 0, 0 with off-diagonals 1 and −1
        // gives w = −1, p = 0, q = −1 and z = 1, hence 0 ± i. For real roots, z takes p's sign to
        // avoid cancellation, and the second root follows from the product of the roots as x −
        // w/z.
        double p = 0.5 * (y - x), q = p * p + w, z = std::sqrt(std::fabs(q));
        x += t;
        if (q <= 0) {  // q = 0 exactly counts as a pair with imaginary parts +0 and -0
          re[nn - 1] = re[nn] = x + p;
          im[nn - 1] = z;
          im[nn] = -z;
        } else {
          z = p < 0 ? p - z : p + z;
          re[nn - 1] = x + z;
          re[nn] = x - w / z;
          im[nn - 1] = im[nn] = 0;
        }
        nn -= 2;
        break;
      }
      if (budget == 0) return false;
      --budget;
      // A double step reflects rows and columns l .. nn.
      if (Halted(poll, 10 * int64_t{nn - l + 2} * (nn + 2))) return false;
      if (its == 10 || its == 20) {  // exceptional shift
        t += x;
        for (int i = 0; i <= nn; ++i) H(i, i) -= x;
        double s = std::fabs(H(nn, nn - 1)) + std::fabs(H(nn - 1, nn - 2));
        x = y = 0.75 * s;
        w = -0.4375 * s * s;
      }
      ++its;
      // m is the lowest start where H(m, m−1) is negligible beside the shift column's scaled p, q,
      // r.
      int m = nn - 2;
      double p = 0, q = 0, r = 0, z;
      for (;; --m) {
        z = H(m, m);
        r = x - z;
        double s = y - z;
        p = (r * s - w) / H(m + 1, m) + H(m, m + 1);
        q = H(m + 1, m + 1) - z - r - s;
        r = H(m + 2, m + 1);
        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
        p /= s;
        q /= s;
        r /= s;
        if (m == l) break;
        double u = std::fabs(H(m, m - 1)) * (std::fabs(q) + std::fabs(r));
        double v = std::fabs(p) * (std::fabs(H(m - 1, m - 1)) + std::fabs(z) + std::fabs(H(m + 1, m + 1)));
        if (u <= eps * v) break;
      }
      // The chase reads H(k+1, k−1) and H(k+2, k−1), which may still hold elimination multipliers,
      // so they are cleared first.
      for (int i = m + 2; i <= nn; ++i) {
        H(i, i - 2) = 0;
        if (i != m + 2) H(i, i - 3) = 0;
      }
      // Francis double step: 3 x 3 reflections (2 x 2 at the last position).
      for (int k = m; k <= nn - 1; ++k) {
        if (k != m) {
          p = H(k, k - 1);
          q = H(k + 1, k - 1);
          r = k != nn - 1 ? H(k + 2, k - 1) : 0.0;
          x = std::fabs(p) + std::fabs(q) + std::fabs(r);
          if (x == 0) continue;
          p /= x;
          q /= x;
          r /= x;
        }
        // s takes p's sign so that p + s cannot cancel.
        double s = std::copysign(std::sqrt(p * p + q * q + r * r), p);
        if (s == 0) continue;
        if (k == m) {
          if (l != m) H(k, k - 1) = -H(k, k - 1);
        } else {
          H(k, k - 1) = -s * x;
        }
        p += s;
        x = p / s;
        y = q / s;
        z = r / s;
        q /= p;
        r /= p;
        for (int j = k; j <= nn; ++j) {
          p = H(k, j) + q * H(k + 1, j);
          if (k != nn - 1) {
            p += r * H(k + 2, j);
            H(k + 2, j) -= p * z;
          }
          H(k + 1, j) -= p * y;
          H(k, j) -= p * x;
        }
        // Below row k + 3 the columns k .. k+2 are zero, so the column update stops there.
        int last = std::min(nn, k + 3);
        for (int i = l; i <= last; ++i) {
          p = x * H(i, k) + y * H(i, k + 1);
          if (k != nn - 1) {
            p += z * H(i, k + 2);
            H(i, k + 2) -= p * r;
          }
          H(i, k + 1) -= p * q;
          H(i, k) -= p;
        }
      }
    }
  }
  return true;
}

bool ComputeRealEigenvalues(double* a, int n, int32_t* scratch, double* re, double* im, BreakPoll* poll) {
  ReduceToHessenbergByElimination(a, n, scratch, poll);
  // The reduction returns silently when halted, so the poll is checked here.
  if (poll != nullptr && poll->stopped()) return false;
  return ShiftedQrEigenvalues(a, n, numeric::kEps, re, im, poll);
}
