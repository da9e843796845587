// Building values on the value stack, reading them by position, kind tests
// and the argument-list check. Getters hand out pointers into the value's own
// cells; nothing is copied.
#include "engine/values/valuestack.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The cap is 2^62, so the running product never overflows int64. For dims {2^31, 2^31, 4} the
// product reaches exactly 2^62 after two steps, and the third step saturates instead of
// multiplying. A later zero dimension still brings the count to 0.
constexpr int64_t kCountCap = int64_t{1} << 62;  // saturates products of dimensions

// Shared by the numeric, char and logical pushes: they differ only in element width, signedness
// and the subtype stored with the boxed value. On success *data, if asked for, points at the first
// element.
[[nodiscard]] StatusCode PushIntegerTyped(EngineContext* ctx, int ndims, const int32_t* dims, int bytes,
                                          bool isUnsigned, int32_t subtype, void** data) {
  // Only the four integer widths have a class code; any other width is refused before anything is
  // pushed.
  if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8) return kWrongTypeInternal;
  uint32_t d[kMaxDims];
  int64_t count = 0;
  // A negative result means more dimensions than kMaxDims; count arrives already saturated at
  // kCountCap.
  const int n = NormalizeCallerDims(ndims, dims, d, &count);
  if (n < 0) return kOutOfRangeArg;
  if (count > kMaxIntegerElements) return kObjTooLarge;
  Cell* elements = nullptr;
  // Class code: the low seven bits hold the width in bytes and bit 7 marks unsigned, so uint16 is
  // 2 + 128 = 130. PushIntegerScalar and GetIntegerArrayArg decode it with & 0x7F and & 0x80.
  const uint32_t cls = static_cast<uint32_t>(bytes) + (isUnsigned ? 128 : 0);
  if (StatusCode st = PushArray(ctx, subtype, cls, d, n, &elements); st != kOk) return st;
  if (data) *data = elements;
  return kOk;
}

// The shape of a boxed array for the getters' optional outputs.
void ReportShape(const ArrayView& a, int* ndims, int32_t* dims, int64_t* count) {
  // Each output is optional; dims receives a.ndims entries, narrowed to int32.
  if (ndims) *ndims = a.ndims;
  if (dims)
    for (int k = 0; k < a.ndims; ++k) dims[k] = static_cast<int32_t>(a.dims[k]);
  if (count) *count = a.count;
}

}  // namespace

// A plain matrix keeps its column count in the descriptor's extra field and its cells as doubles,
// so the view is 2-D of class double or complex double. A boxed array takes class, shape and data
// from its header. For any other value the result is false and *v is not written.
bool ReadNumericValue(const ValueDescriptor& d, Cell* data, NumericView* v) {
  if (IsPlainMatrix(d)) {
    v->plain = true;
    v->cls = (d.kind & kComplex) ? kComplexDouble : kDouble;
    v->ndims = 2;
    v->dims[0] = static_cast<uint32_t>(PlainRows(d));
    v->dims[1] = static_cast<uint32_t>(d.extra);
    // Widened before multiplying, so rows times columns cannot overflow int32.
    v->count = int64_t{v->dims[0]} * v->dims[1];
    v->data = reinterpret_cast<const uint8_t*>(data);
    return true;
  }
  if (!IsBoxedArray(d)) return false;
  const ArrayView a = ReadArray(data);
  v->plain = false;
  v->cls = a.cls;
  v->ndims = a.ndims;
  // Only a.ndims entries are copied; the rest of v->dims keeps whatever it held.
  std::memcpy(v->dims, a.dims, a.ndims * sizeof(uint32_t));
  v->count = a.count;
  v->data = reinterpret_cast<const uint8_t*>(a.data);
  return true;
}

bool ReadNumeric(EngineContext* ctx, int position, NumericView* v) {
  return ReadNumericValue(*DescriptorAt(ctx, position), DataAt(ctx, position), v);
}

// Returns element k, counted in elements and not bytes. __int128 holds every int64 and every
// uint64 value without loss of sign. A class that is not an integer class yields 0.
__int128 IntegerElement(const NumericView& v, int64_t k) {
  const uint8_t* p = v.data;
  switch (v.cls) {
    case kInt8:
      return reinterpret_cast<const int8_t*>(p)[k];
    case kUint8:
      return p[k];
    case kInt16:
      return reinterpret_cast<const int16_t*>(p)[k];
    case kUint16:
      return reinterpret_cast<const uint16_t*>(p)[k];
    case kInt32:
      return reinterpret_cast<const int32_t*>(p)[k];
    case kUint32:
      return reinterpret_cast<const uint32_t*>(p)[k];
    case kInt64:
      return reinterpret_cast<const int64_t*>(p)[k];
    case kUint64:
      return reinterpret_cast<const uint64_t*>(p)[k];
  }
  return 0;
}

