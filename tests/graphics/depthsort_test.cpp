// The depth sorter alone: its room and refusals, the order and pieces it
// emits for piercing, cyclic and random scenes, checked against a painter's
// oracle that clips the projections itself, the same order whether or not it
// has room for its index of the screen, its stop at the break test, and the
// lists whose items all draw alike.
#include "graphics/depthsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "graphics/renderer.h"

namespace {

struct Emitted {
  int kind;  // 1 point, 2 line, 3 triangle
  uint32_t u0;
  int n;
  double x[3], y[3], z[3];
  int32_t tags[3];
};

void OnPoint(void* d, uint32_t u0, uint32_t, uint32_t, float x, float y, float z) {
  static_cast<std::vector<Emitted>*>(d)->push_back({1, u0, 1, {x}, {y}, {z}, {0, 0, 0}});
}
void OnLine(void* d, uint32_t u0, uint32_t, uint32_t, const float* x, const float* y, const float* z,
            const int32_t* t) {
  static_cast<std::vector<Emitted>*>(d)->push_back(
      {2, u0, 2, {x[0], x[1]}, {y[0], y[1]}, {z[0], z[1]}, {t[0], t[1], 0}});
}
void OnTriangle(void* d, uint32_t u0, uint32_t, uint32_t, const float* x, const float* y, const float* z,
                const int32_t* t, int32_t) {
  static_cast<std::vector<Emitted>*>(d)->push_back(
      {3, u0, 3, {x[0], x[1], x[2]}, {y[0], y[1], y[2]}, {z[0], z[1], z[2]}, {t[0], t[1], t[2]}});
}

std::vector<Emitted> Emit(DepthSortList* list, void* room = nullptr, int64_t roomBytes = 0, BreakPoll* stop = nullptr) {
  std::vector<Emitted> out;
  SortAndEmitDepthList(list, OnPoint, OnLine, OnTriangle, &out, room, roomBytes, stop);
  return out;
}

struct V {
  float x, y, z;
};

DepthAddOutcome Tri(DepthSortList* l, uint32_t id, V a, V b, V c, int32_t outline = 7) {
  return AddDepthTriangle(l, id, 0, 0, a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, true, true, outline);
}

double Area(const Emitted& e) {
  return std::fabs((e.x[1] - e.x[0]) * (e.y[2] - e.y[0]) - (e.y[1] - e.y[0]) * (e.x[2] - e.x[0])) / 2;
}

// The area and centroid of triangle a's projection inside triangle b's.
double Overlap(const Emitted& a, const Emitted& b, double* cx, double* cy) {
  std::vector<std::pair<double, double>> poly = {{a.x[0], a.y[0]}, {a.x[1], a.y[1]}, {a.x[2], a.y[2]}};
  const double s = (b.x[1] - b.x[0]) * (b.y[2] - b.y[0]) - (b.y[1] - b.y[0]) * (b.x[2] - b.x[0]) > 0 ? 1 : -1;
  for (int e = 0; e < 3 && !poly.empty(); ++e) {
    const double ax = b.x[e], ay = b.y[e], bx = b.x[(e + 1) % 3], by = b.y[(e + 1) % 3];
    auto side = [&](std::pair<double, double> p) {
      return s * ((bx - ax) * (p.second - ay) - (by - ay) * (p.first - ax));
    };
    std::vector<std::pair<double, double>> next;
    for (size_t i = 0; i < poly.size(); ++i) {
      auto p = poly[i], q = poly[(i + 1) % poly.size()];
      const double dp = side(p), dq = side(q);
      if (dp >= 0) next.push_back(p);
      if ((dp >= 0) != (dq >= 0)) {
        const double f = dp / (dp - dq);
        next.push_back({p.first + f * (q.first - p.first), p.second + f * (q.second - p.second)});
      }
    }
    poly = next;
  }
  double area = 0, sx = 0, sy = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    auto p = poly[i], q = poly[(i + 1) % poly.size()];
    area += p.first * q.second - q.first * p.second;
    sx += p.first, sy += p.second;
  }
  if (!poly.empty()) *cx = sx / double(poly.size()), *cy = sy / double(poly.size());
  return std::fabs(area) / 2;
}

