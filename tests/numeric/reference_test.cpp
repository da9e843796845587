// The special functions and the distributions against reference values
// computed once with 50-digit arithmetic (data/make_reference.py writes the
// tables). Each row holds the arguments, the exact value rounded to 20 digits
// and the function's condition number kappa there: a result passes within a
// few ulps times max(1, kappa), rounding the arguments alone moving the exact
// value by kappa ulps. Rows with kappa 0 are special values, matched exactly.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/numeric.h"
#include "tests/engine/stack_fixture.h"

namespace {

// A row holds the arguments, the exact value and kappa. A kappa of 0 marks a special value that
// must match bit for bit.
struct Row {
  std::vector<double> args;
  double want = 0, kappa = 0;
};

std::vector<Row> ReadTable(const std::string& name, size_t arity) {
  // The file is found under the RVO_NUMERIC_DATA directory. A missing file yields no rows and
  // fails at the emptiness check below, not here.
  std::ifstream in(std::string(RVO_NUMERIC_DATA) + "/" + name + ".txt");
  EXPECT_TRUE(in) << name;
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<double> v;
    std::string field;
    // strtod reads "inf" and "nan", which the stream's >> does not.
    while (fields >> field) v.push_back(std::strtod(field.c_str(), nullptr));
    // A malformed line is reported and skipped, so the remaining rows are still checked.
    EXPECT_EQ(v.size(), arity + 2) << name << ": " << line;
    if (v.size() != arity + 2) continue;
    // The first arity fields are the arguments, followed by the wanted value and then kappa.
    rows.push_back({{v.begin(), v.begin() + static_cast<std::ptrdiff_t>(arity)}, v[arity], v[arity + 1]});
  }
  EXPECT_FALSE(rows.empty()) << name;
  return rows;
}

std::string Describe(const std::string& name, const Row& r) {
  std::ostringstream s;
  // 17 significant digits print a double exactly enough to reproduce it.
  s.precision(17);
  s << name << "(";
  for (size_t i = 0; i < r.args.size(); ++i) s << (i ? ", " : "") << r.args[i];
  s << ") want " << r.want << " kappa " << r.kappa;
  return s.str();
}

// Checks every row of the table against f within ulps.
void CheckTable(const std::string& name, size_t arity, double ulps, const std::function<double(const double*)>& f) {
  // NaN wants NaN. A kappa of 0 or an infinite want requires exact equality. Anything else is
  // measured in ulps scaled by the condition number.
  for (const Row& r : ReadTable(name, arity)) {
    const double got = f(r.args.data());
    if (std::isnan(r.want)) {
      EXPECT_TRUE(std::isnan(got)) << Describe(name, r) << " got " << got;
    } else if (r.kappa == 0 || std::isinf(r.want)) {
      EXPECT_EQ(got, r.want) << Describe(name, r);
    } else {
      // Below DBL_MIN an ulp is absolute: the subnormals' spacing.
      const double ulp = DBL_EPSILON * std::fmax(std::fabs(r.want), DBL_MIN);
      // For example, a want of 2 with kappa 10 and an error of 4.4e-15 gives 4.4e-15 / (4.4e-16 *
      // 10) = 1 ulp.
      const double err = std::fabs(got - r.want) / (ulp * std::fmax(1, r.kappa));
      EXPECT_LE(err, ulps) << Describe(name, r) << " got " << got;
    }
  }
}

TEST(ReferenceValues, ErrorFunctions) {
  CheckTable("erf", 1, 2, [](const double* v) { return ComputeErf(v[0], false); });
  // erfc goes through the same routine as erf, with the flag set, and is allowed 4 ulps against
  // erf's 2.
  CheckTable("erfc", 1, 4, [](const double* v) { return ComputeErf(v[0], true); });
  CheckTable("erfinv", 1, 4, [](const double* v) { return ComputeErfInv(v[0]); });
}

TEST(ReferenceValues, GammaFunctions) {
  CheckTable("gamma", 1, 4, [](const double* v) { return ComputeGamma(v[0], false); });
  CheckTable("gammaln", 1, 4, [](const double* v) { return ComputeLogGamma(v[0]); });
  // The table's two columns reach ComputeGammaP in reverse order. A false return is recorded, and
  // p is still compared.
  CheckTable("gammainc", 2, 8, [](const double* v) {
    double p = 0;
    EXPECT_TRUE(ComputeGammaP(v[1], v[0], &p));
    return p;
  });
}

TEST(ReferenceValues, BetaFunctions) {
  CheckTable("beta", 2, 4, [](const double* v) { return ComputeBeta(v[0], v[1]); });
  CheckTable("betaln", 2, 4, [](const double* v) { return ComputeLogBeta(v[0], v[1]); });
  CheckTable("betainc", 3, 8, [](const double* v) {
    double p = 0;
    EXPECT_TRUE(ComputeBetaI(v[0], v[1], v[2], &p));
    return p;
  });
}

TEST(ReferenceValues, Dilogarithm) {
  CheckTable("diln", 1, 4, [](const double* v) { return ComputeDilogarithm(v[0]); });
}

