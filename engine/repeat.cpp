// The repeat of an instruction short of room: the stacks kept before a handler
// runs and put back before its repeat, and the growth check's injected
// failures for room, which make every room check of a repeatable instruction
// fail once, with the check that the repeat sees its inputs as they came.
#include "engine/repeat.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/bytecode.h"
#include "engine/heap.h"
#include "engine/indexing.h"

namespace {

const ValueDescriptor* KeptDescriptors(EngineContext* ctx) {
  const KeptStacks& k = ctx->kept;
  if (k.spill != 0) return reinterpret_cast<const ValueDescriptor*>(ctx->heapBase + k.spill);
  return k.arguments;
}

// The inputs' data cells: the cells of the kept descriptors below the kept top.
uint64_t HashInputs(EngineContext* ctx, const ValueDescriptor* kept, int32_t count, int32_t dataTop) {
  int64_t cells = 0;
  for (int32_t i = 0; i < count; ++i) cells += std::max(kept[i].cells, 0);
  cells = std::min<int64_t>(cells, dataTop);
  uint64_t h = 0xCBF29CE484222325ULL;
  for (const Cell* c = ctx->dataBase + dataTop - cells; c < ctx->dataBase + dataTop; ++c) {
    uint64_t word;
    std::memcpy(&word, c, sizeof word);
    h = (h ^ word) * 0x100000001B3ULL;
    h ^= h >> 29;
  }
  return h;
}

[[noreturn]] void StopOnChangedInputs(EngineContext* ctx, const int16_t* ins, const char* what) {
  char name[32];
  const auto op = static_cast<uint16_t>(ins[0]);
  GetOpcodeName(ctx, op, false, name);
  // The machine's own instructions have no builtin's name.
  if (name[0] == 0 && op < kOpcodeCount) std::snprintf(name, sizeof name, "%s", OpcodeMnemonic(op));
  std::fprintf(stderr, "growth check: '%s' %s before it ran short of room\n", name, what);
  std::abort();
}

// xorshift64*, as the growth check's own choice.
uint64_t NextInjectionRandom(RoomFailureInjection& j) {
  uint64_t x = j.random;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  j.random = x;
  return x * 0x2545F4914F6CDD1DULL;
}

// In turn each of the first checks; beyond, every check would make a native
// of many checks quadratic: the distance to the next doubles.
constexpr int32_t kChecksInTurn = 16;

}  // namespace

StatusCode KeepStacksSlow(EngineContext* ctx, int32_t inputs) {
  ForgetKeptStacks(ctx);
  KeptStacks& k = ctx->kept;
  if (inputs > kKeptArguments) {
    const int64_t cells = (int64_t{inputs} * 3 + 1) / 2;
    int32_t block = 0;
    if (StatusCode st = AllocateHeapBlock(ctx, static_cast<int32_t>(cells), &block); st != kOk) return st;
    k.spill = block;
  }
  k.descLength = ctx->descLength;
  k.dataTop = ctx->dataTop;
  k.frameIndex = ctx->frameIndex;
  k.thread = ctx->currentThread;
  k.count = inputs;
  auto* to = const_cast<ValueDescriptor*>(KeptDescriptors(ctx));
  std::memcpy(to, ctx->descBase + ctx->descLength - 3 * inputs, sizeof(ValueDescriptor) * inputs);
  if (ctx->growthCheck != 0) k.hash = HashInputs(ctx, to, inputs, k.dataTop);
  return kOk;
}

void ForgetKeptStacks(EngineContext* ctx) {
  if (ctx->kept.spill != 0) {
    FreeHeapBlock(ctx, ctx->kept.spill);
    ctx->kept.spill = 0;
  }
  ctx->kept.count = -1;
}

void PutStacksBack(EngineContext* ctx, const int16_t* ins) {
  const KeptStacks& k = ctx->kept;
  if (k.count < 0) return;
  const bool check = ctx->growthCheck != 0;
  // A frame entered or a thread switched to: the stacks are another's.
  if (k.thread != ctx->currentThread || k.frameIndex != ctx->frameIndex) {
    if (check) StopOnChangedInputs(ctx, ins, "left its frame");
    return;
  }
  const ValueDescriptor* kept = KeptDescriptors(ctx);
  const int32_t firstWord = k.descLength - 3 * k.count;
  // Below its inputs an instruction that leaves its frame alone pops nothing.
  if (ctx->descLength < firstWord) {
    if (check) StopOnChangedInputs(ctx, ins, "popped below its inputs");
    return;
  }
  // The inputs it never popped stay as it left them (a conversion in place
  // keeps a value whole, and its cells lie where the descriptors say); those
  // it popped come back, descriptors and cells, unless one that stayed
  // changed its size, which moved the cells of those above it.
  auto* now = reinterpret_cast<ValueDescriptor*>(ctx->descBase + firstWord);
  const int32_t stayed = (std::min(ctx->descLength, k.descLength) - firstWord) / 3;
  int64_t cellsNow = 0, cellsKept = 0;
  for (int32_t i = 0; i < stayed; ++i) {
    cellsNow += now[i].cells;
    cellsKept += kept[i].cells;
  }
  const bool whole = stayed == k.count || cellsNow == cellsKept;
  if (whole) {
    std::memmove(now + stayed, kept + stayed, sizeof(ValueDescriptor) * (k.count - stayed));
    ctx->descLength = k.descLength;
    ctx->dataTop = static_cast<int32_t>(k.dataTop - cellsKept + cellsNow);
    PutIndexValuesBack(ctx);
  }
  ForgetIndexConversions(ctx);
  // Under the check the repeat must find its inputs as they came, bytes and all.
  if (!check) return;
  if (!whole || std::memcmp(now, kept, sizeof(ValueDescriptor) * k.count) != 0)
    StopOnChangedInputs(ctx, ins, "changed an input in place");
  if (HashInputs(ctx, kept, k.count, k.dataTop) != k.hash) StopOnChangedInputs(ctx, ins, "wrote into an input's bytes");
}

void StopOnShortCheckedRoom(StatusCode st, const char* function, const char* file, int line) {
  std::fprintf(stderr, "growth check: '%s' ran short of room (status %d) in room it checked, at %s:%d\n", function,
               static_cast<int>(st), file, line);
  std::abort();
}

bool InjectedRoomFailure(EngineContext* ctx) {
  RoomFailureInjection& j = ctx->injection;
  // A nested run's failure is its native's to grow for, and after output the
  // machine would not repeat the instruction.
  if (j.nesting != 0 || j.assured != 0 || ctx->sideEffects != j.effects) return false;
  if (++j.checks != j.failAt) return false;
  j.armed = 0;
  j.injected = 1;
  return true;
}

void ArmRoomFailures(EngineContext* ctx) {
  RoomFailureInjection& j = ctx->injection;
  if (j.repeating == 0) j.failAt = j.random != 0 ? 1 + static_cast<int32_t>(NextInjectionRandom(j) % 4) : 1;
  j.repeating = 0;
  j.injected = 0;
  j.checks = 0;
  j.effects = ctx->sideEffects;
  j.armed = 1;
}

void NoteRoomFailureRepeated(EngineContext* ctx) {
  RoomFailureInjection& j = ctx->injection;
  const int32_t k = j.failAt;
  int32_t next = k < kChecksInTurn ? k + 1 : 2 * k;
  if (j.random != 0) next = k + 1 + static_cast<int32_t>(NextInjectionRandom(j) % static_cast<uint64_t>(k + 1));
  j.failAt = k >= (INT32_MAX >> 2) ? 0 : next;
  j.repeating = 1;
}
