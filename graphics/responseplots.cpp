// The response-plot bodies: the arguments of the control-design plot natives
// read as a linear system, the system recorded in the display list, and the
// generator handed the system, the styles and the list. The generators come
// in as arguments, since the control library stands on this one.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/values/room.h"
#include "graphics/graphics.h"
#include "graphics/plotargs.h"

namespace {

constexpr int32_t kDefaultWord = kStyleFigureDefault;
constexpr int32_t kRootsWord = kStyleFigureDefault | StyleKindBits(kMarkerCross);

// A value that is neither a text nor a structure: a matrix of the system.
bool IsPlainArg(EngineContext* ctx, int position) { return !IsCharArg(ctx, position) && !IsStructArg(ctx, position); }

// The list as a writer for the records; nothing to write before the first
// record of an empty list but the marker of subplot 0.
[[nodiscard]] StatusCode StartPlot(SubplotRecord* sp, DisplayListWriter* w) {
  if (w->used != 0) return kOk;
  if (!HasStoreRoom(w->ctx, int64_t{w->used} + kSectionMarkerDoubles, w->capacity)) return kPlotOverflow;
  (void)AppendSectionMarker(w->data, w->capacity, &w->used, 0);
  if (sp != nullptr) ResetAutoLimits(sp);
  return kOk;
}

// The call's trailing arguments once the id is popped: the option structure
// becomes the top value and the style text lies under it, where it stays
// until the body ends; the generators read the options at position 0 and
// push above both.
struct Tail {
  bool options = false;
  bool style = false;
  PlotStyleText text;
  double id = -1;
  int OptionPosition() const { return options ? 0 : -1; }
  int Above() const { return int{options} + int{style}; }  // values above the last fixed argument
};

[[nodiscard]] StatusCode SettleTail(EngineContext* ctx, Tail* tail) {
  if (tail->options && tail->style) {
    if (StatusCode st = RotateValues(ctx, 2, 1); st != kOk) return st;
  }
  if (!tail->style) return kOk;
  return ReadPlotStyle(ctx, tail->options ? 1 : 0, &tail->text);
}

// After the fixed arguments: [options] [style [id]]. The id is popped, the
// rest settled; any other count of trailing arguments is a bad argument.
[[nodiscard]] StatusCode ReadTail(EngineContext* ctx, int nargin, int fixed, Tail* tail, bool* hasId) {
  tail->options = nargin > fixed && IsStructArg(ctx, nargin - fixed - 1);
  const int opt = int{tail->options};
  *hasId = nargin >= fixed + 2 + opt;
  tail->style = nargin - int{*hasId} >= fixed + 1 + opt;
  if (nargin - int{*hasId} - int{tail->style} != fixed + opt) return kBadArg;
  if (*hasId) {
    if (StatusCode st = PopRealScalar(ctx, &tail->id); st != kOk) return st;
  }
  return SettleTail(ctx, tail);
}

// A call short of room runs again once the engine has grown the block, and
// must then find its arguments as they came: the text widened back from the
// bytes it was narrowed to (all a style reads of it), the structure back on
// top of it and the id pushed again. A scratch list too small for the
// response asks for room the same way.
[[nodiscard]] StatusCode Undo(EngineContext* ctx, const Tail& tail, bool idPopped, bool scratch, StatusCode st) {
  const bool room = st == kDescStackFull || st == kDataStackFull || st == kDataStackFullToo;
  if (!room && !(scratch && st == kPlotOverflow)) return st;
  if (tail.style) {
    auto* codes = reinterpret_cast<uint16_t*>(const_cast<char*>(tail.text.text));
    const auto* bytes = reinterpret_cast<const uint8_t*>(tail.text.text);
    for (int32_t k = tail.text.length - 1; k >= 0; --k) codes[k] = bytes[k];
  }
  if (tail.options && tail.style) (void)RotateValues(ctx, 2, 1);
  if (idPopped) {
    if (StatusCode pushed = PushRealScalar(ctx, tail.id); pushed != kOk) return pushed;
  }
  if (room) return st;
  // Asking for more than is free fails with 3 and names twice the room.
  int64_t bytes = 0;
  (void)GetFreeDataSpace(ctx, &bytes, nullptr);
  const StatusCode asked = GetScratchAtDataEnd(ctx, 2 * (bytes / 8) + 8192, nullptr);
  return asked != kOk ? asked : kDataStackFull;
}

// The remaining arguments go, the results stay; a statement gets the void value.
[[nodiscard]] StatusCode FinishCall(EngineContext* ctx, int nargout, int remaining) {
  if (StatusCode st = DropArgsUnderResults(ctx, std::max(nargout, 0), remaining); st != kOk) return st;
  return nargout < 0 ? PushVoidValue(ctx) : kOk;
}

// The results of a system without a curve (no rows, or no coefficients):
// an empty matrix for each output, as no curve has a column to give.
[[nodiscard]] StatusCode PushNoCurves(EngineContext* ctx, int nargout) {
  for (int k = 0; k < nargout; ++k) {
    if (StatusCode st = PushEmptyMatrix(ctx); st != kOk) {
      (void)DropArgsUnderResults(ctx, 0, k);
      return st;
    }
  }
  return kOk;
}

// A sampling time the responses can step by.
bool IsSamplingTime(double ts) { return ts > 0 && std::isfinite(ts); }

// A denominator row of zeros only divides by zero at every point.
bool AnyZeroRow(const double* re, int32_t rows, int32_t cols) {
  for (int32_t k = 0; k < rows; ++k) {
    const double* row = re + int64_t{k} * cols;
    if (std::all_of(row, row + cols, [](double c) { return c == 0; })) return true;
  }
  return false;
}

// Free data space for style records, after the scratch list when there is one.
struct StyleRoom {
  PlotStyle* at;
  int64_t count;
};

[[nodiscard]] StatusCode PickStyles(const PlotStyleText& text, int64_t count, const StyleRoom& room) {
  if (count > room.count) return kPlotOverflow;
  for (int64_t k = 0; k < count; ++k) {
    PlotStyle s{};
    if (StatusCode st = PickStyle(text, static_cast<int32_t>(k), kDefaultWord, &s); st != kOk) return st;
    std::memcpy(room.at + k, &s, sizeof s);
  }
  return kOk;
}

void CopyDoubles(double** at, const double* from, int64_t n) {
  if (n > 0) std::memcpy(*at, from, sizeof(double) * static_cast<size_t>(n));
  *at += n;
}

// Leading zeros of a coefficient row, at most `degree` of them, so that one
// coefficient stays.
int32_t LeadingZeros(const double* row, int32_t degree) {
  int32_t i = 0;
  while (i < degree && row[i] == 0) ++i;
  return i;
}

struct Matrix {
  int32_t rows = 0, cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  int64_t Count() const { return int64_t{rows} * cols; }
};

[[nodiscard]] StatusCode ReadMatrix(EngineContext* ctx, int position, Matrix* m) {
  return GetDoubleMatrixArg(ctx, position, &m->rows, &m->cols, &m->re, &m->im);
}

// The state-space record of a response: [Ts], n, outputs, [inputs], A, B, C, D.
[[nodiscard]] StatusCode AppendModelRecord(DisplayListWriter* w, ElementCode code, double id, bool withTs, double ts,
                                           bool withInputs, const Matrix& a, const Matrix& b, const Matrix& c,
                                           const Matrix& d, int32_t n) {
  const int64_t length = int64_t{withTs} + 2 + int64_t{withInputs} + a.Count() + b.Count() + c.Count() + d.Count();
  if (!HasStoreRoom(w->ctx, int64_t{w->used} + kElementHeaderDoubles + length, w->capacity)) return kPlotOverflow;
  double* at = AppendElement(w, {code, id, 1, kDefaultWord, 0, static_cast<int32_t>(length)});
  if (withTs) *at++ = ts;
  *at++ = n;
  *at++ = d.rows;
  if (withInputs) *at++ = d.cols;
  CopyDoubles(&at, a.re, a.Count());
  CopyDoubles(&at, b.re, b.Count());
  CopyDoubles(&at, c.re, c.Count());
  CopyDoubles(&at, d.re, d.Count());
  return kOk;
}

// The transfer-function record of one row: [Ts], p, q, the coefficients.
[[nodiscard]] StatusCode AppendTfRecord(DisplayListWriter* w, ElementCode code, double id, int32_t item,
                                        const PlotStyle& style, bool withTs, double ts, const double* num, int32_t p,
                                        const double* den, int32_t q) {
  const int64_t length = int64_t{withTs} + 2 + int64_t{p} + 1 + int64_t{q} + 1;
  if (!HasStoreRoom(w->ctx, int64_t{w->used} + kElementHeaderDoubles + length, w->capacity)) return kPlotOverflow;
  double* at = AppendElement(w, {code, id, item, style.word, PlotStyleColour(style), static_cast<int32_t>(length)});
  if (withTs) *at++ = ts;
  *at++ = p;
  *at++ = q;
  CopyDoubles(&at, num, int64_t{p} + 1);
  CopyDoubles(&at, den, int64_t{q} + 1);
  return kOk;
}

// The list a body works on: the caller's, or with outputs and no list a
// scratch list of the free data space. The generators count in 64 bits.
struct Target {
  DisplayListWriter w{nullptr, 0, 0};
  int32_t* used = nullptr;  // null for a scratch list
  void Finish() const {
    if (used != nullptr) *used = w.used;
  }
};

// With a list the styles take the free space; without, its first half is
// the scratch list and the styles come after it.
void SetUpTarget(EngineContext* ctx, double* list, int32_t capacity, int32_t* used, Target* t, StyleRoom* room) {
  int64_t bytes = 0;
  Cell* top = nullptr;
  (void)GetFreeDataSpace(ctx, &bytes, &top);
  auto* free = reinterpret_cast<double*>(top);
  if (list != nullptr) {
    t->w = {list, capacity, *used, ctx};
    t->used = used;
    *room = {reinterpret_cast<PlotStyle*>(free), bytes / 8};
    return;
  }
  const int64_t scratch = std::min<int64_t>(bytes / 16, INT32_MAX);
  t->w = {free, static_cast<int32_t>(scratch), 0, ctx};
  *room = {reinterpret_cast<PlotStyle*>(free + scratch), (bytes - 8 * scratch) / 8};
}

// Runs a generator of any kind on the writer's list from its used length:
// the request's destination gets the list, and the used length advances
// when the generator drew (`draws`: it was asked for no results).
template <typename Generator, typename Request>
[[nodiscard]] StatusCode Generate(Generator g, EngineContext* ctx, DisplayListWriter* w, Request request, bool draws) {
  int64_t pos = w->used;
  request.out.list = w->data;
  request.out.capacity = w->capacity;
  request.out.position = &pos;
  const StatusCode st = g(ctx, request);
  if (st == kOk && draws) w->used = static_cast<int32_t>(std::min<int64_t>(pos, w->capacity));
  return st;
}

// The optional style and id after the fixed arguments: types checked, the
// id a real scalar (-1 without one).
StatusCode ReadStyleAndId(EngineContext* ctx, int nargin, int fixed, double* id, PlotStyleText* text) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  if (nargin == fixed + 2) {
    Matrix m;
    if (ReadMatrix(ctx, 0, &m) != kOk || m.rows != 1 || m.cols != 1) return kBadArg;
    *id = m.re[0];
  }
  return nargin >= fixed + 1 ? ReadPlotStyle(ctx, nargin - fixed - 1, text) : kOk;
}

}  // namespace