// Depth of a triangle's plane at a pixel.
double DepthAt(const Emitted& t, double x, double y) {
  const double ux = t.x[1] - t.x[0], uy = t.y[1] - t.y[0], uz = t.z[1] - t.z[0];
  const double vx = t.x[2] - t.x[0], vy = t.y[2] - t.y[0], vz = t.z[2] - t.z[0];
  const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  return t.z[0] - (nx * (x - t.x[0]) + ny * (y - t.y[0])) / nz;
}

// Every pair of triangles whose projections overlap by more than 1 % of the
// smaller is painted far before near at the overlap's centroid.
void ExpectPaintedInOrder(const std::vector<Emitted>& out, double slack) {
  for (size_t i = 0; i < out.size(); ++i) {
    for (size_t j = i + 1; j < out.size(); ++j) {
      if (out[i].kind != 3 || out[j].kind != 3) continue;
      double cx = 0, cy = 0;
      if (Overlap(out[i], out[j], &cx, &cy) <= 0.01 * std::min(Area(out[i]), Area(out[j]))) continue;
      EXPECT_LE(DepthAt(out[i], cx, cy), DepthAt(out[j], cx, cy) + slack)
          << "triangle " << i << " (" << out[i].u0 << ") painted before " << j << " (" << out[j].u0 << ") at " << cx
          << "," << cy;
    }
  }
}

double AreaOf(const std::vector<Emitted>& out, uint32_t id) {
  double a = 0;
  for (const Emitted& e : out) a += e.kind == 3 && e.u0 == id ? Area(e) : 0;
  return a;
}

TEST(DepthSort, RoomAndRefusals) {
  std::vector<double> memory(64);
  EXPECT_EQ(InitDepthSortList(memory.data(), 47, 1), nullptr);
  EXPECT_EQ(AddDepthPoint(nullptr, 0, 0, 0, 1, 2, 3), DepthAddOutcome::kNoList);
  EXPECT_EQ(AddDepthLine(nullptr, 0, 0, 0, 1, 2, 3, 4, 5, 6), DepthAddOutcome::kNoList);
  EXPECT_EQ(Tri(nullptr, 0, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), DepthAddOutcome::kNoList);
  SortAndEmitDepthList(nullptr, OnPoint, OnLine, OnTriangle, nullptr, nullptr, 0, nullptr);  // nothing happens

  for (int64_t n : {0, 1, 3}) {
    std::vector<double> block(size_t(6 + 12 * n + 1));
    DepthSortList* l = InitDepthSortList(block.data(), 48 + 96 * n, 1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->capacity, n);
    for (int64_t i = 0; i < n; ++i)
      EXPECT_EQ(AddDepthPoint(l, uint32_t(i), 0, 0, float(i), 0, 0), DepthAddOutcome::kTaken);
    EXPECT_EQ(AddDepthLine(l, 9, 0, 0, 0, 0, 0, 1, 1, 1), DepthAddOutcome::kFull) << n;
    EXPECT_EQ(l->count, n);
    // The arrays lie within the block.
    EXPECT_LE(l->order + 4 * n, 48 + 96 * n);
    EXPECT_EQ(int64_t(Emit(l).size()), n);
  }
}

