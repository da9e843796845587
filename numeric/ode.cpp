// odeset and the plain integrator behind ode45 and ode23: an explicit embedded
// Runge-Kutta pair with adaptive steps and dense output, run as a re-entrant
// state machine that asks the machine for one derivative at a time.
//
// The native's values above its arguments, bottom to top: PreArg, OutputFcn,
// y, y_new, K (one column per stage), the output rows [t, y.'] and the state
// row. The rows matrix has room for more rows than are in use (the count is in
// the state row) and doubles when full, so a long solve copies each row a
// bounded number of times. A re-entry leaves the callee's result on top and reserves every value
// it will need (a longer copy of the rows, the next call's arguments or the
// results) before it changes anything, so a failure for room reruns cleanly.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/builtinsupport.h"
#include "numeric/nativeargs.h"
#include "numeric/numeric.h"
#include "numeric/reentry.h"

namespace {

using numeric::Matrix;
using numeric::ReadMatrix;

// ---------------------------------------------------------------------------
// The tableaux, as exact fractions so that a reader can check them.

// Dormand-Prince 5(4): b are the fifth-order weights, e = b - b_hat.
constexpr double kDpC[] = {1.0 / 5, 3.0 / 10, 4.0 / 5, 8.0 / 9, 1.0};
constexpr double kDpB[] = {35.0 / 384, 0, 500.0 / 1113, 125.0 / 192, -2187.0 / 6784, 11.0 / 84};
constexpr double kDpE[] = {35.0 / 384 - 5179.0 / 57600,
                           0,
                           500.0 / 1113 - 7571.0 / 16695,
                           125.0 / 192 - 393.0 / 640,
                           -2187.0 / 6784 + 92097.0 / 339200,
                           11.0 / 84 - 187.0 / 2100,
                           -1.0 / 40};
// Column-major: column j holds the coefficients of stage j in stages 2 .. 6.
constexpr double kDpA[] = {
    1.0 / 5,
    3.0 / 40,
    44.0 / 45,
    19372.0 / 6561,
    9017.0 / 3168,  //
    0,
    9.0 / 40,
    -56.0 / 15,
    -25360.0 / 2187,
    -355.0 / 33,  //
    0,
    0,
    32.0 / 9,
    64448.0 / 6561,
    46732.0 / 5247,  //
    0,
    0,
    0,
    -212.0 / 729,
    49.0 / 176,  //
    0,
    0,
    0,
    0,
    -5103.0 / 18656,  //
};
constexpr double kDpBi[] = {
    1,
    -183.0 / 64,
    37.0 / 12,
    -145.0 / 128,  //
    0,
    0,
    0,
    0,  //
    0,
    1500.0 / 371,
    -1000.0 / 159,
    1000.0 / 371,  //
    0,
    -125.0 / 32,
    125.0 / 12,
    -375.0 / 64,  //
    0,
    9477.0 / 3392,
    -729.0 / 106,
    25515.0 / 6784,  //
    0,
    -11.0 / 7,
    11.0 / 3,
    -55.0 / 28,  //
    0,
    3.0 / 2,
    -4,
    5.0 / 2,  //
};

// Bogacki-Shampine 3(2): b are the third-order weights, e = b - b_hat.
constexpr double kBsC[] = {1.0 / 2, 3.0 / 4};
constexpr double kBsB[] = {2.0 / 9, 1.0 / 3, 4.0 / 9};
constexpr double kBsE[] = {2.0 / 9 - 7.0 / 24, 1.0 / 3 - 1.0 / 4, 4.0 / 9 - 1.0 / 3, -1.0 / 8};
constexpr double kBsA[] = {1.0 / 2, 0, 0, 3.0 / 4};
constexpr double kBsBi[] = {
    1, -4.0 / 3, 5.0 / 9,   //
    0, 1,        -2.0 / 3,  //
    0, 4.0 / 3,  -8.0 / 9,  //
    0, -1,       1,         //
};

constexpr int kMaxStages = 7;

// ---------------------------------------------------------------------------
// Options.

const OptionDefaultRecord kOdeOptions[] = {
    {"AbsTol", kOptionReal, 0, {{1e-6}}},   {"Events", kOptionEmpty, 0, {}},     {"EventTime", kOptionEmpty, 0, {}},
    {"InitialStep", kOptionEmpty, 0, {}},   {"MaxStep", kOptionEmpty, 0, {}},    {"MinStep", kOptionEmpty, 0, {}},
    {"NormControl", kOptionLogical, 0, {}}, {"OnEvent", kOptionEmpty, 0, {}},    {"OutputFcn", kOptionEmpty, 0, {}},
    {"Past", kOptionLogical, 0, {}},        {"PreArg", kOptionEmptyList, 0, {}}, {"Refine", kOptionEmpty, 0, {}},
    {"RelTol", kOptionReal, 0, {{1e-3}}},   {"Stats", kOptionLogical, 0, {}},    {"", kOptionEnd, 0, {}},
};

constexpr double kEps = 0x1p-52;

// ---------------------------------------------------------------------------
// The state row and the values under it.

enum OdeCell {
  kPhase,  // the stage whose derivative is awaited, 0 .. nA+1; kOutputPhase while OutputFcn runs
  kNargin,
  kT,
  kH,
  kComplex,
  kN,
  kRelTol,
  kFloor,  // AbsTol / RelTol: below it a component's error is absolute
  kNormControl,
  kMaxStep,
  kMinStep,
  kRefine,
  kEventsFlag,
  kRowsUsed,  // rows of the output matrix in use; the rest is room to grow into
  kStats,
  kAccepted,
  kFailed,
  kEvaluations,
};
constexpr int64_t kOdeCells = 18;
constexpr double kOutputPhase = 100;
// PreArg, OutputFcn, y, y_new, K, the rows and the state row.
constexpr int kOwn = 7;

// Where everything lies with `above` values over the state row.
struct Places {
  int above = 0;
  int nargin = 0;
  int state() const { return above; }
  int rows() const { return above + 1; }
  int k() const { return above + 2; }
  int ynew() const { return above + 3; }
  int y() const { return above + 4; }
  int outputFcn() const { return above + 5; }
  int preArg() const { return above + 6; }
  int arg(int i) const { return above + kOwn + (nargin - 1 - i); }
  int extras() const { return nargin > 4 ? nargin - 4 : 0; }
  int held() const { return nargin + kOwn; }
};

// The working values, read at once after the last push.
struct Work {
  double* s = nullptr;
  Matrix rows, k, y, ynew;
};

void ReadWork(EngineContext* ctx, const Places& at, Work* w) {
  Matrix row;
  (void)ReadMatrix(ctx, at.state(), &row);
  w->s = row.re;
  (void)ReadMatrix(ctx, at.rows(), &w->rows);
  (void)ReadMatrix(ctx, at.k(), &w->k);
  (void)ReadMatrix(ctx, at.y(), &w->y);
  (void)ReadMatrix(ctx, at.ynew(), &w->ynew);
}

// tend, from the tspan argument that the first call checked.
double EndTime(EngineContext* ctx, const Places& at) {
  Matrix span;
  (void)ReadMatrix(ctx, at.arg(1), &span);
  return span.re[1];
}

// 1 when t grows towards tend, -1 when it falls; steps carry this sign.
double Direction(EngineContext* ctx, const Places& at) {
  Matrix span;
  (void)ReadMatrix(ctx, at.arg(1), &span);
  return span.re[1] < span.re[0] ? -1.0 : 1.0;
}

bool IsEmptyMatrix(EngineContext* ctx, int position) {
  Matrix m;
  return ReadMatrix(ctx, position, &m) == kOk && m.count() == 0;
}

// The end test in the direction of integration: within a few units in the
// last place of t or tend, at every scale (a margin of 10 eps from 1 would
// end a solve over [0 1e-14] at a fraction of it). tend scaled by 1 - 10 eps
// would lie beyond tend when tend is negative, so the margin is taken from
// the magnitude.
bool Reached(double t, double tend, double dir) {
  return dir * t >= dir * tend - 10 * kEps * std::max(std::fabs(t), std::fabs(tend));
}

// The scale below which the floors of the step sizes shrink with the
// interval: its length, up to 1 (the floors of longer intervals stay as they
// are, a few units in the last place of t or 1).
double FloorScale(double t0, double tend) { return std::min(1.0, std::fabs(tend - t0)); }

double StartTime(EngineContext* ctx, const Places& at) {
  Matrix span;
  (void)ReadMatrix(ctx, at.arg(1), &span);
  return span.re[0];
}

// ---------------------------------------------------------------------------
// Reserving the values a call needs. On failure whatever was pushed goes.

// PreArg's elements, then `extra` more values from `push`; answers the count.
template <typename Push>
[[nodiscard]] StatusCode ReserveWithPreArg(EngineContext* ctx, const Places& at, Push push, int* count) {
  if (StatusCode st = DuplicateValues(ctx, at.preArg(), 1); st != kOk) return st;
  int32_t pre = 0;
  if (StatusCode st = ExplodeTopList(ctx, &pre); st != kOk) {
    numeric::PopValues(ctx, 1);
    return st;
  }
  int pushed = 0;
  if (StatusCode st = push(pre, &pushed); st != kOk) {
    numeric::PopValues(ctx, pre + pushed);
    return st;
  }
  *count = pre + pushed;
  return kOk;
}

// fun(PreArg{:}, t, y, p1, ...): the t and y cells are left to fill.
[[nodiscard]] StatusCode ReserveDerivativeCall(EngineContext* ctx, const Places& at, int32_t n, bool complex,
                                               int* count) {
  return ReserveWithPreArg(
      ctx, at,
      [&](int pre, int* pushed) -> StatusCode {
        if (StatusCode st = PushRealScalar(ctx, 0); st != kOk) return st;
        *pushed = 1;
        double *re = nullptr, *im = nullptr;
        if (StatusCode st = PushDoubleMatrix(ctx, n, 1, &re, complex ? &im : nullptr); st != kOk) return st;
        *pushed = 2;
        // The extras are the topmost arguments, under everything pushed since.
        if (StatusCode st = DuplicateValues(ctx, at.above + pre + 2 + kOwn, at.extras()); st != kOk) return st;
        *pushed = 2 + at.extras();
        return kOk;
      },
      count);
}

// OutputFcn(PreArg{:}, T, Y): T 1 x refine, Y n x refine.
[[nodiscard]] StatusCode ReserveOutputCall(EngineContext* ctx, const Places& at, int32_t n, int32_t refine,
                                           bool complex, int* count) {
  return ReserveWithPreArg(
      ctx, at,
      [&](int, int* pushed) -> StatusCode {
        double *re = nullptr, *im = nullptr;
        if (StatusCode st = PushDoubleMatrix(ctx, 1, refine, &re, nullptr); st != kOk) return st;
        *pushed = 1;
        if (StatusCode st = PushDoubleMatrix(ctx, n, refine, &re, complex ? &im : nullptr); st != kOk) return st;
        *pushed = 2;
        return kOk;
      },
      count);
}

// The results from the last to the first: [] for te, ye and ie, then y
// (m x n) and t (m x 1); a statement call gets the void value.
[[nodiscard]] StatusCode ReserveResults(EngineContext* ctx, int nargout, int32_t m, int32_t n, bool complex,
                                        int* count) {
  const int outputs = std::clamp(nargout, 0, 5);
  int pushed = 0;
  auto fail = [&](StatusCode st) {
    numeric::PopValues(ctx, pushed);
    return st;
  };
  if (nargout < 0) {
    if (StatusCode st = PushVoidValue(ctx); st != kOk) return st;
    *count = 1;
    return kOk;
  }
  for (int k = outputs; k >= 1; --k) {
    double *re = nullptr, *im = nullptr;
    StatusCode st = kOk;
    if (k >= 3)
      st = PushEmptyMatrix(ctx);
    else if (k == 2)
      st = PushDoubleMatrix(ctx, m, n, &re, complex ? &im : nullptr);
    else
      st = PushDoubleMatrix(ctx, m, 1, &re, nullptr);
    if (st != kOk) return fail(st);
    ++pushed;
  }
  *count = pushed;
  return kOk;
}

// Fills the reserved t and y of the outputs from the first m rows.
void FillResults(EngineContext* ctx, int nargout, const Matrix& rows, int64_t m, int32_t n, bool complex) {
  if (nargout < 1) return;
  const int64_t width = int64_t{n} + 1;
  Matrix t;
  (void)ReadMatrix(ctx, 0, &t);
  for (int64_t r = 0; r < m; ++r) t.re[r] = rows.re[r * width];
  if (nargout < 2) return;
  Matrix y;
  (void)ReadMatrix(ctx, 1, &y);
  for (int64_t r = 0; r < m; ++r)
    for (int64_t i = 0; i < n; ++i) {
      y.re[r * n + i] = rows.re[r * width + 1 + i];
      if (complex) y.im[r * n + i] = rows.im[r * width + 1 + i];
    }
}

// The three counts on descriptor 2; a lost line must not fail the solve.
void WriteStats(EngineContext* ctx, const double* s) {
  const struct {
    const char* label;
    double count;
  } lines[] = {{"Number of function evaluations: ", s[kEvaluations]},
               {"Successful steps: ", s[kAccepted]},
               {"Failed steps (error too large): ", s[kFailed]}};
  for (const auto& line : lines) {
    (void)WriteToDescriptor(ctx, kStderrDescriptor, line.label, -1);
    (void)WriteNumberToDescriptor(ctx, kStderrDescriptor, line.count);
    (void)WriteNewlineToDescriptor(ctx, kStderrDescriptor);
  }
}

// ---------------------------------------------------------------------------
// Stage arithmetic over K with the derivative just received standing in for
// column `fresh` (not yet stored).

struct Stages {
  const Matrix* k;
  int s;
  int fresh;
  const Matrix* f;
  double re(int64_t i, int j) const { return j == fresh ? f->re[i] : k->re[i * s + j]; }
  double im(int64_t i, int j) const {
    if (j == fresh) return f->im ? f->im[i] : 0;
    return k->im[i * s + j];
  }
};

// out = y + h * sum over j < count of K(:, j) * w(j), one complex column.
void Combine(const Stages& st, const Matrix& y, double h, const double* w, int count, int32_t n, double* outRe,
             double* outIm) {
  for (int64_t i = 0; i < n; ++i) {
    double re = 0, im = 0;
    for (int j = 0; j < count; ++j) {
      re += st.re(i, j) * w[j];
      im += st.im(i, j) * w[j];
    }
    outRe[i] = y.re[i] + h * re;
    if (outIm) outIm[i] = y.im[i] + h * im;
  }
}

// The error of the step against RelTol's scale: the largest weighted
// component, or with NormControl the ratio of Euclidean norms.
double StepError(const Stages& st, const RungeKuttaTableau& tab, const Matrix& ynew, int32_t n, double h, double floor,
                 bool normControl) {
  double worst = 0, dNorm = 0, yNorm = 0;
  for (int64_t i = 0; i < n; ++i) {
    double re = 0, im = 0;
    for (int j = 0; j < tab.nA + 2; ++j) {
      re += st.re(i, j) * tab.e[j];
      im += st.im(i, j) * tab.e[j];
    }
    const double d = std::hypot(re, im);
    const double y = std::hypot(ynew.re[i], ynew.im[i]);
    if (normControl) {
      dNorm += d * d;
      yNorm += y * y;
    } else {
      const double ratio = d * std::fabs(h) / std::max(y, floor);
      // NaN wins, so that a step through it is never accepted.
      if (!(ratio <= worst)) worst = ratio;
    }
  }
  return normControl ? std::fabs(h) * std::sqrt(dNorm) / std::max(std::sqrt(yNorm), floor) : worst;
}

// The next step keeps the sign of h; its size lies between MaxStep and a
// floor a few units in the last place of t (or of the interval's length,
// scale, when t is smaller).
double NextStep(const RungeKuttaTableau& tab, const double* s, double err, double h, double t, double scale) {
  double factor = err == 0 ? 1.6 : 0.8 * std::pow(s[kRelTol] / err, tab.exponent);
  if (!(factor >= 0.5)) factor = 0.5;
  if (factor > 1.6) factor = 1.6;
  double size = std::fabs(h) * factor;
  const double smallest = (std::fabs(t) + scale) * 0x1p-48;
  if (size > s[kMaxStep])
    size = s[kMaxStep];
  else if (size < smallest)
    size = smallest;
  return std::copysign(size, h);
}

// Writes `refine` rows of an accepted step after the `used` rows of `rows`:
// dense output inside the step, y_new at its end. They count once committed.
void AppendStepRows(const Stages& st, const RungeKuttaTableau& tab, const Matrix& rows, int64_t used, const Matrix& y,
                    const Matrix& ynew, int32_t n, double t, double h, int refine) {
  const int64_t width = int64_t{n} + 1;
  std::fill(rows.im + used * width, rows.im + (used + refine) * width, 0.0);
  for (int r = 1; r <= refine; ++r) {
    double* rowRe = rows.re + (used + r - 1) * width;
    double* rowIm = rows.im + (used + r - 1) * width;
    if (r == refine) {
      rowRe[0] = (refine * h) / refine + t;
      for (int64_t i = 0; i < n; ++i) {
        rowRe[1 + i] = ynew.re[i];
        rowIm[1 + i] = ynew.im[i];
      }
      continue;
    }
    const double theta = static_cast<double>(r) / refine;
    rowRe[0] = t + r * h / refine;
    for (int64_t i = 0; i < n; ++i) {
      double re = y.re[i], im = y.im[i], power = 1;
      for (int m = 0; m < tab.nD; ++m) {
        double qRe = 0, qIm = 0;
        for (int j = 0; j < tab.nA + 2; ++j) {
          qRe += st.re(i, j) * tab.bi[j * tab.nD + m];
          qIm += st.im(i, j) * tab.bi[j * tab.nD + m];
        }
        power *= theta;
        re += power * h * qRe;
        im += power * h * qIm;
      }
      rowRe[1 + i] = re;
      rowIm[1 + i] = im;
    }
  }
}

// K(:, column) := the received derivative.
void StoreColumn(const Matrix& k, int s, int column, const Matrix& f, int32_t n) {
  for (int64_t i = 0; i < n; ++i) {
    k.re[i * s + column] = f.re[i];
    k.im[i * s + column] = f.im ? f.im[i] : 0;
  }
}

// ---------------------------------------------------------------------------
// Moving the reserved values into place. Before: the native's values, the
// callee's result, the grown rows when `grown`, then `count` new values.
// After: the native's values (the grown rows in place of the old) and the
// new values on top.

void Settle(EngineContext* ctx, bool grown, int count) {
  if (!grown) {
    (void)DropArgsUnderResults(ctx, count, 1);
    return;
  }
  // [rows, state, result, grown, new...] -> [grown, new..., rows, state, result]
  (void)RotateValues(ctx, 4 + count, 3);
  numeric::PopValues(ctx, 1);
  (void)DropArgsUnderResults(ctx, 1, 1);
  // [grown, new..., state] -> [grown, state, new...]
  (void)RotateValues(ctx, count + 1, count);
}

// With the results reserved on top of everything of the native: the stats,
// then everything but the results goes.
StatusCode Deliver(EngineContext* ctx, const Places& at, int count, bool grown, const double* s) {
  if (s[kStats] != 0) WriteStats(ctx, s);
  (void)DropArgsUnderResults(ctx, count, at.above + (grown ? 1 : 0) + at.held());
  return kOk;
}

// Asks for fun at (t, y) given by `fill` once the call's values are in place.
[[nodiscard]] StatusCode AskDerivative(EngineContext* ctx, const Places& at, int count) {
  const Places after{0, at.nargin};
  return numeric::StartReentrantCall(ctx, count + after.arg(0), count, 1, after.held());
}

// Where the call's t and y lie among `count` reserved values.
void CallPoint(EngineContext* ctx, const Places& at, int count, double** t, Matrix* y) {
  Matrix scalar;
  (void)ReadMatrix(ctx, at.extras() + 1, &scalar);
  *t = scalar.re;
  (void)ReadMatrix(ctx, at.extras(), y);
  (void)count;
}

// A solve that ends because its step fell below MinStep returns the rows so far like a finished
// one; this line on descriptor 2 is the caller's only sign that the end was not reached. A lost
// line must not fail the solve.
// x with ten significant digits as the language's fprintf writes %.10g: an
// exponent without its plus sign and leading zeros (2e-6, 1e20), so that the
// line reads the same from both integrators.
void FormatTenDigits(double x, char (&text)[32]) {
  std::snprintf(text, sizeof text, "%.10g", x);
  char* e = std::strchr(text, 'e');
  if (e == nullptr) return;
  char* digits = e + 1;
  if (*digits == '-') ++digits;
  const char* from = digits;
  if (*from == '+') ++from;
  while (*from == '0' && from[1] != 0) ++from;
  std::memmove(digits, from, std::strlen(from) + 1);
}

void WriteMinStepEnd(EngineContext* ctx, const RungeKuttaTableau& tab, double t, double tend, double minStep) {
  // Ten digits: a stop just short of the end must not read as the end.
  char at[32], end[32], step[32], line[224];
  FormatTenDigits(t, at);
  FormatTenDigits(tend, end);
  FormatTenDigits(minStep, step);
  std::snprintf(line, sizeof line, "%s stopped at t = %s, short of the end %s: the step size fell below MinStep (%s)",
                &tab == &kDormandPrince54 ? "ode45" : "ode23", at, end, step);
  (void)WriteToDescriptor(ctx, kStderrDescriptor, line, -1);
  (void)WriteNewlineToDescriptor(ctx, kStderrDescriptor);
}

// ---------------------------------------------------------------------------
// After a step (and after the output function): the end test, else the
// first stage of the next step. `grown` tells whether a grown copy of the
// rows lies on top, above the callee's result.

struct After {
  double t, h;
  bool grown;
  int tally;      // the count the step adds to, kAccepted or kFailed; -1 none
  bool accepted;  // the step is taken: its rows, written past the count, join it
  bool stalled;   // the next step would repeat a rejected one as it was
};

[[nodiscard]] StatusCode EndOrNextStep(EngineContext* ctx, const RungeKuttaTableau& tab, const Places& at, int nargout,
                                       const After& next, bool stop, bool commitStep, const Matrix* fresh) {
  // Positions of the native's values shift by the grown copy above the result.
  const Places base{at.above + (next.grown ? 1 : 0), at.nargin};
  Work w;
  ReadWork(ctx, base, &w);
  const int32_t n = static_cast<int32_t>(w.s[kN]);
  const bool complex = w.s[kComplex] != 0 || (fresh && fresh->im);
  const double tend = EndTime(ctx, base), dir = Direction(ctx, base);
  double h = next.h;
  const bool end = stop || next.stalled || std::fabs(h) < w.s[kMinStep] || Reached(next.t, tend, dir);
  if (!end && dir * (next.t + h - tend) > 0) h = tend - next.t;

  int count = 0;
  const int64_t used = static_cast<int64_t>(w.s[kRowsUsed]) + (commitStep && next.accepted ? w.s[kRefine] : 0);
  if (end) {
    if (StatusCode st = ReserveResults(ctx, nargout, static_cast<int32_t>(used), n, complex, &count); st != kOk) {
      if (next.grown) numeric::PopValues(ctx, 1);
      return st;
    }
  } else {
    const Places here{base.above + 0, at.nargin};
    if (StatusCode st = ReserveDerivativeCall(ctx, here, n, complex, &count); st != kOk) {
      if (next.grown) numeric::PopValues(ctx, 1);
      return st;
    }
  }

  // Everything is reserved: commit.
  const Places now{base.above + count, at.nargin};
  ReadWork(ctx, now, &w);
  Matrix f, grown;
  if (fresh) (void)ReadMatrix(ctx, count + (next.grown ? 1 : 0), &f);
  if (next.grown) (void)ReadMatrix(ctx, count, &grown);
  const int s = tab.nA + 2;
  double* cells = w.s;
  if (commitStep) {
    // The step is taken: y := y_new and, first same as last, K(:, 1) := f.
    StoreColumn(w.k, s, s - 1, f, n);
    cells[kEvaluations] += 1;
    if (f.im) cells[kComplex] = 1;
    if (next.accepted) {
      std::memcpy(w.y.re, w.ynew.re, n * sizeof(double));
      std::memcpy(w.y.im, w.ynew.im, n * sizeof(double));
      StoreColumn(w.k, s, 0, f, n);
    }
  }
  cells[kRowsUsed] = static_cast<double>(used);
  if (next.tally >= 0) cells[next.tally] += 1;
  cells[kT] = next.t;
  cells[kH] = h;
  if (end) {
    if (!stop && !Reached(next.t, tend, dir)) WriteMinStepEnd(ctx, tab, next.t, tend, cells[kMinStep]);
    FillResults(ctx, nargout, next.grown ? grown : w.rows, used, n, cells[kComplex] != 0);
    return Deliver(ctx, at, count, next.grown, cells);
  }
  double* t = nullptr;
  Matrix point;
  CallPoint(ctx, now, count, &t, &point);
  *t = next.t + tab.c[0] * h;
  const double a21 = tab.a[0];
  for (int64_t i = 0; i < n; ++i) {
    point.re[i] = w.y.re[i] + h * a21 * w.k.re[i * s];
    if (point.im) point.im[i] = w.y.im[i] + h * a21 * w.k.im[i * s];
  }
  cells[kPhase] = 1;
  Settle(ctx, next.grown, count);
  return AskDerivative(ctx, at, count);
}

[[nodiscard]] StatusCode OdeResume(EngineContext* ctx, int nargin, int nargout, const RungeKuttaTableau& tab) {
  double* s = nullptr;
  if (StatusCode st = FindReentryState(ctx, nargin, ~nargin, kOdeCells, &s); st != kOk) return st;
  // A row whose nargin no first call could have had is not this native's.
  const double first = s[kNargin];
  if (!(first >= 3 && first <= 1e6)) return kWrongTypeInternal;
  const Places at{1, static_cast<int>(first)};
  if (StatusCode st = numeric::ReadReentry(ctx, nargin, 1, kOdeCells, at.held(), &s); st != kOk) return st;
  auto abandon = [&](StatusCode st) {
    numeric::AbandonCall(ctx, 1 + at.held());
    return st;
  };

  if (s[kPhase] == kOutputPhase) {
    uint8_t stop = 0;
    if (StatusCode st = GetBooleanArg(ctx, 0, &stop); st != kOk) return abandon(ReportedStatus(st));
    return EndOrNextStep(ctx, tab, at, nargout, {s[kT], s[kH], false, -1, false, false}, stop != 0, false, nullptr);
  }

  Matrix f;
  if (ReadMatrix(ctx, 0, &f) != kOk) return abandon(kWrongType);
  const int32_t n = static_cast<int32_t>(s[kN]);
  if (f.count() != n || (n > 0 && f.n != 1)) return abandon(kBadSize);
  const int p = static_cast<int>(s[kPhase]);
  const int stages = tab.nA + 2;
  if (p < 0 || p >= stages) return abandon(kIllegal);
  const bool complex = s[kComplex] != 0 || f.im != nullptr;

  if (p <= tab.nA) {
    // Another stage: at t + c(p+1) h, or for p = nA the new point t + h.
    int count = 0;
    if (StatusCode st = ReserveDerivativeCall(ctx, at, n, complex, &count); st != kOk) return st;
    const Places now{1 + count, at.nargin};
    Work w;
    ReadWork(ctx, now, &w);
    (void)ReadMatrix(ctx, count, &f);
    const Stages st{&w.k, stages, p, &f};
    double* t = nullptr;
    Matrix point;
    CallPoint(ctx, now, count, &t, &point);
    const double h = w.s[kH];
    if (p < tab.nA) {
      *t = w.s[kT] + tab.c[p] * h;
      // Row p of A: the coefficients of stages 1 .. p+1 in stage p+2.
      double row[kMaxStages] = {};
      for (int j = 0; j <= p; ++j) row[j] = tab.a[j * tab.nA + p];
      Combine(st, w.y, h, row, p + 1, n, point.re, point.im);
    } else {
      *t = w.s[kT] + h;
      Combine(st, w.y, h, tab.b, tab.nA + 1, n, w.ynew.re, w.ynew.im);
      std::memcpy(point.re, w.ynew.re, n * sizeof(double));
      if (point.im) std::memcpy(point.im, w.ynew.im, n * sizeof(double));
    }
    StoreColumn(w.k, stages, p, f, n);
    w.s[kPhase] = p + 1;
    w.s[kEvaluations] += 1;
    if (f.im) w.s[kComplex] = 1;
    Settle(ctx, false, count);
    return AskDerivative(ctx, at, count);
  }

  // The last stage: the step is complete.
  Work w;
  ReadWork(ctx, at, &w);
  const Stages st{&w.k, stages, p, &f};
  const double h = w.s[kH], t = w.s[kT];
  const double err = StepError(st, tab, w.ynew, n, h, w.s[kFloor], w.s[kNormControl] != 0);
  const bool accepted = err < w.s[kRelTol];
  const int refine = static_cast<int>(w.s[kRefine]);
  const int64_t used = static_cast<int64_t>(w.s[kRowsUsed]), width = int64_t{n} + 1;
  // Read before a grown rows matrix moves the arguments.
  const double scale = FloorScale(StartTime(ctx, at), EndTime(ctx, at));
  // A full rows matrix is replaced by one of twice the rows; the new rows are
  // written past the count either way.
  const bool grow = accepted && used + refine > w.rows.m;
  if (grow) {
    Matrix grown;
    const int64_t rows = std::max<int64_t>(std::min<int64_t>(2 * int64_t{w.rows.m}, INT32_MAX), used + refine);
    if (rows > INT32_MAX) return kObjTooLarge;
    if (StatusCode e = numeric::PushResult(ctx, static_cast<int32_t>(rows), n + 1, true, &grown); e != kOk) return e;
    ReadWork(ctx, Places{2, at.nargin}, &w);
    std::memcpy(grown.re, w.rows.re, used * width * sizeof(double));
    std::memcpy(grown.im, w.rows.im, used * width * sizeof(double));
  }
  const int lift = grow ? 1 : 0;  // the grown rows above the callee's result
  if (accepted) {
    Matrix rows;
    (void)ReadMatrix(ctx, grow ? 0 : at.rows(), &rows);
    (void)ReadMatrix(ctx, lift, &f);
    const Stages moved{&w.k, stages, p, &f};
    AppendStepRows(moved, tab, rows, used, w.y, w.ynew, n, t, h, refine);
  }
  const double tNext = accepted ? t + h : t;
  const double hNext = NextStep(tab, w.s, err, h, tNext, scale);
  // A step rejected at the floor would be tried again as it was, for ever, t
  // never advancing (a blow-up under a MinStep far below the spacing of t).
  const bool stalled = !accepted && !(std::fabs(hNext) < std::fabs(h));

  bool outputFcn = false;
  if (accepted) {
    const Places grownAt{1 + lift, at.nargin};
    outputFcn = !IsEmptyMatrix(ctx, grownAt.outputFcn());
  }
  if (!outputFcn)
    return EndOrNextStep(ctx, tab, at, nargout, {tNext, hNext, grow, accepted ? kAccepted : kFailed, accepted, stalled},
                         false, true, &f);

  // OutputFcn(PreArg{:}, T, Y) with this step's new points.
  const Places grownAt{1 + lift, at.nargin};
  int count = 0;
  if (StatusCode e = ReserveOutputCall(ctx, grownAt, n, refine, complex, &count); e != kOk) {
    numeric::PopValues(ctx, lift);
    return e;
  }
  const Places now{1 + lift + count, at.nargin};
  ReadWork(ctx, now, &w);
  Matrix grown, tOut, yOut;
  (void)ReadMatrix(ctx, grow ? count : now.rows(), &grown);
  (void)ReadMatrix(ctx, count + lift, &f);
  (void)ReadMatrix(ctx, 1, &tOut);
  (void)ReadMatrix(ctx, 0, &yOut);
  for (int r = 0; r < refine; ++r) {
    const int64_t row = used + r;
    tOut.re[r] = grown.re[row * width];
    for (int64_t i = 0; i < n; ++i) {
      yOut.re[i * refine + r] = grown.re[row * width + 1 + i];
      if (yOut.im) yOut.im[i * refine + r] = grown.im[row * width + 1 + i];
    }
  }
  StoreColumn(w.k, stages, stages - 1, f, n);
  StoreColumn(w.k, stages, 0, f, n);
  std::memcpy(w.y.re, w.ynew.re, n * sizeof(double));
  std::memcpy(w.y.im, w.ynew.im, n * sizeof(double));
  w.s[kEvaluations] += 1;
  w.s[kAccepted] += 1;
  w.s[kRowsUsed] = static_cast<double>(used + refine);
  if (f.im) w.s[kComplex] = 1;
  w.s[kT] = tNext;
  w.s[kH] = hNext;
  w.s[kPhase] = kOutputPhase;
  Settle(ctx, grow, count);
  const Places after{0, at.nargin};
  return numeric::StartReentrantCall(ctx, count + after.outputFcn(), count, 1, after.held());
}

}  // namespace

