// The matrix operators mtimes, mrdivide, mldivide and mpower, and inv and
// det. Plain double matrices are handled here (products and solves through
// corelib/dense.h); scalar cases and every other numeric class go to the
// elementwise kernel. Non-square divisions go through the native "pinv".
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "corelib/corelib.h"
#include "engine/builtinsupport.h"
#include "engine/bytecode.h"
#include "engine/regionroom.h"
#include "engine/values/valuestack.h"
#include "numeric/densematrix.h"
#include "numeric/numeric.h"

namespace {

// A plain double matrix as the operators see it; a matrix without columns
// has no rows either.
struct Plain {
  double* re;
  int32_t m, n;
  bool complex;
  int64_t count;
};

Plain ReadPlain(EngineContext* ctx, int position) {
  const ValueDescriptor& d = *DescriptorAt(ctx, position);
  Plain p{};
  p.re = &DataAt(ctx, position)->f;
  p.complex = (d.kind & kComplex) != 0;
  p.n = d.extra;
  p.m = p.n == 0 ? 0 : static_cast<int32_t>(d.cells / (int64_t{p.n} * (p.complex ? 2 : 1)));
  p.count = int64_t{p.m} * p.n;
  return p;
}

bool BothPlain(EngineContext* ctx) {
  return IsPlainMatrix(*DescriptorAt(ctx, 0)) && IsPlainMatrix(*DescriptorAt(ctx, 1));
}

// Operands of other classes: only a scalar on the side the operator allows
// reaches the elementwise kernel, which applies the class rules.
[[nodiscard]] StatusCode OtherClassOperands(EngineContext* ctx, char selector) {
  NumericView a, b;
  if (!ReadNumeric(ctx, 1, &a) || !ReadNumeric(ctx, 0, &b)) return kWrongType;
  const bool scalarA = a.count == 1, scalarB = b.count == 1;
  switch (selector) {
    case '/':
      if (!scalarB) return kBadSize;
      break;
    case '\\':
      if (!scalarA) return kBadSize;
      break;
    default:  // '*' and '^'
      if (!scalarA && !scalarB) return kBadSize;
      break;
  }
  return ApplyElementwiseArithmetic(ctx, selector);
}

// The n work words of the kernels lie at the free end of the descriptor stack.
[[nodiscard]] StatusCode WorkWords(EngineContext* ctx, int32_t n, int32_t** perm) {
  if (!HasDescRoom(ctx, int64_t{n} + 1)) return kDescStackFull;
  *perm = ctx->descBase + ctx->descCapacity - n;
  return kOk;
}

[[nodiscard]] StatusCode Scratch(EngineContext* ctx, int64_t cells, double** scratch) {
  Cell* p = nullptr;
  if (StatusCode st = GetScratchAtDataEnd(ctx, cells, &p); st != kOk) return st;
  *scratch = &p->f;
  return kOk;
}

// Makes the value at position 1 complex, keeping both values in place.
[[nodiscard]] StatusCode MakeSecondComplex(EngineContext* ctx) {
  (void)RotateValues(ctx, 2, 1);
  const StatusCode st = MakeTopComplex(ctx, nullptr);
  (void)RotateValues(ctx, 2, 1);
  return st;
}

// An operator short of room after it made an operand complex (`made`, at
// position 1 or 0; -1 none) makes it real again, so that the repeat in a
// grown block finds it as it came, and asks for the room of both the
// imaginary part and the `cells` it lacked.
[[nodiscard]] StatusCode UndoComplexOperand(EngineContext* ctx, int made, int64_t cells, StatusCode st) {
  if (made < 0) return st;
  if (made == 1) (void)RotateValues(ctx, 2, 1);
  const int64_t imagCells = DescriptorAt(ctx, 0)->cells / 2;
  (void)DropImaginaryPart(ctx);
  if (made == 1) (void)RotateValues(ctx, 2, 1);
  NoteRoomAsked(ctx, int64_t{sizeof(Cell)} * (imagCells + cells));
  return st;
}

// Two scalars divided: a complex divisor by the textbook formula, so that a
// real quotient of complex operands keeps its imaginary part of 0.
[[nodiscard]] StatusCode ScalarQuotient(EngineContext* ctx, bool divisorFirst) {
  const Plain a = ReadPlain(ctx, 1), b = ReadPlain(ctx, 0);
  if (!a.complex && !b.complex) return ApplyElementwiseArithmetic(ctx, divisorFirst ? '\\' : '/');
  const Plain& x = divisorFirst ? b : a;
  const Plain& y = divisorFirst ? a : b;
  const double xr = x.re[0], xi = x.complex ? x.re[1] : 0;
  const double yr = y.re[0], yi = y.complex ? y.re[1] : 0;
  double re = 0, im = 0;
  if (!y.complex) {
    re = xr / yr, im = xi / yr;
  } else {
    const double d = yr * yr + yi * yi;
    re = (xr * yr + xi * yi) / d, im = (xi * yr - xr * yi) / d;
  }
  double *pr = nullptr, *pi = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, 1, 1, &pr, &pi); st != kOk) return st;
  *pr = re, *pi = im;
  return DropArgsUnderResults(ctx, 1, 2);
}

