// The plot bodies called directly: arguments pushed on the value stack, a
// list of sentinel doubles to append to and a fresh subplot record.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "tests/engine/stack_fixture.h"

using Body = StatusCode (*)(EngineContext*, int, SubplotRecord*, double*, int32_t, int32_t*);

// One argument: a double matrix or array of three planes, a text, or a
// row or matrix of another class.
struct Arg {
  enum Kind { kMatrix, kText, kInt8, kUint8, kLogical, kSingle, kArray3 } kind = kMatrix;
  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<double> values;
  std::string text;
};
inline Arg M(int32_t rows, int32_t cols, std::vector<double> v) { return {Arg::kMatrix, rows, cols, std::move(v), {}}; }
inline Arg R(std::vector<double> v) {
  const auto n = static_cast<int32_t>(v.size());
  return M(1, n, std::move(v));
}
inline Arg C(std::vector<double> v) {
  const auto n = static_cast<int32_t>(v.size());
  return M(n, 1, std::move(v));
}
inline Arg S(double x) { return M(1, 1, {x}); }
inline Arg E() { return M(0, 0, {}); }
inline Arg T(const char* s) { return {Arg::kText, 0, 0, {}, s}; }
inline Arg As(Arg::Kind kind, int32_t rows, int32_t cols, std::vector<double> v) {
  return {kind, rows, cols, std::move(v), {}};
}
inline Arg I8(std::vector<double> v) {
  const auto n = static_cast<int32_t>(v.size());
  return As(Arg::kInt8, 1, n, std::move(v));
}

// One element as the list holds it.
inline std::vector<double> El(ElementCode code, double id, double item, double word, double colour,
                              std::vector<double> data) {
  std::vector<double> e = {CodeDouble(code), id, item, word, colour, static_cast<double>(data.size())};
  e.insert(e.end(), data.begin(), data.end());
  return e;
}

constexpr double kSentinel = -12345.25;

class BodyFixture : public StackFixture {
 protected:
  explicit BodyFixture(size_t capacity)
      : StackFixture({.blockCells = 64 * 1024, .messages = true}), capacity_(capacity) {}

  void SetUp() override {
    StackFixture::SetUp();
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    Fresh();
  }

  // An empty list of `capacity` doubles (the fixture's own when 0) and a new
  // subplot.
  void Fresh(size_t capacity = 0) {
    list.assign(capacity > 0 ? capacity : capacity_, kSentinel);
    used = 0;
    InitSubplotRecord(&sp);
  }

  void Push(const Arg& a) {
    const int32_t dims[3] = {a.rows, a.cols, 3};
    switch (a.kind) {
      case Arg::kMatrix: {
        double* re = nullptr;
        ASSERT_EQ(PushDoubleMatrix(ctx, a.rows, a.cols, &re, nullptr), kOk);
        std::copy(a.values.begin(), a.values.end(), re);
        break;
      }
      case Arg::kArray3: {
        double* re = nullptr;
        ASSERT_EQ(PushDoubleArray(ctx, 3, dims, &re, nullptr), kOk);
        std::copy(a.values.begin(), a.values.end(), re);
        break;
      }
      case Arg::kText:
        ASSERT_EQ(PushStringFromBytes(ctx, static_cast<int64_t>(a.text.size()), a.text.c_str()), kOk);
        break;
      case Arg::kInt8:
      case Arg::kUint8: {
        void* data = nullptr;
        const bool unsignedClass = a.kind == Arg::kUint8;
        ASSERT_EQ(PushIntegerArray(ctx, 2, dims, 1, unsignedClass, &data), kOk);
        for (size_t k = 0; k < a.values.size(); ++k) {
          if (unsignedClass) {
            static_cast<uint8_t*>(data)[k] = static_cast<uint8_t>(a.values[k]);
          } else {
            static_cast<int8_t*>(data)[k] = static_cast<int8_t>(a.values[k]);
          }
        }
        break;
      }
      case Arg::kLogical: {
        uint8_t* data = nullptr;
        ASSERT_EQ(PushLogicalArray(ctx, 2, dims, &data), kOk);
        for (size_t k = 0; k < a.values.size(); ++k) data[k] = static_cast<uint8_t>(a.values[k]);
        break;
      }
      case Arg::kSingle: {
        float* re = nullptr;
        ASSERT_EQ(PushSingleArray(ctx, 2, dims, &re, nullptr), kOk);
        for (size_t k = 0; k < a.values.size(); ++k) re[k] = static_cast<float>(a.values[k]);
        break;
      }
    }
  }

  // Pushes the arguments on an empty stack and calls the body with the list's
  // first `capacity` doubles (all of them when negative). On success the
  // arguments must be gone.
  StatusCode Run(Body body, const std::vector<Arg>& args, int32_t capacity = -1) {
    EXPECT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    const int32_t before = ctx->descLength;
    for (const Arg& a : args) Push(a);
    const StatusCode st = body(ctx, static_cast<int>(args.size()), &sp, list.data(),
                               capacity < 0 ? static_cast<int32_t>(list.size()) : capacity, &used);
    if (st == kOk) {
      EXPECT_EQ(ctx->descLength, before) << "the arguments stay on the stack";
    }
    return st;
  }

  // With room for `size` doubles the body succeeds; with one double less it
  // fails with kPlotOverflow, writes nothing (in the list or past its end) and keeps
  // its arguments on the stack for the repetition after growth.
  void CheckRoomEdge(Body body, const std::vector<Arg>& args, int32_t size, const char* name) {
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    for (const Arg& a : args) Push(a);
    const int32_t pushed = ctx->descLength;
    Fresh(static_cast<size_t>(size) + 8);
    EXPECT_EQ(body(ctx, static_cast<int>(args.size()), &sp, list.data(), size - 1, &used), kPlotOverflow) << name;
    EXPECT_EQ(ctx->descLength, pushed) << name << ": the arguments stay for the repetition";
    EXPECT_EQ(used, 0) << name;
    EXPECT_EQ(list[0], kSentinel) << name;
    for (size_t k = size - 1; k < list.size(); ++k) EXPECT_EQ(list[k], kSentinel) << name << " at " << k;
    Fresh(static_cast<size_t>(size) + 8);
    EXPECT_EQ(Run(body, args, size), kOk) << name;
  }

  // The body fits at exactly the size it writes, writing the same doubles
  // there as with room to spare (and see CheckRoomEdge).
  void CheckExactFit(Body body, const std::vector<Arg>& args, const char* name) {
    Fresh();
    ASSERT_EQ(Run(body, args), kOk) << name;
    const int32_t size = used;
    const std::vector<double> full(list.begin(), list.begin() + size);
    CheckRoomEdge(body, args, size, name);
    ASSERT_EQ(used, size) << name;
    // By their bits: packed image bytes can spell a NaN.
    EXPECT_EQ(std::memcmp(list.data(), full.data(), full.size() * sizeof(double)), 0) << name << ": other doubles";
  }

  // What follows the section marker of subplot 0.
  std::vector<double> Written() {
    EXPECT_GE(used, kSectionMarkerDoubles);
    if (used < kSectionMarkerDoubles) return {};
    return {list.begin() + kSectionMarkerDoubles, list.begin() + used};
  }

  std::vector<double> list;
  int32_t used = 0;
  SubplotRecord sp{};

 private:
  size_t capacity_;
};
