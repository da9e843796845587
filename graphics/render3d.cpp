// Three-dimensional elements of the section walk. Nothing is drawn while the
// list is walked: every element becomes pixel points, segments and triangles
// in the section's depth list, whose user words name the element and the
// material by their list positions; after the walk the list hands them back
// farthest first and the callbacks below shade and draw them.
#include "graphics/render3d.h"

#include <algorithm>
#include <cmath>

#include "graphics/renderer.h"
#include "graphics/subplotinternal.h"

namespace {

bool Finite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }


// A whole count in [0, limit], else -1.
int64_t Count(double v, int64_t limit) {
  if (!(v >= 0) || v != std::trunc(v) || v > double(limit)) return -1;
  return int64_t(v);
}

void MapPoint(const SubplotRecord* r, double x, double y, double z, double* px, double* py, double* depth) {
  DataToPixel(r, &x, &y, &z, 1, px, py, depth);
}

// No list and a full one both leave the item undrawn.
int64_t LeftOut(DepthAddOutcome outcome) { return outcome == DepthAddOutcome::kTaken ? 0 : 1; }

// The depth list's appearance of the points and segments of a curve or a
// line: the callbacks draw each with its element's own style and colour
// alone, so the element names how they look. Never 0, which is unique.
uint32_t ElementAppearance(const ListElement& e) { return uint32_t(e.position) + 1; }

}  // namespace

int64_t AddCurveToDepthList(const SubplotRecord* r, const ListElement& e, const PlotStyle& style, uint32_t material,
                            DepthSortList* list) {
  if (e.n < 1) return 0;
  const int64_t arrays = e.code == ElementCode::kCurve ? 2 : 3;
  const int64_t n = Count(e.data[0], (e.n - 1) / arrays);
  if (n < 1) return 0;
  int64_t left = 0;
  const double* x = e.data + 1;
  const double* y = x + n;
  const double* z = e.code == ElementCode::kCurve3 ? y + n : nullptr;  // flat curves lie at z = 0
  const bool lines = IsLineKind(StyleKind(style.word));
  const uint32_t element = uint32_t(e.position), look = ElementAppearance(e);
  // Index within the run, as the callbacks count it.
  int64_t run = 0;
  double lx = NAN, ly = NAN, ld = NAN;
  for (int64_t i = 0; i < n; ++i) {
    double px, py, depth;
    MapPoint(r, x[i], y[i], z != nullptr ? z[i] : 0.0, &px, &py, &depth);
    if (!Finite(px, py)) {
      run = 0;
      continue;
    }
    if (!lines) {
      left += LeftOut(AddDepthPoint(list, element, material, uint32_t(run), float(px), float(py), float(depth), look));
    } else if (run > 0) {
      left += LeftOut(AddDepthLine(list, element, material, uint32_t(run - 1), float(lx), float(ly), float(ld),
                                   float(px), float(py), float(depth), look));
    }
    lx = px, ly = py, ld = depth;
    ++run;
  }
  return left;
}

int64_t AddPointTextToDepthList(const SubplotRecord* r, const ListElement& e, DepthSortList* list) {
  if (e.n < 5) return 0;
  double px, py, depth;
  MapPoint(r, e.data[0], e.data[1], e.code == ElementCode::kPointText3 ? e.data[2] : 0.0, &px, &py, &depth);
  if (!Finite(px, py)) return 0;
  return LeftOut(AddDepthPoint(list, uint32_t(e.position), kNoMaterial, 0, float(px), float(py), float(depth)));
}

