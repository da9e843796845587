// The "!lapack" decompositions: svd, rank, orth, null, eig (one matrix or a
// pencil), schur, logm and sqrtm, qr, qz, hess and balance. They share the
// storage and the reservation rule of the solves (numeric/lapackstore.h):
// every result cell is held before the scratch is laid out, and a failure
// leaves the arguments exactly as they came, even one made complex on the way.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>

#include "numeric/complexops.h"
#include "numeric/lapackstore.h"

namespace {

using namespace lapackstore;

// A result slot to reserve: its shape and whether it holds a complex value.
struct Slot {
  int m, n;
  bool complex;
};

// Pushes the slots in order (the last on top) and writes none of them; after
// a failure none stays.
[[nodiscard]] StatusCode PushSlots(EngineContext* ctx, const Slot* slots, int count) {
  for (int k = 0; k < count; ++k) {
    double *re = nullptr, *im = nullptr;
    if (StatusCode st = PushDoubleMatrix(ctx, slots[k].m, slots[k].n, &re, slots[k].complex ? &im : nullptr);
        st != kOk) {
      PopValues(ctx, k);
      return st;
    }
  }
  return kOk;
}

// The empty-argument answer of most decompositions: the argument is the
// first result and each further output is []; the optional inputs above the
// argument go.
[[nodiscard]] StatusCode EmptyResults(EngineContext* ctx, int nargin, int outputs) {
  for (int k = 1; k < outputs; ++k)
    if (StatusCode st = PushEmptyMatrix(ctx); st != kOk) {
      PopValues(ctx, k - 1);
      return st;
    }
  (void)DropArgsUnderResults(ctx, outputs - 1, nargin - 1);
  return RotateValues(ctx, outputs, 1);
}

// Gives the value at position 0 or 1 a zero imaginary part (the deeper one is
// brought on top for it and put back), and takes it away again.
[[nodiscard]] StatusCode MakeComplexAt(EngineContext* ctx, int position) {
  if (position == 0) return MakeTopComplex(ctx, nullptr);
  (void)RotateValues(ctx, 2, 1);
  const StatusCode st = MakeTopComplex(ctx, nullptr);
  (void)RotateValues(ctx, 2, 1);
  return st;
}
void MakeRealAt(EngineContext* ctx, int position) {
  if (position == 1) (void)RotateValues(ctx, 2, 1);
  (void)DropImaginaryPart(ctx);
  if (position == 1) (void)RotateValues(ctx, 2, 1);
}

// Undoes the reservations of a handler that cannot finish: its placeholders
// go and the arguments it made complex become real again (`made` by position
// below the placeholders, bit 0 the top argument).
StatusCode Undo(EngineContext* ctx, int placeholders, unsigned made, StatusCode st) {
  PopValues(ctx, placeholders);
  if (made & 1u) MakeRealAt(ctx, 0);
  if (made & 2u) MakeRealAt(ctx, 1);
  return st;
}

// Results are reserved above the arguments before scratch is taken, so that
// the scratch (all the free space) never stands between them. Pushing moves
// the arguments: `a`, `depth` places below the slots, and `b`, right below
// them, are read again. A failure takes the slots away and makes the
// arguments in `made` real again (see Undo).
[[nodiscard]] StatusCode ReserveThenStartScratch(EngineContext* ctx, const Slot* slots, int held, unsigned made,
                                                 int64_t scratch, LapackScratch* s, Matrix* a, int depth,
                                                 Matrix* b = nullptr) {
  if (StatusCode st = PushSlots(ctx, slots, held); st != kOk) return Undo(ctx, 0, made, st);
  (void)ReadMatrix(ctx, held + depth, a);
  if (b != nullptr) (void)ReadMatrix(ctx, held, b);
  if (StatusCode st = StartScratch(ctx, scratch, s); st != kOk) return Undo(ctx, held, made, st);
  return kOk;
}

// svd and qr: the matrix, and after it a flag that is false for the economy size.
[[nodiscard]] StatusCode ReadMatrixAndEconomy(EngineContext* ctx, int nargin, Matrix* a, bool* econ) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, "C[i"); st != kOk) return st;
  uint8_t full = 1;
  if (nargin == 2)
    if (StatusCode st = GetBooleanArg(ctx, 0, &full); st != kOk) return st;
  *econ = full == 0;
  return ReadMatrix(ctx, nargin - 1, a);
}

// Schur form, Hessenberg form and balancing: one square argument, a second
// output of its size when asked for. The argument is read (an empty one is
// answered at once, n 0 then) before the output's slot is reserved.
struct SquareCall {
  Matrix a;
  LapackScratch s;
  int n = 0, outputs = 0, held = 0, unit = 1;  // unit: doubles per element
  bool cx = false;
  int64_t cells = 0;
};

[[nodiscard]] StatusCode ReadSquareCall(EngineContext* ctx, int nargin, int nargout, SquareCall* c) {
  if (StatusCode st = ReadSquare(ctx, nargin, &c->a); st != kOk) return st;
  c->outputs = OutputsOf(nargout);
  c->n = c->a.n;
  if (c->n == 0) return EmptyResults(ctx, 1, c->outputs);
  c->cx = c->a.im != nullptr;
  c->held = c->outputs == 2 ? 1 : 0;
  c->unit = c->cx ? 2 : 1;
  c->cells = int64_t{c->n} * c->n;
  return kOk;
}

// Reserves the second output, complex or real, when it is asked for, then
// starts `scratch` doubles of scratch.
[[nodiscard]] StatusCode ReserveSquareCall(EngineContext* ctx, bool complexOutput, int64_t scratch, SquareCall* c) {
  const Slot second = {c->n, c->n, complexOutput};
  return ReserveThenStartScratch(ctx, &second, c->held, 0, scratch, &c->s, &c->a, 0);
}

// After a LAPACK call: kIllegal for an illegal argument, else `failure` when INFO
// says so (tested only where the routine's INFO matters).
StatusCode CallStatus(int info, bool anyNonzero, StatusCode failure) {
  if (StatusCode st = LapackStatus(); st != kOk) return st;
  if (anyNonzero ? info != 0 : info > 0) return failure;
  return kOk;
}

// The number of leading singular values above tol; a NaN stops the count.
int LeadingAbove(const double* s, int k, double tol) {
  int r = 0;
  while (r < k && s[r] > tol) ++r;
  return r;
}

// ---------------------------------------------------------------------------
// Singular values. xGESVD on a copy of `a`: U (m x m for "A", m x k for "S")
// and VT (n x n for "A") stay in the scratch for the caller.

struct Svd {
  double* s = nullptr;
  double* u = nullptr;
  double* vt = nullptr;
  Z* zu = nullptr;
  Z* zvt = nullptr;
};

