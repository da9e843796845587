// Singular value decompositions against LAPACK's dgesvd/zgesvd and by
// reconstruction, and the Cholesky factorisations.
#include <gtest/gtest.h>

#include "numeric/numeric.h"
#include "tests/numeric/testutil.h"

using namespace testutil;

namespace {

// Rows m and columns n of a test matrix. kShapes covers the 1 x 1 edge, square, tall (7 x 4, 12 x
// 9) and wide (4 x 7, 2 x 3) cases.
struct Shape {
  int m, n;
};
const Shape kShapes[] = {{1, 1}, {4, 4}, {7, 4}, {4, 7}, {2, 3}, {12, 9}};

// Each of the first count entries must lie within the absolute tol of the reference, and each must
// be no larger than the one before it. Entries past count are not looked at, so callers check any
// trailing values themselves.
void ExpectDecreasingMatch(const Vec& got, const Vec& want, int count, double tol) {
  for (int i = 0; i < count; ++i) {
    EXPECT_NEAR(got[i], want[i], tol) << i;
    if (i > 0) {
      EXPECT_GE(got[i - 1], got[i]) << i;
    }
  }
}

}  // namespace

// Factors each shape in place. u starts as a copy of a and comes back holding U (m x n), w holds n
// values, v holds V (n x n), and work is given 2n doubles.
TEST(RealSvd, ValuesMatchLapackAndFactorsReconstruct) {
  unsigned seed = 500;
  for (const Shape& s : kShapes) {
    int m = s.m, n = s.n;
    // Incrementing the seed before each use gives every shape its own random matrix.
    Vec a = RandomMatrix(m, n, ++seed), u = a, w(n), v(n * n), work(2 * n);
    SCOPED_TRACE(testing::Message() << m << "x" << n);
    ASSERT_TRUE(ComputeRealSvd(u.data(), m, n, w.data(), v.data(), work.data(), nullptr));
    Vec ref = LapackSingularValues(a, m, n);
    ExpectDecreasingMatch(w, ref, std::min(m, n), 1e-13);
    // For a wide shape, w still has n entries. For example, 4 x 7 leaves three values past the
    // rank, and each must be zero to within 1e-13.
    for (int i = std::min(m, n); i < n; ++i) EXPECT_LT(std::fabs(w[i]), 1e-13) << "beyond m";
    CMat U = FromReal(u, m, n), V = FromReal(v, n, n), S(n, n);
    for (int i = 0; i < n; ++i) S.set(i, i, w[i]);
    // The flags transpose the second factor, so this forms U S V^T, and its largest entry
    // difference from a must be below 1e-13.
    EXPECT_LT(MaxDiff(Mul(Mul(U, S), V, false, true), FromReal(a, m, n)), 1e-13);
    EXPECT_LT(UnitaryError(V), 1e-13);
    // Values only: the same values.
    Vec u2 = a, w2(n);
    // Passing a null v asks for values only. u2 is still overwritten, which is why it is a fresh
    // copy of a.
    ASSERT_TRUE(ComputeRealSvd(u2.data(), m, n, w2.data(), nullptr, work.data(), nullptr));
    ExpectDecreasingMatch(w2, ref, std::min(m, n), 1e-13);
  }
}