namespace {

// "Past", "Events" or "EventTime" ask for the event integrator.
[[nodiscard]] StatusCode WantsEvents(EngineContext* ctx, int opts, bool* events) {
  bool past = false;
  if (StatusCode st = GetBooleanOption(ctx, opts, "Past", kOdeOptions, false, &past); st != kOk) return st;
  *events = past;
  for (const char* name : {"Events", "EventTime"}) {
    if (StatusCode st = PushOptionValue(ctx, opts, name, kOdeOptions); st != kOk) return st;
    if (!IsEmptyMatrix(ctx, 0)) *events = true;
    numeric::PopValues(ctx, 1);
  }
  return kOk;
}

struct Settings {
  double relTol = 1e-3, absTol = 1e-6, minStep = 0, maxStep = 0, initialStep = 0, refine = 1;
  bool normControl = false, stats = false;
};

// Empty options take defaults scaled by the interval; only given options are
// brought into range.
[[nodiscard]] StatusCode ReadSettings(EngineContext* ctx, int opts, bool given, double span,
                                      const RungeKuttaTableau& tab, Settings* o) {
  o->minStep = 1e-6 * span;
  o->maxStep = 0.1 * span;
  o->initialStep = 1e-5 * span;
  o->refine = tab.refine;
  if (!given) return kOk;
  const struct {
    const char* name;
    double* value;
  } reals[] = {{"RelTol", &o->relTol},   {"AbsTol", &o->absTol},           {"MinStep", &o->minStep},
               {"MaxStep", &o->maxStep}, {"InitialStep", &o->initialStep}, {"Refine", &o->refine}};
  for (const auto& r : reals)
    if (StatusCode st = GetRealOption(ctx, opts, r.name, kOdeOptions, *r.value, r.value); st != kOk) return st;
  if (StatusCode st = GetBooleanOption(ctx, opts, "NormControl", kOdeOptions, false, &o->normControl); st != kOk)
    return st;
  if (StatusCode st = GetBooleanOption(ctx, opts, "Stats", kOdeOptions, false, &o->stats); st != kOk) return st;
  o->relTol = std::max(o->relTol, kEps);
  o->absTol = std::max(o->absTol, kEps);
  o->minStep = std::max(o->minStep, kEps * std::min(1.0, span));
  o->maxStep = std::max(o->maxStep, o->minStep);
  o->initialStep = std::max(o->initialStep, o->minStep);
  o->refine = std::trunc(o->refine);
  if (!(o->refine >= 1)) o->refine = 1;
  o->refine = std::min(o->refine, 32000.0);
  return kOk;
}

// An empty interval integrates nothing: t0 and y0.' are the only row.
[[nodiscard]] StatusCode DeliverStart(EngineContext* ctx, int nargin, int nargout, double t0) {
  Matrix y0;
  (void)ReadMatrix(ctx, nargin - 3, &y0);
  const int32_t n = static_cast<int32_t>(y0.count());
  int count = 0;
  if (StatusCode st = ReserveResults(ctx, nargout, 1, n, y0.im != nullptr, &count); st != kOk) return st;
  if (nargout >= 1) {
    (void)ReadMatrix(ctx, count + nargin - 3, &y0);
    Matrix t, y;
    (void)ReadMatrix(ctx, 0, &t);
    t.re[0] = t0;
    if (nargout >= 2) {
      (void)ReadMatrix(ctx, 1, &y);
      std::memcpy(y.re, y0.re, n * sizeof(double));
      if (y.im) std::memcpy(y.im, y0.im, n * sizeof(double));
    }
  }
  (void)DropArgsUnderResults(ctx, count, nargin);
  return kOk;
}

// Pushes the working values and asks for f(t0, y0). A failure leaves the
// arguments as they came.
[[nodiscard]] StatusCode OdeStart(EngineContext* ctx, int nargin, const RungeKuttaTableau& tab, double t0, double tend,
                                  const Settings& o) {
  Matrix y0;
  (void)ReadMatrix(ctx, nargin - 3, &y0);
  const int32_t n = static_cast<int32_t>(y0.count());
  const bool given = nargin >= 4;
  const int opts = nargin - 4;
  int pushed = 0;
  auto fail = [&](StatusCode st) {
    numeric::PopValues(ctx, pushed);
    return st;
  };
  StatusCode st = given ? PushOptionValue(ctx, opts + pushed, "PreArg", kOdeOptions)
                        : MakeListFromValues(ctx, 0, false, nullptr, 0);
  if (st != kOk) return ReportedStatus(st);
  ++pushed;
  if (!IsListOrCellArg(ctx, 0)) return fail(kWrongType);
  st = given ? PushOptionValue(ctx, opts + pushed, "OutputFcn", kOdeOptions) : PushEmptyMatrix(ctx);
  if (st != kOk) return fail(ReportedStatus(st));
  ++pushed;
  const int32_t shapes[][2] = {{n, 1}, {n, 1}, {n, tab.nA + 2}, {1, n + 1}};
  for (const auto& shape : shapes) {
    Matrix m;
    if (st = numeric::PushResult(ctx, shape[0], shape[1], true, &m); st != kOk) return fail(st);
    std::fill_n(m.re, m.count(), 0.0);
    std::fill_n(m.im, m.count(), 0.0);
    ++pushed;
  }
  Matrix row;
  if (st = numeric::PushResult(ctx, 1, kOdeCells, false, &row); st != kOk) return fail(st);
  ++pushed;
  const Places at{0, nargin};
  int count = 0;
  if (st = ReserveDerivativeCall(ctx, at, n, y0.im != nullptr, &count); st != kOk) return fail(st);

  const Places now{count, nargin};
  Work w;
  ReadWork(ctx, now, &w);
  (void)ReadMatrix(ctx, now.arg(2), &y0);
  double* s = w.s;
  std::fill_n(s, kOdeCells, 0.0);
  s[kNargin] = nargin;
  s[kT] = t0;
  // The first step never reaches past the end, in either direction.
  if (tend > t0)
    s[kH] = t0 + o.initialStep > tend ? tend - t0 : o.initialStep;
  else
    s[kH] = t0 - o.initialStep < tend ? tend - t0 : -o.initialStep;
  s[kComplex] = y0.im ? 1 : 0;
  s[kN] = n;
  s[kRelTol] = o.relTol;
  s[kFloor] = o.absTol / o.relTol;
  s[kNormControl] = o.normControl ? 1 : 0;
  s[kMaxStep] = o.maxStep;
  s[kMinStep] = o.minStep;
  s[kRefine] = o.refine;
  s[kRowsUsed] = 1;
  s[kStats] = o.stats ? 1 : 0;
  double* t = nullptr;
  Matrix point;
  CallPoint(ctx, now, count, &t, &point);
  *t = t0;
  w.rows.re[0] = t0;
  for (int64_t i = 0; i < n; ++i) {
    const double im = y0.im ? y0.im[i] : 0;
    w.y.re[i] = point.re[i] = w.rows.re[1 + i] = y0.re[i];
    w.y.im[i] = w.rows.im[1 + i] = im;
    if (point.im) point.im[i] = im;
  }
  return AskDerivative(ctx, at, count);
}

[[nodiscard]] StatusCode OdeFirst(EngineContext* ctx, int nargin, int nargout, const RungeKuttaTableau& tab) {
  if (nargin < 3) return kTooFewArgin;
  Matrix span, y0;
  if (ReadMatrix(ctx, nargin - 2, &span) != kOk) return kWrongType;
  if (span.count() != 2) return kBadSize;
  if (ReadMatrix(ctx, nargin - 3, &y0) != kOk) return kWrongType;
  if (y0.n > 1) return kNonColumnVector;
  // Nothing to integrate is no integration, and an endless interval or a
  // step bound of zero would step for ever.
  if (y0.count() == 0) return kBadSize;
  const double t0 = span.re[0], tend = span.re[1];
  if (!std::isfinite(t0) || !std::isfinite(tend)) return kBadArg;
  const bool given = nargin >= 4;
  if (given) {
    // A MinStep that is no positive number would let a blow-up step for ever.
    for (const char* name : {"MaxStep", "MinStep"}) {
      double step = 1;
      if (StatusCode st = GetRealOption(ctx, nargin - 4, name, kOdeOptions, step, &step); st != kOk)
        return ReportedStatus(st);
      if (!(step > 0)) return kBadArg;
    }
    bool events = false;
    if (StatusCode st = WantsEvents(ctx, nargin - 4, &events); st != kOk) return ReportedStatus(st);
    if (events && tend < t0) {
      // Event times are counted forward from their first time.
      if (StatusCode st = PushOptionValue(ctx, nargin - 4, "EventTime", kOdeOptions); st != kOk)
        return ReportedStatus(st);
      const bool times = !IsEmptyMatrix(ctx, 0);
      numeric::PopValues(ctx, 1);
      if (times)
        return RaiseErrorWithIdentifier(ctx, "RVO:badArg", -1, "ODE event times need an increasing interval", -1);
    }
    if (events) return EnterEventIntegrator(ctx, nargin, nargout, tab);
  }
  if (tend == t0) return DeliverStart(ctx, nargin, nargout, t0);
  Settings o;
  if (StatusCode st = ReadSettings(ctx, nargin - 4, given, std::fabs(tend - t0), tab, &o); st != kOk)
    return ReportedStatus(st);
  return OdeStart(ctx, nargin, tab, t0, tend, o);
}

}  // namespace

