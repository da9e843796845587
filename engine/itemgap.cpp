// The gap a loop keeps in the items of a list or cell array it fills in order.
//
// Items lie one after another in the array's block, so a store that changes
// an item's size moves every item after it: a loop that fills n items that
// way moves n * n / 2 of them. While such a loop runs, the items after the
// one stored last wait at the end of the block instead, and each store takes
// the next of them to the front: it moves that item alone.
//
// Nothing may read the array while the gap is open, since its items are not
// where its descriptor says. So a gap is opened only in a for loop whose code
// names the array only in that store, calls nothing and does not jump out of
// the loop but by its own end: while the interpreter runs in that code, the
// store is the only reader. Every other way out (the loop's end, an error, a
// pause, a pending call, the break key, another frame's code, leaving the
// interpreter) closes the gap first. The descriptor always counts the cells
// of the closed value.
#include "engine/itemgap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/bytecode.h"
#include "engine/programcounter.h"
#include "engine/variableaccess.h"

namespace {

// Items after the gap worth moving aside; fewer are cheaper moved each time.
constexpr int64_t kLeastTail = 256;
// Elements a store may pass over to reach its own, each moved to the front.
constexpr int64_t kMostSkipped = 64;
// Instructions a loop's examination reads at most.
constexpr int kMostLoopInstructions = 4096;

int32_t CodeOffset(const EngineContext* ctx, const int16_t* ins) {
  return static_cast<int32_t>(reinterpret_cast<const uint8_t*>(ins) - CodeSpaceBase(ctx, ctx->pc.space));
}

int64_t ClosedEnd(const Cell* b) { return kVariableHeaderCells + int64_t{b[0].iw[1]}; }

// The first cell after the items behind the gap.
int64_t TailEnd(const EngineContext* ctx) {
  const auto& g = ctx->itemGap;
  return g.back + ClosedEnd(ctx->heapBase + ctx->descBase[g.slot]) - g.front;
}

// The instructions a loop with a gap may hold: those that only take values
// from the stacks and leave values there, the variable steps (of other
// variables than the array), and the jumps. No call: a callee could read the
// array by name.
bool MayRunBesideGap(Op op) {
  switch (op) {
    case Op::Variables:  // reads every variable
    case Op::Exist:
    case Op::TryMark:  // an error would go on outside the loop
      return false;
    case Op::Sprintf:
    case Op::StoreVar:
    case Op::EndRefAssign:
    case Op::IndexVarForAssign:
    case Op::IncrementVar:
    case Op::DecrementVar:
    case Op::Rand:
    case Op::Randn:
      return true;
    default:
      return HasRelativeJumpOperand(static_cast<int>(op)) ||
             (kOpcodeTable[static_cast<uint16_t>(op)].flags & kPure) != 0;
  }
}

bool NamesVariable(Op op) {
  switch (op) {
    case Op::LoadVar:
    case Op::StoreVar:
    case Op::RefVar:
    case Op::RefVarForAssign:
    case Op::IncrementVar:
    case Op::DecrementVar:
      return true;
    default:
      return false;
  }
}

// The for loop around the store at `store` whose code lets the store alone
// read its variable: its first and end word, or false. The loop is the
// first backward jump after the store that goes to or before it; it must go
// to a loop step whose spent jump lands right after it.
bool FindFillLoop(const int16_t* store, const int16_t** first, const int16_t** end) {
  const int16_t* at = store;
  const int16_t* jump = nullptr;
  for (int n = 0; n < kMostLoopInstructions && jump == nullptr; ++n) {
    const auto op = static_cast<uint16_t>(*at);
    if (op >= kOpcodeCount) return false;
    if (op == static_cast<uint16_t>(Op::Return) || op == static_cast<uint16_t>(Op::EndOfCode) ||
        op == static_cast<uint16_t>(Op::EndOfThreadCode))
      return false;
    if (op == static_cast<uint16_t>(Op::Jump) && at + 2 + at[1] <= store) jump = at;
    at += GetInstructionLength(at);
  }
  if (jump == nullptr) return false;
  const int16_t* head = jump + 2 + jump[1];
  const int16_t* after = jump + 2;
  if ((*head != static_cast<int16_t>(Op::ForNextRange) && *head != static_cast<int16_t>(Op::ForNext)) ||
      head + 2 + head[1] != after)
    return false;
  for (const int16_t* w = head; w < after; w += GetInstructionLength(w)) {
    const auto op = static_cast<uint16_t>(*w);
    if (op >= kOpcodeCount || !MayRunBesideGap(static_cast<Op>(op))) return false;
    if (NamesVariable(static_cast<Op>(op)) && w[1] == store[1] && w != store) return false;
    // Only the loop's own step leaves it.
    if (int target = 0; w != head && GetJumpTarget(w, &target) && (w + target < head || w + target >= after))
      return false;
  }
  *first = head;
  *end = after;
  return true;
}

// Moves the items after the gap to the end of a block of at least `least`
// cells, half the value again when it must grow; kHeapFull (nothing changed)
// without that room, kObjTooLarge past the largest block.
[[nodiscard]] StatusCode WidenGap(EngineContext* ctx, int64_t least) {
  auto& g = ctx->itemGap;
  int32_t* slot = ctx->descBase + g.slot;
  const int64_t tail = TailEnd(ctx) - g.back;
  int64_t room = HeapBlockCells(ctx, *slot);
  if (room < least) {
    const int64_t wanted =
        std::min(std::max(least, int64_t{RoomyHeapCells(ClosedEnd(ctx->heapBase + *slot))}), kMaxPlainCells);
    if (wanted < least) return kObjTooLarge;
    const auto want = static_cast<int32_t>(wanted);
    if (ExtendHeapBlock(ctx, *slot, want)) {
      room = want;
    } else {
      int32_t fresh = 0;
      if (StatusCode st = AllocateHeapBlock(ctx, want, &fresh); st != kOk) return st;
      const Cell* b = ctx->heapBase + *slot;
      Cell* out = ctx->heapBase + fresh;
      std::memcpy(out, b, g.front * sizeof(Cell));
      std::memcpy(out + want - tail, b + g.back, tail * sizeof(Cell));
      FreeHeapBlock(ctx, *slot);
      *slot = fresh;
      g.back = want - tail;
      ValuesChanged(ctx);
      return kOk;
    }
  }
  Cell* b = ctx->heapBase + *slot;
  std::memmove(b + room - tail, b + g.back, tail * sizeof(Cell));
  g.back = room - tail;
  ValuesChanged(ctx);
  return kOk;
}

}  // namespace