TEST(DepthSort, SkipsNaNAndHiddenFaces) {
  std::vector<double> block(200);
  DepthSortList* l = InitDepthSortList(block.data(), 1600, 1);
  EXPECT_EQ(AddDepthPoint(l, 1, 0, 0, NAN, 0, 0), DepthAddOutcome::kTaken);
  EXPECT_EQ(AddDepthLine(l, 2, 0, 0, 0, 0, 0, 1, NAN, 0), DepthAddOutcome::kTaken);
  EXPECT_EQ(l->count, 0);
  // With y down (sense 1), c >= 0 is back-facing: (0,0) (10,0) (0,10) gives c = 100.
  EXPECT_EQ(AddDepthTriangle(l, 3, 0, 0, 0, 0, 0, 10, 0, 0, 0, 10, 0, true, false, 7), DepthAddOutcome::kTaken);
  EXPECT_EQ(l->count, 0);
  EXPECT_EQ(AddDepthTriangle(l, 4, 0, 0, 0, 0, 0, 0, 10, 0, 10, 0, 0, true, false, 5), DepthAddOutcome::kTaken);
  ASSERT_EQ(l->count, 1);
  EXPECT_EQ(DepthItems(l)[0].kind, kDepthFront);
  EXPECT_EQ(DepthItems(l)[0].tags[0], 2);
  EXPECT_EQ(DepthItems(l)[0].tags[1], 3);
  EXPECT_EQ(DepthItems(l)[0].tags[2], 2);
  EXPECT_EQ(AddDepthTriangle(l, 5, 0, 0, 0, 0, 0, 10, 0, 0, 0, 10, 0, false, true, 7), DepthAddOutcome::kTaken);
  ASSERT_EQ(l->count, 2);
  EXPECT_EQ(DepthItems(l)[1].kind, kDepthBack);
  const std::vector<Emitted> out = Emit(l);
  ASSERT_EQ(out.size(), 2u);
}

TEST(DepthSort, DisjointDepthsFarFirst) {
  std::vector<double> block(400);
  DepthSortList* l = InitDepthSortList(block.data(), 3200, 1);
  Tri(l, 1, {0, 0, 5}, {0, 50, 5}, {50, 0, 5});
  Tri(l, 2, {10, 10, -5}, {10, 60, -5}, {60, 10, -5});
  AddDepthPoint(l, 3, 0, 0, 20, 20, 0);
  const std::vector<Emitted> out = Emit(l);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].u0, 2u);
  EXPECT_EQ(out[1].u0, 3u);
  EXPECT_EQ(out[2].u0, 1u);
}

