// Natives that write the display list of the running draw handler and find
// it full part-way: where the block grows in place they run again on a
// larger list instead of failing the handler.
#pragma once

#include "runtime/runtime.h"

// What a body that found the list full lacks, judged by its inputs on the
// stack: a plot body appends about as many doubles as its inputs hold (a
// curve's points, a surface's heights) and a few headers, so the list is to
// gain room for that beyond what it has free. A body that needs more finds
// the list full again, and the list grows again, by half at the least.
inline int64_t ListRoomLacking(EngineContext* ctx, int nargin, const RuntimeBlock* b) {
  constexpr int64_t kHeaderDoubles = 64;
  int64_t doubles = kHeaderDoubles;
  for (int p = 0; p < nargin; ++p) {
    int64_t size = 0;
    if (GetValueSize(ctx, p, &size) == kOk) doubles += size;
  }
  const int64_t free = int64_t{b->currentList.capacity} - b->currentList.used;
  return doubles > free ? 8 * (doubles - free) : 0;
}

// Runs a body that may spend its inputs, or append part of its elements,
// before it finds the list full. Where the block grows in place the body
// works on copies of its inputs: after a full list, or a stack short of room
// (a response's results), the copies go, the list is cut back, the block
// grows and the body runs again on fresh copies, so the work before the call
// is not done twice. The machine could not repeat the call itself once a
// growth inside it printed its note. Elsewhere the body runs once on the
// inputs themselves. `run` finds its target anew each time: a growth moves
// the list.
template <typename Run>
[[nodiscard]] StatusCode RunOnCopies(EngineContext* ctx, int nargin, RuntimeBlock* b, Run run) {
  if (b == nullptr || b->growsInPlace == 0 || nargin < 0 || b->currentList.key < 0) return run();
  int32_t base = 0;
  (void)GetDescriptorStackLength(ctx, &base);
  const int32_t used = b->currentList.used;
  for (;;) {
    // Short of room for the copies, nothing happened yet.
    if (StatusCode st = DuplicateValues(ctx, 0, nargin); st != kOk) return st;
    // Under the growth check the block may grow before any run: the body
    // must find its inputs and the list where they are now.
    if (ChooseGrowthCheckGrowth(ctx)) (void)GrowInPlaceForRetry(b, kPlotOverflow);
    const StatusCode st = run();
    int32_t now = 0;
    (void)GetDescriptorStackLength(ctx, &now);
    // Three descriptor words a value: what the body left above the inputs.
    const int above = (now - base) / 3;
    // A body takes no more than its inputs: the originals lie under its results.
    if (st == kOk) return above >= 0 ? DropArgsUnderResults(ctx, above, nargin) : kOk;
    if (above > 0) (void)DropArgsUnderResults(ctx, 0, above);
    if (st != kPlotOverflow && RegionOfStatus(st) != EngineRegion::kNone) {
      b->currentList.used = used;
      if (StatusCode grown = GrowBlockForNative(ctx, st); grown != kOk) return grown;
      continue;
    }
    if (!GrowForFullList(b, st, used, ListRoomLacking(ctx, nargin, b))) return st;
  }
}