// For the complex classes the first count elements are the real parts, so index k reads the real
// half. Integer classes go through IntegerElement and are then converted to double.
double RealElement(const NumericView& v, int64_t k) {
  switch (v.cls) {
    case kDouble:
    case kComplexDouble:
      return reinterpret_cast<const double*>(v.data)[k];
    case kSingle:
    case kComplexSingle:
      return reinterpret_cast<const float*>(v.data)[k];
  }
  return static_cast<double>(IntegerElement(v, k));
}

// Imaginary parts follow all real parts, so element k's imaginary part sits at count + k.
// Non-complex classes answer 0.
double ImagElement(const NumericView& v, int64_t k) {
  if (v.cls == kComplexDouble) return reinterpret_cast<const double*>(v.data)[v.count + k];
  if (v.cls == kComplexSingle) return reinterpret_cast<const float*>(v.data)[v.count + k];
  return 0.0;
}

// Returns the normalized dimension count, or -1 when ndims exceeds kMaxDims. A negative ndims acts
// as 0, and in is then never read, so nullptr is allowed. Negative sizes become 0: {2, -1, 3}
// becomes {2, 0, 3} before NormalizeDimensions runs. With no dimensions left the count is the
// empty product 1, which is how the scalar pushes get one element.
int NormalizeCallerDims(int ndims, const int32_t* in, uint32_t* dims, int64_t* count) {
  if (ndims > kMaxDims) return -1;
  if (ndims < 0) ndims = 0;
  for (int k = 0; k < ndims; ++k) dims[k] = in[k] < 0 ? 0u : static_cast<uint32_t>(in[k]);
  const int n = NormalizeDimensions(dims, ndims);
  int64_t c = 1;
  // The divide test runs before the multiply. Once c is at the cap it stays there for any
  // dimension above 1 and drops to 0 for a zero dimension.
  for (int k = 0; k < n; ++k) c = dims[k] != 0 && c > kCountCap / dims[k] ? kCountCap : c * dims[k];
  *count = c;
  return n;
}

// The caller must already have bounded the element count, because the product here is not
// saturated. The payload is sized by ArrayPayloadCells for the header plus the elements, and
// *elements points just past the header.
StatusCode PushArray(EngineContext* ctx, int32_t subtype, uint32_t cls, const uint32_t* dims, int ndims,
                     Cell** elements) {
  int64_t count = 1;
  for (int k = 0; k < ndims; ++k) count *= dims[k];
  const int64_t cells = ArrayPayloadCells(cls, ndims, count);
  Cell* payload = nullptr;
  if (StatusCode st = PushValue(ctx, kBoxed, cells, subtype, Room::kStrict, &payload); st != kOk) return st;
  // The last cell is cleared only when elements or padding follow the header. The pad bytes in
  // that cell then read zero. The elements before it are left as PushValue gave them.
  Cell* data = WriteArrayHeader(payload, cls, dims, ndims);
  if (data < payload + cells) payload[cells - 1].u = 0;  // the bytes after the elements stay zero
  *elements = data;
  return kOk;
}

// Reshapes the value on top of the stack in place. It writes the new header, zeroes every element
// byte from keptBytes to the end of the new payload, moves dataTop by the change in cell count and
// rewrites the descriptor.
void ResizeTopArray(EngineContext* ctx, int32_t subtype, uint32_t cls, const uint32_t* dims, int ndims,
                    int64_t keptBytes) {
  ValueDescriptor& d = *DescriptorAt(ctx, 0);
  Cell* payload = TopData(ctx);
  int64_t count = 1;
  for (int k = 0; k < ndims; ++k) count *= dims[k];
  Cell* data = WriteArrayHeader(payload, cls, dims, ndims);
  const int64_t cells = ArrayPayloadCells(cls, ndims, count);
  // Runs after the header is written, because the header length depends on ndims and so decides
  // where data starts.
  std::memset(reinterpret_cast<uint8_t*>(data) + keptBytes, 0, (payload + cells - data) * sizeof(Cell) - keptBytes);
  // Reads the old cell count from the descriptor. That is why the descriptor is overwritten only
  // on the next line; in the other order the difference would always be 0.
  ctx->dataTop += static_cast<int32_t>(cells - d.cells);
  d = {kBoxed, static_cast<int32_t>(cells), subtype};
}

// ---------------------------------------------------------------------------
// Construction

