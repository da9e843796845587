// Type tests and conversions of the top values: the class and shape tests,
// double and single, char and setstr, cast and typecast, and swapbytes.
// Integer targets keep the low bytes of the truncated value: nothing
// saturates and nothing fails on range.
#include <algorithm>
#include <cstring>

#include "corelib/corelib.h"
#include "engine/bytecode.h"
#include "engine/nativeface.h"
#include "engine/values/valuestack.h"

namespace {

// Selects the check PassesClassTest makes: kChar, kLogical and kNumeric compare the array subtype,
// while kFloat and kInteger ask about the element class.
enum class ClassTest { kChar, kLogical, kNumeric, kFloat, kInteger };

// Any value may be asked; whatever is not an array passes no test.
bool PassesClassTest(EngineContext* ctx, ClassTest test) {
  const ValueDescriptor& d = *DescriptorAt(ctx, 0);
  // A plain matrix has no array header, so it is judged as a numeric array of class kDouble.
  int32_t subtype = kNumericArray;
  uint32_t cls = kDouble;
  if (IsBoxedArray(d)) {
    // A boxed array carries its subtype in the descriptor's extra field and its element class in
    // the header at the top data.
    subtype = d.extra;
    cls = ReadArray(TopData(ctx)).cls;
  } else if (!IsPlainMatrix(d)) {
    return false;
  }
  switch (test) {
    case ClassTest::kChar:
      return subtype == kCharArray;
    case ClassTest::kLogical:
      return subtype == kLogicalArray;
    case ClassTest::kNumeric:
      return subtype == kNumericArray;
    case ClassTest::kFloat:
      return IsFloatClass(cls);
    case ClassTest::kInteger:
      return IsIntegerClass(cls);  // char and logical elements are integers
  }
  // Reached only for a test value outside the enumerators.
  return false;
}

// The answer goes above the operand first, so a push short of room leaves the
// operand in place.
[[nodiscard]] StatusCode ReplaceTopWithLogical(EngineContext* ctx, bool b) {
  if (StatusCode st = PushLogicalScalar(ctx, b ? 1 : 0); st != kOk) return st;
  // The one operand now lies under the one result and is the single value dropped.
  return DropArgsUnderResults(ctx, 1, 1);
}

[[nodiscard]] StatusCode AnswerClassTest(EngineContext* ctx, ClassTest test) {
  return ReplaceTopWithLogical(ctx, PassesClassTest(ctx, test));
}

// A float element's code after truncation, an integer element's low 16 bits.
uint16_t CharCode(const NumericView& s, int64_t k) {
  // Integer elements keep only their low 16 bits here, so an int32 65601 gives code 65.
  const uint64_t v =
      IsFloatClass(s.cls) ? TruncateToLowBits(RealElement(s, k)) : static_cast<uint64_t>(IntegerElement(s, k));
  return static_cast<uint16_t>(v);
}

// char of several operands: their rows stacked in argument order, blank-padded
// to the widest. The operands stay untouched until the result is complete.
[[nodiscard]] StatusCode StackRowsAsChar(EngineContext* ctx, int n) {
  // Every operand is checked before anything is pushed, so a failure leaves the stack as it was;
  // the top operand reports kWrongType and deeper ones kWrongTypeInternal.
  int64_t rows = 0, width = 0;
  for (int p = 0; p < n; ++p) {
    NumericView s;
    if (!ReadNumeric(ctx, p, &s)) return p == 0 ? kWrongType : kWrongTypeInternal;
  }
  for (int p = 0; p < n; ++p) {
    NumericView s;
    // The first loop already proved each read succeeds.
    ReadNumeric(ctx, p, &s);
    if (s.ndims != 2) return kBadSize;
    // An operand with no rows adds neither rows nor width. For 'ab' and a 2 x 3 char array, rows
    // is 3 and width is 3, so 'ab' gains one blank.
    if (s.dims[0] == 0) continue;
    rows += s.dims[0];
    width = std::max<int64_t>(width, s.dims[1]);
  }
  // rows * width is formed in 64 bits, so the limit is checked before the dimensions are cast to
  // int32.
  if (rows * width > kMaxIntegerElements) return kObjTooLarge;
  const int32_t dims[2] = {static_cast<int32_t>(rows), static_cast<int32_t>(width)};
  uint16_t* out = nullptr;
  if (StatusCode st = PushCharArray(ctx, 2, dims, &out); st != kOk) return st;
  int64_t r = 0;
  // The result now sits at position 0, so the operands have moved to positions 1 through n.
  for (int p = n; p >= 1; --p) {  // the first operand lies deepest
    NumericView s;
    ReadNumeric(ctx, p, &s);
    if (s.dims[0] == 0) continue;
    for (int64_t i = 0; i < s.dims[0]; ++i, ++r) {
      // Result row r starts width codes in, and source element (i, j) is read at i * columns + j.
      uint16_t* row = out + r * width;
      for (int64_t j = 0; j < s.dims[1]; ++j) row[j] = CharCode(s, i * s.dims[1] + j);
      // When this operand is as wide as the widest, the range is empty and nothing is padded.
      std::fill(row + s.dims[1], row + width, uint16_t{' '});
    }
  }
  return DropArgsUnderResults(ctx, 1, n);
}

// The class names cast and typecast know, spelt exactly.
struct NamedClass {
  // The element class, which for char is kUint16 and for logical is kUint8.
  const char* name;
  uint32_t cls;
  // The array kind that separates char and logical from the numeric classes sharing their element
  // class.
  int32_t subtype;
};
constexpr NamedClass kNamedClasses[] = {
    {"double", kDouble, kNumericArray}, {"single", kSingle, kNumericArray}, {"char", kUint16, kCharArray},
    {"logical", kUint8, kLogicalArray}, {"int8", kInt8, kNumericArray},     {"int16", kInt16, kNumericArray},
    {"int32", kInt32, kNumericArray},   {"int64", kInt64, kNumericArray},   {"uint8", kUint8, kNumericArray},
    {"uint16", kUint16, kNumericArray}, {"uint32", kUint32, kNumericArray}, {"uint64", kUint64, kNumericArray},
};

// The length comes in as an argument, so name needs no terminating zero. Only an exact,
// case-sensitive match is found.
const NamedClass* FindNamedClass(const char* name, int64_t length) {
  for (const NamedClass& c : kNamedClasses)
    if (static_cast<int64_t>(std::strlen(c.name)) == length && std::memcmp(c.name, name, length) == 0) return &c;
  return nullptr;
}

// cast: the value below the name converted where it lies.
[[nodiscard]] StatusCode ConvertUnderName(EngineContext* ctx, const NamedClass& to) {
  // The name is at position 0 and the value to convert lies under it at position 1.
  if (to.cls == kDouble || to.cls == kSingle) return ConvertArgsToFloat(ctx, 1, to.cls == kSingle, nullptr);
  if (to.subtype == kLogicalArray) return ConvertArgToLogical(ctx, 1);
  const StatusCode st = ConvertArgToIntegerClass(ctx, 1, ElementBytes(to.cls), (to.cls & 0x80) != 0, false);
  // char converts as unsigned 16-bit and is then relabelled; a failed conversion leaves the
  // descriptor as it was.
  if (st == kOk && to.subtype == kCharArray) DescriptorAt(ctx, 1)->extra = kCharArray;
  return st;
}

// typecast: the real parts' bytes of the value below the name, read as
// elements of the named class.
[[nodiscard]] StatusCode ReinterpretUnderName(EngineContext* ctx, const NamedClass& to) {
  NumericView s;
  ReadNumeric(ctx, 1, &s);
  // For a complex class the element size is halved, so only the real parts count: three doubles
  // give 24 bytes.
  const int64_t bytes = s.count * (ElementBytes(s.cls) / (IsComplexClass(s.cls) ? 2 : 1));
  const int size = ElementBytes(to.cls);
  // A byte total that the target size does not divide is refused, as with three uint8 elements
  // read as int16.
  if (bytes % size != 0) return kBadSize;
  const int64_t count = bytes / size;
  if (count > INT32_MAX) return kObjTooLarge;
  // The result is a column by default. A source with no rows gives 0 x 0, and a 2-D row stays a
  // row, so a 1 x 3 double becomes a 1 x 24 uint8.
  int32_t dims[2] = {static_cast<int32_t>(count), 1};
  if (s.dims[0] == 0) {
    dims[0] = dims[1] = 0;
  } else if (s.ndims == 2 && s.dims[0] == 1) {
    dims[0] = 1;
    dims[1] = static_cast<int32_t>(count);
  }
  void* out = nullptr;
  StatusCode st = kOk;
  if (to.cls == kDouble) {
    st = PushDoubleMatrix(ctx, dims[0], dims[1], reinterpret_cast<double**>(&out), nullptr);
  } else if (to.cls == kSingle) {
    st = PushSingleArray(ctx, 2, dims, reinterpret_cast<float**>(&out), nullptr);
  } else if (to.subtype == kCharArray) {
    st = PushCharArray(ctx, 2, dims, reinterpret_cast<uint16_t**>(&out));
  } else if (to.subtype == kLogicalArray) {
    st = PushLogicalArray(ctx, 2, dims, reinterpret_cast<uint8_t**>(&out));  // bytes other than 0 and 1 stay
  } else {
    st = PushIntegerArray(ctx, 2, dims, size, (to.cls & 0x80) != 0, &out);
  }
  if (st != kOk) return st;
  // The push put the result on top, so the source is read again at position 2.
  ReadNumeric(ctx, 2, &s);
  // Only the leading real block is copied.
  if (bytes > 0) std::memcpy(out, s.data, bytes);
  // Drops the name and the source from under the result.
  return DropArgsUnderResults(ctx, 1, 2);
}

// The elements of the array on top, writable.
uint8_t* TopElements(EngineContext* ctx) {
  // A plain matrix's elements begin at its data cell, while a boxed array's are reached through
  // its header.
  Cell* data = TopData(ctx);
  return IsPlainMatrix(*DescriptorAt(ctx, 0)) ? reinterpret_cast<uint8_t*>(data)
                                              : reinterpret_cast<uint8_t*>(ReadArray(data).data);
}

}  // namespace