// Every outlined edge of a piece lies on an edge of its original triangle.
void ExpectOutlineOnOriginal(const Emitted& piece, const V* original) {
  for (int e = 0; e < 3; ++e) {
    if (piece.tags[e] != 2) continue;
    bool found = false;
    for (int k = 0; k < 3 && !found; ++k) {
      const V a = original[k], b = original[(k + 1) % 3];
      auto off = [&](double x, double y) {
        return std::fabs((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) / std::hypot(b.x - a.x, b.y - a.y);
      };
      found = off(piece.x[e], piece.y[e]) < 1e-3 && off(piece.x[(e + 1) % 3], piece.y[(e + 1) % 3]) < 1e-3;
    }
    EXPECT_TRUE(found) << "edge " << e << " of a piece of " << piece.u0 << " is outlined but was cut";
  }
}

TEST(DepthSort, PiercingTrianglesAreSplit) {
  std::vector<double> block(2000);
  DepthSortList* l = InitDepthSortList(block.data(), 16000, 1);
  const V a[3] = {{0, 0, 0}, {0, 100, 0}, {100, 0, 0}};
  const V b[3] = {{10, 10, -20}, {10, 70, 20}, {70, 10, 20}};
  Tri(l, 1, a[0], a[1], a[2]);
  Tri(l, 2, b[0], b[1], b[2]);
  const std::vector<Emitted> out = Emit(l);
  EXPECT_GT(out.size(), 2u);
  EXPECT_EQ(int64_t(out.size()), l->count) << "every item emitted once";
  EXPECT_NEAR(AreaOf(out, 1), 5000, 1e-2);
  EXPECT_NEAR(AreaOf(out, 2), 1800, 1e-2);
  int cut = 0;
  for (const Emitted& e : out) {
    ExpectOutlineOnOriginal(e, e.u0 == 1 ? a : b);
    for (int t : e.tags) cut += t == 3 ? 1 : 0;
  }
  EXPECT_GT(cut, 0);
  ExpectPaintedInOrder(out, 1e-3);
}

TEST(DepthSort, CyclicOverlapIsCutByAForcedSplit) {
  std::vector<double> block(2000);
  DepthSortList* l = InitDepthSortList(block.data(), 16000, 1);
  // Three blades around a triangle: each is near at its base and far at its
  // tip, and its tip lies under the next blade's base.
  const double pi = 3.141592653589793;
  V originals[3][3];
  for (int k = 0; k < 3; ++k) {
    const double a0 = 2 * pi * k / 3, a1 = 2 * pi * (k + 1) / 3;
    const double px = 100 + 80 * std::cos(a0), py = 100 + 80 * std::sin(a0);
    const double qx = 100 + 80 * std::cos(a1), qy = 100 + 80 * std::sin(a1);
    const double dx = qx - px, dy = qy - py, len = std::hypot(dx, dy);
    const double nx = -dy / len * 15, ny = dx / len * 15;
    const double sx = px - 0.3 * dx, sy = py - 0.3 * dy, ex = qx + 0.3 * dx, ey = qy + 0.3 * dy;
    originals[k][0] = {float(sx + nx), float(sy + ny), 5};
    originals[k][1] = {float(sx - nx), float(sy - ny), 5};
    originals[k][2] = {float(ex), float(ey), -5};
    Tri(l, uint32_t(k), originals[k][0], originals[k][1], originals[k][2]);
  }
  ASSERT_EQ(l->count, 3);
  const std::vector<Emitted> out = Emit(l);
  EXPECT_GT(out.size(), 3u) << "a cycle needs a cut";
  EXPECT_EQ(int64_t(out.size()), l->count);
  for (uint32_t k = 0; k < 3; ++k) {
    Emitted whole{3, k, 3, {}, {}, {}, {}};
    for (int i = 0; i < 3; ++i) whole.x[i] = originals[k][i].x, whole.y[i] = originals[k][i].y;
    EXPECT_NEAR(AreaOf(out, k), Area(whole), 1e-2 * Area(whole)) << k;
  }
  ExpectPaintedInOrder(out, 1e-2);
}

TEST(DepthSort, SegmentThroughTriangle) {
  std::vector<double> block(2000);
  DepthSortList* l = InitDepthSortList(block.data(), 16000, 1);
  Tri(l, 1, {0, 0, 0}, {0, 100, 0}, {100, 0, 0});
  AddDepthLine(l, 2, 0, 0, 20, 20, -10, 40, 40, 10);
  const std::vector<Emitted> out = Emit(l);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].kind, 2);
  EXPECT_EQ(out[1].kind, 3);
  EXPECT_EQ(out[2].kind, 2);
  // Nearest end first: the far piece's near end and the near piece's far end are the cut.
  EXPECT_NEAR(out[0].z[0], 0, 1e-4);
  EXPECT_NEAR(out[0].z[1], -10, 1e-4);
  EXPECT_EQ(out[0].tags[0], 3);
  EXPECT_EQ(out[0].tags[1], 0);
  EXPECT_NEAR(out[2].z[0], 10, 1e-4);
  EXPECT_NEAR(out[2].z[1], 0, 1e-4);
  EXPECT_EQ(out[2].tags[0], 1);
  EXPECT_EQ(out[2].tags[1], 3);
  EXPECT_NEAR(out[0].x[0], 30, 1e-3);
}

TEST(DepthSort, NearlyFullListRefusesSplits) {
  for (int32_t capacity : {2, 3}) {
    std::vector<double> block(size_t(6 + 12 * capacity));
    DepthSortList* l = InitDepthSortList(block.data(), 48 + 96 * capacity, 1);
    Tri(l, 1, {0, 0, 0}, {0, 100, 0}, {100, 0, 0});
    Tri(l, 2, {10, 10, -20}, {10, 70, 20}, {70, 10, 20});
    const std::vector<Emitted> out = Emit(l);
    ASSERT_EQ(out.size(), 2u) << capacity;
    EXPECT_NE(out[0].u0, out[1].u0);
    EXPECT_NEAR(AreaOf(out, 1), 5000, 1e-2);
    EXPECT_NEAR(AreaOf(out, 2), 1800, 1e-2);
  }
}

