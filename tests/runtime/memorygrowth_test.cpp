// Growing the runtime block: which region takes the growth, what the host is
// told, and that every region keeps its contents across the move.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "engine/context.h"
#include "engine/regionroom.h"
#include "engine/relocate.h"
#include "tests/runtime/imagefixture.h"

namespace {

// Descriptor 2 as the host would show it.
struct ErrorCapture {
  std::string text;
  NativeFunctionRecord hooks[2]{};
  explicit ErrorCapture(RuntimeBlock* block) {
    hooks[0].handler = AsNativeHandler(&Capture);
    hooks[0].userData = this;
    std::strncpy(hooks[0].name, "+write", sizeof hooks[0].name - 1);
    hooks[0].minInputs = 1;
    EXPECT_EQ(InstallRuntimeNativeLibrary(block, hooks), kOk);
  }
  [[nodiscard]] static StatusCode Capture(EngineContext*, int32_t descriptor, const char* bytes, int32_t length,
                                          void* self) {
    if (descriptor != kStderrDescriptor) return kBadFileId;
    static_cast<ErrorCapture*>(self)->text.append(bytes, length);
    return kOk;
  }
};

int64_t HostSize(const RuntimeBlock* b) {
  int64_t size = b->codeWordsUsed;
  for (int32_t s : b->regionSize) size += s;
  return size;
}

std::string Expected(int64_t size) {
  char text[80];
  if (size < 1048576)
    std::snprintf(text, sizeof text, "KV memory expanded to %.0f KB\n", static_cast<double>(size) / 1024);
  else
    std::snprintf(text, sizeof text, "KV memory expanded to %.1f MB\n", static_cast<double>(size) / 1048576);
  return text;
}

using Image = std::vector<std::vector<uint8_t>>;

void ClearWord(std::vector<uint8_t>* chunk, size_t at) { std::fill_n(chunk->begin() + at, 4, uint8_t{0}); }

// An image taken after growth against one taken before: a grown name region
// says so in the table's capacity, a grown variable region lengthens the heap
// by a free block behind the old cells and says so in its size and
// heap-length words; everything else must match byte for byte.
void ExpectSameContents(Image after, Image before, StatusCode status) {
  ASSERT_EQ(after.size(), before.size()) << status;
  const size_t names = after.size() - 3, sets = after.size() - 2, heap = after.size() - 1;
  for (Image* image : {&after, &before}) {
    ClearWord(&(*image)[0], 24);     // heap cells
    ClearWord(&(*image)[names], 0);  // rows the region holds
    ClearWord(&(*image)[sets], 0);   // the region's size
    ClearWord(&(*image)[sets], 16);  // heap length
  }
  ASSERT_GE(after[heap].size(), before[heap].size()) << status;
  after[heap].resize(before[heap].size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i]) << status << " chunk " << i;
}

// A growth for a full display list gives the store region alone half its size again
// or, when more is lacking, what it lacks: never half the whole block.
TEST(MemoryGrowth, PlotOverflowGivesRegionOneWhatItLacksAndAtLeastHalfAgain) {
  struct Case {
    int64_t bytes;
    int64_t lacking;
    int64_t gain;  // the store region's
    const char* message;
  };
  const Case kCases[] = {{8290304, 0, 1554432, "KV memory expanded to 9.4 MB\n"},
                         {8290304, 5000000, 5001216, "KV memory expanded to 12.7 MB\n"},
                         {int64_t{64} << 10, 0, 12288, "KV memory expanded to 75 KB\n"}};
  for (const Case& c : kCases) {
    GrowingRuntime rt(c.bytes);
    ErrorCapture errors(rt.block);
    int32_t before[kRuntimeRegionCount];
    std::memcpy(before, rt.block->regionSize, sizeof before);
    ASSERT_TRUE(ExpandRuntimeMemory(&rt.block, kPlotOverflow, c.lacking));
    EXPECT_EQ(rt.block->regionSize[kStoreRegion], before[kStoreRegion] + c.gain);
    for (int i : {kEngineRegion, kCodeWordsRegion, kNameTableRegion, kVariableStoreRegion})
      EXPECT_EQ(rt.block->regionSize[i], before[i]) << i;
    int64_t regions = 0;
    for (int32_t s : before) regions += s;
    EXPECT_EQ(errors.text, Expected(kRuntimeHeaderBytes + regions + c.gain));
    EXPECT_EQ(errors.text, c.message);
    EXPECT_LE(kRuntimeHeaderBytes + regions + c.gain, 8 * static_cast<int64_t>(rt.memory.size()))
        << "the regions fit the block";
  }
}

