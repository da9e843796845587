// The LAPACK-backed solves and factorisations on an engine's value stack:
// seeded real and complex matrices (square, rectangular, rank-deficient)
// satisfy the defining identities, every call leaves exactly its outputs in
// place of its inputs, a lack of room leaves the stack as it was, and LAPACK's
// illegal-argument report becomes a status instead of output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "corelib/corelib.h"
#include "numeric/lapack.h"
#include "numeric/numeric.h"
#include "tests/engine/stack_fixture.h"

namespace {

using Cx = std::complex<double>;

struct M {
  int m = 0, n = 0;
  std::vector<Cx> v;
  bool complex = false;
  Cx operator()(int i, int j) const { return v[size_t(i) * n + j]; }
  Cx& operator()(int i, int j) { return v[size_t(i) * n + j]; }
};

M Zeros(int m, int n, bool complex = false) { return {m, n, std::vector<Cx>(size_t(m) * n), complex}; }

M Eye(int n) {
  M e = Zeros(n, n);
  for (int i = 0; i < n; ++i) e(i, i) = 1;
  return e;
}

M Random(int m, int n, bool complex, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  M a = Zeros(m, n, complex);
  for (Cx& z : a.v) z = complex ? Cx(d(gen), d(gen)) : Cx(d(gen), 0);
  return a;
}

M Mul(const M& a, const M& b) {
  M c = Zeros(a.m, b.n, a.complex || b.complex);
  for (int i = 0; i < a.m; ++i)
    for (int j = 0; j < b.n; ++j)
      for (int k = 0; k < a.n; ++k) c(i, j) += a(i, k) * b(k, j);
  return c;
}

M Ct(const M& a) {
  M t = Zeros(a.n, a.m, a.complex);
  for (int i = 0; i < a.m; ++i)
    for (int j = 0; j < a.n; ++j) t(j, i) = std::conj(a(i, j));
  return t;
}

M Sub(const M& a, const M& b) {
  M c = a;
  for (size_t k = 0; k < c.v.size(); ++k) c.v[k] -= b.v[k];
  return c;
}

double MaxAbs(const M& a) {
  double d = 0;
  for (const Cx& z : a.v) d = std::max(d, std::abs(z));
  return d;
}

double Norm1(const M& a) {
  double best = 0;
  for (int j = 0; j < a.n; ++j) {
    double s = 0;
    for (int i = 0; i < a.m; ++i) s += std::abs(a(i, j));
    best = std::max(best, s);
  }
  return best;
}

// Rank two: the sum of two outer products.
M RankTwo(int m, int n, bool complex, unsigned seed) {
  return Mul(Random(m, 2, complex, seed), Random(2, n, complex, seed + 1));
}

// A native called with ever more spare room above its arguments.
struct RoomCase {
  const char* what;
  NativeHandler h;
  std::vector<M> args;
  int nargout;
  intptr_t selector = 0;
};

class LapackNativesTest : public StackFixture {
 protected:
  LapackNativesTest() : StackFixture({.blockCells = 1 << 20}) {}

  int Depth() const { return ctx->descLength / 3; }

  void Push(const M& a) {
    double *re = nullptr, *im = nullptr;
    ASSERT_EQ(PushDoubleMatrix(ctx, a.m, a.n, &re, a.complex ? &im : nullptr), kOk);
    for (size_t k = 0; k < a.v.size(); ++k) {
      re[k] = a.v[k].real();
      if (im) im[k] = a.v[k].imag();
    }
  }

  M Read(int position) {
    M a;
    double *re = nullptr, *im = nullptr;
    EXPECT_EQ(GetDoubleMatrixArg(ctx, position, &a.m, &a.n, &re, &im), kOk);
    a.complex = im != nullptr;
    a.v.resize(size_t(a.m) * a.n);
    for (size_t k = 0; k < a.v.size(); ++k) a.v[k] = Cx(re[k], im ? im[k] : 0);
    return a;
  }

  // Calls a native on the arguments and returns its outputs, first first,
  // after checking that they replaced exactly the inputs.
  std::vector<M> Call(NativeHandler native, const std::vector<M>& args, int nargout, intptr_t selector = 0) {
    for (const M& a : args) Push(a);
    const int before = Depth();
    const StatusCode st = native(ctx, int(args.size()), nargout, reinterpret_cast<void*>(selector));
    EXPECT_EQ(st, kOk);
    if (st != kOk) {
      Reset();
      return {};
    }
    const int outputs = std::max(nargout, 1);
    EXPECT_EQ(Depth(), before - int(args.size()) + outputs);
    std::vector<M> out;
    for (int k = 0; k < outputs; ++k) out.push_back(Read(k));
    (void)DropArgsUnderResults(ctx, 0, outputs);
    return out;
  }
  M Call1(NativeHandler native, const std::vector<M>& args, intptr_t selector = 0) {
    std::vector<M> out = Call(native, args, 1, selector);
    return out.empty() ? M{} : out[0];
  }

  // Until the room suffices, each call fails with the status of a push or of
  // the scratch and leaves the stack exactly as it was; with no room at all
  // it must fail, since the scratch lives above the arguments.
  void ExpectFailuresLeaveTheStack(const RoomCase& k, int64_t limit, int64_t step) {
    int64_t argCells = 0;
    for (const M& m : k.args) argCells += int64_t(m.m) * m.n * (m.complex ? 2 : 1);
    bool done = false;
    int64_t spare = 0;
    for (; spare < limit && !done; spare += step) {
      Reset();
      FillData(argCells + spare);
      for (const M& m : k.args) Push(m);
      const Snapshot before = Take();
      const StatusCode st = k.h(ctx, int(k.args.size()), k.nargout, reinterpret_cast<void*>(k.selector));
      if (st == kOk) {
        done = true;
      } else {
        ASSERT_EQ(st, kDataStackFull) << k.what << " spare " << spare;
        ASSERT_TRUE(Take() == before) << k.what << " spare " << spare;
      }
    }
    EXPECT_TRUE(done) << k.what;
    EXPECT_GT(spare, step) << k.what;
  }