// The pseudo-inverse of the top value by the native of that name. A record
// that stands in for a pinv not built yet (kNotSupported) is as good as none.
[[nodiscard]] StatusCode PseudoInverseOfTop(EngineContext* ctx, const NativeFunctionRecord* pinv) {
  const StatusCode st = CallNativeRecord(ctx, pinv, 1, 1);
  return st == kNotSupported ? kNonSquareMatrix : st;
}

// A non-square divisor holding a NaN or an Inf has no pseudo-inverse (pinv
// refuses it), and a dividend holding one leaves every residual infinite,
// nothing to minimise: the least-squares quotient, rows x cols, is NaN
// throughout, with the library or without (which would part on 0·Inf).
// Replaces both operands.
bool HoldsNonFinite(const Plain& p) {
  for (int64_t k = 0; k < p.count * (p.complex ? 2 : 1); ++k)
    if (!std::isfinite(p.re[k])) return true;
  return false;
}

[[nodiscard]] StatusCode NaNQuotient(EngineContext* ctx, int32_t rows, int32_t cols, bool complex) {
  double *re = nullptr, *im = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, rows, cols, &re, complex ? &im : nullptr); st != kOk) return st;
  std::fill_n(re, int64_t{rows} * cols, std::numeric_limits<double>::quiet_NaN());
  if (complex) std::fill_n(im, int64_t{rows} * cols, std::numeric_limits<double>::quiet_NaN());
  return DropArgsUnderResults(ctx, 1, 2);
}

const NativeFunctionRecord* FindPinv(EngineContext* ctx) {
  return FindNativeFunction(ctx, "pinv", nullptr, 0, nullptr);
}

[[nodiscard]] StatusCode PushIdentity(EngineContext* ctx, int32_t n, bool complex) {
  if (StatusCode st = PushZeroMatrix(ctx, n, n, complex); st != kOk) return st;
  double* re = &TopData(ctx)->f;
  for (int32_t i = 0; i < n; ++i) re[int64_t{i} * n + i] = 1;
  return kOk;
}

// Integer-valued in the power rule's sense; false for NaN.
bool IsIntegerValued(double b) { return std::floor(b + 0.5) == b; }

[[nodiscard]] StatusCode ScalarPower(EngineContext* ctx) {
  const Plain a = ReadPlain(ctx, 1), b = ReadPlain(ctx, 0);
  const double ar = a.re[0], br = b.re[0];
  double re = 0, im = 0;
  if (a.complex || b.complex) {
    ComputeComplexPower(ar, a.complex ? a.re[1] : 0, br, b.complex ? b.re[1] : 0, &re, &im);
  } else if (br == 2) {
    re = ar * ar;
  } else if (!(ar < 0)) {
    re = std::pow(ar, br);
  } else if (IsIntegerValued(br)) {
    // Every double of magnitude 2^53 or more is even; below it the cast is exact.
    const bool odd = std::fabs(br) < 0x1p53 && (static_cast<int64_t>(br) & 1) != 0;
    re = odd ? -std::pow(-ar, br) : std::pow(-ar, br);
  } else {
    ComputeComplexPower(ar, 0, br, 0, &re, &im);
  }
  PopValue(ctx);
  PopValue(ctx);
  return PushComplexScalar(ctx, re, im);
}

