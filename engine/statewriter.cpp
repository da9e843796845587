// Writing a saved engine state: a copy of the block, its code positions
// counted from a table of exactly the entries in use (the form every loader
// agrees on), written out header first, then the six sections.
#include <cstring>
#include <iterator>

#include "engine/engine.h"
#include "engine/relocate.h"

namespace {

// Stores v in four bytes, lowest byte first: 0x01020304 becomes 04 03 02 01 at out[at] to out[at +
// 3].
void Put32(uint8_t* out, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// A section of zero bytes makes no sink call, so an empty part adds nothing after the header.
void Section(StateChunkSink sink, void* data, const void* from, int64_t bytes) {
  if (bytes > 0) sink(from, bytes, data);
}

}  // namespace

int64_t EngineStateScratchBytes(const EngineContext* ctx) {
  EngineStateView v;
  ViewEngineState(ctx, &v);
  // Rounded up to whole 8-byte cells, for example 13 bytes in use gives 16.
  return (v.bytesInUse + 7) / 8 * 8;
}

// Pointers are made relative before the copy, so the image holds offsets, not addresses. The live
// context is relocated again right after, and the copy is then relocated and switched to the main
// thread before its view is read.
void WriteEngineState(EngineContext* ctx, void* scratch, StateChunkSink sink, void* data) {
  // The copy ends with the code area; its address fields are rebuilt for it.
  EngineStateView v;
  ViewEngineState(ctx, &v);
  MakeContextPointersRelative(ctx);
  std::memcpy(scratch, ctx, v.bytesInUse);
  RelocateEngineContext(ctx, 0, 0);
  auto* c = static_cast<EngineContext*>(scratch);
  RelocateEngineContext(c, 0, 0);
  SwitchToMainThread(c);
  ViewEngineState(c, &v);
  // The entry table is written with only the entries in use, so code positions move down by the
  // unused entries. For example, 10 in use and a capacity of 16 shift them by -6 *
  // kFunctionEntryWords. The view is read again because the shift changes it.
  ShiftCodeAreaPositions(c, kFunctionEntryWords * (v.entriesInUse - v.entryCapacity));
  ViewEngineState(c, &v);

  // Zeroed, so any header byte not written below stays 0.
  uint8_t image[kStateHeaderBytes] = {};
  const uint32_t fields[] = {static_cast<uint32_t>(v.descLength),
                             static_cast<uint32_t>(v.dataTop),
                             static_cast<uint32_t>(v.heapCellsInUse),
                             static_cast<uint32_t>(v.entriesInUse),
                             static_cast<uint32_t>(v.codeWords),
                             static_cast<uint32_t>(v.symbolBytes),
                             static_cast<uint32_t>(v.frameIndex),
                             v.pcSpace,
                             v.pcSafe,
                             static_cast<uint32_t>(v.pcOffset)};
  for (size_t k = 0; k < std::size(fields); ++k) Put32(image, 4 * k, fields[k]);
  std::memcpy(image + kHeaderMainThread, v.mainThread, kThreadRecordBytes);
  const size_t t = kHeaderThreadFields;
  const int32_t threads[] = {
      0, v.threadListHead, v.nextThreadId, v.semaphoreTable, v.semaphoreCapacity, v.lastSemaphoreId, v.digits};
  for (size_t k = 0; k < std::size(threads); ++k) Put32(image, t + 4 * k, static_cast<uint32_t>(threads[k]));
  image[t + 28] = v.format;
  image[t + 29] = v.imagUnit;
  image[t + 30] = v.loose;
  Put32(image, t + 32, static_cast<uint32_t>(v.hostWords[0]));
  // Inverted: 1 when hostWords[1] is zero, 0 otherwise.
  image[t + 36] = v.hostWords[1] == 0 ? 1 : 0;

  sink(image, kStateHeaderBytes, data);
  // Unit sizes differ by section: descriptors 4 bytes, data and heap cells 8 bytes, entry and code
  // words 2 bytes.
  Section(sink, data, v.descriptors, 4 * int64_t{v.descLength});
  Section(sink, data, v.data, 8 * int64_t{v.dataTop});
  Section(sink, data, v.heap, 8 * int64_t{v.heapCellsInUse});
  Section(sink, data, v.entries, 2 * kFunctionEntryWords * int64_t{v.entriesInUse});
  Section(sink, data, v.code, 2 * int64_t{v.codeWords});
  Section(sink, data, v.symbols, v.symbolBytes);
}
