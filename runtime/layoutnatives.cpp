// The layout natives an application calls from its handlers: subplots reads
// and sets the grid as a text of figure titles, a tab between columns and a
// line break between rows; the others read and set the subplots' properties,
// a free layout's rectangles and springs, the layout box and the parameters.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

#include "runtime/nativesinternal.h"
#include "runtime/runtime.h"

namespace {

// The titles of the figures the grid shows, pushed as one text; a subplot
// without one leaves its place empty. 3 when the text comes within 10 bytes
// of the end of the engine's text buffer.
StatusCode PushLayoutText(EngineContext* ctx, RuntimeBlock* b, int32_t instance) {
  const InstanceRecord* r = FindInstanceRecord(b, instance);
  int64_t size = -1;
  char* buffer = nullptr;
  if (StatusCode st = ReserveEncodedTextBuffer(ctx, &size, &buffer); st != kOk) return st;
  int64_t used = 0;
  const auto put = [&](const char* text, int64_t length) {
    if (used + length + 10 > size) return false;
    std::memcpy(buffer + used, text, static_cast<size_t>(length));
    used += length;
    return true;
  };
  bool fits = true;
  for (int32_t row = 0; fits && row < r->rows; ++row) {
    if (row > 0) fits = put("\n", 1);
    for (int32_t column = 0; fits && column < r->columns; ++column) {
      if (column > 0) fits = put("\t", 1);
      const char* title = nullptr;
      int32_t length = 0;
      if (fits && GetSubplotFigureTitle(b, instance, row, column, &title, &length)) fits = put(title, length);
    }
  }
  if (!fits) return kDataStackFull;
  return FinishCharsetTextBuffer(ctx, used);
}

// Shows in each place of the text the first figure of that title ("???" when
// none has it); the grid takes the text's shape.
StatusCode SetLayoutFromText(RuntimeBlock* b, int32_t instance, const char* text, int64_t length) {
  int32_t rows = 1, columns = 1, tabs = 0;
  for (int64_t i = 0; i < length; ++i) {
    if (text[i] == '\t') {
      columns = std::max(columns, ++tabs + 1);
    } else if (text[i] == '\n' || text[i] == '\r') {
      ++rows;
      tabs = 0;
    }
  }
  int32_t head = 0;
  if (FindInstanceCodeBlock(b, instance, &head) != kOk) return kBadContext;
  ClearAllSubplotFigures(b, instance);
  if (StatusCode st = SetGridShape(b, instance, rows, columns); st != kOk) return st;
  const InstanceRecord* r = FindInstanceRecord(b, instance);
  int32_t row = 0, column = 0;
  for (int64_t i = 0; i < length;) {
    if (text[i] == '\t' || text[i] == '\n' || text[i] == '\r') {
      if (text[i] == '\t') {
        ++column;
      } else {
        ++row;
        column = 0;
      }
      ++i;
      if (row < r->rows && column < r->columns) {
        if (StatusCode st = SetSubplotFigure(b, instance, row, column, kFigureNone, false); st != kOk) return st;
      }
      continue;
    }
    int64_t end = i;
    while (end < length && text[end] != '\t' && text[end] != '\n' && text[end] != '\r') ++end;
    const std::string_view name(text + i, size_t(end - i));
    int32_t figure = kFigureMissing, position = -1;
    const char* title = nullptr;
    int32_t titleLength = 0;
    while (EnumerateMenuEntries(b, instance, 'f', &position, &title, &titleLength, nullptr, nullptr) == kOk) {
      if (std::string_view(title, size_t(titleLength)) == name) {
        figure = position;
        break;
      }
    }
    // A shape cut down to the instance's maximum has no place for the rest.
    if (row < r->rows && column < r->columns) {
      if (StatusCode st = SetSubplotFigure(b, instance, row, column, figure, false); st != kOk) return st;
    }
    i = end;
  }
  return kOk;
}

// The layout is changed already: where the block grows in place, state
// variables short of room grow it and are stored again.
StatusCode StoreStateGrowing(RuntimeBlock* b, int32_t instance) {
  StatusCode st = StoreSubplotStateVariables(b, instance);
  while (IsGrowAndRetryStatus(st) && GrowInPlaceForRetry(b, st)) st = StoreSubplotStateVariables(b, instance);
  return st;
}

}  // namespace

