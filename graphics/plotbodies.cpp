// The bodies of plot, plot3, area, polar, line, line3, circle, activeregion,
// bar and barh: arguments from the value stack, elements into a display list.
// Each body works out every double it appends before it writes the first.
#include <algorithm>
#include <cmath>

#include "graphics/plotargs.h"

namespace {

// The default style word that PickStyle receives for plot, plot3, polar, line, line3 and circle
// when a style string leaves the word unset.
constexpr int32_t kDefaultWord = 8;

// Flag bits written as the first data double of a bars element; intervals mark elements that carry
// a base block after the values.
constexpr int32_t kBarHorizontal = 1;
constexpr int32_t kBarIntervals = 2;

// True only when the bits under 0xF800 equal kStyleStairs exactly, so another bit set in that
// range beside the stairs bit gives false.
bool IsStairs(int32_t word) { return (word & 0xF800) == kStyleStairs; }

// `n` is the count of data doubles that follow the header, and the colour comes from the picked
// style.
ElementHeader Header(ElementCode code, double id, int32_t item, const PlotStyle& s, int32_t n) {
  return {code, id, item, s.word, PlotStyleColour(s), n};
}

}  // namespace

// ---------------------------------------------------------------------------
// plot and plot3: each row a curve, each column a point.

StatusCode AppendCurveElements(EngineContext* ctx, int nargin, SubplotRecord* sp, bool threeD, double* list,
                               int32_t capacity, int32_t* used) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  // `s` counts arguments from the left, so the numeric arguments are the first `numeric` ones.
  const int s = FirstStringArgument(ctx, nargin);
  const int numeric = s < 0 ? nargin : s;
  // A string may only be the style, which is last, or the style followed by an id.
  if (s >= 0 && s < nargin - 2) return kWrongTypeInternal;
  // plot takes y or x and y; plot3 takes exactly x, y and z.
  if (threeD ? numeric != 3 : (numeric < 1 || numeric > 2)) return kWrongTypeInternal;
  double id = -1;
  PlotStyleText style;
  if (StatusCode st = ReadStyleAndId(ctx, s >= 0, s >= 0 && s == nargin - 2, &style, &id); st != kOk) return st;
  PlotMatrix m[3];
  // Argument i lies at stack position nargin - 1 - i, so m[0] holds the first argument.
  for (int i = 0; i < numeric; ++i)
    if (StatusCode st = ReadPlotMatrix(ctx, nargin - 1 - i, &m[i]); st != kOk) return st;
  // With a single matrix it is y, and x becomes the 1-based column number.
  const PlotMatrix* x = numeric >= 2 ? &m[0] : nullptr;
  const PlotMatrix& y = m[numeric >= 2 ? 1 : 0];
  const PlotMatrix* z = threeD ? &m[2] : nullptr;

  ListTarget t(ctx, list, capacity, used);
  bool empty = false;
  int32_t curves = 0, n = 0;
  // The curve count is the largest row count and the point count the largest column count; any
  // empty matrix makes the call append nothing.
  for (int i = 0; i < numeric; ++i) {
    empty = empty || m[i].Empty();
    curves = std::max(curves, m[i].rows);
    n = std::max(n, m[i].cols);
  }
  // Nothing is reserved or written here, yet the list is still finished and the arguments dropped,
  // so an empty plot succeeds.
  if (empty) {
    if (StatusCode st = BeginPlotAppend(sp, &t.w, 0); st != kOk) return st;
    t.Finish();
    return DropArgsUnderResults(ctx, 0, nargin);
  }
  // A matrix either matches the largest size or has a single row or column that is shared; for
  // example, x of 1x5 with y of 3x5 gives three curves on one x.
  for (int i = 0; i < numeric; ++i)
    if ((m[i].rows > 1 && m[i].rows != curves) || (m[i].cols > 1 && m[i].cols != n)) return kIncompSize;

  // Stairs change a curve's point count, so the room depends on the styles.
  int64_t room = 0;
  // Room per curve is the header, the point count and two or three coordinates per point; for
  // example, 2-D stairs with n = 4 need 7 points and so 14 coordinates.
  for (int32_t k = 0; k < curves; ++k) {
    PlotStyle ps{};
    if (StatusCode st = PickStyle(style, k, kDefaultWord, &ps); st != kOk) return st;
    const int64_t points = !threeD && IsStairs(ps.word) ? 2 * int64_t{n} - 1 : n;
    room += kElementHeaderDoubles + 1 + (threeD ? 3 : 2) * points;
  }
  // Room is reserved before anything is written, so a failure here leaves the list and the subplot
  // as they were.
  if (StatusCode st = BeginPlotAppend(sp, &t.w, room); st != kOk) return st;
  if (threeD) SetSubplot3D(sp, true);

  for (int32_t k = 0; k < curves; ++k) {
    PlotStyle ps{};
    (void)PickStyle(style, k, kDefaultWord, &ps);  // accepted above
    const bool stairs = !threeD && IsStairs(ps.word);
    const int32_t points = stairs ? 2 * n - 1 : n;
    // The item is the 1-based curve number, and the data is the count followed by the coordinate
    // blocks.
    double* d = AppendElement(&t.w, Header(threeD ? ElementCode::kCurve3 : ElementCode::kCurve, id, k + 1, ps,
                                           (threeD ? 3 : 2) * points + 1));
    // Layout: point count, then every x, then every y, then every z for plot3, each block `points`
    // long.
    d[0] = points;
    double* xs = d + 1;
    double* ys = xs + points;
    for (int32_t j = 0; j < points; ++j) {
      // Stairs go across first: x0, x1, x1, x2, ... against y0, y0, y1, y1, ...
      const int32_t xi = stairs ? (j + 1) / 2 : j;
      // The last stairs point, j = 2n - 2, gives xi = yi = n - 1, so a stairs curve ends on the
      // last data point.
      const int32_t yi = stairs ? j / 2 : j;
      xs[j] = x ? x->At(k, xi) : xi + 1.0;
      ys[j] = y.At(k, yi);
      // z needs no stairs index, since stairs are never used in 3-D.
      if (z) ys[points + j] = z->At(k, j);
    }
    // Limits take in the points as written, stairs duplicates included.
    ExtendAutoLimits(sp, xs, ys, z ? ys + points : nullptr, points);
  }
  t.Finish();
  return DropArgsUnderResults(ctx, 0, nargin);
}

