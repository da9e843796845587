// Argument readers shared by the plot bodies and the start of an append.
#include "graphics/plotargs.h"

#include <limits>

// The getter writes rows and cols itself. re is stored only when the read succeeds.
StatusCode ReadPlotMatrix(EngineContext* ctx, int position, PlotMatrix* m) {
  double* re = nullptr;
  if (StatusCode st = GetDoubleMatrixArg(ctx, position, &m->rows, &m->cols, &re, nullptr); st != kOk) return st;
  m->re = re;
  return kOk;
}

StatusCode ReadPlotStyle(EngineContext* ctx, int position, PlotStyleText* style) {
  const char* text = nullptr;
  int64_t length = 0;
  if (StatusCode st = NarrowNameArgInPlace(ctx, position, &text, &length); st != kOk) return st;
  // No style grammar accepts a text this long; the parser's 108 says so.
  if (length > std::numeric_limits<int32_t>::max()) return kUnknownOpt;
  style->text = text;
  style->length = static_cast<int32_t>(length);
  return kOk;
}

int FirstStringArgument(EngineContext* ctx, int nargin) {
  // Position nargin - 1 - i is tested, so i = 0 is the deepest position, the one furthest from the
  // top that ReadStyleAndId reads as 0. For example, with nargin 3 and text only at position 1,
  // the result is 1.
  for (int i = 0; i < nargin; ++i)
    if (IsCharArg(ctx, nargin - 1 - i)) return i;
  return -1;
}

StatusCode ReadUnitId(EngineContext* ctx, int position, double* id) {
  int32_t m = 0, n = 0;
  double* re = nullptr;
  // Any failure of the getter, and any shape other than 1 x 1, becomes kBadArg rather than the
  // getter's own status.
  if (GetDoubleMatrixArg(ctx, position, &m, &n, &re, nullptr) != kOk || m != 1 || n != 1) return kBadArg;
  *id = re[0];
  return kOk;
}

StatusCode ReadStyleAndId(EngineContext* ctx, bool hasStyle, bool hasId, PlotStyleText* style, double* id) {
  *id = -1;
  if (hasId) {
    if (StatusCode st = GetRealScalarArg(ctx, 0, id); st != kOk) return st;
  }
  // The style sits one below the id when there is one, else on top.
  if (hasStyle) return ReadPlotStyle(ctx, hasId ? 1 : 0, style);
  return kOk;
}

StatusCode PickStyle(const PlotStyleText& style, int32_t curve, int32_t defaultWord, PlotStyle* out) {
  return PickPlotStyle(style.text, style.length, curve, defaultWord, nullptr, out);
}

StatusCode CheckPlotStyles(const PlotStyleText& style, int64_t curves) {
  int32_t count = 1;
  if (StatusCode st = CountPlotStyles(style.text, style.length, &count); st != kOk) return st;
  // Only min(count, curves) styles are picked. With 3 styles and 5 curves, k runs 0 to 2; with 0
  // curves, nothing is picked beyond the count.
  for (int32_t k = 0; k < count && k < curves; ++k) {
    PlotStyle ps{};
    if (StatusCode st = PickStyle(style, k, 0, &ps); st != kOk) return st;
  }
  return kOk;
}

StatusCode BeginPlotAppend(SubplotRecord* sp, DisplayListWriter* w, int64_t doubles) {
  // A negative request, or one larger than the whole capacity, fails before the narrowing cast to
  // int32_t.
  if (doubles < 0 || doubles > int64_t{w->capacity}) return kPlotOverflow;
  bool started = false;
  if (StatusCode st = BeginListAppend(w, static_cast<int32_t>(doubles), &started); st != kOk) return st;
  // When BeginListAppend reports a new start, the automatic limits are reset, so they come from
  // the data appended from here on.
  if (started) ResetAutoLimits(sp);
  return kOk;
}
