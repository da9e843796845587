// The linear-algebra natives on an engine's value stack: the factors they
// return satisfy their defining identities (LAPACK's DGESVD gives the
// reference singular values), every call leaves exactly its outputs in place
// of its inputs, and bad arguments give their error codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "numeric/numeric.h"
#include "tests/engine/stack_fixture.h"
#include "tests/numeric/testutil.h"

namespace {

// A matrix row by row with complex elements; `complex` decides how it is pushed.
struct M {
  // Dimensions are rows and columns; v holds the m*n elements row by row, so element (i, j) sits
  // at index i*n + j.
  int m = 0, n = 0;
  std::vector<Cx> v;
  bool complex = false;
  // Indexing is row-major, with the row index widened to size_t before the multiply so that i*n is
  // not computed in int.
  Cx operator()(int i, int j) const { return v[size_t(i) * n + j]; }
  Cx& operator()(int i, int j) { return v[size_t(i) * n + j]; }
};

// A real m x n matrix of zeros; a 0 x 0 or m x 0 result has an empty v, which every loop below
// handles by doing nothing.
M Zeros(int m, int n) { return {m, n, std::vector<Cx>(size_t(m) * n), false}; }

M Eye(int n) {
  M e = Zeros(n, n);
  for (int i = 0; i < n; ++i) e(i, i) = 1;
  return e;
}

// Seeding mt19937 with the same value gives the same matrix on every run. Each entry is uniform in
// [-1, 1); a complex matrix takes two draws per element, a real one a single draw with zero
// imaginary part.
M Random(int m, int n, bool complex, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  M a = Zeros(m, n);
  a.complex = complex;
  for (Cx& z : a.v) z = complex ? Cx(d(gen), d(gen)) : Cx(d(gen), 0);
  return a;
}

// Plain triple-loop product that assumes a.n == b.m. The result is flagged complex when either
// factor is, so the flag survives chains such as Mul(Mul(u, s), Ct(v)).
M Mul(const M& a, const M& b) {
  M c = Zeros(a.m, b.n);
  c.complex = a.complex || b.complex;
  for (int i = 0; i < a.m; ++i)
    for (int j = 0; j < b.n; ++j)
      for (int k = 0; k < a.n; ++k) c(i, j) += a(i, k) * b(k, j);
  return c;
}

// Conjugate transpose: element (i, j) goes to (j, i) conjugated, which leaves real entries
// unchanged, so for a real matrix this is the plain transpose.
M Ct(const M& a) {
  M t = Zeros(a.n, a.m);
  t.complex = a.complex;
  for (int i = 0; i < a.m; ++i)
    for (int j = 0; j < a.n; ++j) t(j, i) = std::conj(a(i, j));
  return t;
}

// Largest elementwise modulus of a - b. A shape mismatch returns infinity, so any EXPECT_LT on the
// result fails instead of reading past the end. Two empty matrices of the same shape give 0.
double Diff(const M& a, const M& b) {
  if (a.m != b.m || a.n != b.n) return INFINITY;
  double d = 0;
  for (size_t k = 0; k < a.v.size(); ++k) d = std::max(d, std::abs(a.v[k] - b.v[k]));
  return d;
}

// A has rank 2: the sum of two outer products.
M RankTwo(int m, int n, bool complex, unsigned seed) {
  // u is m x 2 and w is 2 x n, so the product has rank at most 2 whatever m and n are; the two
  // seeds differ so u and w are independent draws.
  const M u = Random(m, 2, complex, seed), w = Random(2, n, complex, seed + 1);
  return Mul(u, w);
}

class LinalgNativesTest : public StackFixture {
 protected:
  LinalgNativesTest() : StackFixture({.blockCells = 1 << 20}) {}

  // Call compares this count before and after a native to check how many values the native
  // consumed and left.
  int Depth() const { return ctx->descLength / 3; }

  void Push(const M& a) {
    double *re = nullptr, *im = nullptr;
    // The imaginary buffer is requested only for a complex matrix, and in that case im is filled
    // as well. Both buffers are written in v's row-major order. ASSERT_EQ works here because the
    // function returns void; on failure it returns before touching the null buffers.
    ASSERT_EQ(PushDoubleMatrix(ctx, a.m, a.n, &re, a.complex ? &im : nullptr), kOk);
    for (size_t k = 0; k < a.v.size(); ++k) {
      re[k] = a.v[k].real();
      if (im) im[k] = a.v[k].imag();
    }
  }
  void PushScalar(double x) { ASSERT_EQ(PushRealScalar(ctx, x), kOk); }
  void PushText(const char* s) { ASSERT_EQ(PushStringFromBytes(ctx, -1, s), kOk); }

