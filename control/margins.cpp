// Gain and phase margins of a loop num/den under unity negative feedback:
// the unit circle is scanned in fixed steps of pi/200 with 20 bisections per
// crossing, so two crossings closer than a step can be missed. A continuous
// loop is mapped by s = (z - 1)/(z + 1) and searched the same way.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "control/control.h"
#include "numeric/nativeargs.h"
#include "numeric/numeric.h"

namespace {

using numeric::Matrix;
using numeric::ReadMatrix;

// Machine epsilon for doubles; it sets the dead band the imaginary part must cross before a sign
// change counts, and the size below which a gain bound is cleared to 0.
constexpr double kEps = 0x1p-52;
constexpr double kStep = M_PI / 200;
constexpr double kScanEnd = 3.173008580125691;  // pi + pi/100
constexpr int kHalvings = 20;

// The loop num/den with degrees m and n, evaluated at z = e^(i theta), so num[0] and den[0]
// multiply the highest powers.
struct Loop {
  const double* num;
  int m;
  const double* den;
  int n;
  void At(double theta, double* re, double* im) const {
    EvaluateTransferFunction(num, m, den, n, std::cos(theta), std::sin(theta), re, im);
  }
  void AtMinusOne(double* re, double* im) const { EvaluateTransferFunction(num, m, den, n, -1, 0, re, im); }
};

// Bisection on [theta - h, theta]: the midpoint replaces the upper end while
// the test there agrees with the state at theta. Returns the final midpoint.
template <typename Test>
double Bisect(double theta, bool state, Test test) {
  // State must be the test's value at theta. After 20 halvings the bracket is pi/200 / 2^20, about
  // 1.5e-8 rad wide.
  double lo = theta - kStep, hi = theta;
  for (int k = 0; k < kHalvings; ++k) {
    const double mid = 0.5 * (lo + hi);
    if (test(mid) == state)
      hi = mid;
    else
      lo = mid;
  }
  return 0.5 * (lo + hi);
}

// A real-axis crossing at x moves the gain bound below or above 1 outwards.
void UpdateGains(double x, double theta, double* g, double* thetaG) {
  // The candidate gain is -1/x. For example, with g[1] = 4 and x = -0.5, x < -0.25 and x > -1, so
  // g[1] becomes 2. A crossing between -1 and 0 tightens the upper bound toward 1, and a crossing
  // elsewhere may move g[0].
  if (x < -1 / g[1] && (x > -1 || g[1] < 1)) {
    g[1] = -1 / x;
    thetaG[1] = theta;
  } else if (x > -1 / g[0] && (g[0] > 1 || x < 1)) {
    g[0] = -1 / x;
    thetaG[0] = theta;
  }
}

}  // namespace

// Schur-Cohn reduction done in place, so p is overwritten; p[0] is the highest power. All-zero
// input counts as stable.
bool IsSchurStable(double* p, int n, BreakPoll* poll) {
  int first = 0;
  while (first <= n && p[first] == 0) ++first;
  if (first > n) return true;
  p += first;
  int deg = n - first;
  if (p[0] < 0)
    for (int i = 0; i <= deg; ++i) p[i] = -p[i];
  while (deg > 0) {
    // A break returns false, so callers must check the poll before reading the result as unstable.
    if (Halted(poll, deg)) return false;
    // The new leading coefficient is p0 - c * p[deg] = p0 (1 - c^2), so it stays positive exactly
    // while |c| < 1 at every step.
    const double c = p[deg] / p[0];
    for (int i = 0, j = deg; i <= j; ++i, --j) {
      if (i == j) {
        p[i] *= 1 - c;
        break;
      }
      const double a = p[i], b = p[j];
      p[i] = a - c * b;
      p[j] = b - c * a;
    }
    // The negated test also rejects NaN.
    if (!(p[0] > 0)) return false;
    --deg;
  }
  return true;
}