TEST(RealSvd, DiagonalRankDeficientAndIllConditioned) {
  // d is diag(3, -5, 1), stored row-major. The singular values are the magnitudes in decreasing
  // order, 5, 3, 1, so the negative entry's sign must end up in a factor rather than in w.
  Vec d = {3, 0, 0, 0, -5, 0, 0, 0, 1}, w(3), v(9), work(6);
  ASSERT_TRUE(ComputeRealSvd(d.data(), 3, 3, w.data(), v.data(), work.data(), nullptr));
  EXPECT_NEAR(w[0], 5, 1e-15);
  EXPECT_NEAR(w[1], 3, 1e-15);
  EXPECT_NEAR(w[2], 1, 1e-15);
  // Rank one.
  Vec r = {1, 2, 3, 2, 4, 6, 3, 6, 9, 4, 8, 12};
  // w and work are reused from the 3 x 3 case; n = 3 here as well, so work is still 2n.
  ASSERT_TRUE(ComputeRealSvd(r.data(), 4, 3, w.data(), nullptr, work.data(), nullptr));
  EXPECT_NEAR(w[0], std::sqrt(30.0 * 14.0), 1e-13);
  EXPECT_LT(w[1], 1e-14);
  // Hilbert matrix: singular values over 10 orders, relative to the largest.
  const int n = 7;
  Vec h(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) h[i * n + j] = 1.0 / (i + j + 1);
  Vec hw = h, sw(n), swork(2 * n);
  ASSERT_TRUE(ComputeRealSvd(hw.data(), n, n, sw.data(), nullptr, swork.data(), nullptr));
  // Both answers are backward stable: each value within n eps of the largest.
  const Vec want = LapackSingularValues(h, n, n);
  // The tolerance is absolute: 7 · 2^-52 times the largest value. The smallest values therefore
  // only need to agree at that absolute level, not in their own leading digits.
  ExpectDecreasingMatch(sw, want, n, n * 0x1p-52 * want[0]);
}

namespace {

// Q diag(values) P^T with orthogonal Q (m x m) and P (n x n) made by
// Gram-Schmidt from seeded random matrices: the singular values are known.
Vec WithSingularValues(const Vec& values, int m, int n, unsigned seed) {
  // Modified Gram-Schmidt: each column j has its projections on the columns already done removed
  // one at a time, with each dot product taken against the updated column, and is then normalised.
  // The random matrix's columns must be independent, or norm is zero and the division fails.
  auto orthogonal = [](int size, unsigned from) {
    Vec q = RandomMatrix(size, size, from);
    for (int j = 0; j < size; ++j) {
      for (int p = 0; p < j; ++p) {
        double dot = 0;
        // Row-major storage, so q[i * size + j] runs down column j.
        for (int i = 0; i < size; ++i) dot += q[i * size + j] * q[i * size + p];
        for (int i = 0; i < size; ++i) q[i * size + j] -= dot * q[i * size + p];
      }
      double norm = 0;
      for (int i = 0; i < size; ++i) norm += q[i * size + j] * q[i * size + j];
      for (int i = 0; i < size; ++i) q[i * size + j] /= std::sqrt(norm);
    }
    return FromReal(q, size, size);
  };
  // An m x n matrix with the values on its leading diagonal and zeros elsewhere.
  CMat d(m, n);
  for (int i = 0; i < std::min(m, n); ++i) d.set(i, i, values[i]);
  // Q (from seed) times diag times P^T (from seed + 1). All parts are real, so only .re is
  // returned. The caller steps seed by 2 so that no two matrices share a factor.
  return Mul(Mul(orthogonal(m, seed), d), orthogonal(n, seed + 1), false, true).re;
}

}  // namespace