StatusCode PushEmptyMatrix(EngineContext* ctx) { return PushValue(ctx, 0, 0, 0, Room::kStrict, nullptr); }

StatusCode PushVoidValue(EngineContext* ctx) { return PushValue(ctx, kVoid, 0, 0, Room::kStrict, nullptr); }

// The integer lives in the descriptor's extra field and takes no cells.
StatusCode PushTaggedInteger(EngineContext* ctx, int32_t v) {
  return PushValue(ctx, kTagged, 0, v, Room::kStrict, nullptr);
}

// Answers false for any other kind and leaves *v unwritten; v may be null.
bool GetTaggedInteger(EngineContext* ctx, int position, int32_t* v) {
  const ValueDescriptor* d = DescriptorAt(ctx, position);
  if (d->kind != kTagged) return false;
  if (v) *v = d->extra;
  return true;
}

// A one-cell plain matrix whose extra field, the column count, is 1.
StatusCode PushRealScalar(EngineContext* ctx, double x) {
  Cell* c = nullptr;
  if (StatusCode st = PushValue(ctx, 0, 1, 1, Room::kStrict, &c); st != kOk) return st;
  c->f = x;
  return kOk;
}

StatusCode PushInf(EngineContext* ctx) { return PushRealScalar(ctx, std::numeric_limits<double>::infinity()); }

StatusCode PushNaN(EngineContext* ctx) { return PushRealScalar(ctx, std::numeric_limits<double>::quiet_NaN()); }

// No dimensions gives a count of 1, so this is a one-element logical array.
StatusCode PushLogicalScalar(EngineContext* ctx, uint8_t b) {
  uint8_t* data = nullptr;
  if (StatusCode st = PushLogicalArray(ctx, 0, nullptr, &data); st != kOk) return st;
  *data = b;
  return kOk;
}

// The width and signedness come from cls; a width other than 1, 2, 4 or 8 fails in
// PushIntegerTyped. Only the first bytes of the low 64 bits are stored. On a little-endian host
// this keeps the value modulo 2^(8*bytes), so 300 pushed as uint8 reads back 44.
StatusCode PushIntegerScalar(EngineContext* ctx, uint32_t cls, __int128 v) {
  void* data = nullptr;
  const int bytes = static_cast<int>(cls & 0x7F);
  if (StatusCode st = PushIntegerArray(ctx, 0, nullptr, bytes, (cls & 0x80) != 0, &data); st != kOk) return st;
  const auto low = static_cast<uint64_t>(v);
  std::memcpy(data, &low, bytes);
  return kOk;
}

// Both parts are narrowed to float. Asking for the imaginary pointer makes PushSingleArray choose
// the complex class, since the count is 1.
StatusCode PushSingleScalar(EngineContext* ctx, double re, double im, bool complex) {
  float* r = nullptr;
  float* i = nullptr;
  if (StatusCode st = PushSingleArray(ctx, 0, nullptr, &r, complex ? &i : nullptr); st != kOk) return st;
  *r = static_cast<float>(re);
  if (complex) *i = static_cast<float>(im);
  return kOk;
}

// A zero or NaN imaginary part is dropped and a real scalar is pushed. A complex scalar is two
// cells, the real part and then the imaginary part.
StatusCode PushComplexScalar(EngineContext* ctx, double re, double im) {
  if (im == 0.0 || std::isnan(im)) return PushRealScalar(ctx, re);
  Cell* c = nullptr;
  if (StatusCode st = PushValue(ctx, kComplex, 2, 1, Room::kStrict, &c); st != kOk) return st;
  c[0].f = re;
  c[1].f = im;
  return kOk;
}

// Any non-positive size gives the empty matrix. Otherwise the size is m*n cells, doubled for
// complex: 3 by 4 complex is 24 cells, all zeroed.
StatusCode PushZeroMatrix(EngineContext* ctx, int32_t m, int32_t n, bool complex) {
  if (m <= 0 || n <= 0) return PushEmptyMatrix(ctx);
  const int64_t cells = int64_t{m} * n * (complex ? 2 : 1);
  if (cells > kMaxPlainCells) return kObjTooLarge;
  Cell* c = nullptr;
  if (StatusCode st = PushValue(ctx, complex ? uint32_t{kComplex} : 0u, cells, n, Room::kStrict, &c); st != kOk)
    return st;
  std::memset(c, 0, cells * sizeof(Cell));
  return kOk;
}

