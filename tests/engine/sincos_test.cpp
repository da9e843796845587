// sin and cos of the builtins: within one unit in the last place of the C
// library's results, exact at the special values, and a run of elements
// gives every element the bits one call gives it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/values/doublemath.h"

namespace {

// Distance in units in the last place between two finite doubles of the same sign or near zero.
int64_t UlpDistance(double a, double b) {
  const auto ordered = [](double x) {
    int64_t i = 0;
    std::memcpy(&i, &x, sizeof i);
    return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
  };
  const int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SinCos, WithinOneUlpOfTheCLibrary) {
  std::mt19937_64 random(7);
  const double kRanges[] = {1e-8, 0.7853981633974483, 1, 3.3, 100, 1e5, 524288};
  for (double range : kRanges) {
    std::uniform_real_distribution<double> pick(-range, range);
    for (int k = 0; k < 100000; ++k) {
      const double x = pick(random);
      ASSERT_LE(UlpDistance(DoubleSin(x), std::sin(x)), 1) << "sin " << x;
      ASSERT_LE(UlpDistance(DoubleCos(x), std::cos(x)), 1) << "cos " << x;
    }
  }
  // Near the multiples of pi/2 the remainder cancels the most.
  for (int64_t k = -333000; k <= 333000; k += 37) {
    double x = static_cast<double>(k) * 1.5707963267948966;
    for (int step = 0; step < 3; ++step, x = std::nextafter(x, HUGE_VAL)) {
      ASSERT_LE(UlpDistance(DoubleSin(x), std::sin(x)), 1) << "sin " << x;
      ASSERT_LE(UlpDistance(DoubleCos(x), std::cos(x)), 1) << "cos " << x;
    }
  }
}

TEST(SinCos, SpecialValues) {
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double x, sin, cos;
  };
  const Case kCases[] = {
      {0.0, 0.0, 1.0},
      {-0.0, -0.0, 1.0},
      {5e-324, 5e-324, 1.0},
      {-1e-310, -1e-310, 1.0},
      {1e-9, 1e-9, 1.0},
      {1.5707963267948966, 1.0, 6.123233995736766e-17},
      {3.141592653589793, 1.2246467991473532e-16, -1.0},
  };
  for (const Case& c : kCases) {
    EXPECT_TRUE(SameBits(DoubleSin(c.x), c.sin)) << c.x;
    EXPECT_TRUE(SameBits(DoubleCos(c.x), c.cos)) << c.x;
  }
  for (double x : {kInf, -kInf, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_TRUE(std::isnan(DoubleSin(x))) << x;
    EXPECT_TRUE(std::isnan(DoubleCos(x))) << x;
  }
  // Beyond the reduction's range the C library answers.
  for (double x : {524288.5, -1e6, 1e22, 1e300}) {
    EXPECT_TRUE(SameBits(DoubleSin(x), std::sin(x))) << x;
    EXPECT_TRUE(SameBits(DoubleCos(x), std::cos(x))) << x;
  }
}

TEST(SinCos, RunsGiveEachElementTheBitsOfOne) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> pick(-40, 40);
  for (int64_t n : {0, 1, 7, 255, 256, 257, 1000}) {
    std::vector<double> x(static_cast<size_t>(n));
    for (double& e : x) e = pick(random);
    // Special values and far arguments among the others, at block edges.
    const double kOdd[] = {-0.0, std::numeric_limits<double>::quiet_NaN(), 1e300,
                           -std::numeric_limits<double>::infinity(), 524289.0};
    for (size_t k = 0; k < std::size(kOdd) && k * 255 < x.size(); ++k) x[k * 255] = kOdd[k];
    for (bool cosine : {false, true}) {
      std::vector<double> y(x.size()), inPlace = x;
      SinOrCosOfDoubles(x.data(), y.data(), n, cosine);
      SinOrCosOfDoubles(inPlace.data(), inPlace.data(), n, cosine);
      for (size_t k = 0; k < x.size(); ++k) {
        const double one = cosine ? DoubleCos(x[k]) : DoubleSin(x[k]);
        ASSERT_TRUE(SameBits(y[k], one) || (std::isnan(y[k]) && std::isnan(one))) << n << " " << k;
        ASSERT_TRUE(SameBits(inPlace[k], y[k]) || (std::isnan(y[k]) && std::isnan(inPlace[k]))) << n << " " << k;
      }
    }
  }
}

}  // namespace
