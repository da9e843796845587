// The bodies of image, pcolor, colormap and quiver: raster planes, coloured
// grids, the list's one colour map and arrow fields. Like the curve bodies
// each counts every double it appends and checks the room before writing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/values/room.h"
#include "graphics/plotargs.h"

namespace {

constexpr int32_t kDefaultWord = 8;

// ---------------------------------------------------------------------------
// Image planes.

// A real level 0..1 as a byte: trunc(v * 255.9), clamped to 0..255 so that a
// value a rounding step beyond the range keeps its end's colour rather than
// wrapping to the other end; a value that is no number gives 0.
uint8_t LevelByte(double v) {
  const double t = std::trunc(v * 255.9);
  if (std::isnan(t)) return 0;
  return static_cast<uint8_t>(std::clamp(t, 0.0, 255.0));
}

// One plane source: doubles, singles, or bytes (uint8 or logical).
struct PlaneData {
  enum Kind { kDouble, kSingle, kByte } kind = kDouble;
  bool logical = false;
  int ndims = 0;
  int32_t dims[kMaxDims] = {};
  int64_t count = 0;
  const void* data = nullptr;

  uint8_t Byte(int64_t i) const {
    switch (kind) {
      case kDouble:
        return LevelByte(static_cast<const double*>(data)[i]);
      case kSingle:
        return LevelByte(static_cast<const float*>(data)[i]);
      case kByte: {
        const uint8_t b = static_cast<const uint8_t*>(data)[i];
        return logical ? (b != 0 ? 255 : 0) : b;
      }
    }
    return 0;
  }
};

// kWrongTypeInternal for anything but a real double or single array, a uint8 array or a
// logical array.
StatusCode ReadPlane(EngineContext* ctx, int position, PlaneData* p) {
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleArrayArg(ctx, position, &p->ndims, p->dims, &p->count, &re, &im) == kOk) {
    p->kind = PlaneData::kDouble;
    p->data = re;
    return kOk;
  }
  float* fre = nullptr;
  float* fim = nullptr;
  if (GetSingleArrayArg(ctx, position, &p->ndims, p->dims, &p->count, &fre, &fim) == kOk) {
    p->kind = PlaneData::kSingle;
    p->data = fre;
    return kOk;
  }
  int bytes = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (GetIntegerArrayArg(ctx, position, &p->ndims, p->dims, &p->count, &bytes, &isUnsigned, &data) == kOk &&
      bytes == 1 && isUnsigned && !IsCharArg(ctx, position)) {
    p->kind = PlaneData::kByte;
    p->logical = IsLogicalArg(ctx, position);
    p->data = data;
    return kOk;
  }
  return kWrongTypeInternal;
}

// Storage order is row by row, so a plane's bytes are its elements in order.
void PackBytes(double* at, int64_t offset, const PlaneData& p, int64_t from, int64_t count) {
  auto* bytes = reinterpret_cast<uint8_t*>(at);
  for (int64_t i = 0; i < count; ++i) bytes[offset + i] = p.Byte(from + i);
}

// ---------------------------------------------------------------------------
// Quiver and pcolor coordinates.

// A coordinate argument: a full matrix, a vector of `want` values, or absent.
struct Coordinates {
  PlotMatrix m;
  bool present = false;
  bool matrix = false;
  int64_t Count() const { return present ? m.Count() : 0; }
  // The coordinate of node (i, j); k is the vector's index (j for x, i for y).
  double At(int64_t i, int64_t j, int64_t k) const {
    if (!present) return k + 1.0;
    return matrix ? m.re[i * m.cols + j] : m.re[k];
  }
};

// An m x n matrix first: a single row or column of `want` values otherwise.
bool FitCoordinates(const PlotMatrix& a, int32_t m, int32_t n, int64_t want, Coordinates* c) {
  c->m = a;
  c->present = true;
  c->matrix = a.rows == m && a.cols == n;
  return c->matrix || ((a.rows == 1 || a.cols == 1) && a.Count() == want);
}

