// The payload of a quaternion array byte by byte: saved images hold it as it
// is, so its header, fill and planes must stay where they are.
#include "numeric/quaternion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/context.h"
#include "tests/engine/stack_fixture.h"

namespace {

// Each test starts from a reset stack and sets the running native class to kClass. Allocation tags
// new arrays with that class, and GetQuaternionArg accepts only arrays that carry it.
class QuaternionTest : public StackFixture {
 protected:
  void SetUp() override {
    Reset();
    ctx->runningNativeClass = kClass;
  }
  static constexpr int32_t kClass = 3 * 128 + 7;
};

TEST_F(QuaternionTest, PayloadHoldsHeaderFillAndFourPlanes) {
  struct Case {
    std::vector<int32_t> dims;
    std::vector<int32_t> stored;  // the dims the header keeps
    int32_t offset;               // cells before the w plane
  };
  // The offset is the header's (3 + rank) int32 words rounded up to 8-byte cells. For {2,3} that
  // is 5 words, or 20 bytes, which become 3 cells. For {2,1,2,2} it is 7 words, or 28 bytes, which
  // become 4 cells.
  const Case kCases[] = {
      {{2, 3}, {2, 3}, 3},        // 20 header bytes, 4 of fill
      {{2, 3, 2}, {2, 3, 2}, 3},  // exactly 24 bytes, no fill
      {{1, 2, 1, 1}, {1, 2}, 3},  // trailing ones dropped
      {{2, 1, 2, 2}, {2, 1, 2, 2}, 4},
      {{0, 3}, {0, 3}, 3},  // empty, yet its shape is kept
  };
  for (const Case& c : kCases) {
    // Resetting for each case leaves the new array alone on the stack as argument 0.
    Reset();
    ctx->runningNativeClass = kClass;
    double *w = nullptr, *x = nullptr, *y = nullptr, *z = nullptr;
    ASSERT_EQ(numeric::AllocateQuaternionArray(ctx, static_cast<int>(c.dims.size()), c.dims.data(), &w, &x, &y, &z),
              kOk);
    int64_t numel = 1;
    // The stored dims give the element count. Dropped trailing ones leave the product unchanged.
    for (int32_t d : c.stored) numel *= d;
    // Each plane gets its own values, so a swapped or shifted plane fails the checks below.
    for (int64_t i = 0; i < numel; ++i) w[i] = 1 + i, x[i] = 10 + i, y[i] = 20 + i, z[i] = 30 + i;

    int32_t subtype = 0;
    int64_t bytes = 0;
    void* payload = nullptr;
    ASSERT_EQ(GetBoxedArg(ctx, 0, &subtype, &bytes, &payload), kOk);
    EXPECT_EQ(subtype, kClass);
    // The header cells plus four planes of 8-byte doubles. For {2,3} that is 3*8 + 32*6 = 216
    // bytes, and for {0,3} it is just 24.
    EXPECT_EQ(bytes, c.offset * 8 + 32 * numel);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(payload) % 8, 0u);
    const auto* words = static_cast<const int32_t*>(payload);
    const int n = static_cast<int>(c.stored.size());
    EXPECT_EQ(words[0], n);
    EXPECT_EQ(words[1], numel);
    EXPECT_EQ(words[2], c.offset);
    for (int k = 0; k < n; ++k) EXPECT_EQ(words[3 + k], c.stored[k]);
    // Only the words between the header's end and the first plane are checked. For {2,3} that is
    // word 5 alone, and for {2,3,2} the loop is empty.
    for (int k = 3 + n; k < 2 * c.offset; ++k) EXPECT_EQ(words[k], 0) << "fill word " << k;
    const auto* planes = reinterpret_cast<const double*>(static_cast<const char*>(payload) + 8 * c.offset);
    // The pointer returned by the allocation is the payload itself, so writes through w land in
    // the boxed array.
    EXPECT_EQ(planes, w);
    for (int64_t i = 0; i < numel; ++i) {
      EXPECT_EQ(planes[i], 1 + i);
      EXPECT_EQ(planes[numel + i], 10 + i);
      EXPECT_EQ(planes[2 * numel + i], 20 + i);
      EXPECT_EQ(planes[3 * numel + i], 30 + i);
    }

    int nd = 0;
    int32_t dims[kMaxDims];
    int64_t count = 0;
    double* gz = nullptr;
    // Outputs that are not wanted are passed as null. Only z is fetched, and it must be the same
    // pointer the allocation gave.
    ASSERT_EQ(numeric::GetQuaternionArg(ctx, 0, &nd, dims, &count, nullptr, nullptr, nullptr, &gz), kOk);
    EXPECT_EQ(nd, n);
    EXPECT_EQ(count, numel);
    EXPECT_EQ(gz, z);
  }
}

TEST_F(QuaternionTest, OnlyObjectsOfTheRunningClassAreQuaternions) {
  ASSERT_EQ(numeric::AllocateQuaternionArray(ctx, 2, nullptr, nullptr, nullptr, nullptr, nullptr), kOk);
  ctx->runningNativeClass = kClass + 128;
  EXPECT_EQ(numeric::GetQuaternionArg(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kWrongTypeInternal);
  // Index 0 names the most recently pushed value, so the scalar now sits at 0 with the quaternion
  // below it.
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  ctx->runningNativeClass = kClass;
  EXPECT_EQ(numeric::GetQuaternionArg(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kWrongTypeInternal);
}

TEST_F(QuaternionTest, SplitOfAComplexDoubleKeepsTheRealPartAndAddsZeros) {
  ASSERT_EQ(PushComplexScalar(ctx, 3, 4), kOk);
  ASSERT_EQ(numeric::SplitQuaternion(ctx), kOk);
  const double want[4] = {3, 0, 0, 0};
  for (int c = 0; c < 4; ++c) {
    int32_t m = 0, n = 0;
    double *re = nullptr, *im = nullptr;
    // z was pushed last, so it is at index 0, and w, holding the real part 3, is at index 3.
    ASSERT_EQ(GetDoubleMatrixArg(ctx, 3 - c, &m, &n, &re, &im), kOk);
    EXPECT_EQ(im, nullptr) << c;
    EXPECT_EQ(re[0], want[c]) << c;
  }
}

}  // namespace
