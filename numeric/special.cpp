// Scalar kernels of the special functions: the error function and its
// inverse, gamma and log-gamma, the regularised incomplete gamma and beta
// functions with their Newton inverses, and the dilogarithm.
#include <cmath>
#include <limits>

#include "numeric/numeric.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = 0x1p-52;
// Lentz's method replaces a vanishing denominator by this.
constexpr double kTiny = 2.2251e-308;
constexpr double kPiSquaredOver6 = 1.6449340668482264;
constexpr double kTwoOverSqrtPi = 1.1283791670955126;
constexpr double kOneMinusEuler = 0.42278433509846714;

double Clamp(double v) { return std::fabs(v) < kTiny ? kTiny : v; }

// Cody's rational approximation of Gamma(1 + z) on [0, 1) and his asymptotic
// series for large x.
constexpr double kP[8] = {-1.71618513886549492533811e+0, 2.47656508055759199108314e+1, -3.79804256470945635097577e+2,
                          6.29331155312818442661052e+2,  8.66966202790413211295064e+2, -3.14512729688483675254357e+4,
                          -3.61444134186911729807069e+4, 6.64561438202405440627855e+4};
constexpr double kQ[8] = {-3.08402300119738975254353e+1, 3.15350626979604161529144e+2, -1.01515636749021914166146e+3,
                          -3.10777167157231109440444e+3, 2.25381184209801510330112e+4, 4.75584627752788110767815e+3,
                          -1.34659959864969306392456e+5, -1.15132259675553483497211e+5};
constexpr double kC[7] = {-1.910444077728e-03,     8.4171387781295e-04,          -5.952379913043012e-04,
                          7.93650793500350248e-04, -2.777777777777681622553e-03, 8.333333333333333331554247e-02,
                          5.7083835261e-03};
constexpr double kLnSqrt2Pi = 0.9189385332046728;

// Cody's rational approximations of erf on [0, 0.46875], of exp(x^2) erfc(x)
// up to 4 and of x exp(x^2) erfc(x) in 1/x^2 beyond.
constexpr double kErfA[5] = {3.1611237438705656, 113.864154151050156, 377.485237685302021, 3209.37758913846947,
                             .185777706184603153};
constexpr double kErfB[4] = {23.6012909523441209, 244.024637934444173, 1282.61652607737228, 2844.23683343917062};
constexpr double kErfC[9] = {.564188496988670089, 8.88314979438837594, 66.1191906371416295,
                             298.635138197400131, 881.95222124176909,  1712.04761263407058,
                             2051.07837782607147, 1230.33935479799725, 2.15311535474403846e-8};
constexpr double kErfD[8] = {15.7449261107098347, 117.693950891312499, 537.181101862009858, 1621.38957456669019,
                             3290.79923573345963, 4362.61909014324716, 3439.36767414372164, 1230.33935480374942};
constexpr double kErfP[6] = {.305326634961232344,  .360344899949804439,    .125781726111229246,
                             .0160837851487422766, 6.58749161529837803e-4, .0163153871373020978};
constexpr double kErfQ[5] = {2.56852019228982242, 1.87295284992346047, .527905102951428412, .0605183413124413191,
                             .00233520497626869185};
constexpr double kOneOverSqrtPi = .56418958354775628695;

// exp(-y^2) r without the rounding of y^2: y splits into a part with four
// fraction bits, whose square is exact, and the rest.
double TimesGaussian(double y, double r) {
  const double head = std::trunc(y * 16) / 16;
  const double rest = (y - head) * (y + head);
  return std::exp(-head * head) * std::exp(-rest) * r;
}

// erfc(y) for y > 0.46875, down to the smallest subnormal.
double ErfcTail(double y) {
  double r = 0;
  if (y <= 4) {
    double num = kErfC[8] * y, den = y;
    for (int i = 0; i < 7; ++i) {
      num = (num + kErfC[i]) * y;
      den = (den + kErfD[i]) * y;
    }
    r = (num + kErfC[7]) / (den + kErfD[7]);
  } else {
    if (y > 27.3) return 0;
    const double w = 1 / (y * y);
    double num = kErfP[5] * w, den = w;
    for (int i = 0; i < 4; ++i) {
      num = (num + kErfP[i]) * w;
      den = (den + kErfQ[i]) * w;
    }
    r = (kOneOverSqrtPi - w * (num + kErfP[4]) / (den + kErfQ[4])) / y;
  }
  return TimesGaussian(y, r);
}

