// The Shell-sort kernels. One driver walks the gaps and the insertion passes;
// each kernel supplies how to take out, compare, shift and put back an element
// together with whatever companions travel with it.
#include "numeric/sortkernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "numeric/numeric.h"

namespace {

// Items provides: Held Take(i); bool Moves(j, held) (the element at j must move
// up past the held one); void Shift(from, to); void Put(i, held).
template <class Items>
void RunShellSort(Items& items, int count, BreakPoll* poll) {
  if (count < 2) return;
  // 64-bit so that the gap just past a count near INT_MAX does not overflow.
  int64_t gap = 1;
  while (gap < count) gap = 3 * gap + 1;
  constexpr int kBlock = 1024;  // insertions between two counts of the work
  do {
    gap /= 3;
    const int h = static_cast<int>(gap);
    for (int i = h; i < count; ++i) {
      if ((i & (kBlock - 1)) == 0 && Halted(poll, 8 * kBlock)) return;
      auto held = items.Take(i);
      int j = i;
      while (j >= h && items.Moves(j - h, held)) {
        items.Shift(j - h, j);
        j -= h;
      }
      items.Put(j, held);
    }
  } while (gap > 1);
}

// Sorts short runs by insertion, then merges them pairwise into the scratch
// and back (std::merge keeps equal elements in order), taking the poll after
// each group of runs and each merge.
template <class T, class Less>
void RunMergeSort(T* data, T* scratch, int count, Less less, BreakPoll* poll) {
  constexpr int64_t kRun = 32;
  for (int64_t b = 0; b < count; b += kRun) {
    const int64_t end = std::min<int64_t>(count, b + kRun);
    for (int64_t i = b + 1; i < end; ++i) {
      const T held = data[i];
      int64_t j = i;
      for (; j > b && less(held, data[j - 1]); --j) data[j] = data[j - 1];
      data[j] = held;
    }
    if ((b / kRun) % 32 == 31 && Halted(poll, 32 * 8 * kRun)) return;
  }
  constexpr int64_t kFirstWidth = kRun;
  T* from = data;
  T* to = scratch;
  for (int64_t width = kFirstWidth; width < count; width *= 2) {
    for (int64_t b = 0; b < count; b += 2 * width) {
      const int64_t mid = std::min<int64_t>(count, b + width), end = std::min<int64_t>(count, b + 2 * width);
      // Runs already in order (as a sorted part of the input gives) are
      // copied as they are, without a comparison for each element.
      if (mid == end || !less(from[mid], from[mid - 1]))
        std::copy(from + b, from + end, to + b);
      else
        std::merge(from + b, from + mid, from + mid, from + end, to + b, less);
      if (Halted(poll, end - b)) return;
    }
    std::swap(from, to);
  }
  if (from != data) std::copy(from, from + count, data);
}

inline ptrdiff_t At(int i, int stride) { return static_cast<ptrdiff_t>(i) * stride; }

struct Doubles {
  double* data;
  int stride;
  bool descending;

  double Take(int i) const { return data[At(i, stride)]; }
  bool Moves(int j, double f) const {
    const double h = data[At(j, stride)];
    return descending ? (h < f || std::isunordered(h, f)) : h > f;
  }
  void Shift(int from, int to) const { data[At(to, stride)] = data[At(from, stride)]; }
  void Put(int i, double f) const { data[At(i, stride)] = f; }
};

struct Ints {
  int32_t* values;

  int32_t Take(int i) const { return values[i]; }
  bool Moves(int j, int32_t f) const { return values[j] > f; }
  void Shift(int from, int to) const { values[to] = values[from]; }
  void Put(int i, int32_t f) const { values[i] = f; }
};

struct IntPair {
  int32_t key;
  int32_t companion;
};

struct IntPairs {
  int32_t* keys;
  int32_t* companions;