bool Line3DEnds(const SubplotRecord* r, const ListElement& e, double* x, double* y, double* z) {
  if (e.n < 8) return false;
  const double* d = e.data;
  const double a1 = d[0], b1 = d[1], c1 = d[2], d1 = d[3], a2 = d[4], b2 = d[5], c2 = d[6], d2 = d[7];
  const double dir[3] = {b1 * c2 - c1 * b2, c1 * a2 - a1 * c2, a1 * b2 - b1 * a2};
  int axis = 2;
  if (std::fabs(dir[0]) > std::fabs(dir[1]) && std::fabs(dir[0]) > std::fabs(dir[2])) {
    axis = 0;
  } else if (std::fabs(dir[1]) > std::fabs(dir[2])) {
    axis = 1;
  }
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) GetViewLimits(r, a, &lo[a], &hi[a]);
  const double L = lo[axis], det = dir[axis];
  double p[3];
  p[axis] = L;
  if (axis == 0) {
    const double r1 = d1 - a1 * L, r2 = d2 - a2 * L;
    p[1] = (r1 * c2 - c1 * r2) / det;
    p[2] = (b1 * r2 - r1 * b2) / det;
  } else if (axis == 1) {
    const double r1 = d1 - b1 * L, r2 = d2 - b2 * L;
    p[2] = (r1 * a2 - a1 * r2) / det;
    p[0] = (c1 * r2 - r1 * c2) / det;
  } else {
    const double r1 = d1 - c1 * L, r2 = d2 - c2 * L;
    p[0] = (r1 * b2 - b1 * r2) / det;
    p[1] = (a1 * r2 - r1 * a2) / det;
  }
  const double f = (hi[axis] - L) / det;
  for (int i = 0; i < 3; ++i) {
    const double q = p[i] + dir[i] * f;
    if (!std::isfinite(p[i]) || !std::isfinite(q)) return false;
    (i == 0 ? x : i == 1 ? y : z)[0] = p[i];
    (i == 0 ? x : i == 1 ? y : z)[1] = q;
  }
  return true;
}

int64_t AddLine3DToDepthList(const SubplotRecord* r, const ListElement& e, uint32_t material, DepthSortList* list) {
  double x[2], y[2], z[2], px[2], py[2], depth[2];
  if (!Line3DEnds(r, e, x, y, z)) return 0;
  DataToPixel(r, x, y, z, 2, px, py, depth);
  if (!Finite(px[0], py[0]) || !Finite(px[1], py[1])) return 0;
  return LeftOut(AddDepthLine(list, uint32_t(e.position), material, 0, float(px[0]), float(py[0]), float(depth[0]),
                              float(px[1]), float(py[1]), float(depth[1]), ElementAppearance(e)));
}

// ---------------------------------------------------------------------------
// Polygon sets.

namespace {

constexpr int32_t kFront = 0x1, kBack = 0x2, kConcave = 0x4, kByHeight = 0x10, kPerVertex = 0x20, kRgb = 0x40,
                  kSingle = 0x80, kEdgeShaded = 0x100, kEdgeOwn = 0x200, kFillShaded = 0x400, kFillOwn = 0x800;

// Where the parts of a polygon set lie in its data; valid only when Parse succeeds.
struct PolygonSet {
  int32_t flags;
  int64_t v, nv, nf;
  const double *x, *y, *z, *colour, *range, *faces;
};

int64_t ColourDoubles(int32_t f, int64_t nv) {
  if ((f & kRgb) != 0) return (f & kSingle) != 0 ? 3 : 3 * nv;
  if ((f & kPerVertex) != 0) return (f & kSingle) != 0 ? 1 : nv;
  return 0;
}

// Every count is checked against the element's length before a part is used.
bool Parse(const ListElement& e, PolygonSet* s) {
  if (e.n < 3 || !std::isfinite(e.data[0]) || std::fabs(e.data[0]) >= 65536) return false;
  s->flags = int32_t(e.data[0]);
  s->v = Count(e.data[1], e.n);
  s->nv = Count(e.data[2], (e.n - 3) / 3);
  if (s->v < 3 || s->nv < 0) return false;
  int64_t at = 3;
  s->x = e.data + at;
  s->y = s->x + s->nv;
  s->z = s->y + s->nv;
  at += 3 * s->nv;
  s->colour = e.data + at;
  at += ColourDoubles(s->flags, s->nv);
  s->range = e.data + at;
  if ((s->flags & kByHeight) != 0) at += 2;
  if (at >= e.n) return false;
  s->nf = Count(e.data[at], e.n);
  if (s->nf < 0) return false;
  ++at;
  s->faces = e.data + at;
  return at + FaceTableDoubles(s->nf * s->v) <= e.n;
}

int32_t FaceIndex(const PolygonSet& s, int64_t f, int64_t k) { return LoadFaceIndex(s.faces, f * s.v + k); }

bool FaceValid(const PolygonSet& s, int64_t f) {
  for (int64_t k = 0; k < s.v; ++k) {
    const int32_t i = FaceIndex(s, f, k);
    if (i < 0 || i >= s.nv) return false;
  }
  return true;
}

struct Faces {
  const PolygonSet& s;
  const double* px;
  const double* py;
  const double* depth;
  DepthSortList* list;
  uint32_t element, material;
  int64_t* left;  // triangles the list had no room for

