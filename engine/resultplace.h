// Where a step that makes a large value puts it (see ResultPlace).
#pragma once

#include <cstdint>

#include "engine/bytecode.h"
#include "engine/context.h"
#include "engine/frames.h"
#include "engine/heap.h"
#include "engine/values/valuestack.h"
#include "engine/variableaccess.h"

// Where a step's large result goes. When the next instruction stores it
// into a variable of this scope that holds a value of its own or none, and
// not the variable read, the result is written straight into that
// variable's block, as StoreVar would keep or take it: the store's copy from
// the stack, as large as the result, is never made, and the result lands in
// memory the heap has touched before rather than in fresh stack pages. Else,
// or when the heap has no block for it, it is pushed as before.
class ResultPlace {
 public:
  // next: the instruction after the step; read: the block the step reads.
  ResultPlace(ScopeSlots scope, const int16_t* next, int32_t read) : scope_(scope), next_(next), read_(read) {}
  // Takes the place of a real double result of `cells` cells, `extra` the
  // columns; false (nothing changed) when it was not had.
  bool Take(EngineContext* ctx, int64_t cells, int32_t extra) {
    return Take(ctx, {0, static_cast<int32_t>(cells), extra});
  }
  // The same for a value of any kind d describes.
  bool Take(EngineContext* ctx, const ValueDescriptor& d) {
    if (next_[0] == static_cast<int16_t>(Op::StoreVar) && IntoVariable(ctx, scope_.At(next_[1]), d)) {
      words_ = 2;
      return true;
    }
    Cell* top = nullptr;
    if (PushValue(ctx, d.kind, d.cells, d.extra, d.kind == 0 ? Room::kAll : Room::kStrict, &top) != kOk) return false;
    cells_ = top;
    return true;
  }
  // A result whose size is known only once it is written, at most d's: in
  // a block of its own, never the variable's, so that a step that gives up
  // part way (Drop) leaves the variable's value whole; Cut then trims it
  // to the cells written.
  bool TakeAtMost(EngineContext* ctx, const ValueDescriptor& d) {
    fresh_ = true;
    return Take(ctx, d);
  }
  void Drop(EngineContext* ctx) {
    if (slot_ == nullptr) {
      PopValue(ctx);
      return;
    }
    FreeHeapBlock(ctx, block_);
    slot_ = nullptr, block_ = 0, words_ = 0;
  }
  void Cut(EngineContext* ctx, int32_t cells) {
    if (slot_ == nullptr) {
      ValueDescriptor& top = *DescriptorAt(ctx, 0);
      ctx->dataTop -= top.cells - cells;
      top.cells = cells;
      return;
    }
    ValueDescriptor d = VariableDescriptor(ctx, block_);
    d.cells = cells;
    WriteVariableDescriptor(ctx, block_, d);
    ShrinkHeapBlock(ctx, block_, kVariableHeaderCells + cells);
  }
  double* data() const { return &cells_->f; }
  Cell* cells() const { return cells_; }
  // The variable's block the result went to; 0 on the stack.
  int32_t block() const { return block_; }
  // Once the result is written: the variable takes a fresh block and lets
  // its old one go. The words of the store taken with the step.
  int Finish(EngineContext* ctx) {
    if (slot_ != nullptr && *slot_ != block_) {
      FreeHeapBlock(ctx, *slot_);
      *slot_ = block_;
    }
    return words_;
  }

 private:
  bool IntoVariable(EngineContext* ctx, int32_t* slot, const ValueDescriptor& d) {
    if (slot == nullptr || *slot == read_ || (*slot > 0 && (!HoldsOwnValue(ctx, *slot) || !IsOwnBlock(ctx, *slot))))
      return false;
    const int64_t need = kVariableHeaderCells + int64_t{d.cells};
    if (need > kHeapCountMask) return false;
    int32_t block = *slot;
    // StoreVar's rule: a block the value fills at least half of is kept.
    const int64_t room = block > 0 ? HeapBlockCells(ctx, block) : 0;
    if (fresh_ || need > room || 2 * need < room) {
      // A choice of way: a heap without the block leaves the result to the
      // stack and the store, whose own checks tell the shortage.
      const int64_t asked = ctx->roomAsked;
      const StatusCode st = FindHeapBlock(ctx, static_cast<int32_t>(need), &block);
      ctx->roomAsked = asked;
      if (st != kOk) return false;
      TakeTouchedPages(ctx, block, d.cells);
    }
    CheckOwnBlockWrite(ctx, block, "StoreVar");
    WriteVariableDescriptor(ctx, block, d);
    slot_ = slot;
    block_ = block;
    cells_ = &ctx->heapBase[block + kVariableHeaderCells];
    return true;
  }

  ScopeSlots scope_;
  const int16_t* next_;
  int32_t read_;
  Cell* cells_ = nullptr;
  int32_t* slot_ = nullptr;
  int32_t block_ = 0;
  int words_ = 0;
  bool fresh_ = false;
};
