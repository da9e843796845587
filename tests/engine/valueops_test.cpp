// Class conversions, strings, composites, copies and stack rearrangement on
// the value stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/engine/stack_fixture.h"

namespace {

// Fixture helpers that read back class, integer elements and scalar order from the stack, so each
// test can check a conversion or rearrangement by position, with 0 the top value.
class ValueOps : public StackFixture {
 protected:
  // Plain matrices carry no class field of their own, so their class is derived from the kComplex
  // bit of the descriptor kind; every other value reports the class stored in its array header.
  uint32_t ClassAt(int position) {
    const ValueDescriptor d = At(position);
    if (IsPlainMatrix(d)) return (d.kind & kComplex) ? kComplexDouble : kDouble;
    return ReadArray(DataAt(ctx, position)).cls;
  }
  // Reads element k of the integer array at the given position as a signed 64-bit number, whatever
  // the element width, so tests can compare any integer class with one literal.
  int64_t IntegerAt(int position, int64_t k) {
    void* data = nullptr;
    int bytes = 0;
    bool isUnsigned = false;
    // Only the element width, signedness and data pointer are asked for; the other outputs are
    // passed as null.
    EXPECT_EQ(GetIntegerArrayArg(ctx, position, nullptr, nullptr, nullptr, &bytes, &isUnsigned, &data), kOk);
    int64_t v = 0;
    std::memcpy(&v, static_cast<uint8_t*>(data) + k * bytes, bytes);
    // Signed elements narrower than eight bytes are sign-extended by hand: an int8 byte 0xFE reads
    // as 254, its bit 7 is set, and 254 - 256 gives -2. Unsigned elements and 8-byte ones are left
    // as copied.
    if (!isUnsigned && bytes < 8 && (v >> (8 * bytes - 1)) & 1) v -= int64_t{1} << (8 * bytes);
    return v;
  }
  // Marks values so that their order can be read back: scalars 1, 2, 3, ...
  void PushScalars(int n) {
    for (int k = 1; k <= n; ++k) ASSERT_EQ(PushRealScalar(ctx, k), kOk);
  }
  // Reads the first data cell of each of the n top values as a double, top first, so after
  // PushScalars(3) it returns {3, 2, 1}.
  std::vector<double> ScalarsFromTop(int n) {
    std::vector<double> out;
    for (int p = 0; p < n; ++p) out.push_back(DataAt(ctx, p)->f);
    return out;
  }
};

TEST_F(ValueOps, UnifyNumericClasses) {
  struct Case {
    const char* what;
    void (*push)(EngineContext*);
    uint32_t want;
  };
  // The expected results put unsigned over signed at equal width, a wider integer over a narrower
  // one, and single or double over any integer class; each case pushes its first value deeper than
  // its second.
  const Case kCases[] = {
      {"int8 with uint8", [](EngineContext* c) { PushInteger<int8_t>(c, 1), PushInteger<uint8_t>(c, 2); }, kUint8},
      {"uint8 with int16", [](EngineContext* c) { PushInteger<uint8_t>(c, 200), PushInteger<int16_t>(c, 1); }, kInt16},
      {"int16 with uint16", [](EngineContext* c) { PushInteger<int16_t>(c, 1), PushInteger<uint16_t>(c, 2); }, kUint16},
      {"single with int32",
       [](EngineContext* c) {
         float* f = nullptr;
         ASSERT_EQ(PushSingleArray(c, 0, nullptr, &f, nullptr), kOk);
         *f = 1.5f;
         PushInteger<int32_t>(c, 4);
       },
       kSingle},
      {"double with int8",
       [](EngineContext* c) {
         ASSERT_EQ(PushRealScalar(c, 2.5), kOk);
         PushInteger<int8_t>(c, -3);
       },
       kDouble},
  };
  for (const Case& c : kCases) {
    Reset();
    c.push(ctx);
    ASSERT_EQ(UnifyNumericArgs(ctx, 2), kOk) << c.what;
    EXPECT_EQ(ClassAt(0), c.want) << c.what;
    EXPECT_EQ(ClassAt(1), c.want) << c.what;
  }
  Reset();
  PushInteger<uint8_t>(ctx, 200);
  PushInteger<int16_t>(ctx, 1);
  ASSERT_EQ(UnifyNumericArgs(ctx, 2), kOk);
  // The uint8 200 lies at position 1 and, converted to int16, still reads 200 rather than wrapping
  // to a negative number.
  EXPECT_EQ(IntegerAt(1, 0), 200) << "the first keeps its value";
  // A character array alone becomes a numeric uint16 array.
  Reset();
  ASSERT_EQ(PushStringFromBytes(ctx, 2, "hi"), kOk);
  // With a count of 1 only the character array takes part; its codes become uint16 elements, so
  // element 1 reads as 'i'.
  ASSERT_EQ(UnifyNumericArgs(ctx, 1), kOk);
  EXPECT_FALSE(IsCharArg(ctx, 0));
  EXPECT_EQ(ClassAt(0), uint32_t{kUint16});
  EXPECT_EQ(IntegerAt(0, 1), 'i');
  // Values of other kinds are refused before anything changes.
  Reset();
  PushInteger<int8_t>(ctx, 1);
  // Zero values make an empty list, a composite that no numeric class can absorb.
  ASSERT_EQ(MakeListFromValues(ctx, 0, false, nullptr, 0), kOk);
  const Snapshot before = Take();
  // The int8 at position 1 could be converted, but the snapshot check shows it is not touched when
  // the list above it is refused.
  EXPECT_EQ(UnifyNumericArgs(ctx, 2), kWrongTypeInternal);
  EXPECT_TRUE(Take() == before);
}

TEST_F(ValueOps, IntegerConversions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x;
    int bytes;
    bool isUnsigned, check;
    StatusCode want;
    int64_t value;
  };
  // Checked cases show range and integer checks: 128 does not fit int8, -128.5 is not whole, and
  // NaN counts as out of range. Unchecked cases truncate toward zero and keep the low bytes: 300.7
  // becomes 300, and 300 - 256 gives 44 for int8; -1.5 becomes -1; NaN into int32 and 1e300 into
  // uint16 both give 0.
  const Case kCases[] = {
      {127, 1, false, true, kOk, 127},         {128, 1, false, true, kOutOfRangeArg, 0},
      {-128.5, 1, false, true, kNonIntArg, 0}, {nan, 1, false, true, kOutOfRangeArg, 0},
      {300.7, 1, false, false, kOk, 44},       {-1.5, 1, false, false, kOk, -1},
      {nan, 4, false, false, kOk, 0},          {1e300, 2, true, false, kOk, 0},
      {-1, 8, false, true, kOk, -1},           {65535, 2, true, true, kOk, 65535},
  };
  for (const Case& c : kCases) {
    Reset();
    ASSERT_EQ(PushRealScalar(ctx, c.x), kOk);
    ASSERT_EQ(PushRealScalar(ctx, 99), kOk);  // the converted value keeps its position under this one
    // Position 1 converts the value under the top, so the conversion has to rewrite it in place
    // below another value.
    EXPECT_EQ(ConvertArgToIntegerClass(ctx, 1, c.bytes, c.isUnsigned, c.check), c.want) << c.x;
    EXPECT_EQ(TopScalar(), 99);
    if (c.want == kOk) {
      // The expected class code is the byte width plus 128 for unsigned classes, so uint16 is
      // expected as 130 and int8 as 1.
      EXPECT_EQ(ClassAt(1), static_cast<uint32_t>(c.bytes + (c.isUnsigned ? 128 : 0))) << c.x;
      EXPECT_EQ(IntegerAt(1, 0), c.value) << c.x;
    } else {
      EXPECT_EQ(ClassAt(1), uint32_t{kDouble}) << "a refused conversion changes nothing";
    }
  }
  // Between integer classes: the check applies to every conversion.
  Reset();
  PushInteger<uint16_t>(ctx, 200);
  EXPECT_EQ(ConvertArgToIntegerClass(ctx, 0, 1, true, true), kOk);
  EXPECT_EQ(IntegerAt(0, 0), 200);
  // Each push lands on top, so position 0 now names the new int8 while the converted uint8 stays
  // below it.
  PushInteger<int8_t>(ctx, -1);
  EXPECT_EQ(ConvertArgToIntegerClass(ctx, 0, 1, true, true), kOutOfRangeArg);
  // Without the check, -1 keeps its low byte and reads back as 255 in uint8.
  EXPECT_EQ(ConvertArgToIntegerClass(ctx, 0, 1, true, false), kOk);
  EXPECT_EQ(IntegerAt(0, 0), 255);
  PushInteger<int8_t>(ctx, -2);
  EXPECT_EQ(ConvertArgToIntegerClass(ctx, 0, 4, true, false), kOk);
  // In uint32, -2 appears as 0xFFFFFFFE; IntegerAt reads the result as unsigned and adds no sign
  // extension of its own.
  EXPECT_EQ(IntegerAt(0, 0), 0xFFFFFFFE) << "signed sources widen by sign extension";
}