  void Triangle(int64_t f, int32_t a, int32_t b, int32_t c, int32_t outline) const {
    *left += LeftOut(AddDepthTriangle(list, element, material, uint32_t(f), float(px[a]), float(py[a]), float(depth[a]),
                                      float(px[b]), float(py[b]), float(depth[b]), float(px[c]), float(py[c]),
                                      float(depth[c]), (s.flags & kFront) != 0, (s.flags & kBack) != 0, outline));
  }

  void Fan(int64_t f) const {
    const int32_t i0 = FaceIndex(s, f, 0);
    for (int64_t k = 0; k + 2 < s.v; ++k) {
      const int32_t bits = s.v == 3 ? 7 : k == 0 ? 3 : k + 3 == s.v ? 6 : 2;
      Triangle(f, i0, FaceIndex(s, f, k + 1), FaceIndex(s, f, k + 2), bits);
    }
  }

  // Turning angle at working vertex i of the m in `idx`.
  double Turn(const double* idx, int64_t m, int64_t i) const {
    const int32_t a = int32_t(idx[(i + m - 1) % m]), b = int32_t(idx[i]), c = int32_t(idx[(i + 1) % m]);
    const double ix = px[b] - px[a], iy = py[b] - py[a], ox = px[c] - px[b], oy = py[c] - py[b];
    return std::atan2(ix * oy - iy * ox, ix * ox + iy * oy);
  }

  // Concave faces: ears cut at the vertex that turns most with the outline.
  void Ears(int64_t f, double* idx, double* mark, double* turn) const {
    int64_t m = s.v;
    double total = 0;
    for (int64_t k = 0; k < m; ++k) idx[k] = FaceIndex(s, f, k), mark[k] = 1;
    for (int64_t k = 0; k < m; ++k) total += turn[k] = Turn(idx, m, k);
    while (m > 3) {
      int64_t b = -1;
      double best = 0;
      for (int64_t k = 0; k < m; ++k) {
        if (total * turn[k] > best) best = total * turn[k], b = k;
      }
      if (b < 0) break;
      const int64_t prev = (b + m - 1) % m, next = (b + 1) % m;
      Triangle(f, int32_t(idx[prev]), int32_t(idx[b]), int32_t(idx[next]),
               (mark[prev] != 0 ? 1 : 0) | (mark[b] != 0 ? 2 : 0));
      for (int64_t k = b; k + 1 < m; ++k) idx[k] = idx[k + 1], mark[k] = mark[k + 1], turn[k] = turn[k + 1];
      --m;
      const int64_t p = b == 0 ? m - 1 : b - 1, n = b == m ? 0 : b;
      mark[p] = 0;
      turn[p] = Turn(idx, m, p);
      turn[n] = Turn(idx, m, n);
    }
    Triangle(f, int32_t(idx[0]), int32_t(idx[1]), int32_t(idx[2]),
             (mark[0] != 0 ? 1 : 0) | (mark[1] != 0 ? 2 : 0) | (mark[2] != 0 ? 4 : 0));
  }
};

}  // namespace