// Equal and nearly equal values once made the bottom 2 x 2 turn over at the
// rounding level until the sweeps ran out, leaving a negative value.
TEST(RealSvd, SmallAndIllScaledMatricesMatchLapack) {
  // Double machine epsilon, 2^-52.
  const double kEps = 2.220446049250313e-16;
  struct Spectrum {
    int m, n;
    Vec relative;  // of the largest value, which the scale sets
  };
  // Exactly equal, one-ulp-apart, nearly equal, well separated, tiny and zero values. These come
  // in square, tall and wide shapes, up to 5 x 4.
  const Spectrum kSpectra[] = {
      {2, 2, {1, 1}},
      {2, 2, {1, 1 - kEps}},
      {2, 2, {1, 1 - 1e-9}},
      {2, 2, {1, 0.5}},
      {2, 2, {1, 1e-12}},
      {2, 2, {1, 0}},
      {3, 2, {1, 1}},
      {2, 3, {1, 1 - 4 * kEps}},
      {3, 3, {1, 1, 1}},
      {3, 3, {1, 1, 0}},
      {3, 3, {1, 1 - kEps, 1e-8}},
      {4, 4, {1, 1, 1, 1}},
      {4, 4, {1, 1, 1e-3, 1e-3}},
      {5, 4, {1, 1, 1 - kEps, 0}},
  };
  // Scales run from near underflow to near overflow. At 1e-300 a squared entry underflows and at
  // 1e300 it overflows, so squaring the entries directly would lose these cases.
  const double kScales[] = {1e-300, 1e-150, 1e-20, 9.5e-4, 1, 1e3, 1e20, 1e150, 1e300};
  unsigned seed = 600;
  for (const Spectrum& sp : kSpectra)
    for (double scale : kScales)
      for (int trial = 0; trial < 4; ++trial) {
        const int m = sp.m, n = sp.n, k = std::min(m, n);
        Vec values(k);
        for (int i = 0; i < k; ++i) values[i] = sp.relative[i] * scale;
        // The += 2 step matches the lambda's use of seed and seed + 1.
        Vec a = WithSingularValues(values, m, n, seed += 2);
        SCOPED_TRACE(testing::Message() << m << "x" << n << " scale " << scale << " spectrum " << sp.relative[k - 1]
                                        << " trial " << trial);
        // The own kernel takes no more rows than columns (the native transposes).
        const bool tall = m > n;
        // Tall matrices are transposed so the kernel sees p ≤ q. Transposing leaves the singular
        // values unchanged, so ref, taken from a, still applies.
        const int p = tall ? n : m, q = tall ? m : n;
        Vec b(a.size());
        for (int i = 0; i < m; ++i)
          for (int j = 0; j < n; ++j) (tall ? b[j * m + i] : b[i * n + j]) = a[i * n + j];
        // w, v and work are sized by the column count q: q values, a q x q V and 2q of work.
        Vec u = b, w(q), v(q * q), work(2 * q);
        ASSERT_TRUE(ComputeRealSvd(u.data(), p, q, w.data(), v.data(), work.data(), nullptr));
        const Vec ref = LapackSingularValues(a, m, n);
        // Scaled by the largest reference value. For example, a 2 x 2 at scale 1 gives 16 · 2 ·
        // 2.2e-16 ≈ 7.1e-15.
        const double tol = 16 * q * kEps * ref[0];
        for (int i = 0; i < k; ++i) {
          EXPECT_GE(w[i], 0) << i;
          EXPECT_NEAR(w[i], ref[i], tol) << i;
          if (i > 0) {
            EXPECT_GE(w[i - 1], w[i]) << i;
          }
        }
        CMat U = FromReal(u, p, q), V = FromReal(v, q, q), S(q, q);
        for (int i = 0; i < q; ++i) S.set(i, i, w[i]);
        // The reconstruction is compared with b, the matrix the kernel actually saw, not with a.
        EXPECT_LT(MaxDiff(Mul(Mul(U, S), V, false, true), FromReal(b, p, q)), tol);
        // V's orthogonality does not depend on the scale, so this bound is not multiplied by
        // ref[0].
        EXPECT_LT(UnitaryError(V), 16 * q * kEps);
        // Values only: the same values.
        Vec u2 = b, w2(q);
        ASSERT_TRUE(ComputeRealSvd(u2.data(), p, q, w2.data(), nullptr, work.data(), nullptr));
        for (int i = 0; i < k; ++i) EXPECT_NEAR(w2[i], ref[i], tol) << i;
      }
}