// A square matrix to an integer power other than 0 by squaring and
// multiplying, from the highest bit of p down, in two scratch matrices beyond
// the top. The exponent is gone by now, so a repeat would read other
// operands: a step short of room grows the block and runs again here.
[[nodiscard]] StatusCode MatrixPower(EngineContext* ctx, int32_t p) {
  if (p < 0) {
    if (StatusCode st = RunGrowingBlock(ctx, [&] { return inv(ctx); }); st != kOk) return st;
    p = -p;
  }
  if (p == 1) return kOk;
  const int64_t cells = DescriptorAt(ctx, 0)->cells;
  double* x = nullptr;
  if (StatusCode st = RunGrowingBlock(ctx, [&] { return Scratch(ctx, 2 * cells, &x); }); st != kOk) return st;
  const Plain a = ReadPlain(ctx, 0);
  double* y = x + cells;
  std::memcpy(x, a.re, cells * sizeof(double));
  int bit = 30;
  while (((p >> bit) & 1) == 0) --bit;
  BreakPoll poll(ctx);
  for (--bit; bit >= 0; --bit) {
    MultiplyDense(a.n, a.n, a.n, x, a.complex, x, a.complex, y, &poll);
    std::swap(x, y);
    if ((p >> bit) & 1) {
      MultiplyDense(a.n, a.n, a.n, x, a.complex, a.re, a.complex, y, &poll);
      std::swap(x, y);
    }
    if (poll.stopped()) return kHalted;
  }
  std::memcpy(a.re, x, cells * sizeof(double));
  return kOk;
}

// x^B for a scalar x and a square B, through the exponential of ln(x) B. A
// negative real x has the logarithm ln|x| + i pi, so it takes the complex path.
[[nodiscard]] StatusCode ScalarToMatrixPower(EngineContext* ctx) {
  Plain b = ReadPlain(ctx, 0);
  if (b.m != b.n) return kNonSquareMatrix;
  if (b.count == 0) return DropArgsUnderResults(ctx, 1, 1);
  const Plain a0 = ReadPlain(ctx, 1);
  const bool complex = a0.complex || b.complex || a0.re[0] < 0;
  // A real B raised on the complex path is read as complex from a copy in the
  // scratch: made complex in place, it would reach a repeat so.
  const bool widen = complex && !b.complex;
  const int32_t n = b.n;
  if (StatusCode st = PushZeroMatrix(ctx, n, n, complex); st != kOk) return st;
  double* work = nullptr;
  const int64_t widened = widen ? 2 * b.count : 0;
  const int64_t cells = widened + int64_t{n} * (complex ? 4 * int64_t{n} + 2 : 2 * int64_t{n} + 1);
  if (StatusCode st = Scratch(ctx, cells, &work); st != kOk) {
    // The result goes again, so that the repeat finds the operands alone.
    const int64_t resultBytes = int64_t{sizeof(Cell)} * DescriptorAt(ctx, 0)->cells;
    PopValue(ctx);
    NoteRoomAsked(ctx, resultBytes + int64_t{sizeof(Cell)} * cells);
    return st;
  }
  const Plain a = ReadPlain(ctx, 2);
  b = ReadPlain(ctx, 1);
  double* exponent = b.re;
  if (widen) {
    exponent = work;
    std::memcpy(exponent, b.re, b.count * sizeof(double));
    std::fill_n(exponent + b.count, b.count, 0.0);
    work += widened;
  }
  double* result = &TopData(ctx)->f;
  BreakPoll poll(ctx);
  if (complex)
    RaiseComplexScalarToMatrix(a.re[0], a.complex ? a.re[1] : 0, exponent, n, result, work, &poll);
  else
    RaiseRealScalarToMatrix(a.re[0], exponent, n, result, work, &poll);
  if (poll.stopped()) return kHalted;
  return DropArgsUnderResults(ctx, 1, 2);
}

}  // namespace

StatusCode mtimes(EngineContext* ctx) {
  if (!BothPlain(ctx)) return OtherClassOperands(ctx, '*');
  const Plain a = ReadPlain(ctx, 1), b = ReadPlain(ctx, 0);
  if (a.count == 1 || b.count == 1) return ApplyElementwiseArithmetic(ctx, '*');
  if (a.m == 0 || b.n == 0) {
    if (StatusCode st = PushEmptyMatrix(ctx); st != kOk) return st;
    return DropArgsUnderResults(ctx, 1, 2);
  }
  if (a.n != b.m) return kIncompSize;
  if (StatusCode st = PushZeroMatrix(ctx, a.m, b.n, a.complex || b.complex); st != kOk) return st;
  BreakPoll poll(ctx);
  MultiplyDense(a.m, a.n, b.n, &DataAt(ctx, 2)->f, a.complex, &DataAt(ctx, 1)->f, b.complex, &TopData(ctx)->f, &poll);
  if (poll.stopped()) return kHalted;
  return DropArgsUnderResults(ctx, 1, 2);
}