// A step of the language short of data-stack room grows the engine by what
// the step asked for beyond the free room, not the block by half.
TEST(MemoryGrowth, AStackShortOfRoomGrowsByWhatTheStepLacks) {
  GrowingRuntime rt(int64_t{64} << 20, int64_t{256} << 20);
  const int64_t block = HostSize(rt.block);
  ASSERT_EQ(RunCommand(rt.ctx(), "ones(1, 4e6);"), kDataStackFull);
  ASSERT_TRUE(ExpandRuntimeMemory(&rt.block, kDataStackFull));
  EXPECT_GE(GetEngineRegionRoom(rt.ctx(), kDataStackFull).bytes, 32000000) << "the 32 MB value fits";
  EXPECT_LT(HostSize(rt.block) - block, 30000000) << "what the stack had counts";
  // Kept as ans, the value then asks the heap for room of its own.
  EXPECT_NE(RunCommand(rt.ctx(), "ones(1, 4e6);"), kDataStackFull);
}

TEST(MemoryGrowth, RefusalAtTheHostsMaximum) {
  GrowingRuntime rt(int64_t{256} << 10, int64_t{256} << 10);
  SetMemoryGrowthCallback(rt.block, &GrowingRuntime::Grow, &rt);
  int32_t before[kRuntimeRegionCount];
  std::memcpy(before, rt.block->regionSize, sizeof before);
  EXPECT_FALSE(ExpandRuntimeMemory(&rt.block, kPlotOverflow));
  EXPECT_EQ(std::memcmp(before, rt.block->regionSize, sizeof before), 0);
  EXPECT_EQ(RunCommand(rt.ctx(), "x = 2 + 3;"), kOk) << "the engine works after the refusal";
  SetMemoryGrowthCallback(rt.block, nullptr, nullptr);
  EXPECT_FALSE(ExpandRuntimeMemory(&rt.block, kPlotOverflow)) << "no callback";
}

// A new size within the last region step of the old one rounds down to the
// same regions: that is no growth, or a caller would repeat its work for ever.
TEST(MemoryGrowth, ASizeThatGrowsNoRegionIsRefused) {
  GrowingRuntime rt(int64_t{1} << 20);
  int32_t before[kRuntimeRegionCount];
  std::memcpy(before, rt.block->regionSize, sizeof before);
  for (StatusCode status : {kDataStackFull, kPlotOverflow, kVarTooLargeForUndo, kExhaustedRsrc}) {
    // As ExpandRuntimeMemory does before it asks the host.
    PrepareRuntimeForMove(rt.block);
    EXPECT_FALSE(RepartitionRuntime(rt.block, HostSize(rt.block) + 1000, status)) << status;
    EXPECT_EQ(std::memcmp(before, rt.block->regionSize, sizeof before), 0) << status;
  }
  EXPECT_EQ(RunCommand(rt.ctx(), "x = 2 + 3;"), kOk);
}