int64_t AddPolygonSetToDepthList(const SubplotRecord* r, const ListElement& e, uint32_t material, double* scratch,
                                 int64_t scratchLength, DepthSortList* list) {
  PolygonSet s;
  if (!Parse(e, &s)) return 0;
  // Without room for the pixel coordinates every triangle is left out.
  const int64_t triangles = s.nf * std::max<int64_t>(s.v - 2, 1);
  if (scratch == nullptr || scratchLength < 3 * s.nv) return triangles;
  double* px = scratch;
  double* py = px + s.nv;
  double* depth = py + s.nv;
  DataToPixel(r, s.x, s.y, s.z, s.nv, px, py, depth);
  int64_t left = 0;
  const Faces faces{s, px, py, depth, list, uint32_t(e.position), material, &left};
  const bool concave = (s.flags & kConcave) != 0 && s.v >= 4;
  for (int64_t f = 0; f < s.nf; ++f) {
    if (!FaceValid(s, f)) continue;
    if (!concave) {
      faces.Fan(f);
    } else {
      // The working copies follow the pixel arrays.
      if (scratchLength <= 3 * (s.nv + 2 * s.v)) return left + (s.nf - f) * (s.v - 2);
      faces.Ears(f, depth + s.nv, depth + s.nv + s.v, depth + s.nv + 2 * s.v);
    }
  }
  return left;
}

// ---------------------------------------------------------------------------
// Emission.

namespace {

struct Emission {
  const double* list;
  int32_t length;
  const DrawingDevice* device;
  void* context;
  const double* map;
  int32_t mapCount;
  const double* lights;
  int32_t lightCount;