void Range(const Coordinates& c, int64_t count, double* lo, double* hi) {
  if (!c.present) {
    *lo = 1;
    *hi = static_cast<double>(count);
    return;
  }
  // The finite coordinates only: an infinite one would make the spacing, and
  // so the limits, infinite. None finite: the default grid's range.
  double l = std::numeric_limits<double>::infinity(), h = -l;
  for (int64_t k = 0; k < c.m.Count(); ++k) {
    if (!std::isfinite(c.m.re[k])) continue;
    l = std::min(l, c.m.re[k]);
    h = std::max(h, c.m.re[k]);
  }
  if (l > h) l = 1, h = static_cast<double>(count);
  *lo = l;
  *hi = h;
}

}  // namespace

// ---------------------------------------------------------------------------
// image (data [, position] [, options [, id]]) or (red, green, blue [, position] [, options [, id]]).

StatusCode AppendImageElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                              int32_t* used) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  double id = -1;
  int left = nargin;
  PlotStyleText options;
  if (nargin >= 3 && IsCharArg(ctx, 1)) {
    if (StatusCode st = ReadStyleAndId(ctx, true, true, &options, &id); st != kOk) return st;
    left -= 2;
  } else if (nargin >= 1 && IsCharArg(ctx, 0)) {
    if (StatusCode st = ReadPlotStyle(ctx, 0, &options); st != kOk) return st;
    left -= 1;
  }
  int32_t flags = 0;
  if (options.length > 0) {
    const char c = options.text[0];
    if (c == 'e') flags |= 2;
    if (c == '1') flags |= 1 << 2;
    if (c == '3') flags |= 3 << 2;
  }
  const int first = nargin - 1;  // position of the first argument
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  const bool positioned = left == 2 || left == 4;
  if (positioned) {
    PlotMatrix p;
    if (StatusCode st = ReadPlotMatrix(ctx, first - (left - 1), &p); st != kOk) return st;
    if (p.Count() != 4) return kBadSize;
    x0 = p.re[0], x1 = p.re[1], y0 = p.re[2], y1 = p.re[3];
    --left;
  }
  PlaneData planes[3];
  int32_t count = 0;
  if (left == 1) {
    if (StatusCode st = ReadPlane(ctx, first, &planes[0]); st != kOk) return st;
    const PlaneData& p = planes[0];
    if (p.ndims == 3 && p.dims[2] == 3) {
      count = 3;
    } else if (p.ndims == 2) {
      count = 1;
    } else {
      return kBadSize;
    }
  } else if (left == 3) {
    for (int k = 0; k < 3; ++k)
      if (StatusCode st = ReadPlane(ctx, first - k, &planes[k]); st != kOk) return st;
    for (int k = 1; k < 3; ++k)
      if (planes[k].kind != planes[0].kind || planes[k].logical != planes[0].logical) return kWrongTypeInternal;
    for (int k = 0; k < 3; ++k) {
      if (planes[k].ndims != 2) return kBadSize;
      if (planes[k].dims[0] != planes[0].dims[0] || planes[k].dims[1] != planes[0].dims[1]) return kIncompSize;
    }
    count = 3;
  } else {
    return kBadArg;
  }
  const int32_t rows = planes[0].dims[0];
  const int32_t cols = planes[0].dims[1];
  if (!positioned) x1 = cols, y1 = rows;
  const int64_t perPlane = int64_t{rows} * cols;
  const int64_t b = count * perPlane;
  const int64_t n = 7 + (b + 7) / 8;
  ListTarget t(ctx, list, capacity, used);
  if (StatusCode st = BeginPlotAppend(sp, &t.w, kElementHeaderDoubles + n); st != kOk) return st;
  double* d = AppendElement(&t.w, {ElementCode::kImage, id, 0, 0, 0, static_cast<int32_t>(n)});  // fits: counted above
  const double head[7] = {double(flags | (count == 3 ? 1 : 0)), double(rows), double(cols), x0, y0, x1 - x0, y1 - y0};
  std::copy(head, head + 7, d);
  double* bytes = d + 7;
  bytes[n - 8] = 0;  // the unused bytes of the last double
  for (int32_t k = 0; k < count; ++k) {
    // Three planes of one array follow one another in its storage.
    const bool oneArray = left == 1;
    PackBytes(bytes, k * perPlane, oneArray ? planes[0] : planes[k], oneArray ? k * perPlane : 0, perPlane);
  }
  const double xs[2] = {x0, x1}, ys[2] = {y0, y1};
  ExtendAutoLimits(sp, xs, ys, nullptr, 2);
  t.Finish();
  return DropArgsUnderResults(ctx, 0, nargin);
}