  StatusCode Fails(NativeHandler native, const std::vector<M>& args, int nargout = 1, intptr_t selector = 0) {
    for (const M& a : args) Push(a);
    const StatusCode st = native(ctx, int(args.size()), nargout, reinterpret_cast<void*>(selector));
    Reset();
    return st;
  }
};

struct Shape {
  int m, n;
  bool complex;
};
const Shape kSquare[] = {{1, 1, false}, {4, 4, false}, {7, 7, false}, {3, 3, true}, {6, 6, true}};
const Shape kRectangular[] = {{5, 3, false}, {3, 5, false}, {6, 2, true}, {2, 6, true}, {1, 4, false}};

TEST_F(LapackNativesTest, SquareSolvesLeaveSmallResiduals) {
  unsigned seed = 1;
  for (const Shape& s : kSquare)
    for (bool complexB : {false, true}) {
      const M a = Random(s.m, s.n, s.complex, seed++), b = Random(s.n, 3, complexB, seed++);
      const M x = Call1(&HandleLapackMldivide, {a, b});
      EXPECT_EQ(x.complex, s.complex || complexB);
      EXPECT_LT(MaxAbs(Sub(Mul(a, x), b)), 1e-12) << s.m << " " << s.complex << complexB;
      // B/A with B of three rows: X·A = B.
      const M c = Random(3, s.n, complexB, seed++);
      const M y = Call1(&HandleLapackMrdivide, {c, a});
      EXPECT_EQ(y.complex, s.complex || complexB);
      EXPECT_LT(MaxAbs(Sub(Mul(y, a), c)), 1e-12) << s.m << " " << s.complex << complexB;
    }
}

// The minimum-norm least-squares solution is P·B with P the Moore-Penrose
// inverse, checked by its defining identities; so with a rank-deficient A.
TEST_F(LapackNativesTest, LeastSquaresGiveTheMinimumNormSolution) {
  unsigned seed = 100;
  for (const Shape& s : kRectangular)
    for (bool deficient : {false, true}) {
      const M a = deficient ? RankTwo(s.m, s.n, s.complex, seed) : Random(s.m, s.n, s.complex, seed);
      ++seed;
      const M b = Random(s.m, 2, false, seed++);
      const M x = Call1(&HandleLapackMldivide, {a, b});
      ASSERT_EQ(x.m, s.n);
      ASSERT_EQ(x.n, 2);
      EXPECT_LT(MaxAbs(Mul(Ct(a), Sub(Mul(a, x), b))), 1e-10) << s.m << "x" << s.n;
      const M p = Call1(&HandleLapackPinv, {a});
      ASSERT_EQ(p.m, s.n);
      ASSERT_EQ(p.n, s.m);
      // Moore-Penrose: A·P·A = A and P·A·P = P; the solution is P·B.
      EXPECT_LT(MaxAbs(Sub(Mul(Mul(a, p), a), a)), 1e-10) << s.m << "x" << s.n;
      EXPECT_LT(MaxAbs(Sub(Mul(Mul(p, a), p), p)), 1e-9) << s.m << "x" << s.n;
      EXPECT_LT(MaxAbs(Sub(x, Mul(p, b))), 1e-9) << s.m << "x" << s.n << " deficient " << deficient;
      // B/A on the transposed problem gives the transposed solution.
      const M y = Call1(&HandleLapackMrdivide, {Ct(b), Ct(a)});
      EXPECT_LT(MaxAbs(Sub(y, Ct(x))), 1e-9) << s.m << "x" << s.n;
    }
}

TEST_F(LapackNativesTest, PinvDropsExactlyTheValuesAtOrBelowTheTolerance) {
  M d = Zeros(3, 3);
  d(0, 0) = 4;
  d(1, 1) = 1;
  d(2, 2) = 1e-3;
  struct Case {
    double tol;
    double want[3];
  };
  // RCOND is relative to s1 = 4: a value equal to tol·s1 goes (1 at 0.25,
  // 1e-3 at 2.5e-4); a negative tolerance is 3·2^-52·s1.
  const Case kCases[] = {{0.25, {0.25, 0, 0}},
                         {0.2, {0.25, 1, 0}},
                         {2.5e-4, {0.25, 1, 0}},
                         {2.4e-4, {0.25, 1, 1e3}},
                         {-1, {0.25, 1, 1e3}}};
  for (const Case& c : kCases) {
    M tol = Zeros(1, 1);
    tol(0, 0) = c.tol;
    const M p = Call1(&HandleLapackPinv, {d, tol});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p(i, i).real(), c.want[i], 1e-9 * c.want[i]) << c.tol << " " << i;
  }
  // The default drops a value below max(m, n)·2^-52·s1 and keeps one above it.
  M tiny = Zeros(2, 2);
  tiny(0, 0) = 1;
  tiny(1, 1) = 3e-16;
  EXPECT_EQ(Call1(&HandleLapackPinv, {tiny})(1, 1), Cx(0));
  tiny(1, 1) = 5e-16;
  EXPECT_NEAR(Call1(&HandleLapackPinv, {tiny})(1, 1).real(), 2e15, 1e3);
}

