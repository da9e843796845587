// The Schur, Hessenberg and balancing natives: each reduces its square matrix
// in place, so the first argument's cells become the form and the factor is
// pushed above it.
//
// Factors and scratch are reserved before the kernel overwrites the argument:
// a failure for room must leave the stack as it was for the engine's rerun.
#include <algorithm>

#include "engine/values/room.h"
#include "numeric/nativeargs.h"
#include "numeric/numeric.h"

namespace {

using numeric::Matrix;
using numeric::PushResult;
using numeric::ReadMatrix;
using numeric::Scratch;

[[nodiscard]] StatusCode ReadSquare(EngineContext* ctx, int position, Matrix* a) {
  if (ReadMatrix(ctx, position, a) != kOk) return kWrongType;
  return a->m == a->n ? kOk : kNonSquareMatrix;
}

}  // namespace

StatusCode SchurNative(EngineContext* ctx, int nargin, int nargout, void*) {
  for (int i = 0; i < nargin; ++i)
    if (IsObjectArg(ctx, i)) return kWrongType;
  bool wantComplex = false;
  if (nargin == 2) {
    // Read from a copy: the option stays as it came for a repeat of the
    // pushes below.
    char letter = 0;
    if (StatusCode st = numeric::ReadNameFirstLetter(ctx, 0, &letter); st != kOk) return st;
    if (letter != 0 && letter != 'c' && letter != 'r') return kUnknownOpt;
    wantComplex = letter == 'c';
  }
  const int a0 = nargin - 1;
  Matrix a;
  if (StatusCode st = ReadSquare(ctx, a0, &a); st != kOk) return st;
  const int n = a.n;
  const int outs = nargout == 2 ? 1 : 0;
  if (n == 0) {
    if (outs == 1) {
      if (StatusCode st = PushResult(ctx, 0, 0, false, &a); st != kOk) return st;
    }
    return DropArgsUnderResults(ctx, outs, a0);
  }

  // Nothing can be known of the form of a matrix holding a NaN or an Inf: T
  // is NaN on and above its diagonal and U is NaN, as with the library on a
  // real NaN matrix, where the iteration would leave the matrix as it came,
  // its diagonal read as eigenvalues. The library's LAPACK hand-over answers
  // such a matrix here too.
  if (numeric::HasNonFinite(a)) {
    Matrix u;
    if (outs == 1) {
      if (StatusCode st = PushResult(ctx, n, n, a.im != nullptr, &u); st != kOk) return st;
      numeric::FillNaNForm(u, n);
    }
    (void)ReadMatrix(ctx, a0 + outs, &a);
    numeric::FillNaNForm(a, 0);
    return DropArgsUnderResults(ctx, outs, a0);
  }

  // A real A asked for the complex form may need imaginary blocks for T and
  // U: U is pushed complex at once, T's block is kept free in the scratch.
  const bool complex = a.im != nullptr;
  const bool convert = wantComplex && !complex;
  Matrix u;
  if (outs == 1) {
    if (StatusCode st = PushResult(ctx, n, n, complex || convert, &u); st != kOk) return st;
  }
  double* scratch = nullptr;
  const int64_t need = (complex ? 2 * int64_t{n} : n) + (convert ? int64_t{n} * n + 1 : 0);
  if (StatusCode st = Scratch(ctx, need, &scratch); st != kOk) {
    numeric::PopValues(ctx, outs);
    return st;
  }
  (void)ReadMatrix(ctx, a0 + outs, &a);
  BreakPoll poll(ctx);
  if (complex) {
    if (!ComputeComplexSchurForm(a.re, a.im, n, outs ? u.re : nullptr, outs ? u.im : nullptr, scratch, &poll))
      return poll.stopped() ? kHalted : kNoConvergence;
    return DropArgsUnderResults(ctx, outs, a0);
  }
  uint8_t blocks = 0;
  if (!ComputeRealSchurForm(a.re, n, outs ? u.re : nullptr, &blocks, scratch, &poll))
    return poll.stopped() ? kHalted : kNoConvergence;
  if (StatusCode st = DropArgsUnderResults(ctx, outs, a0); st != kOk) return st;
  if (!convert) return kOk;
  if (blocks == 0) return outs == 1 ? DropImaginaryPart(ctx) : kOk;

  // T comes to the top for its imaginary block, whose room the scratch kept
  // free, and goes back under U.
  (void)RotateValues(ctx, outs + 1, outs);
  if (StatusCode st = InCheckedRoom(ctx, [&] { return MakeTopComplex(ctx, nullptr); }); st != kOk) return st;
  Matrix t;
  (void)ReadMatrix(ctx, 0, &t);
  if (outs == 1) (void)ReadMatrix(ctx, 1, &u);
  ConvertRealSchurToComplex(t.re, t.im, outs ? u.re : nullptr, outs ? u.im : nullptr, n);
  return RotateValues(ctx, outs + 1, 1);
}