  // Reads the value at the given position into an M, flagging it complex exactly when the engine
  // hands back an imaginary buffer. EXPECT_EQ is used because gtest's ASSERT macros cannot appear
  // in a function that returns a value.
  M Read(int position) {
    M a;
    double *re = nullptr, *im = nullptr;
    EXPECT_EQ(GetDoubleMatrixArg(ctx, position, &a.m, &a.n, &re, &im), kOk);
    a.complex = im != nullptr;
    a.v.resize(size_t(a.m) * a.n);
    for (size_t k = 0; k < a.v.size(); ++k) a.v[k] = Cx(re[k], im ? im[k] : 0);
    return a;
  }

  // Calls a native on the top nargin values and returns its outputs, first
  // first, after checking that they replaced exactly the inputs.
  std::vector<M> Call(NativeHandler native, int nargin, int nargout) {
    // Depth before the call. With two inputs and three outputs, a depth of 10 must become 11
    // afterwards.
    const int before = Depth();
    const StatusCode st = native(ctx, nargin, nargout, nullptr);
    EXPECT_EQ(st, kOk);
    // On failure an empty vector comes back; callers that check f.size() stop there.
    if (st != kOk) return {};
    EXPECT_EQ(Depth(), before - nargin + nargout);
    std::vector<M> out;
    // Read(k) takes position k, so out[0] is the first output.
    for (int k = 0; k < nargout; ++k) out.push_back(Read(k));
    (void)DropArgsUnderResults(ctx, 0, nargout);
    return out;
  }