TEST_F(LapackNativesTest, FactorisationsSatisfyTheirIdentities) {
  unsigned seed = 200;
  for (const Shape& s : kSquare) {
    const M a = Random(s.m, s.n, s.complex, seed++);
    const int n = s.n;
    // lu: P·A = L·U with L unit lower, U upper; A = L'·U with L' = Pᵀ·L.
    const std::vector<M> lup = Call(&HandleLapackLu, {a}, 3);
    ASSERT_EQ(lup.size(), 3u);
    const M &l = lup[0], &u = lup[1], &p = lup[2];
    EXPECT_FALSE(p.complex);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(l(i, i), Cx(1));
      for (int j = i + 1; j < n; ++j) EXPECT_EQ(l(i, j), Cx(0));
      for (int j = 0; j < i; ++j) EXPECT_EQ(u(i, j), Cx(0));
    }
    EXPECT_LT(MaxAbs(Sub(Mul(p, a), Mul(l, u))), 1e-13) << n << s.complex;
    const std::vector<M> lu2 = Call(&HandleLapackLu, {a}, 2);
    ASSERT_EQ(lu2.size(), 2u);
    EXPECT_LT(MaxAbs(Sub(a, Mul(lu2[0], lu2[1]))), 1e-13);
    // One output: U on and above the diagonal, the multipliers below.
    const M y = Call1(&HandleLapackLu, {a});
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) EXPECT_EQ(y(i, j), j >= i ? u(i, j) : l(i, j));
    // det is the product of U's diagonal, negated for an odd permutation.
    Cx det = 1;
    for (int i = 0; i < n; ++i) det *= u(i, i);
    int sign = 1;
    std::vector<int> perm(n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (p(i, j) == Cx(1)) perm[i] = j;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j)
        if (perm[i] > perm[j]) sign = -sign;
    const M d = Call1(&HandleLapackDet, {a});
    EXPECT_EQ(d.complex, s.complex);
    EXPECT_LT(std::abs(d(0, 0) - double(sign) * det), 1e-13 * std::max(1.0, std::abs(det)));
    // inv: A·inv(A) = I; rcond within a factor 3 of 1/(‖A‖₁‖A⁻¹‖₁), never below it.
    const M ai = Call1(&HandleLapackInv, {a});
    EXPECT_LT(MaxAbs(Sub(Mul(a, ai), Eye(n))), 1e-11);
    const double exact = 1 / (Norm1(a) * Norm1(ai));
    const double rc = Call1(&HandleLapackRcond, {a})(0, 0).real();
    EXPECT_GE(rc, exact * (1 - 1e-12)) << n << s.complex;
    EXPECT_LE(rc, 3 * exact) << n << s.complex;
    // chol of a Hermitian positive definite matrix: RᴴR = A, R upper.
    M h = Mul(Ct(a), a);
    for (int i = 0; i < n; ++i) h(i, i) += 1;
    const M r = Call1(&HandleLapackChol, {h});
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) EXPECT_EQ(r(i, j), Cx(0));
    EXPECT_LT(MaxAbs(Sub(Mul(Ct(r), r), h)), 1e-12);
  }
}

TEST_F(LapackNativesTest, EdgeCases) {
  const M empty = Zeros(0, 0);
  EXPECT_EQ(Call1(&HandleLapackDet, {empty})(0, 0), Cx(1));
  EXPECT_EQ(Call1(&HandleLapackRcond, {empty})(0, 0), Cx(1));
  for (NativeHandler h : {&HandleLapackInv, &HandleLapackChol, &HandleLapackPinv}) {
    const M r = Call1(h, {empty});
    EXPECT_EQ(r.m, 0);
    EXPECT_EQ(r.n, 0);
  }
  for (const M& r : Call(&HandleLapackLu, {empty}, 3)) EXPECT_EQ(r.m * r.n, 0);
  // A negative output count is one output.
  EXPECT_EQ(Call(&HandleLapackLu, {Eye(2)}, -1).size(), 1u);

  // det ignores a zero pivot.
  const M singular = {2, 2, {1, 2, 2, 4}, false};
  EXPECT_EQ(Call1(&HandleLapackDet, {singular})(0, 0), Cx(0));

  // chol reads only the upper triangle.
  const M r = Call1(&HandleLapackChol, {M{2, 2, {4, 0, 99, 9}, false}});
  EXPECT_EQ(r.v, (std::vector<Cx>{2, 0, 0, 3}));
}

// The core definitions the natives stand in front of, as natives.
StatusCode CoreInv(EngineContext* ctx, int, int, void*) { return inv(ctx); }
StatusCode CoreDet(EngineContext* ctx, int, int, void*) { return det(ctx); }
StatusCode CoreMldivide(EngineContext* ctx, int, int, void*) { return mldivide(ctx); }
StatusCode CoreMrdivide(EngineContext* ctx, int, int, void*) { return mrdivide(ctx); }

bool SameBits(const M& a, const M& b) {
  if (a.m != b.m || a.n != b.n || a.complex != b.complex) return false;
  const auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  for (size_t k = 0; k < a.v.size(); ++k)
    if (!same(a.v[k].real(), b.v[k].real()) || !same(a.v[k].imag(), b.v[k].imag())) return false;
  return true;
}

