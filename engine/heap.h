// The variable heap and call frames: the first-fit allocator over 8-byte
// cells, the layout of a CallFrame on the descriptor stack, entering and
// leaving frames, unwinding, break polling and the resets.
#pragma once

#include "engine/context.h"
#include "engine/engine.h"
#include "engine/frames.h"
#include "engine/values/room.h"

// ---------------------------------------------------------------------------
// The heap. A block is one header cell (its first word: bits 0-29 the cells
// after it, bit 30 in use, bit 31 mark) followed by its cells; a block is named
// by the index of its first cell after the header, so 0 names no block.

// Forgets what is known of values' layouts (the cached element counts and
// items reached): a relocation, a changed element outside the composites
// kept, the resets.
inline void ValuesChanged(EngineContext* ctx) { ++ctx->valueStamp; }
// A change of one block's value (a stored descriptor, the block freed)
// forgets what is known of that block alone: the store of y in
// `y = c(k)` keeps c's count.
inline void BlockChanged(EngineContext* ctx, int32_t block) {
  if (ctx->counted.block == block) ctx->counted.stamp = 0;
  if (ctx->countedBefore.block == block) ctx->countedBefore.stamp = 0;
  if (ctx->ladder.block == block) ctx->ladder.stamp = 0;
}

// The first-fit walk from the first-free bound (or from what earlier walks
// passed, for a request no smaller than their blocks), merging free
// neighbours on its way: AllocateHeapBlock without its short cut.
[[nodiscard]] StatusCode FindHeapBlock(EngineContext* ctx, int32_t cells, int32_t* index);

// 0 cells gives index 0; otherwise exactly that many cells, or kHeapFull.
[[nodiscard]] inline StatusCode AllocateHeapBlock(EngineContext* ctx, int32_t cells, int32_t* index) {
  // Calls free and take blocks of one size over and over: a free block of
  // just that size at the first-free bound is the one the walk takes first.
  const int32_t at = ctx->heapFirstFree;
  if (!MayTakeHeapBlock(ctx, cells)) {
    ctx->roomAsked = (int64_t{cells} + 1) * int64_t{sizeof(Cell)};
    return kHeapFull;
  }
  if (cells > 0 && cells <= static_cast<int32_t>(kHeapCountMask) && at > 0 && at < ctx->heapSize) {
    Cell& header = ctx->heapBase[at];
    if (header.w[0] == static_cast<uint32_t>(cells)) {
      header.u = 0;
      header.w[0] = static_cast<uint32_t>(cells) | kHeapInUse;
      *index = at + 1;
      ctx->heapFirstFree = at + 1 + cells;
      return kOk;
    }
  }
  return FindHeapBlock(ctx, cells, index);
}
// A large array (plain, boxed, a cell or structure array, a list or a
// structure) passed to a function as its only argument is lent, not copied:
// the callee's slot names the caller's block, and the second word of the
// block's header counts the holders beyond the first. Whoever changes it
// takes a copy of its own first (UnshareVariableBlock); freeing it by one
// holder leaves it to the others.
inline bool IsSharedBlock(const EngineContext* ctx, int32_t index) { return ctx->heapBase[index - 1].w[1] != 0; }
// The one rule of every step that changes a variable's block where it lies
// (the store into the block it has, a write through a reference, the
// appends and indexed stores of the fast paths, the scalar loops, the
// increment): the block is its holder's own. On a lent block a step either
// declines and leaves the work to the general path, which writes a copy, or
// takes its own copy first (UnshareVariableBlock).
inline bool IsOwnBlock(const EngineContext* ctx, int32_t index) { return index > 0 && !IsSharedBlock(ctx, index); }
// Under the growth check a write into a lent block ends the process naming
// the step: a fast path that forgot the rule would change its caller's array.
[[noreturn]] void StopOnLentBlockWrite(const char* step);
inline void CheckOwnBlockWrite(const EngineContext* ctx, int32_t index, const char* step) {
  if (ctx->growthCheck != 0 && index > 0 && IsSharedBlock(ctx, index)) StopOnLentBlockWrite(step);
}
inline void ShareHeapBlock(EngineContext* ctx, int32_t index) { ++ctx->heapBase[index - 1].w[1]; }

