// The shape tests of the depth sort's items: bounds, vertex order, planes,
// crossings and the clipping of one projection by another (see
// depthshapes.h for why they stand apart from the sort).
#include "graphics/depthshapes.h"

#include <algorithm>
#include <cmath>

namespace depth_sort {

namespace {

// Tags follow their vertices only for a segment; for a triangle tags[e] belongs to the edge from
// vertex e to vertex (e + 1) % 3, so swapping two vertices reorders edges instead.
void SwapVertices(DepthItem* t, int a, int b) {
  std::swap(t->x[a], t->x[b]);
  std::swap(t->y[a], t->y[b]);
  std::swap(t->z[a], t->z[b]);
  if (t->vertices == 2) {
    std::swap(t->tags[a], t->tags[b]);
    return;
  }
  // The edge between a and b keeps its tag; the other two trade places.
  const int kept = (a == 0 && b == 1) ? 0 : (a == 1 && b == 2) ? 1 : 2;
  // For example, swapping vertices 0 and 2 keeps tag 2 and trades tags 0 and 1, because the new
  // edge 0 runs from old vertex 2 to old vertex 1, which was old edge 1.
  int other[2], n = 0;
  for (int e = 0; e < 3; ++e) {
    if (e != kept) other[n++] = e;
  }
  std::swap(t->tags[other[0]], t->tags[other[1]]);
}

struct Crossing {
  double w, v;  // w along the first segment from its second end, v along the second from its first
  P2 at;
  bool proper;
};

// Solves p1 + w(p0 - p1) = q0 + v(q1 - q0) by Cramer's rule. Parallel or degenerate segments (det
// 0) leave w = v = 0, at = p1 and proper false.
Crossing IntersectSegments2D(P2 p0, P2 p1, P2 q0, P2 q1) {
  const double ax = p0.x - p1.x, ay = p0.y - p1.y;
  const double bx = q1.x - q0.x, by = q1.y - q0.y;
  const double cx = q0.x - p1.x, cy = q0.y - p1.y;
  const double det = bx * ay - ax * by;
  Crossing c{0, 0, p1, false};
  if (det != 0) {
    c.w = (bx * cy - cx * by) / det;
    c.v = (ax * cy - cx * ay) / det;
  }
  // Clamping keeps the reported point on the first segment even when w falls outside 0..1.
  const double w = std::clamp(c.w, 0.0, 1.0);
  c.at = {p1.x + w * ax, p1.y + w * ay};
  // Crossings within 0.0001 of either end of either segment are touches, not proper crossings.
  c.proper = c.w > 0.0001 && c.w < 0.9999 && c.v > 0.0001 && c.v < 0.9999;
  return c;
}

P2 Vertex(const DepthItem* t, int i) { return {t->x[i], t->y[i]}; }

// Twice the signed area of a triangle's projection.
double TwiceArea(const DepthItem* t) {
  // Positive for counterclockwise order: (0,0), (1,0), (0,1) gives 1.
  const double x0 = t->x[0], x1 = t->x[1], x2 = t->x[2], y0 = t->y[0], y1 = t->y[1], y2 = t->y[2];
  return (y1 - y2) * x0 - (y0 - y2) * x1 + (y0 - y1) * x2;
}

// Positive strictly inside edge i of the triangle, for either winding.
double EdgeSide(const DepthItem* t, double sense, int i, P2 p) {
  // The cross product of the edge and the point is multiplied by the winding's sign, so inside is
  // positive whichever way the triangle runs.
  const P2 a = Vertex(t, i), b = Vertex(t, (i + 1) % 3);
  return sense * ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x));
}

// The area of triangle a clipped by triangle b (a's own without b) and the
// mean of the clipped polygon's vertices.
double ClipTriangleToTriangle2D(const DepthItem* a, const DepthItem* b, P2* mean) {
  // Clips polygon a against each edge of b in turn. Points on an edge count as outside. Each edge
  // adds at most one vertex, so twelve places are ample.
  P2 poly[12], next[12];
  int n = 3;
  for (int i = 0; i < 3; ++i) poly[i] = Vertex(a, i);
  if (b != nullptr) {
    const double sense = TwiceArea(b) > 0 ? 1 : -1;
    for (int e = 0; e < 3 && n > 0; ++e) {
      int m = 0;
      for (int i = 0; i < n; ++i) {
        const P2 p = poly[i], q = poly[(i + 1) % n];
        const double dp = EdgeSide(b, sense, e, p), dq = EdgeSide(b, sense, e, q);
        if (dp > 0) next[m++] = p;
        if ((dp > 0) != (dq > 0)) {
          // dp and dq lie on opposite sides, so f is in 0..1 and gives the edge's crossing of p to
          // q.
          const double f = dp / (dp - dq);
          next[m++] = {p.x + f * (q.x - p.x), p.y + f * (q.y - p.y)};
        }
      }
      n = m;
      std::copy(next, next + m, poly);
    }
  }
  // An empty clip returns before mean is written.
  if (n == 0) return 0;
  double area = 0, sx = 0, sy = 0;
  for (int i = 0; i < n; ++i) {
    const P2 p = poly[i], q = poly[(i + 1) % n];
    // The shoelace sum: twice the signed area.
    area += p.x * q.y - q.x * p.y;
    sx += p.x, sy += p.y;
  }
  *mean = {sx / n, sy / n};
  return std::fabs(area) / 2;
}

