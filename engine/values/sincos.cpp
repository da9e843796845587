// sin and cos of doubles by one reduction and two polynomials: x less the
// nearest multiple n of pi/2, in three parts of pi/2 (good to about 150
// bits while |x| stays under 2^19), then the sine or the cosine polynomial
// of the remainder by n mod 4. Results are within one unit in the last
// place of the exact value, as the C library's are; beyond 2^19, and for
// Inf and NaN, the C library answers. The runs of many elements have no
// branch on the elements, so the compiler vectorises them; they are built
// for several instruction sets and the processor's is chosen when the
// program loads. The file is compiled without contracting a * b + c into
// one rounding, so every build and every element gives the same bits as
// DoubleSin and DoubleCos of one.
#include <cmath>
#include <cstdint>

#include "engine/values/doublemath.h"

namespace {

constexpr double kLimit = 0x1p19;
constexpr double kShift = 0x1.8p52;  // adding it rounds to an integer

[[gnu::always_inline]] inline double Reduced(double x, bool cosine) {
  constexpr double kInvPio2 = 6.36619772367581382433e-01;
  // pi/2 in parts of 33 bits and the tails of the last two: n times a part
  // is exact.
  constexpr double kPio2_1 = 1.57079632673412561417e+00;
  constexpr double kPio2_2 = 6.07710050630396597660e-11, kPio2_2t = 2.02226624879595063154e-21;
  constexpr double kPio2_3 = 2.02226624871116645580e-21, kPio2_3t = 8.47842766036889956997e-32;
  const double fn = (x * kInvPio2 + kShift) - kShift;
  // Each round takes the next part off and keeps the rounding error of the
  // subtraction with the tail, so r - w carries the remainder to 150 bits.
  double r = x - fn * kPio2_1;
  double t = r;
  double w = fn * kPio2_2;
  r = t - w;
  w = fn * kPio2_2t - ((t - r) - w);
  t = r;
  w = fn * kPio2_3;
  r = t - w;
  w = fn * kPio2_3t - ((t - r) - w);
  const double y0 = r - w;
  const double y1 = (r - y0) - w;

  // sin(y0 + y1) and cos(y0 + y1) for |y0| <= pi/4 by minimax polynomials.
  const double z = y0 * y0, zz = z * z;
  const double sr = 8.33333333332248946124e-03 + z * (-1.98412698298579493134e-04 + z * 2.75573137070700676789e-06) +
                    z * zz * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10);
  const double v = z * y0;
  const double s = y0 - ((z * (0.5 * y1 - v * sr) - y1) - v * -1.66666666666666324348e-01);
  const double cr =
      z * (4.16666666666666019037e-02 + z * (-1.38888888888741095749e-03 + z * 2.48015872894767294178e-05)) +
      zz * zz * (-2.75573143513906633035e-07 + z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11));
  const double hz = 0.5 * z, rest = 1.0 - hz;
  const double c = rest + (((1.0 - rest) - hz) + (z * cr - y0 * y1));

  // The quadrant n mod 4 (one more for the cosine) from n less four times
  // n / 4 rounded, all in doubles so that the choice needs no branch.
  const double q = fn - 4.0 * ((fn * 0.25 + kShift) - kShift) + (cosine ? 1.0 : 0.0);
  const double quadrant = q + (q < 0 ? 4.0 : 0.0);
  const double high = quadrant >= 2 ? 1.0 : 0.0;
  const double e = quadrant - 2 * high != 0 ? c : s;
  return high != 0 ? -e : e;
}

[[gnu::target_clones("avx512f", "avx2", "default")]] void ReducedRun(const double* x, double* y, int64_t n,
                                                                     bool cosine) {
  if (cosine)
    for (int64_t k = 0; k < n; ++k) y[k] = Reduced(x[k], true);
  else
    for (int64_t k = 0; k < n; ++k) y[k] = Reduced(x[k], false);
}

}  // namespace

double DoubleSin(double x) { return std::fabs(x) <= kLimit ? Reduced(x, false) : std::sin(x); }

double DoubleCos(double x) { return std::fabs(x) <= kLimit ? Reduced(x, true) : std::cos(x); }

void SinOrCosOfDoubles(const double* x, double* y, int64_t n, bool cosine) {
  constexpr int64_t kBlock = 256;
  double run[kBlock];
  for (int64_t b = 0; b < n; b += kBlock) {
    const int64_t m = n - b < kBlock ? n - b : kBlock;
    ReducedRun(x + b, run, m, cosine);
    // Each x is read before its y is written: y may be x.
    for (int64_t k = 0; k < m; ++k) {
      const double a = x[b + k];
      y[b + k] = std::fabs(a) <= kLimit ? run[k] : cosine ? std::cos(a) : std::sin(a);
    }
  }
}
