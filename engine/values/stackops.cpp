// Rearranging values on the stack (drop under results, rotate, reverse,
// duplicate, transpose), scratch space above the top, and copies of values out
// of the stacks and back. Rotations work in place.
#include <algorithm>
#include <cstring>

#include "engine/values/valuestack.h"

namespace {

// Cells of the top n values.
int64_t CellsOfTop(EngineContext* ctx, int n) {
  int64_t cells = 0;
  // Position 0 is the top value, so this sums the top n values' cells; n of 0 gives 0.
  for (int p = 0; p < n; ++p) cells += DescriptorAt(ctx, p)->cells;
  return cells;
}

}  // namespace

// Scratch is taken from the far end of the data stack's capacity rather than above the top, so
// later pushes can still use the room below it; on a shortage roomAsked records n cells in bytes.
// A null pointer just tests the room.
StatusCode GetScratchAtDataEnd(EngineContext* ctx, int64_t n, Cell** pointer) {
  if (!HasDataRoom(ctx, n)) {
    ctx->roomAsked = n * int64_t{sizeof(Cell)};
    return kDataStackFull;
  }
  if (pointer) *pointer = ctx->dataBase + ctx->dataCapacity - n;
  return kOk;
}

// Always kOk: it only measures, reporting the cells between the top and the capacity in bytes and
// where the first free cell lies.
StatusCode GetFreeDataSpace(EngineContext* ctx, int64_t* bytes, Cell** pointer) {
  if (bytes) *bytes = FreeDataCells(ctx) * int64_t{sizeof(Cell)};
  if (pointer) *pointer = ctx->dataBase + ctx->dataTop;
  return kOk;
}

// Removes the n values lying under the top k. For k=1 with 4 cells over arguments of 3 and 5
// cells: keepCells is 4, dropCells is 8, the result slides down 8 cells, and descLength falls by
// 6.
StatusCode DropArgsUnderResults(EngineContext* ctx, int k, int n) {
  if (n < 1) return kOk;
  const int64_t keepCells = CellsOfTop(ctx, k);
  const int64_t dropCells = CellsOfTop(ctx, k + n) - keepCells;
  Cell* top = ctx->dataBase + ctx->dataTop;
  // The ranges overlap when the results are larger than the dropped values, hence memmove;
  // descriptors move the same way at three words a value.
  std::memmove(top - keepCells - dropCells, top - keepCells, keepCells * sizeof(Cell));
  int32_t* words = ctx->descBase + ctx->descLength;
  std::memmove(words - 3 * (k + n), words - 3 * k, 3 * k * sizeof(int32_t));
  ctx->dataTop -= static_cast<int32_t>(dropCells);
  ctx->descLength -= 3 * n;
  return kOk;
}

namespace {

// Cells that hold n descriptors.
int64_t DescriptorCells(int n) { return (3 * int64_t{n} + 1) / 2; }

}  // namespace

// Saves the top n descriptors and the cells of the top reach values (the two counts may differ) as
// descriptor words then cells, so PutKeptArgsBack can restore them. For n=3, the nine words take
// (9+1)/2 = 5 cells ahead of the data.
StatusCode KeepArgsAtDataEnd(EngineContext* ctx, int n, int reach, KeptArgs* kept) {
  const int64_t words = DescriptorCells(n);
  const int64_t cells = CellsOfTop(ctx, reach);
  Cell* at = nullptr;
  if (StatusCode st = GetScratchAtDataEnd(ctx, words + cells, &at); st != kOk) return st;
  std::memcpy(at, ctx->descBase + ctx->descLength - 3 * n, 3 * sizeof(int32_t) * n);
  std::memcpy(at + words, ctx->dataBase + ctx->dataTop - cells, cells * sizeof(Cell));
  *kept = {ctx->descLength, ctx->dataTop, n, static_cast<int32_t>(words + cells)};
  // The fence covers both parts; nothing is fenced when the scratch could not be had.
  FenceDataEnd(ctx, kept->fence);
  return kOk;
}

// The fence is lifted whatever st is. Only a failure restores the recorded heights and copies the
// saved words and cells back from the data end.
StatusCode PutKeptArgsBack(EngineContext* ctx, const KeptArgs& kept, StatusCode st) {
  LiftDataEndFence(ctx, kept.fence);
  if (st == kOk) return kOk;
  // Whatever the failed steps pushed, dropped or rewrote, the values below
  // the kept ones were only read: the stacks' heights, the descriptors and
  // the kept cells make the inputs whole again.
  const Cell* at = DataStackEnd(ctx) - kept.fence;
  // The split between words and cells is recomputed from the count, as KeepArgsAtDataEnd laid it
  // out.
  const int64_t words = DescriptorCells(kept.count);
  const int64_t cells = kept.fence - words;
  ctx->descLength = kept.descLength;
  ctx->dataTop = kept.dataTop;
  std::memcpy(ctx->descBase + kept.descLength - 3 * kept.count, at, 3 * sizeof(int32_t) * kept.count);
  std::memcpy(ctx->dataBase + kept.dataTop - cells, at + words, cells * sizeof(Cell));
  return AskRoomForFence(ctx, kept.fence, st);
}