[[nodiscard]] StatusCode RunGesvd(EngineContext* ctx, const Matrix& a, char jobu, char jobvt, Svd* out) {
  const int m = a.m, n = a.n, k = std::min(m, n), mx = std::max(m, n);
  const int ucols = jobu == 'A' ? m : jobu == 'S' ? k : 0;
  const int vrows = jobvt == 'A' ? n : 0;
  const int unit = a.im ? 2 : 1;
  const int64_t work =
      a.im ? 2 * (2 * int64_t{k} + mx) + 5 * int64_t{k} : std::max(3 * int64_t{k} + mx, 5 * int64_t{k});
  const int64_t fixed = unit * (int64_t{m} * n + int64_t{m} * ucols + int64_t{vrows} * n) + k;
  LapackScratch s;
  if (StatusCode st = StartScratch(ctx, fixed + work + 1, &s); st != kOk) return st;
  const char ju[2] = {jobu, 0}, jv[2] = {jobvt, 0};
  int info = 0;
  ClearLapackError();
  if (a.im) {
    Z* za = s.Complex(int64_t{m} * n);
    out->s = s.Doubles(k);
    out->zu = s.Complex(int64_t{m} * ucols);
    out->zvt = s.Complex(int64_t{vrows} * n);
    double* rwork = s.Doubles(5 * int64_t{k});
    CopyComplexToColumnMajor(a.re, a.im, m, n, za);
    const int lwork = s.Work(2);
    Lapack().zgesvd_(ju, jv, &m, &n, za, &m, out->s, out->zu, &m, out->zvt, &n, reinterpret_cast<Z*>(s.next), &lwork,
                     rwork, &info, 1, 1);
  } else {
    double* ra = s.Doubles(int64_t{m} * n);
    out->s = s.Doubles(k);
    out->u = s.Doubles(int64_t{m} * ucols);
    out->vt = s.Doubles(int64_t{vrows} * n);
    CopyRealToColumnMajor(a.re, m, n, ra);
    const int lwork = s.Work(1);
    Lapack().dgesvd_(ju, jv, &m, &n, ra, &m, out->s, out->u, &m, out->vt, &n, s.next, &lwork, &info, 1, 1);
  }
  return CallStatus(info, false, kNoConvergence);
}

}  // namespace

StatusCode HandleLapackSvd(EngineContext* ctx, int nargin, int nargout, void*) {
  Matrix a;
  bool econ = false;
  if (StatusCode st = ReadMatrixAndEconomy(ctx, nargin, &a, &econ); st != kOk) return st;
  const int outputs = OutputsOf(nargout), m = a.m, n = a.n, k = std::min(m, n);
  if (m == 0 || n == 0) return EmptyResults(ctx, nargin, outputs);
  if (numeric::HasNonFinite(a)) return numeric::RaiseNonFiniteSvd(ctx);
  const bool cx = a.im != nullptr;
  const int ucols = econ ? k : m, vcols = econ ? k : n;
  // Last output first: V, S, U; or the column of values alone.
  const Slot three[] = {{n, vcols, cx}, {econ ? k : m, econ ? k : n, false}, {m, ucols, cx}};
  const Slot column = {k, 1, false};
  const Slot* slots = outputs == 1 ? &column : three + (3 - outputs);
  if (StatusCode st = PushSlots(ctx, slots, outputs); st != kOk) return st;
  (void)ReadMatrix(ctx, outputs + nargin - 1, &a);
  Svd svd;
  if (StatusCode st = RunGesvd(ctx, a,
                               outputs == 1 ? 'N'
                               : econ       ? 'S'
                                            : 'A',
                               outputs == 3 ? 'A' : 'N', &svd);
      st != kOk)
    return Undo(ctx, outputs, 0, st);
  Matrix out[3];
  for (int j = 0; j < outputs; ++j) (void)ReadMatrix(ctx, j, &out[j]);
  if (outputs == 1) {
    std::copy(svd.s, svd.s + k, out[0].re);
  } else {
    if (cx)
      CopyComplexFromColumnMajorLd(svd.zu, m, m, ucols, out[0].re, out[0].im);
    else
      CopyRealFromColumnMajorLd(svd.u, m, m, ucols, out[0].re);
    FillRealDiagonal(svd.s, out[1].m, out[1].n, out[1].re);
  }
  if (outputs == 3) {
    // V is VT's (conjugate) transpose, its first k columns in economy size.
    if (cx)
      SplitConjugateRowsAsColumns(svd.zvt, n, 0, n, vcols, out[2].re, out[2].im);
    else
      CopyRealRowsAsColumns(svd.vt, n, 0, n, vcols, out[2].re);
  }
  return DropArgsUnderResults(ctx, outputs, nargin);
}

StatusCode HandleLapackRank(EngineContext* ctx, int nargin, int, void*) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, "C[r"); st != kOk) return st;
  double tol = -1;
  if (nargin == 2)
    if (StatusCode st = GetRealScalarArg(ctx, 0, &tol); st != kOk) return st;
  Matrix a;
  if (StatusCode st = ReadMatrix(ctx, nargin - 1, &a); st != kOk) return st;
  if (numeric::HasNonFinite(a)) return numeric::RaiseNonFiniteSvd(ctx);
  Matrix r;
  if (StatusCode st = numeric::PushResult(ctx, 1, 1, false, &r); st != kOk) return st;
  r.re[0] = 0;
  if (a.m > 0 && a.n > 0) {
    (void)ReadMatrix(ctx, nargin, &a);
    Svd svd;
    if (StatusCode st = RunGesvd(ctx, a, 'N', 'N', &svd); st != kOk) return Undo(ctx, 1, 0, st);
    if (tol < 0) tol = std::max(a.m, a.n) * svd.s[0] * kEps;
    r.re[0] = LeadingAbove(svd.s, std::min(a.m, a.n), tol);
  }
  return DropArgsUnderResults(ctx, 1, nargin);
}

