// Root locus and pole-zero plots: the branches of the closed-loop roots
// traced as the loop gain runs from 0 to infinity, the roots of one
// polynomial as markers, and the gain-map element of erlocus. Everything runs
// inside the display list: the tracer keeps its branch slots at the start of
// its area and its root and matching work at the end.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "control/control.h"
#include "engine/values/room.h"
#include "graphics/graphics.h"
#include "graphics/subplot.h"
#include "numeric/nativeargs.h"
#include "numeric/numeric.h"

namespace {

constexpr int64_t kHeader = kElementHeaderDoubles;
constexpr int kLevels = 10;         // depth of the parameter halving stack
constexpr double kBaseStep = 0.02;  // step of u at level 0
constexpr double kFar = 1e9;        // the move that forces refinement
constexpr int64_t kSearchSteps = 10000;
constexpr double kLocusReach = 3;  // spreads of the poles and zeros the ranges may grow beyond them

double Distance(double ar, double ai, double br, double bi) { return std::fabs(ar - br) + std::fabs(ai - bi); }

// A point strictly inside the window.
bool Inside(double re, double im, const double* w) { return re > w[0] && re < w[1] && im > w[2] && im < w[3]; }

// All three points beyond one edge of the window.
bool BeyondOneEdge(const double* re, const double* im, const double* w) {
  auto all = [&](auto test) { return test(re[0], im[0]) && test(re[1], im[1]) && test(re[2], im[2]); };
  return all([&](double x, double) { return x < w[0]; }) || all([&](double x, double) { return x > w[1]; }) ||
         all([&](double, double y) { return y < w[2]; }) || all([&](double, double y) { return y > w[3]; });
}

// The trace's budget and the points a branch's slot holds depend on the
// number of branches alone, never on the list's free room, so that a locus
// comes out the same from any block; short of the room they take, the list
// grows. A branch holds no more than the budget's points (two doubles each)
// and what the steps accepted after the budget ran out add: at most
// kLevels + 1 of them, each of three points a branch at the most.
int64_t LocusBudget(int64_t branches) { return 500 * branches; }
int64_t LocusTraceRoom(int64_t branches) {
  const int64_t most = LocusBudget(branches) / 2 + 3 * (kLevels + 1) * branches + 2;
  return branches * (2 * most + 1) + 26 * branches + 21;
}

// One branch's slot: {count, re[M], im[M]}.
struct Slot {
  double* at;
  int64_t most;
  int64_t Count() const { return static_cast<int64_t>(at[0]); }
  double& Re(int64_t k) const { return at[1 + k]; }
  double& Im(int64_t k) const { return at[1 + most + k]; }
  void Append(double re, double im) const {
    const int64_t k = Count();
    Re(k) = re;
    Im(k) = im;
    at[0] = static_cast<double>(k + 1);
  }
  void ReplaceLast(double re, double im) const {
    Re(Count() - 1) = re;
    Im(Count() - 1) = im;
  }
  // Puts (re, im) before the last point.
  void InsertBeforeLast(double re, double im) const {
    const int64_t k = Count();
    Re(k) = Re(k - 1);
    Im(k) = Im(k - 1);
    Re(k - 1) = re;
    Im(k - 1) = im;
    at[0] = static_cast<double>(k + 1);
  }
};

// What a storing step of one branch sees.
enum : int32_t { kPending = 0, kStored = 1, kAppendNext = 2 };

// An automatic axis on which everything plotted lies at one value (poles
// and branches on one vertical line, a locus on the real axis) would be
// mapped 1e-6 wide, every label the same number. It takes the other axis's
// span instead, centred on that value, or +-max(1, |value|) when both are
// flat or the other has no limits.
void OpenFlatAutoLimits(SubplotRecord* sp) {
  double span[2];
  bool flat[2];
  for (int a = 0; a < 2; ++a) span[a] = sp->maximum[a] - sp->minimum[a];
  for (int a = 0; a < 2; ++a) {
    const double size = std::max(std::fabs(sp->minimum[a]), std::fabs(sp->maximum[a]));
    const double other = span[1 - a] >= 0 ? span[1 - a] : 0;
    flat[a] = span[a] >= 0 && span[a] <= std::max(1e-6 * other, 1e-9 * size);
  }
  for (int a = 0; a < 2; ++a) {
    if (sp->mode[a] != kAxisAutomatic || !flat[a]) continue;
    const double centre = (sp->minimum[a] + sp->maximum[a]) / 2;
    const double half = span[1 - a] >= 0 && !flat[1 - a] ? span[1 - a] / 2 : std::max(1.0, std::fabs(centre));
    const double ends[2] = {centre - half, centre + half};
    ExtendAutoLimits(sp, a == 0 ? ends : nullptr, a == 1 ? ends : nullptr, nullptr, 2);
  }
}

}  // namespace