  bool Element(uint32_t position, ListElement* e) const {
    ElementCursor cursor{list, length, int32_t(position)};
    return position < uint32_t(length) && NextElement(&cursor, e);
  }
  void Polyline(const double* x, const double* y, int32_t n, const PlotStyle& style) const {
    device->polyline(x, y, n, &style, context);
  }
};

PlotStyle OwnStyle(const ListElement& e) {
  return {e.styleWord, uint8_t(e.colour >> 16), uint8_t(e.colour >> 8), uint8_t(e.colour), 0};
}

void DrawDepthPoint(void* data, uint32_t element, uint32_t, uint32_t, float x, float y, float) {
  const Emission& m = *static_cast<const Emission*>(data);
  ListElement e;
  if (!m.Element(element, &e)) return;
  const double px = x, py = y;
  if (e.code == ElementCode::kCurve || e.code == ElementCode::kParamCurve || e.code == ElementCode::kCurve3) {
    if (m.device->polyline != nullptr) m.Polyline(&px, &py, 1, OwnStyle(e));
  } else if (e.code == ElementCode::kPointText3 && m.device->text != nullptr) {
    const uint8_t* text = nullptr;
    int32_t length = 0;
    if (!ElementText(e, 4, &text, &length)) return;
    const int32_t align = std::isfinite(e.data[3]) ? std::max(int32_t(std::fmod(std::trunc(e.data[3]), 16.0)), 0) : 0;
    const RgbColour colour{uint8_t(e.colour >> 16), uint8_t(e.colour >> 8), uint8_t(e.colour)};
    m.device->text(px, py, text, length, align, &colour, m.context);
  }
}

void DrawDepthLine(void* data, uint32_t element, uint32_t, uint32_t, const float* x, const float* y, const float*,
                   const int32_t*) {
  const Emission& m = *static_cast<const Emission*>(data);
  ListElement e;
  if (m.device->polyline == nullptr || !m.Element(element, &e)) return;
  if (e.code != ElementCode::kCurve && e.code != ElementCode::kParamCurve && e.code != ElementCode::kCurve3 &&
      e.code != ElementCode::kLine3 && e.code != ElementCode::kPolygonSet)
    return;
  const double px[2] = {x[0], x[1]}, py[2] = {y[0], y[1]};
  m.Polyline(px, py, 2, OwnStyle(e));
}

uint8_t Byte(double v) { return v >= 255 ? 255 : v > 0 ? uint8_t(v) : 0; }

// The edge from vertex i to vertex j; scaled, divided by its largest part
// (taken in halves where the difference overflows), so that a product of
// two edges neither overflows nor vanishes.
void Edge(const PolygonSet& s, int32_t i, int32_t j, bool scaled, double* d) {
  const double* p[3] = {s.x, s.y, s.z};
  for (int a = 0; a < 3; ++a) d[a] = p[a][j] - p[a][i];
  if (!scaled) return;
  if (std::isinf(d[0]) || std::isinf(d[1]) || std::isinf(d[2]))
    for (int a = 0; a < 3; ++a) d[a] = p[a][j] / 2 - p[a][i] / 2;
  const double largest = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
  if (largest > 0 && std::isfinite(largest))
    for (int a = 0; a < 3; ++a) d[a] /= largest;
}

// The cross product of u and v into n, and its length.
double Normal(const double* u, const double* v, double* n) {
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
  return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

void DrawDepthTriangle(void* data, uint32_t element, uint32_t material, uint32_t face, const float* x, const float* y,
                       const float*, const int32_t* tags, int32_t front) {
  const Emission& m = *static_cast<const Emission*>(data);
  ListElement e, mat;
  PolygonSet s;
  if (m.device->polyline == nullptr || !m.Element(element, &e) || e.code != ElementCode::kPolygonSet || !Parse(e, &s))
    return;
  double ambient = 0.2, diffuse = 0.8;
  if (material != kNoMaterial && m.Element(material, &mat) && mat.code == ElementCode::kMaterial && mat.n >= 2) {
    ambient = mat.data[0], diffuse = mat.data[1];
  }
  const int64_t f = face;
  const int32_t i0 = FaceIndex(s, f, 0), i1 = FaceIndex(s, f, 1), i2 = FaceIndex(s, f, 2);
  double shade = 1;
  if (m.lights != nullptr && m.lightCount > 0) {
    double u[3], v[3];
    Edge(s, i0, i1, false, u);
    Edge(s, i0, i2, false, v);
    double n[3];
    double len = Normal(u, v, n);
    // Far from 1 the products overflow or vanish: the edges are scaled first.
    if (!(len >= 1e-290) || !std::isfinite(len)) {
      Edge(s, i0, i1, true, u);
      Edge(s, i0, i2, true, v);
      len = Normal(u, v, n);
    }
    // A face without area turns toward no light.
    const double k = len > 0 && std::isfinite(len) ? (front != 0 ? 1 : -1) / len : 0;
    for (double& c : n) c *= k;
    shade = ambient;
    for (int32_t i = 0; i < m.lightCount; ++i) {
      const double* l = m.lights + 6 * i;
      shade += std::max(0.0, n[0] * l[0] + n[1] * l[1] + n[2] * l[2]) * diffuse;
    }
    shade = std::min(shade, 1.0);
    if (std::isnan(shade)) shade = ambient;
  }
  uint8_t rgb[3] = {0, 0, 0};
  const int32_t F = s.flags;
  if ((F & (kEdgeShaded | kFillShaded)) != 0) {
    if ((F & kRgb) != 0) {
      for (int c = 0; c < 3; ++c) {
        double value = 0;
        if ((F & kSingle) != 0) {
          value = s.colour[c];
        } else {
          for (int64_t k = 0; k < s.v; ++k) value += s.colour[c * s.nv + FaceIndex(s, f, k)];
          value /= double(s.v);
        }
        rgb[c] = Byte(std::floor(shade * value * 255.9999));
      }
    } else {
      double value = 0;
      if ((F & kPerVertex) != 0) {
        if ((F & kSingle) != 0) {
          value = s.colour[0];
        } else {
          for (int64_t k = 0; k < s.v; ++k) value += s.colour[FaceIndex(s, f, k)];
          value /= double(s.v);
        }
      } else {
        for (int64_t k = 0; k < s.v; ++k) value += s.z[FaceIndex(s, f, k)];
        value /= double(s.v);
        // Heights near the largest double: their sum overflows, their shares do not.
        if (std::isinf(value)) {
          value = 0;
          for (int64_t k = 0; k < s.v; ++k) value += s.z[FaceIndex(s, f, k)] / double(s.v);
        }
        if ((F & kByHeight) != 0) {
          const double lo = s.range[0], hi = s.range[1];
          // A flat range takes the middle of the map rather than 0 / 0; a
          // range past the largest double is measured in halves.
          if (hi == lo) {
            value = 0.5;
          } else if (std::isinf(hi - lo)) {
            value = (value / 2 - lo / 2) / (hi / 2 - lo / 2);
          } else {
            value = (value - lo) / (hi - lo);
          }
        }
      }
      ColormapLookup(value, m.map, m.mapCount, &rgb[0], &rgb[1], &rgb[2]);
      for (uint8_t& c : rgb) c = Byte(std::floor(c * shade + 0.5));
    }
  }
  const double px[3] = {x[0], x[1], x[2]}, py[3] = {y[0], y[1], y[2]};
  if ((F & kFillShaded) != 0) {
    m.Polyline(px, py, 3, PlotStyle{kStyleFilled, rgb[0], rgb[1], rgb[2], 0});
  } else if ((F & kFillOwn) != 0) {
    m.Polyline(px, py, 3, OwnStyle(e));
  }
  PlotStyle edge;
  if ((F & kEdgeShaded) != 0) {
    // Without a colormap the levels are greys up to white, and white edges
    // vanish on the white back of the axis box: edges take the greys 0..200.
    if ((F & kRgb) == 0 && m.mapCount < 1) {
      for (uint8_t& c : rgb) c = uint8_t(c * 200 / 255);
    }
    edge = PlotStyle{0, rgb[0], rgb[1], rgb[2], 0};
  } else if ((F & kEdgeOwn) != 0) {
    edge = OwnStyle(e);
  } else {
    return;
  }
  const bool t0 = tags[0] == 2, t1 = tags[1] == 2, t2 = tags[2] == 2;
  // One polyline through consecutive outlined edges.
  int start = -1, count = 0;
  if (t0 && t1 && t2) {
    start = 0, count = 4;
  } else if (t0 && t1) {
    start = 0, count = 3;
  } else if (t1 && t2) {
    start = 1, count = 3;
  } else if (t2 && t0) {
    start = 2, count = 3;
  } else if (t0 || t1 || t2) {
    start = t0 ? 0 : t1 ? 1 : 2, count = 2;
  }
  if (start < 0) return;
  double ox[4], oy[4];
  for (int i = 0; i < count; ++i) ox[i] = px[(start + i) % 3], oy[i] = py[(start + i) % 3];
  m.Polyline(ox, oy, count, edge);
}

}  // namespace

void DrawDepthSortedPrimitives(DepthSortList* list, const double* displayList, int32_t length,
                               const DrawingDevice* device, void* context, const double* map, int32_t mapCount,
                               const double* lights, int32_t lightCount, void* room, int64_t roomBytes,
                               BreakPoll* stop) {
  Emission m{displayList, length, device, context, map, mapCount, lights, lightCount};
  SortAndEmitDepthList(list, DrawDepthPoint, DrawDepthLine, DrawDepthTriangle, &m, room, roomBytes, stop);
}
