// The variable heap: first-fit allocation that merges free neighbours on its
// way, moving the heap with the block, variable blocks and their links, and
// the reachability pass that keeps only the globals and persistents.
#include "engine/heap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/context.h"
#include "engine/function.h"

namespace {

uint32_t& HeaderWord(Cell* heap, int64_t cell) { return heap[cell].w[0]; }

void WriteHeader(Cell* heap, int64_t cell, uint32_t word) {
  heap[cell].u = 0;
  heap[cell].w[0] = word;
}

bool IsFree(uint32_t header) { return (header & kHeapInUse) == 0; }

// After a walk took the block at `taken`, having passed free blocks of at
// most `largest` cells (-1: none), each merged with the free ones after it.
// When the walk began at what was passed before, or the block lies beyond
// it, what is passed now ends at the block. A request taken inside what was
// passed before leaves that as it was (the block's rest is smaller still),
// unless the rest could now merge with a free block after it.
void NotePassedBlocks(EngineContext* ctx, bool skipped, int64_t taken, int64_t largest) {
  auto& passed = ctx->heapPassed;
  const auto below = static_cast<int32_t>(largest + 1);
  if (skipped) {
    passed = {static_cast<int32_t>(taken), std::max(passed.below, below)};
    return;
  }
  if (passed.end <= ctx->heapFirstFree || taken >= passed.end) {
    passed = {static_cast<int32_t>(taken), below};
    return;
  }
  const int64_t rest = taken + 1 + (HeaderWord(ctx->heapBase, taken) & kHeapCountMask);
  const int64_t next = rest + 1 + (HeaderWord(ctx->heapBase, rest) & kHeapCountMask);
  if (rest < passed.end && IsFree(HeaderWord(ctx->heapBase, rest)) && next < ctx->heapSize &&
      IsFree(HeaderWord(ctx->heapBase, next)))
    passed.end = 0;
}

}  // namespace

StatusCode FindHeapBlock(EngineContext* ctx, int32_t cells, int32_t* index) {
  if (cells < 0) return kBadArg;
  if (cells == 0) {
    *index = 0;
    return kOk;
  }
  Cell* heap = ctx->heapBase;
  const int64_t end = ctx->heapSize;
  // Every block below the first-free bound is in use, so a walk from the heap
  // start would pass them without merging or taking any: starting at the
  // bound gives the same block and keeps deep recursion linear.
  int64_t at = ctx->heapFirstFree > 0 && ctx->heapFirstFree <= end ? ctx->heapFirstFree : 0;
  int64_t firstFree = -1, largest = -1;
  // The free blocks an earlier walk passed are all smaller than this request
  // and merge with nothing: this walk would pass them again, unchanged.
  const auto passed = ctx->heapPassed;
  const bool skips = passed.end > at && passed.end <= end && cells >= passed.below;
  if (skips) {
    firstFree = at;  // the bound stays where it is: there may be free blocks on the way
    at = passed.end;
  }
  while (at < end) {
    ++ctx->heapBlocksWalked;
    uint32_t& header = HeaderWord(heap, at);
    int64_t size = header & kHeapCountMask;
    if (IsFree(header)) {
      // Swallow free neighbours first, even when this block is already larger
      // than asked: merging is deferred to this walk and nothing else does
      // it. A block of just the size asked for is taken as it is, leaving no
      // remainder; its neighbours wait for a later walk. Calls free and take
      // blocks of one size over and over.
      while (size != cells) {
        const int64_t next = at + 1 + size;
        if (next >= end || !IsFree(HeaderWord(heap, next))) break;
        const int64_t merged = size + 1 + (HeaderWord(heap, next) & kHeapCountMask);
        if (at + 1 + merged > end || merged > kHeapCountMask) break;
        size = merged;
        WriteHeader(heap, at, static_cast<uint32_t>(size));
      }
      if (size >= cells) {
        if (size > cells) WriteHeader(heap, at + 1 + cells, static_cast<uint32_t>(size - cells - 1));
        WriteHeader(heap, at, static_cast<uint32_t>(cells) | kHeapInUse);
        *index = static_cast<int32_t>(at + 1);
        ctx->heapFirstFree = static_cast<int32_t>(firstFree >= 0 ? firstFree : at + 1 + cells);
        NotePassedBlocks(ctx, skips, at, largest);
        return kOk;
      }
      if (firstFree < 0) firstFree = at;
      largest = std::max(largest, size);
    }
    at += 1 + size;
  }
  ctx->heapFirstFree = static_cast<int32_t>(firstFree >= 0 ? firstFree : end);
  ctx->roomAsked = (int64_t{cells} + 1) * int64_t{sizeof(Cell)};
  return kHeapFull;
}

