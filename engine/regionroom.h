// What a growth of the block needs to know of the engine's regions: a host
// sizes a growth by what the region that ran short lacks, not by a share of
// the whole block. Part of the engine's face for hosts and library authors.
#pragma once

#include <cstdint>

#include "engine/enginebase.h"

// The room of one of the engine's regions, named by a status of its
// failure (RegionOfStatus, as RelocateEngineContext takes them): its bytes now, and
// what it lacks for the operation that last ran short of room in it, beyond
// the room it has free (0 when that operation did not say how much it
// asked for). A host sizes a growth by them: what the region lacks, not a
// share of the whole block.
struct EngineRegionRoom {
  int64_t bytes;
  int64_t lacking;
};
EngineRegionRoom GetEngineRegionRoom(const EngineContext* ctx, StatusCode region);
// A native that fails for room in a region (RegionOfStatus) says how many bytes its
// step asks for in all (what it pushes and the scratch above), so that the
// block grows once by what is missing.
void NoteRoomAsked(EngineContext* ctx, int64_t bytes);
