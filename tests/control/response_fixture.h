// Response generators called directly: a list with guard doubles past its
// capacity, a subplot of chosen modes, limits and scales, option structures
// made by responseset, and the curves and results read back.
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "control/control.h"
#include "graphics/graphics.h"
#include "graphics/subplot.h"
#include "tests/engine/stack_fixture.h"

using Vec = std::vector<double>;
using Complex = std::complex<double>;

// A transfer function whose record points into its own vectors.
struct Tf {
  Vec num, den;
  LinearSystemRecord Record() {
    LinearSystemRecord r;
    r.kind = SystemKind::kTransferFunction;
    r.num = num.data();
    r.den = den.data();
    r.numDegree = static_cast<int32_t>(num.size()) - 1;
    r.denDegree = static_cast<int32_t>(den.size()) - 1;
    return r;
  }
  Complex At(Complex s) const {
    Complex n = 0, d = 0;
    for (double c : num) n = n * s + c;
    for (double c : den) d = d * s + c;
    return n / d;
  }
};

// One element read back: the header and its arrays.
struct Curve {
  ElementCode code{};
  double id = 0, item = 0, word = 0, colour = 0, length = 0;
  Vec x, y, t;
};

class ResponseFixture : public StackFixture {
 protected:
  static constexpr double kGuard = -31415.25;
  static constexpr int64_t kGuards = 16;

  ResponseFixture() : StackFixture({.blockCells = 256 * 1024, .messages = true}) {}

  void SetUp() override {
    StackFixture::SetUp();
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    InitSubplotRecord(&sp);
    Fresh(60000);
    for (int k = 0; k < 4; ++k) styles[k] = {8 + 16 * k, static_cast<uint8_t>(10 + k), 20, 30, 0};
  }

  // An empty list of `capacity` doubles with guards behind it.
  void Fresh(int64_t doubles) {
    capacity = doubles;
    list.assign(static_cast<size_t>(capacity + kGuards), kGuard);
    position = 0;
  }
  bool GuardsIntact() const {
    for (int64_t k = capacity; k < capacity + kGuards; ++k)
      if (list[k] != kGuard) return false;
    return true;
  }

  // A subplot whose axes are set to these limits (mode 2 or, after the
  // mapping is made, 3), mapped without padding.
  void SetLimits(double x0, double x1, double y0, double y1, int32_t mode = kAxisSet) {
    sp.mode[0] = sp.mode[1] = kAxisSet;
    sp.minimum[0] = x0;
    sp.maximum[0] = x1;
    sp.minimum[1] = y0;
    sp.maximum[1] = y1;
    ComputePixelMapping(&sp, false, 0);
    sp.mode[0] = sp.mode[1] = mode;
  }

  // An option structure on top of the stack from name/value pairs.
  void PushOptions(const std::vector<std::pair<std::string, Vec>>& pairs) {
    for (const auto& [name, value] : pairs) {
      ASSERT_EQ(PushStringFromBytes(ctx, static_cast<int32_t>(name.size()), name.data()), kOk);
      PushRow(value);
    }
    ASSERT_EQ(ResponsesetNative(ctx, 2 * static_cast<int>(pairs.size()), 1, nullptr), kOk);
  }

  [[nodiscard]] StatusCode Run(ResponseGenerator g, LinearSystemRecord sys, int results, SubplotRecord* subplot,
                               bool discrete = false, double ts = 1, const Vec* frequencies = nullptr,
                               int optionPosition = -1) {
    return g(ctx, {.resultCount = results,
                   .out = Out(subplot),
                   .system = &sys,
                   .discrete = discrete,
                   .ts = ts,
                   .optionPosition = optionPosition,
                   .frequencies = frequencies ? frequencies->data() : nullptr,
                   .frequencyCount = frequencies ? static_cast<int32_t>(frequencies->size()) : 0});
  }

  // The fixture's list from the current position, as object 7, item 3.
  PlotDestination Out(SubplotRecord* subplot, const PlotStyle* with = nullptr) {
    return {.list = list.data(),
            .capacity = capacity,
            .position = &position,
            .styles = with != nullptr ? with : styles,
            .objectId = 7,
            .item = 3,
            .subplot = subplot};
  }

  // The element at `at`: a curve holds x and y, a parameter curve x, y and
  // t when its data length is 3N + 1.
  Curve Element(int64_t at) const {
    Curve c;
    const double* e = list.data() + at;
    c.code = ElementCode(int32_t(e[0])), c.id = e[1], c.item = e[2], c.word = e[3], c.colour = e[4], c.length = e[5];
    const auto n = static_cast<int64_t>(e[6]);
    const double* d = e + 7;
    c.x.assign(d, d + n);
    c.y.assign(d + n, d + 2 * n);
    if (c.code == ElementCode::kParamCurve && c.length == 3.0 * n + 1) c.t.assign(d + 2 * n, d + 3 * n);
    return c;
  }

  // The real matrix at a stack position, column by column.
  Vec Result(int at, int32_t* rows = nullptr, int32_t* cols = nullptr) {
    int32_t m = 0, n = 0;
    double *re = nullptr, *im = nullptr;
    EXPECT_EQ(GetDoubleMatrixArg(ctx, at, &m, &n, &re, &im), kOk);
    if (rows) *rows = m;
    if (cols) *cols = n;
    return re ? Vec(re, re + int64_t{m} * n) : Vec();
  }
  void Drop(int k) { ASSERT_EQ(DropArgsUnderResults(ctx, 0, k), kOk); }

  std::vector<double> list;
  int64_t capacity = 0;
  int64_t position = 0;
  PlotStyle styles[4];
  SubplotRecord sp;
};

// Equal within a relative 1e-9, NaN and infinities matching.
inline bool Near(double a, double b, double scale = 1) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(b), scale});
}

// The same angle, whole turns apart (to the precision of the larger).
inline bool SameAngle(double a, double b) {
  const double r = std::remainder(a - b, 2 * M_PI);
  return std::fabs(r) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}