TEST(DepthSort, RandomFlatScenesPaintBackToFront) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(0, 300), size(20, 120);
  for (int scene = 0; scene < 40; ++scene) {
    const int n = 3 + scene % 20;
    std::vector<double> block(size_t(6 + 12 * 8 * n));
    DepthSortList* l = InitDepthSortList(block.data(), 48 + 96 * 8 * n, scene % 2);
    std::vector<float> depths(static_cast<size_t>(n), 0.0f);
    for (int i = 0; i < n; ++i) depths[size_t(i)] = float(i) * 0.5f - 3;
    std::shuffle(depths.begin(), depths.end(), rng);
    for (int i = 0; i < n; ++i) {
      const float x = pos(rng), y = pos(rng), z = depths[size_t(i)];
      Tri(l, uint32_t(i), {x, y, z}, {x + size(rng), y + size(rng) / 3, z}, {x + size(rng) / 4, y + size(rng), z});
    }
    const std::vector<Emitted> out = Emit(l);
    ASSERT_EQ(int(out.size()), n) << "flat scenes need no cut";
    ExpectPaintedInOrder(out, 0);
  }
}

// Scenes as the renderer hands them over, in pixels with depth toward the
// viewer, seen from above at an angle.
struct Scene {
  const char* name;
  void (*add)(DepthSortList* l);
};

V View(double x, double y, double z) {
  const double a = 0.6, e = 0.5;
  const double u = x * std::cos(a) - y * std::sin(a), w = x * std::sin(a) + y * std::cos(a);
  return {float(320 + 60 * u), float(240 - 60 * (z * std::cos(e) + w * std::sin(e))),
          float(z * std::sin(e) - w * std::cos(e))};
}

double Peaks(double x, double y) {
  return 3 * (1 - x) * (1 - x) * std::exp(-x * x - (y + 1) * (y + 1)) -
         10 * (x / 5 - x * x * x - std::pow(y, 5)) * std::exp(-x * x - y * y) -
         std::exp(-(x + 1) * (x + 1) - y * y) / 3;
}

// A surface of quadrilaterals, each two triangles outlined on the outside.
void AddSurface(DepthSortList* l, int n, double lift, uint32_t id) {
  auto at = [&](int i, int j) {
    const double x = -3 + 6.0 * i / (n - 1), y = -3 + 6.0 * j / (n - 1);
    return View(x, y, Peaks(x, y) / 3 + lift);
  };
  for (int j = 0; j + 1 < n; ++j) {
    for (int i = 0; i + 1 < n; ++i) {
      Tri(l, id, at(i, j), at(i + 1, j), at(i + 1, j + 1), 3);
      Tri(l, id, at(i, j), at(i + 1, j + 1), at(i, j + 1), 6);
    }
  }
}

void AddLines(DepthSortList* l, int n, uint32_t id) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-3, 3);
  V last = View(u(rng), u(rng), u(rng));
  for (int i = 0; i < n; ++i) {
    const V next = View(u(rng), u(rng), u(rng) / 2);
    AddDepthLine(l, id, 0, 0, last.x, last.y, last.z, next.x, next.y, next.z);
    if (i % 7 == 0) AddDepthPoint(l, id + 1, 0, 0, next.x, next.y, next.z);
    last = next;
  }
}

// A random line of n segments, each of appearance looks(i); every third
// end lies at the depth of the one before, so that depths tie.
void AddLooks(DepthSortList* l, int n, uint32_t (*looks)(int i)) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-3, 3);
  V last = View(u(rng), u(rng), u(rng));
  for (int i = 0; i < n; ++i) {
    V next = View(u(rng), u(rng), u(rng));
    if (i % 3 == 0) next.z = last.z;
    AddDepthLine(l, uint32_t(i), 0, 0, last.x, last.y, last.z, next.x, next.y, next.z, looks(i));
    last = next;
  }
}