TEST_F(ValueOps, FloatConversionsAndParts) {
  double* re = nullptr;
  double* im = nullptr;
  const int32_t dims[] = {2, 1, 2};
  ASSERT_EQ(PushDoubleArray(ctx, 3, dims, &re, &im), kOk);
  for (int k = 0; k < 4; ++k) re[k] = k + 0.5, im[k] = -k;
  bool converted = false;
  // As the class checks show, true asks for single precision and false for double; converted
  // reports whether anything changed.
  ASSERT_EQ(ConvertArgsToFloat(ctx, 0, true, &converted), kOk);
  EXPECT_TRUE(converted);
  EXPECT_EQ(ClassAt(0), uint32_t{kComplexSingle});
  float* sre = nullptr;
  float* sim = nullptr;
  ASSERT_EQ(GetSingleArrayArg(ctx, 0, nullptr, nullptr, nullptr, &sre, &sim), kOk);
  EXPECT_EQ(sre[3], 3.5f);
  EXPECT_EQ(sim[3], -3.0f);
  ASSERT_EQ(DropImaginaryPart(ctx), kOk);
  EXPECT_EQ(ClassAt(0), uint32_t{kSingle});
  ASSERT_EQ(ConvertArgsToFloat(ctx, 0, false, &converted), kOk);
  EXPECT_EQ(ClassAt(0), uint32_t{kDouble});
  EXPECT_EQ(At(0).kind, uint32_t{kBoxed}) << "three dimensions stay boxed";

  // Already of the target class: nothing changes.
  Reset();
  PushRow({1, 2});
  // converted is set true first so the test can see the call write false when the row is already
  // double.
  converted = true;
  ASSERT_EQ(ConvertArgsToFloat(ctx, -1, false, &converted), kOk);
  EXPECT_FALSE(converted);

  // A plain matrix gains and loses its imaginary half.
  void* imag = nullptr;
  // The 1 x 2 row goes from 2 cells to 4: the imaginary half follows the real one and starts at
  // zero.
  ASSERT_EQ(MakeTopComplex(ctx, &imag), kOk);
  EXPECT_EQ(At(0).kind, uint32_t{kComplex});
  EXPECT_EQ(At(0).cells, 4);
  EXPECT_EQ(static_cast<double*>(imag)[1], 0.0);
  ASSERT_EQ(DropImaginaryPart(ctx), kOk);
  EXPECT_EQ(At(0).kind, 0u);
  EXPECT_EQ(At(0).cells, 2);

  PushInteger<int8_t>(ctx, 1);
  EXPECT_EQ(MakeTopComplex(ctx, &imag), kWrongTypeInternal);
  EXPECT_EQ(DropImaginaryPart(ctx), kWrongTypeInternal);
}