StatusCode SubplotsNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  auto* call = static_cast<CallContextRecord*>(userData);
  RuntimeBlock* b = call != nullptr ? call->block : nullptr;
  const InstanceRecord* r = b != nullptr ? FindInstanceRecord(b, call->instance) : nullptr;
  if (r == nullptr) return kBadContext;
  if (nargin > 0) {
    uint8_t* bytes = nullptr;
    int64_t length = 0;
    if (StatusCode st = EncodeCharArgInPlace(ctx, 0, false, &bytes, &length); st != kOk) return st;
    StatusCode st = SetLayoutFromText(b, call->instance, reinterpret_cast<const char*>(bytes), length);
    if (st == kOk) st = StoreStateGrowing(b, call->instance);
    if (st != kOk) return st;
    if (StatusCode drop = DropArgsUnderResults(ctx, 0, 1); drop != kOk) return drop;
    call->statusFlags |= kCallListChanged | kCallRedrawRequested;
    if (nargout <= 0) return nargout < 0 ? PushVoidValue(ctx) : kOk;
  } else if (nargout == 0) {
    return kOk;
  }
  return PushLayoutText(ctx, b, call->instance);
}

namespace {

constexpr int32_t kPropertyColumns = 5;
constexpr int32_t kCameraColumns = 17;
constexpr double kFixedSprings[6] = {1, 1, 0, 1, 1, 0};

// The running handler's instance, through its call context.
InstanceRecord* Running(void* userData, CallContextRecord** call) {
  auto* c = static_cast<CallContextRecord*>(userData);
  *call = c;
  return c != nullptr && c->block != nullptr ? FindInstanceRecord(c->block, c->instance) : nullptr;
}

// The character cell of the block's device, the unit of positions and sizes.
void CellSize(const RuntimeBlock* b, double* width, double* height, bool* yUp) {
  *width = b->device != nullptr && b->device->cellWidth > 0 ? b->device->cellWidth : 8.0;
  *height = b->device != nullptr && b->device->cellHeight > 0 ? b->device->cellHeight : 8.0;
  *yUp = b->device != nullptr && b->device->yUp != 0;
}

// A real matrix argument: kBadSize unless it is empty or has the columns and one
// row per subplot; *empty for [] (nothing to change).
StatusCode ReadLayoutMatrix(EngineContext* ctx, int position, int32_t rows, int32_t columns, double** values,
                            bool* empty) {
  int32_t m = 0, n = 0;
  double* im = nullptr;
  if (StatusCode st = GetDoubleMatrixArg(ctx, position, &m, &n, values, &im); st != kOk) return ReportedStatus(st);
  *empty = int64_t{m} * n == 0;
  if (*empty) return kOk;
  return n == columns && m == rows ? kOk : kBadSize;
}

// The layout changed by a native: mirrored in the state variables, the list
// and the figure to be redrawn, the arguments gone. A statement gets the
// void value; a call with outputs goes on to read the new layout as they do
// without arguments.
StatusCode LayoutChanged(EngineContext* ctx, CallContextRecord* call, int nargin, int nargout) {
  if (StatusCode st = StoreStateGrowing(call->block, call->instance); st != kOk) return st;
  call->statusFlags |= kCallListChanged | kCallRedrawRequested;
  (void)DropArgsUnderResults(ctx, 0, nargin);
  return nargout < 0 ? PushVoidValue(ctx) : kOk;
}

// A layout a hundred thousand pixels across lies past any window or page;
// the bound keeps what the springs and margins make of it finite. A NaN
// fails it too.
constexpr double kMaxLayoutPixels = 1e5;
bool IsLayoutPixels(double v) { return std::fabs(v) <= kMaxLayoutPixels; }

// Every subplot kept where it is, in a free layout of its own rectangles.
void MakeFreeLayout(InstanceRecord* r, bool fixedSprings) {
  if (r->freeLayout != 0) return;
  const int32_t n = SubplotCount(r);
  r->rows = n;
  r->columns = 1;
  r->freeLayout = 1;
  if (fixedSprings)
    for (int32_t k = 0; k < n; ++k) std::copy(std::begin(kFixedSprings), std::end(kFixedSprings), r->springs[k]);
}

// The subplot's flags as the property matrix gives them: the state
// variable's word without the equal-scales and selection bits, and without
// what it keeps of whether the options were chosen.
double PropertyFlags(const SubplotRecord* s) {
  return static_cast<double>(static_cast<uint32_t>(SubplotStateFlags(s)) &
                             ~(kStateEqual | kStateSelected | kStateOptionsUnchosen | kStateScaleUnchosen));
}

void ApplyPropertyFlags(SubplotRecord* s, uint32_t f) {
  // The user's choice: later scale commands keep their hands off these bits.
  SetScaleTypeFixed(s, false);
  SetScaleFlags(s, ScaleFlagsFromStateFlags(f), kScaleAxisTypes);
  SetScaleTypeFixed(s, true);
  // The margin stays as it is: the property matrix does not set it.
  SetPlotOptions(s, PlotOptionsFromStateFlags(f), kStatePlotOptions & ~kOptionMargin);
  MarkPlotOptionsSet(s);
}

}  // namespace

