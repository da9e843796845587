// Raw bytes in and out: the precision names, fread and sread turning bytes
// into arrays, fwrite, swrite and bwrite turning arrays into bytes, and the
// builtins that control descriptors through the stream layer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "corelib/corelib.h"
#include "engine/builtinsupport.h"
#include "engine/bytecode.h"
#include "engine/values/valuestack.h"

// The twelve plain names, then each again with ";l" and with ";b". Only
// elements of more than one byte have a byte order to turn.
constexpr PrecisionRecord kPrecisionRecords[] = {
    {"int8", 1, 0, 0, 0, 0},
    {"int16", 2, 0, 0, 0, 0},
    {"int32", 4, 0, 0, 0, 0},
    {"int64", 8, 0, 0, 0, 0},
    {"uint8", 1, 1, 0, 0, 0},
    {"uint16", 2, 1, 0, 0, 0},
    {"uint32", 4, 1, 0, 0, 0},
    {"uint64", 8, 1, 0, 0, 0},
    {"char", 1, 0, 0, 1, 0},
    {"uchar", 1, 1, 0, 1, 0},
    {"single", 4, 0, 0, 0, 1},
    {"double", 8, 0, 0, 0, 1},
    {"int8;l", 1, 0, 0, 0, 0},
    {"int16;l", 2, 0, 0, 0, 0},
    {"int32;l", 4, 0, 0, 0, 0},
    {"int64;l", 8, 0, 0, 0, 0},
    {"uint8;l", 1, 1, 0, 0, 0},
    {"uint16;l", 2, 1, 0, 0, 0},
    {"uint32;l", 4, 1, 0, 0, 0},
    {"uint64;l", 8, 1, 0, 0, 0},
    {"char;l", 1, 0, 0, 1, 0},
    {"uchar;l", 1, 1, 0, 1, 0},
    {"single;l", 4, 0, 0, 0, 1},
    {"double;l", 8, 0, 0, 0, 1},
    {"int8;b", 1, 0, 0, 0, 0},
    {"int16;b", 2, 0, 1, 0, 0},
    {"int32;b", 4, 0, 1, 0, 0},
    {"int64;b", 8, 0, 1, 0, 0},
    {"uint8;b", 1, 1, 0, 0, 0},
    {"uint16;b", 2, 1, 1, 0, 0},
    {"uint32;b", 4, 1, 1, 0, 0},
    {"uint64;b", 8, 1, 1, 0, 0},
    {"char;b", 1, 0, 0, 1, 0},
    {"uchar;b", 1, 1, 0, 1, 0},
    {"single;b", 4, 0, 1, 0, 1},
    {"double;b", 8, 0, 1, 0, 1},
    {},
};
static_assert(sizeof(PrecisionRecord) == 20);
static_assert(sizeof kPrecisionRecords / sizeof kPrecisionRecords[0] == 37);

const PrecisionRecord* GetPrecisionRecords() { return kPrecisionRecords; }

StatusCode ParsePrecisionName(EngineContext* ctx, uint32_t* size, bool* isUnsigned, bool* bigEndian, bool* isChar,
                              bool* isFloat, bool* keepClass) {
  char name[sizeof kPrecisionRecords[0].name];
  int64_t length = 0;
  StatusCode st = CopyNameArgToBuffer(ctx, 0, name, sizeof name - 1, &length);
  if (st == kWrongTypeInternal) return kWrongType;
  if (st != kOk) return st;
  name[length] = 0;
  const char* text = name;
  if (keepClass != nullptr) {
    *keepClass = text[0] == '*';
    if (*keepClass) ++text;
  }
  for (const PrecisionRecord* r = kPrecisionRecords; r->size != 0; ++r) {
    // A NUL inside the text never matches a whole name.
    if (std::strcmp(r->name, text) != 0 || static_cast<int64_t>(std::strlen(text)) != length - (text - name)) continue;
    *size = r->size;
    *isUnsigned = r->isUnsigned != 0;
    *bigEndian = r->bigEndian != 0;
    if (isChar != nullptr) *isChar = r->isChar != 0;
    *isFloat = r->isFloat != 0;
    return kOk;
  }
  return kUnknownOpt;
}

