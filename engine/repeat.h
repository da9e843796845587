// The repeat of an instruction short of room: what the machine keeps of the
// stacks before a handler runs and puts back before it runs it again, and the
// growth check's injected failures for room with its check of the inputs.
#pragma once

#include "engine/context.h"

// Forgets what the machine kept, so that a repeat leaves the stacks as they
// are; a heap block kept for many inputs is freed. (Forget is the machine's
// keep; PutStacksBack puts it back, as PutKeptArgsBack puts a native's
// conversion keep back.)
void ForgetKeptStacks(EngineContext* ctx);

// Keeps the heights of both stacks and the descriptors of the instruction's
// `inputs` top values. More inputs than the context holds take a heap block:
// kHeapFull when there is none (nothing kept, nothing changed). Nothing is
// kept for an instruction whose inputs no count describes (-1): the returns,
// which leave the frame.
[[nodiscard]] StatusCode KeepStacksSlow(EngineContext* ctx, int32_t inputs);

[[nodiscard, gnu::always_inline]] inline StatusCode KeepStacks(EngineContext* ctx, int32_t inputs) {
  KeptStacks& k = ctx->kept;
  // An instruction reads no more values than the stack holds.
  if (inputs < 0 || 3 * inputs > ctx->descLength) {
    if (k.spill != 0)
      ForgetKeptStacks(ctx);
    else
      k.count = -1;
    return kOk;
  }
  if (inputs > kKeptArguments || k.spill != 0 || ctx->growthCheck != 0) return KeepStacksSlow(ctx, inputs);
  k.descLength = ctx->descLength;
  k.dataTop = ctx->dataTop;
  k.frameIndex = ctx->frameIndex;
  k.thread = ctx->currentThread;
  k.count = inputs;
  // Most calls take a few inputs: a loop costs less than a call of memcpy.
  const auto* from = reinterpret_cast<const ValueDescriptor*>(ctx->descBase + ctx->descLength) - inputs;
  for (int32_t i = 0; i < inputs; ++i) k.arguments[i] = from[i];
  return kOk;
}

// After the instruction at ins failed for room: both stacks as they were
// before it ran, what it pushed dropped and the inputs it popped written back.
// Nothing when nothing was kept or the instruction left its frame or thread.
// Under the growth check the inputs must be as they came, descriptors and
// bytes, and the frame and thread the same: otherwise the process ends with a
// line naming the instruction.
void PutStacksBack(EngineContext* ctx, const int16_t* ins);

// The injection's side of a repeat. Before a handler's run: its room checks
// count and the chosen one fails. After the failure it injected was repeated,
// the next run fails a later check; any other end starts the next instruction
// at its first check.
void ArmRoomFailures(EngineContext* ctx);
void NoteRoomFailureRepeated(EngineContext* ctx);