StatusCode mrdivide(EngineContext* ctx) {
  if (!BothPlain(ctx)) return OtherClassOperands(ctx, '/');
  Plain a = ReadPlain(ctx, 1), b = ReadPlain(ctx, 0);
  if (a.count == 1 && b.count == 1) return ScalarQuotient(ctx, false);
  if (b.count == 1) return ApplyElementwiseArithmetic(ctx, '/');
  if (b.m != b.n) {
    if (HoldsNonFinite(b) || HoldsNonFinite(a))
      return a.n != b.n ? kIncompSize : NaNQuotient(ctx, a.m, b.m, a.complex || b.complex);
    const NativeFunctionRecord* pinv = FindPinv(ctx);
    if (pinv == nullptr) return kNonSquareMatrix;
    if (StatusCode st = PseudoInverseOfTop(ctx, pinv); st != kOk) return st;
    // The divisor is its pseudo-inverse now: a repeat would invert it again.
    return RunGrowingBlock(ctx, [&] { return mtimes(ctx); });
  }
  const int32_t n = b.n;
  if (a.m > 0 && a.n != n) return kIncompSize;
  if (a.m == 0) {
    PopValue(ctx);
    return kOk;
  }
  int32_t* perm = nullptr;
  if (StatusCode st = WorkWords(ctx, n, &perm); st != kOk) return st;
  const int made = b.complex && !a.complex ? 1 : -1;
  if (made == 1)
    if (StatusCode st = MakeSecondComplex(ctx); st != kOk) return st;
  a = ReadPlain(ctx, 1), b = ReadPlain(ctx, 0);
  double* scratch = nullptr;
  const int64_t scratchCells = RightSolveScratch(n, a.m, a.complex);
  if (StatusCode st = Scratch(ctx, scratchCells, &scratch); st != kOk)
    return UndoComplexOperand(ctx, made, scratchCells, st);
  BreakPoll poll(ctx);
  SolveRightDense(b.re, b.complex, a.re, a.complex, n, a.m, perm, scratch, &poll);
  if (poll.stopped()) return kHalted;
  PopValue(ctx);
  return kOk;
}

StatusCode mldivide(EngineContext* ctx) {
  if (!BothPlain(ctx)) return OtherClassOperands(ctx, '\\');
  Plain a = ReadPlain(ctx, 1), b = ReadPlain(ctx, 0);
  if (a.count == 1 && b.count == 1) return ScalarQuotient(ctx, true);
  if (a.count == 1) return ApplyElementwiseArithmetic(ctx, '\\');
  if (a.m != a.n) {
    if (HoldsNonFinite(a) || HoldsNonFinite(b))
      return a.m != b.m ? kIncompSize : NaNQuotient(ctx, a.n, b.n, a.complex || b.complex);
    const NativeFunctionRecord* pinv = FindPinv(ctx);
    if (pinv == nullptr) return kNonSquareMatrix;
    (void)RotateValues(ctx, 2, 1);
    if (StatusCode st = PseudoInverseOfTop(ctx, pinv); st != kOk) {
      // Back in their order, for a repeat after growth.
      (void)RotateValues(ctx, 2, 1);
      return st;
    }
    (void)RotateValues(ctx, 2, 1);
    return RunGrowingBlock(ctx, [&] { return mtimes(ctx); });
  }
  const int32_t n = a.n;
  if (b.n > 0 && b.m != n) return kIncompSize;
  if (b.n == 0) return DropArgsUnderResults(ctx, 1, 1);
  int32_t* perm = nullptr;
  if (StatusCode st = WorkWords(ctx, n, &perm); st != kOk) return st;
  const int made = a.complex && !b.complex ? 0 : -1;
  if (made == 0)
    if (StatusCode st = MakeTopComplex(ctx, nullptr); st != kOk) return st;
  b = ReadPlain(ctx, 0);
  a = ReadPlain(ctx, 1);
  double* scratch = nullptr;
  const int64_t scratchCells = LeftSolveScratch(n, b.n, b.complex);
  if (StatusCode st = Scratch(ctx, scratchCells, &scratch); st != kOk)
    return UndoComplexOperand(ctx, made, scratchCells, st);
  BreakPoll poll(ctx);
  SolveLeftDense(a.re, a.complex, b.re, b.complex, n, b.n, perm, scratch, &poll);
  if (poll.stopped()) return kHalted;
  return DropArgsUnderResults(ctx, 1, 1);
}