// Three planes, each cut in strips, leaning so that each is over the next.
void AddPlanes(DepthSortList* l) {
  for (int k = 0; k < 3; ++k) {
    const double a = 2.1 * k;
    for (int s = 0; s < 6; ++s) {
      auto at = [&](double r, double t) {
        const double x = r * std::cos(a) - t * std::sin(a), y = r * std::sin(a) + t * std::cos(a);
        return View(x, y, 0.5 * r - 0.3 * t);
      };
      const double t0 = -1.5 + 0.5 * s, t1 = t0 + 0.5;
      Tri(l, uint32_t(10 + k), at(-2.5, t0), at(2.5, t0), at(2.5, t1), 3);
      Tri(l, uint32_t(10 + k), at(-2.5, t0), at(2.5, t1), at(-2.5, t1), 6);
    }
  }
}

const Scene kScenes[] = {
    {"surface", [](DepthSortList* l) { AddSurface(l, 40, 0, 1); }},
    {"mesh over a surface",
     [](DepthSortList* l) {
       AddSurface(l, 24, 0, 1);
       AddSurface(l, 24, 0.4, 2);
     }},
    {"random lines and points", [](DepthSortList* l) { AddLines(l, 400, 3); }},
    {"lines through a surface",
     [](DepthSortList* l) {
       AddSurface(l, 16, 0, 1);
       AddLines(l, 60, 3);
     }},
    {"planes in a cycle", [](DepthSortList* l) { AddPlanes(l); }},
};

bool Same(const Emitted& a, const Emitted& b) {
  if (a.kind != b.kind || a.u0 != b.u0 || a.n != b.n) return false;
  for (int i = 0; i < a.n; ++i) {
    if (a.x[i] != b.x[i] || a.y[i] != b.y[i] || a.z[i] != b.z[i] || a.tags[i] != b.tags[i]) return false;
  }
  return true;
}

bool AskCounting(void* data) {
  ++*static_cast<int*>(data);
  return false;
}

// With room the sort compares each item only with those its bounds meet:
// the same pieces in the same order as without, for far less work (the
// break test is asked once per fixed amount of it).
TEST(DepthSort, RoomChangesNothingButTheWork) {
  for (const Scene& scene : kScenes) {
    const int64_t bytes = 48 + 96 * 12000;
    std::vector<double> block(size_t(bytes / 8 + 1)), copy, room(size_t(bytes / 8 + 1));
    DepthSortList* l = InitDepthSortList(block.data(), bytes, 1);
    scene.add(l);
    copy = block;
    int plainPolls = 0, indexedPolls = 0;
    BreakPoll plain(AskCounting, &plainPolls, kRenderPollWork), indexed(AskCounting, &indexedPolls, kRenderPollWork);
    const std::vector<Emitted> want = Emit(l, nullptr, 0, &plain);
    const std::vector<Emitted> got =
        Emit(reinterpret_cast<DepthSortList*>(copy.data()), room.data(), int64_t(room.size() * 8), &indexed);
    ASSERT_EQ(got.size(), want.size()) << scene.name;
    for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(Same(got[i], want[i])) << scene.name << ": item " << i;
    if (std::string(scene.name) == "surface") {
      EXPECT_LT(4 * indexedPolls, plainPolls);
    }
  }
  // A room too small for the index changes nothing either.
  std::vector<double> block(2000), copy, room(4);
  DepthSortList* l = InitDepthSortList(block.data(), 16000, 1);
  AddPlanes(l);
  copy = block;
  const std::vector<Emitted> want = Emit(l);
  const std::vector<Emitted> got = Emit(reinterpret_cast<DepthSortList*>(copy.data()), room.data(), 32);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(Same(got[i], want[i])) << i;
}

struct Asked {
  int count = 0, yesAt = 0;
};

bool AnswerAfter(void* data) {
  Asked* a = static_cast<Asked*>(data);
  return ++a->count >= a->yesAt;
}