// Moves the deepest k of the top n values to the top, keeping their order: a b c with n=3 and k=1
// becomes b c a. A k outside 1 to n-1 leaves the stack as it is.
StatusCode RotateValues(EngineContext* ctx, int n, int k) {
  if (k < 1 || k >= n) return kOk;
  const int64_t all = CellsOfTop(ctx, n);
  const int64_t deep = all - CellsOfTop(ctx, n - k);
  Cell* top = ctx->dataBase + ctx->dataTop;
  // deep is the cell count of those k values, so the middle of the rotation falls on the first
  // cell of the value just above them.
  std::rotate(top - all, top - all + deep, top);
  int32_t* words = ctx->descBase + ctx->descLength;
  std::rotate(words - 3 * n, words - 3 * n + 3 * k, words);
  return kOk;
}

// Each round sends the topmost of the top j values to the bottom of that group: a b c becomes c a
// b, then c b a.
StatusCode ReverseValues(EngineContext* ctx, int n) {
  for (int j = n; j >= 2; --j) (void)RotateValues(ctx, j, j - 1);
  return kOk;
}

// Copies the k values lying under the top d onto the top, so d=0 and k=1 duplicates the top value.
// The room asked keeps one descriptor word and one data cell to spare, and source and target never
// overlap.
StatusCode DuplicateValues(EngineContext* ctx, int d, int k) {
  if (k < 1) return kOk;
  const int64_t below = CellsOfTop(ctx, d);
  const int64_t cells = CellsOfTop(ctx, d + k) - below;
  if (StatusCode st = StackRoom(ctx, 3 * k + 1, cells + 1); st != kOk) return st;
  Cell* top = ctx->dataBase + ctx->dataTop;
  std::memcpy(top, top - below - cells, cells * sizeof(Cell));
  int32_t* words = ctx->descBase + ctx->descLength;
  std::memcpy(words, words - 3 * (d + k), 3 * k * sizeof(int32_t));
  ctx->dataTop += static_cast<int32_t>(cells);
  ctx->descLength += 3 * k;
  return kOk;
}

// Source element r*n+c goes to c*m+r: for m=2 and n=3, index 4 (r=1, c=1) lands at 3. An imaginary
// block follows the real one count elements on.
StatusCode TransposeTopMatrix(EngineContext* ctx) {
  const ValueDescriptor d = *DescriptorAt(ctx, 0);
  if (IsPlainMatrix(d)) {
    const int32_t m = PlainRows(d), n = d.extra;
    if (m <= 1 || n <= 1) {
      // A vector keeps its storage order; only the shape turns.
      if (n > 0) DescriptorAt(ctx, 0)->extra = m;
      return kOk;
    }
    const bool complex = (d.kind & kComplex) != 0;
    double* re = nullptr;
    double* im = nullptr;
    if (StatusCode st = PushDoubleMatrix(ctx, n, m, &re, complex ? &im : nullptr); st != kOk) return st;
    // The source now lies one below the new matrix that was just pushed.
    const double* src = &DataAt(ctx, 1)->f;
    const int64_t count = int64_t{m} * n;
    for (int part = 0; part < (complex ? 2 : 1); ++part) {
      const double* s = src + part * count;
      double* t = part == 0 ? re : im;
      for (int32_t r = 0; r < m; ++r)
        for (int32_t c = 0; c < n; ++c) t[int64_t{c} * m + r] = s[int64_t{r} * n + c];
    }
    // Drops the source under the result, which slides down into its place.
    return DropArgsUnderResults(ctx, 1, 1);
  }
  if (!IsBoxedArray(d)) return kWrongTypeInternal;
  Cell* payload = TopData(ctx);
  ArrayView a = ReadArray(payload);
  // Boxed doubles are refused here, as is any array without exactly two dimensions.
  if (a.ndims != 2 || a.cls == kDouble || a.cls == kComplexDouble) return kNonMatrix;
  const uint32_t m = a.dims[0], n = a.dims[1];
  // A boxed vector turns in place by swapping the two dimension words in its header.
  auto* dims = reinterpret_cast<uint32_t*>(payload) + 2;
  if (m <= 1 || n <= 1) {
    std::swap(dims[0], dims[1]);
    return kOk;
  }
  const uint32_t flipped[] = {n, m};
  Cell* out = nullptr;
  if (StatusCode st = PushArray(ctx, d.extra, a.cls, flipped, 2, &out); st != kOk) return st;
  // The source is read again at position 1, below the new array.
  a = ReadArray(DataAt(ctx, 1));
  // Complex singles transpose their real and imaginary blocks alike.
  const int size = IsComplexClass(a.cls) ? ElementBytes(a.cls) / 2 : ElementBytes(a.cls);
  // Bytes are copied one element at a time, so every class goes through the same loop.
  const int parts = IsComplexClass(a.cls) ? 2 : 1;
  const int64_t count = int64_t{m} * n;
  for (int part = 0; part < parts; ++part) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(a.data) + part * count * size;
    uint8_t* t = reinterpret_cast<uint8_t*>(out) + part * count * size;
    for (uint32_t r = 0; r < m; ++r)
      for (uint32_t c = 0; c < n; ++c)
        std::memcpy(t + (int64_t{c} * m + r) * size, s + (int64_t{r} * n + c) * size, size);
  }
  return DropArgsUnderResults(ctx, 1, 1);
}