void BlendLocusPolynomial(const double* den, int n, const double* num, int m, double u, double* out) {
  // A zero numerator (stripped to one 0) leaves the poles where they are
  // instead of scaling by infinity.
  const double lead = std::fabs(num[0]);
  const double scale = lead > 0 ? u / lead : 0;
  for (int k = 0; k <= n; ++k) out[k] = (1 - u) * den[k];
  for (int k = 0; k <= m; ++k) out[n - m + k] += scale * num[k];
}

double MatchLocusRootsGreedily(const double* oldRe, const double* oldIm, int oldCount, const double* newRe,
                               const double* newIm, int newCount, int32_t* assignment, double* largest) {
  bool nan = false;
  for (int k = 0; k < oldCount; ++k) nan = nan || std::isnan(oldRe[k]) || std::isnan(oldIm[k]);
  for (int k = 0; k < newCount; ++k) nan = nan || std::isnan(newRe[k]) || std::isnan(newIm[k]);
  if (nan) {
    for (int k = 0; k < newCount; ++k) assignment[k] = k;
    *largest = NAN;
    return NAN;
  }
  for (int k = 0; k < newCount; ++k) assignment[k] = -1;
  auto taken = [&](int old) {
    for (int j = 0; j < newCount; ++j)
      if (assignment[j] == old) return true;
    return false;
  };
  double total = 0;
  for (int round = 0; round < newCount; ++round) {
    // The closest pair on the same side of the axis; when none is left, the
    // closest pair at all, so that every new root gets a branch.
    int bestNew = -1, bestOld = -1;
    for (int pass = 0; pass < 2 && bestNew < 0; ++pass) {
      double closest = INFINITY;
      for (int j = 0; j < newCount; ++j) {
        if (assignment[j] >= 0) continue;
        for (int k = 0; k < oldCount; ++k) {
          if (taken(k) || (pass == 0 && newIm[j] * oldIm[k] < 0)) continue;
          const double d = Distance(newRe[j], newIm[j], oldRe[k], oldIm[k]);
          if (d < closest) closest = d, bestNew = j, bestOld = k;
        }
      }
    }
    if (bestNew < 0) break;  // more new roots than old points
    assignment[bestNew] = bestOld;
    total += Distance(newRe[bestNew], newIm[bestNew], oldRe[bestOld], oldIm[bestOld]);
  }
  double most = 0;
  for (int j = 0; j < newCount; ++j) {
    const int k = assignment[j];
    if (k >= 0 && (newIm[j] != 0 || oldIm[k] != 0))
      most = std::max(most, Distance(newRe[j], newIm[j], oldRe[k], oldIm[k]));
  }
  *largest = most;
  return total;
}