TEST_F(ValueOps, LogicalConversion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The row's expected logical bytes are 0, 1, 0, 1: zero and NaN map to false, while 2 and -1 map
  // to true.
  PushRow({0, 2, nan, -1});
  ASSERT_EQ(ConvertArgToLogical(ctx, 0), kOk);
  EXPECT_TRUE(IsLogicalArg(ctx, 0));
  const uint8_t* b = reinterpret_cast<const uint8_t*>(ReadArray(TopData(ctx)).data);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0, 1, 0, 1}));
  PushInteger<int8_t>(ctx, -5);
  // An integer value converts too; int8 -5 becomes a logical 1.
  ASSERT_EQ(ConvertArgToLogical(ctx, 0), kOk);
  EXPECT_TRUE(IsLogicalArg(ctx, 0));
  EXPECT_EQ(IntegerAt(0, 0), 1);
  float* f = nullptr;
  ASSERT_EQ(PushSingleArray(ctx, 0, nullptr, &f, nullptr), kOk);
  EXPECT_EQ(ConvertArgToLogical(ctx, 0), kWrongTypeInternal);
}

TEST_F(ValueOps, ElementwiseArguments) {
  double* re[2];
  double* im[2];
  uint8_t isArray[2];
  ElementwiseShape shape;
  // Only the double slots are supplied; the integer slots are left to their defaults, and the
  // later int8 case shows that an argument needing them is then refused.
  const ElementwiseArgData doubles{.re = re, .im = im, .isArray = isArray};

  double* data = nullptr;
  ASSERT_EQ(PushDoubleMatrix(ctx, 2, 3, &data, nullptr), kOk);
  ASSERT_EQ(PushRealScalar(ctx, 5), kOk);
  // Slot 0 describes the top value and slot 1 the one below it: the scalar 5 is marked as not an
  // array, the 2 x 3 matrix as an array, and re[1] points at the matrix data. The shape, six
  // elements, comes from the matrix.
  ASSERT_EQ(CheckElementwiseArgs(ctx, 2, doubles, &shape), kOk);
  EXPECT_EQ(shape.ndims, 2);
  EXPECT_EQ(shape.dims[0], 2);
  EXPECT_EQ(shape.dims[1], 3);
  EXPECT_EQ(shape.count, 6);
  EXPECT_EQ(isArray[0], 0);
  EXPECT_EQ(isArray[1], 1);
  EXPECT_EQ(re[1], data);

  Reset();
  ASSERT_EQ(PushDoubleMatrix(ctx, 2, 3, &data, nullptr), kOk);
  ASSERT_EQ(PushDoubleMatrix(ctx, 3, 2, &data, nullptr), kOk);
  // A 2 x 3 and a 3 x 2 matrix hold six elements each but differ in shape, so they are refused.
  EXPECT_EQ(CheckElementwiseArgs(ctx, 2, doubles, &shape), kIncompSize);

  Reset();
  ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  // Pairing the empty matrix with a scalar gives an element count of zero.
  ASSERT_EQ(CheckElementwiseArgs(ctx, 2, doubles, &shape), kOk);
  EXPECT_EQ(shape.count, 0);

  // Without room for integer data, an integer argument is refused.
  Reset();
  PushInteger<int8_t>(ctx, 3);
  EXPECT_EQ(CheckElementwiseArgs(ctx, 1, doubles, &shape), kWrongTypeInternal);
  void* ints[1];
  int bytes[1];
  bool isUnsigned[1];
  // With integer slots supplied the int8 is accepted, reporting one byte per element and a signed
  // class.
  ASSERT_EQ(CheckElementwiseArgs(
                ctx, 1,
                {.re = re, .im = im, .ints = ints, .elementBytes = bytes, .isUnsigned = isUnsigned, .isArray = isArray},
                &shape),
            kOk);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_FALSE(isUnsigned[0]);
}