  IntPair Take(int i) const { return {keys[i], companions[i]}; }
  bool Moves(int j, const IntPair& f) const { return keys[j] > f.key; }
  void Shift(int from, int to) const {
    keys[to] = keys[from];
    companions[to] = companions[from];
  }
  void Put(int i, const IntPair& f) const {
    keys[i] = f.key;
    companions[i] = f.companion;
  }
};

struct ComplexPair {
  double re;
  double im;
};

// Shared by the two complex kernels: both move the two parts at the stride.
struct ComplexItems {
  double* re;
  double* im;
  int stride;

  ComplexPair Take(int i) const { return {re[At(i, stride)], im[At(i, stride)]}; }
  void Shift(int from, int to) const {
    re[At(to, stride)] = re[At(from, stride)];
    im[At(to, stride)] = im[At(from, stride)];
  }
  void Put(int i, const ComplexPair& f) const {
    re[At(i, stride)] = f.re;
    im[At(i, stride)] = f.im;
  }
};

struct ComplexByParts : ComplexItems {
  bool descending;

  bool Moves(int j, const ComplexPair& f) const {
    const double hr = re[At(j, stride)];
    const double hi = im[At(j, stride)];
    if (descending) {
      if (hr < f.re || std::isunordered(hr, f.re)) return true;
      return hr == f.re && hi > f.im;
    }
    if (hr > f.re) return true;
    return (hr == f.re || std::isunordered(hr, f.re)) && hi > f.im;
  }
};

struct ComplexByMagnitude : ComplexItems {
  bool descending;

  bool Moves(int j, const ComplexPair& f) const {
    const double hr = re[At(j, stride)];
    const double hi = im[At(j, stride)];
    const double hm = hr * hr + hi * hi;
    const double fm = f.re * f.re + f.im * f.im;
    const double ha = std::fabs(hi);
    const double fa = std::fabs(f.im);
    if (descending) {
      if (hm < fm) return true;
      if (hm != fm) return false;
      if (ha < fa) return true;
      return ha == fa && hi < f.im;
    }
    if (hm > fm) return true;
    if (hm != fm) return false;
    if (ha > fa) return true;
    return ha == fa && hi > f.im;
  }
};

struct ByComparison {
  ItemComparison compare;
  int32_t* index;
  void* userData;
  bool descending;

  int32_t Take(int i) const { return index[i]; }
  bool Moves(int j, int32_t f) const {
    const int32_t h = index[j];
    // Reduced to a sign before negating: a comparison may answer INT_MIN.
    const int answer = compare(f, h, userData);
    int sign = (answer > 0) - (answer < 0);
    if (descending) sign = -sign;
    return sign < 0 || (sign == 0 && h > f);
  }
  void Shift(int from, int to) const { index[to] = index[from]; }
  void Put(int i, int32_t f) const { index[i] = f; }
};

struct DoubleWithInt {
  double value;
  int32_t companion;
};

struct DoublesWithIndex {
  double* data;
  int32_t* companions;
  int stride;

  DoubleWithInt Take(int i) const { return {data[At(i, stride)], companions[At(i, stride)]}; }
  bool Moves(int j, const DoubleWithInt& f) const {
    const double h = data[At(j, stride)];
    return h > f.value || std::isunordered(h, f.value);
  }
  void Shift(int from, int to) const {
    data[At(to, stride)] = data[At(from, stride)];
    companions[At(to, stride)] = companions[At(from, stride)];
  }
  void Put(int i, const DoubleWithInt& f) const {
    data[At(i, stride)] = f.value;
    companions[At(i, stride)] = f.companion;
  }
};

struct KeyedEntry {
  double key;
  double first;
  double second;
  int32_t third;
};

struct KeysWithCompanions {
  double* keys;
  double* first;
  double* second;
  int32_t* third;  // may be null
  int stride;
  bool descending;