StatusCode PushDoubleMatrix(EngineContext* ctx, int32_t m, int32_t n, double** re, double** im) {
  // A size below 1 in either dimension makes both 0, so a 0-by-5 request pushes 0 by 0.
  if (m < 1 || n < 1) m = n = 0;
  const int64_t count = int64_t{m} * n;
  const int64_t cells = count * (im ? 2 : 1);
  if (cells > kMaxPlainCells) return kObjTooLarge;
  // The complex kind is set only when the caller asked for imaginary parts and there is at least
  // one element. The imaginary block starts count cells after the real one.
  const uint32_t kind = im && count > 0 ? uint32_t{kComplex} : 0u;
  Cell* c = nullptr;
  if (StatusCode st = PushValue(ctx, kind, cells, n, Room::kAll, &c); st != kOk) return st;
  if (re) *re = &c->f;
  if (im) *im = &c[count].f;
  return kOk;
}

// After normalization, a 2-D shape becomes a plain matrix through PushDoubleMatrix. Every other
// rank becomes a boxed numeric array of class double or complex double.
StatusCode PushDoubleArray(EngineContext* ctx, int ndims, const int32_t* dims, double** re, double** im) {
  uint32_t d[kMaxDims];
  int64_t count = 0;
  const int n = NormalizeCallerDims(ndims, dims, d, &count);
  if (n < 0) return kOutOfRangeArg;
  if (count > kMaxFloatArrayElements) return kObjTooLarge;
  if (n == 2) return PushDoubleMatrix(ctx, static_cast<int32_t>(d[0]), static_cast<int32_t>(d[1]), re, im);
  Cell* data = nullptr;
  if (StatusCode st = PushArray(ctx, kNumericArray, im ? kComplexDouble : kDouble, d, n, &data); st != kOk) return st;
  if (re) *re = &data->f;
  if (im) *im = &data[count].f;
  return kOk;
}

// Single arrays are always boxed, whatever their rank. The complex class needs both an imaginary
// pointer and a nonzero count; the imaginary floats start count floats after the real ones.
StatusCode PushSingleArray(EngineContext* ctx, int ndims, const int32_t* dims, float** re, float** im) {
  uint32_t d[kMaxDims];
  int64_t count = 0;
  const int n = NormalizeCallerDims(ndims, dims, d, &count);
  if (n < 0) return kOutOfRangeArg;
  if (count > kMaxFloatArrayElements) return kObjTooLarge;
  const uint32_t cls = im && count > 0 ? kComplexSingle : kSingle;
  Cell* data = nullptr;
  if (StatusCode st = PushArray(ctx, kNumericArray, cls, d, n, &data); st != kOk) return st;
  float* f = reinterpret_cast<float*>(data);
  if (re) *re = f;
  if (im) *im = f + count;
  return kOk;
}

StatusCode PushIntegerArray(EngineContext* ctx, int ndims, const int32_t* dims, int elementBytes, bool isUnsigned,
                            void** data) {
  return PushIntegerTyped(ctx, ndims, dims, elementBytes, isUnsigned, kNumericArray, data);
}

// Chars are unsigned 16-bit elements marked with the kCharArray subtype.
StatusCode PushCharArray(EngineContext* ctx, int ndims, const int32_t* dims, uint16_t** data) {
  return PushIntegerTyped(ctx, ndims, dims, 2, true, kCharArray, reinterpret_cast<void**>(data));
}

// A 1 by n row; a negative n becomes 0 columns in NormalizeCallerDims.
StatusCode PushCharRow(EngineContext* ctx, int32_t n, uint16_t** data) {
  const int32_t dims[] = {1, n};
  return PushCharArray(ctx, 2, dims, data);
}

// Logicals are unsigned bytes marked with the kLogicalArray subtype.
StatusCode PushLogicalArray(EngineContext* ctx, int ndims, const int32_t* dims, uint8_t** data) {
  return PushIntegerTyped(ctx, ndims, dims, 1, true, kLogicalArray, reinterpret_cast<void**>(data));
}

// The byte size is rounded up to whole 8-byte cells, so 13 bytes take 2 cells. A negative size
// counts as 0.
StatusCode PushBoxedValue(EngineContext* ctx, int32_t subtype, int64_t bytes, void** payload) {
  if (bytes < 0) bytes = 0;
  const int64_t cells = (bytes + 7) / 8;
  if (cells > kMaxPlainCells) return kObjTooLarge;
  Cell* c = nullptr;
  if (StatusCode st = PushValue(ctx, kBoxed, cells, subtype, Room::kStrict, &c); st != kOk) return st;
  // Only a partial last cell is cleared, so the pad bytes after the payload read zero.
  if (bytes % 8 != 0) c[cells - 1].u = 0;
  if (payload) *payload = c;
  return kOk;
}