double MatchLocusBranches(const double* oldRe, const double* oldIm, int oldCount, const double* newRe,
                          const double* newIm, int newCount, int32_t* best, int32_t* trial, double* partial,
                          double* largest) {
  double total = MatchLocusRootsGreedily(oldRe, oldIm, oldCount, newRe, newIm, newCount, best, largest);
  if (std::isnan(total) || newCount == 0 || newCount > oldCount) return total;

  // Depth-first over the choices of old point for new root d; trial[d] is the
  // choice being tried, partial[d] the sum up to and including it.
  auto usable = [&](int d, int k) {
    for (int e = 0; e < d; ++e)
      if (trial[e] == k) return false;
    // A complex root keeps to its half-plane.
    return newIm[d] == 0 || oldIm[k] == 0 || (newIm[d] > 0) == (oldIm[k] > 0);
  };
  auto conjugatesKept = [&] {
    for (int a = 0; a < newCount; ++a)
      for (int b = a + 1; b < newCount; ++b) {
        if (newRe[a] != newRe[b] || newIm[a] == 0 || newIm[a] != -newIm[b]) continue;
        if (oldRe[trial[a]] != oldRe[trial[b]] || oldIm[trial[a]] != -oldIm[trial[b]]) return false;
      }
    return true;
  };
  int d = 0;
  trial[0] = -1;
  for (int64_t steps = 0; d >= 0 && steps < kSearchSteps; ++steps) {
    int k = trial[d] + 1;
    while (k < oldCount && !usable(d, k)) ++k;
    if (k >= oldCount) {
      --d;  // every choice at this depth tried
      continue;
    }
    trial[d] = k;
    partial[d] = (d > 0 ? partial[d - 1] : 0) + Distance(newRe[d], newIm[d], oldRe[k], oldIm[k]);
    if (partial[d] > total) continue;
    if (d + 1 < newCount) {
      trial[++d] = -1;
      continue;
    }
    if (partial[d] < total && conjugatesKept()) {
      total = partial[d];
      std::copy(trial, trial + newCount, best);
    }
  }

  double most = 0;
  for (int j = 0; j < newCount; ++j) {
    const int k = best[j];
    if (newIm[j] != 0 || oldIm[k] != 0) most = std::max(most, Distance(newRe[j], newIm[j], oldRe[k], oldIm[k]));
  }
  *largest = most;
  return total;
}