// ---------------------------------------------------------------------------
// Copies

StatusCode GetValueSize(EngineContext* ctx, int position, int64_t* size) {
  // Three descriptor fields come ahead of the cells: the layout CopyValueOut writes and
  // PushCopiedValue reads.
  if (size) *size = int64_t{DescriptorAt(ctx, position)->cells} + 3;
  return kOk;
}

StatusCode CopyValueOut(EngineContext* ctx, int position, double* copy) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  copy[0] = static_cast<double>(d.kind);
  copy[1] = static_cast<double>(d.cells);
  copy[2] = static_cast<double>(d.extra);
  std::memcpy(copy + 3, DataAt(ctx, position), int64_t{d.cells} * sizeof(Cell));
  return kOk;
}

StatusCode PushCopiedValue(EngineContext* ctx, const double* copy) {
  const auto kind = static_cast<uint32_t>(copy[0]);
  const auto cells = static_cast<int64_t>(copy[1]);
  const auto extra = static_cast<int32_t>(copy[2]);
  // Only the cell count is checked before any push; kind and extra are taken as given.
  if (cells < 0 || cells > kMaxPlainCells) return kObjTooLarge;
  Cell* data = nullptr;
  if (StatusCode st = PushValue(ctx, kind, cells, extra, Room::kStrict, &data); st != kOk) return st;
  std::memcpy(data, copy + 3, cells * sizeof(Cell));
  return kOk;
}

// Changes only the shape, never the element count. The header is resized to the new dimension
// count, and the elements slide up or down to follow it.
StatusCode ReshapeTopValue(EngineContext* ctx, int ndims, const int32_t* dims) {
  if (ndims > kMaxReshapeDims) return kOutOfRangeArg;
  const ValueDescriptor d = *DescriptorAt(ctx, 0);
  if (IsComposite(d)) return ReshapeTopCellArray(ctx, ndims, dims);
  if (!IsPlainMatrix(d) && !IsBoxedArray(d)) return kWrongTypeInternal;

  Cell* payload = TopData(ctx);
  const bool plain = IsPlainMatrix(d);
  const uint32_t cls = plain ? ((d.kind & kComplex) ? kComplexDouble : kDouble) : ReadArray(payload).cls;
  const int64_t count = plain ? int64_t{PlainRows(d)} * d.extra : ReadArray(payload).count;
  const int64_t oldHeader = plain ? 0 : ArrayDataCell(ReadArray(payload).ndims);
  const int64_t elementCells = d.cells - oldHeader;

  uint32_t shape[kMaxDims];
  int n = 2;
  if (dims == nullptr) {
    // With no dims the value becomes a column of count elements, or 0 by 0 when empty.
    shape[0] = static_cast<uint32_t>(count);
    shape[1] = count > 0 ? 1 : 0;
  } else {
    int64_t want = 0;
    n = NormalizeCallerDims(ndims, dims, shape, &want);
    // The product of the caller's dimensions has to equal the element count.
    if (want != count) return kBadSize;
  }
  // Doubles with two dimensions become a plain matrix with no header; anything else stays boxed.
  const bool toPlain = (cls == kDouble || cls == kComplexDouble) && n == 2;
  const int64_t newHeader = toPlain ? 0 : ArrayDataCell(n);
  const int64_t grow = newHeader - oldHeader;
  // A larger header needs its growth plus one spare cell; a smaller one frees cells, and grow goes
  // negative.
  if (grow > 0 && !HasDataRoom(ctx, grow + 1)) return kDataStackFull;

  // The elements move before the header is written, so the new header cannot overwrite elements
  // still at their old place.
  std::memmove(payload + newHeader, payload + oldHeader, elementCells * sizeof(Cell));
  ctx->dataTop += static_cast<int32_t>(grow);
  ValueDescriptor& top = *DescriptorAt(ctx, 0);
  // Plain complex is marked only when count > 0, and extra holds the column count.
  if (toPlain) {
    top = {cls == kComplexDouble && count > 0 ? uint32_t{kComplex} : 0u, static_cast<int32_t>(elementCells),
           static_cast<int32_t>(shape[1])};
    return kOk;
  }
  WriteArrayHeader(payload, cls, shape, n);
  // A plain matrix turned boxed is marked kNumericArray; a boxed value keeps its extra.
  top = {kBoxed, static_cast<int32_t>(newHeader + elementCells), plain ? int32_t{kNumericArray} : d.extra};
  return kOk;
}
