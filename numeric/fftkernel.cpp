// The transform kernels behind fft and its kin: a mixed-radix Stockham
// transform on split real and imaginary arrays (radix 4, 2, 3 and 5
// butterflies, a generic one for the other primes up to 100), Bluestein's
// chirp method for lengths with a larger prime factor, and the real input at
// half the work: two real sequences as one complex one, a lone real sequence
// of even length as a complex one of half its length.
//
// Forward X[k] = sum x[j] e^(-2 pi i jk/n); the inverse takes the other sign
// and 1/n. All twiddles of a call come from one table of w^k whose entries are
// products of two values from cos and sin (FillTwiddles), so each is within a
// few units of 2^-52 and the error of a transform grows like log n. The tables
// are rebuilt by each call, in its scratch: that costs less than one pass.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/breakpoll.h"
#include "numeric/numeric.h"

namespace {

// A prime factor above this makes its butterflies (O(p) work per value) cost
// more than the chirp method's three transforms of a smooth length above 2n.
constexpr int64_t kLargestDirectRadix = 100;

int64_t LargestPrimeFactor(int64_t n) {
  int64_t largest = 1;
  for (int64_t f = 2; f * f <= n; ++f)
    while (n % f == 0) {
      largest = f;
      n /= f;
    }
  return n > 1 ? n : largest;
}

bool UsesChirp(int64_t n) { return LargestPrimeFactor(n) > kLargestDirectRadix; }

// The chirp method's circular convolution: the least 2^a 3^b 5^c >= 2n - 1.
int64_t ChirpLength(int64_t n) {
  const int64_t least = 2 * n - 1;
  int64_t best = int64_t{1} << 62;
  for (int64_t f5 = 1; f5 < best; f5 *= 5)
    for (int64_t f35 = f5; f35 < best; f35 *= 3) {
      int64_t m = f35;
      while (m < least) m *= 2;
      best = std::min(best, m);
    }
  return best;
}

// The stages of a transform of length n: radix[k] splits the sequences of
// length n / (radix[0] ... radix[k-1]); table[k] is where the stage's
// twiddles start, (radix - 1) runs of n / (radix[0] ... radix[k]) values.
struct Plan {
  int64_t n = 1;
  int stages = 0;
  int radix[64] = {};
  int64_t table[64] = {};
  int64_t twiddles = 0;  // complex values in all the stages' tables
};

// Radix 4 first: fewer passes over the data, the cheapest butterfly per value.
Plan MakePlan(int64_t n) {
  Plan plan;
  plan.n = n;
  int64_t rest = n;
  while (rest % 4 == 0) plan.radix[plan.stages++] = 4, rest /= 4;
  if (rest % 2 == 0) plan.radix[plan.stages++] = 2, rest /= 2;
  for (int64_t f = 3; rest > 1; f += 2)
    while (rest % f == 0) plan.radix[plan.stages++] = static_cast<int>(f), rest /= f;
  int64_t length = n;
  for (int k = 0; k < plan.stages; ++k) {
    plan.table[k] = plan.twiddles;
    length /= plan.radix[k];
    plan.twiddles += (plan.radix[k] - 1) * length;
  }
  return plan;
}

// w^k = e^(-+2 pi i k/n) for k < count: w^(64q + r) = w^(64q) w^r, both factors
// from cos and sin, so no error accumulates along the table.
void FillTwiddles(int64_t n, bool inverse, int64_t count, double* re, double* im) {
  const double angle = (inverse ? 2 : -2) * std::numbers::pi / static_cast<double>(n);
  const int64_t first = std::min<int64_t>(count, 64);
  for (int64_t k = 0; k < first; ++k) {
    re[k] = std::cos(angle * static_cast<double>(k));
    im[k] = std::sin(angle * static_cast<double>(k));
  }
  for (int64_t q = 64; q < count; q += 64) {
    const double br = std::cos(angle * static_cast<double>(q)), bi = std::sin(angle * static_cast<double>(q));
    for (int64_t r = 0; r < 64 && q + r < count; ++r) {
      re[q + r] = br * re[r] - bi * im[r];
      im[q + r] = br * im[r] + bi * re[r];
    }
  }
}

// Each stage's twiddles w_L^(jp) = w_n^(jps), gathered from the table of w_n
// in (allRe, allIm), n long, which the caller may reuse afterwards.
void FillStageTables(const Plan& plan, bool inverse, double* allRe, double* allIm, double* twRe, double* twIm) {
  FillTwiddles(plan.n, inverse, plan.n, allRe, allIm);
  int64_t s = 1;
  for (int k = 0; k < plan.stages; ++k) {
    const int64_t r = plan.radix[k], m = plan.n / (s * r);
    for (int64_t j = 1; j < r; ++j)
      for (int64_t p = 0; p < m; ++p) {
        const int64_t at = plan.table[k] + (j - 1) * m + p;
        twRe[at] = allRe[j * p * s];
        twIm[at] = allIm[j * p * s];
      }
    s *= r;
  }
}

// The arrays of one stage: the stage reads sequences of length r m, s apart,
// and writes each butterfly's r results s apart, so the next stage finds its
// sequences in place (Stockham's order: no bit reversal).
struct Stage {
  const double* __restrict xr;
  const double* __restrict xi;
  double* __restrict yr;
  double* __restrict yi;
  const double* __restrict wr;  // (r - 1) runs of m twiddles
  const double* __restrict wi;
  int64_t m, s;
  double sign;  // -1 forward, +1 inverse: the sign of the exponent
};

// Butterfly p of sequence position q. With many sequences (s large) q runs
// inside, through memory in order and with one twiddle; the first stages
// have few and run p inside instead. Either way the loop is one the compiler
// vectorises.
// The arrays a stage reads and writes never overlap; g++ vectorises on
// that word (the fuzzing build's clang goes without).
#if defined(__clang__)
#define FFT_NO_ALIASING
#else
#define FFT_NO_ALIASING _Pragma("GCC ivdep")
#endif

template <class Body>
inline void Sweep(int64_t m, int64_t s, Body&& body) {
  if (s >= 4) {
    for (int64_t p = 0; p < m; ++p) {
      FFT_NO_ALIASING
      for (int64_t q = 0; q < s; ++q) body(p, q);
    }
  } else {
    for (int64_t q = 0; q < s; ++q) {
      FFT_NO_ALIASING
      for (int64_t p = 0; p < m; ++p) body(p, q);
    }
  }
}

inline void Put(const Stage& g, int64_t at, double ur, double ui, int64_t w) {
  g.yr[at] = ur * g.wr[w] - ui * g.wi[w];
  g.yi[at] = ur * g.wi[w] + ui * g.wr[w];
}

void Radix2(const Stage& g) {
  const int64_t m = g.m, s = g.s, ms = m * s;
  Sweep(m, s, [&](int64_t p, int64_t q) {
    const int64_t a = q + s * p, o = q + 2 * s * p;
    const double ar = g.xr[a], ai = g.xi[a], br = g.xr[a + ms], bi = g.xi[a + ms];
    g.yr[o] = ar + br;
    g.yi[o] = ai + bi;
    Put(g, o + s, ar - br, ai - bi, p);
  });
}

void Radix4(const Stage& g) {
  const int64_t m = g.m, s = g.s, ms = m * s;
  const double sign = g.sign;
  Sweep(m, s, [&](int64_t p, int64_t q) {
    const int64_t a = q + s * p, o = q + 4 * s * p;
    const double a0r = g.xr[a], a0i = g.xi[a], a1r = g.xr[a + ms], a1i = g.xi[a + ms];
    const double a2r = g.xr[a + 2 * ms], a2i = g.xi[a + 2 * ms], a3r = g.xr[a + 3 * ms], a3i = g.xi[a + 3 * ms];
    const double t0r = a0r + a2r, t0i = a0i + a2i, t1r = a0r - a2r, t1i = a0i - a2i;
    const double t2r = a1r + a3r, t2i = a1i + a3i;
    // (a1 - a3) times w^(n/4) = +-i.
    const double t3r = -sign * (a1i - a3i), t3i = sign * (a1r - a3r);
    g.yr[o] = t0r + t2r;
    g.yi[o] = t0i + t2i;
    Put(g, o + s, t1r + t3r, t1i + t3i, p);
    Put(g, o + 2 * s, t0r - t2r, t0i - t2i, m + p);
    Put(g, o + 3 * s, t1r - t3r, t1i - t3i, 2 * m + p);
  });
}

void Radix3(const Stage& g) {
  const int64_t m = g.m, s = g.s, ms = m * s;
  const double h = g.sign * std::numbers::sqrt3 / 2;
  Sweep(m, s, [&](int64_t p, int64_t q) {
    const int64_t a = q + s * p, o = q + 3 * s * p;
    const double a0r = g.xr[a], a0i = g.xi[a], a1r = g.xr[a + ms], a1i = g.xi[a + ms];
    const double a2r = g.xr[a + 2 * ms], a2i = g.xi[a + 2 * ms];
    const double t1r = a1r + a2r, t1i = a1i + a2i;
    const double t2r = a0r - 0.5 * t1r, t2i = a0i - 0.5 * t1i;
    const double t3r = h * (a1r - a2r), t3i = h * (a1i - a2i);
    g.yr[o] = a0r + t1r;
    g.yi[o] = a0i + t1i;
    Put(g, o + s, t2r - t3i, t2i + t3r, p);
    Put(g, o + 2 * s, t2r + t3i, t2i - t3r, m + p);
  });
}

void Radix5(const Stage& g) {
  const int64_t m = g.m, s = g.s, ms = m * s;
  const double c1 = std::cos(2 * std::numbers::pi / 5), c2 = std::cos(4 * std::numbers::pi / 5);
  const double s1 = g.sign * std::sin(2 * std::numbers::pi / 5), s2 = g.sign * std::sin(4 * std::numbers::pi / 5);
  Sweep(m, s, [&](int64_t p, int64_t q) {
    const int64_t a = q + s * p, o = q + 5 * s * p;
    const double a0r = g.xr[a], a0i = g.xi[a];
    const double b1r = g.xr[a + ms] + g.xr[a + 4 * ms], b1i = g.xi[a + ms] + g.xi[a + 4 * ms];
    const double d1r = g.xr[a + ms] - g.xr[a + 4 * ms], d1i = g.xi[a + ms] - g.xi[a + 4 * ms];
    const double b2r = g.xr[a + 2 * ms] + g.xr[a + 3 * ms], b2i = g.xi[a + 2 * ms] + g.xi[a + 3 * ms];
    const double d2r = g.xr[a + 2 * ms] - g.xr[a + 3 * ms], d2i = g.xi[a + 2 * ms] - g.xi[a + 3 * ms];
    const double r1r = a0r + c1 * b1r + c2 * b2r, r1i = a0i + c1 * b1i + c2 * b2i;
    const double r2r = a0r + c2 * b1r + c1 * b2r, r2i = a0i + c2 * b1i + c1 * b2i;
    const double i1r = s1 * d1r + s2 * d2r, i1i = s1 * d1i + s2 * d2i;
    const double i2r = s2 * d1r - s1 * d2r, i2i = s2 * d1i - s1 * d2i;
    g.yr[o] = a0r + b1r + b2r;
    g.yi[o] = a0i + b1i + b2i;
    // y_j = r_j + i i_j, y_(5-j) = r_j - i i_j.
    Put(g, o + s, r1r - i1i, r1i + i1r, p);
    Put(g, o + 4 * s, r1r + i1i, r1i - i1r, 3 * m + p);
    Put(g, o + 2 * s, r2r - i2i, r2i + i2r, m + p);
    Put(g, o + 3 * s, r2r + i2i, r2i - i2r, 2 * m + p);
  });
}

// Any odd prime r up to kLargestDirectRadix: the terms k and r - k share
// their cosine and their sine up to sign, which halves the products.
void RadixOdd(const Stage& g, int r) {
  const int64_t m = g.m, s = g.s, ms = m * s;
  const int half = (r - 1) / 2;
  double cs[kLargestDirectRadix], sn[kLargestDirectRadix];
  for (int k = 0; k < r; ++k) {
    cs[k] = std::cos(2 * std::numbers::pi * k / r);
    sn[k] = g.sign * std::sin(2 * std::numbers::pi * k / r);
  }
  double br[kLargestDirectRadix / 2], bi[kLargestDirectRadix / 2], dr[kLargestDirectRadix / 2],
      di[kLargestDirectRadix / 2];
  for (int64_t p = 0; p < m; ++p)
    for (int64_t q = 0; q < s; ++q) {
      const int64_t a = q + s * p, o = q + r * s * p;
      const double a0r = g.xr[a], a0i = g.xi[a];
      double sumr = a0r, sumi = a0i;
      for (int k = 1; k <= half; ++k) {
        const int64_t lo = a + k * ms, hi = a + (r - k) * ms;
        br[k - 1] = g.xr[lo] + g.xr[hi], bi[k - 1] = g.xi[lo] + g.xi[hi];
        dr[k - 1] = g.xr[lo] - g.xr[hi], di[k - 1] = g.xi[lo] - g.xi[hi];
        sumr += br[k - 1], sumi += bi[k - 1];
      }
      g.yr[o] = sumr;
      g.yi[o] = sumi;
      for (int j = 1; j <= half; ++j) {
        double rr = a0r, ri = a0i, ir = 0, ii = 0;
        int w = 0;  // j k mod r
        for (int k = 1; k <= half; ++k) {
          w += j;
          if (w >= r) w -= r;
          rr += cs[w] * br[k - 1], ri += cs[w] * bi[k - 1];
          ir += sn[w] * dr[k - 1], ii += sn[w] * di[k - 1];
        }
        Put(g, o + j * s, rr - ii, ri + ir, (j - 1) * m + p);
        Put(g, o + (r - j) * s, rr + ii, ri - ir, (r - j - 1) * m + p);
      }
    }
}

struct Pair {
  double* re;
  double* im;
};

// Runs the plan's stages from src; the last stage writes `last`, the one
// before it `other`, and so on back, so src must differ from whichever the
// first stage writes. `batch` sequences interleaved value by value run as
// one: they only widen the stride of each stage. Polls between stages; false
// after a break.
bool RunStages(const Plan& plan, const double* twRe, const double* twIm, const double* srcRe, const double* srcIm,
               Pair other, Pair last, bool inverse, BreakPoll* poll, int64_t batch = 1) {
  int64_t s = batch;
  for (int k = 0; k < plan.stages; ++k) {
    const Pair to = (plan.stages - 1 - k) % 2 == 0 ? last : other;
    const int r = plan.radix[k];
    const Stage g{srcRe,
                  srcIm,
                  to.re,
                  to.im,
                  twRe + plan.table[k],
                  twIm + plan.table[k],
                  plan.n * batch / (s * r),
                  s,
                  inverse ? 1.0 : -1.0};
    switch (r) {
      case 2:
        Radix2(g);
        break;
      case 3:
        Radix3(g);
        break;
      case 4:
        Radix4(g);
        break;
      case 5:
        Radix5(g);
        break;
      default:
        RadixOdd(g, r);
        break;
    }
    if (poll->Stop(plan.n * batch * r)) return false;
    srcRe = to.re, srcIm = to.im;
    s *= r;
  }
  return true;
}

// A complex transform of one length, set up in the scratch: either the
// plan's stages on n, or the chirp method on a plan of the smooth length
// ChirpLength(n). Results are unscaled.
struct Kernel {
  int64_t n = 0;
  bool chirp = false;
  bool inverse = false;  // of the stages: the chirp method's run forward
  Plan plan;
  double *twRe = nullptr, *twIm = nullptr;  // the plan's tables
  Pair g{}, w{};                            // the work pairs, plan.n long each
  double *cRe = nullptr, *cIm = nullptr;    // chirp: c_k = e^(-+i pi k^2/n), n long
  double *bRe = nullptr, *bIm = nullptr;    // chirp: the transform of conj(c), 1/M included
};

int64_t KernelCells(int64_t n) {
  if (!UsesChirp(n)) return 2 * MakePlan(n).twiddles + 4 * n;
  const int64_t m = ChirpLength(n);
  return 2 * MakePlan(m).twiddles + 2 * n + 6 * m;
}

// The 2-pair run: from src (one of the pairs), ending where the count of
// stages leaves it.
Pair RunInPairs(const Plan& plan, const double* twRe, const double* twIm, Pair src, Pair other, bool inverse,
                BreakPoll* poll, bool* halted, int64_t batch = 1) {
  const Pair last = plan.stages % 2 == 1 ? other : src;
  const Pair first = plan.stages % 2 == 1 ? src : other;
  *halted = !RunStages(plan, twRe, twIm, src.re, src.im, first, last, inverse, poll, batch);
  return last;
}

Pair RunInPairs(const Kernel& k, Pair src, Pair other, BreakPoll* poll, bool* halted) {
  return RunInPairs(k.plan, k.twRe, k.twIm, src, other, k.inverse, poll, halted);
}

bool SetUpKernel(Kernel* k, int64_t n, bool inverse, double* scratch, BreakPoll* poll) {
  k->n = n;
  k->chirp = UsesChirp(n);
  k->inverse = inverse && !k->chirp;
  const int64_t length = k->chirp ? ChirpLength(n) : n;
  k->plan = MakePlan(length);
  double* at = scratch;
  k->twRe = at, at += k->plan.twiddles;
  k->twIm = at, at += k->plan.twiddles;
  k->g = {at, at + length}, at += 2 * length;
  k->w = {at, at + length}, at += 2 * length;
  // The convolution runs forward both ways: its inverse is conj(F(conj y)).
  FillStageTables(k->plan, k->inverse, k->w.re, k->w.im, k->twRe, k->twIm);
  if (!k->chirp) return true;
  k->cRe = at, at += n;
  k->cIm = at, at += n;
  k->bRe = at, at += length;
  k->bIm = at;
  // w_2n^i for i < n; k^2 mod 2n beyond n takes -w_2n^(i - n).
  FillTwiddles(2 * n, inverse, n, k->w.re, k->w.im);
  for (int64_t j = 0, square = 0; j < n; ++j) {
    const bool low = square < n;
    k->cRe[j] = low ? k->w.re[square] : -k->w.re[square - n];
    k->cIm[j] = low ? k->w.im[square] : -k->w.im[square - n];
    square += 2 * j + 1;  // (j + 1)^2 mod 2n, 2j + 1 < 2n
    if (square >= 2 * n) square -= 2 * n;
  }
  const double scale = 1.0 / static_cast<double>(length);
  std::fill_n(k->g.re, 2 * length, 0.0);
  for (int64_t j = 0; j < n; ++j) {
    k->g.re[j] = k->cRe[j] * scale;
    k->g.im[j] = -k->cIm[j] * scale;
    if (j > 0) k->g.re[length - j] = k->g.re[j], k->g.im[length - j] = k->g.im[j];
  }
  bool halted = false;
  const Pair b = RunInPairs(*k, k->g, k->w, poll, &halted);
  std::copy_n(b.re, length, k->bRe);
  std::copy_n(b.im, length, k->bIm);
  return !halted;
}

// Transforms (re, im), values `stride` apart (im null: zeros); the result,
// unscaled and contiguous, is left in one of the kernel's pairs.
bool RunKernel(const Kernel& k, const double* re, const double* im, int64_t stride, BreakPoll* poll, Pair* result) {
  const int64_t n = k.n;
  bool halted = false;
  if (!k.chirp) {
    if (stride == 1 && im && k.plan.stages > 0) {
      *result = k.w;
      return RunStages(k.plan, k.twRe, k.twIm, re, im, k.g, k.w, k.inverse, poll);
    }
    for (int64_t j = 0; j < n; ++j) {
      k.g.re[j] = re[j * stride];
      k.g.im[j] = im ? im[j * stride] : 0.0;
    }
    *result = RunInPairs(k, k.g, k.w, poll, &halted);
    return !halted;
  }
  const int64_t m = k.plan.n;
  for (int64_t j = 0; j < n; ++j) {
    const double xr = re[j * stride], xi = im ? im[j * stride] : 0.0;
    k.g.re[j] = xr * k.cRe[j] - xi * k.cIm[j];
    k.g.im[j] = xr * k.cIm[j] + xi * k.cRe[j];
  }
  std::fill(k.g.re + n, k.g.re + m, 0.0);
  std::fill(k.g.im + n, k.g.im + m, 0.0);
  Pair a = RunInPairs(k, k.g, k.w, poll, &halted);
  if (halted) return false;
  for (int64_t j = 0; j < m; ++j) {
    const double r = a.re[j] * k.bRe[j] - a.im[j] * k.bIm[j];
    a.im[j] = -(a.re[j] * k.bIm[j] + a.im[j] * k.bRe[j]);
    a.re[j] = r;
  }
  const Pair other = a.re == k.g.re ? k.w : k.g;
  a = RunInPairs(k, a, other, poll, &halted);
  for (int64_t j = 0; j < n; ++j) {
    const double yr = a.re[j], yi = -a.im[j];
    a.re[j] = yr * k.cRe[j] - yi * k.cIm[j];
    a.im[j] = yr * k.cIm[j] + yi * k.cRe[j];
  }
  *result = a;
  return !halted;
}

bool AllFinite(const double* re, const double* im, int64_t n, int64_t stride) {
  for (int64_t j = 0; j < n; ++j)
    if (!std::isfinite(re[j * stride]) || (im && !std::isfinite(im[j * stride]))) return false;
  return true;
}

void CopyScaled(Pair z, int64_t n, double scale, double* outRe, double* outIm, int64_t stride) {
  for (int64_t k = 0; k < n; ++k) {
    outRe[k * stride] = z.re[k] * scale;
    outIm[k * stride] = z.im[k] * scale;
  }
}

// A sequence holding Inf or NaN, by linearity: the kernel's transform of its
// finite values (the others read as 0), then each other value's own terms
// x[j] w^(jk) added to every X[k] in turn. The powers of w are exact at the
// quarter turns (1, -i, -1, i, the others' parts are never 0), and a part
// that is 0 adds nothing to a product, as in the definition: a real Inf at
// j = 0 makes each real part Inf and leaves the imaginary parts finite,
// where the stages, mixing it with every value, would give NaN. An X[k]
// NaN in both parts stays so and leaves the walk, so the terms cost about n
// per such value until most X[k] are NaN. The input and output share their
// layout; the output holds the finite values while the kernel reads them.
bool TransformNonFinite(const Kernel& k, const double* re, const double* im, int64_t stride, double* outRe,
                        double* outIm, bool inverse, BreakPoll* poll) {
  const int64_t n = k.n;
  for (int64_t j = 0; j < n; ++j) {
    const double xr = re[j * stride], xi = im ? im[j * stride] : 0.0;
    const bool finite = std::isfinite(xr) && std::isfinite(xi);
    outRe[j * stride] = finite ? xr : 0.0;
    outIm[j * stride] = finite ? xi : 0.0;
  }
  Pair z{};
  if (!RunKernel(k, outRe, outIm, stride, poll, &z)) return false;
  const double scale = inverse ? 1.0 / static_cast<double>(n) : 1.0;
  CopyScaled(z, n, scale, outRe, outIm, stride);
  // The kernel's work pairs are free again: w^r in one, the open X[k] in the other.
  double *wr = k.w.re, *wi = k.w.im, *open = k.g.re;
  FillTwiddles(n, inverse, n, wr, wi);
  const double turn = inverse ? 1.0 : -1.0;  // the imaginary part of w^(n/4)
  wr[0] = 1, wi[0] = 0;
  if (n % 2 == 0) wr[n / 2] = -1, wi[n / 2] = 0;
  if (n % 4 == 0) wr[n / 4] = 0, wi[n / 4] = turn, wr[3 * n / 4] = 0, wi[3 * n / 4] = -turn;
  int64_t count = n;
  for (int64_t i = 0; i < n; ++i) open[i] = static_cast<double>(i);
  for (int64_t j = 0; j < n && count > 0; ++j) {
    const double xr = re[j * stride], xi = im ? im[j * stride] : 0.0;
    if (std::isfinite(xr) && std::isfinite(xi)) continue;
    int64_t kept = 0;
    for (int64_t i = 0; i < count; ++i) {
      const auto f = static_cast<int64_t>(open[i]);
      const int64_t r = j * f % n;
      const double c = wr[r], s = wi[r];
      const double tr = (c != 0 ? c * xr : 0.0) - (s != 0 ? s * xi : 0.0);
      const double ti = (c != 0 ? c * xi : 0.0) + (s != 0 ? s * xr : 0.0);
      double& yr = outRe[f * stride];
      double& yi = outIm[f * stride];
      yr += tr * scale;
      yi += ti * scale;
      if (!std::isnan(yr) || !std::isnan(yi)) open[kept++] = static_cast<double>(f);
    }
    if (poll->Stop(count)) return false;
    count = kept;
  }
  return true;
}

// Z = X1 + i X2 with X1, X2 the transforms of real sequences (Hermitian):
// X1[k] = (Z[k] + conj Z[n-k]) / 2, X2[k] = (Z[k] - conj Z[n-k]) / 2i. z holds
// `pairs` such Z interleaved value by value; pair b goes to sequences 2b and
// 2b + 1 of out, whose values lie `stride` apart.
void SplitPairs(Pair z, int64_t n, int64_t pairs, double scale, double* outRe, double* outIm, int64_t stride,
                int64_t step) {
  const double f = scale / 2;
  for (int64_t k = 0; k <= n / 2; ++k) {
    const int64_t m = (n - k) % n;
    for (int64_t b = 0; b < pairs; ++b) {
      const double zr = z.re[k * pairs + b], zi = z.im[k * pairs + b];
      const double yr = z.re[m * pairs + b], yi = z.im[m * pairs + b];
      const double x1r = (zr + yr) * f, x1i = (zi - yi) * f;
      const double x2r = (zi + yi) * f, x2i = (yr - zr) * f;
      double *aRe = outRe + 2 * b * step, *aIm = outIm + 2 * b * step;
      double *bRe = aRe + step, *bIm = aIm + step;
      aRe[k * stride] = x1r, aIm[k * stride] = x1i;
      bRe[k * stride] = x2r, bIm[k * stride] = x2i;
      aRe[m * stride] = x1r, aIm[m * stride] = -x1i;
      bRe[m * stride] = x2r, bIm[m * stride] = -x2i;
    }
  }
  for (int64_t b = 0; b < 2 * pairs; ++b) outIm[b * step] = 0;
}

// A real x of length n = 2h from Z, the transform of z_j = x_2j + i x_2j+1:
// with E, O the transforms of the even and odd halves, E[k] = (Z[k] + conj
// Z[h-k]) / 2, O[k] = (Z[k] - conj Z[h-k]) / 2i, X[k] = E[k] + w^k O[k] and
// X[h-k] = conj(E[k] - w^k O[k]); the rest by X[n-k] = conj X[k]. (wr, wi)
// holds w^k = e^(-+2 pi i k/n) for k <= h/2.
void SplitHalves(Pair z, int64_t h, const double* wr, const double* wi, double scale, double* outRe, double* outIm,
                 int64_t stride) {
  const int64_t n = 2 * h;
  outRe[0] = (z.re[0] + z.im[0]) * scale, outIm[0] = 0;
  outRe[h * stride] = (z.re[0] - z.im[0]) * scale, outIm[h * stride] = 0;
  const double f = scale / 2;
  for (int64_t k = 1; k < h - k; ++k) {
    const int64_t m = h - k;
    const double er = (z.re[k] + z.re[m]) * f, ei = (z.im[k] - z.im[m]) * f;
    const double orr = (z.im[k] + z.im[m]) * f, oi = (z.re[m] - z.re[k]) * f;
    const double tr = wr[k] * orr - wi[k] * oi, ti = wr[k] * oi + wi[k] * orr;
    outRe[k * stride] = er + tr, outIm[k * stride] = ei + ti;
    outRe[(n - k) * stride] = er + tr, outIm[(n - k) * stride] = -(ei + ti);
    outRe[m * stride] = er - tr, outIm[m * stride] = ti - ei;
    outRe[(h + k) * stride] = er - tr, outIm[(h + k) * stride] = ei - ti;
  }
  if (h % 2 == 0 && h > 0) {
    // k = h/2: w^k = -+i exactly, E and O real.
    const int64_t k = h / 2;
    const double sign = wi[k] > 0 ? 1.0 : -1.0;
    outRe[k * stride] = z.re[k] * scale, outIm[k * stride] = sign * z.im[k] * scale;
    outRe[(n - k) * stride] = z.re[k] * scale, outIm[(n - k) * stride] = -sign * z.im[k] * scale;
  }
}

// Cells of the half-length path: its kernel and the table of w_n^k, k <= h/2.
int64_t HalfCells(int64_t n) { return KernelCells(n / 2) + 2 * (n / 4 + 1); }

// Interleaved sequences of a length without a large prime factor run as one
// batch: the tables, a work pair and zeros for a real input's imaginary part.
bool Batched(int64_t n, int64_t count) { return count > 1 && !UsesChirp(n); }

}  // namespace