int32_t HeapBlockCells(const EngineContext* ctx, int32_t index) {
  return static_cast<int32_t>(ctx->heapBase[index - 1].w[0] & kHeapCountMask);
}

namespace {

// The cell after the free blocks that follow a block, looking only until it
// reaches want.
int64_t EndOfFreeRunAfter(const EngineContext* ctx, int32_t index, int64_t want) {
  const Cell* heap = ctx->heapBase;
  int64_t next = index + int64_t{heap[index - 1].w[0] & kHeapCountMask};
  while (next < want && next < ctx->heapSize && IsFree(heap[next].w[0])) next += 1 + (heap[next].w[0] & kHeapCountMask);
  return next;
}

}  // namespace

bool HasRoomAfterHeapBlock(const EngineContext* ctx, int32_t index, int32_t cells) {
  return EndOfFreeRunAfter(ctx, index, int64_t{index} + cells) >= int64_t{index} + cells &&
         cells <= static_cast<int32_t>(kHeapCountMask);
}

bool ExtendHeapBlock(EngineContext* ctx, int32_t index, int32_t cells) {
  Cell* heap = ctx->heapBase;
  const int64_t want = int64_t{index} + cells;  // the cell after the grown block
  if (want <= index + int64_t{HeaderWord(heap, index - 1) & kHeapCountMask}) return true;
  // Only look until the free run suffices, so that a failure writes nothing.
  const int64_t next = EndOfFreeRunAfter(ctx, index, want);
  if (next < want || cells > static_cast<int32_t>(kHeapCountMask)) return false;
  if (next > want) WriteHeader(heap, want, static_cast<uint32_t>(next - want - 1));
  HeaderWord(heap, index - 1) = (HeaderWord(heap, index - 1) & ~kHeapCountMask) | static_cast<uint32_t>(cells);
  // The first-free bound must stay on a block header below every free block.
  if (ctx->heapFirstFree >= index && ctx->heapFirstFree < want) ctx->heapFirstFree = static_cast<int32_t>(want);
  return true;
}

int32_t RoomyHeapCells(int64_t cells) {
  return static_cast<int32_t>(cells + std::min<int64_t>(cells / 2, kHeapCountMask - cells));
}

bool GrowHeapBlockInPlace(EngineContext* ctx, int32_t index, int64_t cells) {
  return cells <= HeapBlockCells(ctx, index) || ExtendHeapBlock(ctx, index, RoomyHeapCells(cells)) ||
         ExtendHeapBlock(ctx, index, static_cast<int32_t>(cells));
}

void ShrinkHeapBlock(EngineContext* ctx, int32_t index, int32_t cells) {
  const int32_t had = HeapBlockCells(ctx, index);
  if (cells >= had) return;
  HeaderWord(ctx->heapBase, index - 1) = static_cast<uint32_t>(cells) | kHeapInUse;
  WriteHeader(ctx->heapBase, int64_t{index} + cells, static_cast<uint32_t>(had - cells - 1));
  if (index + cells < ctx->heapFirstFree) ctx->heapFirstFree = index + cells;
  if (index + cells <= ctx->heapPassed.end) ctx->heapPassed.end = 0;
}

void MoveHeapRegion(Cell* oldBase, int32_t usedCells, Cell* newBase, int32_t newSize, BlockMove move) {
  if (usedCells > 0 && oldBase != newBase) {
    const auto bytes = static_cast<size_t>(int64_t{usedCells} * sizeof(Cell));
    if (move != nullptr && newBase > oldBase)
      move(newBase, oldBase, bytes);
    else
      std::memmove(newBase, oldBase, bytes);
  }
  if (newSize > usedCells) WriteHeader(newBase, usedCells, static_cast<uint32_t>(newSize - usedCells - 1));
}

