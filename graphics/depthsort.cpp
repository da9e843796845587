// Depth sorting of 3-D primitives: a painter's sort in which every pair whose
// extents overlap is tested, an item is moved behind another where needed and
// pieces are cut where items pierce each other or overlap in a cycle. Items
// are f32 records; every test is computed in double. The tolerances and the
// order of the tests decide which of two near-tied items goes first, so they
// are fixed, not tuned. This file holds the pair tests, the cuts, the cycle
// cutter and the walks along the order; the screen index is depthgrid.h and
// the layouts by position depthorder.h.
#include "graphics/depthsort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "graphics/depthgrid.h"
#include "graphics/depthorder.h"

namespace {

using depth_sort::Grid;
using depth_sort::Keyed;
using depth_sort::LineOrder;
using depth_sort::Segment;
using depth_sort::ShellSortKeyed;

constexpr int64_t kHeaderBytes = 48;
constexpr int64_t kBytesPerItem = 96;  // the item record and two i32 arrays

DepthItem* Items(DepthSortList* l) { return reinterpret_cast<DepthItem*>(reinterpret_cast<char*>(l) + l->items); }
int32_t* Order(DepthSortList* l) { return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(l) + l->order); }

void ComputeBounds(DepthItem* t) {
  float x0 = t->x[0], x1 = t->x[0], y0 = t->y[0], y1 = t->y[0];
  for (int i = 1; i < t->vertices; ++i) {
    x0 = std::min(x0, t->x[i]), x1 = std::max(x1, t->x[i]);
    y0 = std::min(y0, t->y[i]), y1 = std::max(y1, t->y[i]);
  }
  t->bounds[0] = x0, t->bounds[1] = x1, t->bounds[2] = y0, t->bounds[3] = y1;
}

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
  int other[2], n = 0;
  for (int e = 0; e < 3; ++e) {
    if (e != kept) other[n++] = e;
  }
  std::swap(t->tags[other[0]], t->tags[other[1]]);
}

// Vertex 0 becomes the nearest.
void SortVertices(DepthItem* t) {
  if (t->vertices == 2) {
    if (t->z[0] < t->z[1]) SwapVertices(t, 0, 1);
  } else if (t->vertices == 3) {
    if (t->z[0] < t->z[1]) SwapVertices(t, 0, 1);
    if (t->z[1] < t->z[2]) SwapVertices(t, 1, 2);
    if (t->z[0] < t->z[1]) SwapVertices(t, 0, 1);
  }
}

bool IsTriangle(const DepthItem* t) { return t->kind == kDepthFront || t->kind == kDepthBack; }

struct Plane {
  double nx, ny, nz, d, tolerance;
  double Distance(double x, double y, double z) const { return nx * x + ny * y + nz * z + d; }
};

// The normal points toward the viewer (n.z >= 0).
Plane ComputeTrianglePlane(const DepthItem* t) {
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

bool AllVerticesOnSide(const Plane& p, const DepthItem* t, bool nearSide) {
  for (int i = 0; i < t->vertices; ++i) {
    const double s = p.Distance(t->x[i], t->y[i], t->z[i]);
    if (nearSide ? !(s >= -p.tolerance) : !(s <= p.tolerance)) return false;
  }
  return true;
}

bool DepthBoundsOverlap(const DepthItem* a, const DepthItem* b) {
  return a->bounds[0] < b->bounds[1] && a->bounds[1] > b->bounds[0] && a->bounds[2] < b->bounds[3] &&
         a->bounds[3] > b->bounds[2];
}

struct P2 {
  double x, y;
};

struct Crossing {
  double w, v;  // w along the first segment from its second end, v along the second from its first
  P2 at;
  bool proper;
};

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
  const double w = std::clamp(c.w, 0.0, 1.0);
  c.at = {p1.x + w * ax, p1.y + w * ay};
  c.proper = c.w > 0.0001 && c.w < 0.9999 && c.v > 0.0001 && c.v < 0.9999;
  return c;
}

P2 Vertex(const DepthItem* t, int i) { return {t->x[i], t->y[i]}; }