// The subtype is the running native class, which is the only class GetNativeObjectArg later
// accepts.
StatusCode PushNativeObject(EngineContext* ctx, int64_t bytes, void** payload) {
  return PushBoxedValue(ctx, ctx->runningNativeClass, bytes, payload);
}

// ---------------------------------------------------------------------------
// Popping and reading

StatusCode GetDoubleMatrixArg(EngineContext* ctx, int position, int32_t* m, int32_t* n, double** re, double** im) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  Cell* data = DataAt(ctx, position);
  // An empty boxed double array also counts as a matrix. Its first two dimensions are reported and
  // no imaginary pointer is given.
  if (IsEmptyDoubleArray(d, data)) {
    const ArrayView v = ReadArray(data);
    if (m) *m = static_cast<int32_t>(v.dims[0]);
    if (n) *n = static_cast<int32_t>(v.dims[1]);
    if (re) *re = &v.data->f;
    if (im) *im = nullptr;
    return kOk;
  }
  if (!IsPlainMatrix(d)) return kWrongTypeInternal;
  const int32_t rows = PlainRows(d);
  if (m) *m = rows;
  if (n) *n = d.extra;
  if (re) *re = &data->f;
  // A complex plain matrix stores all real parts and then all imaginary parts, so the imaginary
  // block starts halfway through the cells.
  if (im) *im = (d.kind & kComplex) ? &data[d.cells / 2].f : nullptr;
  return kOk;
}

// Fails without popping when the top value is not a matrix.
StatusCode PopDoubleMatrix(EngineContext* ctx, int32_t* m, int32_t* n, double** re, double** im) {
  if (StatusCode st = GetDoubleMatrixArg(ctx, 0, m, n, re, im); st != kOk) return st;
  PopValue(ctx);
  return kOk;
}

StatusCode PopRealScalar(EngineContext* ctx, double* x) {
  const ValueDescriptor& d = *DescriptorAt(ctx, 0);
  if (!IsPlainMatrix(d)) return kWrongTypeInternal;
  // A complex scalar has two cells, so it is refused here as non-scalar, not as the wrong type.
  if (d.cells != 1) return kNonScalarArg;
  if (x) *x = TopData(ctx)->f;
  PopValue(ctx);
  return kOk;
}

StatusCode PopComplexScalar(EngineContext* ctx, double* re, double* im) {
  const ValueDescriptor& d = *DescriptorAt(ctx, 0);
  if (!IsPlainMatrix(d)) return kWrongTypeInternal;
  // A one-element matrix passes whether it is real or complex; a real one reports an imaginary
  // part of 0.
  if (d.cells != ((d.kind & kComplex) ? 2 : 1)) return kNonScalarArg;
  const Cell* c = TopData(ctx);
  if (re) *re = c[0].f;
  if (im) *im = (d.kind & kComplex) ? c[1].f : 0.0;
  PopValue(ctx);
  return kOk;
}

// Unlike the pops, this leaves the value on the stack. A complex scalar passes only when its
// imaginary part is exactly 0.
StatusCode GetRealScalarArg(EngineContext* ctx, int position, double* x) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  if (!IsPlainMatrix(d)) return kWrongTypeInternal;
  const bool complex = (d.kind & kComplex) != 0;
  if (d.cells != (complex ? 2 : 1)) return kNonScalarArg;
  const Cell* c = DataAt(ctx, position);
  if (complex && c[1].f != 0.0) return kWrongTypeInternal;
  if (x) *x = c[0].f;
  return kOk;
}

// Accepts one element of any numeric class, plain or boxed. NaN fails the whole-number test
// because NaN != trunc(NaN). An infinity passes that test and is then refused as out of range.
StatusCode GetIntegerScalarArg(EngineContext* ctx, int position, int32_t* i) {
  NumericView v;
  if (!ReadNumeric(ctx, position, &v)) return kWrongTypeInternal;
  if (v.count != 1) return kNonScalarArg;
  if (IsFloatClass(v.cls)) {
    const double re = RealElement(v, 0);
    if (ImagElement(v, 0) != 0.0) return kWrongTypeInternal;
    if (re != std::trunc(re)) return kNonIntArg;
    // An integer too large is out of range, as it is for the integer classes.
    if (re < INT32_MIN || re > INT32_MAX) return kOutOfRangeArg;
    if (i) *i = static_cast<int32_t>(re);
    return kOk;
  }
  // Wider classes do not wrap into a small number: they must fit.
  const __int128 n = IntegerElement(v, 0);
  // A uint64 holding 2^40, for example, is refused here.
  if (n < INT32_MIN || n > INT32_MAX) return kOutOfRangeArg;
  if (i) *i = static_cast<int32_t>(n);
  return kOk;
}