namespace {

// orth and null: the columns of U beyond or the rows of VT past the numerical
// rank. The largest possible result is reserved; the actual one, no larger,
// is pushed once the reservation and the argument are dropped.
[[nodiscard]] StatusCode RangeOrNullSpace(EngineContext* ctx, int nargin, bool range) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, "C"); st != kOk) return st;
  Matrix a;
  if (StatusCode st = ReadMatrix(ctx, 0, &a); st != kOk) return st;
  const int m = a.m, n = a.n, k = std::min(m, n);
  if (m == 0 || n == 0) return kOk;
  // The library's SVD with vectors never returns on some such matrices.
  if (numeric::HasNonFinite(a)) return numeric::RaiseNonFiniteSvd(ctx);
  const bool cx = a.im != nullptr;
  const Slot most = range ? Slot{m, k, cx} : Slot{n, n, cx};
  if (StatusCode st = PushSlots(ctx, &most, 1); st != kOk) return st;
  (void)ReadMatrix(ctx, 1, &a);
  Svd svd;
  if (StatusCode st = RunGesvd(ctx, a, range ? 'S' : 'N', range ? 'N' : 'A', &svd); st != kOk)
    return Undo(ctx, 1, 0, st);
  const int r = LeadingAbove(svd.s, k, std::max(m, n) * svd.s[0] * kEps);
  PopValues(ctx, 2);
  const int rows = range ? m : n, cols = range ? r : n - r;
  double *re = nullptr, *im = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, rows, cols, &re, cx ? &im : nullptr); st != kOk) return st;
  if (range && cx) CopyComplexFromColumnMajorLd(svd.zu, m, m, r, re, im);
  if (range && !cx) CopyRealFromColumnMajorLd(svd.u, m, m, r, re);
  if (!range && cx) SplitConjugateRowsAsColumns(svd.zvt, n, r, n, cols, re, im);
  if (!range && !cx) CopyRealRowsAsColumns(svd.vt, n, r, n, cols, re);
  return kOk;
}

}  // namespace

StatusCode HandleLapackOrth(EngineContext* ctx, int nargin, int, void*) { return RangeOrNullSpace(ctx, nargin, true); }

StatusCode HandleLapackNull(EngineContext* ctx, int nargin, int, void*) { return RangeOrNullSpace(ctx, nargin, false); }

// ---------------------------------------------------------------------------
// Eigenvalues.

namespace {

// The results of a real problem, pushed where the dropped values were:
// eigenvalues lre + i·lim (complex only when some pair flag is set), and
// with two outputs D and then V from the real eigenvector columns vr.
[[nodiscard]] StatusCode PushRealEigenResults(EngineContext* ctx, int outputs, int n, const double* lre,
                                              const double* lim, const double* pairs, const double* vr) {
  bool cx = false;
  for (int j = 0; j < n; ++j) cx = cx || pairs[j] != 0;
  double *re = nullptr, *im = nullptr;
  if (outputs == 1) {
    if (StatusCode st = PushDoubleMatrix(ctx, n, 1, &re, cx ? &im : nullptr); st != kOk) return st;
    std::copy(lre, lre + n, re);
    if (cx) std::copy(lim, lim + n, im);
    return kOk;
  }
  // Both pushed before either is written, and D goes again when V does not
  // fit: D lies over the dropped argument's cells, which a repeat must find
  // as they were.
  double *vre = nullptr, *vim = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, n, n, &re, cx ? &im : nullptr); st != kOk) return st;
  if (StatusCode st = PushDoubleMatrix(ctx, n, n, &vre, cx ? &vim : nullptr); st != kOk) {
    PopValues(ctx, 1);
    return st;
  }
  FillRealDiagonal(lre, n, n, re);
  if (cx) FillRealDiagonal(lim, n, n, im);
  UnpackRealEigenvectors(vr, pairs, n, vre, vim);
  return kOk;
}

// eig(A, B): A·v = λ·B·v, with A deeper than B.
[[nodiscard]] StatusCode EigPencil(EngineContext* ctx, int outputs) {
  Matrix a, b;
  if (StatusCode st = ReadMatrix(ctx, 1, &a); st != kOk) return st;
  if (StatusCode st = ReadMatrix(ctx, 0, &b); st != kOk) return st;
  if (a.m != a.n || b.m != b.n) return kBadSize;
  if (a.n != b.n) return kIncompSize;
  const int n = a.n;
  if (n == 0) {
    if (outputs == 1) PopValues(ctx, 1);
    return kOk;
  }
  const char* jobvr = outputs == 2 ? "V" : "N";
  const int64_t cells = int64_t{n} * n;
  int info = 0;
  if (!a.im && !b.im) {
    const Slot v = {n, n, true};
    const int held = outputs == 2 ? 1 : 0;
    LapackScratch s;
    if (StatusCode st =
            ReserveThenStartScratch(ctx, &v, held, 0, 3 * cells + 4 * int64_t{n} + 8 * int64_t{n}, &s, &a, 1, &b);
        st != kOk)
      return st;
    double* ra = s.Doubles(cells);
    double* rb = s.Doubles(cells);
    double* ar = s.Doubles(n);
    double* ai = s.Doubles(n);
    double* beta = s.Doubles(n);
    double* vr = s.Doubles(cells);
    double* lim = s.Doubles(n);
    CopyRealToColumnMajor(a.re, n, n, ra);
    CopyRealToColumnMajor(b.re, n, n, rb);
    const int lwork = s.Work(1);
    ClearLapackError();
    Lapack().dgegv_("N", jobvr, &n, ra, &n, rb, &n, ar, ai, beta, vr, &n, vr, &n, s.next, &lwork, &info, 1, 1);
    if (StatusCode st = CallStatus(info, false, kNoConvergence); st != kOk) return Undo(ctx, held, 0, st);
    // Each part divided on its own: BETA = 0 gives infinities. A real
    // eigenvalue keeps a zero imaginary part rather than 0/0.
    for (int j = 0; j < n; ++j) {
      lim[j] = ai[j] != 0 ? ai[j] / beta[j] : 0.0;
      ar[j] /= beta[j];
    }
    PopValues(ctx, held + 2);
    return PushRealEigenResults(ctx, outputs, n, ar, lim, ai, vr);
  }
  // Complex: both arguments complex; D and V take their cells.
  unsigned made = 0;
  if (!b.im) {
    if (StatusCode st = MakeComplexAt(ctx, 0); st != kOk) return st;
    made |= 1u;
  }
  if (!a.im) {
    if (StatusCode st = MakeComplexAt(ctx, 1); st != kOk) return Undo(ctx, 0, made, st);
    made |= 2u;
  }
  LapackScratch s;
  if (StatusCode st =
          ReserveThenStartScratch(ctx, nullptr, 0, made, 6 * cells + 4 * int64_t{n} + 12 * int64_t{n}, &s, &a, 1, &b);
      st != kOk)
    return st;
  Z* za = s.Complex(cells);
  Z* zb = s.Complex(cells);
  Z* alpha = s.Complex(n);
  Z* beta = s.Complex(n);
  Z* vr = s.Complex(cells);
  double* rwork = s.Doubles(8 * int64_t{n});
  CopyComplexToColumnMajor(a.re, a.im, n, n, za);
  CopyComplexToColumnMajor(b.re, b.im, n, n, zb);
  const int lwork = s.Work(2);
  ClearLapackError();
  Lapack().zgegv_("N", jobvr, &n, za, &n, zb, &n, alpha, beta, vr, &n, vr, &n, reinterpret_cast<Z*>(s.next), &lwork,
                  rwork, &info, 1, 1);
  if (StatusCode st = CallStatus(info, false, kNoConvergence); st != kOk) return Undo(ctx, 0, made, st);
  for (int j = 0; j < n; ++j) alpha[j] = alpha[j] * std::conj(beta[j]) / std::norm(beta[j]);
  if (outputs == 1) {
    PopValues(ctx, 2);
    double *re = nullptr, *im = nullptr;
    if (StatusCode st = PushDoubleMatrix(ctx, n, 1, &re, &im); st != kOk) return st;
    SplitComplexAsTransposed(alpha, n, re, im);
    return kOk;
  }
  FillComplexDiagonal(alpha, n, n, a.re, a.im);
  CopyComplexFromColumnMajor(vr, n, n, b.re, b.im);
  return kOk;
}