// What LAPACK does not take, or cannot solve, goes to the core definition
// unchanged: the same status and the same bits.
TEST_F(LapackNativesTest, OtherCallsReachTheCore) {
  const M singular = {2, 2, {1, 2, 2, 4}, false};
  const M complexSingular = {2, 2, {Cx(0, 1), 2, Cx(0, 2), 4}, true};
  const M complexRhs = {2, 1, {1, Cx(0, 2)}, true};
  const M row = Random(1, 3, false, 7), sq = Random(2, 2, false, 8);
  struct Case {
    const char* what;
    NativeHandler lapack, core;
    std::vector<M> args;
    int nargout = 1;
  };
  const Case kCases[] = {
      {"singular inv", &HandleLapackInv, &CoreInv, {singular}},
      {"complex singular inv", &HandleLapackInv, &CoreInv, {complexSingular}},
      {"singular \\", &HandleLapackMldivide, &CoreMldivide, {singular, complexRhs}},
      {"singular /", &HandleLapackMrdivide, &CoreMrdivide, {Ct(complexRhs), singular}},
      {"complex singular /", &HandleLapackMrdivide, &CoreMrdivide, {M{1, 2, {1, 2}, false}, complexSingular}},
      {"scalar \\", &HandleLapackMldivide, &CoreMldivide, {M{1, 1, {3}, false}, M{1, 2, {4, Cx(3, 6)}, true}}},
      {"scalar /", &HandleLapackMrdivide, &CoreMrdivide, {M{1, 2, {1, -1}, false}, M{1, 1, {0}, false}}},
      {"complex scalar /", &HandleLapackMrdivide, &CoreMrdivide, {M{1, 1, {7}, false}, M{1, 1, {Cx(1, 3)}, true}}},
      {"scalar inv", &HandleLapackInv, &CoreInv, {M{1, 1, {3}, false}}},
      {"scalar det", &HandleLapackDet, &CoreDet, {M{1, 1, {Cx(2, 1)}, true}}},
      {"rectangular lu", &HandleLapackLu, &LuNative, {Random(3, 2, false, 5)}, 3},
      {"wide lu", &HandleLapackLu, &LuNative, {Random(2, 3, true, 6)}, 2},
      {"row inv", &HandleLapackInv, &CoreInv, {row}},
      {"row det", &HandleLapackDet, &CoreDet, {row}},
      {"sizes \\", &HandleLapackMldivide, &CoreMldivide, {sq, Random(3, 1, false, 9)}},
      {"sizes /", &HandleLapackMrdivide, &CoreMrdivide, {Random(1, 3, false, 9), sq}},
  };
  for (const Case& c : kCases) {
    std::vector<M> got[2];
    StatusCode st[2] = {};
    const NativeHandler handlers[2] = {c.lapack, c.core};
    for (int k = 0; k < 2; ++k) {
      for (const M& a : c.args) Push(a);
      const int before = Depth();
      st[k] = handlers[k](ctx, int(c.args.size()), c.nargout, nullptr);
      if (st[k] == kOk) {
        EXPECT_EQ(Depth(), before - int(c.args.size()) + c.nargout) << c.what;
        for (int j = 0; j < c.nargout; ++j) got[k].push_back(Read(j));
      }
      Reset();
    }
    EXPECT_EQ(st[0], st[1]) << c.what;
    ASSERT_EQ(got[0].size(), got[1].size()) << c.what;
    for (size_t j = 0; j < got[0].size(); ++j) EXPECT_TRUE(SameBits(got[0][j], got[1][j])) << c.what << " output " << j;
  }
}

TEST_F(LapackNativesTest, BadArgumentsGiveTheirCodes) {
  const M row = Random(1, 3, false, 7), sq = Random(2, 2, false, 8);
  struct Case {
    NativeHandler h;
    std::vector<M> args;
    StatusCode want;
  };
  const Case kCases[] = {
      {&HandleLapackRcond, {row}, kNonSquareMatrix},
      {&HandleLapackChol, {row}, kNonSquareMatrix},
      {&HandleLapackChol, {M{2, 2, {1, 2, 2, 1}, false}}, kBadArg},
  };
  for (const Case& c : kCases) EXPECT_EQ(Fails(c.h, c.args), c.want);
  // The tolerance of pinv must be a real scalar.
  Push(sq);
  Push(Random(1, 2, false, 3));
  EXPECT_EQ(HandleLapackPinv(ctx, 2, 1, nullptr), kWrongType);
}

// With too little room each native fails with the status of the push or of
// the scratch and leaves the stack exactly as it was, until the room suffices.
TEST_F(LapackNativesTest, LackOfRoomLeavesTheStackAsItWas) {
  const M a = Random(5, 5, false, 11), c = Random(4, 4, true, 12), r = Random(6, 3, false, 13);
  const RoomCase kCases[] = {
      {"lu", &HandleLapackLu, {a}, 3},
      {"lu complex", &HandleLapackLu, {c}, 3},
      {"inv", &HandleLapackInv, {c}, 1},
      {"det", &HandleLapackDet, {a}, 1},
      {"rcond", &HandleLapackRcond, {c}, 1},
      {"chol", &HandleLapackChol, {Mul(Ct(a), a)}, 1},
      {"pinv", &HandleLapackPinv, {r}, 1},
      {"mldivide", &HandleLapackMldivide, {a, Random(5, 2, true, 14)}, 1},
      {"lsq", &HandleLapackMldivide, {r, Random(6, 2, true, 15)}, 1},
      {"mrdivide", &HandleLapackMrdivide, {Random(2, 4, false, 16), c}, 1},
      {"mrdivide lsq", &HandleLapackMrdivide, {Random(2, 3, true, 17), r}, 1},
  };
  for (const RoomCase& k : kCases) ExpectFailuresLeaveTheStack(k, 4000, 7);
}

// ---------------------------------------------------------------------------
// Decompositions.

bool IsUpper(const M& a, int below = 0) {
  for (int i = 0; i < a.m; ++i)
    for (int j = 0; j < std::min(i - below, a.n); ++j)
      if (a(i, j) != Cx(0)) return false;
  return true;
}

M Scalar(double x) { return {1, 1, {x}, false}; }