// erf(x) for |x| <= 0.46875.
double ErfCentre(double x) {
  const double z = x * x;
  double num = kErfA[4] * z, den = z;
  for (int i = 0; i < 3; ++i) {
    num = (num + kErfA[i]) * z;
    den = (den + kErfB[i]) * z;
  }
  return x * (num + kErfA[3]) / (den + kErfB[3]);
}

// x > 0 with erfc(x) = q for 0 < q < 0.5 (x > 0.47), by Newton's method on
// ln erfc, which is nearly linear in the tail, from a rational first guess.
double InvertErfcTail(double q) {
  const double w = std::sqrt(std::log(2.0) - std::log(q));  // q / 2 could underflow
  double x =
      (((1.641345311 * w + 3.429567803) * w - 1.624906493) * w - 1.970840454) / ((1.6370678 * w + 3.5438892) * w + 1);
  double last = kInf;
  for (int i = 0; i < 50; ++i) {
    const double e = ComputeErf(x, true);
    if (e == 0) {
      x -= 1.0 / 16;
      continue;
    }
    // The slope of ln erfc is -2 exp(-x^2) / (sqrt(pi) erfc(x)).
    const double step = (std::log(e) - std::log(q)) * e / (kTwoOverSqrtPi * TimesGaussian(x, 1));
    x += step;
    // Rounding in erfc leaves the last steps dithering about the root.
    if (std::fabs(step) <= 2 * kEps * x || std::fabs(step) >= last) break;
    last = std::fabs(step);
  }
  return x;
}

// erf(x) = y for |y| <= 0.5 by Halley's method: erf'' = -2x erf'.
double InvertErfCentre(double y) {
  if (std::fabs(y) < 1e-9) return y * 0.88622692545275801;  // y^3 terms are below an ulp
  const double z = y * y;
  double x = y * (((-0.140543331 * z + 0.914624893) * z - 1.645349621) * z + 0.886226899) /
             ((((0.012229801 * z - 0.329097515) * z + 1.442710462) * z - 2.118377725) * z + 1);
  double last = kInf;
  for (int i = 0; i < 20; ++i) {
    const double t = (ComputeErf(x, false) - y) / (kTwoOverSqrtPi * std::exp(-x * x));
    const double step = t / (1 + x * t);
    x -= step;
    if (std::fabs(step) <= 2 * kEps * std::fabs(x) || std::fabs(step) >= last) break;
    last = std::fabs(step);
  }
  return x;
}

// (-1)^k (zeta(k) - 1) / k for k = 2 .. 31: ln Gamma(2 + z) = (1 - Euler's
// gamma) z + sum of these times z^k, for |z| <= 1/2.
constexpr double kZetaSeries[30] = {
    3.22467033424113218236e-1,  -6.73523010531980951332e-2,  2.0580808427784547879e-2,   -7.38555102867398526627e-3,
    2.89051033074152328575e-3,  -1.19275391170326097711e-3,  5.09669524743042422336e-4,  -2.23154758453579379761e-4,
    9.94575127818085337146e-5,  -4.49262367381331417002e-5,  2.05072127756706915532e-5,  -9.43948827526839590399e-6,
    4.37486678990748780418e-6,  -2.03921575380136623678e-6,  9.55141213040741983286e-7,  -4.49246919876456604329e-7,
    2.12071848055546658692e-7,  -1.00432248239680996087e-7,  4.76981016936398056576e-8,  -2.27110946089431649103e-8,
    1.08386592148969540911e-8,  -5.18347504197004665512e-9,  2.48367454380247831719e-9,  -1.19214014058609120744e-9,
    5.73136724167886201333e-10, -2.75952288512423314518e-10, 1.33047643742444894815e-10, -6.42296456383810002208e-11,
    3.10442477473222727624e-11, -1.50213840807541421709e-11};