StatusCode AppendResponsePlot(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp, double* list,
                              int32_t capacity, int32_t* used, const ResponsePlotConfig& config) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  const auto arg = [nargin](int k) { return nargin - k; };  // argument k's position before the id goes

  // The form: four matrices where two follow the fixed arguments.
  int fixed = 2 + int{config.samplingTime};
  const bool model = nargin >= fixed + 2 && IsPlainArg(ctx, arg(fixed + 1)) && IsPlainArg(ctx, arg(fixed + 2));
  if (model) fixed += 2;
  int counted = fixed;
  bool frequencies = false;
  Tail tail;
  if (config.frequencies && counted < nargin && IsPlainArg(ctx, arg(counted + 1))) {
    frequencies = true;
    ++counted;
  }
  if (counted < nargin && IsStructArg(ctx, arg(counted + 1))) {
    if (!config.options) return kBadArg;
    tail.options = true;
    ++counted;
  }
  if (counted < nargin && IsCharArg(ctx, arg(counted + 1))) {
    tail.style = true;
    ++counted;
  }
  const bool idPopped = counted + 1 == nargin;
  if (idPopped) {
    if (StatusCode st = PopRealScalar(ctx, &tail.id); st != kOk) return st;
  } else if (counted != nargin) {
    return kBadArg;
  }
  if ((model && !config.ssCode) || (!model && !config.tfCode)) return kBadArg;
  if (StatusCode st = SettleTail(ctx, &tail); st != kOk) return st;

  // From here the arguments are the fixed ones, the vector and the tail.
  const int above = tail.Above();
  const int fixedTop = above + int{frequencies};  // position of the last fixed argument
  const auto fixedArg = [&](int k) { return fixedTop + fixed - k; };
  const double* w = nullptr;
  int32_t wCount = 0;
  if (frequencies) {
    int ndims = 0;
    int32_t dims[kMaxDims];
    int64_t count = 0;
    double* re = nullptr;
    if (StatusCode st = GetDoubleArrayArg(ctx, above, &ndims, dims, &count, &re, nullptr); st != kOk) return st;
    if (count > INT32_MAX) return kBadSize;
    w = re;
    wCount = static_cast<int32_t>(count);
  }
  double ts = 1.0;
  if (config.samplingTime) {
    if (StatusCode st = GetRealScalarArg(ctx, fixedTop, &ts); st != kOk) return st;
    if (!IsSamplingTime(ts)) return kBadArg;
  }

  Target t;
  StyleRoom room{};
  SetUpTarget(ctx, list, capacity, used, &t, &room);
  const bool draw = nargout <= 0;
  const int remaining = fixed + int{frequencies} + above;
  // The system, its styles and its item are set for each call.
  ResponseRequest request{.resultCount = nargout,
                          .out = {.objectId = tail.id, .subplot = sp},
                          .discrete = config.discrete,
                          .ts = ts,
                          .optionPosition = tail.OptionPosition(),
                          .frequencies = w,
                          .frequencyCount = wCount};

  if (model) {
    Matrix a, b, c, d;
    if (StatusCode st = ReadMatrix(ctx, fixedArg(4), &d); st != kOk) return st;
    if (StatusCode st = ReadMatrix(ctx, fixedArg(3), &c); st != kOk) return st;
    if (StatusCode st = ReadMatrix(ctx, fixedArg(2), &b); st != kOk) return st;
    if (StatusCode st = ReadMatrix(ctx, fixedArg(1), &a); st != kOk) return st;
    const int32_t outputs = d.rows, inputs = d.cols;
    if (config.singleInput && inputs != 1) return kIncompSize;
    if (c.cols != 0 && c.rows != outputs) return kIncompSize;
    const int32_t n = c.cols;
    if (b.cols != 0 && b.cols != inputs) return kIncompSize;
    if (b.rows != n || a.rows != n || a.cols != n) return kIncompSize;
    // The generators read C as outputs x n and B as n x inputs.
    if (n > 0 && ((outputs > 0 && c.rows != outputs) || (inputs > 0 && b.cols != inputs))) return kIncompSize;
    if (config.properness == Properness::kStrictlyProper)
      for (int64_t k = 0; k < d.Count(); ++k)
        if (d.re[k] != 0) return kBadArg;
    if (draw) {
      if (StatusCode st = StartPlot(sp, &t.w); st != kOk) return st;
      if (StatusCode st = AppendModelRecord(&t.w, *config.ssCode, tail.id, config.samplingTime, ts, !config.singleInput,
                                            a, b, c, d, n);
          st != kOk)
        return st;
      t.Finish();
    }
    if (StatusCode st = PickStyles(tail.text, config.singleInput ? outputs : inputs, room); st != kOk)
      return Undo(ctx, tail, idPopped, list == nullptr, st);
    LinearSystemRecord sys;
    sys.kind = SystemKind::kStateSpace;
    sys.a = a.re;
    sys.b = b.re;
    sys.c = c.re;
    sys.d = d.re;
    sys.n = n;
    sys.nu = inputs;
    sys.ny = outputs;
    request.system = &sys;
    request.out.styles = room.at;
    request.out.item = 1.0;
    const StatusCode st = Generate(config.generator, ctx, &t.w, request, draw);
    t.Finish();
    if (st != kOk) return Undo(ctx, tail, idPopped, list == nullptr, st);
    return FinishCall(ctx, nargout, remaining);
  }

  Matrix num, den;
  if (StatusCode st = ReadMatrix(ctx, fixedArg(2), &den); st != kOk) return st;
  if (StatusCode st = ReadMatrix(ctx, fixedArg(1), &num); st != kOk) return st;
  if (num.rows != den.rows) return kIncompSize;
  if (!draw && num.rows > 1) return kBadSize;
  if (num.rows == 0 || num.cols == 0 || den.cols == 0) {
    if (StatusCode st = PushNoCurves(ctx, nargout); st != kOk) return Undo(ctx, tail, idPopped, false, st);
    return FinishCall(ctx, nargout, remaining);
  }
  const int32_t p0 = num.cols - 1, q0 = den.cols - 1;
  if ((config.properness == Properness::kProper && p0 > q0) ||
      (config.properness == Properness::kStrictlyProper && p0 >= q0))
    return kIncompSize;
  if (AnyZeroRow(den.re, den.rows, den.cols)) return kBadArg;
  if (draw) {
    if (StatusCode st = StartPlot(sp, &t.w); st != kOk) return st;
    t.Finish();
  }
  for (int32_t k = 0; k < num.rows; ++k) {
    // Each row's style just before its generator runs: the text is a value
    // on the stack, out of reach of the generators' pushes.
    PlotStyle style{};
    if (StatusCode st = PickStyle(tail.text, k, kDefaultWord, &style); st != kOk) return st;
    const double* nr = num.re + int64_t{k} * num.cols;
    const double* dr = den.re + int64_t{k} * den.cols;
    const int32_t i = LeadingZeros(nr, p0), j = LeadingZeros(dr, q0);
    if (draw) {
      if (StatusCode st = AppendTfRecord(&t.w, *config.tfCode, tail.id, k + 1, style, config.samplingTime, ts, nr + i,
                                         p0 - i, dr + j, q0 - j);
          st != kOk)
        return st;
      t.Finish();
    }
    LinearSystemRecord sys;
    sys.kind = SystemKind::kTransferFunction;
    sys.num = const_cast<double*>(nr + i);
    sys.den = const_cast<double*>(dr + j);
    sys.numDegree = p0 - i;
    sys.denDegree = q0 - j;
    request.system = &sys;
    request.out.styles = &style;
    request.out.item = k + 1.0;
    const StatusCode st = Generate(config.generator, ctx, &t.w, request, draw);
    t.Finish();
    // Outputs allow one row only, so nothing of an earlier row is lost.
    if (st != kOk) return draw ? st : Undo(ctx, tail, idPopped, list == nullptr, st);
  }
  return FinishCall(ctx, nargout, remaining);
}