void CloseOpenItemGap(EngineContext* ctx) {
  auto& g = ctx->itemGap;
  Cell* b = ctx->heapBase + ctx->descBase[g.slot];
  std::memmove(b + g.front, b + g.back, (TailEnd(ctx) - g.back) * sizeof(Cell));
  g.open = 0;
  ValuesChanged(ctx);
}

void CloseGapOfStore(EngineContext* ctx, const int16_t* ins) {
  if (CodeOffset(ctx, ins) == ctx->itemGap.store) CloseOpenItemGap(ctx);
}

void KeepItemGapAt(EngineContext* ctx, const int16_t* ip) {
  const auto& g = ctx->itemGap;
  if (ip == nullptr || ctx->frameIndex != g.frame || ctx->pc.space != g.space) return CloseOpenItemGap(ctx);
  const int32_t at = CodeOffset(ctx, ip);
  if (at < g.first || at >= g.end) CloseOpenItemGap(ctx);
}

StatusCode StoreAtItemGap(EngineContext* ctx, int32_t* slot, const int16_t* ins, double x, const ValueDescriptor& v,
                          const Cell* data, bool* taken) {
  auto& g = ctx->itemGap;
  *taken = false;
  const int64_t element =
      x >= 1 && x <= 2147483647.0 && x == std::floor(x) ? (static_cast<int64_t>(x) - 1) * g.fields + g.field : -1;
  if (slot - ctx->descBase != g.slot || CodeOffset(ctx, ins) != g.store || element < g.next ||
      element - g.next > kMostSkipped || v.kind == kVoid || IsReference(v) ||
      (v.kind == kComposite && v.extra == kFreeList)) {
    CloseOpenItemGap(ctx);
    return kOk;
  }
  Cell* b = ctx->heapBase + *slot;
  // The elements passed over (the other fields of a structure) come to the
  // front as they are.
  for (; g.next < element && g.back < TailEnd(ctx); ++g.next) {
    const int64_t span = ElementSpan(reinterpret_cast<const CompositeElementHeader*>(b + g.back));
    std::memmove(b + g.front, b + g.back, span * sizeof(Cell));
    g.front += span;
    g.back += span;
  }
  if (g.back >= TailEnd(ctx)) {
    CloseOpenItemGap(ctx);
    return kOk;
  }
  const CompositeElementHeader old = *reinterpret_cast<const CompositeElementHeader*>(b + g.back);
  const int64_t oldSpan = kElementHeaderCells + int64_t{old.cells};
  const int64_t span = kElementHeaderCells + int64_t{v.cells};
  if (ClosedEnd(b) - kVariableHeaderCells + span - oldSpan > kMaxPlainCells) {
    CloseOpenItemGap(ctx);
    return kOk;
  }
  if (g.front + span > g.back + oldSpan) {
    // Without the room the store that would move every item after this one
    // runs short soon too: the block grows first.
    if (StatusCode st = WidenGap(ctx, TailEnd(ctx) + g.front + span - g.back - oldSpan); st != kOk) {
      CloseOpenItemGap(ctx);
      return IsRoomCode(st) ? st : kOk;
    }
  }
  b = ctx->heapBase + *slot;
  CheckOwnBlockWrite(ctx, *slot, "c{k} = v beside a gap");
  // The new item may cover the old one's cells, which are read by now.
  auto* item = reinterpret_cast<CompositeElementHeader*>(b + g.front);
  *item = {v.kind, v.cells, v.extra, old.name};
  CopyValueCells(ElementData(item), data, v.cells);
  g.front += span;
  g.back += oldSpan;
  g.lastItem = g.next++;  // the store's own element
  b[0].iw[1] += static_cast<int32_t>(span - oldSpan);
  *taken = true;
  return kOk;
}