// A scalar response G = 1 / (i w + 1) reaches the kernel as the real 2 x 2
// [Re -Im; Im Re], whose two values are both |G|: the case the singular-value
// response met at hundreds of frequencies.
TEST(ComplexSingularValues, ScalarResponsesAcrossFrequencies) {
  // With w = step, G = 1/(iw + 1) = (1 − iw)/(1 + w²), so re = 1/d, im = −w/d and |G| = 1/sqrt(d).
  // For example, at w = 1: re = 0.5, im = −0.5 and |G| ≈ 0.7071.
  for (int step = 1; step <= 4000; ++step) {
    const double w = step, d = 1 + w * w;
    const double re = 1 / d, im = -w / d, want = 1 / std::sqrt(d);
    // s starts at −1, so a call that never writes its value fails the check. The work size is 4mn
    // + 5n + 1 with m = n = 1.
    double s = -1, work[4 + 5 + 1];
    ASSERT_TRUE(ComputeComplexSingularValues(&re, &im, 1, 1, &s, work, nullptr)) << w;
    // The bound is relative, 1e-15 of |G|, which keeps it meaningful as |G| falls to about 2.5e-4
    // at w = 4000.
    ASSERT_NEAR(s, want, 1e-15 * want) << w;
  }
}

TEST(RealSvd, NonFiniteInputReportsFailure) {
  Vec a = RandomMatrix(3, 3, 510), w(3), v(9), work(6);
  // The middle entry of the 3 x 3 is set to NaN.
  a[4] = NAN;
  EXPECT_FALSE(ComputeRealSvd(a.data(), 3, 3, w.data(), v.data(), work.data(), nullptr));
}

TEST(ComplexSingularValues, MatchLapackThroughTheEmbedding) {
  unsigned seed = 520;
  for (const Shape& s : kShapes) {
    CMat a = RandomComplex(s.m, s.n, ++seed);
    // sv has n entries; work is 4mn + 5n + 1 doubles.
    Vec sv(s.n), work(4 * s.m * s.n + 5 * s.n + 1);
    ASSERT_TRUE(ComputeComplexSingularValues(a.re.data(), a.im.data(), s.m, s.n, sv.data(), work.data(), nullptr));
    ExpectDecreasingMatch(sv, LapackSingularValues(a), std::min(s.m, s.n), 1e-13);
    for (int i = std::min(s.m, s.n); i < s.n; ++i) EXPECT_LT(sv[i], 1e-13);
  }
}

TEST(ComplexSvd, ValuesMatchLapackAndFactorsReconstruct) {
  unsigned seed = 540;
  for (const Shape& s : kShapes) {
    int m = s.m, n = s.n, k = std::min(m, n);
    SCOPED_TRACE(testing::Message() << m << "x" << n);
    // Economy shapes: U is m x k, V is n x k.
    CMat a = RandomComplex(m, n, ++seed), w = a, u(m, k), v(n, k);
    Vec sv(k), work(5 * n + 6 * n * n);
    ASSERT_TRUE(ComputeComplexSvd(w.re.data(), w.im.data(), m, n, sv.data(), u.re.data(), u.im.data(), k, v.re.data(),
                                  v.im.data(), k, work.data(), nullptr));
    ExpectDecreasingMatch(sv, LapackSingularValues(a), k, 1e-13);
    CMat S(k, k);
    for (int i = 0; i < k; ++i) S.set(i, i, sv[i]);
    // Mul's flag takes the conjugate transpose here, as in the complex Cholesky check, so this
    // rebuilds a from the economy factors.
    EXPECT_LT(MaxDiff(Mul(Mul(u, S), v, false, true), a), 1e-13);
    EXPECT_LT(UnitaryError(u), 1e-13);
    EXPECT_LT(UnitaryError(v), 1e-13);
  }
}