// The break test stops a long sort where it is: nothing is emitted after
// the yes, and the test is not asked again.
TEST(DepthSort, BreakTestStopsTheSort) {
  // Each big enough for a few questions; with room a surface is sorted
  // through the index, and segments alone by their positions.
  struct Case {
    const char* name;
    bool room;
    void (*add)(DepthSortList* l);
  };
  const Case kCases[] = {
      {"surface", false, [](DepthSortList* l) { AddSurface(l, 30, 0, 1); }},
      {"surface with room", true, [](DepthSortList* l) { AddSurface(l, 100, 0, 1); }},
      {"tangled segments with room", true, [](DepthSortList* l) { AddLines(l, 2000, 3); }},
      {"segments of one look", false, [](DepthSortList* l) { AddLooks(l, 8000, [](int) { return 1u; }); }},
  };
  for (const Case& c : kCases) {
    for (const int yesAt : {1, 3}) {
      const int64_t bytes = 48 + 96 * 24000;
      std::vector<double> block(size_t(bytes / 8 + 1)), room(size_t(bytes / 8 + 1));
      DepthSortList* l = InitDepthSortList(block.data(), bytes, 1);
      c.add(l);
      const int32_t count = l->count;
      Asked asked{0, yesAt};
      BreakPoll stop(AnswerAfter, &asked, kRenderPollWork);
      const std::vector<Emitted> out =
          c.room ? Emit(l, room.data(), int64_t(room.size() * 8), &stop) : Emit(l, nullptr, 0, &stop);
      EXPECT_TRUE(stop.stopped()) << c.name << " " << yesAt;
      EXPECT_EQ(asked.count, yesAt) << c.name;
      EXPECT_LT(int32_t(out.size()), count) << c.name;
    }
  }
  // A test that never says yes lets everything through.
  std::vector<double> block(2000);
  DepthSortList* l = InitDepthSortList(block.data(), 16000, 1);
  AddPlanes(l);
  int polls = 0;
  BreakPoll never(AskCounting, &polls, kRenderPollWork);
  const std::vector<Emitted> out = Emit(l, nullptr, 0, &never);
  EXPECT_FALSE(never.stopped());
  EXPECT_EQ(int64_t(out.size()), l->count);
}

// Items that all draw alike are drawn farthest first by their nearest depth,
// ties in the order added, whole and without a look at each other; one item
// of another appearance, or one of its own, brings back the full sort and
// its order.
TEST(DepthSort, ItemsThatDrawAlikeGoByDepthAlone) {
  struct Case {
    const char* name;
    uint32_t (*looks)(int i);
    bool alike;
  };
  const Case kCases[] = {
      {"one look", [](int) { return 7u; }, true},
      {"two looks", [](int i) { return i % 2 == 0 ? 7u : 8u; }, false},
      {"one unique", [](int i) { return i == 250 ? 0u : 7u; }, false},
      {"the last unique", [](int i) { return i == 399 ? 0u : 7u; }, false},
  };
  for (const Case& c : kCases) {
    for (const bool withRoom : {false, true}) {
      const int64_t bytes = 48 + 96 * 4000;
      std::vector<double> block(size_t(bytes / 8 + 1)), plainBlock(block.size()), room(block.size());
      DepthSortList* l = InitDepthSortList(block.data(), bytes, 1);
      DepthSortList* plain = InitDepthSortList(plainBlock.data(), bytes, 1);
      AddLooks(l, 400, c.looks);
      AddLooks(plain, 400, [](int) { return 0u; });
      EXPECT_EQ(l->appearance, c.alike ? 7u : 0u) << c.name;
      const std::vector<Emitted> got = withRoom ? Emit(l, room.data(), int64_t(room.size() * 8)) : Emit(l);
      const std::vector<Emitted> full = Emit(plain);
      ASSERT_EQ(got.size(), 400u) << c.name;
      if (!c.alike) {
        for (size_t i = 0; i < full.size(); ++i) ASSERT_TRUE(Same(got[i], full[i])) << c.name << ": item " << i;
        continue;
      }
      // Whole segments, the nearer end first, as the full sort hands them over.
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_GE(got[i].z[0], got[i].z[1]) << c.name << ": item " << i;
        EXPECT_EQ(got[i].tags[0] + got[i].tags[1], 1) << c.name << ": item " << i;
        if (i == 0) continue;
        const Emitted &a = got[i - 1], &b = got[i];
        EXPECT_TRUE(a.z[0] < b.z[0] || (a.z[0] == b.z[0] && a.u0 < b.u0)) << c.name << ": item " << i;
      }
      // The same segments as the full sort draws, in another order.
      int moved = 0;
      for (const Emitted& f : full) {
        EXPECT_EQ(std::count_if(got.begin(), got.end(), [&](const Emitted& g) { return Same(g, f); }), 1);
      }
      for (size_t i = 0; i < got.size(); ++i) moved += !Same(got[i], full[i]);
      EXPECT_GT(moved, 0) << c.name;
    }
  }
}

}  // namespace