TEST(ReferenceValues, EllipticIntegrals) {
  // K and E come from one call at tolerance 2^-52. Each table picks one of them.
  const auto complete = [](double m, bool second) {
    double k = 0, e = 0;
    EXPECT_TRUE(ComputeCompleteElliptic(m, 0x1p-52, &k, &e)) << m;
    return second ? e : k;
  };
  CheckTable("ellipk", 1, 4, [&](const double* v) { return complete(v[0], false); });
  CheckTable("ellipe", 1, 4, [&](const double* v) { return complete(v[0], true); });
  CheckTable("ellipf", 2, 4, [](const double* v) {
    double f = 0;
    EXPECT_TRUE(ComputeEllipticF(v[0], v[1], &f));
    return f;
  });
  // For m < 0 the transformed E loses a few digits to a difference near phi = 0.
  CheckTable("ellipe_incomplete", 2, 8, [](const double* v) {
    double e = 0;
    EXPECT_TRUE(ComputeEllipticE(v[0], v[1], &e));
    return e;
  });
}

TEST(ReferenceValues, JacobiEllipticFunctions) {
  // The mean sequence of the descent lives in the caller's scratch.
  std::vector<double> scratch(4096);
  for (int which = 0; which < 3; ++which) {
    const char* const kNames[] = {"ellipj_sn", "ellipj_cn", "ellipj_dn"};
    // The lambda captures which by reference, which is sound because CheckTable runs to completion
    // within this iteration.
    CheckTable(kNames[which], 2, 4, [&](const double* v) {
      double out[3] = {};
      EXPECT_TRUE(ComputeJacobiElliptic(v[0], v[1], 0x1p-52, nullptr, &out[0], &out[1], &out[2], scratch.data(),
                                        static_cast<int64_t>(scratch.size())));
      return out[which];
    });
  }
}

TEST(ReferenceValues, IncompleteFirstKindMeetsTheCompleteAtHalfPi) {
  // The same number, not two approximations of it.
  for (double m : {0.0, 0.1, 0.5, 0.9, 0.99, 0.999999}) {
    double k = 0, f = 0, f3 = 0;
    ASSERT_TRUE(ComputeCompleteElliptic(m, 0x1p-52, &k, nullptr));
    ASSERT_TRUE(ComputeEllipticF(M_PI / 2, m, &f));
    ASSERT_TRUE(ComputeEllipticF(3 * M_PI / 2, m, &f3));
    // At pi/2 the result must be exactly K. At 3pi/2 it is F(pi/2) + 2K = 3K, allowing for
    // rounding.
    EXPECT_EQ(f, k) << m;
    EXPECT_NEAR(f3, 3 * k, 4 * DBL_EPSILON * k) << m;
  }
}

// The distributions run through the native, their kernels being its own.
class DistributionReference : public StackFixture {
 protected:
  // The distribution's name is pushed first, then each argument as a real scalar. The native is
  // called with n+1 inputs and one output, the mode character passed as its pointer-sized data,
  // and the result is popped.
  double Run(char mode, const char* name, const double* v, size_t n) {
    EXPECT_EQ(PushStringFromBytes(ctx, -1, name), kOk);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(PushRealScalar(ctx, v[i]), kOk);
    EXPECT_EQ(DistributionNative(ctx, static_cast<int>(n) + 1, 1, reinterpret_cast<void*>(intptr_t{mode})), kOk);
    double x = 0;
    EXPECT_EQ(PopRealScalar(ctx, &x), kOk);
    return x;
  }
  void Check(char mode, const char* name, size_t parameters, double ulps) {
    // The mode picks the table prefix: 'p' gives pdf_, 'c' gives cdf_, and anything else gives
    // icdf_. A row's parameters + 1 arguments go to the native in table order.
    const std::string table = std::string(mode == 'p' ? "pdf_" : mode == 'c' ? "cdf_" : "icdf_") + name;
    CheckTable(table, parameters + 1, ulps, [&](const double* v) { return Run(mode, name, v, parameters + 1); });
  }
};

TEST_F(DistributionReference, Densities) {
  struct Case {
    const char* name;
    size_t parameters;
    double ulps;
  };
  // Tolerances are in ulps before the kappa scaling.
  const Case kCases[] = {{"norm", 2, 4},   {"logn", 2, 4},    {"t", 1, 4},   {"f", 2, 8},          {"chi2", 1, 4},
                         {"gamma", 2, 4},  {"beta", 2, 4},    {"exp", 1, 4}, {"rayl", 1, 4},       {"weib", 2, 4},
                         {"cauchy", 2, 4}, {"laplace", 2, 4}, {"chi", 1, 4}, {"half-normal", 1, 4}};
  for (const Case& c : kCases) Check('p', c.name, c.parameters, c.ulps);
}

TEST_F(DistributionReference, CumulativeDistributions) {
  struct Case {
    const char* name;
    size_t parameters;
    double ulps;
  };
  const Case kCases[] = {{"norm", 2, 4},   {"logn", 2, 4},    {"t", 1, 8},   {"f", 2, 8},          {"chi2", 1, 8},
                         {"gamma", 2, 8},  {"beta", 2, 8},    {"exp", 1, 4}, {"rayl", 1, 4},       {"weib", 2, 4},
                         {"cauchy", 2, 4}, {"laplace", 2, 4}, {"chi", 1, 8}, {"half-normal", 1, 4}};
  for (const Case& c : kCases) Check('c', c.name, c.parameters, c.ulps);
}

TEST_F(DistributionReference, InverseDistributions) {
  struct Case {
    const char* name;
    size_t parameters;
    double ulps;
  };
  // Only these seven distributions have inverse tables checked.
  const Case kCases[] = {{"norm", 2, 4}, {"logn", 2, 4},  {"t", 1, 8},   {"f", 2, 8},
                         {"chi2", 1, 8}, {"gamma", 2, 8}, {"beta", 2, 8}};
  for (const Case& c : kCases) Check('i', c.name, c.parameters, c.ulps);
}

}  // namespace