// Short reflector vectors near the underflow threshold once counted as
// zero, and the factors of a matrix at 1e-300 reproduced nothing of it.
TEST(ComplexSvd, IllScaledMatricesMatchLapack) {
  const double kEps = 2.220446049250313e-16;
  // A scaled unitary: two equal values.
  const double w = 1052, d = 1 + w * w;
  CMat unitary(2, 2);
  unitary.set(0, 0, Cx(1 / d, -w / d));
  unitary.set(0, 1, Cx(w / d, 1 / d));
  unitary.set(1, 0, Cx(-w / d, -1 / d));
  unitary.set(1, 1, Cx(1 / d, -w / d));
  // A matrix and the name printed in the trace when a check fails.
  struct Case {
    CMat a;
    const char* name;
  };
  const Case kCases[] = {{unitary, "unitary"},
                         {RandomComplex(2, 2, 600), "2x2"},
                         {RandomComplex(4, 3, 601), "4x3"},
                         {RandomComplex(3, 4, 602), "3x4"}};
  for (const Case& c : kCases)
    for (double scale : {1e-300, 1e-150, 1.0, 1e150, 1e300}) {
      const int m = c.a.rows, n = c.a.cols, k = std::min(m, n);
      SCOPED_TRACE(testing::Message() << c.name << " scale " << scale);
      CMat a = c.a;
      for (double& x : a.re) x *= scale;
      for (double& x : a.im) x *= scale;
      CMat work = a, u(m, k), v(n, k);
      Vec sv(k), space(5 * n + 6 * n * n);
      ASSERT_TRUE(ComputeComplexSvd(work.re.data(), work.im.data(), m, n, sv.data(), u.re.data(), u.im.data(), k,
                                    v.re.data(), v.im.data(), k, space.data(), nullptr));
      const Vec ref = LapackSingularValues(a);
      // Here the bound is taken on n, the column count, times the largest reference value.
      const double tol = 16 * n * kEps * ref[0];
      for (int i = 0; i < k; ++i) {
        EXPECT_GE(sv[i], 0) << i;
        EXPECT_NEAR(sv[i], ref[i], tol) << i;
      }
      CMat S(k, k);
      for (int i = 0; i < k; ++i) S.set(i, i, sv[i]);
      EXPECT_LT(MaxDiff(Mul(Mul(u, S), v, false, true), a), tol);
      EXPECT_LT(UnitaryError(u), 16 * n * kEps);
      EXPECT_LT(UnitaryError(v), 16 * n * kEps);
    }
}

TEST(ComplexSvd, FullUAndValuesOnly) {
  const int m = 6, n = 3;
  // Full shapes: u is 6 x 6 with leading dimension m, and v is 3 x 3.
  CMat a = RandomComplex(m, n, 560), w = a, u(m, m), v(n, n);
  Vec sv(n), work(5 * n);
  ASSERT_TRUE(ComputeComplexSvd(w.re.data(), w.im.data(), m, n, sv.data(), u.re.data(), u.im.data(), m, v.re.data(),
                                v.im.data(), n, work.data(), nullptr));
  EXPECT_LT(UnitaryError(u), 1e-13);
  // S is m x n with values only in its first n rows, so the last m − n columns of U add nothing to
  // the product.
  CMat S(m, n);
  for (int i = 0; i < n; ++i) S.set(i, i, sv[i]);
  EXPECT_LT(MaxDiff(Mul(Mul(u, S), v, false, true), a), 1e-13);
  // The first call overwrote w, so it is restored before the values-only call.
  w = a;
  Vec s2(n);
  // Null U and V pointers ask for values only; these must agree with the full run's values to
  // within 1e-14.
  ASSERT_TRUE(ComputeComplexSvd(w.re.data(), w.im.data(), m, n, s2.data(), nullptr, nullptr, m, nullptr, nullptr, n,
                                work.data(), nullptr));
  ExpectDecreasingMatch(s2, sv, n, 1e-14);
  // The zero matrix converges at once.
  CMat z(3, 3), zu(3, 3), zv(3, 3);
  // Filled with 9 so that only values the call writes can pass the exact-zero check.
  Vec zs(3, 9.0);
  ASSERT_TRUE(ComputeComplexSvd(z.re.data(), z.im.data(), 3, 3, zs.data(), zu.re.data(), zu.im.data(), 3, zv.re.data(),
                                zv.im.data(), 3, work.data(), nullptr));
  EXPECT_EQ(zs, Vec(3, 0.0));
}