TEST(MemoryGrowth, EveryRegionHoldsWhatItHeldAndNoneShrinks) {
  struct Case {
    StatusCode status;
    int grows;  // the region taking the growth, -1 all by the creation shares
  };
  const Case kCases[] = {{kDataStackFull, 0},      {kPlotOverflow, 1},   {kNotEnoughMemForKVFile, 2},
                         {kVarTooLargeForUndo, 4}, {kExhaustedRsrc, -1}, {kNoMoreNameSlot, -1}};
  for (const Case& c : kCases) {
    GrowingRuntime rt(int64_t{1} << 20);
    BuildDemoApplication(rt.block);
    const auto image = WriteApplicationImageChunks(rt.block);
    int32_t before[kRuntimeRegionCount];
    std::memcpy(before, rt.block->regionSize, sizeof before);
    const size_t records = size_t{kInstanceRecordBytes} * size_t(rt.block->instanceCount);
    const std::vector<uint8_t> recordBytes(
        RuntimeRegion(rt.block, kStoreRegion) + rt.block->regionSize[kStoreRegion] - records,
        RuntimeRegion(rt.block, kStoreRegion) + rt.block->regionSize[kStoreRegion]);
    ASSERT_TRUE(ExpandRuntimeMemory(&rt.block, c.status)) << c.status;
    for (int i = 0; i < 5; ++i) {
      EXPECT_GE(rt.block->regionSize[i], before[i]) << c.status << " region " << i;
      if (c.grows >= 0 && i != c.grows) {
        EXPECT_EQ(rt.block->regionSize[i], before[i]) << c.status << " " << i;
      }
    }
    // The engine, the store, the code words, the names and the variables.
    ExpectSameContents(WriteApplicationImageChunks(rt.block), image, c.status);
    EXPECT_EQ(std::memcmp(RuntimeRegion(rt.block, kStoreRegion) + rt.block->regionSize[kStoreRegion] - records,
                          recordBytes.data(), records),
              0);
    EXPECT_EQ(CheckVariableStore(RuntimeVariableStore(rt.block), rt.block->regionSize[kVariableStoreRegion]), kOk);
    EXPECT_TRUE(CheckBlockStore(RuntimeBlockStore(rt.block), BlockStoreDoubles(rt.block, rt.block->instanceCount)));
    EXPECT_EQ(RunCommand(rt.ctx(), "y = px * 4;"), kOk) << c.status;
  }
}

// A host that grows the block where it lies, within a room reserved at
// once: a place kept across a growth still points into the block.
struct InPlaceHost {
  std::vector<uint64_t> room;
  static bool Grow(RuntimeBlock**, int64_t* size, void* data) {
    auto* host = static_cast<InPlaceHost*>(data);
    const auto most = static_cast<int64_t>(8 * host->room.size());
    *size = std::min(*size, most);
    return true;
  }
};

// The free room of every region: the engine's four, then the store's behind
// its last block, the code words', the name table's, the variable store's
// set area and its heap's length.
constexpr int kRooms = 9;
std::array<int64_t, kRooms> FreeRoomOf(RuntimeBlock* b) {
  const EngineContext* ctx = RuntimeEngine(b);
  const VariableStoreExtent v = GetVariableStoreExtent(RuntimeVariableStore(b));
  return {int64_t{ctx->dataCapacity} - ctx->dataTop,
          int64_t{ctx->descCapacity} - ctx->descLength,
          int64_t{ctx->heapSize} - HeapCellsInUse(ctx),
          int64_t{ctx->codeSize} - ctx->codeTop + ctx->symbolBytes,
          int64_t{BlockStoreDoubles(b, b->instanceCount)} - BlockStoreDoublesHeld(RuntimeBlockStore(b)),
          int64_t{b->regionSize[kCodeWordsRegion]} - 4 * int64_t{b->codeWordsUsed},
          b->regionSize[kNameTableRegion] - NameTableBytesInUse(RuntimeNameTable(b)),
          v.heapFrom - v.setBytes,
          v.heapBytes};
}