TEST_F(ValueOps, StackRearrangement) {
  // A native with inputs b c and results d e ends with (2, 2) and leaves a d e.
  PushScalars(5);  // a b c d e, e on top
  // Each scalar uses three descriptor entries, so a b c d e start at 15 and the three left, a d e,
  // use 9; from the top they read 5, 4, 1.
  ASSERT_EQ(DropArgsUnderResults(ctx, 2, 2), kOk);
  EXPECT_EQ(ctx->descLength, 9);
  EXPECT_EQ(ScalarsFromTop(3), (std::vector<double>{5, 4, 1}));
  // With (2, 1) the top two values d e stay and the one value a under them is dropped, leaving two
  // values: 6 descriptor entries and 2 data cells, one per scalar.
  ASSERT_EQ(DropArgsUnderResults(ctx, 2, 1), kOk);
  EXPECT_EQ(ctx->descLength, 6);
  EXPECT_EQ(ctx->dataTop, 2);
  EXPECT_EQ(ScalarsFromTop(2), (std::vector<double>{5, 4}));

  Reset();
  PushScalars(3);
  // One step moves the deepest of the three to the top: from the top 1, 3, 2.
  ASSERT_EQ(RotateValues(ctx, 3, 1), kOk);
  EXPECT_EQ(ScalarsFromTop(3), (std::vector<double>{1, 3, 2})) << "a b c gives b c a";
  Reset();
  PushScalars(3);
  // Two steps move the two deepest up in turn: from the top 2, 1, 3.
  ASSERT_EQ(RotateValues(ctx, 3, 2), kOk);
  EXPECT_EQ(ScalarsFromTop(3), (std::vector<double>{2, 1, 3})) << "a b c gives c a b";

  // Values of different sizes rotate and reverse whole.
  Reset();
  ASSERT_EQ(PushStringFromBytes(ctx, 5, "hello"), kOk);
  PushRow({7, 8, 9});
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  // The string, the 3-element row and the scalar occupy different numbers of cells, yet after
  // reversal each is intact: the string on top, the row in the middle with element 2 still 9, the
  // scalar at the bottom.
  ASSERT_EQ(ReverseValues(ctx, 3), kOk);
  EXPECT_EQ(TopString(), "hello");
  EXPECT_EQ(DataAt(ctx, 2)->f, 1.0);
  EXPECT_EQ(DataAt(ctx, 1)[2].f, 9.0);

  // The two values from position 1 down, the row and the scalar, are copied on top in the same
  // order, row above scalar, bringing the stack to five values and 15 descriptor entries.
  ASSERT_EQ(DuplicateValues(ctx, 1, 2), kOk);
  EXPECT_EQ(DataAt(ctx, 0)[0].f, 7.0) << "copies keep their order";
  EXPECT_EQ(DataAt(ctx, 1)->f, 1.0);
  EXPECT_EQ(ctx->descLength, 15);
}

