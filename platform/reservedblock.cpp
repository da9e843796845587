#include "platform/reservedblock.h"

#include <sys/mman.h>
#include <unistd.h>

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
