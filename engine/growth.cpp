// Growth of the block under a running command: a failure for room is offered
// to the host, which may grow the block where it lies so that the failing
// operation can be repeated.
#include <algorithm>
#include <cstring>

#include "engine/builtinsupport.h"
#include "engine/context.h"
#include "engine/regionroom.h"
#include "engine/threads.h"

namespace {

// Bytes of the four regions together, with the growth check's gap below the
// data stack: what a growth must have added to.
int64_t RegionBytes(const EngineContext* ctx) {
  return (int64_t{ctx->dataCapacity} + ctx->growthCheckGap) * 8 + int64_t{ctx->heapSize} * 8 +
         int64_t{ctx->descCapacity} * 4 + int64_t{ctx->codeSize} * 2;
}

// The region a compilation short of room ran out of, when it said so, or
// else the one its status implies: the function table lies at the start of
// the code area, the control and operator stacks and a command line's names
// in the descriptor stack, every other record and text in the data stack.
EngineRegion CompilerRegion(const EngineContext* ctx, StatusCode st) {
  if (ctx->roomRegion != 0) return RegionOfStatus(ctx->roomRegion);
  if (st == kTooManyUserFun) return EngineRegion::kCode;
  if (st == kVarTableOverflow || st == kTooManyNestedSubexpr || st == kTooManyNestedBlocks)
    return EngineRegion::kDescStack;
  return EngineRegion::kDataStack;
}

}  // namespace

StatusCode WriteGrowthNote(EngineContext* ctx, const char* text, int32_t length) {
  const uint64_t effects = ctx->sideEffects;
  StatusCode st = WriteToDescriptor(ctx, 2, text, length);
  if (st == kOk) st = WriteNewlineToDescriptor(ctx, 2);
  ctx->sideEffects = effects;
  return st;
}

void SetBlockGrowthCallback(EngineContext* ctx, BlockGrowthCallback callback, void* userData) {
  ctx->blockGrowth = callback;
  ctx->blockGrowthData = userData;
}

void SetPageExchange(EngineContext* ctx, PageExchange exchange) { ctx->pageExchange = exchange; }

bool IsGrowableRoomCode(StatusCode st) {
  switch (st) {
    case kCompOutOfMemory:
    case kTooManyUserFun:
    // The compiler's records and texts live in the free data stack, its
    // control and operator stacks and a command line's table of variable
    // names in the free descriptor stack, so these limits are their sizes.
    case kTooManyNestedSubexpr:
    case kTooManyNestedBlocks:
    case kExprTooLarge:
    case kVarTableOverflow:
      return true;
    default:
      return RegionOfStatus(st) != EngineRegion::kNone;
  }
}

BlockGrowth OfferBlockGrowth(EngineContext* ctx, StatusCode st) {
  if (!IsGrowableRoomCode(st)) return BlockGrowth::kDeclined;
  // The room an injected failure lacked is there: the repeat needs no growth.
  if (ctx->injection.injected != 0) {
    ctx->injection.injected = 0;
    ctx->roomAsked = -1;
    ctx->roomRegion = 0;
    return BlockGrowth::kGrown;
  }
  int64_t asked = ctx->roomAsked;
  // An interpreter thread's stacks lie in a heap block of their own: they
  // move to a larger one, and only a heap short of room for it asks the host.
  const EngineRegion stack = RegionOfStatus(st);
  if (ctx->currentThread != 0 && (stack == EngineRegion::kDescStack || stack == EngineRegion::kDataStack)) {
    int64_t cells = 0;
    if (GrowThreadStacks(ctx, asked, &cells)) {
      ctx->roomAsked = -1;
      return BlockGrowth::kGrown;
    }
    if (cells == 0) return BlockGrowth::kDeclined;
    st = StatusOfRegion(EngineRegion::kHeap);
    asked = 8 * cells;
    ctx->roomRegion = 0;
  }
  if (ctx->blockGrowth == nullptr) return BlockGrowth::kDeclined;

  const int64_t before = RegionBytes(ctx);
  EngineRegion region = RegionOfStatus(st);
  if (region == EngineRegion::kNone) region = CompilerRegion(ctx, st);
  ctx->roomRegion = 0;
  const BlockGrowth answer = ctx->blockGrowth(ctx, StatusOfRegion(region), asked, ctx->blockGrowthData);
  // Out of memory names the size; otherwise the next failure tells its own.
  if (answer != BlockGrowth::kOutOfMemory) ctx->roomAsked = -1;
  // A block that did not grow would fail the same way again, for ever.
  if (answer == BlockGrowth::kGrown && RegionBytes(ctx) <= before) return BlockGrowth::kDeclined;
  return answer;
}

namespace {

// xorshift64*: the same seed chooses the same checks in every run.
uint64_t NextRandom(EngineContext* ctx) {
  uint64_t x = ctx->growthCheck;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  ctx->growthCheck = x;
  return x * 0x2545F4914F6CDD1DULL;
}

}  // namespace