// Exact symmetry (Hermitian symmetry with a real diagonal for a complex
// matrix); a NaN anywhere makes the matrix general.
bool IsHermitian(const Matrix& a) {
  const int n = a.n;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const int64_t ij = int64_t{i} * n + j, ji = int64_t{j} * n + i;
      if (!(a.re[ij] == a.re[ji])) return false;
      if (a.im && !(a.im[ij] == -a.im[ji])) return false;
    }
  return true;
}

// eig of a symmetric or Hermitian matrix by xSYEVR/xHEEVR: real eigenvalues in
// ascending order and orthonormal eigenvectors, which the general routines
// lose between close eigenvalues. D is real; V is real for a real matrix.
[[nodiscard]] StatusCode EigHermitian(EngineContext* ctx, Matrix* a, int outputs) {
  const int n = a->n;
  const int64_t cells = int64_t{n} * n;
  const bool cx = a->im != nullptr;
  const Slot v = {n, n, cx};
  const int held = outputs == 2 ? 1 : 0;
  const char* jobz = outputs == 2 ? "V" : "N";
  const int unit = cx ? 2 : 1;
  const int64_t fixed = unit * (cells + (held ? cells : 1)) + n + 2 * int64_t{n} + 10 * int64_t{n};
  const int64_t minWork = cx ? 2 * 2 * int64_t{n} + 24 * int64_t{n} : 26 * int64_t{n};
  LapackScratch s;
  if (StatusCode st = ReserveThenStartScratch(ctx, &v, held, 0, fixed + minWork + 2, &s, a, 0); st != kOk) return st;
  double* w = s.Doubles(n);
  int* isuppz = s.Ints(2 * int64_t{n});
  const int liwork = 10 * n;
  int* iwork = s.Ints(liwork);
  const double vl = 0, vu = 0, abstol = 0;
  const int il = 0, iu = 0;
  int found = 0, info = 0;
  ClearLapackError();
  Z* zv = nullptr;
  double* rv = nullptr;
  if (cx) {
    Z* za = s.Complex(cells);
    zv = s.Complex(held ? cells : 1);
    // The row-major cells read column-major are the transpose, the conjugate here.
    InterleaveConjugateAsTransposed(a->re, a->im, cells, za);
    const int lrwork = 24 * n;
    double* rwork = s.Doubles(lrwork);
    const int lwork = s.Work(2);
    Lapack().zheevr_(jobz, "A", "L", &n, za, &n, &vl, &vu, &il, &iu, &abstol, &found, w, zv, &n, isuppz,
                     reinterpret_cast<Z*>(s.next), &lwork, rwork, &lrwork, iwork, &liwork, &info, 1, 1, 1);
  } else {
    double* ra = s.Doubles(cells);
    rv = s.Doubles(held ? cells : 1);
    CopyRealAsTransposed(a->re, cells, ra);
    const int lwork = s.Work(1);
    Lapack().dsyevr_(jobz, "A", "L", &n, ra, &n, &vl, &vu, &il, &iu, &abstol, &found, w, rv, &n, isuppz, s.next, &lwork,
                     iwork, &liwork, &info, 1, 1, 1);
  }
  if (StatusCode st = CallStatus(info, false, kNoConvergence); st != kOk) return Undo(ctx, held, 0, st);
  // The argument and the placeholder make room for D and V.
  PopValues(ctx, held + 1);
  double *re = nullptr, *im = nullptr;
  if (outputs == 1) {
    if (StatusCode st = PushDoubleMatrix(ctx, n, 1, &re, nullptr); st != kOk) return st;
    std::copy(w, w + n, re);
    return kOk;
  }
  // Both pushed before either is written, as for a general matrix.
  double* d = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, n, n, &d, nullptr); st != kOk) return st;
  if (StatusCode st = PushDoubleMatrix(ctx, n, n, &re, cx ? &im : nullptr); st != kOk) {
    PopValues(ctx, 1);
    return st;
  }
  FillRealDiagonal(w, n, n, d);
  if (cx)
    CopyComplexFromColumnMajor(zv, n, n, re, im);
  else
    CopyRealFromColumnMajor(rv, n, n, re);
  return kOk;
}

}  // namespace