StatusCode ischar(EngineContext* ctx) { return AnswerClassTest(ctx, ClassTest::kChar); }
StatusCode islogical(EngineContext* ctx) { return AnswerClassTest(ctx, ClassTest::kLogical); }
StatusCode isnumeric(EngineContext* ctx) { return AnswerClassTest(ctx, ClassTest::kNumeric); }
StatusCode isfloat(EngineContext* ctx) { return AnswerClassTest(ctx, ClassTest::kFloat); }
StatusCode isinteger(EngineContext* ctx) { return AnswerClassTest(ctx, ClassTest::kInteger); }

StatusCode isscalar(EngineContext* ctx) {
  NumericView s;
  if (!ReadNumeric(ctx, 0, &s)) return kWrongType;
  // Empty and multi-element arrays both give false.
  return ReplaceTopWithLogical(ctx, s.count == 1);
}

StatusCode isvector(EngineContext* ctx) {
  NumericView s;
  if (!ReadNumeric(ctx, 0, &s)) return kWrongType;
  // Any 2-D array with a dimension of at most 1 passes, so a scalar and a 0 x 5 array both count.
  return ReplaceTopWithLogical(ctx, s.ndims == 2 && (s.dims[0] <= 1 || s.dims[1] <= 1));
}

StatusCode ConvertTopToFloatClass(EngineContext* ctx, bool toSingle) {
  const StatusCode st = ConvertArgsToFloat(ctx, 0, toSingle, nullptr);
  return ReportedStatus(st);
}

