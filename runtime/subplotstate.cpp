// The subplot state variables: _pl (the layout, each subplot's figure,
// options, locked limits and, in a free layout, rectangle) and _3d (the
// cameras of 3-D subplots), written after every change so that undo and redo
// can put the subplots back as they were.
#include <cmath>
#include <iterator>

#include "runtime/runtime.h"

namespace {

constexpr int32_t kVarLayout = 100;
constexpr int32_t kVarCameras = 102;
constexpr int32_t kGridValues = 6;
constexpr int32_t kFreeValues = 10;
constexpr int32_t kCameraColumns = 17;
// The bits of _pl's option word and the plot option each carries.
struct StateBit {
  uint32_t word;
  int32_t bit;
  bool inverted;
};
constexpr StateBit kStateOptionBits[] = {{kStateGridX, kOptionGridX, false},
                                         {kStateGridY, kOptionGridY, false},
                                         {kStateLegend, kOptionLegend, false},
                                         {kStateLegendLeft, kOptionLegendLeft, false},
                                         {kStateLegendLower, kOptionLegendLower, false},
                                         {kStateNoFrame, kOptionFrame, true},
                                         {kStateNoLabel, kOptionLabel, true},
                                         {kStateNoMargin, kOptionMargin, true}};

uint32_t WordFrom(const StateBit* table, size_t n, int32_t bits) {
  uint32_t b = 0;
  for (size_t k = 0; k < n; ++k)
    if (((bits & table[k].bit) != 0) != table[k].inverted) b |= table[k].word;
  return b;
}

int32_t BitsFrom(const StateBit* table, size_t n, uint32_t b) {
  int32_t bits = 0;
  for (size_t k = 0; k < n; ++k)
    if (((b & table[k].word) != 0) != table[k].inverted) bits |= table[k].bit;
  return bits;
}

// The option word of _pl from a subplot's scale flags and plot options; the
// restore below reads it back bit for bit. The options as set, not as they
// apply: a subplot without a scale yet shows no frame, but takes it up with
// its first plot, also after an undo to a state stored before that plot.
double OptionWord(const SubplotRecord* s, bool selected) {
  int32_t scale = 0;
  GetScaleFlags(s, &scale);
  const int32_t p = s->plotOptions;
  uint32_t b = ScaleFormFromFlags(scale) | WordFrom(kStateOptionBits, std::size(kStateOptionBits), p);
  if (p & kOptionGridFull)
    b |= kStateGridFull;
  else if (p & kOptionGridBasic)
    b |= kStateGridBasic;
  if (selected) b |= kStateSelected;
  if (s->optionsExplicit == 0) b |= kStateOptionsUnchosen;
  if (s->scaleTypeExplicit == 0) b |= kStateScaleUnchosen;
  return b;
}

void ApplyOptionWord(SubplotRecord* s, uint32_t b) {
  SetScaleFlags(s, ScaleFlagsFromStateFlags(b), kScaleAxisTypes | kScaleEqual);
  SetPlotOptions(s, PlotOptionsFromStateFlags(b), kStatePlotOptions);
  if ((b & kStateOptionsUnchosen) != 0)
    s->optionsExplicit = 0;
  else
    MarkPlotOptionsSet(s);
  SetScaleTypeFixed(s, (b & kStateScaleUnchosen) == 0);
}

// The variable's value pushed as a real matrix; false, with nothing pushed
// left behind, when it is undefined or not one.
bool PushRealVariable(RuntimeBlock* b, int32_t instance, int32_t id, int32_t* m, int32_t* n, double** re) {
  int32_t cells = 0;
  const double* data = nullptr;
  if (ReadVariable(RuntimeVariableStore(b), instance, 0, id, &cells, &data) != kOk || cells <= 0) return false;
  EngineContext* ctx = RuntimeEngine(b);
  if (PushCopiedValue(ctx, data) != kOk) return false;
  double* im = nullptr;
  if (GetDoubleMatrixArg(ctx, 0, m, n, re, &im) == kOk && im == nullptr) return true;
  (void)DropArgsUnderResults(ctx, 0, 1);
  return false;
}

// A copy of _ppl on the stack when it holds a list.
bool PushParameterList(RuntimeBlock* b, int32_t instance) {
  int32_t cells = 0;
  const double* data = nullptr;
  if (ReadVariable(RuntimeVariableStore(b), instance, 0, kSpecialPpl, &cells, &data) != kOk || cells <= 0) return false;
  EngineContext* ctx = RuntimeEngine(b);
  if (PushCopiedValue(ctx, data) != kOk) return false;
  if (IsListOrCellArg(ctx, 0)) return true;
  (void)DropArgsUnderResults(ctx, 0, 1);
  return false;
}

// The list's elements as the parameters of subplots m - 1 down to 0; the
// list is gone from the stack afterwards, whatever failed.
StatusCode StoreParameterList(RuntimeBlock* b, int32_t instance) {
  EngineContext* ctx = RuntimeEngine(b);
  int32_t count = 0;
  if (ExplodeTopList(ctx, &count) != kOk) return DropArgsUnderResults(ctx, 0, 1);
  for (int32_t k = count - 1; k >= 0; --k) {
    // Each store takes its value, whatever it answers; the elements of the
    // subplots below it are still on the stack.
    if (StatusCode st = StoreSubplotParameter(b, instance, k); st != kOk) {
      (void)DropArgsUnderResults(ctx, 0, k);
      return st;
    }
  }
  return kOk;
}

bool IsIndex(double v, double limit) { return v >= 0 && v < limit && std::trunc(v) == v; }

// _pl as a layout this instance can take: R and C whole and at least 1, no
// more than the subplots there are, and e values for every subplot.
bool CheckLayoutValue(const double* v, int64_t count, int32_t* rows, int32_t* columns, int32_t* e) {
  if (count < 2 || !(v[0] >= 1 && v[1] >= 1) || std::trunc(v[0]) != v[0] || std::trunc(v[1]) != v[1]) return false;
  if (v[0] * v[1] > kMaxSubplots) return false;
  *rows = static_cast<int32_t>(v[0]);
  *columns = static_cast<int32_t>(v[1]);
  const int64_t n = int64_t{*rows} * *columns;
  if (count == 2 + kGridValues * n) {
    *e = kGridValues;
  } else if (count == 2 + kFreeValues * n) {
    *e = kFreeValues;
  } else {
    return false;
  }
  for (int64_t k = 0; k < n; ++k)
    if (!(std::fabs(v[2 + k * *e + 1]) < 4294967296.0)) return false;
  return true;
}

void WriteCamera(const SubplotRecord* s, double* row) {
  row[1] = s->cameraFlags;
  row[2] = s->orthographic;
  row[3] = s->automaticAspect;
  for (int i = 0; i < 3; ++i) {
    row[4 + i] = s->position[i];
    row[7 + i] = s->target[i];
    row[10 + i] = s->up[i];
    row[14 + i] = s->aspect[i];
  }
  row[13] = s->zoom;
}

void ReadCamera(SubplotRecord* s, const double* row) {
  s->cameraFlags = static_cast<uint32_t>(row[1]);
  s->orthographic = row[2] != 0 ? 1 : 0;
  s->automaticAspect = row[3] != 0 ? 1 : 0;
  for (int i = 0; i < 3; ++i) {
    s->position[i] = row[4 + i];
    s->target[i] = row[7 + i];
    s->up[i] = row[10 + i];
    s->aspect[i] = row[14 + i];
  }
  s->zoom = row[13];
  ComputeView3D(s);
}

}  // namespace