StatusCode HandleLapackEig(EngineContext* ctx, int nargin, int nargout, void*) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, "C[C"); st != kOk) return st;
  const int outputs = OutputsOf(nargout);
  if (nargin == 2) return EigPencil(ctx, outputs);
  Matrix a;
  if (StatusCode st = ReadSquare(ctx, nargin, &a); st != kOk) return st;
  const int n = a.n;
  if (n == 0) return nargout < 0 ? kOk : EmptyResults(ctx, 1, outputs);
  const int64_t cells = int64_t{n} * n;
  // Before the symmetric test: an Inf leaves a matrix symmetric.
  if (numeric::HasNonFinite(a)) return numeric::PushNaNEigenResults(ctx, outputs, n);
  if (IsHermitian(a)) return EigHermitian(ctx, &a, outputs);
  const char* jobvr = outputs == 2 ? "V" : "N";
  int info = 0;
  if (!a.im) {
    // The complex argument and placeholder hold complex D and V between them.
    if (StatusCode st = MakeTopComplex(ctx, nullptr); st != kOk) return st;
    const Slot v = {n, n, true};
    const int held = outputs == 2 ? 1 : 0;
    LapackScratch s;
    if (StatusCode st =
            ReserveThenStartScratch(ctx, &v, held, 1u, 2 * cells + 2 * int64_t{n} + 4 * int64_t{n}, &s, &a, 0);
        st != kOk)
      return st;
    double* ra = s.Doubles(cells);
    double* wr = s.Doubles(n);
    double* wi = s.Doubles(n);
    double* vr = s.Doubles(held ? cells : 1);
    CopyRealToColumnMajor(a.re, n, n, ra);
    const int lwork = s.Work(1);
    ClearLapackError();
    Lapack().dgeev_("N", jobvr, &n, ra, &n, wr, wi, vr, &n, vr, &n, s.next, &lwork, &info, 1, 1);
    if (StatusCode st = CallStatus(info, false, kNoConvergence); st != kOk) return Undo(ctx, held, 1u, st);
    PopValues(ctx, held + 1);
    return PushRealEigenResults(ctx, outputs, n, wr, wi, wi, vr);
  }
  const Slot v = {n, n, true};
  const int held = outputs == 2 ? 1 : 0;
  LapackScratch s;
  if (StatusCode st = ReserveThenStartScratch(ctx, &v, held, 0, 4 * cells + 10 * int64_t{n}, &s, &a, 0); st != kOk)
    return st;
  Z* za = s.Complex(cells);
  Z* w = s.Complex(n);
  Z* vr = s.Complex(held ? cells : 1);
  double* rwork = s.Doubles(2 * int64_t{n});
  CopyComplexToColumnMajor(a.re, a.im, n, n, za);
  const int lwork = s.Work(2);
  ClearLapackError();
  Lapack().zgeev_("N", jobvr, &n, za, &n, w, vr, &n, vr, &n, reinterpret_cast<Z*>(s.next), &lwork, rwork, &info, 1, 1);
  if (StatusCode st = CallStatus(info, false, kNoConvergence); st != kOk) return Undo(ctx, held, 0, st);
  if (!held) {
    PopValues(ctx, 1);
    double *re = nullptr, *im = nullptr;
    if (StatusCode st = PushDoubleMatrix(ctx, n, 1, &re, &im); st != kOk) return st;
    SplitComplexAsTransposed(w, n, re, im);
    return kOk;
  }
  Matrix out;
  (void)ReadMatrix(ctx, 0, &out);
  FillComplexDiagonal(w, n, n, a.re, a.im);
  CopyComplexFromColumnMajor(vr, n, n, out.re, out.im);
  return kOk;
}

// ---------------------------------------------------------------------------
// Schur form, and the logarithm and square root through it.

StatusCode HandleLapackSchur(EngineContext* ctx, int nargin, int nargout, void*) {
  // The complex form asked for by a second argument is the core's.
  if (nargin != 1) return SchurNative(ctx, nargin, nargout, nullptr);
  SquareCall c;
  if (StatusCode st = ReadSquareCall(ctx, nargin, nargout, &c); st != kOk || c.n == 0) return st;
  // The library's answer to a NaN or an Inf depends on where it stands; the
  // core's form is the same for all.
  if (numeric::HasNonFinite(c.a)) return SchurNative(ctx, nargin, nargout, nullptr);
  if (StatusCode st = ReserveSquareCall(ctx, c.cx, 2 * c.unit * c.cells + 8 * int64_t{c.n} + 2, &c); st != kOk)
    return st;
  auto& [a, s, n, outputs, held, unit, cx, cells] = c;
  const char* jobvs = held ? "V" : "N";
  int info = 0, sdim = 0;
  ClearLapackError();
  if (cx) {
    Z* za = s.Complex(cells);
    Z* w = s.Complex(n);
    Z* vs = s.Complex(cells);
    double* rwork = s.Doubles(n);
    int* bwork = s.Ints(n);
    CopyComplexToColumnMajor(a.re, a.im, n, n, za);
    const int lwork = s.Work(2);
    Lapack().zgees_(jobvs, "N", nullptr, &n, za, &n, &sdim, w, vs, &n, reinterpret_cast<Z*>(s.next), &lwork, rwork,
                    bwork, &info, 1, 1);
    if (StatusCode st = CallStatus(info, false, kNoConvergence); st != kOk) return Undo(ctx, held, 0, st);
    CopyComplexFromColumnMajor(za, n, n, a.re, a.im);
    if (held) {
      Matrix out;
      (void)ReadMatrix(ctx, 0, &out);
      CopyComplexFromColumnMajor(vs, n, n, out.re, out.im);
    }
    return kOk;
  }
  double* ra = s.Doubles(cells);
  double* wr = s.Doubles(n);
  double* wi = s.Doubles(n);
  double* vs = s.Doubles(cells);
  int* bwork = s.Ints(n);
  CopyRealToColumnMajor(a.re, n, n, ra);
  const int lwork = s.Work(1);
  Lapack().dgees_(jobvs, "N", nullptr, &n, ra, &n, &sdim, wr, wi, vs, &n, s.next, &lwork, bwork, &info, 1, 1);
  if (StatusCode st = CallStatus(info, false, kNoConvergence); st != kOk) return Undo(ctx, held, 0, st);
  CopyRealFromColumnMajor(ra, n, n, a.re);
  if (held) {
    Matrix out;
    (void)ReadMatrix(ctx, 0, &out);
    CopyRealFromColumnMajor(vs, n, n, out.re);
  }
  return kOk;
}

namespace {

// The error estimate of a function of the triangular T (column-major):
// 2^-52 / √minsep times the largest strictly-upper column sum, in [2^-52, 1].
double FunctionEstimate(const Z* t, int n) {
  double minsep = std::norm(t[0]), upper = 0;
  for (int j = 1; j < n; ++j) {
    double sum = 0;
    for (int i = 0; i < j; ++i) {
      sum += std::abs(t[i + int64_t{j} * n]);
      minsep = std::min(minsep, std::norm(t[j + int64_t{j} * n] - t[i + int64_t{i} * n]));
    }
    upper = std::max(upper, sum);
  }
  const double est = kEps / std::sqrt(minsep) * upper;
  if (!(est >= kEps)) return kEps;
  return std::min(est, 1.0);
}

}  // namespace