StatusCode ConvertToChar(EngineContext* ctx, int n) {
  // With no operands the result is the empty string.
  if (n == 0) return PushStringFromBytes(ctx, 0, "");
  if (StatusCode st = CheckArgTypes(ctx, n, nullptr); st != kOk) return st;
  if (n > 1) return StackRowsAsChar(ctx, n);
  // A lone operand is converted in place to unsigned 16-bit elements and then marked as char.
  if (StatusCode st = ConvertArgToIntegerClass(ctx, 0, 2, true, false); st != kOk) return ReportedStatus(st);
  DescriptorAt(ctx, 0)->extra = kCharArray;
  return kOk;
}

StatusCode CastValue(EngineContext* ctx, int typecast) {
  StatusCode st = kWrongType;
  // Each of the three argument patterns is tried in turn; if none passes, st keeps the last
  // failure.
  for (const char* types : {"AS", "BS", "jS"})
    if ((st = CheckArgTypes(ctx, 2, types)) == kOk) break;
  if (st != kOk) return st;
  char name[16];
  int64_t length = 0;
  st = CopyNameArgToBuffer(ctx, 0, name, sizeof name, &length);
  // kObjTooLarge means the name overran the 16-byte buffer. It then falls through to kUnknownOpt,
  // because no known name is that long.
  if (st != kOk && st != kObjTooLarge) return ReportedStatus(st);
  const NamedClass* to = st == kOk ? FindNamedClass(name, length) : nullptr;
  if (to == nullptr) return kUnknownOpt;
  if (typecast) return ReinterpretUnderName(ctx, *to);
  // cast converts the value where it lies and then pops the name above it, whereas typecast pushes
  // a new result.
  if (st = ConvertUnderName(ctx, *to); st != kOk) return ReportedStatus(st);
  PopValue(ctx);
  return kOk;
}

