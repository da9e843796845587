// Automatic limits of every plot body that extends them, with infinite
// values in the data: an infinite value is a gap as NaN is, so the limits
// come out finite and the same as with NaN in its place.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "graphics/graphics.h"
#include "tests/graphics/bodyfixture.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kHole = -7777;  // stands for the non-finite value of a case

template <bool threeD>
StatusCode Curve(EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendCurveElements(c, n, s, threeD, l, cap, u);
}
template <bool horizontal>
StatusCode Bars(EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendBarElements(c, n, s, horizontal, l, cap, u);
}
template <bool surface>
StatusCode Surface(EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendSurfaceElement(c, n, s, surface, l, cap, u);
}
template <bool threeD>
StatusCode Contour(EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendContourElements(c, n, s, threeD, l, cap, u);
}

struct Case {
  const char* name;
  Body body;
  std::vector<Arg> args;  // kHole marks where the infinite values go
};

class InfiniteLimits : public BodyFixture {
 protected:
  InfiniteLimits() : BodyFixture(4096) {}

  // The case's arguments with every hole filled by `value`.
  static std::vector<Arg> Filled(const Case& c, double value) {
    std::vector<Arg> args = c.args;
    for (Arg& a : args)
      for (double& v : a.values)
        if (v == kHole) v = value;
    return args;
  }

  struct Limits {
    double low[3], high[3];
    int32_t mode[3];
  };
  Limits RunFilled(const Case& c, double value) {
    Fresh();
    EXPECT_EQ(Run(c.body, Filled(c, value)), kOk) << c.name << " with " << value;
    Limits l{};
    for (int k = 0; k < 3; ++k) l.low[k] = sp.minimum[k], l.high[k] = sp.maximum[k], l.mode[k] = sp.mode[k];
    return l;
  }
};

TEST_F(InfiniteLimits, EveryBodyTakesItsLimitsFromTheFiniteValues) {
  const double h = kHole;
  const Case kCases[] = {
      {"plot y", &Curve<false>, {R({0, 0.1, 0.2, 0.3}), R({h, -2.3, -1.6, -1.2})}},
      {"plot x", &Curve<false>, {R({0, h, 2, 3}), R({1, 2, 3, 4})}},
      {"plot3 z", &Curve<true>, {R({0, 1, 2}), R({0, 1, 2}), R({1, h, 3})}},
      {"area", &AppendAreaElements, {R({0, 1, 2, 3}), R({1, h, 2, 3})}},
      {"bar", &Bars<false>, {R({1, h, 2})}},
      {"barh", &Bars<true>, {R({1, 2, h})}},
      {"polar", &AppendPolarElements, {R({0, 1, 2}), R({1, h, 2})}},
      {"surf", &Surface<true>, {M(2, 3, {1, 2, h, 4, 5, 6})}},
      {"mesh", &Surface<false>, {R({1, 2, 3}), R({1, 2}), M(2, 3, {1, 2, 3, h, 5, 6})}},
      {"contour3", &Contour<true>, {M(3, 3, {1, 2, 3, 4, h, 6, 7, 8, 9})}},
      {"image position", &AppendImageElement, {M(1, 2, {0.5, 1}), R({0, h, 0, 1})}},
      {"pcolor grid", &AppendPcolorElement, {R({0, h, 2}), R({0, 1}), M(2, 3, {1, 2, 3, 4, 5, 6})}},
      {"quiver grid",
       &AppendQuiverElements,
       {R({0, 1, h}), R({0, 1}), M(2, 3, {1, 1, 1, 1, 1, 1}), M(2, 3, {0, 0, 0, 0, 0, 0})}},
      {"text", &AppendTextElement, {S(1), S(h), T("a")}},
      {"circle", &AppendCircleElements, {R({0, 4}), R({0, 4}), R({1, h})}},
  };
  for (const Case& c : kCases) {
    const Limits gap = RunFilled(c, NAN);
    for (double inf : {kInf, -kInf}) {
      const Limits got = RunFilled(c, inf);
      for (int k = 0; k < 3; ++k) {
        if (got.mode[k] == kAxisNone) continue;
        EXPECT_TRUE(std::isfinite(got.low[k]) && std::isfinite(got.high[k]))
            << c.name << " with " << inf << ": axis " << k << " " << got.low[k] << ".." << got.high[k];
        EXPECT_EQ(got.low[k], gap.low[k]) << c.name << " with " << inf << ": axis " << k;
        EXPECT_EQ(got.high[k], gap.high[k]) << c.name << " with " << inf << ": axis " << k;
      }
      // The mapping is made from finite limits, so the data can be seen.
      EXPECT_TRUE(std::isfinite(sp.xScale) && std::fabs(sp.xScale) > 1e-20) << c.name << ": x scale " << sp.xScale;
      EXPECT_TRUE(std::isfinite(sp.yScale) && std::fabs(sp.yScale) > 1e-20) << c.name << ": y scale " << sp.yScale;
    }
  }
}

// The log(x) curve of 0:0.1:1: its y limits are those of the ten finite
// values, and -Inf draws nothing.
TEST_F(InfiniteLimits, LogCurveKeepsTheFiniteRange) {
  std::vector<double> x, y;
  for (int k = 0; k <= 10; ++k) x.push_back(k / 10.0), y.push_back(std::log(k / 10.0));
  ASSERT_EQ(Run(&Curve<false>, {R(x), R(y)}), kOk);
  EXPECT_EQ(sp.minimum[0], 0.0);
  EXPECT_EQ(sp.maximum[0], 1.0);
  EXPECT_EQ(sp.minimum[1], std::log(0.1));
  EXPECT_EQ(sp.maximum[1], 0.0);
}

}  // namespace