const RungeKuttaTableau kDormandPrince54 = {5, 4, 1.0 / 5, 4, kDpC, kDpB, kDpE, kDpA, kDpBi};
const RungeKuttaTableau kBogackiShampine32 = {2, 3, 1.0 / 3, 1, kBsC, kBsB, kBsE, kBsA, kBsBi};

StatusCode OdesetNative(EngineContext* ctx, int nargin, int, void*) { return ApplyOptionSet(ctx, nargin, kOdeOptions); }

StatusCode HandleOdeSolver(EngineContext* ctx, int nargin, int nargout, void* selector) {
  const auto& tab = *static_cast<const RungeKuttaTableau*>(selector);
  if (nargin >= 0) return OdeFirst(ctx, nargin, nargout, tab);
  // The machine can repeat a first call that lacked room, but not the return
  // that re-entered us: the block is grown here and the step repeated, and
  // when it cannot grow nothing of the solver stays behind.
  for (;;) {
    const StatusCode st = OdeResume(ctx, nargin, nargout, tab);
    if (!IsGrowableRoomCode(st)) return st;
    const BlockGrowth growth = OfferBlockGrowth(ctx, st);
    if (growth == BlockGrowth::kGrown) {
      (void)ClearError(ctx);
      continue;
    }
    double* s = nullptr;
    if (FindReentryState(ctx, nargin, ~nargin, kOdeCells, &s) == kOk)
      numeric::AbandonCall(ctx, 1 + static_cast<int>(s[kNargin]) + kOwn);
    const StatusCode raised = growth == BlockGrowth::kOutOfMemory ? RaiseOutOfMemory(ctx, st) : st;
    return IsGrowableRoomCode(raised) ? RaiseError(ctx, kOutOfMem, -1, 0, -1, nullptr) : raised;
  }
}
