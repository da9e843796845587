// The bodies of plotpoly, mesh and surf: vertex data, colours and a face table
// packed into one polygon-set element for the 3-D renderer. Like the curve
// bodies each reads and checks every argument and counts every double it
// appends before it writes the first.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "graphics/plotargs.h"

namespace {

// Flag bits of a polygon set.
constexpr int32_t kFront = 0x1, kBack = 0x2, kConcave = 0x4, kByHeight = 0x10, kPerVertex = 0x20, kRgb = 0x40,
                  kOneColour = 0x80, kEdgeShaded = 0x100, kEdgeOwn = 0x200, kFillShaded = 0x400, kFillOwn = 0x800;

// The colour data as stored: `count` doubles, three planes for RGB per vertex.
struct ColourData {
  int32_t bits = 0;  // 0 without colour
  const double* re = nullptr;
  int64_t count = 0;
  bool planesFromRows = false;  // an N x 3 matrix: column k of every row makes plane k
};

// The flag letters of one call; `letters` says which are known. An empty or
// absent string gives `none`, "*" alone every face bit.
StatusCode ReadFaceFlags(EngineContext* ctx, int position, const char* letters, int32_t none, int32_t* flags) {
  *flags = none;
  if (position < 0) return kOk;
  PlotStyleText text;
  if (StatusCode st = ReadPlotStyle(ctx, position, &text); st != kOk) return st;
  if (text.length == 0) return kOk;
  if (text.length == 1 && text.text[0] == '*' && std::strchr(letters, '*') != nullptr) {
    *flags = kFront | kBack | kConcave;
    return kOk;
  }
  int32_t f = 0;
  for (int32_t i = 0; i < text.length; ++i) {
    const char c = text.text[i];
    if (c == 0 || std::strchr(letters, c) == nullptr) return kUnknownOpt;
    f |= c == 'f' ? kFront : c == 'b' ? kBack : kConcave;
  }
  *flags = f;
  return kOk;
}

// The trailing flags, style and id from position `at` (counted from the left)
// on; the style is picked with the default word of neither line nor marker.
struct Trailing {
  int32_t flags = 0;
  bool hasStyle = false;
  PlotStyle style{};
  double id = -1;
};
StatusCode ReadTrailing(EngineContext* ctx, int nargin, int at, const char* letters, int32_t defaultFlags,
                        Trailing* t) {
  const int left = nargin - at;
  if (left > 3) return kBadArg;
  PlotStyleText style;
  if (StatusCode st = ReadStyleAndId(ctx, left >= 2, left == 3, &style, &t->id); st != kOk) return st;
  if (StatusCode st = ReadFaceFlags(ctx, left >= 1 ? nargin - 1 - at : -1, letters, defaultFlags, &t->flags); st != kOk)
    return st;
  // An empty style stands in only to reach the id; it sets nothing.
  t->hasStyle = style.length > 0;
  return PickStyle(style, 0, StyleKindBits(kNoLineNoMarker), &t->style);
}

// "strip" or "fan" at `position`, read without spending the text.
bool NamesTriangles(EngineContext* ctx, int position) {
  char word[8] = {};
  int64_t length = 0;
  if (CopyNameArgToBuffer(ctx, position, word, sizeof word, &length) != kOk) return false;
  const std::string_view w(word, static_cast<size_t>(length));
  return w == "strip" || w == "fan";
}

bool IsFilled(const PlotStyle& s) { return (s.word & (kStyleThick | kStyleFilled)) == kStyleFilled; }

// The edge and fill bits shared by plotpoly and surf.
int32_t SurfaceBits(const Trailing& t, bool coloured) {
  int32_t bits = coloured ? 0 : kByHeight;
  if (t.hasStyle && !IsFilled(t.style)) bits |= kEdgeOwn;
  bits |= !coloured && IsFilled(t.style) ? kFillOwn : kFillShaded;
  return bits;
}

// A style that draws neither lines nor markers would outline nothing, so
// edges drawn in the element's own style are made solid.
void SolidEdges(int32_t flags, PlotStyle* s) {
  if ((flags & kEdgeOwn) != 0 && StyleKind(s->word) == kNoLineNoMarker) s->word &= ~kStyleKind;
}

// {zmin, zmax} of the finite values; {0, 0} when none is. An infinite height
// would leave every face the colour of one end.
void HeightRange(const double* z, int64_t n, double* range) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (int64_t k = 0; k < n; ++k) {
    if (!std::isfinite(z[k])) continue;
    lo = std::min(lo, z[k]);
    hi = std::max(hi, z[k]);
  }
  if (lo > hi) lo = hi = 0;
  range[0] = lo;
  range[1] = hi;
}