TEST(ComplexSvd, NonFiniteInputReportsFailure) {
  CMat a = RandomComplex(3, 3, 570);
  a.re[4] = NAN;
  // work holds 15 doubles, 5n for n = 3.
  Vec sv(3), work(15);
  EXPECT_FALSE(ComputeComplexSvd(a.re.data(), a.im.data(), 3, 3, sv.data(), nullptr, nullptr, 3, nullptr, nullptr, 3,
                                 work.data(), nullptr));
}

TEST(Cholesky, RealFactorsAndRefusals) {
  // A = [[4, 2], [2, 3]]. The upper R with R^T R = A has r00 = 2, r01 = 2/2 = 1 and r11 = sqrt(3 −
  // 1) = sqrt(2), and the lower entry comes back 0.
  Vec a = {4, 2, 2, 3};
  ASSERT_TRUE(FactorRealCholesky(a.data(), 2, nullptr));
  EXPECT_EQ(a[0], 2);
  EXPECT_EQ(a[1], 1);
  EXPECT_EQ(a[2], 0);
  EXPECT_DOUBLE_EQ(a[3], std::sqrt(2.0));
  // Only the upper triangle is read.
  Vec b = {4, 2, -99, 3};
  ASSERT_TRUE(FactorRealCholesky(b.data(), 2, nullptr));
  EXPECT_EQ(a, b);
  struct Refused {
    Vec a;
    int n;
  };
  // Each case must be refused. [[1, 2], [2, 1]] gives a second pivot of 1 − 4 = −3. Another has a
  // zero first pivot, and another a NaN first pivot. The 3 x 3 gives r22² = 0 − 0.5 − 0.5 = −1.
  const Refused kRefused[] = {
      {{1, 2, 2, 1}, 2}, {{0, 0, 0, 1}, 2}, {{NAN, 0, 0, 1}, 2}, {{2, 1, 1, 1, 1, 1, 1, 1, 0}, 3}};
  for (const Refused& r : kRefused) {
    Vec x = r.a;
    EXPECT_FALSE(FactorRealCholesky(x.data(), r.n, nullptr));
  }
  // Random positive definite: R^T R = A.
  const int n = 8;
  Vec g = RandomMatrix(n, n, 580);
  // G^T G is positive semidefinite; adding 0.1 to the diagonal makes it definite.
  CMat G = FromReal(g, n, n), spd = Mul(G, G, true, false);
  for (int i = 0; i < n; ++i) spd.set(i, i, spd(i, i) + 0.1);
  Vec r = spd.re;
  ASSERT_TRUE(FactorRealCholesky(r.data(), n, nullptr));
  CMat R = FromReal(r, n, n);
  // The factor must leave nothing below the diagonal, as BelowDiagonal measures it.
  EXPECT_EQ(BelowDiagonal(R), 0);
  EXPECT_LT(MaxDiff(Mul(R, R, true, false), spd), 1e-13);
}

TEST(Cholesky, ComplexFactorsAndRefusals) {
  const int n = 6;
  CMat g = RandomComplex(n, n, 590), h = Mul(g, g, true, false);
  // Adding 0.1 to the diagonal makes it definite. The imaginary part is set to zero so the
  // diagonal is exactly real, as a Hermitian matrix requires.
  for (int i = 0; i < n; ++i) h.set(i, i, Cx(h(i, i).real() + 0.1, 0));
  CMat r = h;
  ASSERT_TRUE(FactorComplexCholesky(r.re.data(), r.im.data(), n, nullptr));
  EXPECT_EQ(BelowDiagonal(r), 0);
  EXPECT_LT(MaxDiff(Mul(r, r, true, false), h), 1e-13);
  // [[1, 2i], [−2i, 1]] is Hermitian with second pivot 1 − |2i|² = −3, so it must be refused.
  CMat bad(2, 2);
  bad.set(0, 0, 1);
  bad.set(0, 1, Cx(0, 2));
  bad.set(1, 0, Cx(0, -2));
  bad.set(1, 1, 1);
  EXPECT_FALSE(FactorComplexCholesky(bad.re.data(), bad.im.data(), 2, nullptr));
}