TEST_F(LapackNativesTest, SingularValueDecompositionsAndTheirBases) {
  unsigned seed = 300;
  std::vector<Shape> shapes(std::begin(kSquare), std::end(kSquare));
  shapes.insert(shapes.end(), std::begin(kRectangular), std::end(kRectangular));
  for (const Shape& s : shapes)
    for (bool deficient : {false, true}) {
      const int m = s.m, n = s.n, k = std::min(m, n);
      if (deficient && k < 3) continue;
      const M a = deficient ? RankTwo(m, n, s.complex, seed) : Random(m, n, s.complex, seed);
      ++seed;
      for (double full : {1.0, 0.0}) {
        const std::vector<M> usv = Call(&HandleLapackSvd, {a, Scalar(full)}, 3);
        ASSERT_EQ(usv.size(), 3u);
        const M &u = usv[0], &sv = usv[1], &v = usv[2];
        const int uc = full != 0 ? m : k;
        EXPECT_EQ(u.m * 1000 + u.n, m * 1000 + uc);
        EXPECT_EQ(sv.m * 1000 + sv.n, full != 0 ? m * 1000 + n : k * 1000 + k);
        EXPECT_EQ(v.m * 1000 + v.n, full != 0 ? n * 1000 + n : n * 1000 + k);
        EXPECT_FALSE(sv.complex);
        EXPECT_LT(MaxAbs(Sub(Mul(Mul(u, sv), Ct(v)), a)), 1e-12) << m << "x" << n << " full " << full;
        EXPECT_LT(MaxAbs(Sub(Mul(Ct(u), u), Eye(uc))), 1e-12);
      }
      const M col = Call1(&HandleLapackSvd, {a});
      ASSERT_EQ(col.m, k);
      for (int i = 1; i < k; ++i) EXPECT_GE(col(i - 1, 0).real(), col(i, 0).real());
      const int r = deficient ? 2 : k;
      EXPECT_EQ(Call1(&HandleLapackRank, {a})(0, 0), Cx(r)) << m << "x" << n;
      const M o = Call1(&HandleLapackOrth, {a}), z = Call1(&HandleLapackNull, {a});
      EXPECT_EQ(o.n, r);
      EXPECT_LT(MaxAbs(Sub(Mul(Ct(o), o), Eye(r))), 1e-12);
      // A's columns lie in the range; the null space is what A sends to 0.
      EXPECT_LT(MaxAbs(Sub(Mul(Mul(o, Ct(o)), a), a)), 1e-12);
      if (n - r > 0) {
        EXPECT_EQ(z.m * 1000 + z.n, n * 1000 + n - r);
        EXPECT_LT(MaxAbs(Mul(a, z)), 1e-12);
        EXPECT_LT(MaxAbs(Sub(Mul(Ct(z), z), Eye(n - r))), 1e-12);
      } else {
        EXPECT_EQ(z.m * z.n, 0);
      }
    }
  // rank's tolerance: values strictly above it count.
  M d = Zeros(3, 3);
  d(0, 0) = 4;
  d(1, 1) = 1;
  d(2, 2) = 1e-3;
  const double tols[] = {1, 0.999, 1e-3, 0, -1};
  const int want[] = {1, 2, 2, 3, 3};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(Call1(&HandleLapackRank, {d, Scalar(tols[c])})(0, 0), Cx(want[c])) << tols[c];
}