StatusCode AppendHstepPlot(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                           int32_t* used, HybridStepGenerator generator) {
  double id = -1;
  PlotStyleText text;
  if (StatusCode st = ReadStyleAndId(ctx, nargin, 5, &id, &text); st != kOk) return st;
  // Everything stays on the stack until the end: the text with it.
  const auto arg = [nargin](int k) { return nargin - k; };
  Matrix numd, dend, period, num, den;
  if (StatusCode st = ReadMatrix(ctx, arg(5), &den); st != kOk) return st;
  if (StatusCode st = ReadMatrix(ctx, arg(4), &num); st != kOk) return st;
  if (num.rows != den.rows) return kIncompSize;
  if (StatusCode st = ReadMatrix(ctx, arg(3), &period); st != kOk) return st;
  if (period.rows != 1 || period.cols != 1 || !IsSamplingTime(period.re[0])) return kBadArg;
  if (StatusCode st = ReadMatrix(ctx, arg(2), &dend); st != kOk) return st;
  if (StatusCode st = ReadMatrix(ctx, arg(1), &numd); st != kOk) return st;
  if (numd.rows != dend.rows) return kIncompSize;
  // Rows of both systems are walked together; a system of one row serves
  // every row of the other, and two counts that differ have no pairing.
  if (numd.rows > 1 && num.rows > 1 && numd.rows != num.rows) return kIncompSize;
  const bool empty =
      numd.rows == 0 || num.rows == 0 || numd.cols == 0 || dend.cols == 0 || num.cols == 0 || den.cols == 0;
  if (!empty && (AnyZeroRow(dend.re, dend.rows, dend.cols) || AnyZeroRow(den.re, den.rows, den.cols))) return kBadArg;
  if (!empty) {
    ListTarget t(ctx, list, capacity, used);
    if (StatusCode st = StartPlot(sp, &t.w); st != kOk) return st;
    t.Finish();
    const int32_t rows = std::max(numd.rows, num.rows);
    for (int32_t i = 0; i < rows; ++i) {
      PlotStyle style{};
      if (StatusCode st = PickStyle(text, i, kDefaultWord, &style); st != kOk) return st;
      const int64_t rd = numd.rows > 1 ? i : 0, rc = num.rows > 1 ? i : 0;
      const StatusCode st =
          Generate(generator, ctx, &t.w,
                   HybridStepRequest{.out = {.styles = &style, .objectId = id, .item = i + 1.0, .subplot = sp},
                                     .controllerNum = {numd.re + rd * numd.cols, numd.cols - 1},
                                     .controllerDen = {dend.re + rd * dend.cols, dend.cols - 1},
                                     .plantNum = {num.re + rc * num.cols, num.cols - 1},
                                     .plantDen = {den.re + rc * den.cols, den.cols - 1},
                                     .ts = period.re[0]},
                   true);
      if (st != kOk) return st;
      t.Finish();
      if (id >= 0) id += 1;
    }
  }
  return DropArgsUnderResults(ctx, 0, nargin);
}