// ---------------------------------------------------------------------------
// area: each column a filled polygon down to the base.

StatusCode AppendAreaElements(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                              int32_t* used) {
  const int s = FirstStringArgument(ctx, nargin);
  const int numeric = s < 0 ? nargin : s;
  // Between one and three numeric arguments; after the string only one more argument, the id, may
  // follow.
  if (numeric < 1 || numeric > 3 || (s >= 0 && nargin - s > 2)) return kBadArg;
  double id = -1;
  PlotStyleText style;
  if (StatusCode st = ReadStyleAndId(ctx, s >= 0, s >= 0 && s == nargin - 2, &style, &id); st != kOk) return st;
  const int first = nargin - 1;  // position of the first argument
  double base = 0;
  // Three numeric arguments make the third one the base height, which defaults to 0.
  if (numeric == 3) {
    if (StatusCode st = GetRealScalarArg(ctx, first - 2, &base); st != kOk) return st;
  }
  PlotMatrix x, y;
  const bool hasX = numeric >= 2;
  if (hasX) {
    if (StatusCode st = ReadPlotMatrix(ctx, first, &x); st != kOk) return st;
  }
  if (StatusCode st = ReadPlotMatrix(ctx, first - (hasX ? 1 : 0), &y); st != kOk) return st;
  // Row counts must match; an x of one column serves every area.
  if (hasX && (x.rows != y.rows || (x.cols != y.cols && x.cols != 1 && y.rows != 1))) return kIncompSize;

  const int32_t rows = y.rows;
  const int32_t areas = y.Empty() ? 0 : y.cols;
  // When stacked, each area sums y's columns up to its own, so each edge rides on the areas before
  // it; otherwise each column stands alone.
  const bool stacked = !hasX || x.cols == 1;
  if (StatusCode st = CheckPlotStyles(style, areas); st != kOk) return st;
  ListTarget t(ctx, list, capacity, used);
  if (StatusCode st = BeginPlotAppend(sp, &t.w, int64_t{areas} * (2 * (int64_t{rows} + 2) + 7)); st != kOk) return st;
  for (int32_t h = 0; h < areas; ++h) {
    PlotStyle ps{};
    (void)PickStyle(style, h, kSeriesColourCycle[h % 7], &ps);  // checked before writing
    ps.word |= kStyleFilled;
    const int32_t col = areas - 1 - h;  // the last column first: stacked areas lie under the smaller ones
    // Two extra points drop the outline to the base at both ends.
    const int32_t points = rows + 2;
    double* d = AppendElement(&t.w, Header(ElementCode::kCurve, id, col + 1, ps, 2 * points + 1));
    d[0] = points;
    double* xs = d + 1;
    double* ys = xs + points;
    // Clamping to x's last column lets a one-column x serve every area.
    const int32_t xcol = hasX ? std::min(col, x.cols - 1) : 0;
    for (int32_t i = 0; i < rows; ++i) {
      xs[i + 1] = hasX ? x.re[int64_t{i} * x.cols + xcol] : i + 1.0;
      double v = 0;
      // For example, stacked column 2 gives y[i][0] + y[i][1] + y[i][2].
      for (int32_t c = stacked ? 0 : col; c <= col; ++c) v += y.re[int64_t{i} * y.cols + c];
      ys[i + 1] = v;
    }
    // With three rows, points = 5: xs[0] repeats xs[1], xs[4] repeats xs[3], and both ends lie at
    // the base, closing the polygon.
    xs[0] = xs[1];
    xs[points - 1] = xs[rows];
    ys[0] = ys[points - 1] = base;
    ExtendAutoLimits(sp, xs, ys, nullptr, points);
  }
  t.Finish();
  return DropArgsUnderResults(ctx, 0, nargin);
}

