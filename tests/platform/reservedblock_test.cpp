// The block that grows where it lies: a reservation the system refuses is
// halved until it is had, never below the first size.
#include "platform/reservedblock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(ReservedBlock, HalvesALimitTheSystemRefuses) {
  // No process has 1 PiB of address space to reserve.
  constexpr size_t kFirst = size_t{1} << 20, kHuge = size_t{1} << 50;
  ReservedBlock block;
  ASSERT_TRUE(block.Reserve(kFirst, kHuge));
  EXPECT_LT(block.limit(), kHuge);
  EXPECT_GE(block.limit(), kFirst);
  EXPECT_EQ(block.limit() % 8, 0u);
  EXPECT_EQ(block.bytes(), kFirst);
  auto* bytes = static_cast<uint8_t*>(block.data());
  EXPECT_EQ(bytes[kFirst - 1], 0) << "the first size is usable and zeroed";
  std::memset(bytes, 1, kFirst);
  EXPECT_FALSE(block.GrowTo(block.limit() + 8)) << "the limit is what was had";
  EXPECT_TRUE(block.GrowTo(2 * kFirst));
  EXPECT_EQ(bytes[2 * kFirst - 1], 0);
}

TEST(ReservedBlock, RefusesAFirstSizeBeyondTheLimit) {
  ReservedBlock block;
  EXPECT_FALSE(block.Reserve(size_t{1} << 21, size_t{1} << 20));
  EXPECT_EQ(block.data(), nullptr);
}

}  // namespace