// ln Gamma(2 + z) for |z| <= 1/2.
double LogGammaNearTwo(double z) {
  double s = 0;
  for (int k = 29; k >= 0; --k) s = (s + kZetaSeries[k]) * z;
  return s * z + kOneMinusEuler * z;
}

// B(2k) / (2k (2k - 1)) for k = 1 .. 9: Stirling's series.
constexpr double kStirling[9] = {8.33333333333333333333e-2,  -2.77777777777777777778e-3, 7.93650793650793650794e-4,
                                 -5.95238095238095238095e-4, 8.41750841750841750842e-4,  -1.91752691752691752692e-3,
                                 6.41025641025641025641e-3,  -2.95506535947712418301e-2, 1.79644372368830573165e-1};

// ln Gamma(x) - ((x - 1/2) ln x - x + ln sqrt(2 pi)) for x >= 10, below 1e-2.
double StirlingRest(double x) {
  if (x > 1e17) return kStirling[0] / x;
  const double w = 1 / (x * x);
  double s = 0;
  for (int k = 8; k >= 0; --k) s = s * w + kStirling[k];
  return s / x;
}

// ln(1 + d) - d for d > -1 without the cancellation near 0: with
// t = d / (2 + d), ln(1 + d) = 2 atanh t and d - 2t = t d.
double Log1pMinus(double d) {
  if (d < -0.5 || d > 1) return std::log1p(d) - d;
  const double t = d / (2 + d), t2 = t * t;
  double s = 0;
  for (int k = 17; k >= 1; --k) s = s * t2 + 1.0 / (2 * k + 1);
  return 2 * t * t2 * s - t * d;
}

// ln Gamma(b) - ln Gamma(b + a) for b >= 10 and a >= 0, by Stirling's series
// written so that no large terms cancel.
double LogGammaDifference(double b, double a) {
  return -(b - 0.5) * std::log1p(a / b) - a * std::log(b + a) + a + StirlingRest(b) - StirlingRest(b + a);
}

// ln r - (r - 1) for r > 0: through 1 + d = r near 1, where r - 1 is exact.
double LogMinusLinear(double r) { return r >= 0.5 && r <= 2 ? Log1pMinus(r - 1) : std::log(r) - (r - 1); }

// ln(x^a e^-x / Gamma(a)), the factor in front of both expansions of P(a, x).
double LogGammaPrefix(double a, double x) {
  if (a < 10) return a * std::log(x) - x - ComputeLogGamma(a);
  return a * LogMinusLinear(x / a) + 0.5 * std::log(a) - kLnSqrt2Pi - StirlingRest(a);
}

// ln(x^a (1 - x)^b / B(a, b)) for a < 10 <= b, with xc = 1 - x: with
// y = x (a + b) and r = xc (a + b) / b, b ln(1 - x) - ln Gamma(b) +
// ln Gamma(a + b) gathers into b (ln r - (r - 1)) - y plus small terms, so
// that nothing of size b cancels.
double LogBetaPrefixSmallA(double x, double xc, double a, double b) {
  const double c = a + b, y = x * c;
  return a * std::log(y) - y + b * LogMinusLinear(xc * c / b) - 0.5 * std::log1p(a / b) - ComputeLogGamma(a) -
         StirlingRest(b) + StirlingRest(c);
}

// ln(x^a (1 - x)^b / B(a, b)), the factor in front of I_x(a, b). 1 - x is
// exact from 1/2 on, and rounds by half an ulp below, where it is near 1.
double LogBetaPrefix(double x, double a, double b) {
  const double xc = 1 - x;
  if (a < 10 && b < 10) return a * std::log(x) + b * std::log(xc) - ComputeLogBeta(a, b);
  if (a >= 10 && b < 10) return LogBetaPrefixSmallA(xc, x, b, a);
  if (a < 10) return LogBetaPrefixSmallA(x, xc, a, b);
  // Around the mean a / (a + b) the two logarithms cancel to first order:
  // a (r1 - 1) + b (r2 - 1) = 0.
  const double c = a + b;
  return a * LogMinusLinear(x * c / a) + b * LogMinusLinear(xc * c / b) + 0.5 * std::log(a * (b / c)) - kLnSqrt2Pi -
         StirlingRest(a) - StirlingRest(b) + StirlingRest(c);
}