// ---------------------------------------------------------------------------
// pcolor (C [, style [, id]]) or (x, y, C [, style [, id]]).

StatusCode AppendPcolorElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                               int32_t* used) {
  const bool grids = nargin >= 3 && !IsCharArg(ctx, nargin - 2);
  if (StatusCode st = CheckArgTypes(ctx, nargin, grids ? "RRR[Sr" : "R[Sr"); st != kOk) return st;
  const int numeric = grids ? 3 : 1;
  if (nargin > numeric + 2) return kBadArg;
  double id = -1;
  PlotStyleText style;
  const bool hasStyle = nargin > numeric;
  if (StatusCode st = ReadStyleAndId(ctx, hasStyle, nargin == numeric + 2, &style, &id); st != kOk) return st;
  const int first = nargin - 1;
  PlotMatrix c;
  if (StatusCode st = ReadPlotMatrix(ctx, first - (numeric - 1), &c); st != kOk) return st;
  const int32_t m = c.rows, n = c.cols;
  Coordinates x, y;
  if (grids) {
    PlotMatrix a, b;
    if (StatusCode st = ReadPlotMatrix(ctx, first, &a); st != kOk) return st;
    if (StatusCode st = ReadPlotMatrix(ctx, first - 1, &b); st != kOk) return st;
    if (!FitCoordinates(a, m, n, n, &x) || !FitCoordinates(b, m, n, m, &y)) return kIncompSize;
  }
  PlotStyle ps{};
  if (StatusCode st = PickStyle(style, 0, hasStyle ? kDefaultWord : StyleKindBits(kNoLineNoMarker), &ps); st != kOk)
    return st;
  const int64_t dn = 3 + x.Count() + y.Count() + c.Count();
  ListTarget t(ctx, list, capacity, used);
  if (StatusCode st = BeginPlotAppend(sp, &t.w, kElementHeaderDoubles + dn); st != kOk) return st;
  double* d =
      AppendElement(&t.w, {ElementCode::kPcolor, id, 0, ps.word, PlotStyleColour(ps), static_cast<int32_t>(dn)});
  const int32_t flags = (x.present ? (x.matrix ? 2 : 1) : 0) | (y.present ? (y.matrix ? 8 : 4) : 0);
  d[0] = flags;
  d[1] = m;
  d[2] = n;
  double* at = d + 3;
  at = std::copy(x.m.re, x.m.re + x.Count(), at);
  at = std::copy(y.m.re, y.m.re + y.Count(), at);
  std::copy(c.re, c.re + c.Count(), at);
  const double xr[2] = {1, double(n)}, yr[2] = {1, double(m)};
  ExtendAutoLimits(sp, x.present ? x.m.re : xr, nullptr, nullptr, x.present ? x.Count() : 2);
  ExtendAutoLimits(sp, nullptr, y.present ? y.m.re : yr, nullptr, y.present ? y.Count() : 2);
  t.Finish();
  return DropArgsUnderResults(ctx, 0, nargin);
}

// ---------------------------------------------------------------------------
// colormap ([map]): a subplot holds one map, so a new one replaces the
// others of the subplot written to, in whichever of its sections they lie.

