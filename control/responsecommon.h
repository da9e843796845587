// What the response generators share: phase unwrapping, and pushing without
// losing their inputs. The plot body keeps the styles (and, with outputs but
// no subplot, the work list) in the free data space just above the stack top,
// where every push lands; what is still needed is first moved to the far end
// of that space and fenced off.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/nativeface.h"
#include "engine/values/valuestack.h"
#include "numeric/nativeargs.h"

namespace control_internal {

constexpr double kTwoPi = 2 * M_PI;

// phi moved by whole turns to within pi of the reference, at most 20 turns
// each way; a NaN on either side leaves it as it is.
inline double UnwrapPhase(double phi, double reference) {
  if (std::isnan(phi) || std::isnan(reference)) return phi;
  for (int k = 0; k < 20 && phi > reference + M_PI; ++k) phi -= kTwoPi;
  for (int k = 0; k < 20 && phi < reference - M_PI; ++k) phi += kTwoPi;
  return phi;
}

// While it lives, the last `cells` of the free data space are out of reach of
// pushes: one that would reach them fails with 3, and asks for room for both,
// so the engine grows the block and repeats the call.
class DataEndFence {
 public:
  DataEndFence(EngineContext* ctx, int64_t cells) : ctx_(ctx), cells_(static_cast<int32_t>(cells)) {
    FenceDataEnd(ctx_, cells_);
  }
  ~DataEndFence() { LiftDataEndFence(ctx_, cells_); }
  DataEndFence(const DataEndFence&) = delete;
  DataEndFence& operator=(const DataEndFence&) = delete;

  [[nodiscard]] StatusCode Pass(StatusCode st) const { return AskRoomForFence(ctx_, cells_, st); }

 private:
  EngineContext* ctx_;
  int32_t cells_;
};

// Moves `cells` doubles (the source may overlap the destination) to the far
// end of the free data space; 3 when they do not fit.
[[nodiscard]] inline StatusCode MoveToDataEnd(EngineContext* ctx, const void* source, int64_t cells, double** moved) {
  Cell* end = nullptr;
  if (StatusCode st = GetScratchAtDataEnd(ctx, cells, &end); st != kOk) return st;
  if (cells > 0) std::memmove(end, source, static_cast<size_t>(cells) * sizeof(Cell));
  *moved = &end->f;
  return kOk;
}

// The doubles of a list that lies in the free data space may not reach data
// moved to its end; elsewhere the list keeps its capacity.
inline int64_t CapacityBelow(EngineContext* ctx, const double* list, int64_t capacity, const double* moved) {
  const auto* start = reinterpret_cast<const double*>(DataStackStart(ctx));
  const auto* end = reinterpret_cast<const double*>(DataStackEnd(ctx));
  if (moved == nullptr || list < start || list >= end || list + capacity <= moved) return capacity;
  return moved > list ? moved - list : 0;
}

// Pushes count real results of the given shapes, the last on top, filled from
// block + offsets[k], where a result of several columns lies column after
// column (one curve after the other) and is laid out row by row as the
// engine's matrices are. The block lies in the list, which may be the free
// space the pushes take, so it is moved to the data end first.
[[nodiscard]] inline StatusCode PushResultsFromBlock(EngineContext* ctx, const double* block, int64_t cells,
                                                     const int32_t (*shapes)[2], const int64_t* offsets, int count) {
  double* moved = nullptr;
  if (StatusCode st = MoveToDataEnd(ctx, block, cells, &moved); st != kOk) return st;
  DataEndFence fence(ctx, cells);
  numeric::Matrix out[3];
  if (StatusCode st = fence.Pass(numeric::PushRealResults(ctx, shapes, count, out)); st != kOk) return st;
  for (int k = 0; k < count; ++k) {
    const int64_t rows = shapes[k][0], cols = shapes[k][1];
    const double* from = moved + offsets[k];
    if (cols == 1 || rows == 1) {
      if (out[k].count() > 0) std::memcpy(out[k].re, from, out[k].count() * sizeof(double));
      continue;
    }
    for (int64_t c = 0; c < cols; ++c)
      for (int64_t i = 0; i < rows; ++i) out[k].re[i * cols + c] = from[c * rows + i];
  }
  return kOk;
}

}  // namespace control_internal