// Whether two segments cross properly, with the w and v of
// IntersectSegments2D when they do. A proper crossing has 0 < w < 1 and
// 0 < v < 1, so the pairs that cannot cross are passed over before the
// divisions.
bool CrossProperly(P2 p0, P2 p1, P2 q0, P2 q1, double* w, double* v) {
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

Segment SegmentOf(const DepthItem* t) { return {t->x[0], t->y[0], t->z[0], t->x[1], t->y[1], t->z[1]}; }

// Whether segment q must be drawn before segment p: their projections cross
// properly and q is not nearer than p there, each depth taken along its own
// segment at the crossing. It is the only reason one segment waits for
// another: Against asks it of two items, RunLines of what it keeps by
// position.
bool CrossesBehind(const Segment& p, const Segment& q) {
  double w, v;
  if (!CrossProperly({p.ax, p.ay}, {p.bx, p.by}, {q.ax, q.ay}, {q.bx, q.by}, &w, &v)) return false;
  const double pz = p.bz + w * (double(p.az) - p.bz);
  const double qz = q.az + v * (double(q.bz) - q.az);
  return !(qz > pz);
}

double PlaneCrossingParameter(const Plane& p, const double* a, const double* b) {
  return p.Distance(a[0], a[1], a[2]) / (p.nx * (a[0] - b[0]) + p.ny * (a[1] - b[1]) + p.nz * (a[2] - b[2]));
}

// Twice the signed area of a triangle's projection.
double TwiceArea(const DepthItem* t) {
  const double x0 = t->x[0], x1 = t->x[1], x2 = t->x[2], y0 = t->y[0], y1 = t->y[1], y2 = t->y[2];
  return (y1 - y2) * x0 - (y0 - y2) * x1 + (y0 - y1) * x2;
}

double Area(const DepthItem* t) { return std::fabs(TwiceArea(t)) / 2; }

bool PointInTriangle2D(const DepthItem* t, P2 p) {
  const double a = TwiceArea(t);
  if (std::fabs(a) < 0.0001) return false;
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

// Positive strictly inside edge i of the triangle, for either winding.
double EdgeSide(const DepthItem* t, double sense, int i, P2 p) {
  const P2 a = Vertex(t, i), b = Vertex(t, (i + 1) % 3);
  return sense * ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x));
}

// The squared length of what of the segment lies inside the triangle, and its midpoint.
double ClipSegmentToTriangle2D(P2 s0, P2 s1, const DepthItem* t, P2* mid) {
  const double sense = TwiceArea(t) > 0 ? 1 : -1;
  for (int i = 0; i < 3; ++i) {
    const bool in0 = EdgeSide(t, sense, i, s0) > 0, in1 = EdgeSide(t, sense, i, s1) > 0;
    if (!in0 && !in1) return 0;
    if (in0 && in1) continue;
    const P2 at = IntersectSegments2D(s0, s1, Vertex(t, i), Vertex(t, (i + 1) % 3)).at;
    (in0 ? s1 : s0) = at;
  }
  *mid = {(s0.x + s1.x) / 2, (s0.y + s1.y) / 2};
  const double dx = s1.x - s0.x, dy = s1.y - s0.y;
  return dx * dx + dy * dy;
}

// The area of triangle a clipped by triangle b (a's own without b) and the
// mean of the clipped polygon's vertices.
double ClipTriangleToTriangle2D(const DepthItem* a, const DepthItem* b, P2* mean) {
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
          const double f = dp / (dp - dq);
          next[m++] = {p.x + f * (q.x - p.x), p.y + f * (q.y - p.y)};
        }
      }
      n = m;
      std::copy(next, next + m, poly);
    }
  }
  if (n == 0) return 0;
  double area = 0, sx = 0, sy = 0;
  for (int i = 0; i < n; ++i) {
    const P2 p = poly[i], q = poly[(i + 1) % n];
    area += p.x * q.y - q.x * p.y;
    sx += p.x, sy += p.y;
  }
  *mean = {sx / n, sy / n};
  return std::fabs(area) / 2;
}

// Whether the projections of p and q overlap, and a point of the overlap
// where both are triangles.
bool ProjectionsOverlap(const DepthItem* p, const DepthItem* q, P2* point) {
  const bool pt = IsTriangle(p), qt = IsTriangle(q);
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
  return ClipTriangleToTriangle2D(p, q, point) > 0.001 * (Area(p) + Area(q));
}

double PlaneDepth(const Plane& p, P2 at) { return -(p.nx * at.x + p.ny * at.y + p.d) / p.nz; }

// True when, at the point, p's plane is not nearer than q's.
bool PlaneDepthOrderAt(const DepthItem* q, const DepthItem* p, P2 at) {
  return PlaneDepth(ComputeTrianglePlane(p), at) <= PlaneDepth(ComputeTrianglePlane(q), at);
}

// What drawing an item counts toward the work, where items are drawn without
// being looked at against others: a drawing costs many looks.
constexpr int64_t kEmitWork = 64;
// A cycle that no cut of its own items breaks is cut anywhere in the list:
// at most this many pairs are tried before P is drawn as it is.
constexpr int64_t kCyclePairs = int64_t{1} << 16;
// What testing two items' shapes counts: planes, crossings and clipping
// take the time of many looks at bounds.
constexpr int64_t kAgainstWork = 16;
// A short list may spend the work of this many items: a small scene's cuts
// and moves take more looks per item than a large one's.
constexpr int64_t kBudgetItems = 1024;