// Newton's and the continued fractions converge in about sqrt(a) steps when
// a and x are large.
int StepLimit(double a) { return 100 + static_cast<int>(std::fmin(20 * std::sqrt(std::fabs(a)), 1e6)); }

// The Lentz continued fraction of I_x(a, b) without its prefactor.
bool BetaFraction(double a, double b, double x, double* out) {
  const double qab = a + b, qap = a + 1, qam = a - 1;
  double c = 1, d = 1 / Clamp(1 - qab * x / qap), h = d;
  const int limit = StepLimit(std::fmax(a, b));
  for (int m = 1; m <= limit; ++m) {
    const double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1 / Clamp(1 + aa * d);
    c = Clamp(1 + aa / c);
    h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1 / Clamp(1 + aa * d);
    c = Clamp(1 + aa / c);
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1) < kEps) {
      *out = h;
      return true;
    }
  }
  return false;
}

// B(2k) / (2k + 1)! for k = 1 .. 12.
constexpr double kDilogSeries[12] = {
    2.77777777777777777778e-2,  -2.77777777777777777778e-4,  4.72411186696900982615e-6,  -9.18577307466196355085e-8,
    1.8978869988970999072e-9,   -4.06476164514422552681e-11, 8.92169102045645255522e-13, -1.99392958607210756872e-14,
    4.51898002961991819165e-16, -1.03565176121812470145e-17, 2.39521862102618674574e-19, -5.58178587432500933628e-21};

// Li2(z) for -1 <= z <= 1/2 from u = -ln(1 - z): u - u^2/4 + the odd powers.
double Dilog(double z, double u) {
  if (z == 0) return z;
  const double u2 = u * u;
  double s = 0;
  for (int k = 11; k >= 0; --k) s = s * u2 + kDilogSeries[k];
  return u - u2 / 4 + u * u2 * s;
}

// A safeguarded Newton iteration for a root inside (lo, hi): each point
// narrows the bracket, and a step that leaves it is replaced by a geometric
// step toward an open end or by halving. It stops when the step falls to a
// few ulps of x or, once within 2^-44 of it, when rounding keeps the step
// from shrinking; a root below the smallest double is 0.
struct NewtonSearch {
  double lo, hi;
  double last = kInf;

  // below says the root lies above x; next is Newton's proposal. True when
  // *x holds the root.
  bool Step(bool below, double next, double* x) {
    (below ? lo : hi) = *x;
    const double step = std::fabs(next - *x);
    if (step < kInf && (step <= 4 * kEps * next || (step <= 0x1p-44 * next && step >= last / 2))) {
      *x = next;
      return true;
    }
    if (next > lo && next < hi) {
      last = step;
      *x = next;
      return false;
    }
    last = kInf;
    if (hi - lo <= 4 * kEps * hi) {
      *x = lo + (hi - lo) / 2;
      return true;
    }
    constexpr double kLeast = std::numeric_limits<double>::denorm_min();
    if (lo == 0 && hi <= kLeast) {
      *x = 0;
      return true;
    }
    // A step to 0 is the underflow of a power law: try the least double.
    if (lo == 0)
      *x = next == 0 ? kLeast : std::fmax(hi / 8, kLeast);
    else if (hi == kInf)
      *x = lo * 8;
    else if (hi == 1 && lo > 0.5)
      *x = 1 - (1 - lo) / 8;
    else
      *x = lo + (hi - lo) / 2;
    return false;
  }
};