StatusCode AppendLsimPlot(bool discrete, EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp, double* list,
                          int32_t capacity, int32_t* used, LsimGenerator generator) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  const auto arg = [nargin](int k) { return nargin - k; };
  const bool model = nargin > 5 && IsPlainArg(ctx, arg(5)) && IsPlainArg(ctx, arg(6));
  const bool withX0 = model && nargin > 6 && IsPlainArg(ctx, arg(7));
  const int fixed = !model ? 4 : withX0 ? 7 : 6;
  Tail tail;
  bool hasId = false;
  if (StatusCode st = ReadTail(ctx, nargin, fixed, &tail, &hasId); st != kOk) return st;
  const int above = tail.Above();
  const auto fixedArg = [&](int k) { return above + fixed - k; };
  const auto undo = [&](StatusCode st) { return Undo(ctx, tail, hasId, list == nullptr, st); };

  // The input samples: one row per sample, one column per input.
  Matrix u;
  if (StatusCode st = ReadMatrix(ctx, fixedArg(model ? 5 : 3), &u); st != kOk) return st;
  int64_t samples = model ? u.rows : u.Count();
  int32_t inputs = model ? u.cols : 1;
  const double* times = nullptr;
  double ts = 0.0;
  const int timeArg = model ? 6 : 4;
  if (discrete) {
    if (StatusCode st = GetRealScalarArg(ctx, fixedArg(timeArg), &ts); st != kOk) return st;
    if (!IsSamplingTime(ts)) return kBadArg;
  } else {
    int ndims = 0;
    int32_t dims[kMaxDims];
    int64_t count = 0;
    double* re = nullptr;
    if (StatusCode st = GetDoubleArrayArg(ctx, fixedArg(timeArg), &ndims, dims, &count, &re, nullptr); st != kOk)
      return st;
    if (count != samples) {
      // A row of inputs against its times: one input, a sample per column.
      if (u.rows != 1 || count != u.cols) return kIncompSize;
      samples = u.cols;
      inputs = 1;
    }
    times = re;
  }

  LinearSystemRecord sys;
  int64_t curves = 0;
  Matrix num, den, a, b, c, d, x0;
  if (!model) {
    if (StatusCode st = ReadMatrix(ctx, fixedArg(2), &den); st != kOk) return st;
    if (StatusCode st = ReadMatrix(ctx, fixedArg(1), &num); st != kOk) return st;
    if (num.rows >= 2 && den.rows >= 2 && num.rows != den.rows) return kIncompSize;
    if (num.cols > den.cols) return kIncompSize;
    curves = std::max(num.rows, den.rows);
    if (num.cols == 0 || den.cols == 0) curves = 0;
    if (nargout > 0 && (num.rows > 1 || den.rows > 1)) return kBadSize;
    if (curves > 0 && AnyZeroRow(den.re, den.rows, den.cols)) return kBadArg;
  } else {
    if (StatusCode st = ReadMatrix(ctx, fixedArg(1), &a); st != kOk) return st;
    if (a.rows != a.cols) return kIncompSize;
    const int32_t n = a.rows;
    if (withX0) {
      if (StatusCode st = ReadMatrix(ctx, fixedArg(7), &x0); st != kOk) return st;
      if (x0.Count() != n) return kIncompSize;
    }
    if (StatusCode st = ReadMatrix(ctx, fixedArg(4), &d); st != kOk) return st;
    if (StatusCode st = ReadMatrix(ctx, fixedArg(3), &c); st != kOk) return st;
    if (StatusCode st = ReadMatrix(ctx, fixedArg(2), &b); st != kOk) return st;
    int32_t outputs = d.rows;
    if (d.rows > 0 && d.cols != inputs) {
      if (d.cols != 1 || u.rows != 1) return kIncompSize;
      samples = u.cols;
      inputs = 1;
    }
    if (u.cols == 0) inputs = d.cols;
    if ((n > 0 && c.rows != outputs) || (outputs != 0 && c.cols != n)) {
      if (d.rows != 0) return kIncompSize;
      outputs = c.rows;
    }
    if ((n > 0 && b.cols != inputs) || (b.rows > 0 && b.rows != n)) {
      if (outputs != 0 || u.rows != 1 || b.cols != 1) return kIncompSize;
      samples = u.cols;
      inputs = 1;
    }
    // What the simulation reads: C outputs x n, B n x inputs, D outputs x inputs.
    if (n > 0 && outputs > 0 && (c.rows != outputs || c.cols != n)) return kIncompSize;
    if (n > 0 && inputs > 0 && (b.rows != n || b.cols != inputs)) return kIncompSize;
    if (d.rows > 0 && (d.rows != outputs || d.cols != inputs)) return kIncompSize;
    if (int64_t{samples} * inputs > u.Count()) return kIncompSize;
    curves = outputs;
    sys.kind = SystemKind::kStateSpace;
    sys.a = a.re;
    sys.b = b.re;
    sys.c = c.re;
    sys.d = d.rows > 0 ? d.re : nullptr;
    sys.n = n;
    sys.nu = inputs;
    sys.ny = outputs;
  }
  if (samples > INT32_MAX) return kBadSize;

  Target t;
  StyleRoom room{};
  SetUpTarget(ctx, list, capacity, used, &t, &room);
  if (list == nullptr) {
    // The scratch list takes the upper half here, the styles the lower.
    int64_t bytes = 0;
    Cell* top = nullptr;
    (void)GetFreeDataSpace(ctx, &bytes, &top);
    const int64_t doubles = bytes / 8;
    auto* free = reinterpret_cast<double*>(top);
    t.w = {free + doubles / 2, static_cast<int32_t>(std::min<int64_t>(doubles - doubles / 2, INT32_MAX)), 0, ctx};
    room = {reinterpret_cast<PlotStyle*>(free), doubles / 2};
  }
  const bool draw = nargout <= 0;
  if (draw) {
    if (StatusCode st = StartPlot(sp, &t.w); st != kOk) return st;
    t.Finish();
  }
  const auto count = static_cast<int32_t>(samples);
  // The styles, and a model's initial state, are set for each call.
  LsimRequest request{.resultCount = nargout,
                      .out = {.objectId = tail.id, .item = 1.0, .subplot = sp},
                      .system = &sys,
                      .discrete = discrete,
                      .count = count,
                      .ts = ts,
                      .times = times,
                      .inputs = u.re,
                      .optionPosition = tail.OptionPosition()};
  if (!model) {
    for (int64_t k = 0; k < curves; ++k) {
      // Picked just before its call: an earlier call's pushes may have
      // reached anything kept in the free space.
      PlotStyle style{};
      if (StatusCode st = PickStyle(tail.text, static_cast<int32_t>(k), kDefaultWord, &style); st != kOk) return st;
      const double* nr = num.re + (num.rows > 1 ? k : 0) * num.cols;
      const double* dr = den.re + (den.rows > 1 ? k : 0) * den.cols;
      const int32_t i = LeadingZeros(nr, num.cols - 1), j = LeadingZeros(dr, den.cols - 1);
      sys = LinearSystemRecord{};
      sys.kind = SystemKind::kTransferFunction;
      sys.num = const_cast<double*>(nr + i);
      sys.den = const_cast<double*>(dr + j);
      sys.numDegree = num.cols - 1 - i;
      sys.denDegree = den.cols - 1 - j;
      request.out.styles = &style;
      const StatusCode st = Generate(generator, ctx, &t.w, request, draw);
      if (st != kOk) return draw ? st : undo(st);
      t.Finish();
    }
    if (curves == 0) {
      if (StatusCode st = PushNoCurves(ctx, nargout); st != kOk) return draw ? st : undo(st);
    }
  } else {
    if (StatusCode st = PickStyles(tail.text, curves, room); st != kOk) return draw ? st : undo(st);
    request.out.styles = room.at;
    request.x0 = withX0 ? x0.re : nullptr;
    const StatusCode st = Generate(generator, ctx, &t.w, request, draw);
    if (st != kOk) return draw ? st : undo(st);
    t.Finish();
  }
  return FinishCall(ctx, nargout, fixed + above);
}