int64_t TraceRootLocus(const double* den, int n, const double* num, int m, double tolerance, double xmin, double xmax,
                       double ymin, double ymax, double* out, int64_t capacity, int64_t budget, BreakPoll* poll) {
  // More zeros than poles: the branches run from the zeros.
  if (n < m) {
    std::swap(den, num);
    std::swap(n, m);
  }
  const int64_t slotSize = n > 0 ? (capacity - 26 * int64_t{n} - 21) / n : 0;
  if (n == 0 || slotSize < 5) {
    out[0] = -1;
    return 1;
  }
  const int64_t most = (slotSize - 1) / 2;
  budget -= 6 * int64_t{n} + 1;
  const double window[4] = {xmin, xmax, ymin, ymax};

  // Work after the slots: a root slot per level, the polynomial, the
  // assignments and partial sums, and the branches' last points.
  double* work = out + n * slotSize;
  double* levelRoots = work;  // level l: re[n] then im[n]
  double* poly = levelRoots + 2 * kLevels * int64_t{n};
  auto* best = reinterpret_cast<int32_t*>(poly + n + 1);
  auto* trial = reinterpret_cast<int32_t*>(poly + n + 1 + (n + 1) / 2);
  double* partial = poly + n + 1 + 2 * ((n + 1) / 2);
  double* oldRe = partial + n;
  double* oldIm = oldRe + n;

  auto slot = [&](int b) { return Slot{out + b * slotSize, most}; };
  // Roots of P_u, or of num alone at u >= 1, into level l's slot; the count.
  auto solve = [&](double u, int l) {
    double* re = levelRoots + 2 * int64_t{l} * n;
    double* im = re + n;
    if (u >= 1) {
      if (m > 0) {
        std::copy(num, num + m + 1, poly);
        FindRealPolyRootsByLaguerre(poly, m, re, im, poll);
      }
      return m;
    }
    BlendLocusPolynomial(den, n, num, m, u, poly);
    FindRealPolyRootsByLaguerre(poly, n, re, im, poll);
    return n;
  };

  // Every branch starts at a root of den.
  std::copy(den, den + n + 1, poly);
  FindRealPolyRootsByLaguerre(poly, n, levelRoots, levelRoots + n, poll);
  for (int b = 0; b < n; ++b) {
    slot(b).at[0] = 0;
    slot(b).Append(levelRoots[b], levelRoots[n + b]);
  }

  double target[kLevels] = {kBaseStep}, accepted[kLevels] = {0};
  int level = 0;
  double reference = kFar;
  int count = 0;        // roots in the current level's slot
  bool solved = false;  // the current level's roots are there, not to be recomputed
  bool forced = false;  // accept without refining or backing off
  int counts[kLevels] = {0};
  for (;;) {
    if (!solved) {
      // The matching below costs n^2 per step whatever the finder took.
      if (budget <= 0 || Halted(poll, int64_t{n} * n)) break;
      counts[level] = solve(target[level], level);
    }
    solved = false;
    count = counts[level];
    const double* re = levelRoots + 2 * int64_t{level} * n;
    const double* im = re + n;
    for (int b = 0; b < n; ++b) {
      const Slot s = slot(b);
      oldRe[b] = s.Re(s.Count() - 1);
      oldIm[b] = s.Im(s.Count() - 1);
    }
    double largest = 0;
    double total = MatchLocusBranches(oldRe, oldIm, n, re, im, count, best, trial, partial, &largest);
    auto newOf = [&](int b) {
      for (int j = 0; j < count; ++j)
        if (best[j] == b) return j;
      return -1;
    };
    if (target[level] >= 1) {
      // A branch on its way to infinity must leave the window first.
      for (int b = 0; b < n; ++b)
        if (newOf(b) < 0 && Inside(oldRe[b], oldIm[b], window)) {
          total = largest = reference = kFar;
          break;
        }
    }
    if (!forced) {
      if (level < kLevels - 1 && largest > tolerance && total < 100 * reference) {
        accepted[level + 1] = accepted[level];
        target[level + 1] = (target[level] + accepted[level]) / 2;
        ++level;
        reference = total;
        continue;
      }
      if (total >= 100 * reference && level > 0) {
        // Halving made things worse: take the parent's roots as they are.
        --level;
        solved = forced = true;
        continue;
      }
    }
    forced = false;

    // Accept: the storing rules, branch by branch.
    reference = total;
    for (int b = 0; b < n; ++b) trial[b] = kPending;
    const double nearAxis = 100 * tolerance;
    const double stepX = 0.0002 * (xmax - xmin), stepY = 0.0002 * (ymax - ymin);
    for (int b = 0; b < n; ++b) {
      const int j = newOf(b);
      const int32_t state = trial[b];
      trial[b] = kStored;
      if (j < 0) continue;
      const Slot s = slot(b);
      const double nr = re[j], ni = im[j];
      const int64_t k = s.Count();
      const double pr = oldRe[b], pi = oldIm[b];
      if (state == kAppendNext) {
        // The break-in point went in already; N follows it.
        if (s.Count() < most) {
          s.Append(nr, ni);
          budget -= 2;
        } else {
          s.ReplaceLast(nr, ni);
        }
        continue;
      }
      if (k >= 2 && s.Im(k - 2) == 0 && pi == 0 && ni == 0) {
        s.ReplaceLast(nr, ni);  // a real-axis segment grows without new points
        continue;
      }
      bool roomy = k < most - 1;
      if (roomy && k >= 2) {
        const double xs[3] = {s.Re(k - 2), pr, nr}, ys[3] = {s.Im(k - 2), pi, ni};
        roomy = !BeyondOneEdge(xs, ys, window);
      }
      // A small move replaces the last point, but never the first: the
      // branch must still start at its pole, however wide the window.
      const bool small = !(std::fabs(nr - pr) >= stepX || std::fabs(ni - pi) >= stepY);
      if (!roomy || (small && k >= 2)) {
        s.ReplaceLast(nr, ni);
        continue;
      }
      if (ni == 0 && pi != 0 && std::fabs(nr - pr) < nearAxis && std::fabs(pi) < nearAxis) {
        // Break-in: the pair reaches the axis and splits along it.
        for (int c = 0; c < n; ++c) {
          if (c == b || oldRe[c] != pr || oldIm[c] != -pi) continue;
          const int jc = newOf(c);
          if (jc < 0 || !(std::fabs(re[jc] - nr) > 1e-9)) break;
          const Slot o = slot(c);
          if (trial[c] == kStored) {
            if (o.Count() < most) o.InsertBeforeLast(pr, 0);
          } else if (o.Count() < most - 1) {
            o.Append(pr, 0);
            trial[c] = kAppendNext;
          }
          s.Append(pr, 0);
          budget -= 4;
          break;
        }
      } else if (pi == 0 && ni != 0 && std::fabs(nr - pr) < nearAxis && std::fabs(ni) < nearAxis) {
        // Break-away: the pair leaves the axis; mark where.
        for (int c = 0; c < n; ++c) {
          const int jc = newOf(c);
          if (c == b || jc < 0 || re[jc] != nr || im[jc] != -ni) continue;
          if (std::fabs(oldRe[c] - pr) > 1e-9 || std::fabs(oldIm[c] - pi) > 1e-9) {
            s.Append(nr, 0);
            budget -= 4;
          }
          break;
        }
      }
      s.Append(nr, ni);
      budget -= 2;
    }

    if (target[level] == 1) break;
    if (level == 0) {
      accepted[0] = target[0];
      target[0] += kBaseStep;
      if (target[0] > 0.995) target[0] = 1;
      reference = kFar;
    } else {
      --level;
      accepted[level] = target[level + 1];
      solved = true;  // the parent's roots again, against the new last points
    }
  }

  // Compact the slots to {k, re[k], im[k]} per branch, then -1.
  int64_t at = 0;
  for (int b = 0; b < n; ++b) {
    const Slot s = slot(b);
    const int64_t k = s.Count();
    const double* reFrom = &s.Re(0);
    const double* imFrom = &s.Im(0);
    out[at] = static_cast<double>(k);
    std::memmove(out + at + 1, reFrom, static_cast<size_t>(k) * sizeof(double));
    std::memmove(out + at + 1 + k, imFrom, static_cast<size_t>(k) * sizeof(double));
    at += 2 * k + 1;
  }
  out[at] = -1;
  return at + 1;
}