TEST_F(ValueOps, Transposes) {
  double* re = nullptr;
  double* im = nullptr;
  ASSERT_EQ(PushDoubleMatrix(ctx, 2, 3, &re, &im), kOk);
  // Storage is column-major: the 2 x 3 matrix has rows 1 3 5 and 2 4 6, so its 3 x 2 transpose
  // stores 1, 4, 2, 5, 3, 6.
  for (int k = 0; k < 6; ++k) re[k] = k + 1, im[k] = -(k + 1);
  ASSERT_EQ(TransposeTopMatrix(ctx), kOk);
  int32_t m = 0, n = 0;
  ASSERT_EQ(GetDoubleMatrixArg(ctx, 0, &m, &n, &re, &im), kOk);
  EXPECT_EQ(m, 3);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(std::vector<double>(re, re + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(std::vector<double>(im, im + 6), (std::vector<double>{-1, -4, -2, -5, -3, -6})) << "no conjugation";

  const int32_t row[] = {1, 4};
  void* bytes = nullptr;
  // A 1 x 4 int8 row; transposed to 4 x 1 its storage order is unchanged, so element 3 still reads
  // 4.
  ASSERT_EQ(PushIntegerArray(ctx, 2, row, 1, false, &bytes), kOk);
  std::memcpy(bytes, "\x01\x02\x03\x04", 4);
  ASSERT_EQ(TransposeTopMatrix(ctx), kOk);
  int ndims = 0;
  int32_t dims[kMaxDims];
  ASSERT_EQ(GetArgDims(ctx, 0, &ndims, dims, nullptr), kOk);
  EXPECT_EQ(dims[0], 4);
  EXPECT_EQ(dims[1], 1);
  EXPECT_EQ(IntegerAt(0, 3), 4);

  const int32_t grid[] = {2, 3};
  uint16_t* codes = nullptr;
  ASSERT_EQ(PushCharArray(ctx, 2, grid, &codes), kOk);
  // The 2 x 3 char array holds rows "ace" and "bdf"; its transpose keeps the char class and stores
  // a d b e c f.
  for (int k = 0; k < 6; ++k) codes[k] = static_cast<uint16_t>('a' + k);
  ASSERT_EQ(TransposeTopMatrix(ctx), kOk);
  EXPECT_TRUE(IsCharArg(ctx, 0));
  EXPECT_EQ(TopString(), "adbecf");

  const int32_t cube[] = {2, 2, 2};
  ASSERT_EQ(PushDoubleArray(ctx, 3, cube, &re, nullptr), kOk);
  EXPECT_EQ(TransposeTopMatrix(ctx), kNonMatrix);
}

TEST_F(ValueOps, ListsAndStructures) {
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  ASSERT_EQ(PushStringFromBytes(ctx, 1, "a"), kOk);
  ASSERT_EQ(MakeListFromValues(ctx, 2, false, nullptr, 0), kOk);
  EXPECT_EQ(Top().kind, uint32_t{kComposite});
  EXPECT_EQ(Top().extra, kList);
  int32_t count = 0;
  // List indices start at 1, and element 1 is the value that was deeper on the stack when the list
  // was made; index 0 and index 3 are refused.
  ASSERT_EQ(PushListElement(ctx, 0, 1), kOk);
  EXPECT_EQ(TopScalar(), 1.0) << "the deepest value comes first";
  PopValue(ctx);
  ASSERT_EQ(PushListElement(ctx, 0, 2), kOk);
  EXPECT_EQ(TopString(), "a");
  PopValue(ctx);
  EXPECT_EQ(PushListElement(ctx, 0, 3), kIndexOutOfRange);
  EXPECT_EQ(PushListElement(ctx, 0, 0), kIndexOutOfRange);

  ASSERT_EQ(ExplodeTopList(ctx, &count), kOk);
  EXPECT_EQ(count, 2);
  // Exploding pushes the elements back in their original order and removes the list, so only their
  // data remains: one cell for the scalar and three for the one-character string.
  EXPECT_EQ(ctx->dataTop, 1 + 3);
  EXPECT_EQ(TopString(), "a");
  EXPECT_EQ(DataAt(ctx, 1)->f, 1.0);

  // Appending named values to a structure adds fields.
  Reset();
  ASSERT_EQ(PushRealScalar(ctx, 5), kOk);
  ASSERT_EQ(MakeListFromValues(ctx, 1, false, "x", 1), kOk);
  EXPECT_EQ(Top().extra, kStruct);
  ASSERT_EQ(PushRealScalar(ctx, 6), kOk);
  ASSERT_EQ(PushRealScalar(ctx, 7), kOk);
  // true appends to the structure under the two new values; the stack holds one value again, with
  // three fields, the third named y.
  ASSERT_EQ(MakeListFromValues(ctx, 2, true, "y", 1), kOk);
  EXPECT_EQ(ctx->descLength, 3);
  const char* name = nullptr;
  int length = 0;
  ASSERT_EQ(GetStructFieldName(ctx, 0, 3, &name, &length), kOk);
  EXPECT_EQ(std::string(name, length), "y");
  ASSERT_EQ(PushStructField(ctx, 0, "x", 1), kOk);
  EXPECT_EQ(TopScalar(), 5.0);
  PopValue(ctx);
  EXPECT_EQ(PushStructField(ctx, 0, "z", 1), kUndefField);
  // A name not used anywhere else is refused the same way as an unused one-character name.
  EXPECT_EQ(PushStructField(ctx, 0, "never interned", 14), kUndefField);
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t elements = 0;
  int32_t fields = 0;
  // Asked with 's', the composite query reports one element and three fields, while the cell query
  // refuses the structure.
  ASSERT_EQ(GetCompositeArgInfo(ctx, 0, 's', &ndims, dims, &elements, &fields, nullptr), kOk);
  EXPECT_EQ(elements, 1);
  EXPECT_EQ(fields, 3);
  EXPECT_EQ(GetCellArgInfo(ctx, 0, &ndims, dims, &elements, &fields, nullptr), kWrongTypeInternal);

  // Appending onto something that is not a composite discards the values.
  Reset();
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  ASSERT_EQ(PushRealScalar(ctx, 2), kOk);
  EXPECT_EQ(MakeListFromValues(ctx, 1, true, nullptr, 0), kBadArg);
  EXPECT_EQ(ctx->descLength, 3);
  // Only the scalar 1 remains: one value, three descriptor entries and one data cell.
  EXPECT_EQ(ctx->dataTop, 1);
}

TEST_F(ValueOps, CellArrays) {
  const int32_t dims2[] = {1, 2};
  ASSERT_EQ(PushEmptyCellArray(ctx, 2, dims2), kOk);
  // Even empty, the 1 x 2 cell array occupies 9 data cells.
  EXPECT_EQ(Top().cells, 9);
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t count = 0;
  ASSERT_EQ(GetCellArgInfo(ctx, 0, &ndims, dims, &count, nullptr, nullptr), kOk);
  EXPECT_EQ(ndims, 2);
  EXPECT_EQ(dims[1], 2);
  EXPECT_EQ(count, 2);

  const int32_t square[] = {3};
  ASSERT_EQ(PushEmptyCellArray(ctx, 1, square), kOk);
  ASSERT_EQ(GetCellArgInfo(ctx, 0, &ndims, dims, &count, nullptr, nullptr), kOk);
  EXPECT_EQ(count, 9) << "one dimension d gives d x d";

  // Reshape checks the element count and changes nothing when it is wrong.
  const int32_t wrong[] = {2, 2};
  const Snapshot before = Take();
  // 2 x 2 holds four elements, not nine, so the reshape fails and the snapshot shows nothing
  // moved.
  EXPECT_EQ(ReshapeTopCellArray(ctx, 2, wrong), kBadSize);
  EXPECT_TRUE(Take() == before);
  const int32_t flat[] = {9, 1};
  ASSERT_EQ(ReshapeTopCellArray(ctx, 2, flat), kOk);
  ASSERT_EQ(GetCellArgInfo(ctx, 0, &ndims, dims, &count, nullptr, nullptr), kOk);
  EXPECT_EQ(dims[0], 9);
  // Zero dimensions turn the cell array into a list of 18 cells holding the nine elements.
  ASSERT_EQ(ReshapeTopCellArray(ctx, 0, nullptr), kOk);
  EXPECT_EQ(Top().extra, kList);
  EXPECT_EQ(Top().cells, 18);
  int32_t items = 0;
  ASSERT_EQ(ExplodeTopList(ctx, &items), kOk);
  EXPECT_EQ(items, 9);
  // Exploding leaves nine empty elements that, by the data-top check, take no data cells; the 9
  // cells left belong to the 1 x 2 cell array.
  EXPECT_EQ(ctx->dataTop, 9) << "only the 1 x 2 cell array below keeps cells";
}

TEST_F(ValueOps, StructureArrays) {
  // Two structures {a, b} become a 2 x 1 structure array.
  for (double v : {1.0, 2.0}) {
    ASSERT_EQ(PushRealScalar(ctx, v), kOk);
    ASSERT_EQ(MakeListFromValues(ctx, 1, false, "a", 1), kOk);
    ASSERT_EQ(PushRealScalar(ctx, 10 * v), kOk);
    ASSERT_EQ(MakeListFromValues(ctx, 1, true, "b", 1), kOk);
  }
  ASSERT_EQ(MakeListFromValues(ctx, 2, false, nullptr, 0), kOk);
  // The list of two structures, each with fields a and b, becomes a 2 x 1 structure array with two
  // fields.
  ASSERT_EQ(ConvertTopToStructArray(ctx), kOk);
  EXPECT_EQ(Top().extra, kStructArray);
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t count = 0;
  int32_t fields = 0;
  ASSERT_EQ(GetCompositeArgInfo(ctx, 0, 's', &ndims, dims, &count, &fields, nullptr), kOk);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(fields, 2);
  EXPECT_EQ(dims[0], 2);
  EXPECT_EQ(dims[1], 1);

  // Element 2 comes out as an ordinary structure whose b field is 20, ten times its a.
  ASSERT_EQ(PushListElement(ctx, 0, 2), kOk);
  EXPECT_EQ(Top().extra, kStruct);
  ASSERT_EQ(PushStructField(ctx, 0, "b", 1), kOk);
  EXPECT_EQ(TopScalar(), 20.0);
  PopValue(ctx);
  PopValue(ctx);
  const char* name = nullptr;
  int length = 0;
  ASSERT_EQ(GetStructFieldName(ctx, 0, 1, &name, &length), kOk);
  EXPECT_EQ(name, nullptr) << "the dims element is unnamed";

  // A structure array without fields still reports its element count.
  Reset();
  // Zero values with a zero-length name make a structure with no fields.
  ASSERT_EQ(MakeListFromValues(ctx, 0, false, "", 0), kOk);
  const int32_t three[] = {1, 3};
  ASSERT_EQ(ReshapeTopCellArray(ctx, 2, three), kBadSize) << "one structure cannot be three";
  ASSERT_EQ(MakeListFromValues(ctx, 0, false, "", 0), kOk);
  ASSERT_EQ(MakeListFromValues(ctx, 0, false, "", 0), kOk);
  // Three field-less structures gathered in a list convert into a structure array that still
  // counts three elements.
  ASSERT_EQ(MakeListFromValues(ctx, 3, false, nullptr, 0), kOk);
  ASSERT_EQ(ConvertTopToStructArray(ctx), kOk);
  ASSERT_EQ(GetCompositeArgInfo(ctx, 0, 's', &ndims, dims, &count, &fields, nullptr), kOk);
  EXPECT_EQ(fields, 0);
  EXPECT_EQ(count, 3);

  // Elements that are not structures are refused.
  Reset();
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  ASSERT_EQ(MakeListFromValues(ctx, 1, false, nullptr, 0), kOk);
  EXPECT_EQ(ConvertTopToStructArray(ctx), kWrongTypeInternal);
}

TEST_F(ValueOps, Strings) {
  int64_t length = -1;
  FillData(10);
  char* buffer = nullptr;
  // A length of -1 lets the call choose; it reports 16 here, and FinishStringBuffer then sets the
  // row to the seven characters written.
  ASSERT_EQ(ReserveStringBuffer(ctx, &length, &buffer), kOk);
  EXPECT_EQ(length, 16);
  std::memcpy(buffer, "written", 7);
  ASSERT_EQ(FinishStringBuffer(ctx, 7), kOk);
  EXPECT_EQ(TopString(), "written");

  // With fewer free cells than a row's overhead nothing is reserved.
  Reset();
  FillData(5);
  length = -1;
  EXPECT_EQ(ReserveStringBuffer(ctx, &length, &buffer), kDataStackFull);

  Reset();
  ASSERT_EQ(PushStringFromBytes(ctx, 3, "abc"), kOk);
  char small[3];
  // With no count to return, a three-byte buffer is too small for "abc"; given a count pointer,
  // the same buffer takes all three characters and the count is 3, with no terminator.
  EXPECT_EQ(CopyStringArgToBuffer(ctx, 0, small, 3, nullptr), kObjTooLarge);
  int64_t copied = 0;
  ASSERT_EQ(CopyStringArgToBuffer(ctx, 0, small, 3, &copied), kOk);
  EXPECT_EQ(copied, 3);
  EXPECT_EQ(std::string(small, 3), "abc");
  const char* text = nullptr;
  // Narrowing in place yields zero-terminated text, which the string comparison relies on; an
  // empty row gives length 0.
  ASSERT_EQ(NarrowStringArgInPlace(ctx, 0, &text, &length), kOk);
  EXPECT_STREQ(text, "abc");
  PopValue(ctx);

  ASSERT_EQ(PushCharRow(ctx, 0, nullptr), kOk);
  ASSERT_EQ(NarrowStringArgInPlace(ctx, 0, &text, &length), kOk);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(text, "");
  PopValue(ctx);

  // UTF-8: two-byte and three-byte characters, and an invalid byte skipped.
  ASSERT_EQ(PushStringFromUtf8(ctx, -1, "a\xC3\xA9\xE2\x82\xAC\xFFz"), kOk);
  // Eight input bytes yield four codes: the invalid byte produces none.
  const ArrayView a = ReadArray(TopData(ctx));
  const auto* codes = reinterpret_cast<const uint16_t*>(a.data);
  EXPECT_EQ(std::vector<uint16_t>(codes, codes + a.count), (std::vector<uint16_t>{'a', 0xE9, 0x20AC, 'z'}));

  length = -2;
  // A negative length asks the call to choose one; the result is even.
  ASSERT_EQ(ReserveEncodedTextBuffer(ctx, &length, &buffer), kOk);
  EXPECT_EQ(length % 2, 0) << "the length counts bytes";
  std::memcpy(buffer, "\xE2\x82\xAC!", 4);
  // Four UTF-8 bytes decode to two characters, and the stack goes from three values back to two.
  ASSERT_EQ(FinishUtf8TextBuffer(ctx, 4), kOk);
  EXPECT_EQ(ReadArray(TopData(ctx)).count, 2);
  EXPECT_EQ(ctx->descLength, 6) << "the byte row under the result is gone";

  uint8_t* bytes = nullptr;
  // Position 1 is the decoded UTF-8 string under the new result. Each code becomes one byte here,
  // the low one, so 0xE9 stays 0xE9 and 0x20AC gives 0xAC; four bytes plus a terminating zero.
  ASSERT_EQ(EncodeCharArgInPlace(ctx, 1, true, &bytes, &length), kOk);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), std::string("a\xE9\xAC"
                                                                        "z",
                                                                        4) +
                                                                '\0');
  EXPECT_FALSE(IsCharArg(ctx, 1));
  EXPECT_TRUE(IsCharArg(ctx, 0)) << "the value above keeps its place";
}