bool SearchDiscreteMargins(const double* den, int n, const double* num, int m, double* pm, double* thetaPm, double* g,
                           double* thetaG, double* work, BreakPoll* poll) {
  std::memcpy(work, den, sizeof(double) * (n + 1));
  // Adds num right-aligned to den, giving den + num, the closed-loop characteristic polynomial.
  // This needs n >= m.
  for (int k = 0; k <= m; ++k) work[n - m + k] += num[k];
  if (!IsSchurStable(work, n, poll)) return false;

  const Loop loop{num, m, den, n};
  double sum = 0, total = 0;
  for (int k = 0; k <= n; ++k) {
    sum += den[k];
    total += std::fabs(den[k]);
  }
  bool ready = false;
  double theta = -kStep;
  g[0] = g[1] = thetaG[0] = thetaG[1] = NAN;
  // den(1) is near 0 relative to the coefficient size. The gain bounds start infinite, and the
  // scan starts at 2 pi/200 instead of 0.
  if (std::fabs(sum) / total < 1e-6) {  // a pole at z = 1
    theta = kStep;
    g[0] = -INFINITY;
    g[1] = INFINITY;
    thetaG[0] = 0;
    thetaG[1] = M_PI;
    ready = true;
  }
  *pm = 10;
  *thetaPm = 0;
  double re, im;
  loop.At(theta, &re, &im);
  bool neg = im < 0, in = re * re + im * im < 1;
  auto candidate = [&](double x, double at) {
    if (!ready) {
      g[0] = g[1] = -1 / x;
      thetaG[0] = thetaG[1] = at;
      ready = true;
    } else {
      UpdateGains(x, at, g, thetaG);
    }
  };
  auto below = [&](double t) {
    double r, i;
    loop.At(t, &r, &i);
    return i < 0;
  };
  auto inside = [&](double t) {
    double r, i;
    loop.At(t, &r, &i);
    return r * r + i * i < 1;
  };
  theta += kStep;
  // A step evaluates the loop, and bisects it where it crosses.
  const int64_t stepWork = 8 * int64_t{kHalvings + 1} * (n + m + 2);
  while (theta <= kScanEnd) {
    if (Halted(poll, stepWork)) return false;
    loop.At(theta, &re, &im);
    // The sign flips only once im passes kEps on the far side of zero, so rounding noise around a
    // real value makes no crossing.
    const bool neg2 = neg ? im < kEps : im < -kEps;
    const bool in2 = re * re + im * im < 1;
    if (neg2 == neg) {
      if (im == 0) candidate(re, theta);
    } else if (im == 0) {
      candidate(re, theta);
    } else if (theta < M_PI) {
      const double at = Bisect(theta, neg2, below);
      double r, i;
      loop.At(at, &r, &i);
      candidate(r, at);
    } else {
      // A sign change found past pi is taken at z = -1 itself, where the value is real, with angle
      // exactly pi.
      double r, i;
      loop.AtMinusOne(&r, &i);
      candidate(r, M_PI);
    }
    if (in2 != in) {
      const double at = Bisect(theta, in2, inside);
      double r, i;
      loop.At(at, &r, &i);
      // The angle between L and -1 on the unit circle, from 0 to pi. The smallest one found is
      // kept.
      const double phi = std::fabs(std::atan2(-i, -r));
      if (phi < *pm) {
        *pm = phi;
        *thetaPm = at;
      }
    }
    neg = neg2;
    in = in2;
    theta += kStep;
  }
  // z = -1 is checked again, since the scan's last sample can land past pi.
  loop.AtMinusOne(&re, &im);
  UpdateGains(re, M_PI, g, thetaG);
  // Gives each infinite bound its side's sign, and clears bounds below both kEps * den[0] and
  // kEps.
  for (int k = 0; k < 2; ++k) {
    if (std::isinf(g[k]))
      g[k] = k == 0 ? -INFINITY : INFINITY;
    else if (std::fabs(g[k]) < kEps * den[0] && std::fabs(g[k]) < kEps)
      g[k] = 0;
  }
  return true;
}