StatusCode HandleLapackLogmSqrtm(EngineContext* ctx, int nargin, int nargout, void* selector) {
  const bool root = static_cast<char>(reinterpret_cast<intptr_t>(selector)) == 's';
  Matrix a;
  if (StatusCode st = ReadSquare(ctx, nargin, &a); st != kOk) return st;
  const int outputs = OutputsOf(nargout), n = a.n;
  if (n == 0) return EmptyResults(ctx, 1, outputs);
  if (numeric::HasNonFinite(a)) return numeric::PushNaNMatrixFunction(ctx, outputs, n);
  const unsigned made = a.im ? 0u : 1u;
  if (made)
    if (StatusCode st = MakeTopComplex(ctx, nullptr); st != kOk) return st;
  const int held = outputs == 2 ? 1 : 0;
  const Slot est = {1, 1, false};
  const int64_t cells = int64_t{n} * n;
  LapackScratch s;
  if (StatusCode st = ReserveThenStartScratch(ctx, &est, held, made, 12 * cells + 8 * int64_t{n} + 1, &s, &a, 0);
      st != kOk)
    return st;
  Z* za = s.Complex(cells);
  Z* w = s.Complex(n);
  Z* vs = s.Complex(cells);
  Z* prod = s.Complex(cells);
  double* rwork = s.Doubles(n);
  int* bwork = s.Ints(n);
  double* tr = s.Doubles(cells);
  double* ti = s.Doubles(cells);
  double* ur = s.Doubles(cells);
  double* ui = s.Doubles(cells);
  double* fr = s.Doubles(cells);
  double* fi = s.Doubles(cells);
  CopyComplexToColumnMajor(a.re, a.im, n, n, za);
  const int lwork = s.Work(2);
  int info = 0, sdim = 0;
  ClearLapackError();
  Lapack().zgees_("V", "N", nullptr, &n, za, &n, &sdim, w, vs, &n, reinterpret_cast<Z*>(s.next), &lwork, rwork, bwork,
                  &info, 1, 1);
  if (StatusCode st = CallStatus(info, false, kNoConvergence); st != kOk) return Undo(ctx, held, made, st);
  const double estimate = FunctionEstimate(za, n);
  // F = f(T) by the kernels (the identity as their U, so they give f(T)
  // itself): their recurrences stay right where eigenvalues repeat.
  CopyComplexFromColumnMajor(za, n, n, tr, ti);
  std::fill(ur, ur + cells, 0.0);
  std::fill(ui, ui + cells, 0.0);
  std::fill(fr, fr + cells, 0.0);
  std::fill(fi, fi + cells, 0.0);
  for (int i = 0; i < n; ++i) {
    const int64_t k = int64_t{i} * n + i;
    ur[k] = 1.0;
    // +0.0 turns a -0 imaginary part into +0: the principal branch on the cut.
    const Z z(tr[k], ti[k] + 0.0);
    const Z f = root ? numeric::PrincipalSqrt(z) : std::log(z);
    fr[k] = f.real();
    fi[k] = f.imag();
  }
  BreakPoll poll(ctx);
  (void)ComputeTriangularMatrixFunction(
      tr, ti, ur, ui, n, fr, fi, root ? kMatrixFunctionSquareRoot : kMatrixFunctionLogarithm, nullptr, nullptr, &poll);
  if (poll.stopped()) return Undo(ctx, held, made, kHalted);
  // X = U·F·Uᴴ.
  CopyComplexToColumnMajor(fr, fi, n, n, za);
  const Z one = 1.0, zero = 0.0;
  Lapack().zgemm_("N", "N", &n, &n, &n, &one, vs, &n, za, &n, &zero, prod, &n, 1, 1);
  Lapack().zgemm_("N", "C", &n, &n, &n, &one, prod, &n, vs, &n, &zero, za, &n, 1, 1);
  CopyComplexFromColumnMajor(za, n, n, a.re, a.im);
  double imagNorm = 0, realNorm = 0;
  for (int j = 0; j < n; ++j) {
    double si = 0, sr = 0;
    for (int i = 0; i < n; ++i) {
      si += std::fabs(a.im[int64_t{i} * n + j]);
      sr += std::fabs(a.re[int64_t{i} * n + j]);
    }
    imagNorm = std::max(imagNorm, si);
    realNorm = std::max(realNorm, sr);
  }
  if (held) {
    Matrix e;
    (void)ReadMatrix(ctx, 0, &e);
    e.re[0] = estimate;
    (void)RotateValues(ctx, 2, 1);
  }
  // A zero imaginary part is real too (logm(eye(n)) is a real zero).
  if (imagNorm == 0 || imagNorm < 10 * n * kEps * realNorm) return DropImaginaryPart(ctx);
  return kOk;
}

// ---------------------------------------------------------------------------
// QR, QZ, Hessenberg form and balancing.