// ---------------------------------------------------------------------------
// polar: each row a curve of (rho cos theta, rho sin theta).

StatusCode AppendPolarElements(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                               int32_t* used) {
  // At most theta, rho, a style and an id.
  if (nargin > 4) return kBadArg;
  if (StatusCode st = CheckArgTypes(ctx, nargin, "CC[Sr"); st != kOk) return st;
  double id = -1;
  PlotStyleText style;
  if (StatusCode st = ReadStyleAndId(ctx, nargin >= 3, nargin == 4, &style, &id); st != kOk) return st;
  PlotMatrix theta, rho;
  // theta is the first argument and rho the second.
  if (StatusCode st = ReadPlotMatrix(ctx, nargin - 1, &theta); st != kOk) return st;
  if (StatusCode st = ReadPlotMatrix(ctx, nargin - 2, &rho); st != kOk) return st;
  const bool empty = theta.Empty() || rho.Empty();
  // Column counts must match; a single row on either side is shared by every curve.
  if (!empty && (theta.cols != rho.cols || (theta.rows != rho.rows && theta.rows != 1 && rho.rows != 1)))
    return kIncompSize;

  // For example, theta of 1x10 with rho of 3x10 gives three curves of ten points on one theta.
  const int32_t curves = empty ? 0 : std::max(theta.rows, rho.rows);
  const int32_t n = empty ? 0 : theta.cols;
  if (StatusCode st = CheckPlotStyles(style, curves); st != kOk) return st;
  ListTarget t(ctx, list, capacity, used);
  if (StatusCode st = BeginPlotAppend(sp, &t.w, int64_t{curves} * (2 * int64_t{n} + 7)); st != kOk) return st;
  // Both axes get equal scales so circles stay round, and the subplot is marked polar; both happen
  // only after room is reserved.
  SetScaleFlags(sp, kScaleEqual, kScaleEqual);
  sp->polar = 1;
  for (int32_t k = 0; k < curves; ++k) {
    PlotStyle ps{};
    (void)PickStyle(style, k, kDefaultWord, &ps);  // checked before writing
    double* d = AppendElement(&t.w, Header(ElementCode::kCurve, id, k + 1, ps, 2 * n + 1));
    d[0] = n;
    double* xs = d + 1;
    double* ys = xs + n;
    for (int32_t i = 0; i < n; ++i) {
      // A single-row matrix always reads row 0.
      const double a = theta.re[(theta.rows > 1 ? int64_t{k} : 0) * n + i];
      const double r = rho.re[(rho.rows > 1 ? int64_t{k} : 0) * n + i];
      xs[i] = r * std::cos(a);
      ys[i] = r * std::sin(a);
    }
    ExtendAutoLimits(sp, xs, ys, nullptr, n);
  }
  t.Finish();
  return DropArgsUnderResults(ctx, 0, nargin);
}

