// The transform kernels against a direct DFT on every path (radix 2 and 4,
// the odd radices, the chirp method, real input paired, halved or alone,
// interleaved sequences, the inverse), the scratch check, and the natives'
// handling of a break and of a lack of room.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "numeric/numeric.h"
#include "tests/engine/stack_fixture.h"
#include "tests/numeric/testutil.h"

namespace {

using CVec = std::vector<Cx>;

// The DFT term by term, each power of w from its exact angle (jk mod n).
CVec Dft(const CVec& x, bool inverse) {
  const int64_t n = static_cast<int64_t>(x.size());
  CVec w(x.size());
  for (int64_t k = 0; k < n; ++k) {
    const double a = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    w[k] = std::polar(1.0, inverse ? a : -a);
  }
  CVec y(x.size());
  for (int64_t k = 0; k < n; ++k) {
    Cx s = 0;
    for (int64_t j = 0, at = 0; j < n; ++j, at = (at + k) % n) s += x[j] * w[at];
    y[k] = inverse ? s / static_cast<double>(n) : s;
  }
  return y;
}

CVec RandomSignal(size_t n, bool complex, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  CVec x(n);
  for (Cx& z : x) z = complex ? Cx(d(gen), d(gen)) : Cx(d(gen), 0);
  return x;
}

// Scaled by n and by the norm of the values: a combination of radix L sums L
// terms, and the error of any path stays far below this.
double Tolerance(const CVec& x) {
  double norm = 0;
  for (Cx z : x) norm += std::abs(z);
  return 1e-15 * static_cast<double>(x.size() + 16) * std::max(norm, 1.0);
}

double MaxDiff(const CVec& a, const CVec& b) {
  double d = 0;
  for (size_t k = 0; k < a.size(); ++k) d = std::max(d, std::abs(a[k] - b[k]));
  return d;
}

// count sequences of x.size()/count elements, interleaved (stride count,
// step 1); real input goes in as real (no imaginary array) when asked.
CVec Fft(const CVec& x, int64_t count, bool inverse, bool real) {
  const int64_t n = static_cast<int64_t>(x.size()) / count;
  Vec re(x.size()), im(x.size()), outRe(x.size()), outIm(x.size());
  for (size_t k = 0; k < x.size(); ++k) re[k] = x[k].real(), im[k] = x[k].imag();
  Vec scratch(static_cast<size_t>(FftScratchCells(n, count)));
  const int r = ComputeFft(re.data(), real ? nullptr : im.data(), n, count, count, 1, outRe.data(), outIm.data(),
                           inverse, scratch.data(), static_cast<int64_t>(scratch.size()), nullptr);
  EXPECT_EQ(r, 0);
  CVec y(x.size());
  for (size_t k = 0; k < x.size(); ++k) y[k] = Cx(outRe[k], outIm[k]);
  return y;
}

// Sequence q of an interleaved block.
CVec Column(const CVec& x, int64_t count, int64_t q) {
  CVec c;
  for (size_t k = static_cast<size_t>(q); k < x.size(); k += static_cast<size_t>(count)) c.push_back(x[k]);
  return c;
}

}  // namespace

TEST(Fft, EveryPathMatchesTheDirectDft) {
  struct Case {
    const char* path;
    int n, count;
    bool real;
  };
  const Case kCases[] = {
      {"radix 2", 2, 1, false},
      {"radix 2 after 4", 2048, 1, false},
      {"radix 4", 1024, 1, false},
      {"radix 4", 64, 1, false},
      {"radix 3", 729, 1, false},
      {"radix 5", 625, 1, false},
      {"radix 7", 343, 1, false},
      {"3 5 7 with 4", 2520, 1, false},
      {"primes to 100", 11 * 97, 1, false},
      {"length 1", 1, 1, false},
      {"chirp prime", 1009, 1, false},
      {"chirp 2 3 127", 762, 1, false},
      {"real even", 1000, 1, true},
      {"real even, chirp half", 2018, 1, true},
      {"real 2", 2, 1, true},
      {"real 4", 4, 1, true},
      {"real 6", 6, 1, true},
      {"real odd", 999, 1, true},
      {"real prime", 1009, 1, true},
      {"real 1", 1, 1, true},
      {"real pairs", 360, 2, true},
      {"real pairs and one", 105, 3, true},
      {"real pairs, chirp", 101, 4, true},
      {"interleaved", 96, 3, false},
      {"interleaved chirp", 202, 2, false},
  };
  for (const Case& c : kCases)
    for (bool inverse : {false, true}) {
      const CVec x = RandomSignal(static_cast<size_t>(c.n) * c.count, !c.real, static_cast<unsigned>(c.n));
      const CVec y = Fft(x, c.count, inverse, c.real);
      for (int q = 0; q < c.count; ++q) {
        const CVec col = Column(x, c.count, q);
        EXPECT_LT(MaxDiff(Column(y, c.count, q), Dft(col, inverse)), Tolerance(col))
            << c.path << ", n = " << c.n << (inverse ? " inverse" : " forward") << ", sequence " << q;
      }
    }
}