StatusCode AppendInitialResponsePlot(bool discrete, EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp,
                                     double* list, int32_t capacity, int32_t* used, ResponseGenerator generator) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  const auto arg = [nargin](int k) { return nargin - k; };
  const int dt = discrete ? 1 : 0;  // the sampling time's argument
  const bool full = nargin >= 5 + dt && IsPlainArg(ctx, arg(4 + dt));
  const int fixed = (full ? 5 : 3) + dt;
  Tail tail;
  bool hasId = false;
  if (StatusCode st = ReadTail(ctx, nargin, fixed, &tail, &hasId); st != kOk) return st;
  const int above = tail.Above();
  const auto fixedArg = [&](int k) { return above + fixed - k; };

  Matrix x0;
  if (StatusCode st = ReadMatrix(ctx, fixedArg(fixed), &x0); st != kOk) return st;
  if (x0.cols > 1) return kNonColumnVector;
  const int32_t n = x0.cols == 0 ? 0 : x0.rows;
  double ts = 0.0;
  if (discrete) {
    if (StatusCode st = GetRealScalarArg(ctx, fixedArg(fixed - 1), &ts); st != kOk) return st;
    if (!IsSamplingTime(ts)) return kBadArg;
  }
  Matrix a, b, c, d;
  int32_t outputs = -1;
  if (full) {
    if (StatusCode st = ReadMatrix(ctx, fixedArg(4), &d); st != kOk) return st;
    if (d.rows > 0) outputs = d.rows;
  }
  if (StatusCode st = ReadMatrix(ctx, fixedArg(full ? 3 : 2), &c); st != kOk) return st;
  if (outputs < 0) {
    outputs = c.rows;
  } else if (c.cols != 0 && c.rows != outputs) {
    return kIncompSize;
  }
  if (c.cols != 0 && c.cols != n) return kIncompSize;
  if (full) {
    if (StatusCode st = ReadMatrix(ctx, fixedArg(2), &b); st != kOk) return st;
    if ((b.cols != 0 && b.cols != d.cols) || (b.rows != 0 && b.rows != n)) return kIncompSize;
  }
  if (StatusCode st = ReadMatrix(ctx, fixedArg(1), &a); st != kOk) return st;
  if (a.rows != n || a.cols != n) return kIncompSize;
  // The response reads C as outputs x n.
  if (n > 0 && outputs > 0 && (c.rows != outputs || c.cols != n)) return kIncompSize;

  Target t;
  StyleRoom room{};
  SetUpTarget(ctx, list, capacity, used, &t, &room);
  if (nargout <= 0) {
    if (StatusCode st = StartPlot(sp, &t.w); st != kOk) return st;
    const int64_t length = int64_t{dt} + 2 + a.Count() + int64_t{outputs} * n + n;
    if (!HasStoreRoom(ctx, int64_t{t.w.used} + kElementHeaderDoubles + length, t.w.capacity)) return kPlotOverflow;
    double* at = AppendElement(&t.w, {discrete ? ElementCode::kDInitialSs : ElementCode::kInitialSs, tail.id, 1,
                                      kDefaultWord, 0, static_cast<int32_t>(length)});
    if (discrete) *at++ = ts;
    *at++ = n;
    *at++ = outputs;
    CopyDoubles(&at, a.re, a.Count());
    CopyDoubles(&at, c.re, int64_t{outputs} * n);
    CopyDoubles(&at, x0.re, n);
    t.Finish();
  }
  if (StatusCode st = PickStyles(tail.text, outputs, room); st != kOk) return st;
  // x' = Ax, y = Cx from x0 is the impulse response of (A, x0, C, 0): x0
  // stands in B's place as its single column.
  LinearSystemRecord sys;
  sys.kind = SystemKind::kStateSpace;
  sys.a = a.re;
  sys.b = x0.re;
  sys.c = c.re;
  sys.d = nullptr;
  sys.n = n;
  sys.nu = 1;
  sys.ny = outputs;
  const StatusCode st =
      Generate(generator, ctx, &t.w,
               ResponseRequest{.resultCount = nargout,
                               .out = {.styles = room.at, .objectId = tail.id, .item = 1.0, .subplot = sp},
                               .system = &sys,
                               .discrete = discrete,
                               .ts = ts,
                               .optionPosition = tail.OptionPosition()},
               nargout <= 0);
  t.Finish();
  if (st != kOk) return nargout <= 0 ? st : Undo(ctx, tail, hasId, false, st);
  return FinishCall(ctx, nargout, fixed + above);
}