// ---------------------------------------------------------------------------
// line and line3: straight lines given by their equations; no limits change.

StatusCode AppendLineElements(EngineContext* ctx, int nargin, SubplotRecord* sp, bool threeD, double* list,
                              int32_t capacity, int32_t* used) {
  if (nargin < 2 || nargin > 4) return kBadArg;
  double id = -1;
  int left = nargin;
  // With four arguments the id is the last one, at stack position 0, and the style comes third.
  if (nargin == 4) {
    if (StatusCode st = ReadUnitId(ctx, 0, &id); st != kOk) return st;
    left = 3;
  }
  PlotStyleText style;
  if (left == 3) {
    if (StatusCode st = ReadPlotStyle(ctx, nargin - 3, &style); st != kOk) return st;
  }
  PlotMatrix coef, cons;
  // The coefficients are the first argument and the constants the second.
  if (StatusCode st = ReadPlotMatrix(ctx, nargin - 1, &coef); st != kOk) return st;
  if (StatusCode st = ReadPlotMatrix(ctx, nargin - 2, &cons); st != kOk) return st;
  const int32_t width = threeD ? 3 : 2;
  // Constants form one column, and coefficients have two columns, or three for line3.
  if ((!cons.Empty() && cons.cols != 1) || (!coef.Empty() && coef.cols != width)) return kBadSize;
  const int32_t cr = coef.Empty() ? 0 : coef.rows;
  const int32_t kr = cons.Empty() ? 0 : cons.rows;
  if (cr != kr && cr != 1 && kr != 1) return kIncompSize;
  // Either side empty gives no lines; otherwise a single row repeats against the other side's
  // rows.
  const int32_t rows = cr == 0 || kr == 0 ? 0 : std::max(cr, kr);
  // Each 3-D line is the meeting of two planes, given by a pair of rows.
  if (threeD && rows % 2 != 0) return kBadSize;

  const int32_t lines = threeD ? rows / 2 : rows;
  // Data per line: two coefficients and a constant in 2-D; two rows of three coefficients and a
  // constant in 3-D.
  const int32_t n = threeD ? 8 : 3;
  if (StatusCode st = CheckPlotStyles(style, rows); st != kOk) return st;
  ListTarget t(ctx, list, capacity, used);
  if (StatusCode st = BeginPlotAppend(sp, &t.w, int64_t{lines} * (kElementHeaderDoubles + n)); st != kOk) return st;
  auto row = [](const PlotMatrix& a, int32_t r) { return a.re + (a.rows > 1 ? int64_t{r} * a.cols : 0); };
  for (int32_t k = 0; k < lines; ++k) {
    // A 3-D line uses the rows 2k and 2k + 1, and its style is picked by the first of them.
    const int32_t r = threeD ? 2 * k : k;
    PlotStyle ps{};
    (void)PickStyle(style, r, kDefaultWord, &ps);  // checked before writing
    double* d = AppendElement(&t.w, Header(threeD ? ElementCode::kLine3 : ElementCode::kLine, id, k + 1, ps, n));
    for (int32_t p = 0; p < (threeD ? 2 : 1); ++p) {
      const double* c = row(coef, r + p);
      // Each equation stores its coefficients and then its constant; the second plane starts width
      // + 1 doubles in.
      double* e = d + p * (width + 1);
      for (int32_t j = 0; j < width; ++j) e[j] = c[j];
      e[width] = row(cons, r + p)[0];
    }
  }
  t.Finish();
  return DropArgsUnderResults(ctx, 0, nargin);
}

// ---------------------------------------------------------------------------
// circle: centres and radii taken elementwise.