int64_t FftScratchCells(int64_t n, int64_t count) {
  int64_t cells = KernelCells(n);
  if (n % 2 == 0) cells = std::max(cells, HalfCells(n));
  if (Batched(n, count)) cells = std::max(cells, 2 * MakePlan(n).twiddles + 3 * n * count + 128);
  return cells;
}

int ComputeFft(const double* inRe, const double* inIm, int64_t n, int64_t stride, int64_t count, int64_t step,
               double* outRe, double* outIm, bool inverse, double* scratch, int64_t scratchCells, EngineContext* ctx) {
  const bool interleaved = stride == count && step == 1;
  if (scratchCells < FftScratchCells(n, interleaved ? count : 1)) return 2;
  BreakPoll poll(ctx);
  const bool real = inIm == nullptr;
  const double scale = inverse ? 1.0 / static_cast<double>(n) : 1.0;
  auto finite = [&](int64_t q) { return AllFinite(inRe + q * step, real ? nullptr : inIm + q * step, n, stride); };
  // A sequence with Inf or NaN goes its own way (TransformNonFinite) and
  // never shares a transform with another sequence's values.
  // A block without gaps is read in memory order, not sequence by sequence.
  const bool block = interleaved || (stride == 1 && step == n);
  bool allFinite = !block || AllFinite(inRe, inIm, n * count, 1);
  for (int64_t q = 0; q < count && allFinite && !block; ++q) allFinite = finite(q);
  // The finite sequences, done as one batch: the others are done again below.
  bool batched = false;
  if (interleaved && Batched(n, count)) {
    const Plan plan = MakePlan(n);
    double* twRe = scratch;
    double* twIm = twRe + plan.twiddles;
    double* base = twIm + plan.twiddles;
    // Ways of the cache: the legs of a butterfly lie a power of two apart in
    // every array, so the work arrays start off the input's and each other's
    // alignment by a few lines.
    if (real && allFinite && count % 2 == 0) {
      // Column 2b + 1 as the imaginary part of column 2b.
      const int64_t pairs = count / 2;
      const Pair a{base + 8, base + 8 + n * pairs + 24};
      const Pair b{base + n * count + 48, base + n * count + 48 + n * pairs + 40};
      FillStageTables(plan, inverse, b.re, b.im, twRe, twIm);
      for (int64_t j = 0; j < n; ++j)
        for (int64_t q = 0; q < pairs; ++q) {
          a.re[j * pairs + q] = inRe[j * count + 2 * q];
          a.im[j * pairs + q] = inRe[j * count + 2 * q + 1];
        }
      bool halted = false;
      const Pair last = RunInPairs(plan, twRe, twIm, a, b, inverse, &poll, &halted, pairs);
      if (halted) return 1;
      SplitPairs(last, n, pairs, scale, outRe, outIm, count, 1);
      return 0;
    }
    const Pair work{base + 16, base + n * count + 40};
    FillStageTables(plan, inverse, work.re, work.im, twRe, twIm);
    const double* im = inIm;
    if (real) {
      double* zeros = work.im + n * count + 24;
      std::fill_n(zeros, n * count, 0.0);
      im = zeros;
    }
    if (plan.stages == 0) {
      std::copy_n(inRe, count, outRe);
      std::copy_n(im, count, outIm);
    } else if (!RunStages(plan, twRe, twIm, inRe, im, work, {outRe, outIm}, inverse, &poll, count)) {
      return 1;
    }
    if (inverse) CopyScaled({outRe, outIm}, n * count, scale, outRe, outIm, 1);
    if (allFinite) return 0;
    batched = true;
  }
  if (real && allFinite && count == 1 && n % 2 == 0) {
    const int64_t h = n / 2;
    Kernel k;
    double* wr = scratch + KernelCells(h);
    double* wi = wr + h / 2 + 1;
    if (!SetUpKernel(&k, h, inverse, scratch, &poll)) return 1;
    FillTwiddles(n, inverse, h / 2 + 1, wr, wi);
    Pair z{};
    if (!RunKernel(k, inRe, inRe + stride, 2 * stride, &poll, &z)) return 1;
    SplitHalves(z, h, wr, wi, scale, outRe, outIm, stride);
    return 0;
  }
  Kernel k;
  if (!SetUpKernel(&k, n, inverse, scratch, &poll)) return 1;
  for (int64_t q = 0; q < count;) {
    Pair z{};
    if (!allFinite && !finite(q)) {
      if (!TransformNonFinite(k, inRe + q * step, real ? nullptr : inIm + q * step, stride, outRe + q * step,
                              outIm + q * step, inverse, &poll))
        return 1;
      ++q;
    } else if (batched) {
      ++q;
    } else if (real && q + 1 < count && (allFinite || finite(q + 1))) {
      if (!RunKernel(k, inRe + q * step, inRe + (q + 1) * step, stride, &poll, &z)) return 1;
      SplitPairs(z, n, 1, scale, outRe + q * step, outIm + q * step, stride, step);
      q += 2;
    } else if (!real && stride == 1 && !k.chirp && k.plan.stages > 0) {
      // Values in a row: the last stage writes the output itself.
      const Pair out{outRe + q * step, outIm + q * step};
      if (!RunStages(k.plan, k.twRe, k.twIm, inRe + q * step, inIm + q * step, k.g, out, k.inverse, &poll)) return 1;
      if (inverse) CopyScaled(out, n, scale, out.re, out.im, 1);
      ++q;
    } else {
      if (!RunKernel(k, inRe + q * step, real ? nullptr : inIm + q * step, stride, &poll, &z)) return 1;
      CopyScaled(z, n, scale, outRe + q * step, outIm + q * step, stride);
      ++q;
    }
  }
  return 0;
}