// Writes the colour data at `at` and returns the double after it.
double* StoreColours(const ColourData& c, int64_t nv, double* at) {
  if (!c.planesFromRows) return std::copy(c.re, c.re + c.count, at);
  for (int k = 0; k < 3; ++k)
    for (int64_t i = 0; i < nv; ++i) *at++ = c.re[i * 3 + k];
  return at;
}

// The element's data doubles, its face table of `indices` indices included.
int64_t DataDoubles(int64_t nv, const ColourData& c, int64_t indices) {
  return 3 + 3 * nv + c.count + (c.bits == 0 ? 2 : 0) + 1 + FaceTableDoubles(indices);
}

// Writes the element's header and its first three doubles and returns where
// the coordinates go: x, y and z of nv vertices, for the caller to fill.
double* StartPolygonSet(ListTarget* t, const Trailing& tr, int32_t flags, int32_t v, int64_t nv, int64_t n) {
  double* d = AppendElement(&t->w, {ElementCode::kPolygonSet, tr.id, 1, tr.style.word, PlotStyleColour(tr.style),
                                    static_cast<int32_t>(n)});  // fits: counted by the caller
  d[0] = flags;
  d[1] = v;
  d[2] = static_cast<double>(nv);
  return d + 3;
}

// Writes what follows the coordinates up to the face count and returns where
// the face table goes; the subplot becomes 3-D and its limits take in every
// vertex.
double* EndPolygonSet(SubplotRecord* sp, const ColourData& c, int64_t nv, int64_t nf, int32_t v, double* xs) {
  double* at = StoreColours(c, nv, xs + 3 * nv);
  if (c.bits == 0) {
    HeightRange(xs + 2 * nv, nv, at);
    at += 2;
  }
  *at++ = static_cast<double>(nf);
  // The last double may hold one index only; its other half is written as 0.
  at[FaceTableDoubles(nf * v) - 1] = 0;
  SetSubplot3D(sp, true);
  ExtendAutoLimits(sp, xs, xs + nv, xs + 2 * nv, nv);
  return at;
}

}  // namespace

// ---------------------------------------------------------------------------
// plotpoly (x, y, z [, colour], faces [, flags [, style [, id]]]).