StatusCode AppendCircleElements(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                                int32_t* used) {
  if (nargin < 3 || nargin > 5) return kBadArg;
  // x, y and r to the top, where the elementwise reader looks; the style
  // and the id then lie under them.
  (void)RotateValues(ctx, nargin, 3);
  double id = -1;
  if (nargin == 5) {
    if (StatusCode st = ReadUnitId(ctx, 3, &id); st != kOk) return st;
  }
  PlotStyleText style;
  if (nargin >= 4) {
    if (StatusCode st = ReadPlotStyle(ctx, nargin - 1, &style); st != kOk) return st;
  }
  double* re[3] = {};
  uint8_t isArray[3] = {};
  ElementwiseShape shape;
  // This fills the data pointers and array flags of the three elementwise arguments and their
  // common element count.
  if (StatusCode st = CheckElementwiseArgs(ctx, 3, {.re = re, .isArray = isArray}, &shape); st != kOk) return st;
  const int64_t count = shape.count;
  // Position 0 is r, 2 is x; a scalar repeats.
  auto at = [&](int a, int64_t i) { return re[a][isArray[a] ? i : 0]; };
  int32_t styles = 1;
  if (StatusCode st = CountPlotStyles(style.text, style.length, &styles); st != kOk) return st;
  // Several styles give one element per circle, each with its own style; otherwise one element
  // holds every circle.
  const bool each = styles > 1;
  // The count is bounded by the list's capacity before any room is computed from it.
  if (count > capacity) return kPlotOverflow;
  if (StatusCode st = CheckPlotStyles(style, count); st != kOk) return st;
  // Per circle, 10 doubles for its own element; otherwise three coordinates each plus one shared
  // element's overhead; no circles reserve nothing.
  const int64_t room = count == 0 ? 0 : each ? 10 * count : 3 * count + 7;
  ListTarget t(ctx, list, capacity, used);
  if (StatusCode st = BeginPlotAppend(sp, &t.w, room); st != kOk) return st;
  PlotStyle ps{};
  double* d = nullptr;
  if (count > 0 && !each) {
    (void)PickStyle(style, 0, kDefaultWord, &ps);  // checked before writing
    // Item -1 marks the shared element, which holds the count, then every x, then every y, then
    // every r.
    d = AppendElement(&t.w, Header(ElementCode::kCircles, id, -1, ps, static_cast<int32_t>(3 * count + 1)));
    d[0] = static_cast<double>(count);
  }
  for (int64_t i = 0; i < count; ++i) {
    const double x = at(2, i), y = at(1, i), r = at(0, i);
    if (each) {
      (void)PickStyle(style, static_cast<int32_t>(i), kDefaultWord, &ps);  // checked before writing
      // A single-circle element has a count of 1, then x, y and r, and its item is the 1-based
      // circle number.
      double* e = AppendElement(&t.w, Header(ElementCode::kCircles, id, static_cast<int32_t>(i + 1), ps, 4));
      e[0] = 1;
      e[1] = x;
      e[2] = y;
      e[3] = r;
    } else {
      d[1 + i] = x;
      d[1 + count + i] = y;
      d[1 + 2 * count + i] = r;
    }
    // Limits take the bounding box: x = 1, y = 2, r = 0.5 adds x from 0.5 to 1.5 and y from 1.5 to
    // 2.5.
    const double bx[2] = {x - r, x + r};
    const double by[2] = {y - r, y + r};
    ExtendAutoLimits(sp, bx, by, nullptr, 2);
  }
  t.Finish();
  return DropArgsUnderResults(ctx, 0, nargin);
}

// ---------------------------------------------------------------------------
// activeregion: a polygon the hit test reports and nothing draws.