namespace {

struct Precision {
  uint32_t size = 1;
  bool isUnsigned = true;
  bool bigEndian = false;
  bool isChar = false;
  bool isFloat = false;
  bool keepClass = false;
};

[[nodiscard]] StatusCode ParsePrecision(EngineContext* ctx, bool askKeep, Precision* p) {
  return ParsePrecisionName(ctx, &p->size, &p->isUnsigned, &p->bigEndian, &p->isChar, &p->isFloat,
                            askKeep ? &p->keepClass : nullptr);
}

// A real numeric scalar (a descriptor, an offset) truncated to 32 bits;
// kWrongType for anything else.
[[nodiscard]] StatusCode IntegerArg(EngineContext* ctx, int position, int32_t* out) {
  double x = 0;
  if (CheckArgTypes(ctx, 1 + position, "r*") != kOk) {
    NumericView v;
    if (!ReadNumeric(ctx, position, &v) || v.count != 1 || IsComplexClass(v.cls) ||
        DescriptorAt(ctx, position)->extra == kCharArray)
      return kWrongType;
    x = RealElement(v, 0);
  } else {
    x = DataAt(ctx, position)->f;
  }
  const int64_t d = TruncateToInt64(x);
  *out = d < INT32_MIN || d > INT32_MAX ? INT32_MIN : static_cast<int32_t>(d);
  return kOk;
}

void ReverseElementBytes(uint8_t* data, int64_t count, uint32_t size) {
  for (int64_t k = 0; k < count; ++k) std::reverse(data + k * size, data + (k + 1) * size);
}

// Bytes of one element once the result has its final class: 0 when the
// class read stays.
uint32_t FinalElementBytes(const Precision& p) {
  if (!p.keepClass) return p.isFloat && p.size == 8 ? 0 : 8;
  return p.isChar ? 2 : 0;
}

int64_t ResultCells(const Precision& p, int64_t elements) {
  const int64_t bytes = elements * p.size;
  if (p.isFloat && p.size == 8) return elements;
  return ArrayDataCell(2) + (bytes + 7) / 8;
}

// Cells of the array read plus those of its conversion, which is built above it.
int64_t CellsNeeded(const Precision& p, int64_t elements) {
  const uint32_t final = FinalElementBytes(p);
  const int64_t converted = final == 0 ? 0 : final == 8 ? elements : ArrayDataCell(2) + (elements * final + 7) / 8;
  return ResultCells(p, elements) + converted + 1;
}

// The uninitialised array of the precision's class.
[[nodiscard]] StatusCode PushResult(EngineContext* ctx, const Precision& p, int64_t rows, int64_t cols,
                                    uint8_t** data) {
  const int32_t dims[] = {static_cast<int32_t>(rows), static_cast<int32_t>(cols)};
  if (p.isFloat && p.size == 8) {
    double* re = nullptr;
    StatusCode st = PushDoubleMatrix(ctx, dims[0], dims[1], &re, nullptr);
    *data = reinterpret_cast<uint8_t*>(re);
    return st;
  }
  if (p.isFloat) {
    float* re = nullptr;
    StatusCode st = PushSingleArray(ctx, 2, dims, &re, nullptr);
    *data = reinterpret_cast<uint8_t*>(re);
    return st;
  }
  void* ints = nullptr;
  StatusCode st = PushIntegerArray(ctx, 2, dims, static_cast<int>(p.size), p.isUnsigned, &ints);
  *data = static_cast<uint8_t*>(ints);
  return st;
}

// The top result takes rows x cols over the data it holds, fewer elements or
// more: a larger one is the caller's to have room for.
void ResizeResult(EngineContext* ctx, const Precision& p, int64_t rows, int64_t cols) {
  if (p.isFloat && p.size == 8) {
    PopValue(ctx);
    (void)InCheckedRoom(ctx, [&] {
      return PushDoubleMatrix(ctx, static_cast<int32_t>(rows), static_cast<int32_t>(cols), nullptr, nullptr);
    });
    return;
  }
  const uint32_t cls = p.isFloat ? kSingle : p.size + (p.isUnsigned ? 128 : 0);
  const uint32_t dims[] = {static_cast<uint32_t>(rows), static_cast<uint32_t>(cols)};
  ResizeTopArray(ctx, kNumericArray, cls, dims, 2, rows * cols * p.size);
}

// The class the caller asked for, in place on the top value.
[[nodiscard]] StatusCode FinishClass(EngineContext* ctx, const Precision& p, bool colsGiven) {
  if (!p.keepClass) return ConvertArgsToFloat(ctx, 0, false, nullptr);
  if (!p.isChar) return kOk;
  if (StatusCode st = ConvertArgToIntegerClass(ctx, 0, 2, true, false); st != kOk) return st;
  DescriptorAt(ctx, 0)->extra = kCharArray;
  if (colsGiven) return kOk;
  const int32_t row[] = {1, static_cast<int32_t>(ReadArray(TopData(ctx)).count)};
  return ReshapeTopValue(ctx, 2, row);
}

constexpr int64_t kNoLimit = -1;

// sread's source: a char array, whose characters give their low bytes, or
// one-byte elements. It is read where it lies and left as it is, so that an
// instruction short of room can run again on the same input.
struct Source {
  const uint8_t* bytes = nullptr;
  int64_t length = 0;
  int stride = 1;  // 2 for characters: the low byte comes first
};

[[nodiscard]] StatusCode FindSource(EngineContext* ctx, int position, Source* s) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  NumericView v;
  if (!IsBoxedArray(d) || !ReadNumeric(ctx, position, &v)) return kWrongTypeInternal;
  if (IsCharArg(ctx, position)) {
    *s = {v.data, v.count, 2};
    return kOk;
  }
  if (v.cls != kInt8 && v.cls != kUint8) return kWrongTypeInternal;
  *s = {v.data, v.count, 1};
  return kOk;
}