StatusCode PopIntegerScalar(EngineContext* ctx, int32_t* i) {
  if (StatusCode st = GetIntegerScalarArg(ctx, 0, i); st != kOk) return st;
  PopValue(ctx);
  return kOk;
}

StatusCode GetBooleanArg(EngineContext* ctx, int position, uint8_t* b) {
  NumericView v;
  if (!ReadNumeric(ctx, position, &v)) return kWrongTypeInternal;
  // Needs exactly one element; an empty array or a vector is a type error.
  if (v.count != 1 || v.cls == kComplexDouble) return kWrongTypeInternal;
  const double re = RealElement(v, 0), im = ImagElement(v, 0);
  // NaN counts as zero here: the comparisons with NaN are false.
  if (b) *b = (re < 0 || re > 0 || im < 0 || im > 0) ? 1 : 0;
  return kOk;
}

StatusCode PopBoolean(EngineContext* ctx, uint8_t* b) {
  if (StatusCode st = GetBooleanArg(ctx, 0, b); st != kOk) return st;
  PopValue(ctx);
  return kOk;
}

// Numeric arguments only; anything else gives kWrongBoolType. An empty array answers 0, and the
// scan stops at the first element whose real and imaginary parts are both 0.
StatusCode TestArgAllNonzero(EngineContext* ctx, int position, uint8_t* b) {
  NumericView v;
  if (!ReadNumeric(ctx, position, &v)) return kWrongBoolType;
  bool all = v.count > 0;
  // NaN compares unequal to 0: it counts as non-zero.
  for (int64_t k = 0; k < v.count && all; ++k) all = RealElement(v, k) != 0.0 || ImagElement(v, k) != 0.0;
  if (b) *b = all ? 1 : 0;
  return kOk;
}

StatusCode PopConditionValue(EngineContext* ctx, uint8_t* b) {
  if (StatusCode st = TestArgAllNonzero(ctx, 0, b); st != kOk) return st;
  PopValue(ctx);
  return kOk;
}

// Composite values get their shape from GetCompositeArgInfo, which writes dims directly. Any kind
// other than a plain matrix, a boxed array or a composite is a type error.
StatusCode GetArgDims(EngineContext* ctx, int position, int* ndims, int32_t* dims, int64_t* count) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  Cell* data = DataAt(ctx, position);
  if (IsPlainMatrix(d)) {
    const int32_t rows = PlainRows(d);
    if (ndims) *ndims = 2;
    if (dims) dims[0] = rows, dims[1] = d.extra;
    if (count) *count = int64_t{rows} * d.extra;
    return kOk;
  }
  if (IsBoxedArray(d)) {
    const ArrayView a = ReadArray(data);
    ReportShape(a, ndims, dims, count);
    return kOk;
  }
  if (IsComposite(d)) {
    int n = 0;
    int64_t c = 0;
    if (StatusCode st = GetCompositeArgInfo(ctx, position, '?', &n, dims, &c, nullptr, nullptr); st != kOk) return st;
    if (ndims) *ndims = n;
    if (count) *count = c;
    return kOk;
  }
  return kWrongTypeInternal;
}

namespace {

// Only boxed arrays with the numeric subtype qualify, so char and logical arrays are refused even
// when their class would match. *complex tells which of the two classes was found.
[[nodiscard]] StatusCode GetArrayOf(EngineContext* ctx, int position, uint32_t realCls, uint32_t complexCls, int* ndims,
                                    int32_t* dims, int64_t* count, Cell** data, bool* complex) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  if (!IsBoxedArray(d) || d.extra != kNumericArray) return kWrongTypeInternal;
  const ArrayView a = ReadArray(DataAt(ctx, position));
  if (a.cls != realCls && a.cls != complexCls) return kWrongTypeInternal;
  ReportShape(a, ndims, dims, count);
  *data = a.data;
  *complex = a.cls == complexCls;
  return kOk;
}

}  // namespace

StatusCode GetDoubleArrayArg(EngineContext* ctx, int position, int* ndims, int32_t* dims, int64_t* count, double** re,
                             double** im) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  if (IsPlainMatrix(d)) {
    // A plain matrix always meets GetDoubleMatrixArg's checks, so its status is not needed.
    int32_t m = 0, n = 0;
    (void)GetDoubleMatrixArg(ctx, position, &m, &n, re, im);  // a plain matrix
    if (ndims) *ndims = 2;
    if (dims) dims[0] = m, dims[1] = n;
    if (count) *count = int64_t{m} * n;
    return kOk;
  }
  Cell* data = nullptr;
  bool complex = false;
  int64_t c = 0;
  if (StatusCode st = GetArrayOf(ctx, position, kDouble, kComplexDouble, ndims, dims, &c, &data, &complex); st != kOk)
    return st;
  if (count) *count = c;
  if (re) *re = &data->f;
  // For a boxed complex array the imaginary block starts count doubles after data.
  if (im) *im = complex ? &data[c].f : nullptr;
  return kOk;
}