StatusCode HandleLapackQr(EngineContext* ctx, int nargin, int nargout, void*) {
  Matrix a;
  bool econ = false;
  if (StatusCode st = ReadMatrixAndEconomy(ctx, nargin, &a, &econ); st != kOk) return st;
  const int outputs = OutputsOf(nargout), m = a.m, n = a.n, k = std::min(m, n);
  if (m == 0 || n == 0) return EmptyResults(ctx, nargin, outputs);
  // The library's answer to a NaN or an Inf depends on where it stands (a
  // last column is never reflected, a NaN norm may or may not be a pivot);
  // the core's is the same for all.
  if (numeric::HasNonFinite(a)) return QrNative(ctx, nargin, nargout, nullptr);
  const bool cx = a.im != nullptr, pivot = outputs == 3;
  const int unit = cx ? 2 : 1, cols = std::max(m, n), held = outputs - 1;
  const Slot slots[] = {{m, m, cx}, {n, econ ? 1 : n, false}};
  // Q is generated in A's copy, hence max(m, n) columns; the pivoted
  // factorisation takes a fixed work of 3n (complex: n elements and 2n reals).
  const int64_t rcells = econ && held ? int64_t{k} * n : 0;
  const int64_t fixed = unit * (int64_t{m} * cols + k + rcells) + n + 1;
  const int64_t work = (pivot ? (cx ? 4 * int64_t{n} : 3 * int64_t{n}) : 0) + unit * int64_t{cols};
  LapackScratch s;
  if (StatusCode st = ReserveThenStartScratch(ctx, slots, held, 0, fixed + work, &s, &a, nargin - 1); st != kOk)
    return st;
  double* ra = nullptr;
  Z* za = nullptr;
  double* tau = nullptr;
  Z* ztau = nullptr;
  if (cx) {
    za = s.Complex(int64_t{m} * cols);
    ztau = s.Complex(k);
  } else {
    ra = s.Doubles(int64_t{m} * cols);
    tau = s.Doubles(k);
  }
  double* rbuf = s.Doubles(unit * rcells);
  int* jpvt = s.Ints(n);
  int info = 0;
  ClearLapackError();
  if (cx) {
    CopyComplexToColumnMajor(a.re, a.im, m, n, za);
    if (pivot) {
      std::fill(jpvt, jpvt + n, 0);
      Z* wk = s.Complex(n);
      Lapack().zgeqpf_(&m, &n, za, &m, jpvt, ztau, wk, s.Doubles(2 * int64_t{n}), &info);
    } else {
      const int lwork = s.Work(2);
      Lapack().zgeqrf_(&m, &n, za, &m, ztau, reinterpret_cast<Z*>(s.next), &lwork, &info);
    }
  } else {
    CopyRealToColumnMajor(a.re, m, n, ra);
    if (pivot) {
      std::fill(jpvt, jpvt + n, 0);
      Lapack().dgeqpf_(&m, &n, ra, &m, jpvt, tau, s.next, &info);
    } else {
      const int lwork = s.Work(1);
      Lapack().dgeqrf_(&m, &n, ra, &m, tau, s.next, &lwork, &info);
    }
  }
  if (StatusCode st = CallStatus(info, false, kNoConvergence); st != kOk) return Undo(ctx, held, 0, st);
  if (outputs == 1) {
    if (cx)
      CopyComplexFromColumnMajor(za, m, n, a.re, a.im);
    else
      CopyRealFromColumnMajor(ra, m, n, a.re);
    return DropArgsUnderResults(ctx, 0, nargin - 1);
  }
  // R before Q overwrites the factored copy: into A's cells, or k x n aside.
  const int qcols = econ ? k : m;
  double* rre = econ ? rbuf : a.re;
  double* rim = econ ? rbuf + rcells : a.im;
  const int rrows = econ ? k : m;
  if (cx)
    ExtractUpperComplexLd(za, m, rrows, n, rre, rim);
  else
    ExtractUpperRealLd(ra, m, rrows, n, rre);
  if (cx) {
    Z* wk = s.Complex(m);
    Lapack().zung2r_(&m, &qcols, &k, za, &m, ztau, wk, &info);
  } else {
    const int lwork = s.Work(1);
    Lapack().dorgqr_(&m, &qcols, &k, ra, &m, tau, s.next, &lwork, &info);
  }
  if (StatusCode st = CallStatus(info, false, kNoConvergence); st != kOk) return Undo(ctx, held, 0, st);
  if (econ) {
    // The results take the dropped values' cells: all are pushed before any
    // is written, so that a repeat finds those cells as they were.
    PopValues(ctx, held + nargin);
    const Slot results[] = {{1, n, false}, {k, n, cx}, {m, k, cx}};
    if (StatusCode st = PushSlots(ctx, results + (pivot ? 0 : 1), pivot ? 3 : 2); st != kOk) return st;
    Matrix e, r, q;
    (void)ReadMatrix(ctx, 1, &r);
    (void)ReadMatrix(ctx, 0, &q);
    if (pivot) {
      (void)ReadMatrix(ctx, 2, &e);
      for (int j = 0; j < n; ++j) e.re[j] = jpvt[j];
    }
    // The imaginary block follows the real one.
    std::copy(rbuf, rbuf + unit * rcells, r.re);
    if (cx)
      CopyComplexFromColumnMajorLd(za, m, m, k, q.re, q.im);
    else
      CopyRealFromColumnMajorLd(ra, m, m, k, q.re);
    return kOk;
  }
  Matrix q, e;
  (void)ReadMatrix(ctx, held - 1, &q);
  if (cx)
    CopyComplexFromColumnMajor(za, m, m, q.re, q.im);
  else
    CopyRealFromColumnMajor(ra, m, m, q.re);
  if (pivot) {
    (void)ReadMatrix(ctx, 0, &e);
    std::fill(e.re, e.re + int64_t{n} * n, 0.0);
    for (int j = 0; j < n; ++j) e.re[int64_t{jpvt[j] - 1} * n + j] = 1.0;
  }
  (void)DropArgsUnderResults(ctx, held, nargin - 1);
  // R, Q, E from the bottom become E, R, Q: Q on top.
  return pivot ? RotateValues(ctx, 3, 2) : kOk;
}

StatusCode HandleLapackQz(EngineContext* ctx, int nargin, int nargout, void*) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, "CC"); st != kOk) return st;
  Matrix a, b;
  (void)ReadMatrix(ctx, 0, &b);
  if (b.m != b.n) return kBadSize;
  (void)ReadMatrix(ctx, 1, &a);
  if (a.m != a.n) return kBadSize;
  if (a.n != b.n) return kIncompSize;
  const int outputs = OutputsOf(nargout), n = a.n;
  if (n == 0) {
    for (int k = 0; k < outputs; ++k)
      if (StatusCode st = PushEmptyMatrix(ctx); st != kOk) {
        PopValues(ctx, k);
        return st;
      }
    return DropArgsUnderResults(ctx, outputs, 2);
  }
  const bool cx = a.im || b.im;
  unsigned made = 0;
  if (cx && !b.im) {
    if (StatusCode st = MakeComplexAt(ctx, 0); st != kOk) return st;
    made |= 1u;
  }
  if (cx && !a.im) {
    if (StatusCode st = MakeComplexAt(ctx, 1); st != kOk) return Undo(ctx, 0, made, st);
    made |= 2u;
  }
  const int held = std::max(outputs - 2, 0), unit = cx ? 2 : 1;
  const Slot slots[] = {{n, n, cx}, {n, n, cx}};
  const int64_t cells = int64_t{n} * n;
  const int64_t work = cx ? 4 * int64_t{n} + 8 * int64_t{n} : 8 * int64_t{n} + 16;
  LapackScratch s;
  if (StatusCode st =
          ReserveThenStartScratch(ctx, slots, held, made, 4 * unit * cells + 4 * int64_t{n} + work, &s, &a, 1, &b);
      st != kOk)
    return st;
  const char* jobvsl = outputs >= 3 ? "V" : "N";
  const char* jobvsr = outputs == 4 ? "V" : "N";
  int info = 0, sdim = 0;
  ClearLapackError();
  Matrix q, z;
  if (held >= 1) (void)ReadMatrix(ctx, held - 1, &q);
  if (held == 2) (void)ReadMatrix(ctx, 0, &z);
  if (cx) {
    Z* za = s.Complex(cells);
    Z* zb = s.Complex(cells);
    Z* vsl = s.Complex(cells);
    Z* vsr = s.Complex(cells);
    Z* alpha = s.Complex(n);
    Z* beta = s.Complex(n);
    double* rwork = s.Doubles(8 * int64_t{n});
    CopyComplexToColumnMajor(a.re, a.im, n, n, za);
    CopyComplexToColumnMajor(b.re, b.im, n, n, zb);
    const int lwork = s.Work(2);
    Lapack().zgges_(jobvsl, jobvsr, "N", nullptr, &n, za, &n, zb, &n, &sdim, alpha, beta, vsl, &n, vsr, &n,
                    reinterpret_cast<Z*>(s.next), &lwork, rwork, nullptr, &info, 1, 1, 1);
    if (StatusCode st = CallStatus(info, true, kBadArg); st != kOk) return Undo(ctx, held, made, st);
    CopyComplexFromColumnMajor(za, n, n, a.re, a.im);
    CopyComplexFromColumnMajor(zb, n, n, b.re, b.im);
    if (held >= 1) CopyComplexFromColumnMajor(vsl, n, n, q.re, q.im);
    // Z = VSRᴴ: the column-major cells read row-major, conjugated.
    if (held == 2) {
      SplitComplexAsTransposed(vsr, cells, z.re, z.im);
      for (int64_t c = 0; c < cells; ++c) z.im[c] = -z.im[c];
    }
  } else {
    double* ra = s.Doubles(cells);
    double* rb = s.Doubles(cells);
    double* vsl = s.Doubles(cells);
    double* vsr = s.Doubles(cells);
    double* ar = s.Doubles(n);
    double* ai = s.Doubles(n);
    double* beta = s.Doubles(n);
    CopyRealToColumnMajor(a.re, n, n, ra);
    CopyRealToColumnMajor(b.re, n, n, rb);
    const int lwork = s.Work(1);
    Lapack().dgges_(jobvsl, jobvsr, "N", nullptr, &n, ra, &n, rb, &n, &sdim, ar, ai, beta, vsl, &n, vsr, &n, s.next,
                    &lwork, nullptr, &info, 1, 1, 1);
    if (StatusCode st = CallStatus(info, true, kBadArg); st != kOk) return Undo(ctx, held, made, st);
    CopyRealFromColumnMajor(ra, n, n, a.re);
    CopyRealFromColumnMajor(rb, n, n, b.re);
    if (held >= 1) CopyRealFromColumnMajor(vsl, n, n, q.re);
    if (held == 2) CopyRealAsTransposedBack(vsr, cells, z.re);
  }
  if (outputs == 1) PopValues(ctx, 1);
  return ReverseValues(ctx, outputs);
}