// Sequences one after another (stride 1, step n), as the rows of a matrix
// lie: pairs of real ones and a lone one, complex ones, the chirp method.
TEST(Fft, ConsecutiveSequencesMatchTheDirectDft) {
  for (int n : {12, 101, 360})
    for (bool real : {false, true})
      for (bool inverse : {false, true}) {
        const int count = 3;
        const CVec x = RandomSignal(static_cast<size_t>(n) * count, !real, 23);
        Vec re(x.size()), im(x.size()), outRe(x.size()), outIm(x.size());
        for (size_t k = 0; k < x.size(); ++k) re[k] = x[k].real(), im[k] = x[k].imag();
        Vec scratch(static_cast<size_t>(FftScratchCells(n)));
        ASSERT_EQ(ComputeFft(re.data(), real ? nullptr : im.data(), n, 1, count, n, outRe.data(), outIm.data(), inverse,
                             scratch.data(), static_cast<int64_t>(scratch.size()), nullptr),
                  0);
        for (int q = 0; q < count; ++q) {
          const CVec seq(x.begin() + q * n, x.begin() + (q + 1) * n);
          CVec y(static_cast<size_t>(n));
          for (int k = 0; k < n; ++k) y[k] = Cx(outRe[q * n + k], outIm[q * n + k]);
          EXPECT_LT(MaxDiff(y, Dft(seq, inverse)), Tolerance(seq)) << n << (real ? " real" : " complex") << " " << q;
        }
      }
}

TEST(Fft, EveryLengthUpTo64MatchesTheDirectDft) {
  for (int n = 1; n <= 64; ++n)
    for (bool inverse : {false, true})
      for (bool real : {false, true}) {
        const CVec x = RandomSignal(static_cast<size_t>(n), !real, static_cast<unsigned>(n));
        EXPECT_LT(MaxDiff(Fft(x, 1, inverse, real), Dft(x, inverse)), Tolerance(x))
            << n << (inverse ? " inverse" : " forward") << (real ? " real" : " complex");
      }
}

TEST(Fft, RealInputMatchesTheComplexPath) {
  for (int n : {1, 2, 3, 12, 25, 26, 28, 31, 64, 1009})
    for (int count : {1, 2, 3, 6}) {
      const CVec x = RandomSignal(static_cast<size_t>(n) * count, false, static_cast<unsigned>(n + count));
      for (bool inverse : {false, true})
        EXPECT_LT(MaxDiff(Fft(x, count, inverse, true), Fft(x, count, inverse, false)), Tolerance(x))
            << n << " x " << count;
    }
}

TEST(Fft, InverseUndoesForward) {
  for (int n : {5, 30, 97, 360, 1009, 2018, 4096})
    for (bool real : {false, true}) {
      const CVec x = RandomSignal(static_cast<size_t>(n), !real, 3);
      EXPECT_LT(MaxDiff(Fft(Fft(x, 1, false, real), 1, true, false), x), Tolerance(x)) << n;
    }
}

// A sequence with Inf or NaN shares no transform with its neighbours: the
// finite sequences beside it keep their own finite transforms.
TEST(Fft, NonFiniteValuesStayInTheirSequence) {
  for (int n : {8, 12, 101})
    for (int bad : {0, 1}) {
      CVec x = RandomSignal(static_cast<size_t>(n) * 2, false, 17);
      x[static_cast<size_t>(2 * 3 + bad)] = Cx(bad == 1 ? NAN : INFINITY, 0);
      const CVec y = Fft(x, 2, false, true);
      const CVec good = Column(x, 2, 1 - bad);
      EXPECT_LT(MaxDiff(Column(y, 2, 1 - bad), Dft(good, false)), Tolerance(good)) << n << " bad " << bad;
    }
}

// X[k] by a direct sum in long double, the angle reduced exactly.
Cx DirectSum(const CVec& x, int64_t k, bool inverse) {
  const int64_t n = static_cast<int64_t>(x.size());
  const long double pi = 3.141592653589793238462643383279502884L;
  long double sr = 0, si = 0;
  for (int64_t j = 0; j < n; ++j) {
    const long double a = 2 * pi * static_cast<long double>((j * k) % n) / static_cast<long double>(n);
    const long double c = std::cos(a), s = inverse ? std::sin(a) : -std::sin(a);
    sr += c * x[j].real() - s * x[j].imag();
    si += c * x[j].imag() + s * x[j].real();
  }
  const long double scale = inverse ? 1.0L / static_cast<long double>(n) : 1.0L;
  return {static_cast<double>(sr * scale), static_cast<double>(si * scale)};
}

