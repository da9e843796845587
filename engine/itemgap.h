// The gap a loop keeps in the items of a list or cell array it fills in
// order, so that a store which changes an item's size moves that item alone,
// not every item after it. Internal to the interpreter's loop and the item
// stores (engine/indexedread.cpp).
#pragma once

#include <cstdint>

#include "engine/context.h"

// Whether the gap is open; every way the interpreter can leave the loop that
// opened it, or let anything else read the array, closes it first.
inline bool ItemGapOpen(const EngineContext* ctx) { return ctx->itemGap.open != 0; }

// Puts the items after the gap back behind the ones before it: the array is
// packed again, as every reader expects.
void CloseOpenItemGap(EngineContext* ctx);
inline void CloseItemGap(EngineContext* ctx) {
  if (ItemGapOpen(ctx)) [[unlikely]]
    CloseOpenItemGap(ctx);
}

// The store instruction that keeps the gap goes the general way.
void CloseGapOfStore(EngineContext* ctx, const int16_t* ins);
inline void CloseItemGapBeforeStore(EngineContext* ctx, const int16_t* ins) {
  if (ItemGapOpen(ctx)) [[unlikely]]
    CloseGapOfStore(ctx, ins);
}

// The interpreter's pass at ip: the gap stays open only while the loop that
// opened it runs in its own frame.
void KeepItemGapAt(EngineContext* ctx, const int16_t* ip);

// c{x} = v or s(x).f = v by the store instruction at ins into item x of the
// list, cell array or structure array in *slot: *taken when the open gap
// took it. Otherwise the gap is closed, for
// the store to go the usual way, or, when the gap lacked room that the block
// has not, the store fails with the shortage before it changed anything.
[[nodiscard]] StatusCode StoreAtItemGap(EngineContext* ctx, int32_t* slot, const int16_t* ins, double x,
                                        const ValueDescriptor& v, const Cell* data, bool* taken);

// After the store at ins went the usual way into element `field` of item
// `item` (from 0) of items of `fields` elements, whose header lies at
// elementAt in the block (0 when not known): a store that follows the same
// instruction's previous one in order opens a gap after it, when the loop
// around the instruction lets nothing else read the array.
void FollowItemStore(EngineContext* ctx, int32_t* slot, const int16_t* ins, int64_t item, int32_t fields,
                     int32_t field, int64_t elementAt);
