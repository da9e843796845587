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