void TakeTouchedPages(EngineContext* ctx, int32_t block, int64_t cells) {
  constexpr uintptr_t kPage = 4096;
  constexpr int64_t kLeastBytes = int64_t{1} << 20;
  if (ctx->pageExchange == nullptr || ctx->growthCheck != 0 || ctx->currentThread != 0 || 8 * cells < kLeastBytes)
    return;
  const auto to = reinterpret_cast<uintptr_t>(ctx->heapBase + block + kVariableHeaderCells);
  const uintptr_t first = (to + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = (to + 8 * static_cast<uintptr_t>(cells)) & ~(kPage - 1);
  // The free room above the top, but for as much again as the value: the
  // next steps' values reuse that.
  const uintptr_t top = reinterpret_cast<uintptr_t>(ctx->dataBase + ctx->dataTop) + 8 * static_cast<uintptr_t>(cells);
  const uintptr_t from = (top + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(ctx->dataBase + ctx->dataCapacity) & ~(kPage - 1);
  if (last <= first || end <= from || static_cast<int64_t>(last - first) < kLeastBytes) return;
  ctx->pageExchange(reinterpret_cast<void*>(first), last - first, reinterpret_cast<void*>(from), end - from);
}

int32_t LinkedValueBlock(EngineContext* ctx, int32_t slot) {
  const Cell* block = ctx->heapBase + slot;
  const int32_t entry = block[kVariableHeaderCells + 1].iw[0];
  if (entry <= 0 || entry >= ctx->entriesInUse) return -1;
  const auto* e = reinterpret_cast<const FunctionStoreEntry*>(FunctionEntryWords(ctx, entry));
  if (e->kind != kEntryVariable || e->position <= 0) return -1;
  return e->position;
}

ValueDescriptor VariableDescriptor(EngineContext* ctx, int32_t block) {
  const Cell* b = ctx->heapBase + block;
  return {b[0].w[0], b[0].iw[1], b[1].iw[0]};
}

void StopOnLentBlockWrite(const char* step) {
  std::fprintf(stderr, "growth check: '%s' wrote into a block lent to a call\n", step);
  std::abort();
}

StatusCode UnshareVariableBlock(EngineContext* ctx, int32_t* word) {
  const int32_t block = *word;
  if (block <= 0 || IsOwnBlock(ctx, block)) return kOk;
  const int64_t cells = kVariableHeaderCells + int64_t{VariableDescriptor(ctx, block).cells};
  int32_t own = 0;
  if (StatusCode st = AllocateHeapBlock(ctx, static_cast<int32_t>(cells), &own); st != kOk) return st;
  std::memcpy(ctx->heapBase + own, ctx->heapBase + block, cells * sizeof(Cell));
  FreeHeapBlock(ctx, block);
  *word = own;
  return kOk;
}

void MarkReachableHeapBlocks(EngineContext* ctx) {
  ctx->frameIndex = -1;
  ForgetScopeFrame(ctx);
  ctx->descLength = 0;
  ctx->dataTop = 0;
  ctx->lastErrorRecord = -1;
  ctx->currentErrorRecord = -1;
  ClearDebuggerState(ctx);
  ctx->breakPending = 0;
  ForgetKeptStacksOfEmptiedHeap(ctx);

  Cell* heap = ctx->heapBase;
  const int64_t end = ctx->heapSize;
  RestartHeapWalks(ctx);
  ValuesChanged(ctx);
  for (int64_t at = 0; at < end; at += 1 + (HeaderWord(heap, at) & kHeapCountMask)) HeaderWord(heap, at) &= ~kHeapMark;
  for (int32_t i = 1; i < ctx->entriesInUse; ++i) {
    const auto* e = reinterpret_cast<const FunctionStoreEntry*>(FunctionEntryWords(ctx, i));
    if (e->kind == kEntryVariable && e->position > 0 && e->position <= end)
      HeaderWord(heap, e->position - 1) |= kHeapMark;
  }
  for (int64_t at = 0; at < end; at += 1 + (HeaderWord(heap, at) & kHeapCountMask))
    if ((HeaderWord(heap, at) & kHeapMark) == 0) HeaderWord(heap, at) &= ~kHeapInUse;
}