bool SearchContinuousMargins(const double* den, int n, const double* num, int m, double* pm, double* thetaPm, double* g,
                             double* thetaG, double* work, BreakPoll* poll) {
  double* numZ = work;
  double* denZ = numZ + n + 1;
  double* powers = denZ + n + 1;
  // The powers of (z + 1) overwrite the copy of den coefficient by coefficient, after each is read.
  std::memcpy(powers, den, sizeof(double) * (n + 1));
  // numZ and denZ both come out with degree n, so the discrete search gets m = n.
  ApplyBilinearSubstitution(num, m, powers, n, 1, -1, 1, 1, true, numZ, denZ, powers, poll);
  if (!SearchDiscreteMargins(denZ, n, numZ, n, pm, thetaPm, g, thetaG, powers, poll)) return false;
  *thetaPm = std::tan(*thetaPm / 2);
  // Maps the angle back to the frequency w = tan(theta/2); a bound found at pi means infinite
  // frequency.
  for (int k = 0; k < 2; ++k) thetaG[k] = thetaG[k] == M_PI ? INFINITY : std::tan(thetaG[k] / 2);
  return true;
}

StatusCode ComputeStabilityMargins(EngineContext* ctx, int nargin, int nargout, void* selector) {
  // A selector equal to 'd' picks the discrete search; any other value picks the continuous one.
  const bool discrete = reinterpret_cast<intptr_t>(selector) == 'd';
  if (StatusCode st = CheckArgTypes(ctx, nargin, "RR[R"); st != kOk) return st;
  double ts = 1;
  if (nargin == 3) {
    Matrix t;
    (void)ReadMatrix(ctx, 0, &t);
    if (t.count() != 1) return kNonScalarArg;
    ts = t.re[0];
  }
  // With three arguments, ts is read at index 0 and den and num at 1 and 2. With two, den is at 0
  // and num at 1.
  const int top = nargin - 2;
  Matrix num, den;
  (void)ReadMatrix(ctx, top + 1, &num);
  (void)ReadMatrix(ctx, top, &den);
  if (den.m != 1 || num.m != 1) return kNonRowVector;
  if (num.n > den.n) return kIncompSize;
  const int n = den.n - 1, m = num.n - 1;
  double* work = nullptr;
  // The continuous search needs numZ, denZ and a work copy, each n + 1 long.
  if (StatusCode st = numeric::Scratch(ctx, discrete ? n + 1 : 3 * (n + 1), &work); st != kOk) return st;
  double pm = 0, thetaPm = 0, g[2], thetaG[2];
  BreakPoll poll(ctx);
  const bool stable = discrete ? SearchDiscreteMargins(den.re, n, num.re, m, &pm, &thetaPm, g, thetaG, work, &poll)
                               : SearchContinuousMargins(den.re, n, num.re, m, &pm, &thetaPm, g, thetaG, work, &poll);
  if (poll.stopped()) return kHalted;
  const int outs = std::max(nargout, 1);
  // Pushed last to first: gains, phase margin, gain frequencies, then phase-margin frequency.
  // Frequencies divide by ts, which is 1 for continuous loops.
  for (int k = outs - 1; k >= 0; --k) {
    StatusCode st = kOk;
    // pm starts at 10 and any real margin is at most pi, so pm < 5 means a unit-gain crossing was
    // found.
    const bool crossed = pm < 5;
    double* cells = nullptr;
    // An unstable loop gives every output empty. A loop with no crossing gives the phase margin
    // and its frequency empty.
    if (!stable || (!crossed && (k == 1 || k == 3))) {
      st = PushEmptyMatrix(ctx);
    } else if (k == 0 || k == 2) {
      st = PushDoubleMatrix(ctx, 1, 2, &cells, nullptr);
      if (st == kOk) {
        cells[0] = k == 0 ? g[0] : thetaG[0] / ts;
        cells[1] = k == 0 ? g[1] : thetaG[1] / ts;
      }
    } else {
      st = PushRealScalar(ctx, k == 1 ? pm : thetaPm / ts);
    }
    if (st != kOk) {
      // Drops only the outputs already pushed, those above index k.
      numeric::PopValues(ctx, outs - 1 - k);
      return st;
    }
  }
  return DropArgsUnderResults(ctx, outs, nargin);
}