// What the size input asks for: rows x cols, rows kNoLimit to the end;
// shapeRows is the m of [m Inf], whose elements are read as one column and
// shaped at the end.
struct ReadShape {
  int64_t rows = kNoLimit;
  int64_t cols = 1;
  int64_t shapeRows = kNoLimit;
  bool colsGiven = false;
};

// The most elements one result may have.
int64_t MostElements(const Precision& p) {
  return std::min<int64_t>(INT32_MAX / p.size, p.isFloat ? kMaxFloatArrayElements : kMaxIntegerElements);
}

// The elements that `cells` data cells hold together with their conversion.
int64_t ElementsInCells(const Precision& p, int64_t cells) {
  const int64_t bytes = (cells - 2 * ArrayDataCell(2) - 3) * 8;
  return std::min(std::max<int64_t>(bytes, 0) / (p.size + FinalElementBytes(p)), MostElements(p));
}

uint8_t* TopResultData(EngineContext* ctx) {
  NumericView v;
  return ReadNumeric(ctx, 0, &v) ? const_cast<uint8_t*>(v.data) : nullptr;
}

// The result on top, `elements` of which were read, takes its shape and
// class, and the inputs under it go.
[[nodiscard]] StatusCode FinishRead(EngineContext* ctx, const Precision& p, const ReadShape& s, int64_t elements,
                                    int nargin, int nargout) {
  int64_t rows = 0, cols = s.cols;
  if (s.shapeRows != kNoLimit) {
    cols = (elements + s.shapeRows - 1) / s.shapeRows;
    rows = elements > 0 ? s.shapeRows : 0;
  } else {
    rows = cols == 0 ? 0 : (elements + cols - 1) / cols;
  }
  // Storage runs row by row, as the bytes do. A short last row is completed
  // with zeros; the count tells the elements read.
  uint8_t* data = TopResultData(ctx);
  if (rows * cols > elements)
    std::memset(data + elements * p.size, 0, static_cast<size_t>((rows * cols - elements) * p.size));
  if (p.bigEndian) ReverseElementBytes(data, rows * cols, p.size);
  ResizeResult(ctx, p, rows, cols);
  if (StatusCode st = FinishClass(ctx, p, s.colsGiven); st != kOk) return st;
  if (nargout >= 2) {
    if (StatusCode st = PushRealScalar(ctx, static_cast<double>(elements)); st != kOk) return st;
    (void)RotateValues(ctx, 2, 1);
  }
  return DropArgsUnderResults(ctx, std::min(nargout, 2), nargin);
}

// A read to the end that fills the free room keeps what it read: the array
// stays above the inputs under a tag, and the read asks for room. The machine
// grows the block and runs the instruction again, which takes the array up
// where it was left. Bytes from standard input, a pipe or a port cannot be
// read a second time, and a file's need not be.
constexpr int32_t kKeptReadsOn = 1;  // the end was not met yet
constexpr int32_t kKeptEnded = 2;    // the end was met: only the room to finish was missing

