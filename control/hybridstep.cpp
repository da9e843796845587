// Hybrid step response: a discrete controller C(z) held for Ts drives a
// continuous plant P(s). On a grid of m sub-steps per period, C(z^m) gives
// the held controller output exactly and the plant's zero-order hold at
// Ts/m is exact too, so the cascade is one difference equation there.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "control/control.h"
#include "control/timecommon.h"
#include "engine/values/room.h"
#include "numeric/numeric.h"

using control_internal::IsGoodPeriod;
using control_internal::kCurveHeader;

namespace {

constexpr double kFinePoints = 200;    // fine samples over a short window
constexpr int64_t kLeastSubsteps = 6;  // per period, however long the window
constexpr double kMaxFineSamples = 1e5;

// Leading zero coefficients dropped, never the last.
void Strip(const double** p, int32_t* degree) {
  while (*degree > 0 && (*p)[0] == 0) {
    ++*p;
    --*degree;
  }
}

}  // namespace

StatusCode GenerateHybridStepResponse(EngineContext* ctx, const HybridStepRequest& request) {
  const double* cnum = request.controllerNum.coefficients;
  int32_t cnumDegree = request.controllerNum.degree;
  const double* cden = request.controllerDen.coefficients;
  int32_t cdenDegree = request.controllerDen.degree;
  const double* pnum = request.plantNum.coefficients;
  int32_t pnumDegree = request.plantNum.degree;
  const double* pden = request.plantDen.coefficients;
  int32_t pdenDegree = request.plantDen.degree;
  const double ts = request.ts;
  const PlotDestination& out = request.out;
  const PlotStyle* style = out.styles;
  const int64_t capacity = out.capacity;
  Strip(&cnum, &cnumDegree);
  Strip(&cden, &cdenDegree);
  Strip(&pnum, &pnumDegree);
  Strip(&pden, &pdenDegree);
  // The plant's hold and the recurrence need both parts proper.
  if (cnumDegree > cdenDegree || pnumDegree > pdenDegree || cden[0] == 0 || pden[0] == 0) return kIncompSize;
  const int64_t pos = *out.position;
  if (!HasStoreRoom(ctx, pos + 1, capacity)) return kPlotOverflow;
  double* e = out.list + pos;
  auto finish = [&](int64_t points) {
    WriteElementHeader(e, ElementCode::kCurve, out.objectId, out.item, *style, 2.0 * static_cast<double>(points) + 1);
    e[6] = static_cast<double>(points);
    if (out.subplot != nullptr && points > 0)
      ExtendAutoLimits(out.subplot, e + kCurveHeader, e + kCurveHeader + points, nullptr, points);
    *out.position = pos + kCurveHeader + 2 * points;
  };
  if (!IsGoodPeriod(ts)) {
    if (!HasStoreRoom(ctx, pos + kCurveHeader, capacity)) return kPlotOverflow;
    finish(0);
    return kOk;
  }

  double t0 = 0, t1 = 0;
  BreakPoll poll(ctx);
  if (out.subplot != nullptr && out.subplot->mode[0] > kAxisAutomatic) {
    GetVisibleXRange(out.subplot, &t0, &t1);
  } else {
    const int64_t worst = std::max(cdenDegree, pdenDegree);
    if (!HasStoreRoom(ctx, pos + 3 * worst + 2, capacity)) return kPlotOverflow;
    double controller = 0, plant = 0;
    ChooseDiscreteTfTimeRange(cden, cdenDegree, ts, e, &controller, &poll);
    ChooseTfTimeRange(pden, pdenDegree, e, &plant, &poll);
    if (poll.stopped()) return kHalted;
    t1 = controller + plant;
    // Only poles at the origin: a span of 0 would draw nothing.
    if (t1 == 0) t1 = 10;
  }

  const double periods = std::ceil(t1 / ts) - std::floor(t0 / ts);
  int64_t m = kLeastSubsteps;
  if (periods > 0) m = std::max(m, static_cast<int64_t>(std::floor(kFinePoints / periods)));
  const double fine = static_cast<double>(m) / ts;
  const double lastD = std::ceil(fine * t1);
  if (!(std::fabs(fine * t1) <= kMaxFineSamples) || !(std::fabs(fine * t0) <= kMaxFineSamples)) return kObjTooLarge;
  const auto last = static_cast<int64_t>(lastD);
  const int64_t k0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(fine * t0)));
  const int64_t lead = t0 <= 0 ? 2 : 0;
  const int64_t samples = last >= k0 ? last - k0 + 1 : 0;
  const int64_t points = samples + lead;

  // Work from the list's end back: the combined numerator and denominator,
  // the discretised plant, and the hold's own work; the samples from 0 on
  // follow the element.
  const int np = pdenDegree;
  const int dc = pnumDegree == np ? np : np - 1;
  const int64_t degN = m * cnumDegree + dc, degD = m * cdenDegree + np;
  const int64_t tail = (degN + 1) + (degD + 1) + 2 * int64_t{np + 1} + DiscretizeTfZohWork(np);
  const int64_t history = std::max<int64_t>(last + 1, 0);
  if (!HasStoreRoom(ctx, pos + kCurveHeader + 2 * points + history + tail, capacity)) return kPlotOverflow;
  double* bigN = out.list + capacity - tail;
  double* bigD = bigN + degN + 1;
  double* c = bigD + degD + 1;
  double* d = c + np + 1;
  double* work = d + np + 1;
  DiscretizeTfZoh(pnum, pnumDegree, pden, np, ts / static_cast<double>(m), c, d, work, &poll);
  if (poll.stopped()) return kHalted;
  std::fill_n(bigN, degN + 1, 0.0);
  std::fill_n(bigD, degD + 1, 0.0);
  for (int64_t k = 0; k <= cnumDegree; ++k)
    for (int64_t i = 0; i <= dc; ++i) bigN[i + k * m] += c[i] * cnum[k];
  for (int64_t k = 0; k <= cdenDegree; ++k)
    for (int64_t i = 0; i <= np; ++i) bigD[i + k * m] += d[i] * cden[k];

  // The step response, N right-aligned to D.
  double* t = e + kCurveHeader;
  double* y = t + points;
  double* run = y + points;
  const int64_t shift = degD - degN;
  double sum = 0;
  for (int64_t k = 0; k <= last; ++k) {
    if (poll.Stop(std::min(k, degD) + 1)) return kHalted;
    if (k < shift) {
      run[k] = 0;
      continue;
    }
    if (k <= degD) sum += bigN[k - shift];
    double v = sum;
    for (int64_t i = 1; i <= std::min(k, degD); ++i) v -= bigD[i] * run[k - i];
    run[k] = v / bigD[0];
  }
  if (lead > 0) t[0] = t0, t[1] = 0, y[0] = y[1] = 0;
  for (int64_t k = k0; k <= last; ++k) {
    t[lead + k - k0] = static_cast<double>(k) * ts / static_cast<double>(m);
    y[lead + k - k0] = run[k];
  }
  finish(points);
  return kOk;
}

static_assert(std::is_same_v<decltype(&GenerateHybridStepResponse), HybridStepGenerator>);