StatusCode AppendPolygonMeshElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                                    int32_t* used) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, "aaa*"); st != kOk) return st;
  if (nargin < 4) return kBadArg;
  const auto pos = [nargin](int i) { return nargin - 1 - i; };

  // A colour is the fourth argument only when the faces follow it: a text
  // fifth is the flag string unless it names a strip or a fan, which no flag
  // string can.
  int ndims = 0;
  int32_t dims[kMaxDims] = {};
  int64_t count = 0;
  double* cre = nullptr;
  double* cim = nullptr;
  const bool hasColour = nargin >= 5 && (!IsCharArg(ctx, pos(4)) || NamesTriangles(ctx, pos(4))) &&
                         GetDoubleArrayArg(ctx, pos(3), &ndims, dims, &count, &cre, &cim) == kOk;
  const int facesAt = hasColour ? 4 : 3;

  Trailing tr;
  if (StatusCode st = ReadTrailing(ctx, nargin, facesAt + 1, "fb*", kFront, &tr); st != kOk) return st;

  // Faces: a strip or a fan of triangles, or an index matrix.
  enum { kMatrix, kStrip, kFan } layout = kMatrix;
  PlotMatrix faces;
  if (IsCharArg(ctx, pos(facesAt))) {
    PlotStyleText word;
    if (StatusCode st = ReadPlotStyle(ctx, pos(facesAt), &word); st != kOk) return st;
    const std::string_view w(word.text, static_cast<size_t>(word.length));
    if (w == "strip") {
      layout = kStrip;
    } else if (w == "fan") {
      layout = kFan;
    } else {
      return kUnknownOpt;
    }
  } else if (StatusCode st = ReadPlotMatrix(ctx, pos(facesAt), &faces); st != kOk) {
    return st;
  }

  PlotMatrix xyz[3];
  for (int k = 0; k < 3; ++k)
    if (StatusCode st = ReadPlotMatrix(ctx, pos(k), &xyz[k]); st != kOk) return st;
  const int64_t nv = xyz[0].Count();
  if (layout == kMatrix) {
    if (faces.cols < 3) return kBadSize;
    for (int64_t i = 0; i < faces.Count(); ++i) {
      const double f = faces.re[i];
      if (f != std::trunc(f) || std::isnan(f)) return kNonIntegerIndex;
      if (!(f >= 1 && f <= static_cast<double>(nv))) return kIndexOutOfRange;
    }
  }
  if (xyz[1].Count() != nv || xyz[2].Count() != nv) return kIncompSize;

  ColourData c;
  if (hasColour && count > 0) {
    const bool rowsOfRgb = ndims == 2 && dims[1] == 3;
    c.re = cre;
    c.count = count;
    if (count == nv && !(rowsOfRgb && nv == 3)) {
      c.bits = kPerVertex;
    } else if (count == 3 * nv) {
      c.bits = kRgb;
      c.planesFromRows = rowsOfRgb && dims[0] == nv && nv > 1;
    } else if (count == 1) {
      c.bits = kOneColour | kPerVertex;
    } else if (count == 3) {
      c.bits = kOneColour | kRgb;
    } else {
      return kIncompSize;
    }
  }

  // Strips and fans of fewer than three vertices have no triangle.
  const int32_t v = layout == kMatrix ? faces.cols : 3;
  const int64_t nf = layout == kMatrix ? faces.rows : std::max<int64_t>(nv - 2, 0);
  const int32_t flags = tr.flags | c.bits | SurfaceBits(tr, c.bits != 0);
  SolidEdges(flags, &tr.style);

  const int64_t n = DataDoubles(nv, c, nf * v);
  ListTarget t(ctx, list, capacity, used);
  if (StatusCode st = BeginPlotAppend(sp, &t.w, kElementHeaderDoubles + n); st != kOk) return st;
  double* xs = StartPolygonSet(&t, tr, flags, v, nv, n);
  for (int k = 0; k < 3; ++k) std::copy(xyz[k].re, xyz[k].re + nv, xs + k * nv);
  double* table = EndPolygonSet(sp, c, nv, nf, v, xs);
  for (int64_t f = 0; f < nf; ++f) {
    int64_t face[3] = {0, f + 1, f + 2};  // a fan's triangles share vertex 0
    if (layout == kStrip) {
      // Every other strip triangle swaps its first two vertices, so that all
      // keep one orientation.
      face[0] = f % 2 == 0 ? f : f + 1;
      face[1] = f % 2 == 0 ? f + 1 : f;
    }
    for (int32_t k = 0; k < v; ++k) {
      const int64_t i = layout == kMatrix ? static_cast<int64_t>(faces.re[f * v + k]) - 1 : face[k];
      StoreFaceIndex(table, f * v + k, static_cast<int32_t>(i));
    }
  }
  t.Finish();
  return DropArgsUnderResults(ctx, 0, nargin);
}

// ---------------------------------------------------------------------------
// mesh and surf ([x, y,] z [, colour] [, flags [, style [, id]]]).