// Solves the plane's equation for z at (x, y).
double PlaneDepth(const Plane& p, P2 at) { return -(p.nx * at.x + p.ny * at.y + p.d) / p.nz; }

}  // namespace

void ComputeBounds(DepthItem* t) {
  float x0 = t->x[0], x1 = t->x[0], y0 = t->y[0], y1 = t->y[0];
  for (int i = 1; i < t->vertices; ++i) {
    x0 = std::min(x0, t->x[i]), x1 = std::max(x1, t->x[i]);
    y0 = std::min(y0, t->y[i]), y1 = std::max(y1, t->y[i]);
  }
  t->bounds[0] = x0, t->bounds[1] = x1, t->bounds[2] = y0, t->bounds[3] = y1;
}

// Three compare-and-swaps order z from largest to smallest. For example, z = 1, 3, 2 becomes 3, 1,
// 2, then 3, 2, 1.
void SortVertices(DepthItem* t) {
  if (t->vertices == 2) {
    if (t->z[0] < t->z[1]) SwapVertices(t, 0, 1);
  } else if (t->vertices == 3) {
    if (t->z[0] < t->z[1]) SwapVertices(t, 0, 1);
    if (t->z[1] < t->z[2]) SwapVertices(t, 1, 2);
    if (t->z[0] < t->z[1]) SwapVertices(t, 0, 1);
  }
}

double PlaneCrossingParameter(const Plane& p, const double* a, const double* b) {
  // The plane constant cancels in the denominator, so t = da / (da - db). For example, distances 2
  // and -2 give 0.5.
  return p.Distance(a[0], a[1], a[2]) / (p.nx * (a[0] - b[0]) + p.ny * (a[1] - b[1]) + p.nz * (a[2] - b[2]));
}

double Area(const DepthItem* t) { return std::fabs(TwiceArea(t)) / 2; }

bool PointInTriangle2D(const DepthItem* t, P2 p) {
  const double a = TwiceArea(t);
  // A projection of almost no area holds no point.
  if (std::fabs(a) < 0.0001) return false;
  // The tolerance grows with the coordinates' size. Each e / a is p's barycentric weight for one
  // vertex, so points on or near an edge are outside.
  double tolerance = std::fabs(p.x) + std::fabs(p.y);
  for (int i = 0; i < 3; ++i) tolerance += std::fabs(t->x[i]) + std::fabs(t->y[i]);
  tolerance *= 0.0001;
  for (int i = 0; i < 3; ++i) {
    const P2 b = Vertex(t, (i + 1) % 3), c = Vertex(t, (i + 2) % 3);
    const double e = (b.y - c.y) * (p.x - c.x) + (c.x - b.x) * (p.y - c.y);
    if (!(e / a > tolerance)) return false;
  }
  return true;
}

double ClipSegmentToTriangle2D(P2 s0, P2 s1, const DepthItem* t, P2* mid) {
  const double sense = TwiceArea(t) > 0 ? 1 : -1;
  for (int i = 0; i < 3; ++i) {
    const bool in0 = EdgeSide(t, sense, i, s0) > 0, in1 = EdgeSide(t, sense, i, s1) > 0;
    // Both ends outside one edge put the whole segment outside. Otherwise the outside end is
    // pulled in to the edge.
    if (!in0 && !in1) return 0;
    if (in0 && in1) continue;
    const P2 at = IntersectSegments2D(s0, s1, Vertex(t, i), Vertex(t, (i + 1) % 3)).at;
    (in0 ? s1 : s0) = at;
  }
  *mid = {(s0.x + s1.x) / 2, (s0.y + s1.y) / 2};
  const double dx = s1.x - s0.x, dy = s1.y - s0.y;
  return dx * dx + dy * dy;
}

bool ProjectionsOverlap(const DepthItem* p, const DepthItem* q, P2* point) {
  const bool pt = IsTriangle(p), qt = IsTriangle(q);
  // A point overlaps only a triangle holding it. Point against point or segment never overlaps.
  if (p->kind == kDepthPoint || q->kind == kDepthPoint) {
    if (p->kind == kDepthPoint && qt) return PointInTriangle2D(q, Vertex(p, 0));
    if (q->kind == kDepthPoint && pt) return PointInTriangle2D(p, Vertex(q, 0));
    return false;
  }
  if (!pt && !qt) return IntersectSegments2D(Vertex(p, 0), Vertex(p, 1), Vertex(q, 0), Vertex(q, 1)).proper;
  if (!pt || !qt) {
    const DepthItem* line = pt ? q : p;
    const DepthItem* tri = pt ? p : q;
    return ClipSegmentToTriangle2D(Vertex(line, 0), Vertex(line, 1), tri, point) > 0.001 * Area(tri);
  }
  // Both thresholds are fractions of area, so slivers of overlap don't count.
  return ClipTriangleToTriangle2D(p, q, point) > 0.001 * (Area(p) + Area(q));
}

// Both depths are taken on the planes at the same screen point.
bool PlaneDepthOrderAt(const DepthItem* q, const DepthItem* p, P2 at) {
  return PlaneDepth(ComputeTrianglePlane(p), at) <= PlaneDepth(ComputeTrianglePlane(q), at);
}

}  // namespace depth_sort