StatusCode GenerateRootLocus(EngineContext* ctx, const ResponseRequest& request) {
  const PlotDestination& out = request.out;
  const int64_t capacity = out.capacity;
  if (request.system->kind != SystemKind::kTransferFunction) return kBadArg;
  const LinearSystemRecord& g = *request.system;
  const int n = g.denDegree, m = g.numDegree;
  const int64_t branches = std::max(n, m);
  const int64_t pos = *out.position;
  if (!HasStoreRoom(ctx, pos + 4 * branches + 10, capacity)) return kPlotOverflow;
  double* element = out.list + pos;
  double* area = element + kHeader;
  const int64_t room = LocusTraceRoom(branches);
  if (!HasStoreRoom(ctx, pos + kHeader + room, capacity)) return kPlotOverflow;
  BreakPoll poll(ctx);

  // Poles and zeros set the automatic limits; their roots are worked out in
  // the area the trace fills afterwards (3 degree + 1 doubles, within room).
  // Their bounds, real then imaginary parts, also bound how far the traced
  // points may widen the ranges below.
  double spread[2][2] = {{INFINITY, -INFINITY}, {INFINITY, -INFINITY}};
  if (out.subplot != nullptr && (out.subplot->mode[0] < kAxisSet || out.subplot->mode[1] < kAxisSet)) {
    const double* polys[2] = {g.den, g.num};
    const int degrees[2] = {n, m};
    for (int p = 0; p < 2; ++p) {
      const int d = degrees[p];
      if (d <= 0) continue;
      double* copy = area + 2 * int64_t{d};
      std::copy(polys[p], polys[p] + d + 1, copy);
      FindRealPolyRootsByLaguerre(copy, d, area, area + d, &poll);
      if (poll.stopped()) return kHalted;
      ExtendAutoLimits(out.subplot, area, area + d, nullptr, d);
      for (int j = 0; j < d; ++j) {
        if (!std::isfinite(area[j]) || !std::isfinite(area[d + j])) continue;
        for (int a = 0; a < 2; ++a) {
          spread[a][0] = std::min(spread[a][0], area[a * d + j]);
          spread[a][1] = std::max(spread[a][1], area[a * d + j]);
        }
      }
    }
  }

  // The window, a little wider than the visible ranges, and the tolerance,
  // a few pixels in data units on each axis that has a mapping.
  auto trace = [&] {
    double x0 = -2, x1 = 2, y0 = -2, y1 = 2;
    double tolerance = 0.1;
    if (out.subplot != nullptr && out.subplot->mode[0] >= kAxisAutomatic) {
      GetVisibleXRange(out.subplot, &x0, &x1);
      x1 += 0.05 * (x1 - x0);
      x0 -= 0.05 * (x1 - x0);
      // An axis without a mapping yet adds nothing, rather than an infinite step.
      if (std::isfinite(10 / std::fabs(out.subplot->xScale))) tolerance += 10 / std::fabs(out.subplot->xScale);
    }
    if (out.subplot != nullptr && out.subplot->mode[1] >= kAxisAutomatic) {
      GetVisibleYRange(out.subplot, &y0, &y1);
      y1 += 0.05 * (y1 - y0);
      y0 -= 0.05 * (y1 - y0);
      if (std::isfinite(10 / std::fabs(out.subplot->yScale))) tolerance += 10 / std::fabs(out.subplot->yScale);
    }
    tolerance *= 0.2;
    return TraceRootLocus(g.den, n, g.num, m, tolerance, x0, x1, y0, y1, area, room, LocusBudget(branches), &poll);
  };
  int64_t length = trace();
  if (poll.stopped()) return kHalted;

  // Poles and zeros alone never show how far the branches run: off the
  // axis, or on past the largest pole into the right half-plane. The traced
  // points widen the automatic ranges, and the trace is done again in the
  // window that gives, so that its points cover all of it. A branch bound
  // for infinity ends far out, so only the points within a few times the
  // spread of the poles and zeros count: beyond that the picture would
  // squeeze the poles and zeros into a corner.
  if (out.subplot != nullptr && (out.subplot->mode[0] < kAxisSet || out.subplot->mode[1] < kAxisSet)) {
    double reachable[2][2] = {{-INFINITY, INFINITY}, {-INFINITY, INFINITY}};
    if (spread[0][0] <= spread[0][1]) {
      double size = std::max(spread[0][1] - spread[0][0], spread[1][1] - spread[1][0]);
      // A single pole (or all on one point) sets the scale by its distance
      // from the origin, or 1.
      if (!(size > 0)) size = std::max({1.0, std::fabs(spread[0][0]), std::fabs(spread[1][0])});
      for (int a = 0; a < 2; ++a) {
        reachable[a][0] = spread[a][0] - kLocusReach * size;
        reachable[a][1] = spread[a][1] + kLocusReach * size;
      }
    }
    const double before[4] = {out.subplot->minimum[0], out.subplot->maximum[0], out.subplot->minimum[1],
                              out.subplot->maximum[1]};
    double reach[2][2] = {{INFINITY, -INFINITY}, {INFINITY, -INFINITY}};
    for (int64_t at = 0; at < length && area[at] >= 0;) {
      const auto k = static_cast<int64_t>(area[at]);
      const double* re = area + at + 1;
      const double* im = re + k;
      for (int64_t j = 0; j < k; ++j) {
        if (!std::isfinite(re[j]) || !std::isfinite(im[j])) continue;
        const double point[2] = {std::clamp(re[j], reachable[0][0], reachable[0][1]),
                                 std::clamp(im[j], reachable[1][0], reachable[1][1])};
        for (int a = 0; a < 2; ++a) {
          reach[a][0] = std::min(reach[a][0], point[a]);
          reach[a][1] = std::max(reach[a][1], point[a]);
        }
      }
      at += 1 + 2 * k;
    }
    if (reach[0][0] <= reach[0][1]) ExtendAutoLimits(out.subplot, reach[0], nullptr, nullptr, 2);
    if (reach[1][0] <= reach[1][1]) ExtendAutoLimits(out.subplot, nullptr, reach[1], nullptr, 2);
    OpenFlatAutoLimits(out.subplot);
    const double after[4] = {out.subplot->minimum[0], out.subplot->maximum[0], out.subplot->minimum[1],
                             out.subplot->maximum[1]};
    if (!std::equal(before, before + 4, after)) length = trace();
    if (poll.stopped()) return kHalted;
  }

  WriteElementHeader(element, ElementCode::kPolylines, out.objectId, out.item, out.styles[0],
                     static_cast<double>(length));
  *out.position = pos + kHeader + length;
  return kOk;
}