// Names for the host are UTF-8 whatever the charset: a surrogate pair is one
// 4-byte character, a lone half keeps its own three bytes.
TEST_F(ValueOps, Utf8ArgJoinsSurrogatePairs) {
  struct Case {
    std::vector<uint16_t> codes;
    std::string bytes;
  };
  const Case kCases[] = {{{'a', 0xE9, 0x20AC}, "a\xC3\xA9\xE2\x82\xAC"}, {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
                         {{0xDBFF, 0xDFFF, 'z'}, "\xF4\x8F\xBF\xBFz"},   {{0xD83D, 'x'}, "\xED\xA0\xBDx"},
                         {{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"}, {{}, ""}};
  for (const Case& c : kCases) {
    uint16_t* codes = nullptr;
    // Each case writes its codes into a fresh char row and pushes a scalar above it, so the
    // encoding works below the top.
    ASSERT_EQ(PushCharRow(ctx, static_cast<int32_t>(c.codes.size()), &codes), kOk);
    std::copy(c.codes.begin(), c.codes.end(), codes);
    ASSERT_EQ(PushRealScalar(ctx, 5), kOk);
    uint8_t* bytes = nullptr;
    int64_t length = -1;
    ASSERT_EQ(EncodeUtf8CharArgInPlace(ctx, 1, &bytes, &length), kOk);
    // Reading length + 1 bytes checks both the encoding and the terminating zero; the empty case
    // gives just that zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(length) + 1), c.bytes + '\0') << c.bytes;
    EXPECT_FALSE(IsCharArg(ctx, 1));
    EXPECT_FALSE(IsCharArg(ctx, 0)) << "the value above keeps its place";
    PopValue(ctx);
    // Both values are popped so every case starts from an empty stack.
    PopValue(ctx);
  }
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  // A scalar is refused, and null outputs are accepted on that path.
  EXPECT_EQ(EncodeUtf8CharArgInPlace(ctx, 0, nullptr, nullptr), kWrongTypeInternal);
  PopValue(ctx);
}

TEST_F(ValueOps, CopiesRoundTrip) {
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  ASSERT_EQ(PushStringFromBytes(ctx, 2, "ok"), kOk);
  ASSERT_EQ(MakeListFromValues(ctx, 2, false, nullptr, 0), kOk);
  int64_t size = 0;
  // The size counts 8-byte units, as the double vector sized by it shows.
  ASSERT_EQ(GetValueSize(ctx, 0, &size), kOk);
  std::vector<double> copy(size);
  ASSERT_EQ(CopyValueOut(ctx, 0, copy.data()), kOk);
  const Snapshot original = Take();
  PopValue(ctx);
  // Pushing the copy back rebuilds the composite so exactly that the snapshot matches the
  // original.
  ASSERT_EQ(PushCopiedValue(ctx, copy.data()), kOk);
  EXPECT_TRUE(Take() == original);
}

}  // namespace

namespace {

class Reshape : public StackFixture {};

TEST_F(Reshape, ValuesKeepTheirStorageOrder) {
  PushRow({1, 2, 3, 4, 5, 6});
  const int32_t two[] = {2, 3};
  // For a plain matrix extra holds the column count: 3 for 2 x 3, and 1 once the value is a
  // column.
  ASSERT_EQ(ReshapeTopValue(ctx, 2, two), kOk);
  EXPECT_EQ(Top().extra, 3);
  const int32_t cube[] = {1, 2, 3};
  ASSERT_EQ(ReshapeTopValue(ctx, 3, cube), kOk);
  EXPECT_EQ(Top().kind, uint32_t{kBoxed}) << "doubles of three dimensions are boxed";
  double* re = nullptr;
  int64_t count = 0;
  ASSERT_EQ(GetDoubleArrayArg(ctx, 0, nullptr, nullptr, &count, &re, nullptr), kOk);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(re[5], 6.0);
  // Zero dimensions flatten the value into a plain column, keeping storage order, so element 5 is
  // still 6.
  ASSERT_EQ(ReshapeTopValue(ctx, 0, nullptr), kOk);
  EXPECT_EQ(Top().kind, 0u) << "back to a plain column";
  EXPECT_EQ(Top().extra, 1);
  EXPECT_EQ(TopData(ctx)[5].f, 6.0);

  const int32_t wrong[] = {4, 2};
  const Snapshot before = Take();
  // 4 x 2 needs eight elements while the value has six, so it is refused and the snapshot is
  // unchanged.
  EXPECT_EQ(ReshapeTopValue(ctx, 2, wrong), kBadSize);
  EXPECT_TRUE(Take() == before);
  const int32_t many[17] = {6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Seventeen dimensions are refused even though their product is 6.
  EXPECT_EQ(ReshapeTopValue(ctx, 17, many), kOutOfRangeArg);

  ASSERT_EQ(PushStringFromBytes(ctx, 4, "abcd"), kOk);
  const int32_t square[] = {2, 2};
  ASSERT_EQ(ReshapeTopValue(ctx, 2, square), kOk);
  EXPECT_TRUE(IsCharArg(ctx, 0));
  int32_t dims[kMaxDims];
  ASSERT_EQ(GetArgDims(ctx, 0, nullptr, dims, nullptr), kOk);
  EXPECT_EQ(dims[0], 2);
}

TEST_F(Reshape, ServicesAreReachedThroughTheTable) {
  // The same services as the direct calls, reached through function pointers in the context's
  // table.
  auto push = GetServiceTable(ctx)->PushRealScalar;
  auto pop = GetServiceTable(ctx)->PopRealScalar;
  auto rotate = GetServiceTable(ctx)->RotateValues;
  ASSERT_NE(push, nullptr);
  ASSERT_EQ(push(ctx, 1.5), kOk);
  ASSERT_EQ(push(ctx, 2.5), kOk);
  // Rotating two values by one swaps them, so 1.5 returns to the top and is popped.
  ASSERT_EQ(rotate(ctx, 2, 1), kOk);
  double x = 0;
  ASSERT_EQ(pop(ctx, &x), kOk);
  EXPECT_EQ(x, 1.5);
}

}  // namespace

namespace {

class TextBuffers : public StackFixture {
 protected:
  // Reads the top value's codes as UTF-16 text for comparison with u"" literals.
  std::u16string TopText() {
    const ArrayView a = ReadArray(TopData(ctx));
    const auto* codes = reinterpret_cast<const char16_t*>(a.data);
    return std::u16string(codes, codes + a.count);
  }
};

// A two-byte charset for the test: a byte 0x80 or above leads a pair.
int PairDecoder(const char* text, uint16_t* out, int* position, int length) {
  // Each call decodes one character at *position and advances it: a byte below 0x80, or a lead
  // byte at the last position, stands alone; otherwise the lead and next byte form high << 8 |
  // low, so 0x81 0x02 gives 0x8102.
  const auto* b = reinterpret_cast<const uint8_t*>(text);
  const int p = *position;
  if (b[p] < 0x80 || p + 1 >= length) {
    *out = b[p];
    *position = p + 1;
    return 1;
  }
  *out = static_cast<uint16_t>(b[p] << 8 | b[p + 1]);
  *position = p + 2;
  return 1;
}

TEST_F(TextBuffers, WideAndCharsetText) {
  const uint16_t wide[] = {0x263A, 'x', 0};
  // A length of -1 reads up to the zero code, giving two characters.
  ASSERT_EQ(PushStringFromWideText(ctx, -1, wide), kOk);
  EXPECT_EQ(TopText(), u"\u263Ax");

  int64_t length = 5;
  uint16_t* buffer = nullptr;
  ASSERT_EQ(ReserveWideStringBuffer(ctx, &length, &buffer), kOk);
  buffer[0] = 'o', buffer[1] = 'k';
  // Finishing with 2 of the 5 reserved characters leaves a row of 3 cells.
  ASSERT_EQ(FinishWideStringBuffer(ctx, 2), kOk);
  EXPECT_EQ(TopText(), u"ok");
  EXPECT_EQ(Top().cells, 3);
  EXPECT_EQ(FinishWideStringBuffer(ctx, 3), kBadArg) << "more than was reserved";

  ctx->charsetDecode = PairDecoder;
  // With the pair decoder, 4 bytes give 3 characters: a, 0x8102 and z.
  ASSERT_EQ(PushStringFromCharsetText(ctx, 4, "a\x81\x02z"), kOk);
  EXPECT_EQ(TopText(), u"a\u8102z");
  length = 8;
  char* bytes = nullptr;
  ASSERT_EQ(ReserveEncodedTextBuffer(ctx, &length, &bytes), kOk);
  EXPECT_EQ(length, 8) << "an explicit length is taken as is";
  std::memcpy(bytes, "\x90\x01q", 3);
  // 0x90 leads a pair with 0x01, and q stands alone, giving two characters from three bytes.
  ASSERT_EQ(FinishCharsetTextBuffer(ctx, 3), kOk);
  EXPECT_EQ(TopText(), u"\u9001q");
  ctx->charsetDecode = nullptr;
  ASSERT_EQ(PushStringFromCharsetText(ctx, 2, "\x81\x02"), kOk);
  EXPECT_EQ(TopText(), u"\u0081\u0002") << "without a charset each byte is a character";
}

TEST_F(TextBuffers, InlineFunctionParts) {
  // {3 code words; source "x+1"; padding to 8 bytes; one captured scalar}
  void* payload = nullptr;
  // The 40-byte payload spans five 8-byte cells: the first two hold the int16 words and the source
  // text with padding, the last three the captured value.
  ASSERT_EQ(PushBoxedValue(ctx, kInlineFunction, 16 + 24, &payload), kOk);
  auto* words = static_cast<int16_t*>(payload);
  // Word 0 counts the code words in words 1 to 3, and word 4 gives the source length, with the
  // text starting at word 5.
  words[0] = 3, words[1] = 10, words[2] = 20, words[3] = 30, words[4] = 3;
  std::memcpy(words + 5, "x+1", 3);
  auto* cells = static_cast<Cell*>(payload);
  cells[2].u = 0, cells[3].u = 1, cells[4].f = 42.0;  // a copied value: {0, 1, 1} then its cell
  const int16_t* code = nullptr;
  const char* source = nullptr;
  int sourceLength = 0;
  Cell* captured = nullptr;
  // code points at the first code word, so code[2] is 30; captured points at the third cell, just
  // after the padding.
  ASSERT_EQ(GetInlineFunctionParts(ctx, 0, &code, &source, &sourceLength, &captured), kOk);
  EXPECT_EQ(code[2], 30);
  EXPECT_EQ(std::string(source, sourceLength), "x+1");
  EXPECT_EQ(captured, cells + 2);

  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  EXPECT_EQ(GetInlineFunctionParts(ctx, 0, &code, &source, &sourceLength, &captured), kWrongTypeInternal);
}

}  // namespace
