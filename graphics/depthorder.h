// The depth sort's re-sort by depth: a Shell sort on the order array that
// reads each depth from its item, and one on entries copied beside their
// depths. They stand together, apart from the walks that call them, because
// they must place equal depths alike: the order emitted is the same with
// room for the copy or without it, and from either walk.
#pragma once

#include <cstdint>

namespace depth_sort {

// Decreasing depth over a[0, n), where depth(entry) reads an entry's depth;
// equal depths may change places.
template <typename T, typename Depth>
void ShellSort(T* a, int32_t n, Depth depth) {
  int32_t h = 1;
  while (h < n) h = 3 * h + 1;
  do {
    h /= 3;
    for (int32_t i = h; i < n; ++i) {
      const T entry = a[i];
      const float z = depth(entry);
      int32_t j = i;
      while (j - h >= 0 && z >= depth(a[j - h])) {
        a[j] = a[j - h];
        j -= h;
      }
      a[j] = entry;
    }
  } while (h > 1);
}

// An entry of the order array beside its depth, for a re-sort.
struct Keyed {
  float z;
  int32_t entry;
};

// ShellSort on entries beside their depths: the same
// passes and so the same places for equal depths, but a position whose entry
// would not move is passed over by a look at the depths alone, eight at a
// time, which is most of them when the range is nearly in order.
inline void ShellSortKeyed(Keyed* a, int32_t n) {
  int32_t h = 1;
  while (h < n) h = 3 * h + 1;
  do {
    h /= 3;
    int32_t i = h;
    while (i < n) {
      while (i + 8 <= n) {
        int any = 0;
        for (int32_t k = 0; k < 8; ++k) any |= int(a[i + k].z >= a[i + k - h].z);
        if (any != 0) break;
        i += 8;
      }
      while (i < n && !(a[i].z >= a[i - h].z)) ++i;
      if (i >= n) break;
      const Keyed entry = a[i];
      int32_t j = i;
      while (j - h >= 0 && entry.z >= a[j - h].z) {
        a[j] = a[j - h];
        j -= h;
      }
      a[j] = entry;
      ++i;
    }
  } while (h > 1);
}

}  // namespace depth_sort