StatusCode GenerateRootsPlot(EngineContext* ctx, const RootsRequest& request) {
  const PlotDestination& out = request.out;
  const PlotStyle* style = out.styles;
  const int64_t capacity = out.capacity;
  const int64_t pos = *out.position;
  const int64_t r = std::max(request.degree, 0);
  const int64_t length = 2 * r + 1;
  // The coefficients' copy follows the element and the finder's scratch takes
  // the end of the list; both must fit, as must the element.
  const int64_t copy = (request.im != nullptr ? 2 : 1) * (r + 1);
  const int64_t scratch = (request.im != nullptr ? 2 : 1) * r * (r + 1);
  if (!HasStoreRoom(ctx, std::max(pos + 5 * r + 10, pos + kHeader + length + copy + scratch), capacity))
    return kPlotOverflow;
  double* element = out.list + pos;
  double* data = element + kHeader;
  double* xs = data + 1;
  double* ys = xs + r;
  double* pr = data + length;
  double* work = out.list + capacity - scratch;
  std::copy(request.re, request.re + r + 1, pr);
  const int d = static_cast<int>(r);
  BreakPoll poll(ctx);
  if (request.im != nullptr) {
    double* pi = pr + r + 1;
    std::copy(request.im, request.im + r + 1, pi);
    FindComplexPolyRoots(pr, pi, d, xs, ys, work, &poll);
  } else {
    FindRealPolyRoots(pr, d, xs, ys, work, &poll);
  }
  if (poll.stopped()) return kHalted;
  WriteElementHeader(element, ElementCode::kCurve, out.objectId, out.item, *style, static_cast<double>(length));
  data[0] = static_cast<double>(r);
  if (out.subplot != nullptr && r > 0) ExtendAutoLimits(out.subplot, xs, ys, nullptr, r);
  *out.position = pos + kHeader + length;
  return kOk;
}