StatusCode swapbytes(EngineContext* ctx) {
  const ValueDescriptor& d = *DescriptorAt(ctx, 0);
  if (!IsPlainMatrix(d) && !IsBoxedArray(d)) return kWrongType;
  NumericView s;
  ReadNumeric(ctx, 0, &s);
  // For float classes the imaginary part is dropped first and the view is read again, so only real
  // elements are swapped.
  if (IsFloatClass(s.cls))
    if (StatusCode st = DropImaginaryPart(ctx); st != kOk) return ReportedStatus(st);
  ReadNumeric(ctx, 0, &s);
  const int size = ElementBytes(s.cls);
  uint8_t* p = TopElements(ctx);
  // Each element's bytes are reversed in place, so a uint16 0x0102 becomes 0x0201.
  for (int64_t k = 0; k < s.count; ++k) std::reverse(p + k * size, p + (k + 1) * size);
  return kOk;
}

// ---------------------------------------------------------------------------
// Opcode handlers.

StatusCode TypeTestOpcode(EngineContext* ctx, const int16_t* ins) {
  switch (static_cast<Op>(ins[0])) {
    case Op::Ischar:
      return ischar(ctx);
    case Op::Islogical:
      return islogical(ctx);
    case Op::Isnumeric:
      return isnumeric(ctx);
    case Op::Isfloat:
      return isfloat(ctx);
    case Op::Isinteger:
      return isinteger(ctx);
    case Op::Isscalar:
      return isscalar(ctx);
    default:
      // Any opcode not listed above is answered as isvector.
      return isvector(ctx);
  }
}

StatusCode FloatClassOpcode(EngineContext* ctx, const int16_t* ins) {
  return ConvertTopToFloatClass(ctx, static_cast<Op>(ins[0]) == Op::Single);
}

StatusCode CharOpcode(EngineContext* ctx, const int16_t* ins) {
  // setstr always takes one operand, while char takes its count from ins[1].
  return ConvertToChar(ctx, static_cast<Op>(ins[0]) == Op::Setstr ? 1 : ins[1]);
}

StatusCode CastOpcode(EngineContext* ctx, const int16_t* ins) {
  return CastValue(ctx, static_cast<Op>(ins[0]) == Op::Typecast ? 1 : 0);
}

StatusCode SwapbytesOpcode(EngineContext* ctx, const int16_t*) { return swapbytes(ctx); }
