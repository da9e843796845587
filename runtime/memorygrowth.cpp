// Growing the runtime block: the host reallocates it, the region that ran
// short takes the whole growth, and every region's contents move to their new
// places, the highest first, so nothing is overwritten before it has moved.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/regionroom.h"
#include "runtime/runtime.h"

namespace {

constexpr StatusCode kEngineRoomCodes[] = {kDescStackFull, kDescStackFullToo, kDataStackFull,   kDataStackFullToo,
                                           kHeapFull,      kCodeOverflow,     kCompOutOfMemory, kTooManyUserFun};
constexpr StatusCode kRuntimeRoomCodes[] = {kExhaustedRsrc,         kPlotOverflow,        kNoMoreNameSlot,
                                            kNotEnoughMemForKVFile, kTooManyVarInUndoBuf, kVarTooLargeForUndo};

// What the host is told the block holds: the regions and the code words in use.
int64_t RuntimeSizeForHost(const RuntimeBlock* block) {
  int64_t size = block->codeWordsUsed;
  for (int32_t s : block->regionSize) size += s;
  return size;
}

// GrowingRegion's answer for a status that names no one region: all of them
// anew by the creation shares.
constexpr int kEveryRegion = -1;

// The region that takes the growth: a RuntimeRegionIndex or kEveryRegion.
int GrowingRegion(StatusCode status) {
  if (!IsRuntimeStatus(status)) return kEngineRegion;
  if (status == kPlotOverflow) return kStoreRegion;
  if (status == kNotEnoughMemForKVFile) return kCodeWordsRegion;
  if (status == kVarTooLargeForUndo) return kVariableStoreRegion;
  return kEveryRegion;
}

// A region's sizes are multiples of this; the regions together are one too.
constexpr int64_t kRegionStep = 2048;

// The creation shares of t bytes, a multiple of the step: each a multiple of
// 64, so that every region keeps 8-byte alignment.
void Partition(int64_t t, int64_t* sizes) {
  sizes[kEngineRegion] = 3 * (t >> 3);
  sizes[kStoreRegion] = 3 * (t >> 3);
  sizes[kCodeWordsRegion] = t >> 5;
  sizes[kNameTableRegion] = t >> 5;
  sizes[kVariableStoreRegion] =
      t - sizes[kEngineRegion] - sizes[kStoreRegion] - sizes[kCodeWordsRegion] - sizes[kNameTableRegion];
}

bool NewSizes(const RuntimeBlock* block, int64_t newSize, StatusCode status, int64_t* sizes) {
  if (newSize <= RuntimeSizeForHost(block)) return false;
  // The header keeps its reserve in front of the regions: counting less for
  // it would place the last region's end past the block.
  const int64_t t = (newSize - kRuntimeHeaderBytes) & ~(kRegionStep - 1);
  if (t <= 0 || t > INT32_MAX) return false;
  EngineContext* ctx = RuntimeEngine(const_cast<RuntimeBlock*>(block));
  const bool check = IsGrowthCheckOn(ctx);
  const int region = GrowingRegion(status);
  if (region == kEveryRegion && check) {
    // Under the growth check the block grows by little: shares anew would
    // shrink a region, so each region gains its share of the growth.
    int64_t regions = 0;
    for (int32_t s : block->regionSize) regions += s;
    int64_t shares[kRuntimeRegionCount];
    Partition(t - regions, shares);
    for (int i = 0; i < kRuntimeRegionCount; ++i) sizes[i] = block->regionSize[i] + shares[i];
  } else if (region == kEveryRegion) {
    Partition(t, sizes);
  } else {
    int64_t others = 0;
    for (int i = 0; i < kRuntimeRegionCount; ++i) {
      sizes[i] = block->regionSize[i];
      if (i != region) others += sizes[i];
    }
    sizes[region] = t - others;
    // Under the growth check the engine grows a step as well, so that every
    // region behind it moves, and by what its own moves take.
    const int64_t engine = (kRegionStep + GrowthCheckBytes(ctx) + kRegionStep - 1) / kRegionStep * kRegionStep;
    if (region != kEngineRegion && check && sizes[region] - engine >= block->regionSize[region]) {
      sizes[region] -= engine;
      sizes[kEngineRegion] += engine;
    }
  }
  // A block a little larger than its regions may round down to the same
  // regions: no growth, which a caller repeating its work must hear of, or
  // it would repeat it for ever.
  bool grows = false;
  for (int i = 0; i < kRuntimeRegionCount; ++i) {
    if (sizes[i] < block->regionSize[i]) return false;
    grows |= sizes[i] > block->regionSize[i];
  }
  return grows;
}

// What the runtime's regions hold, in order of address: the store's blocks
// and its instance records, the code words in use, the name table's rows,
// the variable store's sets and heap. A heap that grew holds no more than
// heapBytes: its cells before and the header of the free block behind them.
constexpr int kHeldRanges = 6;
void HeldByRegions(RuntimeBlock* block, int64_t heapBytes, HeldBytes* held) {
  uint8_t* store = RuntimeRegion(block, kStoreRegion);
  uint8_t* storeEnd = store + block->regionSize[kStoreRegion];
  held[0] = {store, store + 8 * int64_t{BlockStoreDoublesHeld(RuntimeBlockStore(block))}};
  held[1] = {storeEnd - int64_t{kInstanceRecordBytes} * block->instanceCount, storeEnd};
  uint8_t* code = RuntimeRegion(block, kCodeWordsRegion);
  held[2] = {code, code + 4 * int64_t{block->codeWordsUsed}};
  uint8_t* names = RuntimeRegion(block, kNameTableRegion);
  held[3] = {names, names + NameTableBytesInUse(RuntimeNameTable(block))};
  uint8_t* vars = RuntimeRegion(block, kVariableStoreRegion);
  const VariableStoreExtent v = GetVariableStoreExtent(RuntimeVariableStore(block));
  held[4] = {vars, vars + v.setBytes};
  held[5] = {vars + v.heapFrom, vars + v.heapFrom + std::min(v.heapBytes, heapBytes)};
}

void WriteExpansionMessage(EngineContext* ctx, int64_t size) {
  char text[80];
  const double bytes = static_cast<double>(size);
  const int n = size < 1048576 ? std::snprintf(text, sizeof text, "KV memory expanded to %.0f KB", bytes / 1024.0)
                               : std::snprintf(text, sizeof text, "KV memory expanded to %.1f MB", bytes / 1048576.0);
  if (n <= 0) return;
  (void)WriteGrowthNote(ctx, text, n < static_cast<int>(sizeof text) ? n : static_cast<int>(sizeof text) - 1);
}

}  // namespace