  // Used only where the native is expected to fail: no depth check is made, and Reset runs
  // whatever the status.
  StatusCode Fails(NativeHandler native, int nargin, int nargout) {
    const StatusCode st = native(ctx, nargin, nargout, nullptr);
    // The unwinding of the engine clears the rest; a test starts over.
    Reset();
    return st;
  }
};

struct Shape {
  int m, n;
  bool complex;
};
// Tall, wide, square, row and column shapes in real, then tall, wide, square and 2 x 5 in complex;
// every loop over these exercises both element types.
const Shape kShapes[] = {{4, 3, false}, {3, 4, false}, {4, 4, false}, {1, 5, false}, {5, 1, false},
                         {4, 3, true},  {3, 4, true},  {3, 3, true},  {2, 5, true}};

std::vector<double> LapackValues(const M& a) {
  // The row-major array read column-major is A': the same singular values.
  int m = a.n, n = a.m, lwork = -1, info = 0, one = 1;
  // LAPACK returns the min(m, n) singular values in descending order, which is the order the tests
  // compare against.
  std::vector<double> s(std::min(m, n));
  if (!a.complex) {
    std::vector<double> x;
    for (const Cx& z : a.v) x.push_back(z.real());
    double size = 0;
    dgesvd_("N", "N", &m, &n, x.data(), &m, s.data(), nullptr, &one, nullptr, &one, &size, &lwork, &info, 1, 1);
    lwork = static_cast<int>(size);
    std::vector<double> work(lwork);
    dgesvd_("N", "N", &m, &n, x.data(), &m, s.data(), nullptr, &one, nullptr, &one, work.data(), &lwork, &info, 1, 1);
  } else {
    std::vector<Cx> x;
    // Conjugating makes the column-major view the conjugate transpose of A, which has the same
    // singular values.
    for (const Cx& z : a.v) x.push_back(std::conj(z));
    Cx size = 0;
    // zgesvd takes a real work array of 5*min(m, n) doubles.
    std::vector<double> rwork(5 * std::min(m, n));
    zgesvd_("N", "N", &m, &n, x.data(), &m, s.data(), nullptr, &one, nullptr, &one, &size, &lwork, rwork.data(), &info,
            1, 1);
    lwork = static_cast<int>(size.real());
    std::vector<Cx> work(lwork);
    zgesvd_("N", "N", &m, &n, x.data(), &m, s.data(), nullptr, &one, nullptr, &one, work.data(), &lwork, rwork.data(),
            &info, 1, 1);
  }
  // A nonzero info means the routine failed or did not converge, so the values would be unusable.
  EXPECT_EQ(info, 0);
  return s;
}

TEST_F(LinalgNativesTest, SvdFactorsReproduceTheMatrix) {
  unsigned seed = 1;
  for (const Shape& sh : kShapes) {
    // Each shape runs in full and economy form; seed++ gives all 18 cases different matrices.
    for (bool economy : {false, true}) {
      const M a = Random(sh.m, sh.n, sh.complex, seed++);
      const int k = std::min(sh.m, sh.n);
      Push(a);
      // A second argument of 0 selects the economy size.
      if (economy) PushScalar(0);
      const auto f = Call(&SvdNative, economy ? 2 : 1, 3);
      ASSERT_EQ(f.size(), 3u);
      const M &u = f[0], &s = f[1], &v = f[2];
      // A full 4 x 3 call gives U 4x4, S 4x3 and V 3x3. In economy form k = 3, giving U 4x3, S 3x3
      // and V 3x3.
      const int ku = economy ? k : sh.m, kv = economy ? k : sh.n;
      EXPECT_EQ(u.m, sh.m);
      EXPECT_EQ(u.n, ku);
      EXPECT_EQ(s.m, ku);
      EXPECT_EQ(s.n, kv);
      EXPECT_EQ(v.n, kv);
      EXPECT_LT(Diff(Mul(Mul(u, s), Ct(v)), a), 1e-13) << sh.m << "x" << sh.n << " economy " << economy;
      EXPECT_LT(Diff(Mul(Ct(u), u), Eye(ku)), 1e-13);
      EXPECT_LT(Diff(Mul(Ct(v), v), Eye(kv)), 1e-13);
      const std::vector<double> want = LapackValues(a);
      // The diagonal of S must match LAPACK in order, so S is sorted in descending order.
      for (int i = 0; i < k; ++i) EXPECT_NEAR(s(i, i).real(), want[i], 1e-13);

      Push(a);
      // With one output only the singular values come back, as a k x 1 column.
      const M values = Call(&SvdNative, 1, 1)[0];
      ASSERT_EQ(values.m, k);
      for (int i = 0; i < k; ++i) EXPECT_NEAR(values.v[i].real(), want[i], 1e-13);
    }
  }
}

TEST_F(LinalgNativesTest, SvdOfRankDeficientAndEmptyMatrices) {
  // Rank-deficient and all-zero inputs: some singular values are zero, yet the full-size U and V
  // must still be square and unitary.
  for (const M& a : {RankTwo(4, 3, false, 5), RankTwo(3, 5, false, 6), Zeros(2, 3), RankTwo(3, 4, true, 7)}) {
    Push(a);
    const auto f = Call(&SvdNative, 1, 3);
    EXPECT_LT(Diff(Mul(Mul(f[0], f[1]), Ct(f[2])), a), 1e-13);
    EXPECT_LT(Diff(Mul(Ct(f[0]), f[0]), Eye(a.m)), 1e-13) << a.m << "x" << a.n;
    EXPECT_LT(Diff(Mul(Ct(f[2]), f[2]), Eye(a.n)), 1e-13) << a.m << "x" << a.n;
  }
  // A 0 x 0 input gives three empty outputs rather than an error.
  Push(Zeros(0, 0));
  const auto f = Call(&SvdNative, 1, 3);
  for (const M& x : f) EXPECT_EQ(x.v.size(), 0u);
}

// The forms LAPACK's svd answers: two outputs are U and S, one output the
// values whatever the size asked of the factors.
TEST_F(LinalgNativesTest, SvdTwoOutputsAreUAndSAndOneOutputTheValues) {
  Push(Eye(2));
  const auto f = Call(&SvdNative, 1, 2);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_LT(Diff(Mul(Ct(f[0]), f[0]), Eye(2)), 1e-14);
  EXPECT_LT(Diff(f[1], Eye(2)), 1e-14);
  Push(Eye(2));
  PushScalar(0);
  // Even with the economy argument, a single output is the 2 x 1 column of values.
  const M s = Call(&SvdNative, 2, 1)[0];
  EXPECT_EQ(s.m, 2);
  EXPECT_EQ(s.n, 1);
}

TEST_F(LinalgNativesTest, PinvSatisfiesThePenroseIdentities) {
  unsigned seed = 20;
  std::vector<M> cases;
  // Square, rectangular and, through RankTwo, rank-deficient inputs, real and complex.
  for (const Shape& sh : kShapes) cases.push_back(Random(sh.m, sh.n, sh.complex, seed++));
  cases.push_back(RankTwo(5, 4, false, 30));
  cases.push_back(RankTwo(3, 6, true, 31));
  for (const M& a : cases) {
    Push(a);
    const M p = Call(&PinvNative, 1, 1)[0];
    // The pseudo-inverse of an m x n matrix is n x m.
    ASSERT_EQ(p.m, a.n);
    ASSERT_EQ(p.n, a.m);
    const M ap = Mul(a, p), pa = Mul(p, a);
    // The four Penrose conditions: A P A = A, P A P = P, and both A P and P A are Hermitian.
    EXPECT_LT(Diff(Mul(ap, a), a), 1e-12) << a.m << "x" << a.n;
    EXPECT_LT(Diff(Mul(pa, p), p), 1e-12);
    EXPECT_LT(Diff(Ct(ap), ap), 1e-12);
    EXPECT_LT(Diff(Ct(pa), pa), 1e-12);
  }
}

TEST_F(LinalgNativesTest, NullSpaceAndRange) {
  for (const M& a : {RankTwo(4, 5, false, 40), RankTwo(5, 3, false, 41), RankTwo(3, 4, true, 42), Eye(3)}) {
    Push(a);
    const M r = Call(&RankNative, 1, 1)[0];
    const int rank = static_cast<int>(r.v[0].real());
    // Only Eye(3) is a real 3 x 3 case; every other input is a RankTwo product of rank 2, and
    // RankTwo(3, 4, true) is 3 x 4.
    EXPECT_EQ(rank, a.m == 3 && a.n == 3 && !a.complex ? 3 : 2);
    Push(a);
    const M z = Call(&NullNative, 1, 1)[0];
    // When the nullity is 0 the result is empty, and its column count is ignored. For example, 4 x
    // 5 with rank 2 must give 3 columns.
    const int nullity = z.v.empty() ? 0 : z.n;
    EXPECT_EQ(rank + nullity, a.n);
    if (nullity > 0) {
      // Each null-space column is mapped to zero by A, and the columns are orthonormal.
      EXPECT_LT(Diff(Mul(a, z), Zeros(a.m, nullity)), 1e-13);
      EXPECT_LT(Diff(Mul(Ct(z), z), Eye(nullity)), 1e-13);
    }
    Push(a);
    const M q = Call(&OrthNative, 1, 1)[0];
    // orth gives one orthonormal column per unit of rank.
    ASSERT_EQ(q.n, rank);
    EXPECT_LT(Diff(Mul(Ct(q), q), Eye(rank)), 1e-13);
    // The range of A is the range of Q: Q Q' A = A.
    EXPECT_LT(Diff(Mul(Mul(q, Ct(q)), a), a), 1e-12);
  }
}

TEST_F(LinalgNativesTest, NormIdentitiesAndOptions) {
  // An option string, a numeric p, or neither (NaN stands for no p) selects the norm; a string
  // takes precedence when both are given.
  auto norm = [&](const M& a, const char* option, double p) {
    Push(a);
    if (option)
      PushText(option);
    else if (!std::isnan(p))
      PushScalar(p);
    return Call(&NormNative, option || !std::isnan(p) ? 2 : 1, 1)[0].v[0].real();
  };
  const double none = NAN;
  for (const Shape& sh : kShapes) {
    const M a = Random(sh.m, sh.n, sh.complex, 60 + sh.m * 7 + sh.n);
    // Matrix norms: the largest column sum is the largest row sum of A'.
    if (a.m > 1 && a.n > 1) {
      EXPECT_NEAR(norm(a, nullptr, 1), norm(Ct(a), "inf", none), 1e-14);
    }
    double trace = 0;
    const M g = Mul(Ct(a), a);
    for (int i = 0; i < a.n; ++i) trace += g(i, i).real();
    // The squared Frobenius norm is the sum of squared moduli, which equals trace(A'A).
    EXPECT_NEAR(std::pow(norm(a, "fro", none), 2), trace, 1e-13);
    // With no option, the norm is the 2-norm, which is the largest singular value.
    EXPECT_NEAR(norm(a, nullptr, none), LapackValues(a)[0], 1e-14);
  }
  struct Case {
    M x;
    const char* option;
    double p, want;
  };
  const M row{1, 2, {3, 4}, false}, signs{1, 2, {3, -4}, false}, square{2, 2, {1, 2, 3, 4}, false};
  const M complexRow{1, 2, {Cx(0, 3), Cx(4, 0)}, true};
  // For row (3, 4): the 2-norm is 5, the 1-norm is 7, and the -Inf norm is min |x| = 3; for signs
  // the inf norm is max |x| = 4. The p = 3 norm is (27 + 64)^(1/3). For the square matrix, the
  // largest column sum is 6 and the largest row sum is 7.
  const Case kCases[] = {
      {row, nullptr, none, 5},
      {row, nullptr, 1, 7},
      {signs, "inf", none, 4},
      {row, nullptr, -INFINITY, 3},
      {complexRow, nullptr, -INFINITY, 3},
      {row, nullptr, 3, std::cbrt(91.0)},
      {square, nullptr, 1, 6},
      {square, "inf", none, 7},
      {square, nullptr, INFINITY, 7},
  };
  for (const Case& c : kCases) EXPECT_NEAR(norm(c.x, c.option, c.p), c.want, 1e-14) << c.want;
  // The norm of an empty matrix is NaN, not 0.
  EXPECT_TRUE(std::isnan(norm(Zeros(0, 0), nullptr, none)));

  Push(square);
  PushScalar(3);
  // A p of 3 is accepted for a vector but rejected for a matrix.
  EXPECT_EQ(Fails(&NormNative, 2, 1), kUnknownOpt);
  Push(row);
  PushText("Inf");
  // Options are matched case-sensitively: "inf" works above, "Inf" does not.
  EXPECT_EQ(Fails(&NormNative, 2, 1), kUnknownOpt);
}

TEST_F(LinalgNativesTest, LuFactorsWithThePermutation) {
  // For A = [1 2; 3 4], partial pivoting takes row 2 as the pivot (|3| > |1|). This gives L = [1
  // 0; 1/3 1], U = [3 4; 0 2/3] and P = [0 1; 1 0].
  const M part{2, 2, {1, 2, 3, 4}, false};
  Push(part);
  auto f = Call(&LuNative, 1, 3);
  EXPECT_LT(Diff(f[0], M{2, 2, {1, 0, 1.0 / 3, 1}}), 1e-15);
  EXPECT_LT(Diff(f[1], M{2, 2, {3, 4, 0, 2.0 / 3}}), 1e-15);
  EXPECT_EQ(Diff(f[2], M{2, 2, {0, 1, 1, 0}}), 0);
  Push(part);
  f = Call(&LuNative, 1, 2);
  // With two outputs, L comes back as P'L = [1/3 1; 1 0], so that A = L U without P.
  EXPECT_LT(Diff(f[0], M{2, 2, {1.0 / 3, 1, 1, 0}}), 1e-15);

  unsigned seed = 70;
  for (const Shape& sh : kShapes) {
    const M a = Random(sh.m, sh.n, sh.complex, seed++);
    const int k = std::min(sh.m, sh.n);
    Push(a);
    f = Call(&LuNative, 1, 3);
    // L is m x k and U is k x n, with k = min(m, n).
    ASSERT_EQ(f[0].m, sh.m);
    ASSERT_EQ(f[0].n, k);
    ASSERT_EQ(f[1].m, k);
    ASSERT_EQ(f[1].n, sh.n);
    ASSERT_EQ(f[2].m, sh.m);
    // With three outputs, P A = L U.
    EXPECT_LT(Diff(Mul(f[2], a), Mul(f[0], f[1])), 1e-14) << sh.m << "x" << sh.n;
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < i; ++j) EXPECT_EQ(f[1](i, j), Cx(0));
    Push(a);
    f = Call(&LuNative, 1, 2);
    EXPECT_LT(Diff(a, Mul(f[0], f[1])), 1e-14);
  }
}