StatusCode HandleLapackHess(EngineContext* ctx, int nargin, int nargout, void*) {
  SquareCall c;
  if (StatusCode st = ReadSquareCall(ctx, nargin, nargout, &c); st != kOk || c.n == 0) return st;
  // As for the Schur form: the core's answer to a NaN or an Inf is the same
  // wherever it stands.
  if (numeric::HasNonFinite(c.a)) return HessNative(ctx, nargin, nargout, nullptr);
  if (StatusCode st = ReserveSquareCall(ctx, c.cx, c.unit * (c.cells + 2 * int64_t{c.n}), &c); st != kOk) return st;
  auto& [a, s, n, outputs, held, unit, cx, cells] = c;
  const int ilo = 1;
  int info = 0;
  ClearLapackError();
  Matrix out;
  if (held) (void)ReadMatrix(ctx, 0, &out);
  if (cx) {
    Z* za = s.Complex(cells);
    Z* tau = s.Complex(n);
    CopyComplexToColumnMajor(a.re, a.im, n, n, za);
    const int lwork = s.Work(2);
    Lapack().zgehrd_(&n, &ilo, &n, za, &n, tau, reinterpret_cast<Z*>(s.next), &lwork, &info);
    if (StatusCode st = CallStatus(info, false, kNoConvergence); st != kOk) return Undo(ctx, held, 0, st);
    // Below the first subdiagonal lie the reflectors, not H.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const Z h = i > j + 1 ? Z(0.0) : za[i + int64_t{j} * n];
        a.re[int64_t{i} * n + j] = h.real();
        a.im[int64_t{i} * n + j] = h.imag();
      }
    if (held) {
      Lapack().zunghr_(&n, &ilo, &n, za, &n, tau, reinterpret_cast<Z*>(s.next), &lwork, &info);
      CopyComplexFromColumnMajor(za, n, n, out.re, out.im);
    }
  } else {
    double* ra = s.Doubles(cells);
    double* tau = s.Doubles(n);
    CopyRealToColumnMajor(a.re, n, n, ra);
    const int lwork = s.Work(1);
    Lapack().dgehrd_(&n, &ilo, &n, ra, &n, tau, s.next, &lwork, &info);
    if (StatusCode st = CallStatus(info, false, kNoConvergence); st != kOk) return Undo(ctx, held, 0, st);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) a.re[int64_t{i} * n + j] = i > j + 1 ? 0.0 : ra[i + int64_t{j} * n];
    if (held) {
      Lapack().dorghr_(&n, &ilo, &n, ra, &n, tau, s.next, &lwork, &info);
      CopyRealFromColumnMajor(ra, n, n, out.re);
    }
  }
  return CallStatus(info, false, kNoConvergence);
}

StatusCode HandleLapackBalance(EngineContext* ctx, int nargin, int nargout, void*) {
  SquareCall c;
  if (StatusCode st = ReadSquareCall(ctx, nargin, nargout, &c); st != kOk || c.n == 0) return st;
  // T is real: the scaling is.
  if (StatusCode st = ReserveSquareCall(ctx, false, c.unit * c.cells + c.n, &c); st != kOk) return st;
  auto& [a, s, n, outputs, held, unit, cx, cells] = c;
  int ilo = 0, ihi = 0, info = 0;
  ClearLapackError();
  double* scale = nullptr;
  if (numeric::HasNonFinite(a)) {
    // LAPACK refuses to balance a matrix holding a NaN, and leaves one
    // holding an Inf as it is; no scaling can improve either, so it stays
    // as it is with T = I (the own kernels' answer too).
    scale = s.Doubles(n);
    std::fill(scale, scale + n, 1.0);
  } else if (cx) {
    Z* za = s.Complex(cells);
    scale = s.Doubles(n);
    CopyComplexToColumnMajor(a.re, a.im, n, n, za);
    Lapack().zgebal_("S", &n, za, &n, &ilo, &ihi, scale, &info, 1);
    if (StatusCode st = CallStatus(info, false, kNoConvergence); st != kOk) return Undo(ctx, held, 0, st);
    CopyComplexFromColumnMajor(za, n, n, a.re, a.im);
  } else {
    double* ra = s.Doubles(cells);
    scale = s.Doubles(n);
    CopyRealToColumnMajor(a.re, n, n, ra);
    Lapack().dgebal_("S", &n, ra, &n, &ilo, &ihi, scale, &info, 1);
    if (StatusCode st = CallStatus(info, false, kNoConvergence); st != kOk) return Undo(ctx, held, 0, st);
    CopyRealFromColumnMajor(ra, n, n, a.re);
  }
  if (held) {
    Matrix out;
    (void)ReadMatrix(ctx, 0, &out);
    FillRealDiagonal(scale, n, n, out.re);
  }
  return kOk;
}