StatusCode GetSingleArrayArg(EngineContext* ctx, int position, int* ndims, int32_t* dims, int64_t* count, float** re,
                             float** im) {
  Cell* data = nullptr;
  bool complex = false;
  int64_t c = 0;
  if (StatusCode st = GetArrayOf(ctx, position, kSingle, kComplexSingle, ndims, dims, &c, &data, &complex); st != kOk)
    return st;
  float* f = reinterpret_cast<float*>(data);
  if (count) *count = c;
  if (re) *re = f;
  if (im) *im = complex ? f + c : nullptr;
  return kOk;
}

// Any boxed array of an integer class is accepted, whatever its subtype. The width and signedness
// are decoded from the class code built in PushIntegerTyped.
StatusCode GetIntegerArrayArg(EngineContext* ctx, int position, int* ndims, int32_t* dims, int64_t* count,
                              int* elementBytes, bool* isUnsigned, void** data) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  if (!IsBoxedArray(d)) return kWrongTypeInternal;
  const ArrayView a = ReadArray(DataAt(ctx, position));
  if (!IsIntegerClass(a.cls)) return kWrongTypeInternal;
  ReportShape(a, ndims, dims, count);
  if (elementBytes) *elementBytes = static_cast<int>(a.cls & 0x7F);
  if (isUnsigned) *isUnsigned = (a.cls & 0x80) != 0;
  if (data) *data = a.data;
  return kOk;
}

StatusCode GetBoxedArg(EngineContext* ctx, int position, int32_t* subtype, int64_t* bytes, void** payload) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  if (d.kind != kBoxed) return kWrongTypeInternal;
  if (subtype) *subtype = d.extra;
  // Reports whole cells, so a value pushed with 13 bytes reports 16.
  if (bytes) *bytes = int64_t{d.cells} * 8;
  if (payload) *payload = DataAt(ctx, position);
  return kOk;
}

StatusCode GetNativeObjectArg(EngineContext* ctx, int position, int64_t* bytes, void** payload) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  // Only a native object of the class that is running now is accepted.
  if (d.kind != kBoxed || d.extra < kFirstNativeClass || d.extra != ctx->runningNativeClass) return kWrongTypeInternal;
  return GetBoxedArg(ctx, position, nullptr, bytes, payload);
}

// ---------------------------------------------------------------------------
// Kind tests

bool IsCharArg(EngineContext* ctx, int position) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  return d.kind == kBoxed && d.extra == kCharArray;
}

bool IsLogicalArg(EngineContext* ctx, int position) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  return d.kind == kBoxed && d.extra == kLogicalArray;
}

bool IsListOrCellArg(EngineContext* ctx, int position) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  return d.kind == kComposite && (d.extra == kList || d.extra == kCellArray);
}

bool IsStructArg(EngineContext* ctx, int position) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  return d.kind == kComposite && d.extra == kStruct;
}

bool IsObjectArg(EngineContext* ctx, int position) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  // Objects are composites whose subtype lies outside kList through kFreeList.
  return d.kind == kComposite && (d.extra < kList || d.extra > kFreeList);
}

// ---------------------------------------------------------------------------
// Argument-list check. One letter per argument, first argument first:
//   ?  anything                      A/a  double array / real one
//   B/b single array / real one      C/c  plain matrix / one element
//   R/r real plain matrix / scalar   I/i  real plain matrix of 32-bit integers / scalar
//   j  integer-class array (char and logical too)   L logical   S/s char / one char
//   E  list or cell   l list   e cell   T struct or struct array   t struct
//   f  inline function or function reference
//   [  the rest is optional   +  repeat the previous letter   *  accept the rest