TEST_F(LinalgNativesTest, QrWithPivotingAndEconomySize) {
  unsigned seed = 90;
  for (const Shape& sh : kShapes) {
    for (bool economy : {false, true}) {
      const M a = Random(sh.m, sh.n, sh.complex, seed++);
      Push(a);
      if (economy) PushScalar(0);
      auto f = Call(&QrNative, economy ? 2 : 1, 3);
      const M &q = f[0], &r = f[1];
      M e = f[2];
      // Only the economy form of a tall matrix gives a thin Q (m x n) and a square R; in every
      // other case Q is m x m.
      const bool thin = economy && sh.n < sh.m;
      EXPECT_EQ(q.n, thin ? sh.n : sh.m);
      EXPECT_EQ(r.m, thin ? sh.n : sh.m);
      if (economy) {
        // Column numbers from 1: build the permutation matrix.
        ASSERT_EQ(e.m, 1);
        M full = Zeros(sh.n, sh.n);
        // Economy form returns the permutation as a 1 x n row of 1-based column indices, turned
        // here into E with A E = A(:, e).
        for (int j = 0; j < sh.n; ++j) full(static_cast<int>(e.v[j].real()) - 1, j) = 1;
        e = full;
      }
      EXPECT_LT(Diff(Mul(a, e), Mul(q, r)), 1e-14) << sh.m << "x" << sh.n << " economy " << economy;
      EXPECT_LT(Diff(Mul(Ct(q), q), Eye(q.n)), 1e-14);
      // Column pivoting makes |R(i,i)| non-increasing down the diagonal, with 1e-14 slack.
      for (int i = 1; i < std::min(r.m, r.n); ++i) EXPECT_LE(std::abs(r(i, i)), std::abs(r(i - 1, i - 1)) + 1e-14);

      Push(a);
      if (economy) PushScalar(0);
      // One output is the packed form, m x n: R on and above the diagonal,
      // each row of it R's up to the row's sign (or phase).
      const M r1 = Call(&QrNative, economy ? 2 : 1, 1)[0];
      EXPECT_EQ(r1.m, sh.m);
      EXPECT_EQ(r1.n, sh.n);
      Push(a);
      if (economy) PushScalar(0);
      f = Call(&QrNative, economy ? 2 : 1, 2);
      // With two outputs there is no permutation: A = Q R.
      EXPECT_LT(Diff(a, Mul(f[0], f[1])), 1e-14);
      for (int i = 0; i < std::min(sh.m, sh.n); ++i)
        for (int j = i; j < sh.n; ++j) EXPECT_NEAR(std::abs(r1(i, j)), std::abs(f[1](i, j)), 1e-12) << i << "," << j;
    }
  }
}