// P(a, x) and Q(a, x) = 1 - P(a, x), each to its own relative precision
// where it is the smaller: the series gives P, the continued fraction Q.
bool GammaPQ(double a, double x, double* p, double* q) {
  if (std::isnan(a) || std::isnan(x) || x < 0) {
    *p = *q = kNaN;
    return true;
  }
  // The series starts at 1/a: P(0, x) is its limit, 1; an infinite shape
  // leaves all the mass beyond any finite x.
  if (a == kInf && x < kInf) {
    *p = 0;
    *q = 1;
    return true;
  }
  if (x == 0 || a == 0 || x == kInf) {
    *p = x == 0 ? 0 : 1;
    *q = 1 - *p;
    return true;
  }
  const double front = LogGammaPrefix(a, x);
  const int limit = StepLimit(a);
  if (x < a + 1) {
    double del = 1 / a, sum = del;
    for (int n = 1; n <= limit; ++n) {
      del = del * x / (a + n);
      sum += del;
      if (std::fabs(sum) * kEps > std::fabs(del)) {
        *p = sum * std::exp(front);
        *q = 1 - *p;
        return true;
      }
    }
    return false;
  }
  double b = x + 1 - a, c = 1 / kTiny, d = 1 / b, h = d;
  for (int i = 1; i <= limit; ++i) {
    const double an = i * (a - i);
    b += 2;
    d = 1 / Clamp(an * d + b);
    c = Clamp(b + an / c);
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1) < kEps) {
      *q = std::exp(front) * h;
      *p = 1 - *q;
      return true;
    }
  }
  return false;
}

}  // namespace

double ComputeErf(double x, bool complement) {
  if (std::isnan(x)) return x;
  const double ax = std::fabs(x);
  if (ax <= 0.46875) {
    const double erf = ErfCentre(x);
    return complement ? 1 - erf : erf;
  }
  const double h = ErfcTail(ax);
  if (complement) return x > 0 ? h : 2 - h;
  return x > 0 ? (0.5 - h) + 0.5 : (h - 0.5) - 0.5;
}

double ComputeErfInv(double y) {
  if (y == 1) return kInf;
  if (y == -1) return -kInf;
  if (!(y > -1 && y < 1)) return kNaN;
  if (std::fabs(y) <= 0.5) return InvertErfCentre(y);
  // 1 - |y| is exact here, and the tail is solved in erfc, which keeps its
  // relative precision where erf has none left.
  const double x = InvertErfcTail(1 - std::fabs(y));
  return y < 0 ? -x : x;
}

double ComputeErfcInv(double q) {
  if (q == 0) return kInf;
  if (q == 2) return -kInf;
  if (!(q > 0 && q < 2)) return kNaN;
  if (q < 0.5) return InvertErfcTail(q);
  if (q > 1.5) return -InvertErfcTail(2 - q);
  return InvertErfCentre(1 - q);
}

double ComputeGamma(double x, bool factorial) {
  if (!std::isfinite(x)) {
    if (!factorial) return x;
    return x > 0 ? x : kNaN;
  }
  if (factorial) {
    if (x < 0 || std::floor(x + 0.5) != x) return kNaN;
    // Rounding Gamma(x + 1) misses the integer from 17! on; the product is
    // exact through 22! and correctly rounded step by step beyond.
    if (x <= 170) {
      double f = 1;
      for (int i = 2; i <= static_cast<int>(x); ++i) f *= i;
      return f;
    }
    x += 1;
  }
  double h = 1;
  bool reflected = false;
  if (x <= 0) {
    const double t = -x;
    h = kPi / std::sin(kPi * (t - std::floor(t)));
    if (std::fmod(std::floor(t), 2.0) == 0) h = -h;
    x = 1 - x;
    reflected = true;
  }
  double shift = 1;
  if (x < 1) {
    shift = x;
    x += 1;
  }
  double g = 0;
  if (x >= 12) {
    const double ysq = x * x;
    double sum = kC[6];
    for (int i = 0; i < 6; ++i) sum = sum / ysq + kC[i];
    g = std::exp(sum / x - x + kLnSqrt2Pi + (x - 0.5) * std::log(x));
  } else {
    const int n = static_cast<int>(std::floor(x)) - 1;
    const double z = x - n - 1;
    double num = 0, den = 1;
    for (int i = 0; i < 8; ++i) {
      num = (num + kP[i]) * z;
      den = den * z + kQ[i];
    }
    g = num / den + 1;
    for (int i = 1; i <= n; ++i) g *= z + i;
  }
  g /= shift;
  if (reflected) g = h / g;
  return factorial ? std::floor(g + 0.5) : g;
}