struct Sorter {
  DepthSortList* list;
  DepthItem* items;
  int32_t* order;
  Grid grid;
  LineOrder lines;
  Keyed* keyed = nullptr;  // room for the entries of a re-sort with their depths
  BreakPoll* stop = nullptr;
  int64_t work = 0;   // since the last hand-over to the break poll
  int64_t spent = 0;  // before that
  int64_t budget = INT64_MAX;
  int64_t scans = 0, moves = 0;  // items looked at in turn, and how many of those waited
  bool anyTriangle = false;

  // Hands the work done since the last time to the break poll, which asks
  // the test once per quantum of it.
  bool Halted() {
    if (stop == nullptr) return false;
    spent += work;
    const int64_t done = work;
    work = 0;
    return stop->Stop(done);
  }

  bool OutOfWork() const { return spent + work > budget; }

  void Place(int32_t from, int32_t to) {
    if (!grid.on) return;
    for (int32_t i = from; i < to; ++i) grid.pos[order[i]] = i;
  }

  // Decreasing z[0] over positions [from, to), by a Shell sort; equal depths
  // may change places. With room the depths are copied beside the entries
  // first, so the passes read one array instead of the items.
  void SortDepthOrder(int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) items[order[i]].moved = 0;
    const int32_t n = to - from;
    work += n;
    if (n < 2) return;
    if (keyed != nullptr) {
      for (int32_t i = 0; i < n; ++i) keyed[i] = {items[order[from + i]].z[0], order[from + i]};
      ShellSortKeyed(keyed, n);
      for (int32_t i = 0; i < n; ++i) order[from + i] = keyed[i].entry;
    } else {
      ShellSort(order + from, n, [this](int32_t entry) { return items[entry].z[0]; });
    }
    Place(from, to);
  }

  template <typename T, typename Depth>
  static void ShellSort(T* a, int32_t n, Depth depth) {
    int32_t h = 1;
    while (h < n) h = 3 * h + 1;
    do {
      h /= 3;
      for (int32_t i = h; i < n; ++i) {
        const T entry = a[i];
        const float z = depth(entry);
        int32_t j = i;
        while (j - h >= 0 && z >= depth(a[j - h])) {
          a[j] = a[j - h];
          j -= h;
        }
        a[j] = entry;
      }
    } while (h > 1);
  }

  int32_t NewItem(const DepthItem& from) {
    const int32_t index = list->count++;
    DepthItem* t = &items[index];
    *t = from;
    t->moved = 0;
    ComputeBounds(t);
    SortVertices(t);
    order[list->orderLength++] = index;
    Place(list->orderLength - 1, list->orderLength);
    grid.Enter(items, index);
    return index;
  }

  static void Point3(const DepthItem* t, int i, double* out) { out[0] = t->x[i], out[1] = t->y[i], out[2] = t->z[i]; }
  static void SetVertex(DepthItem* t, int i, const double* v) {
    t->x[i] = float(v[0]), t->y[i] = float(v[1]), t->z[i] = float(v[2]);
  }

  // Cuts b (or a) along the other's plane; true when something was cut.
  bool SplitDepthItems(int32_t ia, int32_t ib, bool forced) {
    DepthItem* a = &items[ia];
    DepthItem* b = &items[ib];
    if (a->kind == kDepthPoint || b->kind == kDepthPoint) return false;
    if (!IsTriangle(a) && !IsTriangle(b)) return false;
    if (list->count + 1 >= list->capacity) return false;
    if (!IsTriangle(a)) std::swap(a, b);
    Plane plane = ComputeTrianglePlane(a);

    if (!IsTriangle(b)) {
      double v0[3], v1[3];
      Point3(b, 0, v0);
      Point3(b, 1, v1);
      const double t = PlaneCrossingParameter(plane, v0, v1);
      if (!(t > 0.0001 && t < 0.9999)) return false;
      const double c[3] = {v0[0] + t * (v1[0] - v0[0]), v0[1] + t * (v1[1] - v0[1]), v0[2] + t * (v1[2] - v0[2])};
      if (!forced && !PointInTriangle2D(a, {c[0], c[1]})) return false;
      DepthItem piece = *b;
      SetVertex(&piece, 0, c);
      SetVertex(&piece, 1, v1);
      piece.tags[0] = 3;
      piece.tags[1] = b->tags[1];
      SetVertex(b, 1, c);
      b->tags[1] = 3;
      ComputeBounds(b);
      SortVertices(b);
      NewItem(piece);
      return true;
    }

    int k = -1;
    bool swapped = false;
    // A refused cut leaves both items as they came.
    auto refuse = [&]() {
      if (swapped) std::swap(*a, *b);
      return false;
    };
    for (int attempt = 0; attempt < 2 && k < 0; ++attempt) {
      int s[3];
      for (int i = 0; i < 3; ++i) {
        const double d = plane.Distance(b->x[i], b->y[i], b->z[i]);
        s[i] = d > plane.tolerance ? 1 : d < -plane.tolerance ? -1 : 0;
      }
      if (s[0] == 0 && s[1] * s[2] == -1) {
        k = 1;
      } else if (s[0] * s[1] == -1) {
        k = s[0] * s[2] == 1 ? 1 : 0;
      } else if (s[0] * s[2] == -1) {
        k = 2;
      } else if (forced && attempt == 0) {
        // Neither straddles the other's plane as given: try it the other way round.
        std::swap(*a, *b);
        swapped = true;
        plane = ComputeTrianglePlane(a);
      } else {
        return refuse();
      }
    }
    if (k < 0) return refuse();
    const int m1 = (k + 1) % 3, m2 = (k + 2) % 3;
    double bk[3], bm1[3], bm2[3];
    Point3(b, k, bk);
    Point3(b, m1, bm1);
    Point3(b, m2, bm2);
    const double t1 = PlaneCrossingParameter(plane, bk, bm1);
    const double t2 = PlaneCrossingParameter(plane, bk, bm2);
    double c1[3], c2[3];
    for (int i = 0; i < 3; ++i) {
      c1[i] = bk[i] + t1 * (bm1[i] - bk[i]);
      c2[i] = bk[i] + t2 * (bm2[i] - bk[i]);
    }
    if (list->count + 2 >= list->capacity) return refuse();
    if (!forced) {
      P2 mid;
      if (!(ClipSegmentToTriangle2D({c1[0], c1[1]}, {c2[0], c2[1]}, a, &mid) >= 0.001 * Area(a))) return refuse();
    }
    const int32_t tk = b->tags[k], tm1 = b->tags[m1], tm2 = b->tags[m2];
    const double d0 = plane.Distance(b->x[0], b->y[0], b->z[0]), d1 = plane.Distance(b->x[1], b->y[1], b->z[1]),
                 d2 = plane.Distance(b->x[2], b->y[2], b->z[2]);
    auto on = [&](double d) { return !(d > plane.tolerance) && !(d < -plane.tolerance); };
    const bool onPlane = on(d0) || on(d1) || on(d2);

    DepthItem first = *b;
    SetVertex(&first, 0, bm1);
    SetVertex(&first, 1, bm2);
    SetVertex(&first, 2, c1);
    first.tags[0] = tm1, first.tags[1] = 3, first.tags[2] = tk;
    DepthItem second = *b;
    SetVertex(&second, 0, c2);
    SetVertex(&second, 1, c1);
    SetVertex(&second, 2, bm2);
    second.tags[0] = 3, second.tags[1] = 3, second.tags[2] = tm2;

    SetVertex(b, m1, c1);
    SetVertex(b, m2, c2);
    b->tags[m1] = 3;
    b->moved = 0;
    ComputeBounds(b);
    SortVertices(b);
    NewItem(first);
    if (!onPlane) NewItem(second);
    if (swapped) {
      // Each slot now holds what lay under the other's bounds.
      grid.Enter(items, ia);
      grid.Enter(items, ib);
    }
    return true;
  }

  void Emit(const DepthItem* t, DepthPointFn point, DepthLineFn line, DepthTriangleFn triangle, void* data) const {
    if (t->kind == kDepthPoint) {
      if (point != nullptr) point(data, t->user[0], t->user[1], t->user[2], t->x[0], t->y[0], t->z[0]);
    } else if (t->kind == kDepthLine) {
      if (line != nullptr) line(data, t->user[0], t->user[1], t->user[2], t->x, t->y, t->z, t->tags);
    } else if (triangle != nullptr) {
      triangle(data, t->user[0], t->user[1], t->user[2], t->x, t->y, t->z, t->tags, t->kind == kDepthFront ? 1 : 0);
    }
  }

  // Whether Q may be drawn after P without a look at their shapes: it lies
  // wholly in front of P's farthest depth or apart from P on the screen.
  // RunLines' `meets` is its negation on what it keeps by position.
  static inline bool ClearAtOnce(const DepthItem* P, const DepthItem* Q) {
    return P->z[0] <= Q->z[Q->vertices - 1] || !DepthBoundsOverlap(P, Q);
  }

  enum class Verdict { kPass, kSplit, kMoved, kDrawAsIs };

  // P, at position p, against the Q at position j < p: Q lets P be drawn
  // first (kPass), or one of them was cut (kSplit, *split the lower
  // position), or Q was moved last to be drawn first (kMoved), or they
  // overlap in a cycle nothing could cut (kDrawAsIs).
  Verdict Against(int32_t ip, const Plane& pp, int32_t p, int32_t j, int32_t* split, int32_t* low) {
    const DepthItem* P = &items[ip];
    const int32_t iq = order[j];
    const DepthItem* Q = &items[iq];
    if (ClearAtOnce(P, Q)) return Verdict::kPass;
    work += kAgainstWork;
    if (IsTriangle(P) && AllVerticesOnSide(pp, Q, true)) return Verdict::kPass;
    if (IsTriangle(Q) && AllVerticesOnSide(ComputeTrianglePlane(Q), P, false)) return Verdict::kPass;
    P2 at{0, 0};
    if (P->kind == kDepthLine && Q->kind == kDepthLine) {
      // Whether they cross in front, then whether they cross at all: one crossing answers both.
      if (!CrossesBehind(SegmentOf(P), SegmentOf(Q))) return Verdict::kPass;
    } else if (!ProjectionsOverlap(P, Q, &at)) {
      return Verdict::kPass;
    }
    if (SplitDepthItems(ip, iq, false)) {
      *split = j;
      return Verdict::kSplit;
    }
    if (IsTriangle(P) && IsTriangle(Q) && PlaneDepthOrderAt(Q, P, at)) return Verdict::kPass;
    if (Q->moved == 0) {
      // Q goes last, to be drawn first; P waits.
      std::memmove(order + j, order + j + 1, size_t(p - j) * sizeof(int32_t));
      order[p] = iq;
      Place(j, p + 1);
      work += p - j;
      items[ip].moved = 1;
      *low = std::min(*low, j);
      return Verdict::kMoved;
    }
    return BreakCycle(ip, iq, p, j, split) ? Verdict::kSplit : Verdict::kDrawAsIs;
  }

  // P and the moved Q overlap cyclically: cut something in the cycle, else
  // anywhere. Only a triangle can be cut, and only with two free slots or one.
  bool BreakCycle(int32_t ip, int32_t iq, int32_t p, int32_t j, int32_t* split) {
    if (SplitDepthItems(ip, iq, true)) {
      *split = j;
      return true;
    }
    if (!anyTriangle || list->count + 1 >= list->capacity) return false;
    for (int32_t i = j - 1; i >= 0; --i) {
      if (items[order[i]].moved != 0 && SplitDepthItems(ip, order[i], true)) {
        *split = i;
        return true;
      }
    }
    work += j;
    int64_t pairs = 0;
    for (int32_t i = p - 1; i > 0; --i) {
      for (int32_t k = i - 1; k >= 0; --k) {
        if (++pairs > kCyclePairs) {
          work += pairs;
          return false;
        }
        if (SplitDepthItems(order[i], order[k], true)) {
          *split = k;
          work += pairs;
          return true;
        }
      }
    }
    work += pairs;
    return false;
  }

  // What gathering P's candidates from the grid would cost: the entries of
  // its cells and of the wide items; -1 when it spans more cells than
  // there are items to look at.
  int64_t GatherCost(const DepthItem* P, int32_t p) const {
    const Grid::Span s = grid.Cells(P);
    if (s.Cells() > int64_t(p)) return -1;
    int64_t cost = grid.length[grid.Wide()];
    for (int32_t r = s.r0; r <= s.r1; ++r) {
      for (int32_t c = s.c0; c <= s.c1; ++c) cost += grid.length[r * grid.nx + c];
    }
    return cost;
  }

  // Gathers from the grid the positions below `below` of the items that P's
  // bounds meet and that do not lie wholly in front of it, as a heap whose
  // top is the nearest position.
  int32_t Gather(const DepthItem* P, int32_t below) {
    const Grid::Span s = grid.Cells(P);
    if (++grid.gathering == 0) {
      std::fill(grid.seen, grid.seen + list->capacity, 0u);
      grid.gathering = 1;
    }
    int32_t n = 0;
    auto walk = [&](int32_t cell) {
      for (int32_t* link = &grid.head[cell]; *link >= 0;) {
        const int32_t e = *link;
        const int32_t q = grid.item[e];
        const int32_t at = grid.pos[q];
        if (at < 0) {
          // Emitted: the entry is free again.
          *link = grid.next[e];
          grid.next[e] = grid.free;
          grid.free = e;
          --grid.length[cell];
          continue;
        }
        link = &grid.next[e];
        if (at >= below || grid.seen[q] == grid.gathering) continue;
        grid.seen[q] = grid.gathering;
        if (!ClearAtOnce(P, &items[q])) grid.found[n++] = at;
      }
    };
    walk(grid.Wide());
    for (int32_t r = s.r0; r <= s.r1; ++r) {
      for (int32_t c = s.c0; c <= s.c1; ++c) walk(r * grid.nx + c);
    }
    std::make_heap(grid.found, grid.found + n);
    return n;
  }

  // The sort of a list without triangles, whose items are never cut: the
  // same moves, the same order and the same pieces drawn as the look along
  // the order array, from what `lines` keeps.
  void RunLines(DepthPointFn pointFn, DepthLineFn lineFn, DepthTriangleFn triangleFn, void* data) {
    LineOrder& o = lines;
    const int32_t count = list->orderLength;
    for (int32_t i = 0; i < count; ++i) o.Take(i, &items[i]);
    for (int32_t i = 0; i < count; ++i) {
      o.slot[i] = {items[order[i]].z[0], order[i]};
      o.Fill(i, order[i]);
    }
    Keyed* slot = o.slot;
    const float *near = o.near, *ax = o.ax, *ay = o.ay, *bx = o.bx, *by = o.by;
    int32_t top = count, live = count, low = count;
    while (live > 0) {
      list->orderLength = live;
      if (Halted()) return;
      if (OutOfWork()) {
        // What is left, farthest last, for the draw by depth.
        int32_t n = 0;
        for (int32_t r = 0; r < top; ++r) {
          if (slot[r].entry >= 0) order[n++] = slot[r].entry;
        }
        list->byDepthAlone = n;
        DrawByDepth(pointFn, lineFn, triangleFn, data, true);
        return;
      }
      const int32_t p = top - 1;
      const int32_t ip = slot[p].entry;
      const LineOrder::Ends& pe = o.ends[ip];
      int32_t at = -1;  // the position of the item P waits for
      // Only a segment that P crosses nearer than it keeps P waiting; the
      // tests of ClearAtOnce come first, on what lies by position.
      if (items[ip].kind == kDepthLine) {
        // P's bounds are those ComputeBounds gave it, and so are each Q's.
        const float pz = pe.az, px0 = std::min(pe.ax, pe.bx), px1 = std::max(pe.ax, pe.bx);
        const float py0 = std::min(pe.ay, pe.by), py1 = std::max(pe.ay, pe.by);
        auto meets = [&](int32_t k) {
          const float qx0 = std::min(ax[k], bx[k]), qx1 = std::max(ax[k], bx[k]);
          const float qy0 = std::min(ay[k], by[k]), qy1 = std::max(ay[k], by[k]);
          return int(!(pz <= near[k])) & int(px0 < qx1) & int(px1 > qx0) & int(py0 < qy1) & int(py1 > qy0);
        };
        // Against's test of two segments, on Q as it lies by position.
        auto waits = [&](int32_t k) { return CrossesBehind(pe, {ax[k], ay[k], slot[k].z, bx[k], by[k], near[k]}); };
        // Eight positions at a time: which meet P's bounds and depth, then
        // those few from the top down.
        int32_t j = p;  // positions below j are still to look at
        for (; j >= 8 && at < 0; j -= 8) {
          int32_t m[8];
          for (int32_t a = 0; a < 8; ++a) m[a] = meets(j - 8 + a);
          int any = 0;
          for (int32_t a = 0; a < 8; ++a) any |= m[a];
          for (int32_t a = 7; any != 0 && a >= 0 && at < 0; --a) {
            if (m[a] != 0 && waits(j - 8 + a)) at = j - 8 + a;
          }
        }
        for (; j > 0 && at < 0; --j) {
          if (meets(j - 1) != 0 && waits(j - 1)) at = j - 1;
        }
        work += p - j;
      }
      ++scans;
      if (at >= 0 && o.waited[slot[at].entry] == 0) {
        // The item found goes on top, to be drawn first; P waits.
        o.Copy(top, at);
        slot[at].entry = -1;
        o.near[at] = INFINITY;
        o.waited[ip] = 1;
        ++top;
        low = std::min(low, at);
        ++moves;
        continue;
      }
      // Nothing keeps P waiting, or the two wait for each other: a cycle of
      // segments, which no cut breaks, so P is drawn as it is.
      Emit(&items[ip], pointFn, lineFn, triangleFn, data);
      top = p, --live;
      if (low < top) {
        int32_t w = low;
        for (int32_t r = low; r < top; ++r) {
          if (slot[r].entry >= 0) slot[w++] = slot[r];
        }
        top = w;
        if (top - low >= 2) ShellSortKeyed(slot + low, top - low);
        for (int32_t r = low; r < top; ++r) {
          o.Fill(r, slot[r].entry);
          o.waited[slot[r].entry] = 0;
        }
        work += 2 * int64_t(top - low);
      }
      low = top;
    }
    list->orderLength = 0;
  }

  // Draws the items of the order array farthest first by the depth the first
  // order uses, or by their mean depth, ties in the order added, none tested
  // against another and none cut. Items that all draw alike leave the same
  // pixels in any order among themselves: the same shape of one colour, laid
  // twice, is the union of the two without antialiasing and the same
  // coverage either way with it. A sort whose work ran out draws what it has
  // left by the mean, which places a long segment among the faces it
  // crosses better than its nearer end does.
  void DrawByDepth(DepthPointFn pointFn, DepthLineFn lineFn, DepthTriangleFn triangleFn, void* data,
                   bool mean = false) {
    const int32_t n = list->orderLength;
    auto key = [this, mean](int32_t i) {
      const DepthItem& t = items[i];
      if (!mean) return double(t.z[0]);
      double z = 0;
      for (int v = 0; v < t.vertices; ++v) z += t.z[v];
      return z / t.vertices;
    };
    std::sort(order, order + n, [&](int32_t a, int32_t b) {
      const double za = key(a), zb = key(b);
      return za > zb || (za == zb && a > b);
    });
    work += n;
    for (int32_t p = n - 1; p >= 0; --p) {
      list->orderLength = p + 1;
      if (Halted()) return;
      Emit(&items[order[p]], pointFn, lineFn, triangleFn, data);
      work += kEmitWork;
    }
    list->orderLength = 0;
  }

  // The order array holds what is not yet emitted, farthest last; `low` is
  // the lowest position disturbed since the last re-sort.
  void Run(DepthPointFn pointFn, DepthLineFn lineFn, DepthTriangleFn triangleFn, void* data, void* room,
           int64_t roomBytes) {
    list->byDepthAlone = 0;
    for (int32_t i = 0; i < list->count; ++i) {
      SortVertices(&items[i]);
      anyTriangle = anyTriangle || IsTriangle(&items[i]);
    }
    list->orderLength = list->count;
    for (int32_t i = 0; i < list->count; ++i) order[i] = i;
    // Triangles share no appearance: a list holding any has none.
    if (list->appearance != 0) {
      DrawByDepth(pointFn, lineFn, triangleFn, data);
      return;
    }
    // Cuts and moves can each start the looks again, and cuts made only to
    // break a cycle elsewhere can multiply without end: the work is bounded
    // by the count, and what is left when it runs out is drawn by depth.
    budget = int64_t(std::max(list->effort, 0)) * std::max<int64_t>(list->count, kBudgetItems);
    // The room: the re-sort's copy of the entries first, the grid in the rest.
    auto* base = reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(room) + 7) & ~uintptr_t{7});
    int64_t words = room != nullptr ? (roomBytes - (reinterpret_cast<char*>(base) - static_cast<char*>(room))) / 4 : 0;
    if (words >= 2 * int64_t(list->capacity)) {
      keyed = reinterpret_cast<Keyed*>(base);
      base += 2 * int64_t(list->capacity);
      words -= 2 * int64_t(list->capacity);
    }
    grid.on = keyed != nullptr && grid.Build(list, items, base, words);
    SortDepthOrder(0, list->orderLength);
    // Items that cross most others, as random segments do, leave the index
    // off; without triangles nothing is ever cut, and the order is kept by
    // position instead.
    if (keyed != nullptr && !grid.on && !anyTriangle && words >= LineOrder::Words(list->count)) {
      lines.Lay(base, list->count);
      RunLines(pointFn, lineFn, triangleFn, data);
      return;
    }
    int32_t low = list->orderLength;

    while (list->orderLength > 0) {
      if (Halted()) return;
      if (OutOfWork()) {
        list->byDepthAlone = list->orderLength;
        DrawByDepth(pointFn, lineFn, triangleFn, data, true);
        return;
      }
      const int32_t p = list->orderLength - 1;
      const int32_t ip = order[p];
      Plane pp{};
      if (IsTriangle(&items[ip])) pp = ComputeTrianglePlane(&items[ip]);
      int32_t split = -1;  // the lower position of a split pair
      Verdict v = Verdict::kPass;
      // The positions from the grid when it serves P for less than looking
      // at each. Where items keep waiting for others, as tangled lines do,
      // the first that keeps P waiting lies often among the nearest
      // positions: those are looked at one by one first.
      const int64_t cost = grid.on ? GatherCost(&items[ip], p) : -1;
      const int64_t probe = 8 * moves > scans ? std::max<int64_t>(cost / 2, 1) : 0;
      const int32_t floor = cost >= 0 && cost < p ? int32_t(p - probe) : 0;
      ++scans;
      int32_t j = p - 1;
      const DepthItem* P = &items[ip];
      for (; j >= floor && v == Verdict::kPass; --j) {
        if (!ClearAtOnce(P, &items[order[j]])) v = Against(ip, pp, p, j, &split, &low);
      }
      work += p - 1 - j;
      if (v == Verdict::kPass && floor > 0) {
        int32_t n = Gather(&items[ip], floor);
        work += cost + n;
        while (n > 0 && v == Verdict::kPass) {
          std::pop_heap(grid.found, grid.found + n);
          v = Against(ip, pp, p, grid.found[--n], &split, &low);
        }
      }
      if (v == Verdict::kMoved) {
        ++moves;
        continue;
      }
      if (v == Verdict::kSplit) {
        SortDepthOrder(split, list->orderLength);
        low = list->orderLength;
        continue;
      }
      Emit(&items[ip], pointFn, lineFn, triangleFn, data);
      if (grid.on) grid.pos[ip] = -1;
      list->orderLength = p;
      if (low < p) SortDepthOrder(low, p);
      low = p;
    }
  }
};