StatusCode AppendActiveRegionElements(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                                      int32_t* used) {
  // Four arguments get a distinct error: the rectangle form needs five.
  if (nargin == 4) return kTooFewArgin;
  // Three arguments are x, y and id; five are four scalars and id.
  if (nargin != 3 && nargin != 5) return kIllegal;
  double id = -1;
  // The id stays on the stack: a call short of room runs again as it came.
  if (StatusCode st = GetRealScalarArg(ctx, 0, &id); st != kOk) return st;
  const int left = nargin - 1;
  // An active region has no style, so its header gets the word and colour of an empty style.
  const PlotStyle none{};
  ListTarget t(ctx, list, capacity, used);
  if (left == 2) {
    int32_t dims[kMaxDims];
    int ndims = 0;
    int64_t nx = 0, ny = 0;
    double* xv = nullptr;
    double* yv = nullptr;
    // x is the first argument and y the second; only their element counts are compared, not their
    // shapes.
    if (StatusCode st = GetDoubleArrayArg(ctx, 2, &ndims, dims, &nx, &xv, nullptr); st != kOk) return st;
    if (StatusCode st = GetDoubleArrayArg(ctx, 1, &ndims, dims, &ny, &yv, nullptr); st != kOk) return st;
    if (nx != ny) return kIncompSize;
    if (nx > capacity) return kPlotOverflow;
    if (StatusCode st = BeginPlotAppend(sp, &t.w, 2 * nx + 7); st != kOk) return st;
    double* d = AppendElement(&t.w, Header(ElementCode::kActiveRegion, id, -1, none, static_cast<int32_t>(2 * nx + 1)));
    d[0] = static_cast<double>(nx);
    // Layout: count, then every x, then every y; neither branch extends the limits.
    std::copy(xv, xv + nx, d + 1);
    std::copy(yv, yv + nx, d + 1 + nx);
  } else {
    double v[4] = {};
    for (int i = 0; i < 4; ++i)
      if (StatusCode st = GetRealScalarArg(ctx, 4 - i, &v[i]); st != kOk) return st;
    if (StatusCode st = BeginPlotAppend(sp, &t.w, 15); st != kOk) return st;
    double* d = AppendElement(&t.w, Header(ElementCode::kActiveRegion, id, -1, none, 9));
    // Corners (v0,v2), (v1,v2), (v1,v3), (v0,v3): the first two arguments span x and the last two
    // span y.
    const double rect[9] = {4, v[0], v[1], v[1], v[0], v[2], v[2], v[3], v[3]};
    std::copy(rect, rect + 9, d);
  }
  t.Finish();
  return DropArgsUnderResults(ctx, 0, nargin);
}

// ---------------------------------------------------------------------------
// bar and barh: each row a series, each column a bar position.

namespace {

// The unit of bar widths: the step from the first finite position to the
// next, per column between them, so that a bar left out at a position that
// is no number neither widens the others nor makes them no number; 1 with
// fewer than two finite positions.
double BarUnit(const double* pos, int32_t n) {
  int32_t first = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (!std::isfinite(pos[i])) continue;
    // For example, positions {1, NaN, 5} give (5 - 1) / 2 = 2.
    if (first >= 0) return (pos[i] - pos[first]) / (i - first);
    first = i;
  }
  return 1.0;
}

}  // namespace