namespace {

// NaN elements are skipped and so pass. An infinity fails the range test; any fraction fails the
// trunc test.
bool AllInt32(const ValueDescriptor& d, const Cell* data) {
  for (int32_t k = 0; k < d.cells; ++k) {
    const double x = data[k].f;
    if (std::isnan(x)) continue;
    if (!(x >= INT32_MIN && x <= INT32_MAX) || x != std::trunc(x)) return false;
  }
  return true;
}

// -1 for a letter that names no kind of argument.
int MatchesLetter(EngineContext* ctx, int position, char letter) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  const bool plain = IsPlainMatrix(d);
  const bool complex = (d.kind & kComplex) != 0;
  uint32_t cls = 0;
  // cls stays 0 for values that are not boxed arrays; each class test below is paired with a kind
  // test.
  if (IsBoxedArray(d)) cls = ReadArray(DataAt(ctx, position)).cls;
  switch (letter) {
    case '?':
      return true;
    case 'A':
      return plain || (d.kind == kBoxed && d.extra == kNumericArray && (cls == kDouble || cls == kComplexDouble));
    case 'a':
      return (plain && !complex) || (d.kind == kBoxed && d.extra == kNumericArray && cls == kDouble);
    case 'B':
      return d.kind == kBoxed && d.extra == kNumericArray && (cls == kSingle || cls == kComplexSingle);
    case 'b':
      return d.kind == kBoxed && d.extra == kNumericArray && cls == kSingle;
    case 'C':
      return plain || IsEmptyDoubleArray(d, DataAt(ctx, position));
    case 'c':
      // One element, counting the two cells of a complex scalar.
      return plain && d.cells == (complex ? 2 : 1);
    case 'R':
      return (plain && !complex) || IsEmptyDoubleArray(d, DataAt(ctx, position));
    case 'r':
      return plain && !complex && d.cells == 1;
    case 'I':
      return plain && !complex && AllInt32(d, DataAt(ctx, position));
    case 'i':
      return plain && !complex && d.cells == 1 && AllInt32(d, DataAt(ctx, position));
    case 'j':
      return IsBoxedArray(d) && IsIntegerClass(cls);
    case 'L':
      return d.kind == kBoxed && d.extra == kLogicalArray;
    case 'S':
      return d.kind == kBoxed && d.extra == kCharArray;
    case 's':
      // A char array with exactly one element, whatever its shape.
      return d.kind == kBoxed && d.extra == kCharArray && ReadArray(DataAt(ctx, position)).count == 1;
    case 'E':
      return d.kind == kComposite && (d.extra == kList || d.extra == kCellArray);
    case 'l':
      return d.kind == kComposite && d.extra == kList;
    case 'e':
      return d.kind == kComposite && d.extra == kCellArray;
    case 'T':
      return d.kind == kComposite && (d.extra == kStruct || d.extra == kStructArray);
    case 't':
      return d.kind == kComposite && d.extra == kStruct;
    case 'f':
      return d.kind == kBoxed && (d.extra == kInlineFunction || d.extra == kFunctionRef);
  }
  return -1;
}

}  // namespace

// With no letter string, every argument passes except objects and native-class boxed values. With
// letters, argument 0 is the deepest: for nargin 3 it sits at position 2 and the last argument is
// at position 0.
StatusCode CheckArgTypes(EngineContext* ctx, int nargin, const char* types) {
  if (types == nullptr) {
    for (int p = 0; p < nargin; ++p) {
      const ValueDescriptor& d = *DescriptorAt(ctx, p);
      if (d.kind == kComposite && (d.extra < kList || d.extra > kFreeList)) return kWrongType;
      if (d.kind == kBoxed && d.extra >= kFirstNativeClass) return kWrongType;
    }
    return kOk;
  }
  // An empty letter string accepts any arguments.
  if (*types == 0) return kOk;
  const char* letter = types;
  bool optional = false;
  for (int arg = 0; arg < nargin; ++arg) {
    const int position = nargin - 1 - arg;
    // Trace "r[s+" with arguments 2, 'a', 'b'. The first is matched by r. For the second, '[' sets
    // optional and s matches. For the third, '+' steps back to s and s matches again.
    if (*letter == '+') {
      if (letter == types) return kWrongType;  // nothing to repeat
      --letter;                                // the previous letter now covers every further argument
    }
    if (*letter == '*') return kOk;
    while (*letter == '[') {
      optional = true;
      ++letter;
    }
    if (*letter == 0) return kOk;
    if (*letter == '*') return kOk;
    if (MatchesLetter(ctx, position, *letter) != 1) return kWrongType;
    ++letter;
    // Once the letters run out, any remaining arguments are accepted unchecked.
    if (*letter == 0) return kOk;
  }
  // When arguments run out first, the call still passes if an optional marker was reached, or if
  // the next letter is '[', '*' or '+'. For example, "rr" with one argument fails here.
  if (optional) return kOk;
  return (*letter == '[' || *letter == '*' || *letter == '+') ? kOk : kWrongType;
}