int64_t WantedRuntimeSize(RuntimeBlock* block, StatusCode status, int64_t lacking) {
  int64_t regions = 0;
  for (int32_t s : block->regionSize) regions += s;
  const int region = GrowingRegion(status);
  int64_t regionBytes = regions;
  if (region == kEngineRegion) {
    // The engine's own regions: the growth goes to the one that ran short,
    // and the engine knows what the operation asked of it. Other engine
    // statuses lay the engine out afresh, every part of it larger.
    // A step that did not say what it asked for (the compiler's) may need
    // far more than half its region: the whole block grows by half, as
    // small steps would fail the same way again and again.
    const EngineRegionRoom room = GetEngineRegionRoom(RuntimeEngine(block), status);
    if (room.bytes > 0 && std::max(lacking, room.lacking) > 0) {
      regionBytes = room.bytes;
      lacking = std::max(lacking, room.lacking);
    }
  } else if (region != kEveryRegion) {
    regionBytes = block->regionSize[region];
  }
  // Half the region at the least, so that a value grown an element at a
  // time grows the block a few times, not at every element; the whole block
  // by half for a status that names no region.
  int64_t growth = std::max(lacking, regionBytes / 2);
  // The growth check grows the block often: by what the step lacks, what
  // the check's own moves of the engine's regions take and two steps (one
  // for the engine, so that every region behind it moves).
  if (IsGrowthCheckOn(RuntimeEngine(block)))
    growth = std::max<int64_t>(lacking, 0) + GrowthCheckBytes(RuntimeEngine(block)) + 3 * kRegionStep;
  growth = (growth + kRegionStep - 1) / kRegionStep * kRegionStep;
  return kRuntimeHeaderBytes + regions + growth;
}

bool IsGrowAndRetryStatus(StatusCode status) {
  for (StatusCode c : kEngineRoomCodes)
    if (status == c) return true;
  for (StatusCode c : kRuntimeRoomCodes)
    if (status == c) return true;
  return false;
}