bool SetGrowthCheck(EngineContext* ctx, const char* setting) {
  ctx->growthCheck = 0;
  ctx->growthCheckEvery = 0;
  ctx->injection = {};
  if (setting == nullptr || setting[0] == 0 || std::strcmp(setting, "0") == 0) return true;
  // "inject" and "inject:SEED" fail room checks besides.
  constexpr char kInject[] = "inject";
  const bool inject = std::strncmp(setting, kInject, sizeof kInject - 1) == 0;
  if (inject) {
    setting += sizeof kInject - 1;
    if (setting[0] == 0)
      setting = "every";
    else if (setting[0] == ':' && setting[1] != 0)
      ++setting;
    else
      return false;
  }
  if (std::strcmp(setting, "every") == 0) {
    ctx->growthCheck = 1;
    ctx->growthCheckEvery = 1;
  } else {
    uint64_t seed = 0;
    for (const char* p = setting; *p != 0; ++p) {
      if (*p < '0' || *p > '9' || seed > (UINT64_MAX - 9) / 10) return false;
      seed = 10 * seed + static_cast<uint64_t>(*p - '0');
    }
    // Mixed, so that neighbouring seeds choose unlike places; never 0, which is off.
    ctx->growthCheck = (seed * 0x9E3779B97F4A7C15ULL) | 1;
  }
  if (inject) {
    ctx->injection.on = 1;
    // Each check in turn with "inject", checks a seed chooses with a seed.
    ctx->injection.random = ctx->growthCheckEvery != 0 ? 0 : ctx->growthCheck * 0xD1B54A32D192ED03ULL | 1;
  }
  return true;
}

bool IsGrowthCheckOn(const EngineContext* ctx) { return ctx->growthCheck != 0; }

bool ChooseGrowthCheckGrowth(EngineContext* ctx) {
  if (ctx->growthCheck == 0) return false;
  return ctx->growthCheckEvery != 0 || (NextRandom(ctx) & 1) == 0;
}

void GrowForGrowthCheck(EngineContext* ctx) {
  // An interpreter thread's stacks grow by doubling, in its heap block: not
  // at every place that may grow.
  if (ctx->blockGrowth == nullptr || ctx->currentThread != 0 || !ChooseGrowthCheckGrowth(ctx)) return;
  const int64_t asked = ctx->roomAsked;
  // A cell: the host grows the block by a step only.
  ctx->roomAsked = 8;
  (void)OfferBlockGrowth(ctx, kDataStackFull);
  ctx->roomAsked = asked;
}

void NoteRoomAsked(EngineContext* ctx, int64_t bytes) { ctx->roomAsked = bytes > 0 ? bytes : -1; }

EngineRegionRoom GetEngineRegionRoom(const EngineContext* ctx, StatusCode region) {
  // The stacks' sizes are the main thread's; a running thread's own stacks
  // lie in a heap block and grow there (OfferBlockGrowth).
  const bool mainRunning = ctx->currentThread == 0;
  const ThreadRecord& main = ctx->mainThread;
  EngineRegionRoom room{0, 0};
  int64_t free = 0;
  switch (RegionOfStatus(region)) {
    case EngineRegion::kDescStack:
      room.bytes = 4 * int64_t{mainRunning ? ctx->descCapacity : main.descCapacity};
      if (mainRunning) free = 4 * (int64_t{ctx->descCapacity} - ctx->descLength);
      break;
    case EngineRegion::kDataStack:
      room.bytes = 8 * int64_t{mainRunning ? ctx->dataCapacity : main.dataCapacity};
      if (mainRunning) free = 8 * (int64_t{ctx->dataCapacity} - ctx->dataTop);
      break;
    case EngineRegion::kHeap:
      // The heap's free room lies in pieces and a request needs one of them
      // whole: all of it is asked for again.
      room.bytes = 8 * int64_t{ctx->heapSize};
      break;
    case EngineRegion::kCode:
      room.bytes = 2 * int64_t{ctx->codeSize};
      break;
    default:
      return room;
  }
  if (ctx->roomAsked > 0) room.lacking = std::max<int64_t>(ctx->roomAsked - std::max<int64_t>(free, 0), 0);
  return room;
}

StatusCode GrowBlockForNative(EngineContext* ctx, StatusCode st) {
  const BlockGrowth growth = OfferBlockGrowth(ctx, st);
  if (growth == BlockGrowth::kGrown) {
    (void)ClearError(ctx);
    return kOk;
  }
  return growth == BlockGrowth::kOutOfMemory ? RaiseOutOfMemory(ctx, st) : st;
}

StatusCode RaiseOutOfMemory(EngineContext* ctx, StatusCode st) {
  const int64_t asked = ctx->roomAsked;
  ctx->roomAsked = -1;
  if (asked <= 0) return st;
  // The block cannot grow for the text either: the code alone tells it.
  const StatusCode raised = RaiseError(ctx, kOutOfMem, -1, 0, asked, nullptr);
  return IsGrowableRoomCode(raised) ? kOutOfMem : raised;
}