StatusCode mpower(EngineContext* ctx) {
  if (!BothPlain(ctx)) return OtherClassOperands(ctx, '^');
  const Plain a = ReadPlain(ctx, 1), b = ReadPlain(ctx, 0);
  if (a.count == 1 && b.count == 1) return ScalarPower(ctx);
  if (a.count == 1) return ScalarToMatrixPower(ctx);
  // A matrix to a power: only real integer exponents in range.
  const double p = b.re[0];
  if (b.count != 1 || b.complex || !(std::floor(p) == p) || p < -1023 || p > 1023) return kNotSupported;
  if (a.count == 0) {
    PopValue(ctx);
    return kOk;
  }
  if (a.m != a.n) return kNonSquareMatrix;
  if (p == 0) {
    if (StatusCode st = PushIdentity(ctx, a.n, false); st != kOk) return st;
    return DropArgsUnderResults(ctx, 1, 2);
  }
  PopValue(ctx);
  return MatrixPower(ctx, static_cast<int32_t>(p));
}

StatusCode inv(EngineContext* ctx) {
  if (!IsPlainMatrix(*DescriptorAt(ctx, 0))) return kWrongType;
  const Plain a = ReadPlain(ctx, 0);
  if (a.m != a.n) return kNonSquareMatrix;
  if (a.count == 0) return kOk;
  if (a.count == 1) {
    if (!a.complex) {
      a.re[0] = 1 / a.re[0];
    } else {
      const double c = a.re[0], d = a.re[1], s = c * c + d * d;
      a.re[0] = c / s, a.re[1] = -d / s;
    }
    return kOk;
  }
  const int32_t n = a.n;
  // The identity is pushed first: its descriptor takes words at the free end
  // of the descriptor stack, where the pivots go. Short of room for the
  // pivots or the scratch, it goes again, so that the repeat in a grown block
  // finds the argument alone, and the growth is asked for all three.
  if (StatusCode st = PushIdentity(ctx, n, a.complex); st != kOk) return st;
  const int64_t scratchCells = LeftSolveScratch(n, n, a.complex);
  int32_t* perm = nullptr;
  double* scratch = nullptr;
  StatusCode st = WorkWords(ctx, n, &perm);
  if (st == kOk) st = Scratch(ctx, scratchCells, &scratch);
  if (st != kOk) {
    const int64_t identityBytes = int64_t{sizeof(Cell)} * DescriptorAt(ctx, 0)->cells;
    PopValue(ctx);
    NoteRoomAsked(ctx, st == kDescStackFull ? int64_t{4} * (n + 4) : identityBytes + 8 * scratchCells);
    return st;
  }
  BreakPoll poll(ctx);
  SolveLeftDense(&DataAt(ctx, 1)->f, a.complex, &TopData(ctx)->f, a.complex, n, n, perm, scratch, &poll);
  if (poll.stopped()) return kHalted;
  return DropArgsUnderResults(ctx, 1, 1);
}

StatusCode det(EngineContext* ctx) {
  if (!IsPlainMatrix(*DescriptorAt(ctx, 0))) return kWrongType;
  const Plain a = ReadPlain(ctx, 0);
  if (a.m != a.n) return kIncompSize;
  if (a.count == 1) return kOk;
  // The elimination runs in A's cells, so the result's room is taken first:
  // nothing may run short once A is changed.
  double *out = nullptr, *outIm = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, 1, 1, &out, a.complex ? &outIm : nullptr); st != kOk) return st;
  int32_t* perm = nullptr;
  if (StatusCode st = WorkWords(ctx, a.n, &perm); st != kOk) {
    PopValue(ctx);
    return st;
  }
  double re = 0, im = 0;
  BreakPoll poll(ctx);
  if (a.complex)
    ComputeComplexDeterminant(a.re, a.re + a.count, &re, &im, a.n, perm, &poll);
  else
    ComputeRealDeterminant(a.re, &re, a.n, perm, &poll);
  if (poll.stopped()) {
    PopValue(ctx);
    return kHalted;
  }
  *out = re;
  if (a.complex) {
    *outIm = im;
    // Real as a complex scalar's push makes it.
    if (im == 0.0 || std::isnan(im)) (void)DropImaginaryPart(ctx);
  }
  return DropArgsUnderResults(ctx, 1, 1);
}

StatusCode MatrixOperatorOpcode(EngineContext* ctx, const int16_t* ins) {
  switch (static_cast<Op>(ins[0])) {
    case Op::Mtimes:
      return mtimes(ctx);
    case Op::Mrdivide:
      return mrdivide(ctx);
    case Op::Mldivide:
      return mldivide(ctx);
    case Op::Mpower:
      return mpower(ctx);
    case Op::Inv:
      return inv(ctx);
    default:  // Op::Det
      return det(ctx);
  }
}