  KeyedEntry Take(int i) const {
    const ptrdiff_t s = At(i, stride);
    return {keys[i], first[s], second[s], third ? third[s] : 0};
  }
  bool Moves(int j, const KeyedEntry& f) const {
    const double h = keys[j];
    bool tie;
    if (descending) {
      if (h < f.key || std::isunordered(h, f.key)) return true;
      tie = h == f.key;
    } else {
      if (h > f.key) return true;
      tie = h == f.key || std::isunordered(h, f.key);
    }
    return tie && third && third[At(j, stride)] > f.third;
  }
  void Shift(int from, int to) const {
    keys[to] = keys[from];
    first[At(to, stride)] = first[At(from, stride)];
    second[At(to, stride)] = second[At(from, stride)];
    if (third) third[At(to, stride)] = third[At(from, stride)];
  }
  void Put(int i, const KeyedEntry& f) const {
    const ptrdiff_t s = At(i, stride);
    keys[i] = f.key;
    first[s] = f.first;
    second[s] = f.second;
    if (third) third[s] = f.third;
  }
};

}  // namespace

void ShellSortDoubles(double* data, int count, int stride, bool descending, BreakPoll* poll) {
  Doubles items{data, stride, descending};
  RunShellSort(items, count, poll);
}

void ShellSortInts(int32_t* values, int count) {
  Ints items{values};
  RunShellSort(items, count, nullptr);
}

void ShellSortIntPairs(int32_t* keys, int32_t* companions, int count) {
  IntPairs items{keys, companions};
  RunShellSort(items, count, nullptr);
}

void ShellSortComplex(double* re, double* im, int count, int stride, bool descending, BreakPoll* poll) {
  ComplexByParts items{{re, im, stride}, descending};
  RunShellSort(items, count, poll);
}

void ShellSortComplexByMagnitude(double* re, double* im, int count, int stride, bool descending) {
  ComplexByMagnitude items{{re, im, stride}, descending};
  RunShellSort(items, count, nullptr);
}

void ShellSortIndicesByComparison(int count, ItemComparison compare, int32_t* index, void* userData, bool descending,
                                  BreakPoll* poll) {
  for (int i = 0; i < count; ++i) index[i] = i;
  ByComparison items{compare, index, userData, descending};
  RunShellSort(items, count, poll);
}

void ShellSortDoublesWithIndex(double* data, int32_t* companions, int count, int stride) {
  DoublesWithIndex items{data, companions, stride};
  RunShellSort(items, count, nullptr);
}

void ShellSortKeysWithCompanions(double* keys, double* first, double* second, int32_t* third, int count, int stride,
                                 bool descending, BreakPoll* poll) {
  KeysWithCompanions items{keys, first, second, third, stride, descending};
  RunShellSort(items, count, poll);
}

void MergeSortDoubles(double* data, double* scratch, int count, bool descending, BreakPoll* poll) {
  if (descending)
    RunMergeSort(data, scratch, count, [](double a, double b) { return a > b; }, poll);
  else
    RunMergeSort(data, scratch, count, [](double a, double b) { return a < b; }, poll);
}