// fread from a descriptor, with the inputs on top. `kept` is the tag of a
// read kept for room, whose array and tag then lie under the inputs; 0 for a
// fresh read.
[[nodiscard]] StatusCode ReadDescriptor(EngineContext* ctx, int32_t descriptor, const Precision& p, const ReadShape& s,
                                        int nargin, int nargout, int32_t kept) {
  const uint64_t effects = ctx->sideEffects;
  // What a failure leaves: the inputs alone.
  const int32_t descLength = ctx->descLength - (kept != 0 ? 6 : 0);
  const int32_t dataTop = ctx->dataTop - (kept != 0 ? DescriptorAt(ctx, nargin + 1)->cells : 0);
  auto restore = [&](StatusCode st) {
    ctx->descLength = descLength;
    ctx->dataTop = dataTop;
    return st;
  };
  int64_t have = 0;  // elements of the kept array
  if (kept != 0) {
    // The kept array back on top, without its tag.
    (void)RotateValues(ctx, nargin + 2, 2);
    PopValue(ctx);
    NumericView v;
    if (!ReadNumeric(ctx, 0, &v)) return restore(kBadArg);
    have = v.count;
  }
  // The array read so far waits for the repeat under its tag: nothing is
  // done that the repeat would do twice.
  auto keep = [&](int32_t tag, int64_t asked, StatusCode shortOf = kDataStackFull) {
    if (StatusCode st = PushTaggedInteger(ctx, tag); st != kOk) return restore(st);
    ctx->sideEffects = effects;
    ForgetKeptStacks(ctx);
    ctx->roomAsked = asked;
    return shortOf;
  };
  // Room for the result, its tag and the count.
  if (!HasDescRoom(ctx, 13)) return kept != 0 ? keep(kept, -1, kDescStackFull) : kDescStackFull;

  const bool toEnd = s.rows == kNoLimit;
  int64_t rows = s.rows;
  const int64_t keptCells = kept != 0 ? DescriptorAt(ctx, 0)->cells : 0;
  const int64_t freeCells = FreeDataCells(ctx) + keptCells - 4;  // the count's cell, and a spare
  if (toEnd) {
    // At least one more row, or a whole column of [m Inf]; a read that met
    // the end needs the elements it shapes.
    int64_t least = std::max(have + s.cols, s.shapeRows == kNoLimit ? 0 : s.shapeRows);
    if (kept == kKeptEnded)
      least = s.shapeRows == kNoLimit ? have : (have + s.shapeRows - 1) / s.shapeRows * s.shapeRows;
    if (least > MostElements(p)) return restore(kObjTooLarge);
    const int64_t most = ElementsInCells(p, freeCells);
    if (!HasRoomIn(ctx, least, most)) {
      const int64_t asked = (CellsNeeded(p, std::max(least, 2 * have)) + 4) * int64_t{sizeof(Cell)};
      if (kept != 0) return keep(kept, asked);
      // Nothing was read: the stack is as it was.
      ctx->roomAsked = asked;
      return kDataStackFull;
    }
    rows = most / s.cols;
  } else if (!HasRoomIn(ctx, CellsNeeded(p, rows * s.cols), freeCells)) {
    // Checked before anything is read, so the instruction can run again.
    ctx->roomAsked = (CellsNeeded(p, rows * s.cols) + 4) * int64_t{sizeof(Cell)};
    return kDataStackFull;
  }
  uint8_t* data = nullptr;
  if (kept != 0) {
    // The kept elements stay where they are; the array grows above them.
    ResizeResult(ctx, p, rows, s.cols);
    data = TopResultData(ctx);
  } else if (StatusCode st = PushResult(ctx, p, rows, s.cols, &data); st != kOk) {
    return restore(st);
  }

  const int64_t capacity = rows * s.cols * p.size;
  int64_t got = have * p.size;
  StatusCode st = kOk;
  if (kept == 0) (void)ControlDescriptor(ctx, descriptor, kControlBeforeRead, 0, nullptr, nullptr);
  if (kept == kKeptEnded) {
    st = kEof;
  } else if (toEnd) {
    // To the end: one read may bring only what a pipe holds at the moment.
    while (got < capacity) {
      int32_t n = 0;
      st = ReadFromDescriptor(ctx, descriptor, reinterpret_cast<char*>(data) + got,
                              static_cast<int32_t>(capacity - got), false, &n);
      got += n;
      if (st != kOk || n == 0) break;
      if (PollBreak(ctx)) return restore(kHalted);
    }
    if (st == kOk && got == capacity) return keep(kKeptReadsOn, -1);
  } else {
    int32_t n = 0;
    st = ReadFromDescriptor(ctx, descriptor, reinterpret_cast<char*>(data), static_cast<int32_t>(capacity), false, &n);
    got = n;
    // A short read that ends inside an element reads on to the element's
    // end: its first bytes would otherwise be dropped with it. A failure
    // there (a time-out, the end) leaves the read as short as it was.
    while (st == kOk && got % p.size != 0 && got < capacity) {
      int32_t more = 0;
      const StatusCode next = ReadFromDescriptor(ctx, descriptor, reinterpret_cast<char*>(data) + got,
                                                 static_cast<int32_t>(p.size - got % p.size), false, &more);
      got += more;
      if (next != kOk || more == 0) break;
    }
  }
  // What came before the end, a pause or a failure is the answer; a break
  // is not.
  if (st == kHalted || (got == 0 && st != kOk && st != kWouldBlock)) return restore(st);
  const int64_t elements = got / p.size;
  if (s.shapeRows != kNoLimit && (elements + s.shapeRows - 1) / s.shapeRows * s.shapeRows > rows) {
    // The zeros completing the last column do not fit.
    ResizeResult(ctx, p, elements, 1);
    const int64_t shaped = (elements + s.shapeRows - 1) / s.shapeRows * s.shapeRows;
    return keep(kKeptEnded, (CellsNeeded(p, shaped) + 4) * int64_t{sizeof(Cell)});
  }
  if (StatusCode fin = FinishRead(ctx, p, s, elements, nargin, nargout); fin != kOk) return restore(fin);
  return kOk;
}