bool RepartitionRuntime(RuntimeBlock* block, int64_t newSize, StatusCode status) {
  int64_t sizes[kRuntimeRegionCount];
  const bool grows = newSize > 0 && NewSizes(block, newSize, status, sizes);
  EngineContext* ctx = RuntimeEngine(block);
  block->callContext.block = block;
  if (!grows) {
    RelocateEngineContext(ctx, 0, status);
    SetNativeDefaultUserData(ctx, &block->callContext);
    return false;
  }

  // Under the growth check the room the regions leave reads as the pattern,
  // as the engine's does.
  const bool check = IsGrowthCheckOn(ctx);
  HeldBytes before[kHeldRanges]{};
  int64_t heapBytes = 0;
  if (check) {
    HeldByRegions(block, INT64_MAX, before);
    heapBytes = GetVariableStoreExtent(RuntimeVariableStore(block)).heapBytes + 8;
  }

  uint8_t* oldStart[kRuntimeRegionCount];
  uint8_t* newStart[kRuntimeRegionCount];
  int64_t at = kRuntimeHeaderBytes;
  for (int i = 0; i < kRuntimeRegionCount; ++i) {
    oldStart[i] = RuntimeRegion(block, i);
    newStart[i] = reinterpret_cast<uint8_t*>(block) + at;
    at += sizes[i];
  }
  // Every new start is at or above the old one: the highest region moves first.
  // Each region moves what it holds, not its room: the room's pages, never
  // touched, stay so.
  constexpr int kVars = kVariableStoreRegion, kNames = kNameTableRegion, kCode = kCodeWordsRegion,
                kStore = kStoreRegion;
  (void)MoveVariableStore(reinterpret_cast<VariableStore*>(oldStart[kVars]), newStart[kVars], sizes[kVars]);
  (void)MoveNameTable(reinterpret_cast<NameTable*>(oldStart[kNames]), newStart[kNames], sizes[kNames]);
  std::memmove(newStart[kCode], oldStart[kCode], 4 * static_cast<size_t>(block->codeWordsUsed));
  MoveInstanceRecords(newStart[kStore] + sizes[kStore], oldStart[kStore] + block->regionSize[kStore],
                      block->instanceCount);
  const auto doubles = static_cast<int32_t>((sizes[kStore] - int64_t{kInstanceRecordBytes} * block->instanceCount) / 8);
  (void)MoveBlockStore(reinterpret_cast<double*>(oldStart[kStore]), reinterpret_cast<double*>(newStart[kStore]),
                       doubles);

  const bool engineGrows = sizes[kEngineRegion] > block->regionSize[kEngineRegion];
  for (int i = 0; i < kRuntimeRegionCount; ++i) block->regionSize[i] = static_cast<int32_t>(sizes[i]);
  if (check) {
    // Before the engine moves: what it holds in its grown region it writes
    // over the pattern.
    HeldBytes after[kHeldRanges];
    HeldByRegions(block, heapBytes, after);
    FillRoomLeftByGrowth(before, kHeldRanges, after, kHeldRanges);
  }
  // An engine that keeps its size keeps its layout too.
  RelocateEngineContext(ctx, engineGrows ? sizes[kEngineRegion] : 0, status);
  SetNativeDefaultUserData(ctx, &block->callContext);
  return true;
}

namespace {

// The engine's offer of a growth under a running step: the block keeps its
// place, so the step's engine and its pointers stay where they are. A block
// that cannot grow is out of memory: the step fails with the size it asked
// for, the one failure a larger block would not cure.
BlockGrowth GrowUnderEngine(EngineContext*, StatusCode st, int64_t, void* data) {
  // What the step asked for the runtime reads from the engine itself.
  return GrowInPlaceForRetry(static_cast<RuntimeBlock*>(data), st) ? BlockGrowth::kGrown : BlockGrowth::kOutOfMemory;
}

}  // namespace

void SetMemoryGrowthInPlace(RuntimeBlock* block, bool inPlace) {
  block->growsInPlace = inPlace ? 1 : 0;
  SetBlockGrowthCallback(RuntimeEngine(block), inPlace ? &GrowUnderEngine : nullptr, inPlace ? block : nullptr);
}

bool GrowInPlaceForRetry(RuntimeBlock* block, StatusCode status, int64_t lacking) {
  if (block->growsInPlace == 0) return false;
  RuntimeBlock* b = block;
  const bool grew = GrowForRetry(&b, status, lacking);
  // A host that moved the block after all left every pointer into it stale.
  if (b != block) std::abort();
  return grew;
}

bool GrowForFullList(RuntimeBlock* block, StatusCode status, int32_t used, int64_t lacking) {
  if (status != kPlotOverflow || block->growsInPlace == 0 || block->currentList.key < 0) return false;
  block->currentList.used = used;
  return GrowInPlaceForRetry(block, kPlotOverflow, lacking);
}

bool ExpandRuntimeMemory(RuntimeBlock** pp, StatusCode status, int64_t lacking) {
  RuntimeBlock* block = *pp;
  if (block->memoryGrowth == nullptr) return false;
  // Asked before the engine's pointers turn into offsets: it reads them.
  int64_t size = WantedRuntimeSize(block, status, lacking);
  PrepareRuntimeForMove(block);
  const MemoryGrowthCallback grow = block->memoryGrowth;
  void* data = block->memoryGrowthData;
  const bool grew = grow(&block, &size, data);
  *pp = block;
  const bool ok = RepartitionRuntime(block, grew ? size : 0, status);
  if (ok) WriteExpansionMessage(RuntimeEngine(block), size);
  return ok;
}
