// The block that grows where it lies: a reservation the system refuses is
// halved until it is had, never below the first size; bytes moved up inside
// it, by remapping their pages, land as a copy would; untouched pages take
// touched ones from free room.
#include "platform/reservedblock.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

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

// A move up by whole pages remaps the pages between and copies the parts of
// the first and last; any other move copies. Each case moves a run of
// numbered bytes inside a block of bytes that are not, and every byte moved
// and every byte outside the room the move left must be as memmove leaves
// it: distances shorter than the bytes (the steps overlap), longer, of a
// part of a page, and runs on and off page boundaries.
TEST(ReservedBlock, MovesBytesUpAsACopyWouldLeaveThem) {
  constexpr size_t kPage = 4096, kBlock = size_t{24} << 20;
  struct Case {
    size_t from, bytes, distance;
  } cases[] = {
      {100, (size_t{3} << 20) + 5, kPage},          // a page up: many overlapping steps
      {kPage, size_t{4} << 20, 3 * kPage},          // on page boundaries
      {7, (size_t{2} << 20) + 3 * kPage, size_t{5} << 20},  // farther than the run
      {1000, (size_t{3} << 20) + 17, (size_t{1} << 20) + 8},  // a part of a page: copied
      {2000, 5000, 2 * kPage},                      // too short to remap
  };
  for (const Case& c : cases) {
    ReservedBlock block;
    ASSERT_TRUE(block.Reserve(kBlock, kBlock));
    auto* bytes = static_cast<uint8_t*>(block.data());
    std::vector<uint8_t> expected(kBlock);
    for (size_t k = 0; k < kBlock; ++k) bytes[k] = static_cast<uint8_t>(k % 251);
    std::memcpy(expected.data(), bytes, kBlock);
    std::memmove(expected.data() + c.from + c.distance, expected.data() + c.from, c.bytes);
    MoveReservedBytes(bytes + c.from + c.distance, bytes + c.from, c.bytes);
    size_t wrong = 0, first = kBlock;
    for (size_t k = 0; k < kBlock; ++k) {
      const bool left = k >= c.from && k < c.from + c.distance && k < c.from + c.bytes;
      if (!left && bytes[k] != expected[k]) {
        ++wrong;
        first = std::min(first, k);
      }
    }
    EXPECT_EQ(wrong, 0u) << "from " << c.from << ", " << c.bytes << " bytes, " << c.distance
                         << " up: first wrong byte at " << first;
    // The room left is usable memory still.
    bytes[c.from] = 1;
    bytes[c.from + std::min(c.distance, c.bytes) - 1] = 2;
  }
}

// Count of the resident pages of [at, at + bytes).
size_t ResidentPages(const uint8_t* at, size_t bytes) {
  std::vector<unsigned char> resident(bytes / 4096);
  if (mincore(const_cast<uint8_t*>(at), bytes, resident.data()) != 0) return 0;
  size_t n = 0;
  for (unsigned char r : resident) n += r & 1;
  return n;
}

// A block's untouched pages take touched ones from the room's far end: they
// are resident without a write, the room's near part keeps its memory, and
// nothing outside the two ranges changes. Untouched room gives nothing, and
// pages already touched keep their bytes.
TEST(ReservedBlock, ExchangesUntouchedPagesForTheRoomsTouchedOnes) {
  constexpr size_t kMiB = size_t{1} << 20, kBlock = 32 * kMiB;
  ReservedBlock block;
  ASSERT_TRUE(block.Reserve(kBlock, kBlock));
  auto* bytes = static_cast<uint8_t*>(block.data());
  uint8_t* room = bytes;              // 12 MiB of room, 8 of them touched
  uint8_t* untouched = bytes + 16 * kMiB;  // 4 MiB never touched
  uint8_t* kept = bytes + 24 * kMiB;       // 2 MiB touched, beside them
  std::memset(room, 7, 8 * kMiB);
  std::memset(kept, 9, 2 * kMiB);
  ASSERT_EQ(ResidentPages(untouched, 4 * kMiB), 0u);
  ExchangeTouchedPages(untouched, 4 * kMiB, room, 12 * kMiB);
  EXPECT_EQ(ResidentPages(untouched, 4 * kMiB), 1024u) << "the block's pages took touched memory";
  EXPECT_EQ(ResidentPages(room, 4 * kMiB), 1024u) << "the room's near part keeps its memory";
  EXPECT_EQ(ResidentPages(room + 4 * kMiB, 4 * kMiB), 0u) << "the room's far touched part gave its pages";
  EXPECT_EQ(kept[0] + kept[2 * kMiB - 1], 18) << "bytes outside both ranges are kept";
  untouched[0] = 1;
  room[8 * kMiB - 1] = 1;  // the room is usable memory still
  // Pages already touched are not exchanged; untouched room gives nothing.
  ExchangeTouchedPages(kept, 2 * kMiB, room, 4 * kMiB);
  EXPECT_EQ(kept[0] + kept[2 * kMiB - 1], 18);
  uint8_t* fresh = bytes + 28 * kMiB;
  ExchangeTouchedPages(fresh, 2 * kMiB, room + 4 * kMiB, 4 * kMiB);
  EXPECT_EQ(ResidentPages(fresh, 2 * kMiB), 0u);
}

}  // namespace