int32_t PlotOptionsFromStateFlags(uint32_t word) {
  const int32_t grid = (word & kStateGridFull)    ? kOptionGridFull
                       : (word & kStateGridBasic) ? kOptionGridBasic
                                                  : kOptionGridNone;
  return BitsFrom(kStateOptionBits, std::size(kStateOptionBits), word) | grid;
}

int32_t ScaleFlagsFromStateFlags(uint32_t word) {
  const int32_t scale = ScaleFlagsFromForm(word);
  return (scale & kScaleLogY) != 0 ? scale & ~kScaleDecibelY : scale;
}

int32_t SubplotStateFlags(const SubplotRecord* s) {
  return static_cast<int32_t>(static_cast<uint32_t>(OptionWord(s, false)));
}
void WriteSubplotCameraRow(const SubplotRecord* s, double* row) { WriteCamera(s, row); }
void ReadSubplotCameraRow(SubplotRecord* s, const double* row) { ReadCamera(s, row); }

StatusCode StoreSubplotStateVariables(RuntimeBlock* block, int32_t instance) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return kNonexistentInstance;
  EngineContext* ctx = RuntimeEngine(block);
  const int32_t n = SubplotCount(r);
  const int32_t e = r->freeLayout != 0 ? kFreeValues : kGridValues;
  double* v = nullptr;
  // Real: asking for the imaginary part would make the value complex.
  StatusCode st = PushDoubleMatrix(ctx, 1, 2 + e * n, &v, nullptr);
  if (st == kOk) {
    r = FindInstanceRecord(block, instance);
    v[0] = r->rows;
    v[1] = r->columns;
    for (int32_t k = 0; k < n; ++k) {
      const SubplotRecord* s = &r->subplots[k];
      double* at = v + 2 + int64_t{k} * e;
      at[0] = s->figureShown;
      at[1] = OptionWord(s, (r->selection >> k & 1u) != 0);
      GetLockedLimits(s, &at[2], &at[3], &at[4], &at[5]);
      if (e == kFreeValues)
        for (int i = 0; i < 4; ++i) at[6 + i] = s->subplotRect[i];
    }
    st = StoreHandlerOutput(block, instance, false, kVarLayout);
    (void)DropArgsUnderResults(ctx, 0, 1);
  }
  r = FindInstanceRecord(block, instance);
  int32_t m = 0;
  for (int32_t k = 0; k < n; ++k) m += IsSubplot3D(&r->subplots[k]) ? 1 : 0;
  StatusCode cameras = PushDoubleMatrix(ctx, m, kCameraColumns, &v, nullptr);
  if (cameras == kOk) {
    r = FindInstanceRecord(block, instance);
    // Row-major: row i is the kCameraColumns doubles from i * kCameraColumns.
    int32_t i = 0;
    for (int32_t k = 0; k < n; ++k) {
      if (!IsSubplot3D(&r->subplots[k])) continue;
      double* row = v + int64_t{i++} * kCameraColumns;
      row[0] = k;
      WriteCamera(&r->subplots[k], row);
    }
    cameras = StoreHandlerOutput(block, instance, false, kVarCameras);
    (void)DropArgsUnderResults(ctx, 0, 1);
  }
  return st != kOk ? st : cameras;
}

