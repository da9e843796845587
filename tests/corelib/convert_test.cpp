// The builtins double and single: every array class converts in place to the
// floating class asked for, a two-dimensional double result is a plain matrix,
// anything that is not an array is refused and left as it was.
#include <bit>
#include <functional>

#include "corelib/corelib.h"
#include "engine/bytecode.h"
#include "tests/corelib/stack_values.h"

namespace {

using ConvertTest = StackValuesTest;
using Push = std::function<void(ConvertTest*)>;

// Builds a two-word instruction, the opcode followed by a zero operand, and hands it to
// FloatClassOpcode. The tests use this one entry for both double and single.
[[nodiscard]] StatusCode RunBuiltin(EngineContext* ctx, Op op) {
  const int16_t ins[2] = {static_cast<int16_t>(op), 0};
  return FloatClassOpcode(ctx, ins);
}

// The cases share one stack: each pushes a value, converts it and pops the result. The 2x1x2 case
// keeps subtype kNumericArray, because only a two-dimensional double result becomes a plain matrix
// (subtype 0). 16777217 is 2^24 + 1, which a single cannot hold, so it rounds to 16777216.
TEST_F(ConvertTest, EveryArrayClassConverts) {
  struct Case {
    const char* what;
    Push push;
    Op op;
    uint32_t cls;
    int32_t subtype;  // 0: plain matrix
    std::vector<uint32_t> dims;
    std::vector<double> re;
  };
  const Case kCases[] = {
      {"double(int8([-3 7]))",
       [](ConvertTest* t) {
         t->Integers(kInt8, {-3, 7});
       },
       Op::Double,
       kDouble,
       0,
       {1, 2},
       {-3, 7}},
      {"double(uint64(5))", [](ConvertTest* t) { t->Integers(kUint64, {5}); }, Op::Double, kDouble, 0, {1, 1}, {5}},
      {"double('AZ')", [](ConvertTest* t) { t->Text("AZ"); }, Op::Double, kDouble, 0, {1, 2}, {65, 90}},
      {"double([true false])",
       [](ConvertTest* t) {
         t->Logicals({1, 0});
       },
       Op::Double,
       kDouble,
       0,
       {1, 2},
       {1, 0}},
      {"double(single(0.5))", [](ConvertTest* t) { t->Singles({0.5}); }, Op::Double, kDouble, 0, {1, 1}, {0.5}},
      {"double of a 2x1x2 array stays boxed",
       [](ConvertTest* t) {
         t->Doubles({2, 1, 2}, {1, 2, 3, 4});
         ASSERT_EQ(ConvertArgsToFloat(t->ctx, 0, true, nullptr), kOk);
       },
       Op::Double,
       kDouble,
       kNumericArray,
       {2, 1, 2},
       {1, 2, 3, 4}},
      {"double(2.5) unchanged", [](ConvertTest* t) { t->Scalar(2.5); }, Op::Double, kDouble, 0, {1, 1}, {2.5}},
      {"single(2.5)", [](ConvertTest* t) { t->Scalar(2.5); }, Op::Single, kSingle, kNumericArray, {1, 1}, {2.5}},
      {"single(int16(-300))",
       [](ConvertTest* t) { t->Integers(kInt16, {-300}); },
       Op::Single,
       kSingle,
       kNumericArray,
       {1, 1},
       {-300}},
      {"single('a')", [](ConvertTest* t) { t->Text("a"); }, Op::Single, kSingle, kNumericArray, {1, 1}, {97}},
      {"single(16777217) rounds",
       [](ConvertTest* t) { t->Scalar(16777217); },
       Op::Single,
       kSingle,
       kNumericArray,
       {1, 1},
       {16777216}},
  };
  for (const Case& c : kCases) {
    c.push(this);
    ASSERT_EQ(RunBuiltin(ctx, c.op), kOk) << c.what;
    const Seen s = TopArray();
    EXPECT_EQ(s.cls, c.cls) << c.what;
    EXPECT_EQ(s.subtype, c.subtype) << c.what;
    EXPECT_EQ(s.dims, c.dims) << c.what;
    EXPECT_EQ(s.re, c.re) << c.what;
    // Popping returns the stack to its prior state for the next case.
    PopValue(ctx);
  }
}

TEST_F(ConvertTest, ComplexValuesKeepTheirImaginaryPart) {
  // A complex 1x2 value, 1 + 2i and 3 - 4i, goes to complex single and back again. The imaginary
  // parts survive both conversions, and the two-dimensional double result is a plain matrix once
  // more.
  Doubles({1, 2}, {1, 3}, {2, -4});
  ASSERT_EQ(RunBuiltin(ctx, Op::Single), kOk);
  Seen s = TopArray();
  EXPECT_EQ(s.cls, kComplexSingle);
  EXPECT_EQ(s.re, (std::vector<double>{1, 3}));
  EXPECT_EQ(s.im, (std::vector<double>{2, -4}));
  ASSERT_EQ(RunBuiltin(ctx, Op::Double), kOk);
  s = TopArray();
  EXPECT_EQ(s.cls, kComplexDouble);
  EXPECT_EQ(s.subtype, 0);
  EXPECT_EQ(s.im, (std::vector<double>{2, -4}));
}

TEST_F(ConvertTest, NonArraysAreRefusedUnchanged) {
  const Push kPushes[] = {
      [](ConvertTest* t) {
        t->List({1, 2});
      },
      [](ConvertTest* t) {
        t->Struct({{"a", 1}});
      },
  };
  // A cell array and a structure are each tried with both builtins. Each must give kWrongType with
  // data cells and descriptor kind unchanged, and each is popped before the next push.
  for (const Push& push : kPushes) {
    for (Op op : {Op::Double, Op::Single}) {
      push(this);
      const std::vector<uint64_t> before = DataCells();
      const ValueDescriptor d = Top();
      EXPECT_EQ(RunBuiltin(ctx, op), kWrongType);
      EXPECT_EQ(DataCells(), before);
      EXPECT_EQ(Top().kind, d.kind);
      PopValue(ctx);
    }
  }
}

// A conversion that grows the value fails for lack of room and leaves the
// stack as it was, so that the host can grow the block and repeat it.
TEST_F(ConvertTest, NoRoomLeavesTheValue) {
  // Leaves forty free cells before the push. Widening 64 int8 elements to double needs 64 cells of
  // doubles, more than remain.
  FillData(40);
  Integers(kInt8, std::vector<double>(64, 5));
  const std::vector<uint64_t> before = DataCells();
  EXPECT_EQ(RunBuiltin(ctx, Op::Double), kDataStackFull);
  EXPECT_EQ(DataCells(), before);
}

// The builders of new values put their result above the operands before any
// operand goes, so two free cells make each of them fail with nothing moved.
TEST_F(ConvertTest, BuildersShortOfRoomLeaveTheOperands) {
  struct Case {
    const char* what;
    Push push;
    StatusCode (*run)(EngineContext*);
  };
  const Case kCases[] = {
      {"ischar(1)", [](ConvertTest* t) { t->Scalar(1); }, ischar},
      {"isvector('ab')", [](ConvertTest* t) { t->Text("ab"); }, isvector},
      {"char('ab', 'cde')",
       [](ConvertTest* t) {
         t->Text("ab");
         t->Text("cde");
       },
       [](EngineContext* c) { return ConvertToChar(c, 2); }},
      {"char(int8 row)",
       [](ConvertTest* t) {
         t->Integers(kInt8, {72, 105, 33});
       },
       [](EngineContext* c) { return ConvertToChar(c, 1); }},
      {"cast(int8 row, 'double')",
       [](ConvertTest* t) {
         t->Integers(kInt8, {1, 2, 3, 4, 5, 6, 7, 8});
         t->Text("double");
       },
       [](EngineContext* c) { return CastValue(c, 0); }},
      {"typecast(1, 'uint8')",
       [](ConvertTest* t) {
         t->Scalar(1);
         t->Text("uint8");
       },
       [](EngineContext* c) { return CastValue(c, 1); }},
  };
  for (const Case& c : kCases) {
    // The first push only measures how many cells the operands take. After Reset, the stack is
    // refilled so exactly two cells are free once the operands are pushed again. Take's snapshot
    // must then be identical after the failure.
    const int64_t before = FreeDataCells(ctx);
    c.push(this);
    const int64_t used = before - FreeDataCells(ctx);
    Reset();
    FillData(used + 2);
    c.push(this);
    const Snapshot kept = Take();
    EXPECT_EQ(c.run(ctx), kDataStackFull) << c.what;
    EXPECT_TRUE(Take() == kept) << c.what;
    Reset();
  }
}

// Operators and bit functions that bring their operands to one class or
// another: with every amount of free room up to what they need, a call short
// of room leaves every operand as it came (a converted or relabelled operand
// would reach the repeat after growth so), and one with room gives what a
// large room gives.
TEST_F(ConvertTest, ConvertingOperationsShortOfRoomLeaveTheirOperands) {
  struct Case {
    const char* what;
    Push push;
    std::function<StatusCode(EngineContext*)> run;
  };
  const std::vector<double> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<double> forty(40);
  for (int k = 0; k < 40; ++k) forty[k] = k + 1;
  // Wraps a bit native, which takes an argument count, one output and a selector passed as a
  // pointer-sized integer, into a runner of the case's shape. The selector is 0 where the native
  // needs none.
  const auto bits = [](StatusCode (*native)(EngineContext*, int, int, void*), int nargin, char selector = 0) {
    return [=](EngineContext* c) { return native(c, nargin, 1, reinterpret_cast<void*>(intptr_t{selector})); };
  };
  const Case kCases[] = {
      {"int8(3) + 1:40", [&](ConvertTest* t) { t->Integers(kInt8, {3}), t->Row(forty); },
       [](EngineContext* c) { return ApplyElementwiseArithmetic(c, '+'); }},
      {"single row .* int16 row", [&](ConvertTest* t) { t->Singles(eight), t->Integers(kInt16, eight); },
       [](EngineContext* c) { return ApplyElementwiseArithmetic(c, '*'); }},
      {"'abcdefgh' == 'abcdxfgh'", [](ConvertTest* t) { t->Text("abcdefgh"), t->Text("abcdxfgh"); },
       [](EngineContext* c) { return CompareElementwise(c, '='); }},
      {"int8(20) < 1:40", [&](ConvertTest* t) { t->Integers(kInt8, {20}), t->Row(forty); },
       [](EngineContext* c) { return CompareElementwise(c, '<'); }},
      // The row below is used where it lies; only the operand above it is
      // converted, in place, and must come back as it came.
      {"1:40 < int16(5)", [&](ConvertTest* t) { t->Row(forty), t->Integers(kInt16, {5}); },
       [](EngineContext* c) { return CompareElementwise(c, '<'); }},
      {"max(1:40, single(2))", [&](ConvertTest* t) { t->Row(forty), t->Singles({2}); },
       [](EngineContext* c) { return FindMinOrMax(c, 1, 2, 1); }},
      {"1:40 - int8(3)", [&](ConvertTest* t) { t->Row(forty), t->Integers(kInt8, {3}); },
       [](EngineContext* c) { return ApplyElementwiseArithmetic(c, '-'); }},
      {"logical row & 2", [&](ConvertTest* t) { t->Logicals(std::vector<int>(40, 1)), t->Scalar(2); },
       [](EngineContext* c) { return CombineLogicalElementwise(c, '&'); }},
      {"min(int8 row, double row)",
       [&](ConvertTest* t) {
         t->Integers(kInt8, eight), t->Row({8, 7, 6, 5, 4, 3, 2, 1});
       },
       [](EngineContext* c) { return FindMinOrMax(c, 0, 2, 1); }},
      {"int8(1):1:int8(12)", [](ConvertTest* t) { t->Integers(kInt8, {1}), t->Scalar(1), t->Integers(kInt8, {12}); },
       [](EngineContext* c) { return colon(c, 3); }},
      {"uint8(9):int8(-1):uint8(1)",
       [](ConvertTest* t) { t->Integers(kUint8, {9}), t->Integers(kInt8, {-1}), t->Integers(kUint8, {1}); },
       [](EngineContext* c) { return colon(c, 3); }},
      {"bitand(uint8 row, 7)", [&](ConvertTest* t) { t->Integers(kUint8, eight), t->Scalar(7); },
       bits(BitwiseNative, 2, '&')},
      {"bitget(uint8 row, 2)", [&](ConvertTest* t) { t->Integers(kUint8, eight), t->Scalar(2); },
       bits(BitGetNative, 2)},
      {"bitset(uint8 row, 5, 1)", [&](ConvertTest* t) { t->Integers(kUint8, eight), t->Scalar(5), t->Scalar(1); },
       bits(BitSetNative, 3)},
      {"bitcmp(uint8 row, 8)", [&](ConvertTest* t) { t->Integers(kUint8, eight), t->Scalar(8); },
       bits(BitCmpNative, 2)},
      {"bitshift(uint8 row, 1)", [&](ConvertTest* t) { t->Integers(kUint8, eight), t->Scalar(1); },
       bits(BitShiftNative, 2)},
      {"(-2) ^ [1 2; 3 4]",
       [](ConvertTest* t) {
         t->Scalar(-2), t->Doubles({2, 2}, {1, 3, 2, 4});
       },
       mpower},
      {"[struct('a', 1), struct('b', 2)]",
       [](ConvertTest* t) {
         t->Struct({{"a", 1}}), t->Struct({{"b", 2}});
       },
       [](EngineContext* c) { return ConcatenateValues(c, 2, 2); }},
  };
  // The top value's descriptor and cells.
  const auto top = [this] {
    const ValueDescriptor d = *DescriptorAt(ctx, 0);
    const Cell* data = TopData(ctx);
    std::vector<uint64_t> v = {d.kind, static_cast<uint32_t>(d.extra)};
    for (int32_t k = 0; k < d.cells; ++k) v.push_back(std::bit_cast<uint64_t>(data[k]));
    return v;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Reset();
    const int64_t before = FreeDataCells(ctx);
    c.push(this);
    const int64_t used = before - FreeDataCells(ctx);
    // The first run with ample room gives the result that every later successful run must match,
    // cell for cell.
    ASSERT_EQ(c.run(ctx), kOk);
    const std::vector<uint64_t> want = top();
    int shortages = 0;
    bool done = false;
    // left is the number of free cells after the pushes. Counting up from zero, each run either
    // fails short of room with every operand intact or succeeds. The first success ends the
    // search, and 400 bounds it.
    for (int64_t left = 0; left < 400 && !done; ++left) {
      Reset();
      FillData(used + 1 + left);  // a push keeps one cell free
      c.push(this);
      const Snapshot kept = Take();
      const StatusCode st = c.run(ctx);
      if (st == kDataStackFull) {
        ++shortages;
        EXPECT_TRUE(Take() == kept) << "an operand changed with " << left << " cells left";
        continue;
      }
      ASSERT_EQ(st, kOk) << left;
      EXPECT_EQ(top(), want) << left;
      done = true;
    }
    // At least one amount of room must have been short, or the failure path went untested. Some
    // amount under 400 must also have succeeded.
    EXPECT_GT(shortages, 0) << "no amount of room was short";
    EXPECT_TRUE(done) << "400 cells were short";
  }
}

}  // namespace