bool AnyNaN(std::initializer_list<float> v) {
  for (float f : v) {
    if (std::isnan(f)) return true;
  }
  return false;
}

DepthItem* Append(DepthSortList* list, int32_t kind, int32_t vertices, uint32_t u0, uint32_t u1, uint32_t u2,
                  uint32_t appearance) {
  list->appearance = list->count == 0 || list->appearance == appearance ? appearance : 0;
  DepthItem* t = &Items(list)[list->count++];
  std::memset(t, 0, sizeof *t);
  t->kind = kind;
  t->vertices = vertices;
  t->user[0] = u0, t->user[1] = u1, t->user[2] = u2;
  return t;
}

}  // namespace

DepthSortList* InitDepthSortList(void* memory, int64_t bytes, int32_t backFaceSense) {
  if (memory == nullptr || bytes < kHeaderBytes) return nullptr;
  const int64_t capacity = std::min<int64_t>((bytes - kHeaderBytes) / kBytesPerItem, INT32_MAX / kBytesPerItem - 1);
  auto* l = static_cast<DepthSortList*>(memory);
  std::memset(l, 0, sizeof *l);
  l->capacity = int32_t(capacity);
  l->items = int32_t(kHeaderBytes);
  l->order = int32_t(kHeaderBytes + capacity * int64_t(sizeof(DepthItem)));
  l->spare = int32_t(l->order + capacity * 4);
  l->backFaceSense = backFaceSense != 0 ? 1 : 0;
  l->effort = kDepthSortEffort;
  return l;
}