StatusCode RestoreSubplotStateFromVariables(RuntimeBlock* block, int32_t instance) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return kNonexistentInstance;
  EngineContext* ctx = RuntimeEngine(block);
  // The parameters are read before the figures are shown again: showing a
  // different figure stores an empty parameter for its subplot, which would
  // lose the state's own parameter.
  const bool parameters = PushParameterList(block, instance);
  StatusCode st = kOk;
  int32_t m = 0;
  int32_t n = 0;
  double* v = nullptr;
  if (PushRealVariable(block, instance, kVarLayout, &m, &n, &v)) {
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t e = 0;
    // A value that would not fit the record is left alone with the layout.
    if (CheckLayoutValue(v, int64_t{m} * n, &rows, &columns, &e)) {
      st = SetGridShape(block, instance, rows, columns);
      r = FindInstanceRecord(block, instance);
      if (st == kOk && e == kFreeValues) {
        r->rows = rows * columns;
        r->columns = 1;
        r->freeLayout = 1;
      }
      uint32_t selection = 0;
      for (int32_t k = 0; st == kOk && k < rows * columns; ++k) {
        // The value lies on the stack: a figure change pushes nothing before
        // it is read, so the doubles stay where they are.
        double* im = nullptr;
        (void)GetDoubleMatrixArg(ctx, 0, &m, &n, &v, &im);
        const double* at = v + 2 + int64_t{k} * e;
        const double figure = at[0];
        const auto word = static_cast<uint32_t>(static_cast<int64_t>(at[1]));
        double limits[4] = {at[2], at[3], at[4], at[5]};
        double rect[4] = {0, 0, 0, 0};
        if (e == kFreeValues)
          for (int i = 0; i < 4; ++i) rect[i] = at[6 + i];
        if (std::trunc(figure) == figure && std::fabs(figure) < 2147483647.0)
          st = SetSubplotFigure(block, instance, k / r->columns, k % r->columns, static_cast<int32_t>(figure), false);
        r = FindInstanceRecord(block, instance);
        SubplotRecord* s = &r->subplots[k];
        ApplyOptionWord(s, word);
        UnlockSubplotLimits(s);
        SetFixedLimits(s, limits[0], limits[1], limits[2], limits[3]);
        if ((word & kStateSelected) != 0) selection |= 1u << k;
        if (e == kFreeValues) SetSubplotPixelRect(s, rect[0], rect[1], rect[2], rect[3]);
      }
      r->selection = selection;
    }
    (void)DropArgsUnderResults(ctx, 0, 1);
  }
  r = FindInstanceRecord(block, instance);
  if (st == kOk && PushRealVariable(block, instance, kVarCameras, &m, &n, &v)) {
    bool fits = n == kCameraColumns;
    for (int32_t i = 0; fits && i < m; ++i) fits = IsIndex(v[int64_t{i} * n], kMaxSubplots);
    for (int32_t i = 0; fits && i < m; ++i) {
      const double* row = v + int64_t{i} * n;
      ReadCamera(&r->subplots[static_cast<int32_t>(row[0])], row);
    }
    (void)DropArgsUnderResults(ctx, 0, 1);
  }
  if (parameters) {
    if (st == kOk) return StoreParameterList(block, instance);
    (void)DropArgsUnderResults(ctx, 0, 1);
  }
  return st;
}