TEST_F(LinalgNativesTest, CholeskyOfPositiveDefiniteMatrices) {
  for (bool complex : {false, true}) {
    const M b = Random(4, 4, complex, complex ? 100 : 101);
    M a = Mul(Ct(b), b);
    for (int i = 0; i < 4; ++i) a(i, i) += 1;
    a.complex = complex;
    Push(a);
    const M r = Call(&CholNative, 1, 1)[0];
    EXPECT_LT(Diff(Mul(Ct(r), r), a), 1e-13);
  }
  // [1 2; 2 1] has eigenvalues 3 and -1, so it is not positive definite.
  Push(M{2, 2, {1, 2, 2, 1}, false});
  EXPECT_EQ(Fails(&CholNative, 1, 1), kBadArg);
  Push(Zeros(2, 3));
  EXPECT_EQ(Fails(&CholNative, 1, 1), kNonSquareMatrix);
}

TEST_F(LinalgNativesTest, HouseholderReflectorsMapOntoTheFirstAxis) {
  for (bool complex : {false, true}) {
    for (int m : {1, 3, 6}) {
      const M x = Random(m, 1, complex, 110 + m);
      Push(x);
      const auto f = Call(&HouseholderNative, 1, 2);
      const M& u = f[0];
      const double beta = f[1].v[0].real();
      M h = Eye(m);
      const M uu = Mul(u, Ct(u));
      // Builds H = I - beta u u' from the two outputs.
      for (size_t k = 0; k < h.v.size(); ++k) h.v[k] -= beta * uu.v[k];
      const M hx = Mul(h, x);
      double norm = 0;
      for (const Cx& z : x.v) norm += std::norm(z);
      // -sign(x1) ||x||, the sign of a complex x1 being x1 / |x1|.
      const Cx want = -(x.v[0] / std::abs(x.v[0])) * std::sqrt(norm);
      EXPECT_NEAR(std::abs(hx.v[0] - want), 0, 1e-14) << m << " complex " << complex;
      // Every entry below the first must vanish.
      for (int i = 1; i < m; ++i) EXPECT_NEAR(std::abs(hx.v[i]), 0, 1e-14);

      // Applied from the left to [x, A] and from the right to its transpose.
      const M a = Random(m, 2, false, 120 + m);
      Push(a);
      Push(u);
      PushScalar(beta);
      // With three arguments, H is applied from the left, giving H A.
      const M left = Call(&HouseholderApplyNative, 3, 1)[0];
      EXPECT_LT(Diff(left, Mul(h, a)), 1e-14);
      Push(Ct(a));
      Push(u);
      PushScalar(beta);
      PushText("right");
      // The "right" option applies H from the right to the 2 x m transpose, giving A' H.
      const M right = Call(&HouseholderApplyNative, 4, 1)[0];
      EXPECT_LT(Diff(right, Mul(Ct(a), h)), 1e-14);
      // A complex reflector makes the result complex even though A is real.
      EXPECT_EQ(right.complex, complex);
    }
  }
  Push(M{1, 2, {1, 2}, false});
  // Only a column vector is accepted; a 1 x 2 row is rejected.
  EXPECT_EQ(Fails(&HouseholderNative, 1, 1), kNonColumnVector);
  Push(Eye(2));
  Push(M{2, 1, {1, 0}, false});
  PushScalar(1);
  PushText("x");
  EXPECT_EQ(Fails(&HouseholderApplyNative, 4, 1), kUnknownOpt);
  Push(Eye(2));
  Push(M{3, 1, {1, 0, 0}, false});
  PushScalar(1);
  // A 3 x 1 reflector cannot act on a 2 x 2 matrix.
  EXPECT_EQ(Fails(&HouseholderApplyNative, 3, 1), kIncompSize);
}