StatusCode SubplotpropsNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  CallContextRecord* call = nullptr;
  InstanceRecord* r = Running(userData, &call);
  if (r == nullptr) return kBadContext;
  const int32_t count = SubplotCount(r);
  if (nargin > 0) {
    double* p = nullptr;
    bool empty = false;
    if (StatusCode st = ReadLayoutMatrix(ctx, nargin - 1, count, kPropertyColumns, &p, &empty); st != kOk) return st;
    for (int32_t k = 0; !empty && k < count; ++k) {
      const double* row = p + int64_t{k} * kPropertyColumns;
      SubplotRecord* s = &r->subplots[k];
      ApplyPropertyFlags(s, static_cast<uint32_t>(TruncateToInt64(row[0])));
      SetFixedLimits(s, row[1], row[2], row[3], row[4]);
    }
    if (nargin > 1) {
      int32_t m = 0, n = 0;
      double* v = nullptr;
      double* im = nullptr;
      if (StatusCode st = GetDoubleMatrixArg(ctx, 0, &m, &n, &v, &im); st != kOk) return ReportedStatus(st);
      if (int64_t{m} * n != 0 && n != kCameraColumns) return kBadSize;
      for (int32_t i = 0; i < m && n == kCameraColumns; ++i) {
        const double* row = v + int64_t{i} * kCameraColumns;
        if (!(row[0] >= 0 && row[0] < count)) return kIndexOutOfRange;
        ReadSubplotCameraRow(&r->subplots[static_cast<int32_t>(row[0])], row);
      }
    }
    if (StatusCode st = LayoutChanged(ctx, call, nargin, nargout); st != kOk || nargout <= 0) return st;
  } else if (nargout == 0) {
    return kOk;
  }
  r = FindInstanceRecord(call->block, call->instance);
  double* v = nullptr;
  if (nargout >= 2) {
    int32_t m = 0;
    for (int32_t k = 0; k < count; ++k) m += IsSubplot3D(&r->subplots[k]) ? 1 : 0;
    if (StatusCode st = PushDoubleMatrix(ctx, m, kCameraColumns, &v, nullptr); st != kOk) return st;
    r = FindInstanceRecord(call->block, call->instance);
    for (int32_t k = 0, i = 0; k < count; ++k) {
      if (!IsSubplot3D(&r->subplots[k])) continue;
      double* row = v + int64_t{i++} * kCameraColumns;
      row[0] = k;
      WriteSubplotCameraRow(&r->subplots[k], row);
    }
  }
  if (StatusCode st = PushDoubleMatrix(ctx, count, kPropertyColumns, &v, nullptr); st != kOk) {
    if (nargout >= 2) (void)DropArgsUnderResults(ctx, 0, 1);
    return st;
  }
  r = FindInstanceRecord(call->block, call->instance);
  for (int32_t k = 0; k < count; ++k) {
    const SubplotRecord* s = &r->subplots[k];
    double* row = v + int64_t{k} * kPropertyColumns;
    row[0] = PropertyFlags(s);
    GetLockedLimits(s, &row[1], &row[2], &row[3], &row[4]);
  }
  return kOk;
}