double MeanDepth(const Emitted& e) {
  double z = 0;
  for (int i = 0; i < e.n; ++i) z += float(e.z[i]);
  return z / e.n;
}

// A random line through a surface makes cycles among its segments that no
// cut of theirs breaks, and the cuts tried elsewhere in the list then
// multiply, each piece re-sorting the list: the sort draws in its own order
// what it can within its work and the rest whole, farthest first by their
// mean depth, ties in the order added.
TEST(DepthSort, WorkRunsOutIntoDrawingByDepth) {
  struct Case {
    const char* name;
    void (*add)(DepthSortList* l);
  };
  const Case kCases[] = {
      {"lines through a surface",
       [](DepthSortList* l) {
         AddSurface(l, 16, 0, 1);
         AddLines(l, 60, 3);
       }},
      {"segments of two looks", [](DepthSortList* l) { AddLooks(l, 600, [](int i) { return 7u + i % 2; }); }},
  };
  const int64_t bytes = 48 + 96 * 20000;
  for (const Case& c : kCases) {
    // The whole sort, with work to spare, is the reference.
    std::vector<double> block(size_t(bytes / 8 + 1)), copy, room(block.size());
    DepthSortList* l = InitDepthSortList(block.data(), bytes, 1);
    EXPECT_EQ(l->effort, kDepthSortEffort);
    c.add(l);
    const std::vector<double> added = block;
    l->effort = 1 << 20;
    const std::vector<Emitted> whole = Emit(l, room.data(), int64_t(room.size() * 8));
    EXPECT_EQ(l->byDepthAlone, 0) << c.name;
    int cutShort = 0;
    for (const int32_t effort : {1, 8, 64, 512}) {
      for (const bool withRoom : {false, true}) {
        copy = added;
        auto* b = reinterpret_cast<DepthSortList*>(copy.data());
        b->effort = effort;
        const std::vector<Emitted> got = withRoom ? Emit(b, room.data(), int64_t(room.size() * 8)) : Emit(b);
        const std::string at = std::string(c.name) + ", effort " + std::to_string(effort) + (withRoom ? ", room" : "");
        ASSERT_EQ(int64_t(got.size()), b->count) << at << ": every item once";
        ASSERT_LE(b->byDepthAlone, b->count) << at;
        const size_t sorted = got.size() - size_t(b->byDepthAlone);
        cutShort += b->byDepthAlone > 0 && sorted > 0 ? 1 : 0;
        for (size_t i = 0; i < sorted; ++i) ASSERT_TRUE(Same(got[i], whole[i])) << at << ": item " << i;
        for (size_t i = sorted + 1; i < got.size(); ++i) {
          ASSERT_LE(MeanDepth(got[i - 1]), MeanDepth(got[i])) << at << ": item " << i;
        }
      }
    }
    EXPECT_GT(cutShort, 0) << c.name << ": some effort ends the sort midway";
  }

  // Unbounded work would cut this scene without end: the pieces stay few and
  // everything is drawn.
  for (const bool withRoom : {false, true}) {
    std::vector<double> block(size_t(bytes / 8 + 1)), room(block.size());
    DepthSortList* l = InitDepthSortList(block.data(), bytes, 1);
    AddSurface(l, 6, 0, 1);
    AddLines(l, 400, 3);
    const int32_t added = l->count;
    const std::vector<Emitted> out = withRoom ? Emit(l, room.data(), int64_t(room.size() * 8)) : Emit(l);
    EXPECT_EQ(int64_t(out.size()), l->count);
    EXPECT_GT(l->byDepthAlone, 0);
    EXPECT_LT(l->count, 4 * added) << "pieces cut";
  }
}
