// A growth callback's last step for an engine whose block lies at the start
// of a vector of `limit` bytes: the block grows where it lies to `want`
// bytes, whole cells, or the growth is refused when that gives nothing more.
#pragma once

#include <algorithm>
#include <cstddef>

#include "engine/engine.h"

inline BlockGrowth GrowWhereItLies(EngineContext* ctx, StatusCode region, size_t want, size_t limit,
                                   size_t* bytes) {
  want = std::min(want & ~size_t{7}, limit);
  if (want <= *bytes) return BlockGrowth::kOutOfMemory;
  *bytes = want;
  MakeContextPointersRelative(ctx);
  RelocateEngineContext(ctx, static_cast<int64_t>(want), region);
  return BlockGrowth::kGrown;
}