DepthItem* DepthItems(DepthSortList* list) { return list != nullptr ? Items(list) : nullptr; }

int32_t AddDepthPoint(DepthSortList* list, uint32_t u0, uint32_t u1, uint32_t u2, float x, float y, float z,
                      uint32_t appearance) {
  if (list == nullptr) return 1;
  if (AnyNaN({x, y, z})) return 0;
  if (list->count >= list->capacity) return 2;
  DepthItem* t = Append(list, kDepthPoint, 1, u0, u1, u2, appearance);
  t->x[0] = x, t->y[0] = y, t->z[0] = z;
  ComputeBounds(t);
  return 0;
}

int32_t AddDepthLine(DepthSortList* list, uint32_t u0, uint32_t u1, uint32_t u2, float x0, float y0, float z0, float x1,
                     float y1, float z1, uint32_t appearance) {
  if (list == nullptr) return 1;
  if (AnyNaN({x0, y0, z0, x1, y1, z1})) return 0;
  if (list->count >= list->capacity) return 2;
  DepthItem* t = Append(list, kDepthLine, 2, u0, u1, u2, appearance);
  t->x[0] = x0, t->y[0] = y0, t->z[0] = z0;
  t->x[1] = x1, t->y[1] = y1, t->z[1] = z1;
  t->tags[0] = 0, t->tags[1] = 1;
  ComputeBounds(t);
  return 0;
}