StatusCode AppendRootsPlot(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                           int32_t* used, RootsGenerator generator) {
  double id = -1;
  PlotStyleText text;
  if (StatusCode st = ReadStyleAndId(ctx, nargin, 1, &id, &text); st != kOk) return st;
  Matrix p;
  if (StatusCode st = ReadMatrix(ctx, nargin - 1, &p); st != kOk) return st;
  if (p.rows > 0 && p.cols > 1) {
    const bool complex = p.im != nullptr;
    ListTarget t(ctx, list, capacity, used);
    if (StatusCode st = StartPlot(sp, &t.w); st != kOk) return st;
    t.Finish();
    for (int32_t r = 0; r < p.rows; ++r) {
      PlotStyle style{};
      if (StatusCode st = PickStyle(text, r, kRootsWord, &style); st != kOk) return st;
      const double* re = p.re + int64_t{r} * p.cols;
      const double* im = complex ? p.im + int64_t{r} * p.cols : nullptr;
      int32_t d0 = 0;
      while (d0 < p.cols - 1 && re[d0] == 0 && (im == nullptr || im[d0] == 0)) ++d0;
      const int32_t degree = p.cols - 1 - d0;
      const int64_t length = (int64_t{degree} + 1) * (complex ? 2 : 1) + 1;
      if (!HasStoreRoom(ctx, int64_t{t.w.used} + kElementHeaderDoubles + length, t.w.capacity)) return kPlotOverflow;
      double* at = AppendElement(&t.w, {complex ? ElementCode::kComplexRoots : ElementCode::kRealRoots, id, r + 1,
                                        style.word, PlotStyleColour(style), static_cast<int32_t>(length)});
      *at++ = degree;
      CopyDoubles(&at, re + d0, degree + 1);
      if (complex) CopyDoubles(&at, im + d0, degree + 1);
      t.Finish();
      const RootsRequest request{.out = {.styles = &style, .objectId = id, .item = r + 1.0, .subplot = sp},
                                 .re = re + d0,
                                 .im = im ? im + d0 : nullptr,
                                 .degree = degree};
      if (StatusCode st = Generate(generator, ctx, &t.w, request, true); st != kOk) return st;
      t.Finish();
    }
  }
  return DropArgsUnderResults(ctx, 0, nargin);
}