StatusCode AppendColormapElement(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp, double* list,
                                 int32_t capacity, int32_t* used) {
  const double subplot = LastSectionSubplot(list, *used);
  if (nargin == 0) {
    if (nargout == 0) return kOk;
    ListElement last{};
    const bool found = FindSubplotColormap(list, *used, subplot, &last);
    const int64_t k = found ? int64_t(last.data[0]) : -1;
    if (!found || !(k >= 0 && 3 * k + 1 <= last.n)) return PushEmptyMatrix(ctx);
    const int32_t at = last.position + kElementHeaderDoubles + 1;
    double* re = nullptr;
    if (StatusCode st = PushDoubleMatrix(ctx, static_cast<int32_t>(k), 3, &re, nullptr); st != kOk) return st;
    for (int64_t i = 0; i < k; ++i)
      for (int c = 0; c < 3; ++c) re[i * 3 + c] = list[at + c * k + i];
    return kOk;
  }
  PlotMatrix map;
  if (StatusCode st = ReadPlotMatrix(ctx, 0, &map); st != kOk) return st;
  if (map.rows > 0 && map.cols != 3) return kBadSize;
  const int32_t k = map.cols == 3 ? map.rows : 0;
  for (int64_t i = 0; i < map.Count(); ++i)
    if (!(map.re[i] >= 0 && map.re[i] <= 1)) return kOutOfRangeArg;

  // The subplot's earlier maps; what they free is known before anything moves.
  double owner = 0;
  const auto replaced = [&](const ListElement& e) {
    if (e.code == ElementCode::kSectionMarker && e.n >= 1) owner = e.data[0];
    return e.code == ElementCode::kColormap && owner == subplot;
  };
  int64_t freed = 0;
  {
    ElementCursor cursor{list, *used, 0};
    ListElement e{};
    while (NextElement(&cursor, &e))
      if (replaced(e)) freed += kElementHeaderDoubles + e.n;
  }
  const int64_t doubles = kElementHeaderDoubles + 1 + 3 * int64_t{k};
  if (*used > 0 && !HasStoreRoom(ctx, *used - freed + doubles, capacity)) return kPlotOverflow;
  if (freed > 0) {
    owner = 0;
    ElementCursor cursor{list, *used, 0};
    ListElement e{};
    int32_t to = 0, from = 0;
    while (NextElement(&cursor, &e)) {
      const int32_t end = cursor.position;
      if (!replaced(e)) {
        std::memmove(list + to, list + from, sizeof(double) * size_t(end - from));
        to += end - from;
      }
      from = end;
    }
    // Whatever the cursor could not read stays behind the last element.
    std::memmove(list + to, list + from, sizeof(double) * size_t(*used - from));
    *used = to + (*used - from);
  }
  ListTarget t(ctx, list, capacity, used);
  if (StatusCode st = BeginPlotAppend(sp, &t.w, doubles); st != kOk) return st;
  double* d = AppendElement(&t.w, {ElementCode::kColormap, -1, -1, 0, 0, 3 * k + 1});
  d[0] = k;
  for (int32_t i = 0; i < k; ++i)
    for (int c = 0; c < 3; ++c) d[1 + c * k + i] = map.re[int64_t{i} * 3 + c];
  t.Finish();
  if (nargout > 0) return kOk;
  if (StatusCode st = DropArgsUnderResults(ctx, 0, 1); st != kOk) return st;
  return nargout < 0 ? PushVoidValue(ctx) : kOk;
}

// ---------------------------------------------------------------------------
// quiver (U, V [, scale]), (U, V, scale, style) or (x, y, U, V [, scale [, style]]).