[[nodiscard]] StatusCode ReadBinaryArray(EngineContext* ctx, int nargin, int nargout, bool fromDescriptor) {
  // A read kept for room lies above its inputs; they come back on top while
  // they are read.
  int32_t kept = 0;
  if (fromDescriptor && nargin >= 1 && nargin <= 3 && GetTaggedInteger(ctx, 0, &kept))
    (void)RotateValues(ctx, nargin + 2, nargin);
  if (nargin < 1) return kTooFewArgin;
  if (CheckArgTypes(ctx, nargin, nullptr) != kOk) return kWrongType;
  if (nargin > 3) return kTooManyArgin;
  if (nargout > 2) return kTooManyArgout;
  if (nargout < 0) nargout = 1;

  Precision p;
  if (nargin == 3)
    if (StatusCode st = ParsePrecision(ctx, true, &p); st != kOk) return st;
  ReadShape s;
  // [m Inf]: m rows of as many columns as the bytes fill. Read as one run of
  // elements, then shaped ([Inf Inf] constrains nothing: a column, as Inf).
  if (nargin >= 2) {
    int32_t m = 0, n = 0;
    double* re = nullptr;
    if (StatusCode st = GetDoubleMatrixArg(ctx, nargin == 3 ? 1 : 0, &m, &n, &re, nullptr); st != kOk) return st;
    const int64_t given = int64_t{m} * n;
    if (given > 2) return kBadSize;
    auto whole = [](double x) { return std::max<int64_t>(TruncateToInt64(x), 0); };
    if (given == 1 && !std::isinf(re[0])) s.rows = whole(re[0]);
    if (given == 2) {
      if (!std::isinf(re[0])) s.rows = whole(re[0]);
      if (std::isinf(re[1]) && re[1] > 0) {
        if (s.rows != kNoLimit) s.colsGiven = true;
        s.shapeRows = s.rows;
        s.rows = s.rows == 0 ? 0 : kNoLimit;
      } else {
        s.cols = whole(re[1]);
        s.colsGiven = true;
      }
    }
  }
  if (s.rows == 0 || s.cols == 0) {
    // Nothing is asked for, so nothing is read. The results go above the
    // inputs first, which stay for a repeat until both are there.
    const int results = nargout >= 2 ? 2 : 1;
    if (results == 2)
      if (StatusCode st = PushRealScalar(ctx, 0); st != kOk) return st;
    if (StatusCode st = PushEmptyMatrix(ctx); st != kOk) {
      (void)DropArgsUnderResults(ctx, 0, results - 1);
      return st;
    }
    return DropArgsUnderResults(ctx, results, nargin);
  }
  if (s.rows != kNoLimit && s.rows * s.cols * p.size > INT32_MAX) return kObjTooLarge;

  if (fromDescriptor) {
    int32_t descriptor = 0;
    if (StatusCode st = IntegerArg(ctx, nargin - 1, &descriptor); st != kOk) return st;
    if (StatusCode st = CheckDescriptorInSandbox(ctx, descriptor); st != kOk) return st;
    return ReadDescriptor(ctx, descriptor, p, s, nargin, nargout, kept);
  }

  Source source;
  if (FindSource(ctx, nargin - 1, &source) != kOk) return kWrongTypeInternal;
  if (s.shapeRows != kNoLimit) {
    // Whole rows only, as for a given column count: every one of the m rows full.
    s.cols = source.length / p.size / s.shapeRows;
    s.rows = s.cols == 0 ? 0 : s.shapeRows;
    s.shapeRows = kNoLimit;
  }
  const int64_t available = s.cols == 0 ? 0 : source.length / (p.size * s.cols);
  const int64_t rows = s.rows == kNoLimit || available < s.rows ? available : s.rows;
  // The result is built above the inputs, so a failure leaves them as they were.
  if (!HasDescRoom(ctx, 13)) return kDescStackFull;
  if (!HasDataRoom(ctx, CellsNeeded(p, rows * s.cols) + 4)) {
    ctx->roomAsked = (CellsNeeded(p, rows * s.cols) + 4) * int64_t{sizeof(Cell)};
    return kDataStackFull;
  }
  const int32_t descLength = ctx->descLength, dataTop = ctx->dataTop;
  uint8_t* data = nullptr;
  if (StatusCode st = PushResult(ctx, p, rows, s.cols, &data); st != kOk) return st;
  const int64_t elements = rows * s.cols;
  for (int64_t k = 0; k < elements * p.size; ++k) data[k] = source.bytes[k * source.stride];
  if (StatusCode st = FinishRead(ctx, p, s, elements, nargin, nargout); st != kOk) {
    ctx->descLength = descLength;
    ctx->dataTop = dataTop;
    return st;
  }
  return kOk;
}

}  // namespace