// Long transforms, powers of two and five, primes (the chirp method), complex
// and real, against the direct sum on a sample of frequencies: the error stays
// within a small multiple of log2(n) units of 2^-52 relative to the largest
// |X|, and a round trip gives the signal back to the same order.
TEST(Fft, LongTransformsStayWithinLogNRoundingErrors) {
  struct Case {
    int n;
    bool real;
  };
  for (Case c : {Case{1 << 20, false}, Case{1 << 20, true}, Case{1000000, true}, Case{10007, false},
                 Case{100003, false}, Case{300007, true}}) {
    const int n = c.n;
    const CVec x = RandomSignal(static_cast<size_t>(n), !c.real, 5);
    const CVec y = Fft(x, 1, false, c.real);
    double peak = 0;
    for (Cx z : y) peak = std::max(peak, std::abs(z));
    const double bound = 2e-15 * std::log2(static_cast<double>(n)) * peak;
    for (int64_t k : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{n / 3}, int64_t{n / 2}, int64_t{n - 1}})
      EXPECT_LT(std::abs(y[k] - DirectSum(x, k, false)), bound) << n << " at " << k;
    const CVec back = Fft(y, 1, true, false);
    double xpeak = 0;
    for (Cx z : x) xpeak = std::max(xpeak, std::abs(z));
    EXPECT_LT(MaxDiff(back, x), 2e-15 * std::log2(static_cast<double>(n)) * xpeak) << n;
  }
}

// An Inf among finite values, on every length path, alone and in a batch of
// columns: X[k] is the other values' transform plus Inf w^(jk), so each part
// of X[k] is infinite with the sign of that part of w^(jk), and where the
// part is exactly 0 (at a quarter turn) it is the other values' transform.
TEST(Fft, AnInfAddsItsOwnTermsOnEveryLengthPath) {
  struct Case {
    int n, j;
    bool real;
  };
  const long double pi = 3.141592653589793238462643383279502884L;
  for (Case c : {Case{8, 0, true}, Case{8, 1, false}, Case{12, 3, true}, Case{12, 5, false}, Case{14, 7, true},
                 Case{101, 0, true}, Case{101, 3, false}, Case{202, 101, true}})
    for (int64_t count : {1, 3})
      for (bool inverse : {false, true}) {
        const int64_t n = c.n;
        CVec x = RandomSignal(static_cast<size_t>(n * count), !c.real, 4);
        const int64_t at = c.j * count + count / 2;  // in the middle column
        x[static_cast<size_t>(at)] = 0;
        const CVec others = Dft(Column(x, count, count / 2), inverse);
        x[static_cast<size_t>(at)] = Cx(INFINITY, 0);
        const CVec y = Column(Fft(x, count, inverse, c.real), count, count / 2);
        const double tolerance = Tolerance(Column(x, count, 0));
        for (int64_t k = 0; k < n; ++k) {
          SCOPED_TRACE(testing::Message()
                       << "n " << n << " j " << c.j << " count " << count << " inverse " << inverse << " k " << k);
          const int64_t r = c.j * k % n;
          const long double a = 2 * pi * static_cast<long double>(r) / static_cast<long double>(n);
          const long double cosine = std::cos(a), sine = inverse ? std::sin(a) : -std::sin(a);
          if (4 * r == n || 4 * r == 3 * n)
            EXPECT_NEAR(y[k].real(), others[k].real(), tolerance);
          else
            EXPECT_EQ(y[k].real(), cosine > 0 ? INFINITY : -INFINITY);
          if (r == 0 || 2 * r == n)
            EXPECT_NEAR(y[k].imag(), others[k].imag(), tolerance);
          else
            EXPECT_EQ(y[k].imag(), sine > 0 ? INFINITY : -INFINITY);
        }
      }
}

TEST(Fft, Radix2PadsShortInputAndHonoursStrides) {
  // Five values read every third cell, transformed to length 8 written every
  // second cell: the missing three read as zeros.
  const CVec x = RandomSignal(5, true, 11);
  Vec re(15), im(15), outRe(16, 7.0), outIm(16, 7.0);
  for (int k = 0; k < 5; ++k) re[3 * k] = x[k].real(), im[3 * k] = x[k].imag();
  ComputeFftRadix2(re.data(), im.data(), 5, 3, outRe.data(), outIm.data(), 8, 2, false);
  CVec padded = x;
  padded.resize(8);
  const CVec want = Dft(padded, false);
  for (int k = 0; k < 8; ++k) {
    EXPECT_LT(std::abs(Cx(outRe[2 * k], outIm[2 * k]) - want[k]), 1e-14) << k;
    EXPECT_EQ(outRe[2 * k + 1], 7.0) << k;  // cells between the strides stay untouched
  }
}