// Under the growth check a growth for any status leaves no region less free
// room than it had, while the engine's data stack holds a large value; a
// status that names no one region gives each its share, so that the one
// that ran short gains room too. The room the runtime's regions left reads
// as the pattern: a place kept across the growth into the name table's rows
// or the variable store's sets finds it there.
TEST(MemoryGrowth, UnderTheGrowthCheckNoRegionHasLessRoomAndTheRoomLeftReadsThePattern) {
  struct Case {
    StatusCode status;
    int gains;  // the room that must grow, -1 none in particular
  };
  const Case kCases[] = {{kDataStackFull, 0},      {kHeapFull, 2},      {kCodeOverflow, 3},
                         {kDescStackFull, 1},      {kPlotOverflow, 4},  {kNotEnoughMemForKVFile, 5},
                         {kVarTooLargeForUndo, 8}, {kExhaustedRsrc, 4}, {kNoMoreNameSlot, 6},
                         {kTooManyVarInUndoBuf, 7}};
  InPlaceHost host;
  host.room.resize(size_t{64} << 17);
  RuntimeBlock* block = nullptr;
  ASSERT_EQ(CreateRuntime(&block, host.room.data(), int64_t{1} << 20, 0, 1), kOk);
  ASSERT_EQ(InstallCoreLibrary(RuntimeEngine(block), GetCoreLibraryTable()), kOk);
  SetMemoryGrowthCallback(block, &InPlaceHost::Grow, &host);
  BuildDemoApplication(block);
  ASSERT_TRUE(SetGrowthCheck(RuntimeEngine(block), "every"));
  // A value larger than a growth's step: the data stack must move past it.
  double* re = nullptr;
  ASSERT_EQ(PushDoubleMatrix(RuntimeEngine(block), 1, 2000, &re, nullptr), kOk);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    const std::array<int64_t, kRooms> before = FreeRoomOf(block);
    uint8_t* names = RuntimeRegion(block, kNameTableRegion);
    uint8_t* vars = RuntimeRegion(block, kVariableStoreRegion);
    const HeldBytes kept[] = {{names, names + NameTableBytesInUse(RuntimeNameTable(block))},
                              {vars, vars + GetVariableStoreExtent(RuntimeVariableStore(block)).setBytes}};
    ASSERT_TRUE(ExpandRuntimeMemory(&block, c.status));
    const std::array<int64_t, kRooms> after = FreeRoomOf(block);
    for (int k = 0; k < kRooms; ++k) EXPECT_GE(after[k], before[k]) << "room " << k;
    if (c.gains >= 0) {
      EXPECT_GT(after[c.gains], before[c.gains]) << "room " << c.gains;
    }
    for (const HeldBytes& place : kept) EXPECT_TRUE(HoldsGrowthCheckPattern(place.from, place.to));
  }
  ASSERT_EQ(DropArgsUnderResults(RuntimeEngine(block), 0, 1), kOk);
  EXPECT_EQ(CheckVariableStore(RuntimeVariableStore(block), block->regionSize[kVariableStoreRegion]), kOk);
  EXPECT_TRUE(CheckBlockStore(RuntimeBlockStore(block), BlockStoreDoubles(block, block->instanceCount)));
  EXPECT_EQ(RunCommand(RuntimeEngine(block), "y = px * 4;"), kOk);
}

// The host's room for a growth, full of bytes the block never wrote.
bool GrowIntoNoise(RuntimeBlock** block, int64_t* size, void* data) {
  auto* host = static_cast<GrowingRuntime*>(data);
  const size_t have = 8 * host->memory.size();
  if (!GrowingRuntime::Grow(block, size, data)) return false;
  auto* bytes = reinterpret_cast<uint8_t*>(host->memory.data());
  std::fill(bytes + have, bytes + 8 * host->memory.size(), uint8_t{0x5A});
  return true;
}