StatusCode HessNative(EngineContext* ctx, int, int nargout, void*) {
  Matrix a, p;
  if (StatusCode st = ReadSquare(ctx, 0, &a); st != kOk) return st;
  const int n = a.n;
  const bool complex = a.im != nullptr;
  const int outs = nargout == 2 ? 1 : 0;
  if (outs == 1) {
    if (StatusCode st = PushResult(ctx, n, n, complex, &p); st != kOk) return st;
  }
  double* scratch = nullptr;
  if (StatusCode st = Scratch(ctx, complex ? 2 * int64_t{n} : n, &scratch); st != kOk) {
    numeric::PopValues(ctx, outs);
    return st;
  }
  (void)ReadMatrix(ctx, outs, &a);
  if (n == 0) return kOk;
  // A matrix holding a NaN or an Inf: each reflection is a similarity step,
  // which makes Inf - Inf or spreads the NaN by where it stands and how the
  // step is taken. H is NaN on and above its first subdiagonal and P is NaN,
  // as for the Schur form; the library's hand-over answers it here too.
  if (numeric::HasNonFinite(a)) {
    if (outs == 1) numeric::FillNaNForm(p, n);
    numeric::FillNaNForm(a, 1);
    return kOk;
  }
  BreakPoll poll(ctx);
  if (complex)
    ReduceComplexToHessenberg(a.re, a.im, n, outs ? p.re : nullptr, outs ? p.im : nullptr, scratch, &poll);
  else
    ReduceToHessenberg(a.re, n, outs ? p.re : nullptr, scratch, &poll);
  return poll.stopped() ? kHalted : kOk;
}

StatusCode BalanceNative(EngineContext* ctx, int, int nargout, void*) {
  Matrix a, t;
  if (StatusCode st = ReadSquare(ctx, 0, &a); st != kOk) return st;
  const int n = a.n;
  const int outs = nargout == 2 ? 1 : 0;
  if (outs == 1) {
    if (StatusCode st = PushResult(ctx, n, n, false, &t); st != kOk) return st;
  }
  double* d = nullptr;
  if (StatusCode st = Scratch(ctx, n, &d); st != kOk) {
    numeric::PopValues(ctx, outs);
    return st;
  }
  (void)ReadMatrix(ctx, outs, &a);
  if (n == 0) return kOk;
  // No scaling improves a matrix holding a NaN or an Inf (an Inf would pull
  // its row and column towards overflow): it stays as it is with T = I, as
  // with the library.
  if (numeric::HasNonFinite(a)) {
    std::fill_n(d, n, 1.0);
  } else {
    BreakPoll poll(ctx);
    BalanceMatrix(a.re, a.im, n, d, &poll);
    if (poll.stopped()) return kHalted;
  }
  if (outs == 1) {
    std::fill_n(t.re, t.count(), 0.0);
    for (int i = 0; i < n; ++i) t.re[int64_t{i} * n + i] = d[i];
  }
  return kOk;
}