StatusCode SubplotposNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  CallContextRecord* call = nullptr;
  InstanceRecord* r = Running(userData, &call);
  if (r == nullptr) return kBadContext;
  double cw = 0, ch = 0;
  bool yUp = false;
  CellSize(call->block, &cw, &ch, &yUp);
  const int32_t count = SubplotCount(r);
  const double left = r->box[0], top = r->box[2];
  if (nargin > 0) {
    double* p = nullptr;
    bool empty = false;
    if (StatusCode st = ReadLayoutMatrix(ctx, 0, count, 4, &p, &empty); st != kOk) return st;
    if (!empty) {
      // Every rectangle is checked before the first changes.
      for (int32_t k = 0; k < 4 * count; ++k)
        if (!IsLayoutPixels(p[k] * (k % 4 < 2 ? cw : ch))) return kBadArg;
      const double down = yUp ? -ch : ch;
      for (int32_t k = 0; k < count; ++k) {
        const double* row = p + int64_t{k} * 4;
        SetSubplotPixelRect(&r->subplots[k], left + row[0] * cw, left + row[1] * cw, top + row[2] * down,
                            top + row[3] * down);
      }
      MakeFreeLayout(r, true);
    }
    if (StatusCode st = LayoutChanged(ctx, call, nargin, nargout); st != kOk || nargout <= 0) return st;
    r = FindInstanceRecord(call->block, call->instance);
  } else if (nargout == 0) {
    return kOk;
  }
  if (!QueryFreeLayoutMode(call->block, call->instance, nullptr, nullptr)) return PushEmptyMatrix(ctx);
  double* v = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, count, 4, &v, nullptr); st != kOk) return st;
  r = FindInstanceRecord(call->block, call->instance);
  for (int32_t k = 0; k < count; ++k) {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    GetSubplotPixelRect(&r->subplots[k], &x0, &x1, &y0, &y1);
    double* row = v + int64_t{k} * 4;
    row[0] = (x0 - left) / cw;
    row[1] = (x1 - left) / cw;
    row[2] = (yUp ? top - y0 : y0 - top) / ch;
    row[3] = (yUp ? top - y1 : y1 - top) / ch;
  }
  return kOk;
}

StatusCode SubplotsizeNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  CallContextRecord* call = nullptr;
  InstanceRecord* r = Running(userData, &call);
  if (r == nullptr) return kBadContext;
  double cw = 0, ch = 0;
  bool yUp = false;
  CellSize(call->block, &cw, &ch, &yUp);
  if (nargin > 0) {
    if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
    double w = 0, h = 0;
    bool change = true;
    if (nargin == 1) {
      int32_t m = 0, n = 0;
      double* v = nullptr;
      double* im = nullptr;
      if (StatusCode st = GetDoubleMatrixArg(ctx, 0, &m, &n, &v, &im); st != kOk) return ReportedStatus(st);
      change = int64_t{m} * n != 0;
      if (change && int64_t{m} * n != 2) return kBadSize;
      if (change) {
        w = v[0] * cw;
        h = v[1] * ch;
      }
    } else {
      if (StatusCode st = GetRealScalarArg(ctx, 1, &w); st != kOk) return ReportedStatus(st);
      if (StatusCode st = GetRealScalarArg(ctx, 0, &h); st != kOk) return ReportedStatus(st);
    }
    if (change) {
      if (!(w > 0 && h > 0 && IsLayoutPixels(w) && IsLayoutPixels(h))) return kBadArg;
      double old[4];
      std::copy(std::begin(r->box), std::end(r->box), old);
      r->box[1] = r->box[0] + w;
      r->box[3] = yUp ? r->box[2] - h : r->box[2] + h;
      ResizeFreeLayout(r, old, yUp);
      ApplyLayoutToSubplots(r);
    }
    if (StatusCode st = LayoutChanged(ctx, call, nargin, nargout); st != kOk || nargout <= 0) return st;
    r = FindInstanceRecord(call->block, call->instance);
  } else if (nargout == 0) {
    return kOk;
  }
  const double width = r->box[1] - r->box[0];
  const double height = std::fabs(r->box[3] - r->box[2]);
  if (nargout >= 2) {
    // The first output is the top value.
    if (StatusCode st = PushRealScalar(ctx, height); st != kOk) return st;
    if (StatusCode st = PushRealScalar(ctx, width); st != kOk) {
      (void)DropArgsUnderResults(ctx, 0, 1);
      return st;
    }
    return kOk;
  }
  double* v = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, 1, 2, &v, nullptr); st != kOk) return st;
  // In cells as they were set, so that setting what was read changes nothing.
  v[0] = width / cw;
  v[1] = height / ch;
  return kOk;
}