TEST_F(LinalgNativesTest, LinprogMinimisesAndKeepsItsArguments) {
  // min -3x - 5y: the textbook problem.
  Push(M{1, 2, {-3, -5}, false});
  // The arguments are c as a row, A (3 x 2), b, and the lower bounds; minimising -3x - 5y gives
  // the vertex (2, 6).
  Push(M{3, 2, {1, 0, 0, 2, 3, 2}, false});
  Push(M{3, 1, {4, 12, 18}, false});
  Push(M{2, 1, {0, 0}, false});
  const M x = Call(&LinprogNative, 4, 1)[0];
  EXPECT_LT(Diff(x, M{2, 1, {2, 6}}), 1e-12);

  Push(M{2, 1, {1, 1}, false});  // a column c
  Push(Zeros(0, 0));
  Push(Zeros(0, 0));
  // A 2 x 1 column c given with empty A and b is rejected with kIncompSize.
  EXPECT_EQ(Fails(&LinprogNative, 3, 1), kIncompSize);
}

// ---------------------------------------------------------------------------
// Eigenvalues and eigenvectors.

// LAPACK's spectrum of A (the row-major array read column-major is A', whose
// eigenvalues are A's).
std::vector<Cx> LapackEigenvalues(const M& a) {
  const int n = a.n;
  // The workspace size is fixed at 8n rather than queried.
  int info = 0, one = 1, lwork = 8 * n;
  std::vector<Cx> out(n);
  if (!a.complex) {
    std::vector<double> x, wr(n), wi(n), work(lwork);
    for (const Cx& z : a.v) x.push_back(z.real());
    dgeev_("N", "N", &n, x.data(), &n, wr.data(), wi.data(), nullptr, &one, nullptr, &one, work.data(), &lwork, &info,
           1, 1);
    // Complex-conjugate pairs come back split across wr and wi.
    for (int i = 0; i < n; ++i) out[i] = Cx(wr[i], wi[i]);
  } else {
    // Unconjugated, the column-major view is A's transpose, which has the same eigenvalues.
    std::vector<Cx> x(a.v), work(lwork);
    std::vector<double> rwork(2 * n);
    zgeev_("N", "N", &n, x.data(), &n, out.data(), nullptr, &one, nullptr, &one, work.data(), &lwork, rwork.data(),
           &info, 1, 1);
  }
  EXPECT_EQ(info, 0);
  return out;
}

