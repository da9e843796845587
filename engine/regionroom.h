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

// Under the growth check (SetGrowthCheck) every growth moves every region and
// leaves none less free room than it had: the bytes a growth must add beyond
// what the regions lack, for the check's own moves (0 with the check off). A
// host adds them to the growth it makes.
int64_t GrowthCheckBytes(const EngineContext* ctx);
// The check's pattern in the room a growth left: read as a double a NaN, as
// a 32-bit word an offset far below any region. A host fills the room its own
// regions left with it too: what the ranges `before` held and those `after`
// (in order of address) hold no longer.
void FillGrowthCheckPattern(void* from, void* to);
bool HoldsGrowthCheckPattern(const void* from, const void* to);
struct HeldBytes {
  uint8_t* from;
  uint8_t* to;
};
void FillRoomLeftByGrowth(const HeldBytes* before, int beforeCount, const HeldBytes* after, int afterCount);