StatusCode AppendBarElements(EngineContext* ctx, int nargin, SubplotRecord* sp, bool horizontal, double* list,
                             int32_t capacity, int32_t* used) {
  const int s = FirstStringArgument(ctx, nargin);
  const int numeric = s < 0 ? nargin : s;
  if (numeric < 1 || numeric > 3) return kBadArg;
  // After the kind: nothing, a style, or a style and an id.
  const int after = s < 0 ? 0 : nargin - s - 1;
  // The argument just after the kind must be text, the style; with two after it, the last, the id,
  // must not be text.
  if (after > 2 || (after >= 1 && !IsCharArg(ctx, nargin - s - 2)) || (after == 2 && IsCharArg(ctx, 0))) return kBadArg;
  double id = -1;
  PlotStyleText style;
  if (StatusCode st = ReadStyleAndId(ctx, after >= 1, after == 2, &style, &id); st != kOk) return st;
  enum Kind { kGrouped, kIntervals, kStacked } kind = kGrouped;
  if (s >= 0) {
    PlotStyleText k;
    if (StatusCode st = ReadPlotStyle(ctx, nargin - 1 - s, &k); st != kOk) return st;
    // Only the first letter counts, in either case; an empty kind string means grouped.
    const char c = k.length > 0 ? k.text[0] : 'g';
    if (c == 'i' || c == 'I') {
      kind = kIntervals;
    } else if (c == 's' || c == 'S') {
      kind = kStacked;
    } else if (c != 'g' && c != 'G') {
      return kUnknownOpt;
    }
  }
  const int first = nargin - 1;
  PlotMatrix x, y;
  const bool hasX = numeric >= 2;
  if (hasX) {
    if (StatusCode st = ReadPlotMatrix(ctx, first, &x); st != kOk) return st;
  }
  if (StatusCode st = ReadPlotMatrix(ctx, first - (hasX ? 1 : 0), &y); st != kOk) return st;
  double barWidth = 0.8, groupWidth = 0.8;
  if (numeric == 3) {
    PlotMatrix w;
    if (StatusCode st = ReadPlotMatrix(ctx, first - 2, &w); st != kOk) return st;
    // The width argument holds the bar width and optionally the group width, both as fractions of
    // the unit.
    if (w.Count() != 1 && w.Count() != 2) return kBadSize;
    barWidth = w.re[0];
    if (w.Count() == 2) groupWidth = w.re[1];
  }
  // An empty x counts as no positions, so bars sit at 1, 2, 3 and so on.
  const bool positioned = hasX && !x.Empty();
  if (positioned && x.cols != y.cols) return kIncompSize;
  // Interval rows come in pairs: row 2k is the base and row 2k + 1 is the value.
  if (kind == kIntervals && y.rows % 2 != 0) return kBadSize;

  const int32_t n = y.Empty() ? 0 : y.cols;
  const int32_t series = n == 0 ? 0 : kind == kIntervals ? y.rows / 2 : y.rows;
  // Doubles per bar: position and value, plus a base for intervals.
  const int64_t perBar = kind == kIntervals ? 3 : 2;
  if (StatusCode st = CheckPlotStyles(style, series); st != kOk) return st;
  ListTarget t(ctx, list, capacity, used);
  if (StatusCode st = BeginPlotAppend(sp, &t.w, int64_t{series} * (9 + perBar * n)); st != kOk) return st;

  // Grouped series sit side by side within the group width.
  const double u = positioned ? BarUnit(x.re, x.cols) : 1.0;
  const bool grouped = kind == kGrouped && series >= 2;
  // With u = 1, group width 0.8, bar width 0.8 and three series: step = 0.8 / 2.8 ≈ 0.286 and
  // width ≈ 0.229, so two steps plus one bar fill 0.8.
  const double step = grouped ? u * groupWidth / (barWidth + series - 1) : 0.0;
  const double width = grouped ? barWidth * step : barWidth * u;
  const int32_t flags = (horizontal ? kBarHorizontal : 0) | (kind == kIntervals ? kBarIntervals : 0);
  for (int32_t j = 0; j < series; ++j) {
    // Stacked series go in from the last, so the smaller sums lie on top.
    const int32_t k = kind == kStacked ? series - 1 - j : j;
    PlotStyle ps{};
    (void)PickStyle(style, k, kSeriesColourCycle[k % 7] | kStyleFilled, &ps);  // checked before writing
    const int32_t valueRow = kind == kIntervals ? 2 * k + 1 : k;
    // The item is the 1-based number of the series' first row: the base row 2k + 1 for intervals,
    // k + 1 otherwise.
    const int32_t item = kind == kIntervals ? 2 * k + 1 : k + 1;
    double* d = AppendElement(&t.w, Header(ElementCode::kBars, id, item, ps, static_cast<int32_t>(3 + perBar * n)));
    // Layout: flags, width, bar count, then the positions, the values, and for intervals the
    // bases.
    d[0] = flags;
    d[1] = width;
    d[2] = n;
    double* pos = d + 3;
    double* val = pos + n;
    double* bases = val + n;
    // Continuing the example, k = 0, 1 and 2 give offsets of about -0.286, 0 and 0.286, which
    // centres the group on each position.
    const double offset = grouped ? width / 2 - groupWidth * u / 2 + k * step : 0.0;
    // The x row is clamped to the last row so a one-row x serves every series; intervals use the
    // base row's x.
    const int32_t xrow = positioned ? std::min(kind == kIntervals ? 2 * k : k, x.rows - 1) : 0;
    for (int32_t i = 0; i < n; ++i) {
      pos[i] = (positioned ? x.re[int64_t{xrow} * x.cols + i] : i + 1.0) + offset;
      double v = y.re[int64_t{valueRow} * n + i];
      if (kind == kStacked)
        for (int32_t r = 0; r < k; ++r) v += y.re[int64_t{r} * n + i];
      val[i] = v;
      if (kind == kIntervals) bases[i] = y.re[int64_t{2 * k} * n + i];
      // The bar's corners: its ends along the position axis, its value and base.
      const double base = kind == kIntervals ? bases[i] : 0.0;
      const double along[4] = {pos[i] - width / 2, pos[i] + width / 2, pos[i] - width / 2, pos[i] + width / 2};
      const double across[4] = {v, v, base, base};
      // Horizontal bars swap the axes: values run along x and positions along y.
      ExtendAutoLimits(sp, horizontal ? across : along, horizontal ? along : across, nullptr, 4);
    }
  }
  t.Finish();
  return DropArgsUnderResults(ctx, 0, nargin);
}
