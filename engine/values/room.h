// The tests of room: every check that a step has the room it needs (the
// engine's stacks, scratch at the data end, the heap, the runtime's regions)
// is one of these, so that the growth check's injection (SetGrowthCheck's
// "inject") can make each fail though the room is there, and every way a
// step can run short is tried. The test layers.roomchecks refuses a test of
// room written anywhere else. Part of the engine's face for library authors
// and hosts; valuestack.h brings it.
#pragma once

#include <cstdint>

#include "engine/context.h"

// Whether this check fails by the injection: a check of an instruction the
// machine may repeat, the one the injection chose (engine/repeat.cpp).
bool InjectedRoomFailure(EngineContext* ctx);
[[gnu::always_inline]] inline bool RoomCheckFails(EngineContext* ctx) {
  return ctx->injection.armed != 0 && InjectedRoomFailure(ctx);
}

// What the stacks have free above their tops: a size to take, never a test
// of room (the tests below are).
inline int64_t FreeDataCells(const EngineContext* ctx) { return int64_t{ctx->dataCapacity} - ctx->dataTop; }
inline int64_t FreeDescWords(const EngineContext* ctx) { return int64_t{ctx->descCapacity} - ctx->descLength; }

// `needed` units where `free` are free, every one of them usable: the test
// the others come to. For a region the caller measures itself (the
// runtime's, a list's) or a stack whose top it keeps apart from the context's.
[[gnu::always_inline]] inline bool HasRoomIn(EngineContext* ctx, int64_t needed, int64_t free) {
  return needed <= free && !RoomCheckFails(ctx);
}

// `needed` units where `free` are free in a store of the runtime that an
// engine's step writes (a display list): ctx that engine, or null where no
// step writes the store (a list built outside any run), which no injection
// reaches.
[[gnu::always_inline]] inline bool HasStoreRoom(EngineContext* ctx, int64_t needed, int64_t free) {
  return needed <= free && (ctx == nullptr || !RoomCheckFails(ctx));
}

// `cells` more data cells above the top; the data stack up to cell `end`.
[[gnu::always_inline]] inline bool HasDataRoom(EngineContext* ctx, int64_t cells) {
  return HasRoomIn(ctx, cells, FreeDataCells(ctx));
}
[[gnu::always_inline]] inline bool HasDataRoomTo(EngineContext* ctx, int64_t end) {
  return HasRoomIn(ctx, end, ctx->dataCapacity);
}
// `words` more descriptor words above the top; the descriptor stack up to word `end`.
[[gnu::always_inline]] inline bool HasDescRoom(EngineContext* ctx, int64_t words) {
  return HasRoomIn(ctx, words, FreeDescWords(ctx));
}
[[gnu::always_inline]] inline bool HasDescRoomTo(EngineContext* ctx, int64_t end) {
  return HasRoomIn(ctx, end, ctx->descCapacity);
}

// Both stacks at one check, the descriptor stack up to word descEnd and the
// data stack up to cell dataEnd, with the status of the one short of room.
[[nodiscard, gnu::always_inline]] inline StatusCode StackRoomTo(EngineContext* ctx, int64_t descEnd, int64_t dataEnd) {
  if (descEnd > ctx->descCapacity) return kDescStackFull;
  if (dataEnd > ctx->dataCapacity || RoomCheckFails(ctx)) return kDataStackFull;
  return kOk;
}
// `words` and `cells` more above the tops.
[[nodiscard, gnu::always_inline]] inline StatusCode StackRoom(EngineContext* ctx, int64_t words, int64_t cells) {
  return StackRoomTo(ctx, int64_t{ctx->descLength} + words, int64_t{ctx->dataTop} + cells);
}

// A heap block of `cells`: the heap's room is known only by the allocator's
// walk, so the injection is asked before it (AllocateHeapBlock).
[[gnu::always_inline]] inline bool MayTakeHeapBlock(EngineContext* ctx, int32_t cells) {
  return cells <= 0 || !RoomCheckFails(ctx);
}

// Whether the stacks reach up to descEnd and dataEnd: not a test of room but
// a choice of way (a fast path, a second try). Where they do not, the step
// goes the general way, which checks its own room, or answers as it would
// have anyway; no failure for room follows from this answer, so the
// injection leaves it alone.
[[gnu::always_inline]] inline bool StacksFit(const EngineContext* ctx, int64_t descEnd, int64_t dataEnd) {
  return descEnd <= ctx->descCapacity && dataEnd <= ctx->dataCapacity;
}
// The same choice for `words` words of the code area's free room.
inline bool CodeAreaFits(const EngineContext* ctx, int64_t words) { return words <= FreeCodeWords(ctx); }

// Room rules: a value needs three descriptor words with one word to spare.
// Most pushes also keep one data cell free (strict); a plain matrix may use
// the last cell.
enum class Room { kStrict, kAll };

// The rules for stacks of the given lengths, which a caller may keep apart
// from the context's between its steps; CheckRoom applies them to the context's.
[[nodiscard]] inline StatusCode CheckRoomAt(EngineContext* ctx, int32_t descLength, int32_t dataTop, int64_t cells,
                                            Room room) {
  if (descLength + 3 >= ctx->descCapacity) return kDescStackFull;
  const int64_t free = int64_t{ctx->dataCapacity} - dataTop;
  if ((room == Room::kStrict ? cells >= free : cells > free) || RoomCheckFails(ctx)) {
    ctx->roomAsked = (cells + 1) * int64_t{sizeof(Cell)};
    return kDataStackFull;
  }
  return kOk;
}

[[nodiscard]] inline StatusCode CheckRoom(EngineContext* ctx, int64_t cells, Room room) {
  return CheckRoomAt(ctx, ctx->descLength, ctx->dataTop, cells, room);
}

// Ends the process under the growth check: a call in room its caller made
// sure of ran short of it all the same (engine/repeat.cpp).
[[noreturn]] void StopOnShortCheckedRoom(StatusCode st, const char* function, const char* file, int line);

// A call whose room the caller made sure of itself, and whose answer it so
// does not read: the injected failures leave its room checks alone. Under
// the growth check a shortage all the same stops the process, naming the
// call's place: the caller's own check was wrong.
template <class Call>
[[nodiscard]] inline StatusCode InCheckedRoom(EngineContext* ctx, Call call,
                                              const char* function = __builtin_FUNCTION(),
                                              const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  ++ctx->injection.assured;
  const StatusCode st = call();
  --ctx->injection.assured;
  if (st != kOk && ctx->growthCheck != 0 && RegionOfStatus(st) != EngineRegion::kNone)
    StopOnShortCheckedRoom(st, function, file, line);
  return st;
}