StatusCode AppendQuiverElements(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                                int32_t* used) {
  if (nargin < 2 || nargin > 6) return kBadArg;
  const bool grids = nargin >= 5 || (nargin == 4 && !IsCharArg(ctx, 0));
  const int numeric = grids ? 4 : 2;
  const int extra = nargin - numeric;  // scale, then style
  const int first = nargin - 1;
  double scale = 1;
  if (extra >= 1) {
    if (StatusCode st = GetRealScalarArg(ctx, first - numeric, &scale); st != kOk) return st;
  }
  PlotStyleText style;
  if (extra == 2) {
    if (StatusCode st = ReadPlotStyle(ctx, 0, &style); st != kOk) return st;
  }
  PlotMatrix a[4];
  for (int k = 0; k < numeric; ++k)
    if (StatusCode st = ReadPlotMatrix(ctx, first - k, &a[k]); st != kOk) return st;
  const PlotMatrix& u = a[grids ? 2 : 0];
  const PlotMatrix& v = a[grids ? 3 : 1];
  if (u.rows != v.rows || u.cols != v.cols) return kIncompSize;
  const int32_t m = u.rows, n = u.cols;
  Coordinates x, y;
  if (grids && (!FitCoordinates(a[0], m, n, n, &x) || !FitCoordinates(a[1], m, n, m, &y))) return kIncompSize;
  PlotStyle ps{};
  if (StatusCode st = PickStyle(style, 0, kDefaultWord, &ps); st != kOk) return st;
  if (m == 0 || n == 0) return DropArgsUnderResults(ctx, 0, nargin);

  const int64_t arrows = int64_t{m} * n;
  ListTarget t(ctx, list, capacity, used);
  if (StatusCode st = BeginPlotAppend(sp, &t.w, 24 * arrows); st != kOk) return st;
  double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
  Range(x, n, &xlo, &xhi);
  Range(y, m, &ylo, &yhi);
  // The columns set the x spacing and the rows the y spacing. A single row
  // or column has no spacing of its own and takes the other one; a single
  // arrow takes one unit, the spacing of the default grid.
  double dx = n > 1 ? (xhi - xlo) / (n - 1) : 0.0;
  double dy = m > 1 ? (yhi - ylo) / (m - 1) : 0.0;
  if (n == 1) dx = m > 1 ? dy : 1.0;
  if (m == 1) dy = dx;
  const double xs[2] = {xlo - dx, xhi + dx}, ys[2] = {ylo - dy, yhi + dy};
  ExtendAutoLimits(sp, xs, ys, nullptr, 2);
  // An arrow with a component that is no finite number is a gap and sets
  // no length; hypot measures arrows whose squares would overflow.
  double longest = std::ldexp(1.0, -26);
  for (int64_t i = 0; i < arrows; ++i) {
    if (std::isfinite(u.re[i]) && std::isfinite(v.re[i])) longest = std::max(longest, std::hypot(u.re[i], v.re[i]));
  }
  const double spacing = std::min(dx, dy);
  const double head = 0.3 * spacing * (scale != 0 ? scale : 1);
  const double w = scale != 0 ? 0.9 * scale * spacing / longest : 1.0;
  const double k = head / longest;
  const int32_t colour = PlotStyleColour(ps);
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      const int64_t at = int64_t{i} * n + j;
      const double U = u.re[at], V = v.re[at];
      const double bx = x.At(i, j, j), by = y.At(i, j, i);
      const double tx = bx + w * U, ty = by + w * V;
      double* shaft = AppendElement(&t.w, {ElementCode::kCurve, -1, -1, ps.word, colour, 5});
      const double sd[5] = {2, bx, tx, by, ty};
      std::copy(sd, sd + 5, shaft);
      double* tip = AppendElement(&t.w, {ElementCode::kCurve, -1, -1, ps.word, colour, 7});
      const double hd[7] = {3,  tx - k * U - k * V / 2, tx, tx - k * U + k * V / 2, ty - k * V + k * U / 2,
                            ty, ty - k * V - k * U / 2};
      std::copy(hd, hd + 7, tip);
    }
  }
  t.Finish();
  return DropArgsUnderResults(ctx, 0, nargin);
}