TEST_F(LapackNativesTest, EigenvaluesSchurAndReductionsSatisfyTheirIdentities) {
  unsigned seed = 400;
  for (const Shape& s : kSquare) {
    const int n = s.n;
    const M a = Random(n, n, s.complex, seed++), b = Random(n, n, s.complex, seed++);
    const std::vector<M> vd = Call(&HandleLapackEig, {a}, 2);
    ASSERT_EQ(vd.size(), 2u);
    EXPECT_LT(MaxAbs(Sub(Mul(a, vd[0]), Mul(vd[0], vd[1]))), 1e-12) << n << s.complex;
    EXPECT_TRUE(IsUpper(vd[1]) && IsUpper(Ct(vd[1])));
    // With and without vectors LAPACK takes different paths: the same
    // eigenvalues in the same order, equal to rounding only.
    const M e = Call1(&HandleLapackEig, {a});
    for (int i = 0; i < n; ++i) EXPECT_LE(std::abs(e(i, 0) - vd[1](i, i)), 1e-13 * Norm1(a)) << n << s.complex;
    // The pencil: ‖A·V − B·V·D‖ ≤ 1e-12·(‖A‖ + ‖B‖)·‖V‖.
    const std::vector<M> gv = Call(&HandleLapackEig, {a, b}, 2);
    ASSERT_EQ(gv.size(), 2u);
    const M &v = gv[0], &dd = gv[1];
    EXPECT_LE(MaxAbs(Sub(Mul(a, v), Mul(Mul(b, v), dd))), 1e-12 * (Norm1(a) + Norm1(b)) * Norm1(v) * n);
    // Mixed real and complex pencils are complex problems.
    if (s.complex) {
      const M mixed = Random(n, n, false, seed++);
      const M lam = Call1(&HandleLapackEig, {mixed, b});
      EXPECT_TRUE(lam.complex);
      EXPECT_EQ(lam.m, n);
    }
    const std::vector<M> ut = Call(&HandleLapackSchur, {a}, 2);
    ASSERT_EQ(ut.size(), 2u);
    EXPECT_LT(MaxAbs(Sub(Mul(Mul(ut[0], ut[1]), Ct(ut[0])), a)), 1e-12);
    EXPECT_TRUE(IsUpper(ut[1], s.complex ? 0 : 1));
    EXPECT_LE(MaxAbs(Sub(Call1(&HandleLapackSchur, {a}), ut[1])), 1e-13 * Norm1(a)) << n << s.complex;
    const std::vector<M> ph = Call(&HandleLapackHess, {a}, 2);
    ASSERT_EQ(ph.size(), 2u);
    EXPECT_TRUE(IsUpper(ph[1], 1));
    EXPECT_LT(MaxAbs(Sub(Mul(Mul(ph[0], ph[1]), Ct(ph[0])), a)), 1e-12);
    EXPECT_LT(MaxAbs(Sub(Mul(Ct(ph[0]), ph[0]), Eye(n))), 1e-12);
    const std::vector<M> tb = Call(&HandleLapackBalance, {a}, 2);
    ASSERT_EQ(tb.size(), 2u);
    EXPECT_FALSE(tb[0].complex);
    EXPECT_LT(MaxAbs(Sub(Mul(tb[0], tb[1]), Mul(a, tb[0]))), 1e-12);
    // qz: A = Q·AA·Z and B = Q·BB·Z with AA and BB (quasi-)triangular.
    const std::vector<M> qz = Call(&HandleLapackQz, {a, b}, 4);
    ASSERT_EQ(qz.size(), 4u);
    const M &aa = qz[0], &bb = qz[1], &q = qz[2], &z = qz[3];
    EXPECT_LT(MaxAbs(Sub(Mul(Mul(q, aa), z), a)), 1e-12) << n << s.complex;
    EXPECT_LT(MaxAbs(Sub(Mul(Mul(q, bb), z), b)), 1e-12) << n << s.complex;
    EXPECT_TRUE(IsUpper(bb) && IsUpper(aa, s.complex ? 0 : 1));
    EXPECT_LE(MaxAbs(Sub(Call1(&HandleLapackQz, {a, b}), aa)), 1e-13 * (Norm1(a) + Norm1(b))) << n << s.complex;
  }
  // BETA = 0: an infinite eigenvalue; a symmetric matrix has real V and D;
  // [0 1; -1 0] has ±i.
  const M lam = Call1(&HandleLapackEig, {M{2, 2, {1, 2, 3, 4}, false}, M{2, 2, {1, 0, 0, 0}, false}});
  EXPECT_FALSE(lam.complex);
  EXPECT_TRUE(std::isinf(lam(0, 0).real()) || std::isinf(lam(1, 0).real()));
  const std::vector<M> sym = Call(&HandleLapackEig, {M{2, 2, {2, 1, 1, 2}, false}}, 2);
  EXPECT_FALSE(sym[0].complex || sym[1].complex);
  const M rot = Call1(&HandleLapackEig, {M{2, 2, {0, 1, -1, 0}, false}});
  // A conjugate pair comes with the positive imaginary part first.
  ASSERT_EQ(rot.v.size(), 2u);
  EXPECT_LT(std::abs(rot.v[0] - Cx(0, 1)), 1e-15);
  EXPECT_LT(std::abs(rot.v[1] - Cx(0, -1)), 1e-15);
}

TEST_F(LapackNativesTest, QrInEveryForm) {
  unsigned seed = 500;
  std::vector<Shape> shapes(std::begin(kSquare), std::end(kSquare));
  shapes.insert(shapes.end(), std::begin(kRectangular), std::end(kRectangular));
  for (const Shape& s : shapes) {
    const int m = s.m, n = s.n, k = std::min(m, n);
    const M a = Random(m, n, s.complex, seed++);
    const std::vector<M> qr = Call(&HandleLapackQr, {a}, 2);
    ASSERT_EQ(qr.size(), 2u);
    EXPECT_TRUE(IsUpper(qr[1]));
    EXPECT_LT(MaxAbs(Sub(Mul(qr[0], qr[1]), a)), 1e-12) << m << "x" << n;
    EXPECT_LT(MaxAbs(Sub(Mul(Ct(qr[0]), qr[0]), Eye(m))), 1e-12);
    // One output: LAPACK's packed form, R on and above the diagonal (the
    // same R up to the reflectors' signs) and the vectors below.
    const M packed = Call1(&HandleLapackQr, {a});
    for (int i = 0; i < k; ++i) EXPECT_NEAR(std::abs(packed(i, i)), std::abs(qr[1](i, i)), 1e-12);
    bool below = false;
    for (int i = 1; i < m; ++i)
      for (int j = 0; j < std::min(i, n); ++j) below = below || packed(i, j) != Cx(0);
    EXPECT_EQ(below, m > 1);
    // Pivoted: A·E = Q·R with |R(i,i)| not increasing; economy E is the pivot row.
    const std::vector<M> qre = Call(&HandleLapackQr, {a}, 3);
    ASSERT_EQ(qre.size(), 3u);
    EXPECT_LT(MaxAbs(Sub(Mul(a, qre[2]), Mul(qre[0], qre[1]))), 1e-12);
    for (int i = 1; i < k; ++i) EXPECT_GE(std::abs(qre[1](i - 1, i - 1)) + 1e-12, std::abs(qre[1](i, i)));
    const std::vector<M> eco = Call(&HandleLapackQr, {a, Scalar(0)}, 3);
    ASSERT_EQ(eco.size(), 3u);
    EXPECT_EQ(eco[0].m * 1000 + eco[0].n, m * 1000 + k);
    EXPECT_EQ(eco[1].m * 1000 + eco[1].n, k * 1000 + n);
    ASSERT_EQ(eco[2].m * 1000 + eco[2].n, 1000 + n);
    M ae = Zeros(m, n, a.complex);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) ae(i, j) = a(i, int(eco[2](0, j).real()) - 1);
    EXPECT_LT(MaxAbs(Sub(ae, Mul(eco[0], eco[1]))), 1e-12) << m << "x" << n;
  }
}