TEST(Fft, RefusesScratchShortOfWhatItAsks) {
  // Lengths of the stages alone, of the half-length real path, of the chirp.
  for (int n : {1001, 1024, 2018, 1009})
    for (bool real : {false, true}) {
      const int64_t need = FftScratchCells(n);
      Vec re(n, 1.0), im(n), outRe(n, 7.0), outIm(n, 7.0), scratch(static_cast<size_t>(need));
      double* imag = real ? nullptr : im.data();
      EXPECT_EQ(
          ComputeFft(re.data(), imag, n, 1, 1, 1, outRe.data(), outIm.data(), false, scratch.data(), need - 1, nullptr),
          2)
          << n;
      EXPECT_EQ(outRe[0], 7.0) << n;
      EXPECT_EQ(
          ComputeFft(re.data(), imag, n, 1, 1, 1, outRe.data(), outIm.data(), false, scratch.data(), need, nullptr), 0)
          << n;
      EXPECT_NEAR(outRe[0], n, 1e-9) << n;
    }
}

class FftNativesTest : public StackFixture {};

class FftBreakTest : public StackFixture {
 protected:
  FftBreakTest() : StackFixture({.blockCells = 1 << 24}) {}

  static bool BreakAfter(void* data) {
    int* left = static_cast<int*>(data);
    return --*left < 0;
  }
};

TEST_F(FftBreakTest, BreakStopsALongPrimeTransform) {
  // Length 100003 is prime. Finite values take the chirp method, polled
  // between its passes; an infinite value keeps the direct sum, a single
  // combination of 10^10 multiply-adds that only a poll inside it can stop.
  const int32_t n = 100003;
  for (bool finite : {true, false}) {
    Reset();
    int polls = 1;
    SetBreakPollCallback(ctx, &BreakAfter, &polls);
    const int32_t depth = ctx->descLength;
    double* re = nullptr;
    ASSERT_EQ(PushDoubleMatrix(ctx, n, 1, &re, nullptr), kOk);
    for (int32_t k = 0; k < n; ++k) re[k] = k % 7;
    if (!finite) re[5] = INFINITY;
    EXPECT_EQ(FftNative(ctx, 1, 1, reinterpret_cast<void*>(intptr_t{'f'})), kHalted) << finite;
    EXPECT_LT(polls, 0);
    // The argument is left as it was, and the next transform runs.
    EXPECT_EQ(ctx->descLength, depth + 3);
    (void)DropArgsUnderResults(ctx, 0, 1);
    SetBreakPollCallback(ctx, nullptr, nullptr);
    PushRow({1, 2, 3});
    ASSERT_EQ(FftNative(ctx, 1, 1, reinterpret_cast<void*>(intptr_t{'f'})), kOk);
    double *yr = nullptr, *yi = nullptr;
    int32_t m = 0, cols = 0;
    ASSERT_EQ(GetDoubleMatrixArg(ctx, 0, &m, &cols, &yr, &yi), kOk);
    EXPECT_EQ(yr[0], 6);
  }
}

TEST_F(FftNativesTest, RefusedForRoomLeavesTheArgumentsForTheRerun) {
  struct Case {
    NativeHandler native;
    intptr_t selector;
    std::vector<double> second;  // an n or a siz, when given
  };
  const Case kCases[] = {{&FftNative, 'f', {}},
                         {&FftNative, 'i', {12}},
                         {&FftMultiNative, '2', {}},
                         {&FftMultiNative, 'I', {4}},
                         {&FftMultiNative, 'f', {5, 2}}};
  for (const Case& c : kCases) {
    for (int64_t room = 0;; ++room) {
      Reset();
      const int64_t args = 30 + static_cast<int64_t>(c.second.size());
      FillData(room + args);
      PushRow(std::vector<double>(30, 0.5));
      if (!c.second.empty()) PushRow(c.second);
      const int nargin = c.second.empty() ? 1 : 2;
      const Snapshot before = Take();
      const StatusCode st = c.native(ctx, nargin, 1, reinterpret_cast<void*>(c.selector));
      if (st == kOk) break;
      ASSERT_EQ(st, kDataStackFull) << room;
      ASSERT_TRUE(Take() == before) << room;
    }
  }
}