int32_t AddDepthTriangle(DepthSortList* list, uint32_t u0, uint32_t u1, uint32_t u2, float x0, float y0, float z0,
                         float x1, float y1, float z1, float x2, float y2, float z2, bool showFront, bool showBack,
                         int32_t outline) {
  if (list == nullptr) return 1;
  if (AnyNaN({x0, y0, z0, x1, y1, z1, x2, y2, z2})) return 0;
  const double c = (double(x1) - x0) * (double(y2) - y0) - (double(y1) - y0) * (double(x2) - x0);
  const bool back = (c >= 0) == (list->backFaceSense != 0);
  if (back ? !showBack : !showFront) return 0;
  if (list->count >= list->capacity) return 2;
  DepthItem* t = Append(list, back ? kDepthBack : kDepthFront, 3, u0, u1, u2, 0);
  const float xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, zs[3] = {z0, z1, z2};
  for (int i = 0; i < 3; ++i) {
    t->x[i] = xs[i], t->y[i] = ys[i], t->z[i] = zs[i];
    t->tags[i] = (outline & (1 << i)) != 0 ? 2 : 3;
  }
  ComputeBounds(t);
  return 0;
}

void SortAndEmitDepthList(DepthSortList* list, DepthPointFn point, DepthLineFn line, DepthTriangleFn triangle,
                          void* data, void* room, int64_t roomBytes, BreakPoll* stop) {
  if (list == nullptr) return;
  Sorter s{list, Items(list), Order(list), Grid{}, LineOrder{}};
  s.stop = stop;
  s.Run(point, line, triangle, data, room, roomBytes);
}