// Square roots and logarithms: closed forms of triangular 2 x 2 matrices,
// also with a repeated eigenvalue (where dividing by the gap fails), and
// X·X = A on seeded matrices.
TEST_F(LapackNativesTest, SquareRootsAndLogarithms) {
  struct Case {
    double a, b, c;
  };
  const Case kCases[] = {{1, 1, 1}, {4, 1, 9}, {2, 3, 2}, {0.5, -2, 3}};
  for (const Case& t : kCases) {
    const M a = {2, 2, {t.a, t.b, 0, t.c}, false};
    const double ra = std::sqrt(t.a), rc = std::sqrt(t.c);
    const M root = {2, 2, {ra, t.b / (ra + rc), 0, rc}, false};
    const double off = t.a == t.c ? t.b / t.a : t.b * (std::log(t.c) - std::log(t.a)) / (t.c - t.a);
    const M log = {2, 2, {std::log(t.a), off, 0, std::log(t.c)}, false};
    const std::vector<M> xe = Call(&HandleLapackLogmSqrtm, {a}, 2, 's');
    ASSERT_EQ(xe.size(), 2u);
    EXPECT_FALSE(xe[0].complex);
    EXPECT_LT(MaxAbs(Sub(xe[0], root)), 1e-14) << t.a << " " << t.b << " " << t.c;
    EXPECT_GE(xe[1](0, 0).real(), 0x1p-52);
    EXPECT_LE(xe[1](0, 0).real(), 1.0);
    EXPECT_LT(MaxAbs(Sub(Call1(&HandleLapackLogmSqrtm, {a}, 'l'), log)), 1e-14) << t.a << " " << t.b << " " << t.c;
  }
  unsigned seed = 600;
  for (const Shape& s : kSquare) {
    M a = Random(s.m, s.n, s.complex, seed++);
    a = Mul(Ct(a), a);
    const M x = Call1(&HandleLapackLogmSqrtm, {a}, 's');
    EXPECT_LT(MaxAbs(Sub(Mul(x, x), a)), 1e-11) << s.m << s.complex;
    EXPECT_EQ(x.complex, s.complex);
  }
  // A negative eigenvalue has a complex root and logarithm.
  const M neg = Call1(&HandleLapackLogmSqrtm, {M{1, 1, {-4}, false}}, 's');
  EXPECT_EQ(neg.v[0], Cx(0, 2));
  EXPECT_NEAR(Call1(&HandleLapackLogmSqrtm, {M{1, 1, {-1}, false}}, 'l').v[0].imag(), M_PI, 1e-15);
  // The identity's logarithm is a real zero.
  const M zero = Call1(&HandleLapackLogmSqrtm, {Eye(3)}, 'l');
  EXPECT_FALSE(zero.complex);
  EXPECT_EQ(MaxAbs(zero), 0.0);
}

TEST_F(LapackNativesTest, DecompositionEdgeCasesAndErrors) {
  const M empty = Zeros(0, 0);
  struct Empty {
    const char* what;
    NativeHandler h;
    std::vector<M> args;
    int nargout;
    intptr_t selector;
  };
  const Empty kEmpty[] = {
      {"svd", &HandleLapackSvd, {empty}, 3, 0},
      {"orth", &HandleLapackOrth, {empty}, 1, 0},
      {"null", &HandleLapackNull, {empty}, 1, 0},
      {"eig", &HandleLapackEig, {empty}, 2, 0},
      {"eig2", &HandleLapackEig, {empty, empty}, 2, 0},
      {"schur", &HandleLapackSchur, {empty}, 2, 0},
      {"sqrtm", &HandleLapackLogmSqrtm, {empty}, 1, 's'},
      {"logm", &HandleLapackLogmSqrtm, {empty}, 2, 'l'},
      {"qr", &HandleLapackQr, {empty}, 3, 0},
      {"qr0", &HandleLapackQr, {empty, Scalar(0)}, 3, 0},
      {"qz", &HandleLapackQz, {empty, empty}, 4, 0},
      {"hess", &HandleLapackHess, {empty}, 2, 0},
      {"balance", &HandleLapackBalance, {empty}, 2, 0},
  };
  for (const Empty& c : kEmpty)
    for (const M& r : Call(c.h, c.args, c.nargout, c.selector)) EXPECT_EQ(r.m * r.n, 0) << c.what;
  EXPECT_EQ(Call1(&HandleLapackRank, {empty})(0, 0), Cx(0));
  // A negative output count is one output.
  EXPECT_EQ(Call(&HandleLapackSvd, {Eye(2)}, -1).size(), 1u);
  EXPECT_EQ(Call(&HandleLapackQr, {Eye(2)}, -1).size(), 1u);

  const M row = Random(2, 3, false, 7), sq = Random(2, 2, false, 8), big = Random(3, 3, false, 9);
  struct Case {
    const char* what;
    NativeHandler h;
    std::vector<M> args;
    StatusCode want;
  };
  const Case kCases[] = {
      {"eig", &HandleLapackEig, {row}, kNonSquareMatrix},
      {"eig pencil", &HandleLapackEig, {sq, row}, kBadSize},
      {"eig sizes", &HandleLapackEig, {sq, big}, kIncompSize},
      {"schur", &HandleLapackSchur, {row}, kNonSquareMatrix},
      {"sqrtm", &HandleLapackLogmSqrtm, {row}, kNonSquareMatrix},
      {"qz", &HandleLapackQz, {sq, row}, kBadSize},
      {"qz sizes", &HandleLapackQz, {sq, big}, kIncompSize},
      {"hess", &HandleLapackHess, {row}, kNonSquareMatrix},
      {"balance", &HandleLapackBalance, {row}, kNonSquareMatrix},
      {"rank tol", &HandleLapackRank, {sq, row}, kWrongType},
      {"svd flag", &HandleLapackSvd, {sq, row}, kWrongType},
  };
  for (const Case& c : kCases) EXPECT_EQ(Fails(c.h, c.args, 1, 's'), c.want) << c.what;
}