double ComputeLogGamma(double x) {
  if (!(x >= 0)) return kNaN;
  if (x == 0 || x == kInf) return kInf;
  if (x >= 10) return (x - 0.5) * std::log(x) - x + kLnSqrt2Pi + StirlingRest(x);
  // Near the zeros at 1 and 2 the series keeps the relative precision that
  // the logarithm of Gamma would lose.
  if (x < 0.5) return LogGammaNearTwo(x) - std::log1p(x) - std::log(x);
  if (x < 1.5) return LogGammaNearTwo(x - 1) - std::log1p(x - 1);
  double product = 1;
  while (x >= 2.5) {
    x -= 1;
    product *= x;
  }
  return std::log(product) + LogGammaNearTwo(x - 2);
}

bool ComputeGammaP(double a, double x, double* out) {
  double q = 0;
  return GammaPQ(a, x, out, &q);
}

double ComputeGammaDensity(double a, double x) {
  if (!(x > 0 && x < kInf && a > 0)) return std::pow(x, a - 1) * std::exp(-x) / ComputeGamma(a, false);
  return std::exp(LogGammaPrefix(a, x)) / x;
}

double ComputeBetaDensity(double x, double a, double b) {
  if (!(x > 0 && x < 1)) return 0;
  return std::exp(LogBetaPrefix(x, a, b)) / (x * (1 - x));
}

double ComputeBeta(double a, double b) {
  if (a < 0 || b < 0) return kNaN;
  // Cody's gamma keeps the ratio to a few ulps where it cannot overflow.
  if (a + b < 20 && a > 0 && b > 0) {
    const double lo = std::fmin(a, b), hi = std::fmax(a, b);
    return ComputeGamma(hi, false) / ComputeGamma(a + b, false) * ComputeGamma(lo, false);
  }
  return std::exp(ComputeLogBeta(a, b));
}

double ComputeLogBeta(double a, double b) {
  if (a < 0 || b < 0) return kNaN;
  if (std::isnan(a + b)) return a + b;
  const double lo = std::fmin(a, b), hi = std::fmax(a, b);
  if (hi < 10 || lo == 0 || hi == kInf) return ComputeLogGamma(a) + ComputeLogGamma(b) - ComputeLogGamma(a + b);
  if (lo < 10) return ComputeLogGamma(lo) + LogGammaDifference(hi, lo);
  // Both large: Stirling's series for all three, the logarithms gathered so
  // that their large parts cancel exactly.
  const double c = a + b;
  return kLnSqrt2Pi - 0.5 * std::log(hi) + (lo - 0.5) * std::log(lo / c) + hi * std::log1p(-lo / c) + StirlingRest(lo) +
         StirlingRest(hi) - StirlingRest(c);
}

bool ComputeBetaI(double x, double a, double b, double* out) {
  if (!(x >= 0 && x <= 1) || std::isnan(a + b)) {
    *out = kNaN;
    return true;
  }
  if (x == 0 || x == 1) {
    *out = x;
    return true;
  }
  const double bt = std::exp(LogBetaPrefix(x, a, b));
  double cf = 0;
  if (x < (a + 1) / (a + b + 2)) {
    if (!BetaFraction(a, b, x, &cf)) return false;
    *out = bt * cf / a;
  } else {
    if (!BetaFraction(b, a, 1 - x, &cf)) return false;
    *out = 1 - bt * cf / b;
  }
  return true;
}