// The largest distance between the two spectra, each value matched to the
// nearest one not matched yet.
double SpectrumGap(std::vector<Cx> got, std::vector<Cx> want) {
  // The arguments are copies, so erasing matched values does not affect the caller. For example,
  // got {1, 2} and want {2.1, 0.9}: 1 takes 0.9, 2 takes 2.1, and the gap is 0.1.
  if (got.size() != want.size()) return INFINITY;
  double gap = 0;
  for (const Cx& z : got) {
    auto best = std::min_element(want.begin(), want.end(),
                                 [&](const Cx& p, const Cx& q) { return std::abs(p - z) < std::abs(q - z); });
    gap = std::max(gap, std::abs(*best - z));
    want.erase(best);
  }
  return gap;
}

M Symmetric(int n, unsigned seed) {
  const M r = Random(n, n, false, seed);
  M s = Zeros(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s(i, j) = r(i, j) + r(j, i);
  return s;
}

M Scaled(M a, double k) {
  for (Cx& z : a.v) z *= k;
  return a;
}

// Tolerances below are multiplied by this, so the 1e-20 matrices are judged relative to their own
// size.
double MaxAbs(const M& a) {
  double m = 0;
  for (const Cx& z : a.v) m = std::max(m, std::abs(z));
  return m;
}

TEST_F(LinalgNativesTest, EigenvectorsSatisfyAVEqualsVD) {
  const M jordan3 = M{3, 3, {2, 1, 0, 0, 2, 1, 0, 0, 2}, false};
  const M tiny = Scaled(M{2, 2, {1, 1, 0, 2}, false}, 1e-20);
  for (const M& a : {Random(6, 6, false, 60), Random(7, 7, false, 61), Random(5, 5, true, 62), Symmetric(6, 63),
                     M{2, 2, {1, 1, 0, 1}, false}, jordan3, tiny, Scaled(Random(4, 4, false, 64), 1e-20), Eye(3)}) {
    Push(a);
    const auto vd = Call(&EigNative, 1, 2);
    ASSERT_EQ(vd.size(), 2u);
    const M &v = vd[0], &d = vd[1];
    const double scale = MaxAbs(a);
    // A V = V D up to a tolerance scaled by the largest entry of A.
    EXPECT_LT(Diff(Mul(a, v), Mul(v, d)), 1e-13 * scale) << a.n << " " << a.v[0];
    for (int j = 0; j < a.n; ++j) {
      double norm = 0;
      for (int i = 0; i < a.n; ++i) norm += std::norm(v(i, j));
      // Each eigenvector column has unit 2-norm.
      EXPECT_NEAR(norm, 1, 1e-13) << "column " << j;
      for (int i = 0; i < a.n; ++i) {
        // D's off-diagonal entries must be exactly zero.
        EXPECT_TRUE(i == j || d(i, j) == Cx(0)) << "D is diagonal";
      }
    }
    std::vector<Cx> diag;
    for (int i = 0; i < a.n; ++i) diag.push_back(d(i, i));
    const std::vector<Cx> want = LapackEigenvalues(a);
    EXPECT_LT(SpectrumGap(diag, want), 1e-12 * scale);
    Push(a);
    const M e = Call(&EigNative, 1, 1)[0];
    // One output gives the eigenvalues as a column.
    ASSERT_EQ(e.n, 1);
    EXPECT_LT(SpectrumGap(e.v, want), 1e-12 * scale);
  }
}

TEST_F(LinalgNativesTest, EigOfDefectiveAndTinyMatrices) {
  // A Jordan block has one eigenvector: both columns are it.
  Push(M{2, 2, {1, 1, 0, 1}, false});
  auto vd = Call(&EigNative, 1, 2);
  EXPECT_FALSE(vd[0].complex);
  for (int j = 0; j < 2; ++j) {
    // Both columns are plus or minus e1: unit modulus on top, exactly zero below.
    EXPECT_NEAR(std::abs(vd[0](0, j)), 1, 1e-15);
    EXPECT_EQ(vd[0](1, j), Cx(0));
  }
  // Distinct eigenvalues of a tiny matrix stay apart: the second vector is
  // (1, 1)/sqrt(2), not a repeat of the first.
  Push(Scaled(M{2, 2, {1, 1, 0, 2}, false}, 1e-20));
  vd = Call(&EigNative, 1, 2);
  // (A - 2e-20 I) = 1e-20 [-1 1; 0 0], so the second eigenvector is along (1, 1).
  EXPECT_NEAR(std::abs(vd[0](0, 1)), std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(std::abs(vd[0](1, 1)), std::sqrt(0.5), 1e-15);
  // The diagonal entries are exact, because the eigenvalues of a triangular matrix are its
  // diagonal.
  EXPECT_EQ(vd[1](0, 0), Cx(1e-20));
  EXPECT_EQ(vd[1](1, 1), Cx(2e-20));
}

TEST_F(LinalgNativesTest, EigOrdersAndTypes) {
  // Two outputs on a general matrix sort; real eigenvalues stay real.
  Push(M{3, 3, {5, 1, 0, 0, -2, 1, 0, 0, 3}, false});
  auto vd = Call(&EigNative, 1, 2);
  EXPECT_FALSE(vd[1].complex);
  // The diagonal 5, -2, 3 comes back sorted ascending as -2, 3, 5.
  EXPECT_EQ(vd[1](0, 0), Cx(-2));
  EXPECT_EQ(vd[1](1, 1), Cx(3));
  EXPECT_EQ(vd[1](2, 2), Cx(5));
  // A rotation: +-i, sorted by imaginary part; V complex.
  Push(M{2, 2, {0, 1, -1, 0}, false});
  vd = Call(&EigNative, 1, 2);
  EXPECT_TRUE(vd[0].complex);
  EXPECT_LT(std::abs(vd[1](0, 0) - Cx(0, -1)), 1e-15);
  EXPECT_LT(std::abs(vd[1](1, 1) - Cx(0, 1)), 1e-15);
  Push(M{2, 2, {0, 1, -1, 0}, false});
  EXPECT_TRUE(Call(&EigNative, 1, 1)[0].complex);
  // The empty matrix: empty results.
  Push(Zeros(0, 0));
  vd = Call(&EigNative, 1, 2);
  EXPECT_TRUE(vd[0].v.empty() && vd[1].v.empty());

  Push(M{2, 3, std::vector<Cx>(6), false});
  // A non-square input gives kNonSquareMatrix.
  EXPECT_EQ(Fails(&EigNative, 1, 1), kNonSquareMatrix);
}

}  // namespace