int CompareTexts(const TextAndPosition& a, const TextAndPosition& b) {
  const int32_t n = std::min(a.length, b.length);
  for (int32_t k = 0; k < n; ++k)
    if (a.text[k] != b.text[k]) return a.text[k] < b.text[k] ? -1 : 1;
  return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

void MergeSortTexts(TextAndPosition* data, TextKey* scratch, int count, bool descending, BreakPoll* poll) {
  if (count < 2) return;
  // Most comparisons of many texts are settled by their first code units
  // past the prefix all of them share (a file's name past its folder): held
  // in a record of their own, twelve of eight bits where every one of them
  // fits, else six, they spare the merge a read of each text from wherever
  // it lies, and the merge moves records half the size. Units past a
  // text's end count as 0, so that a text comes before every longer one it
  // begins; texts whose keys are equal are compared from the first unit
  // past those, unless no text holds a 0 there, when equal keys that end
  // within their units are equal texts.
  int32_t shared = data[0].length;
  for (int k = 1; k < count && shared > 0; ++k) {
    const int32_t n = std::min(shared, data[k].length);
    int32_t same = 0;
    while (same < n && data[k].text[same] == data[0].text[same]) ++same;
    shared = same;
  }
  constexpr int kNarrowUnits = 12, kWideUnits = 6;
  uint16_t largest = 0;
  bool zeroNarrow = false, zeroWide = false;
  for (int k = 0; k < count; ++k) {
    const int32_t end = std::min(data[k].length, shared + kNarrowUnits);
    for (int32_t u = shared; u < end; ++u) {
      const uint16_t unit = data[k].text[u];
      largest = std::max(largest, unit);
      if (unit == 0) {
        zeroNarrow = true;
        zeroWide = zeroWide || u < shared + kWideUnits;
      }
    }
  }
  const bool narrow = largest < 256;
  const int units = narrow ? kNarrowUnits : kWideUnits;
  const int bits = narrow ? 8 : 16;
  const bool zeroFree = !(narrow ? zeroNarrow : zeroWide);
  TextKey* keys = scratch;
  for (int k = 0; k < count; ++k) {
    uint64_t high = 0, low = 0;
    for (int32_t u = shared; u < shared + units; ++u) {
      const uint64_t unit = u < data[k].length ? data[k].text[u] : 0u;
      if (u < shared + 64 / bits)
        high = high << bits | unit;
      else
        low = low << bits | unit;
    }
    keys[k] = {high, static_cast<uint32_t>(low), k};
  }
  const int32_t past = shared + units;
  const uint32_t lastUnit = (uint32_t{1} << bits) - 1;
  const auto Compare = [data, past, zeroFree, lastUnit](const TextKey& x, const TextKey& y) {
    if (x.high != y.high) return x.high < y.high ? -1 : 1;
    if (x.low != y.low) return x.low < y.low ? -1 : 1;
    if (zeroFree && (x.low & lastUnit) == 0) return 0;
    const TextAndPosition& a = data[x.at];
    const TextAndPosition& b = data[y.at];
    const int32_t n = std::min(a.length, b.length);
    for (int32_t k = past; k < n; ++k)
      if (a.text[k] != b.text[k]) return a.text[k] < b.text[k] ? -1 : 1;
    return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
  };
  using T = const TextKey&;
  if (descending)
    RunMergeSort(keys, scratch + count, count, [&](T a, T b) { return Compare(a, b) > 0; }, poll);
  else
    RunMergeSort(keys, scratch + count, count, [&](T a, T b) { return Compare(a, b) < 0; }, poll);
  if (poll != nullptr && poll->stopped()) return;
  // The records in their order, gathered into the merge's scratch, free
  // now and as large as they are, then back: reads that do not wait on
  // each other, where a permutation in place waits on each.
  auto* sorted = reinterpret_cast<unsigned char*>(scratch + count);
  static_assert(sizeof(TextKey) == sizeof(TextAndPosition));
  for (int s = 0; s < count; ++s) std::memcpy(sorted + s * sizeof(TextAndPosition), &data[keys[s].at], sizeof *data);
  std::memcpy(static_cast<void*>(data), sorted, count * sizeof *data);
}

bool SameText(const TextAndPosition& a, const TextAndPosition& b) {
  return a.length == b.length && std::equal(a.text, a.text + a.length, b.text);
}

void MergeSortValuesByPosition(ValueAndPosition* data, ValueAndPosition* scratch, int count, bool descending,
                               BreakPoll* poll) {
  using V = const ValueAndPosition&;
  if (descending)
    RunMergeSort(data, scratch, count,
                 [](V a, V b) { return a.value > b.value || (a.value == b.value && a.position < b.position); }, poll);
  else
    RunMergeSort(data, scratch, count,
                 [](V a, V b) { return a.value < b.value || (a.value == b.value && a.position < b.position); }, poll);
}
