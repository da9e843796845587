// What the depth sort asks of its items' shapes: their bounds and nearest
// vertex, their planes, whether two projections overlap and where two
// segments cross. It is apart from the sort because both of the sort's walks
// ask it, and because its tolerances, not the walks, decide which of two
// near-tied items goes first: they are fixed, not tuned. Items are f32
// records; every test is computed in double. The tests asked of every pair
// the walks meet are inline here, the rest in depthshapes.cpp.
#pragma once

#include <cmath>
#include <cstdint>

#include "graphics/depthsort.h"

namespace depth_sort {

struct P2 {
  double x, y;
};

// A segment's ends, the nearer first.
struct Segment {
  float ax, ay, az, bx, by, bz;
};

struct Plane {
  double nx, ny, nz, d, tolerance;
  double Distance(double x, double y, double z) const { return nx * x + ny * y + nz * z + d; }
};

inline bool IsTriangle(const DepthItem* t) { return t->kind == kDepthFront || t->kind == kDepthBack; }

inline bool DepthBoundsOverlap(const DepthItem* a, const DepthItem* b) {
  return a->bounds[0] < b->bounds[1] && a->bounds[1] > b->bounds[0] && a->bounds[2] < b->bounds[3] &&
         a->bounds[3] > b->bounds[2];
}

// Whether Q may be drawn after P without a look at their shapes: it lies
// wholly in front of P's farthest depth or apart from P on the screen.
// RunLines' `meets` is its negation on what it keeps by position.
inline bool ClearAtOnce(const DepthItem* P, const DepthItem* Q) {
  return P->z[0] <= Q->z[Q->vertices - 1] || !DepthBoundsOverlap(P, Q);
}

// Whether two segments cross properly, with the w and v of
// IntersectSegments2D when they do. A proper crossing has 0 < w < 1 and
// 0 < v < 1, so the pairs that cannot cross are passed over before the
// divisions.
inline bool CrossProperly(P2 p0, P2 p1, P2 q0, P2 q1, double* w, double* v) {
  const double ax = p0.x - p1.x, ay = p0.y - p1.y;
  const double bx = q1.x - q0.x, by = q1.y - q0.y;
  const double cx = q0.x - p1.x, cy = q0.y - p1.y;
  const double det = bx * ay - ax * by;
  const double nw = bx * cy - cx * by, nv = ax * cy - cx * ay;
  const bool inside = det > 0 ? nw > 0 && nw < det && nv > 0 && nv < det : nw < 0 && nw > det && nv < 0 && nv > det;
  if (!inside) return false;
  *w = nw / det, *v = nv / det;
  return *w > 0.0001 && *w < 0.9999 && *v > 0.0001 && *v < 0.9999;
}

inline Segment SegmentOf(const DepthItem* t) { return {t->x[0], t->y[0], t->z[0], t->x[1], t->y[1], t->z[1]}; }

// Whether segment q must be drawn before segment p: their projections cross
// properly and q is not nearer than p there, each depth taken along its own
// segment at the crossing. It is the only reason one segment waits for
// another: Against asks it of two items, RunLines of what it keeps by
// position.
inline bool CrossesBehind(const Segment& p, const Segment& q) {
  double w, v;
  if (!CrossProperly({p.ax, p.ay}, {p.bx, p.by}, {q.ax, q.ay}, {q.bx, q.by}, &w, &v)) return false;
  const double pz = p.bz + w * (double(p.az) - p.bz);
  const double qz = q.az + v * (double(q.bz) - q.az);
  return !(qz > pz);
}

// The normal points toward the viewer (n.z >= 0).
inline Plane ComputeTrianglePlane(const DepthItem* t) {
  const double ax = t->x[0], ay = t->y[0], az = t->z[0];
  const double ux = t->x[1] - ax, uy = t->y[1] - ay, uz = t->z[1] - az;
  const double vx = t->x[2] - ax, vy = t->y[2] - ay, vz = t->z[2] - az;
  Plane p;
  p.nx = uy * vz - uz * vy;
  p.ny = uz * vx - ux * vz;
  p.nz = ux * vy - uy * vx;
  if (p.nz < 0) p.nx = -p.nx, p.ny = -p.ny, p.nz = -p.nz;
  p.d = -(p.nx * ax + p.ny * ay + p.nz * az);
  p.tolerance = 0.0001 * (std::fabs(p.nx) + std::fabs(p.ny) + std::fabs(p.nz) + std::fabs(p.d));
  return p;
}

inline bool AllVerticesOnSide(const Plane& p, const DepthItem* t, bool nearSide) {
  for (int i = 0; i < t->vertices; ++i) {
    const double s = p.Distance(t->x[i], t->y[i], t->z[i]);
    if (nearSide ? !(s >= -p.tolerance) : !(s <= p.tolerance)) return false;
  }
  return true;
}

void ComputeBounds(DepthItem* t);
// Vertex 0 becomes the nearest.
void SortVertices(DepthItem* t);

// Where along a to b the segment meets the plane, 0 at a and 1 at b.
double PlaneCrossingParameter(const Plane& p, const double* a, const double* b);

// The area of a triangle's projection.
double Area(const DepthItem* t);
bool PointInTriangle2D(const DepthItem* t, P2 p);
// The squared length of what of the segment lies inside the triangle, and its midpoint.
double ClipSegmentToTriangle2D(P2 s0, P2 s1, const DepthItem* t, P2* mid);
// Whether the projections of p and q overlap, and a point of the overlap
// where both are triangles.
bool ProjectionsOverlap(const DepthItem* p, const DepthItem* q, P2* point);
// True when, at the point, p's plane is not nearer than q's.
bool PlaneDepthOrderAt(const DepthItem* q, const DepthItem* p, P2 at);

}  // namespace depth_sort