// Handlers that make an argument complex or reserve several results must
// undo all of it when the scratch does not fit.
TEST_F(LapackNativesTest, DecompositionsLackingRoomLeaveTheStackAsItWas) {
  const M a = Random(5, 5, false, 21), c = Random(4, 4, true, 22), r = Random(6, 3, false, 23);
  const RoomCase kCases[] = {
      {"svd", &HandleLapackSvd, {r, Scalar(0)}, 3, 0},
      {"svd complex", &HandleLapackSvd, {Random(3, 5, true, 24)}, 3, 0},
      {"rank", &HandleLapackRank, {r}, 1, 0},
      {"orth", &HandleLapackOrth, {c}, 1, 0},
      {"null", &HandleLapackNull, {Random(3, 5, false, 25)}, 1, 0},
      {"eig", &HandleLapackEig, {a}, 2, 0},
      {"eig complex", &HandleLapackEig, {c}, 2, 0},
      {"eig pencil", &HandleLapackEig, {a, a}, 2, 0},
      {"eig mixed", &HandleLapackEig, {Random(4, 4, false, 26), c}, 2, 0},
      {"schur", &HandleLapackSchur, {c}, 2, 0},
      {"sqrtm", &HandleLapackLogmSqrtm, {a}, 2, 's'},
      {"qr", &HandleLapackQr, {r}, 3, 0},
      {"qr economy", &HandleLapackQr, {Random(3, 5, true, 27), Scalar(0)}, 3, 0},
      {"qz", &HandleLapackQz, {c, Random(4, 4, false, 28)}, 4, 0},
      {"hess", &HandleLapackHess, {a}, 2, 0},
      {"balance", &HandleLapackBalance, {c}, 2, 0},
      {"eig NaN", &HandleLapackEig, {M{3, 3, {1, 2, 3, 4, NAN, 6, 7, 8, 9}, false}}, 2, 0},
  };
  for (const RoomCase& k : kCases) ExpectFailuresLeaveTheStack(k, 8000, 11);
}

// LAPACK's balancing refuses a matrix holding a NaN. eig answers NaN
// eigenvalues and eigenvectors (real, as NaN parts are); balance leaves the
// matrix as it is with T = I.
TEST_F(LapackNativesTest, MatricesHoldingNaN) {
  const M kArgs[] = {{2, 2, {NAN, 1, 1, 2}, false},
                     {3, 3, {1, 2, 3, 4, 5, NAN, 7, 8, 9}, false},
                     {2, 2, {Cx(0, NAN), Cx(0, 1), Cx(0, 1), Cx(0, 2)}, true}};
  for (const M& a : kArgs) {
    const int n = a.n;
    const M e = Call1(&HandleLapackEig, {a});
    EXPECT_EQ(e.m * 10 + e.n, n * 10 + 1);
    EXPECT_FALSE(e.complex);
    for (const Cx& z : e.v) EXPECT_TRUE(std::isnan(z.real())) << n;
    const std::vector<M> vd = Call(&HandleLapackEig, {a}, 2);
    ASSERT_EQ(vd.size(), 2u);
    EXPECT_FALSE(vd[0].complex || vd[1].complex);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        EXPECT_TRUE(std::isnan(vd[0](i, j).real()));
        if (i == j)
          EXPECT_TRUE(std::isnan(vd[1](i, j).real()));
        else
          EXPECT_EQ(vd[1](i, j), Cx(0));
      }
    const std::vector<M> tb = Call(&HandleLapackBalance, {a}, 2);
    ASSERT_EQ(tb.size(), 2u);
    EXPECT_EQ(tb[0].v, Eye(n).v);
    for (size_t k = 0; k < a.v.size(); ++k) {
      const Cx want = a.v[k], got = tb[1].v[k];
      EXPECT_TRUE((want == got) || (std::isnan(std::abs(want)) && std::isnan(std::abs(got)))) << k;
    }
  }
}

// LAPACK's error routine is replaced: an illegal argument prints nothing,
// ends nothing, and is reported as 12 with the routine and the parameter.
TEST(LapackLibrary, IllegalArgumentsAreRecordedNotPrinted) {
  int n = -1, one = 1, info = 0, ipiv = 0;
  double a = 0, b = 0, work = 0;
  struct Case {
    const char* routine;
    int parameter;
  };
  const Case kCases[] = {{"DGESV", 1}, {"DGETRF", 2}, {"DGEEV", 3}};
  for (const Case& c : kCases) {
    numeric::ClearLapackError();
    EXPECT_EQ(numeric::LapackStatus(nullptr, nullptr), kOk);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    if (std::strcmp(c.routine, "DGESV") == 0) dgesv_(&n, &one, &a, &one, &ipiv, &b, &one, &info);
    if (std::strcmp(c.routine, "DGETRF") == 0) dgetrf_(&one, &n, &a, &one, &ipiv, &info);
    if (std::strcmp(c.routine, "DGEEV") == 0) {
      double wr = 0, wi = 0;
      dgeev_("N", "N", &n, &a, &one, &wr, &wi, nullptr, &one, nullptr, &one, &work, &one, &info, 1, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const char* routine = nullptr;
    int parameter = 0;
    EXPECT_EQ(numeric::LapackStatus(&routine, &parameter), kIllegal) << c.routine;
    EXPECT_STREQ(routine, c.routine);
    EXPECT_EQ(parameter, c.parameter) << c.routine;
    EXPECT_EQ(info, -c.parameter) << c.routine;
  }
  numeric::ClearLapackError();
}

TEST(LapackLibrary, IsOpenBlas) {
  const std::string config = openblas_get_config();
  EXPECT_NE(config.find("OpenBLAS"), std::string::npos) << config;
}

}  // namespace