static_assert(std::is_same_v<decltype(&GenerateRootLocus), ResponseGenerator>);
static_assert(std::is_same_v<decltype(&GenerateRootsPlot), RootsGenerator>);

StatusCode AppendRootLocusElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                                  int32_t* used) {
  if (nargin != 2 && nargin != 4) return kTooManyArgin;
  using numeric::Matrix;
  using numeric::ReadMatrix;
  const int top = nargin - 2;  // stack position of the matrix
  Matrix colours, gains, q, p;
  int64_t g = 0;
  if (nargin == 4) {
    if (StatusCode st = ReadMatrix(ctx, 0, &colours); st != kOk) return st;
    if (colours.m < 1 || colours.n != 3) return kBadSize;
    g = colours.m;
    if (StatusCode st = ReadMatrix(ctx, 1, &gains); st != kOk) return st;
    if (gains.m > 1 && gains.n > 1) return kNonVector;
    if (gains.count() != g) return kIncompSize;
  }
  if (StatusCode st = ReadMatrix(ctx, top, &q); st != kOk) return st;
  if (StatusCode st = ReadMatrix(ctx, top + 1, &p); st != kOk) return st;
  if (q.m != q.n) return kIncompSize;
  if (q.m == 0) {
    if (p.n > 1) return kIncompSize;
    return DropArgsUnderResults(ctx, 0, nargin);
  }
  if (p.m != 1) return kNonRowVector;
  const int64_t c = q.m;
  if (p.n != c + 1) return kIncompSize;

  const int64_t cells = (3 * g + 7) / 8;
  const int64_t length = c * (c + 1) + g + cells + 3;
  // The roots are worked out behind the element: a copy of the polynomial
  // and its c roots.
  const int64_t rootWork = 3 * c + 1;
  const int64_t whole = kHeader + length + rootWork;
  if (!HasStoreRoom(ctx, std::max(c * (c + 3) + *used + 4 * g + 9, whole), capacity)) return kPlotOverflow;
  DisplayListWriter w{list, capacity, *used, ctx};
  bool started = false;
  if (StatusCode st = BeginListAppend(&w, static_cast<int32_t>(whole), &started); st != kOk) return st;
  if (started) ResetAutoLimits(sp);
  double* d = AppendElement(&w, {ElementCode::kGainMap, -1, 1, 0, 0, static_cast<int32_t>(length)});
  d[0] = static_cast<double>(c);
  std::copy(p.re, p.re + c + 1, d + 1);
  double* rows = d + c + 2;
  for (int64_t i = 0; i < c; ++i)
    for (int64_t j = 0; j < c; ++j) rows[i * c + j] = q.re[i + j * c];
  double* tail = rows + c * c;
  tail[0] = static_cast<double>(g);
  for (int64_t k = 0; k < g; ++k) tail[1 + k] = gains.re[k] * gains.re[k];
  // R, G, B of each colour one after another, 8 bytes to a double in memory
  // order; the bytes after the last colour are 0.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(tail + 1 + g);
  std::memset(bytes, 0, static_cast<size_t>(cells) * sizeof(double));
  for (int64_t k = 0; k < g; ++k)
    for (int64_t e = 0; e < 3; ++e) {
      const double v = colours.re[k + e * g];
      const double clamped = v > 1 ? 1 : v > 0 ? v : 0;  // NaN fails both tests
      bytes[3 * k + e] = static_cast<uint8_t>(clamped * 255);
    }
  *used = w.used;

  double* copy = list + w.used;
  double* re = copy + c + 1;
  double* im = re + c;
  std::copy(p.re, p.re + c + 1, copy);
  // Leading zeros would leave the finder dividing by zero.
  int64_t lead = 0;
  while (lead < c && copy[lead] == 0) ++lead;
  const int degree = static_cast<int>(c - lead);
  if (degree > 0 && copy[lead] != 0) {
    BreakPoll poll(ctx);
    FindRealPolyRootsByLaguerre(copy + lead, degree, re, im, &poll);
    if (poll.stopped()) return kHalted;
    ExtendAutoLimits(sp, re, im, nullptr, degree);
    OpenFlatAutoLimits(sp);
  }
  return DropArgsUnderResults(ctx, 0, nargin);
}