StatusCode UndoInstanceChange(RuntimeBlock** pp, int32_t instance) {
  if (StepVariableStateBack(RuntimeVariableStore(*pp), instance) != kOk) return kOk;
  // The menu states were computed from the variables the step replaced.
  if (InstanceRecord* r = FindInstanceRecord(*pp, instance); r != nullptr) r->menuStale = 1;
  (void)RestoreSubplotStateFromVariables(*pp, instance);
  // A draw handler that fails on the values stepped to is the answer.
  const StatusCode st = UpdateInstanceDisplay(pp, instance);
  return st != kOk ? st : kRepaintNeeded;
}

StatusCode RedoInstanceChange(RuntimeBlock** pp, int32_t instance) {
  if (StepVariableStateForward(RuntimeVariableStore(*pp), instance) != kOk) return kOk;
  // The menu states were computed from the variables the step replaced.
  if (InstanceRecord* r = FindInstanceRecord(*pp, instance); r != nullptr) r->menuStale = 1;
  (void)RestoreSubplotStateFromVariables(*pp, instance);
  // A draw handler that fails on the values stepped to is the answer.
  const StatusCode st = UpdateInstanceDisplay(pp, instance);
  return st != kOk ? st : kRepaintNeeded;
}

bool CanUndoInstanceChange(RuntimeBlock* block, int32_t instance) {
  return block != nullptr && HasEarlierVariableState(RuntimeVariableStore(block), instance);
}

bool CanRedoInstanceChange(RuntimeBlock* block, int32_t instance) {
  return block != nullptr && HasLaterVariableState(RuntimeVariableStore(block), instance);
}