// Clears the in-use bit only; neighbours merge at the next allocation. A
// shared block loses one holder instead.
inline void FreeHeapBlock(EngineContext* ctx, int32_t index) {
  if (index <= 0 || index > ctx->heapSize) return;
  BlockChanged(ctx, index);
  if (uint32_t& holders = ctx->heapBase[index - 1].w[1]; holders != 0) {
    --holders;
    return;
  }
  ctx->heapBase[index - 1].w[0] &= ~kHeapInUse;
  if (index - 1 < ctx->heapFirstFree) ctx->heapFirstFree = index - 1;
  // The freed block may be larger than those passed, or merge with one
  // (the last of them with the block they end at).
  if (index - 1 <= ctx->heapPassed.end) ctx->heapPassed.end = 0;
}
// Cells after the header of a block.
int32_t HeapBlockCells(const EngineContext* ctx, int32_t index);
// Grows a block in place to hold cells, taking the free blocks right after
// it; false (nothing changed) when they are too small. The new cells hold
// whatever was there.
bool ExtendHeapBlock(EngineContext* ctx, int32_t index, int32_t cells);
// A growing value's block takes half again the cells it needs (up to the
// largest block), so that growth one element at a time costs amortised
// constant time.
int32_t RoomyHeapCells(int64_t cells);
// A block that is to hold cells: already, or grown in place to the roomy
// size, else to cells exactly; false (nothing changed) when neither fits.
bool GrowHeapBlockInPlace(EngineContext* ctx, int32_t index, int64_t cells);
// Whether ExtendHeapBlock would succeed; changes nothing.
bool HasRoomAfterHeapBlock(const EngineContext* ctx, int32_t index, int32_t cells);
// Cuts a block to its first cells; the rest becomes a free block.
void ShrinkHeapBlock(EngineContext* ctx, int32_t index, int32_t cells);
// Copies the used cells (overlap allowed), through the host's move when it
// gives one, and makes the rest one free block.
void MoveHeapRegion(Cell* oldBase, int32_t usedCells, Cell* newBase, int32_t newSize, BlockMove move = nullptr);

// A variable's block: cell 0 {kind, cells}, cell 1 {columns or subtype}, then
// the data cells. A block of kind kLink names a global or persistent variable:
// the first word of its second data cell is a function-store entry whose
// heap-index word holds the value's block.
constexpr int kVariableHeaderCells = 2;
// The block of the global or persistent that the link block `slot` names; -1
// when it holds nothing.
int32_t LinkedValueBlock(EngineContext* ctx, int32_t slot);
// The block that holds the variable's value, following a link; -1 when the
// slot or the linked global holds nothing. A value of the variable's own, by
// far the most common, is answered without a call.
inline int32_t VariableValueBlock(EngineContext* ctx, int32_t slot) {
  if (slot <= 0) return -1;
  return (ctx->heapBase[slot].w[0] & kLink) == 0 ? slot : LinkedValueBlock(ctx, slot);
}
ValueDescriptor VariableDescriptor(EngineContext* ctx, int32_t block);
// Gives the variable whose block *word names a copy of its own when that
// block is shared; kHeapFull (nothing changed) without room for the copy.
[[nodiscard]] StatusCode UnshareVariableBlock(EngineContext* ctx, int32_t* word);
inline void WriteVariableDescriptor(EngineContext* ctx, int32_t block, const ValueDescriptor& d) {
  BlockChanged(ctx, block);
  Cell* b = ctx->heapBase + block;
  b[0].w[0] = d.kind;
  b[0].iw[1] = d.cells;
  b[1].iw[0] = d.extra;
  b[1].iw[1] = 0;
}

// Before `cells` cells are written into the data of variable block `block`,
// just taken: where the host exchanges pages, the block's pages never
// touched take the memory of pages the data stack touched in its free room
// beyond the value's size above its top (room any push may overwrite, and
// the next steps' values reuse first). Only a large block, outside the
// growth check and interpreter threads.
void TakeTouchedPages(EngineContext* ctx, int32_t block, int64_t cells);

// Frees every block but those of globals and persistents (marked), after
// emptying the stacks and forgetting the frames, error records, breakpoints
// and profiler.
void MarkReachableHeapBlocks(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Breaks. "+onabort" hooks are called as handler(context, user data).

// kSuspended to suspend, kHalted halted, kDebugStop stopped in the debugger.
[[nodiscard]] StatusCode CheckBreakRequest(EngineContext* ctx);
void RunAbortHooks(EngineContext* ctx);
// PollBreak in its two halves: the host's answer alone, which touches no
// value, and what a break asked does (the abort hooks, the debugger's second
// report); true when the code is to stop.
inline bool BreakPollAsks(EngineContext* ctx) {
  return ctx->breakPoll != nullptr && ctx->breakPoll(ctx->breakPollData);
}
bool TakeBreak(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Resets.

// Empty stacks and fresh registers, for a new interpreter thread.
void ResetStackRegisters(EngineContext* ctx);