bool InvertBetaI(double p, double a, double b, double* out) {
  if (!(a >= 0 && b >= 0 && p >= 0 && p <= 1)) {
    *out = kNaN;
    return true;
  }
  // The ends are exact: Newton only creeps toward them, leaving x near 1e-14,
  // which the t quantile's square root would turn into 1e-7 at p = 1/2.
  if (p == 0 || p == 1) {
    *out = p;
    return true;
  }
  // Above the median the root is that of the complement, whose 1 - p is exact
  // and whose small 1 - x keeps its digits.
  if (p > 0.5) {
    double w = 0;
    if (!InvertBetaI(1 - p, b, a, &w)) return false;
    // 1 - w is good to an ulp of 1, which a small x can lose; the direct
    // search, good to an ulp of p over the density, is then the better.
    if (w <= 0.5 || ComputeBetaDensity(1 - w, a, b) <= 1) {
      *out = 1 - w;
      return true;
    }
  }
  // Newton's method on ln I against ln x, in which the power-law lower tail
  // is a straight line.
  double x = std::fmin(std::fmax(a / (a + b), 1.4901e-08), 0.999999985099);
  const double logP = std::log(p);
  NewtonSearch search{0, 1};
  const int limit = StepLimit(std::fmax(a, b));
  for (int i = 0; i < limit; ++i) {
    double f = 0;
    if (!ComputeBetaI(x, a, b, &f)) return false;
    const double slope = std::exp(LogBetaPrefix(x, a, b)) / ((1 - x) * f);
    const double next = f > 0 ? x * std::exp((logP - std::log(f)) / slope) : 0;
    if (search.Step(f < p, next, &x)) {
      *out = x;
      return true;
    }
  }
  return false;
}

bool InvertGammaCdf(double p, double k, double theta, double* out) {
  if (!(k >= 0 && theta >= 0 && p >= 0 && p <= 1)) {
    *out = kNaN;
    return true;
  }
  if (p == 0 || p == 1) {
    *out = p == 0 ? 0 : kInf;
    return true;
  }
  // Without shape or scale all the mass sits at 0.
  if (k == 0 || theta == 0) {
    *out = 0;
    return true;
  }
  // Solved in the units of x / theta, then scaled, by Newton's method on
  // ln P, or on ln Q = ln(1 - P) above the median, where Q keeps the digits P
  // loses near 1. Below the mean k P and Q are nearly powers of x and the
  // step is taken in ln x; above it the tail is nearly exponential and the
  // step is taken in x.
  const bool upper = p > 0.5;
  const double target = std::log(upper ? 1 - p : p), sign = upper ? -1 : 1;
  double x = k;
  bool logStep = true;
  NewtonSearch search{0, kInf};
  const int limit = StepLimit(k);
  for (int i = 0; i < limit; ++i) {
    double lower = 0, rest = 0;
    if (!GammaPQ(k, x, &lower, &rest)) return false;
    const double f = upper ? rest : lower, miss = std::log(f) - target;
    if (i == 0) logStep = sign * miss > 0;
    // d ln F / d ln x, with x times the density in front.
    const double slope = sign * std::exp(LogGammaPrefix(k, x)) / f;
    const double next = logStep ? x * std::exp(-miss / slope) : x - miss * x / slope;
    if (search.Step(sign * miss<0, f> 0 ? next : logStep ? 0 : kInf, &x)) {
      *out = x * theta;
      return true;
    }
  }
  return false;
}

double ComputeDilogarithm(double x) {
  // -Li2(1) is the limit of the integral at 0.
  if (x == 0) return -kPiSquaredOver6;
  if (!(x > 0)) return kNaN;
  if (x == kInf) return kInf;
  // Li2(z) for z = 1 - x in [-1, 1/2] is a series in u = -ln(1 - z) = -ln x;
  // the reflection z -> 1 - z and the inversion z -> 1 / z bring every other
  // z there.
  if (x < 0.5) return -kPiSquaredOver6 + std::log1p(-x) * std::log(x) + Dilog(x, -std::log1p(-x));
  if (x <= 2) return -Dilog(1 - x, -std::log(x));
  const double l = std::log(x - 1), w = 1 / (1 - x);
  return kPiSquaredOver6 + l * l / 2 + Dilog(w, -std::log1p(-w));
}
