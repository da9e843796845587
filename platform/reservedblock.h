// A block of memory that grows where it lies: the address space for its
// largest size is reserved at once and pages are made usable as it grows, so
// an engine that lives in it keeps its address through every growth.
#pragma once

#include <cstddef>

class ReservedBlock {
 public:
  ReservedBlock() = default;
  ~ReservedBlock();
  ReservedBlock(const ReservedBlock&) = delete;
  ReservedBlock& operator=(const ReservedBlock&) = delete;

  // Reserves limit bytes, or half as many again and again down to the
  // first size when the system refuses, and makes the first bytes usable
  // (zeroed); false when the system refuses even the first size. limit()
  // answers what was had.
  bool Reserve(size_t bytes, size_t limit);
  // Makes the block bytes long (at most the limit); false, with the block as
  // it was, when it cannot.
  bool GrowTo(size_t bytes);

  void* data() const { return base_; }
  size_t bytes() const { return bytes_; }
  size_t limit() const { return limit_; }

 private:
  void* base_ = nullptr;
  size_t bytes_ = 0;
  size_t limit_ = 0;
};

// The block's steps as free functions, for an owner that keeps the address
// and the sizes itself.
// ReserveAddressSpace reserves *limit bytes, or half as many again and again
// down to `bytes` when the system refuses, and makes the first `bytes` usable
// (zeroed); null when even that is refused, else *limit answers what was had.
void* ReserveAddressSpace(size_t bytes, size_t* limit);
// Makes the first `bytes` of a reservation usable, in place.
bool CommitAddressSpace(void* base, size_t bytes);
void ReleaseAddressSpace(void* base, size_t limit);
// Moves bytes up inside one reservation's usable part, as memmove does. Where
// the bytes go a whole number of pages up and cover many pages, those pages
// go over by remapping instead of copying: their memory, already touched,
// moves with them, and the pages they leave take fresh memory, untouched
// until used. Anything else is copied. The room the move leaves, from
// `from` up to `to`, holds no bytes to rely on afterwards (remapped, it reads
// as zeros); everything else outside the bytes moved keeps its bytes.
void MoveReservedBytes(void* to, const void* from, size_t bytes);
// Memory already touched before fresh memory: the pages of [untouched,
// untouched + bytes) that the process has never touched take the memory of
// touched pages of the room [room, room + roomBytes), from its far end down,
// and those take fresh memory. All of it is page-aligned free room of the
// block, whose bytes nobody keeps, before or after.
void ExchangeTouchedPages(void* untouched, size_t bytes, void* room, size_t roomBytes);

// The usable memory of the machine: 3/4 of its physical memory.
size_t ThreeQuartersOfPhysicalMemory();