namespace {

// mode 'f' fwrite (descriptor, data [, precision]), 's' swrite and 'b'
// bwrite (data [, precision]).
[[nodiscard]] StatusCode WriteBinaryArray(EngineContext* ctx, int nargin, char mode) {
  const int dataInputs = mode == 'f' ? 2 : 1;
  if (nargin < dataInputs) return kTooFewArgin;
  if (nargin > dataInputs + 1) return kTooManyArgin;
  if (CheckArgTypes(ctx, nargin, nullptr) != kOk) return kWrongType;
  // The descriptor before the data: a refusal leaves the data as it came.
  int32_t descriptor = 0;
  if (mode == 'f') {
    if (StatusCode d = IntegerArg(ctx, nargin - 1, &descriptor); d != kOk) return d;
    if (StatusCode d = CheckDescriptorInSandbox(ctx, descriptor); d != kOk) return d;
  }
  Precision p;
  if (nargin == dataInputs + 1)
    if (StatusCode st = ParsePrecision(ctx, false, &p); st != kOk) return st;
  // The data is converted as a copy above the inputs: the bytes' row may run
  // short of room after, and the repeat converts the data as it came. Real
  // doubles written as doubles are read where they lie.
  int at = nargin - dataInputs;
  const bool asIs = p.isFloat && p.size == 8 && DescriptorAt(ctx, at)->kind == 0;
  if (!asIs) {
    if (StatusCode st = DuplicateValues(ctx, at, 1); st != kOk) return st;
    at = 0;
    ++nargin;
  }
  auto fail = [ctx, asIs](StatusCode st) {
    if (!asIs) PopValue(ctx);
    return ReportedStatus(st);
  };
  if (!asIs) {
    StatusCode st = p.isFloat ? ConvertArgsToFloat(ctx, 0, p.size == 4, nullptr)
                              : ConvertArgToIntegerClass(ctx, 0, static_cast<int>(p.size), p.isUnsigned, false);
    if (st == kOk && p.isFloat) st = DropImaginaryPart(ctx);
    if (st != kOk) return fail(st);
  }

  NumericView v;
  if (!ReadNumeric(ctx, at, &v)) return fail(kWrongType);
  int64_t length = v.count * p.size;
  if (length > INT32_MAX) return fail(kObjTooLarge);
  char* out = nullptr;
  if (StatusCode r = ReserveStringBuffer(ctx, &length, &out); r != kOk) return fail(r);
  ReadNumeric(ctx, at + 1, &v);  // the reservation moved nothing, but the view is taken afresh
  std::memcpy(out, v.data, static_cast<size_t>(v.count * p.size));
  if (p.bigEndian) ReverseElementBytes(reinterpret_cast<uint8_t*>(out), v.count, p.size);
  const int64_t n = v.count * p.size;

  if (mode == 's') {
    if (StatusCode f = FinishStringBuffer(ctx, n); f != kOk) return f;
    return DropArgsUnderResults(ctx, 1, nargin);
  }
  if (mode == 'b') {
    // The row's bytes become the elements of a uint8 row in place.
    const uint32_t dims[] = {n > 0 ? 1u : 0u, static_cast<uint32_t>(n)};
    ResizeTopArray(ctx, kNumericArray, kUint8, dims, 2, n);
    return DropArgsUnderResults(ctx, 1, nargin);
  }
  if (StatusCode w = WriteToDescriptor(ctx, descriptor, out, static_cast<int32_t>(n)); w != kOk) {
    (void)DropArgsUnderResults(ctx, 0, asIs ? 1 : 2);  // the row and any converted copy
    return w;
  }
  PopValue(ctx);
  (void)DropArgsUnderResults(ctx, 0, nargin);
  return PushRealScalar(ctx, static_cast<double>(v.count));
}

[[nodiscard]] StatusCode PopDescriptor(EngineContext* ctx, int32_t* descriptor) {
  if (StatusCode st = IntegerArg(ctx, 0, descriptor); st != kOk) return st;
  if (StatusCode st = CheckDescriptorInSandbox(ctx, *descriptor); st != kOk) return st;
  PopValue(ctx);
  return kOk;
}

constexpr char kRedirectLoopId[] = "RVO:redirectLoop";
constexpr char kRedirectLoopMessage[] = "stdout <-> stderr redirection loop";

[[nodiscard]] StatusCode ReportRedirection(EngineContext* ctx, int32_t d) {
  const char* name = d == kStdoutDescriptor ? "stdout" : "stderr";
  auto text = [&](const char* t) { return WriteToDescriptor(ctx, kStdoutDescriptor, t, -1); };
  auto number = [&](int32_t x) { return WriteNumberToDescriptor(ctx, kStdoutDescriptor, x); };
  StatusCode st = text(name);
  if (st == kOk) st = text(" (fd=");
  if (st == kOk) st = number(d);
  if (st == kOk) st = text(") -> fd=");
  int32_t target = 0;
  bool copy = false;
  GetStandardRedirection(ctx, d, &target, &copy);
  if (st == kOk) st = number(target);
  if (st == kOk && copy) st = text(" copy");
  if (st == kOk) st = WriteNewlineToDescriptor(ctx, kStdoutDescriptor);
  return st;
}

[[nodiscard]] StatusCode Redirect(EngineContext* ctx, int nargin, int nargout) {
  // A redirection would outlive the sandbox that made it.
  if (StatusCode st = CheckDescriptorInSandbox(ctx, kAllDescriptors); st != kOk) return st;
  if (CheckArgTypes(ctx, nargin, "[ii*") != kOk) return kWrongType;
  uint8_t copy = 0;
  int32_t target = 0, d = 0;
  if (nargin >= 3)
    if (StatusCode st = PopBoolean(ctx, &copy); st != kOk) return ReportedStatus(st);
  if (nargin >= 2) (void)PopIntegerScalar(ctx, &target);
  if (nargin >= 1) {
    (void)PopIntegerScalar(ctx, &d);
    if (d < kStdoutDescriptor || d > kStderrDescriptor) return kBadFileId;
  }
  if (nargin >= 2) {
    const bool standardPair = (d == kStdoutDescriptor && target == kStderrDescriptor) ||
                              (d == kStderrDescriptor && target == kStdoutDescriptor);
    int32_t onward = 0;
    bool copied = false;
    if (standardPair) GetStandardRedirection(ctx, target, &onward, &copied);
    if (standardPair && onward == d)
      return RaiseErrorWithIdentifier(ctx, kRedirectLoopId, -1, kRedirectLoopMessage, -1);
    if (StatusCode st = SetStandardRedirection(ctx, d, target, copy != 0); st != kOk) return st;
  }
  if (nargout >= 1) {
    if (nargin == 0) {
      double* m = nullptr;
      if (StatusCode st = PushDoubleMatrix(ctx, 2, 2, &m, nullptr); st != kOk) return st;
      for (int32_t k = 0; k < 2; ++k) {
        int32_t to = 0;
        bool copied = false;
        GetStandardRedirection(ctx, kStdoutDescriptor + k, &to, &copied);
        m[2 * k] = to;
        m[2 * k + 1] = copied;
      }
      return kOk;
    }
    double* row = nullptr;
    if (StatusCode st = PushDoubleMatrix(ctx, 1, 2, &row, nullptr); st != kOk) return st;
    int32_t to = 0;
    bool copied = false;
    GetStandardRedirection(ctx, d, &to, &copied);
    row[0] = to;
    row[1] = copied;
    return kOk;
  }
  if (nargin <= 1) {
    for (int32_t k = kStdoutDescriptor; k <= kStderrDescriptor; ++k)
      if (nargin == 0 || k == d)
        if (StatusCode st = ReportRedirection(ctx, k); st != kOk) return st;
  }
  if (nargout < 0) return PushVoidValue(ctx);
  return kOk;
}

[[nodiscard]] StatusCode Fclose(EngineContext* ctx) {
  // Sandboxed code opens nothing, so it has nothing of its own to close.
  if (StatusCode st = CheckDescriptorInSandbox(ctx, kAllDescriptors); st != kOk) return st;
  if (!IsCharArg(ctx, 0)) {
    int32_t d = 0;
    if (StatusCode st = PopDescriptor(ctx, &d); st != kOk) return st;
    return CloseDescriptor(ctx, d);
  }
  char text[4];
  int64_t length = 0;
  if (CopyNameArgToBuffer(ctx, 0, text, sizeof text, &length) != kOk || length != 3 || std::memcmp(text, "all", 3) != 0)
    return kUnknownOpt;
  PopValue(ctx);
  return CloseDescriptor(ctx, kAllDescriptors);
}

[[nodiscard]] StatusCode Fseek(EngineContext* ctx, int nargin, int nargout) {
  if (nargin < 2) return kTooFewArgin;
  int32_t code = kControlSeekStart;
  if (nargin >= 3) {
    if (!IsCharArg(ctx, 0)) return kWrongType;
    const ArrayView origin = ReadArray(DataAt(ctx, 0));
    const uint16_t first = origin.count > 0 ? reinterpret_cast<const uint16_t*>(origin.data)[0] : 0;
    code = first == 'b' ? kControlSeekStart : first == 'c' ? kControlSeekCurrent : first == 'e' ? kControlSeekEnd : -1;
    if (code < 0) return kUnknownOpt;
  }
  int32_t offset = 0, d = 0;
  if (StatusCode st = IntegerArg(ctx, nargin >= 3 ? 1 : 0, &offset); st != kOk) return st;
  if (StatusCode st = IntegerArg(ctx, nargin - 1, &d); st != kOk) return st;
  if (StatusCode st = CheckDescriptorInSandbox(ctx, d); st != kOk) return st;
  StatusCode st = ControlDescriptor(ctx, d, code, offset, nullptr, nullptr);
  if (st != kOk && st != kIoErr) return st;
  (void)DropArgsUnderResults(ctx, 0, nargin);
  if (nargout >= 1) return PushRealScalar(ctx, st == kIoErr ? -1 : 0);
  if (nargout < 0) return PushVoidValue(ctx);
  return kOk;
}

}  // namespace