void FollowItemStore(EngineContext* ctx, int32_t* slot, const int16_t* ins, int64_t item, int32_t fields, int32_t field,
                     int64_t elementAt) {
  auto& g = ctx->itemGap;
  const int64_t element = item * fields + field;
  const int32_t at = CodeOffset(ctx, ins);
  const auto word = static_cast<int32_t>(slot - ctx->descBase);
  const bool inOrder = g.lastSpace == ctx->pc.space && g.lastStore == at && g.lastSlot == word &&
                       element > g.lastItem && element - g.lastItem <= kMostSkipped + 1;
  g.lastSpace = ctx->pc.space;
  g.lastStore = at;
  g.lastSlot = word;
  g.lastItem = element;
  if (!inOrder || g.open != 0 || (g.unfitSpace == ctx->pc.space && g.unfitStore == at)) return;
  // Another thread or a pending call would run other code in the loop.
  if (ctx->threadListHead != 0 || ctx->pendingCount > 0 || !IsOwnBlock(ctx, *slot)) return;
  // Nor while the lines are watched: a breakpoint's condition reads variables.
  const CallFrame* f = CurrentFrame(ctx);
  if (ctx->profilerFunction >= 0 || ctx->echo != -1 || ctx->breakpointCount > 0 || (f != nullptr && f->debugState != 0))
    return;
  if (elementAt <= 0) return;
  const Cell* b = ctx->heapBase + *slot;
  const int64_t front = elementAt + ElementSpan(reinterpret_cast<const CompositeElementHeader*>(b + elementAt));
  if (ClosedEnd(b) - front < kLeastTail) return;
  const int16_t* first = nullptr;
  const int16_t* end = nullptr;
  if (!FindFillLoop(ins, &first, &end)) {
    // A function's code stays where it is; other code (a script's, an
    // eval's) may be followed by new code at the same place.
    if (ctx->pc.space == kCodeArea) {
      g.unfitSpace = ctx->pc.space;
      g.unfitStore = at;
    }
    return;
  }
  g.space = ctx->pc.space;
  g.first = CodeOffset(ctx, first);
  g.end = CodeOffset(ctx, end);
  g.store = at;
  g.frame = ctx->frameIndex;
  g.slot = word;
  g.front = front;
  g.back = front;
  g.next = element + 1;
  g.fields = fields;
  g.field = field;
  // An empty gap: the first store that needs room makes it.
  g.open = 1;
}