StatusCode AppendSurfaceElement(EngineContext* ctx, int nargin, SubplotRecord* sp, bool surface, double* list,
                                int32_t capacity, int32_t* used) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, "a*"); st != kOk) return st;
  if (nargin < 1) return kBadArg;
  const auto pos = [nargin](int i) { return nargin - 1 - i; };
  // x and y come first when the second and third arguments are both double
  // matrices; z, a colour and a flag string are no grid.
  const auto matrix = [ctx](int position) {
    int32_t r = 0, m = 0;
    double* re = nullptr;
    return !IsCharArg(ctx, position) && GetDoubleMatrixArg(ctx, position, &r, &m, &re, nullptr) == kOk;
  };
  const bool grids = nargin > 2 && matrix(pos(1)) && matrix(pos(2));
  const int zAt = grids ? 2 : 0;

  int ndims = 0;
  int32_t dims[kMaxDims] = {};
  int64_t count = 0;
  double* cre = nullptr;
  double* cim = nullptr;
  const bool hasColour = nargin > zAt + 1 && !IsCharArg(ctx, pos(zAt + 1)) &&
                         GetDoubleArrayArg(ctx, pos(zAt + 1), &ndims, dims, &count, &cre, &cim) == kOk;
  Trailing tr;
  if (StatusCode st = ReadTrailing(ctx, nargin, zAt + (hasColour ? 2 : 1), "fb", kFront | kBack, &tr); st != kOk)
    return st;

  PlotMatrix z, x, y;
  if (StatusCode st = ReadPlotMatrix(ctx, pos(zAt), &z); st != kOk) return st;
  const int32_t rows = z.rows, cols = z.cols;
  bool matrices = false;
  if (grids) {
    if (StatusCode st = ReadPlotMatrix(ctx, pos(0), &x); st != kOk) return st;
    if (StatusCode st = ReadPlotMatrix(ctx, pos(1), &y); st != kOk) return st;
    const auto vector = [](const PlotMatrix& a, int32_t want) {
      return (a.rows == 1 || a.cols == 1) && a.Count() == want;
    };
    matrices = y.rows == rows && y.cols == cols;
    if (matrices ? x.rows != rows || x.cols != cols : !vector(y, rows) || !vector(x, cols)) return kIncompSize;
  }

  ColourData c;
  if (hasColour && count > 0) {
    if (ndims > 3 || (ndims == 3 && dims[2] != 3)) return kBadSize;
    const bool rgb = ndims == 3;
    c.re = cre;
    c.count = count;
    if (dims[0] == 1 && dims[1] == 1) {
      c.bits = kOneColour | (rgb ? kRgb : kPerVertex);
    } else if (dims[0] == rows && dims[1] == cols) {
      c.bits = rgb ? kRgb : kPerVertex;
    } else {
      return kIncompSize;
    }
  }

  const bool coloured = c.bits != 0;
  int32_t flags = tr.flags | c.bits;
  if (surface) {
    flags |= SurfaceBits(tr, coloured);
  } else {
    flags |= (coloured ? 0 : kByHeight) | (coloured || !tr.hasStyle ? kEdgeShaded : kEdgeOwn);
  }
  SolidEdges(flags, &tr.style);

  // A grid of one row or column has no cell.
  if (rows < 2 || cols < 2) return DropArgsUnderResults(ctx, 0, nargin);

  const int64_t nv = int64_t{rows} * cols;
  const int64_t nf = int64_t{rows - 1} * (cols - 1);
  const int64_t n = DataDoubles(nv, c, 4 * nf);
  ListTarget t(ctx, list, capacity, used);
  if (StatusCode st = BeginPlotAppend(sp, &t.w, kElementHeaderDoubles + n); st != kOk) return st;
  // The vertices in z's own order, row by row.
  double* xs = StartPolygonSet(&t, tr, flags, 4, nv, n);
  double* ys = xs + nv;
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < cols; ++j) {
      const int64_t k = int64_t{i} * cols + j;
      xs[k] = !grids ? j + 1.0 : matrices ? x.re[k] : x.re[j];
      ys[k] = !grids ? i + 1.0 : matrices ? y.re[k] : y.re[i];
    }
  }
  std::copy(z.re, z.re + nv, ys + nv);
  double* table = EndPolygonSet(sp, c, nv, nf, 4, xs);
  int64_t q = 0;
  for (int32_t i = 0; i + 1 < rows; ++i) {
    for (int32_t j = 0; j + 1 < cols; ++j) {
      const int32_t a = i * cols + j, b = (i + 1) * cols + j;
      const int32_t quad[4] = {a, a + 1, b + 1, b};
      for (int32_t v : quad) StoreFaceIndex(table, q++, v);
    }
  }
  t.Finish();
  return DropArgsUnderResults(ctx, 0, nargin);
}