StatusCode SubplotspringNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  CallContextRecord* call = nullptr;
  InstanceRecord* r = Running(userData, &call);
  if (r == nullptr) return kBadContext;
  const int32_t count = SubplotCount(r);
  if (nargin > 0) {
    double* p = nullptr;
    bool empty = false;
    if (StatusCode st = ReadLayoutMatrix(ctx, 0, count, 6, &p, &empty); st != kOk) return st;
    if (!empty) {
      MakeFreeLayout(r, false);
      for (int32_t k = 0; k < count; ++k) {
        const double* row = p + int64_t{k} * 6;
        for (int g = 0; g < 6; g += 3) {
          double s[3];
          // Below 0 and NaN give 0.
          for (int i = 0; i < 3; ++i) s[i] = row[g + i] > 0 ? std::min(row[g + i], 1.0) : 0.0;
          if (s[0] == 0 && s[1] == 0) {
            s[0] = 0.5, s[1] = 0.5, s[2] = 1;
          } else if (s[1] == 0 && s[2] == 0) {
            s[0] = 1, s[1] = 0.5, s[2] = 0.5;
          } else if (s[0] == 0 && s[2] == 0) {
            s[0] = 0.5, s[1] = 1, s[2] = 0.5;
          } else if (s[0] == 1 && s[1] == 1 && s[2] == 1) {
            s[2] = 0;
          }
          std::copy(s, s + 3, r->springs[k] + g);
        }
      }
    }
    if (StatusCode st = LayoutChanged(ctx, call, nargin, nargout); st != kOk || nargout <= 0) return st;
    r = FindInstanceRecord(call->block, call->instance);
  } else if (nargout == 0) {
    return kOk;
  }
  if (!QueryFreeLayoutMode(call->block, call->instance, nullptr, nullptr)) return PushEmptyMatrix(ctx);
  double* v = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, count, 6, &v, nullptr); st != kOk) return st;
  r = FindInstanceRecord(call->block, call->instance);
  for (int32_t k = 0; k < count; ++k) std::copy(r->springs[k], r->springs[k] + 6, v + int64_t{k} * 6);
  return kOk;
}

StatusCode SubplotparamNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  CallContextRecord* call = nullptr;
  InstanceRecord* r = Running(userData, &call);
  if (r == nullptr) return kBadContext;
  RuntimeBlock* b = call->block;
  const int32_t count = SubplotCount(r);
  if (nargin > 0) {
    // The argument is the output too: a copy of it is stored.
    if (nargout > 0)
      if (StatusCode st = DuplicateValues(ctx, 0, 1); st != kOk) return st;
    call->statusFlags |= kCallListChanged | kCallRedrawRequested;
    if (!IsListOrCellArg(ctx, 0)) {
      (void)DropArgsUnderResults(ctx, 0, 1);
    } else {
      int32_t n = 0;
      if (StatusCode st = ExplodeTopList(ctx, &n); st != kOk) return ReportedStatus(st);
      for (int32_t k = n - 1; k >= 0; --k) {
        // Each store takes its value, whatever it answers.
        if (StatusCode st = StoreSubplotParameter(b, call->instance, k); st != kOk) {
          (void)DropArgsUnderResults(ctx, 0, k);
          return st;
        }
      }
    }
    return nargout < 0 ? PushVoidValue(ctx) : kOk;
  }
  if (nargout == 0) return kOk;
  for (int32_t k = 0; k < count; ++k) {
    if (StatusCode st = PushSubplotParameter(b, call->instance, k, false); st != kOk) {
      (void)DropArgsUnderResults(ctx, 0, k);
      return st;
    }
  }
  return MakeListFromValues(ctx, count, false, nullptr, 0);
}
