#include "platform/reservedblock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

size_t RoundUpToPage(size_t bytes) {
  const size_t page = PageSize();
  return (bytes + page - 1) / page * page;
}

void* MapReserved(size_t limit) {
  void* p = mmap(nullptr, RoundUpToPage(limit), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void* ReserveAddressSpace(size_t bytes, size_t* limit) {
  if (bytes == 0 || bytes > *limit) return nullptr;
  // Under a cap on the address space the limit is halved until the
  // reservation is had, but never below the first size.
  size_t want = *limit;
  void* p = nullptr;
  for (;;) {
    p = MapReserved(want);
    if (p != nullptr || want / 2 < bytes) break;
    want = want / 2 & ~size_t{7};
  }
  if (p == nullptr) {
    want = bytes;
    p = MapReserved(want);
    if (p == nullptr) return nullptr;
  }
  if (!CommitAddressSpace(p, bytes)) {
    ReleaseAddressSpace(p, want);
    return nullptr;
  }
  *limit = want;
  return p;
}

bool CommitAddressSpace(void* base, size_t bytes) {
  return mprotect(base, RoundUpToPage(bytes), PROT_READ | PROT_WRITE) == 0;
}

void ReleaseAddressSpace(void* base, size_t limit) {
  if (base != nullptr) munmap(base, RoundUpToPage(limit));
}

namespace {

// Below this a copy costs about what the system calls do.
constexpr size_t kLeastRemappedBytes = size_t{1} << 20;

// Fresh zeroed pages where a remap left none.
void MapFreshPages(uintptr_t at, size_t bytes) {
  void* p = mmap(reinterpret_cast<void*>(at), bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  if (p == MAP_FAILED) {
    // The block has a hole the bytes cannot come back into.
    std::fputs("rvo: the system refused the pages of a moved block\n", stderr);
    std::abort();
  }
}

}  // namespace

void MoveReservedBytes(void* to, const void* from, size_t bytes) {
  const size_t page = PageSize();
  const auto s = reinterpret_cast<uintptr_t>(from);
  const auto d = reinterpret_cast<uintptr_t>(to);
  const uintptr_t first = (s + page - 1) / page * page;  // the whole pages [first, last)
  const uintptr_t last = (s + bytes) / page * page;
  const size_t distance = d - s;
  if (d <= s || distance % page != 0 || last < first + kLeastRemappedBytes) {
    std::memmove(to, from, bytes);
    return;
  }
  // The part of the last page lands above every byte still to move.
  std::memmove(reinterpret_cast<void*>(last + distance), reinterpret_cast<const void*>(last), s + bytes - last);
  // The whole pages from the top, in steps no longer than the distance, so
  // that no step lands on pages still to move. Each leaves fresh pages
  // behind at once: a step the system refuses is copied, into mapped pages.
  for (uintptr_t top = last; top > first;) {
    const size_t step = std::min<size_t>(distance, top - first);
    const uintptr_t at = top - step;
    void* moved = mremap(reinterpret_cast<void*>(at), step, step, MREMAP_MAYMOVE | MREMAP_FIXED,
                         reinterpret_cast<void*>(at + distance));
    if (moved == MAP_FAILED)
      std::memcpy(reinterpret_cast<void*>(at + distance), reinterpret_cast<const void*>(at), step);
    else
      MapFreshPages(at, step);
    top = at;
  }
  // The part of the first page, which stays where it was.
  std::memmove(to, from, first - s);
}

namespace {

// Whether every page of [at, at + pages pages) is resident (want true) or
// none is (want false).
bool PagesAre(uintptr_t at, size_t pages, bool want) {
  constexpr size_t kStepPages = 512;
  unsigned char resident[kStepPages];
  const size_t page = PageSize();
  if (pages > kStepPages || mincore(reinterpret_cast<void*>(at), pages * page, resident) != 0) return false;
  for (size_t k = 0; k < pages; ++k)
    if (((resident[k] & 1) != 0) != want) return false;
  return true;
}

}  // namespace

void ExchangeTouchedPages(void* untouched, size_t bytes, void* room, size_t roomBytes) {
  constexpr size_t kStepPages = 512;
  const size_t page = PageSize();
  const auto to = reinterpret_cast<uintptr_t>(untouched);
  const auto low = reinterpret_cast<uintptr_t>(room);
  if (to % page != 0 || low % page != 0) return;
  // The room is taken from its far end down: the touched pages near its
  // start are the ones the next pushes reuse.
  uintptr_t high = low + roomBytes / page * page;
  for (size_t done = 0; done + page <= bytes;) {
    const size_t pages = std::min(kStepPages, (bytes - done) / page);
    const size_t step = pages * page;
    const uintptr_t at = to + done;
    done += step;
    if (!PagesAre(at, pages, false)) continue;
    while (high >= low + step && !PagesAre(high - step, pages, true)) high -= step;
    if (high < low + step) return;
    high -= step;
    void* source = reinterpret_cast<void*>(high);
    if (mremap(source, step, step, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(at)) == MAP_FAILED) return;
    if (mmap(source, step, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
      // Without fresh pages the touched ones go back where they were, and
      // the block's pages take fresh ones.
      if (mremap(reinterpret_cast<void*>(at), step, step, MREMAP_MAYMOVE | MREMAP_FIXED, source) != MAP_FAILED)
        MapFreshPages(at, step);
      else
        MapFreshPages(high, step);
      return;
    }
  }
}

ReservedBlock::~ReservedBlock() { ReleaseAddressSpace(base_, limit_); }

bool ReservedBlock::Reserve(size_t bytes, size_t limit) {
  if (base_ != nullptr) return false;
  void* p = ReserveAddressSpace(bytes, &limit);
  if (p == nullptr) return false;
  base_ = p;
  limit_ = limit;
  bytes_ = bytes;
  return true;
}

bool ReservedBlock::GrowTo(size_t bytes) {
  if (base_ == nullptr || bytes > limit_) return false;
  if (bytes <= bytes_) return true;
  if (!CommitAddressSpace(base_, bytes)) return false;
  bytes_ = bytes;
  return true;
}

size_t ThreeQuartersOfPhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  if (pages <= 0) return 0;
  return static_cast<size_t>(pages) / 4 * 3 * PageSize();
}