StatusCode FreadOpcode(EngineContext* ctx, const int16_t* ins) {
  return ReadBinaryArray(ctx, ins[1], ins[2], static_cast<Op>(ins[0]) == Op::Fread);
}

StatusCode FwriteOpcode(EngineContext* ctx, const int16_t* ins) {
  const Op op = static_cast<Op>(ins[0]);
  return WriteBinaryArray(ctx, ins[1], op == Op::Fwrite ? 'f' : op == Op::Swrite ? 's' : 'b');
}

StatusCode DescriptorOpcode(EngineContext* ctx, const int16_t* ins) {
  int32_t d = kStdoutDescriptor;
  switch (static_cast<Op>(ins[0])) {
    case Op::Fclose:
      return Fclose(ctx);
    case Op::Redirect:
      return Redirect(ctx, ins[1], ins[2]);
    case Op::Fseek:
      return Fseek(ctx, ins[1], ins[2]);
    case Op::Fflush:
      if (StatusCode st = PopDescriptor(ctx, &d); st != kOk) return st;
      return ControlDescriptor(ctx, d, kControlFlush, 0, nullptr, nullptr);
    case Op::Clc:
      if (ins[1] >= 1)
        if (StatusCode st = PopDescriptor(ctx, &d); st != kOk) return st;
      return ControlDescriptor(ctx, d, kControlClear, 0, nullptr, nullptr);
    case Op::Ftell: {
      if (StatusCode st = IntegerArg(ctx, 0, &d); st != kOk) return st;
      if (StatusCode st = CheckDescriptorInSandbox(ctx, d); st != kOk) return st;
      int32_t position = 0;
      const StatusCode st = ControlDescriptor(ctx, d, kControlTell, 0, &position, nullptr);
      if (st != kOk && st != kIoErr) return st;
      PopValue(ctx);
      return PushRealScalar(ctx, st == kIoErr ? -1 : position);
    }
    case Op::Feof: {
      if (StatusCode st = IntegerArg(ctx, 0, &d); st != kOk) return st;
      if (StatusCode st = CheckDescriptorInSandbox(ctx, d); st != kOk) return st;
      bool atEnd = false;
      if (StatusCode st = ControlDescriptor(ctx, d, kControlEof, 0, nullptr, &atEnd); st != kOk) return st;
      PopValue(ctx);
      return PushLogicalScalar(ctx, atEnd ? 1 : 0);
    }
    default:
      return kNotSupported;
  }
}