// A growth moves what the variables hold, not their room: the free cells
// behind the last value, where they lie past the old block's end, keep the
// host's bytes. A host that reserves its block leaves those pages untouched,
// and a block grown this way costs what one as large from the start does.
TEST(MemoryGrowth, TheVariablesRoomMovesUnwritten) {
  GrowingRuntime rt(int64_t{1} << 20);
  BuildDemoApplication(rt.block);
  SetMemoryGrowthCallback(rt.block, &GrowIntoNoise, &rt);
  const int64_t have = 8 * static_cast<int64_t>(rt.memory.size());
  ASSERT_TRUE(ExpandRuntimeMemory(&rt.block, kDataStackFull));
  const uint8_t* vars = RuntimeRegion(rt.block, kVariableStoreRegion);
  int32_t length = 0, start = 0;
  std::memcpy(&length, vars + 16, 4);
  std::memcpy(&start, vars + 20, 4);
  // Heap blocks {reference count, cells}: the free ones behind the last in use.
  int64_t tail = 0;
  for (int64_t at = 0; at < length;) {
    int32_t header[2];
    std::memcpy(header, vars + 8 * (start + at), 8);
    at += int64_t{header[1]} + 1;
    if (header[0] > 0) tail = at;
  }
  // The free blocks' headers move, their cells do not.
  const int64_t heap = vars - reinterpret_cast<const uint8_t*>(rt.block) + 8 * int64_t{start};
  int64_t past = 0, untouched = 0;
  for (int64_t at = std::max(tail, (have - heap + 7) / 8); at < length; ++at) {
    uint64_t cell = 0;
    std::memcpy(&cell, vars + 8 * (start + at), 8);
    ++past;
    untouched += cell == 0x5A5A5A5A5A5A5A5Au;
  }
  ASSERT_GT(past, 1000) << "the heap's room reaches past the old end";
  EXPECT_GE(untouched, past - 1) << "of the room's cells past the old end";
  EXPECT_EQ(CheckVariableStore(RuntimeVariableStore(rt.block), rt.block->regionSize[kVariableStoreRegion]), kOk);
  EXPECT_EQ(RunCommand(rt.ctx(), "y = px * 4;"), kOk);
}

void CountCall(EngineContext*, void* calls) { ++*static_cast<int*>(calls); }

TEST(MemoryGrowth, CallQueuedBeforeGrowthReachesTheMovedBlock) {
  GrowingRuntime rt(int64_t{64} << 10);
  PendingCallAccess access{};
  GetPendingCallAccess(rt.ctx(), &access);
  const RuntimeBlock* old = rt.block;
  ASSERT_TRUE(ExpandRuntimeMemory(&rt.block, kPlotOverflow));
  ASSERT_NE(rt.block, old) << "the host moved the block";
  int calls = 0;
  ASSERT_TRUE(PostPendingCall(access, &CountCall, &calls));
  EXPECT_EQ(RunCommand(rt.ctx(), "x = 1; y = x + 1;"), kOk);
  EXPECT_EQ(calls, 1) << "the call ran in the engine at the block's new address";
}

TEST(MemoryGrowth, GrowAndRetrySet) {
  for (StatusCode st : {kDescStackFull, kDescStackFullToo, kDataStackFull, kDataStackFullToo, kHeapFull, kCodeOverflow,
                        kCompOutOfMemory, kTooManyUserFun, kExhaustedRsrc, kPlotOverflow, kNoMoreNameSlot,
                        kNotEnoughMemForKVFile, kTooManyVarInUndoBuf, kVarTooLargeForUndo})
    EXPECT_TRUE(IsGrowAndRetryStatus(st)) << st;
  for (StatusCode st : {kOk, kSymbTableTooLarge, kOutOfMem, kTooManyNestedSubexpr, kInitError, kTooSmallNameBuf,
                        kNotEnoughMemForKV, kTooSmallUndoBuf, kCircularMake})
    EXPECT_FALSE(IsGrowAndRetryStatus(st)) << st;
}

}  // namespace
