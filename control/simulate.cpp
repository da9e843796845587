// Simulated responses to sampled inputs: discrete systems run on the given
// samples; continuous ones see the input as linear between its samples,
// zero before the first and after the last, through a first-order hold
// on a uniform grid that starts at time 0.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "control/control.h"
#include "control/timecommon.h"
#include "engine/values/room.h"
#include "numeric/numeric.h"

using control_internal::CapacityBelow;
using control_internal::ChosenWindow;
using control_internal::FinishTimeCurves;
using control_internal::IsGoodPeriod;
using control_internal::kCurveHeader;
using control_internal::kMaxSamples;
using control_internal::LayoutOf;
using control_internal::ReadTimeOptions;
using control_internal::TimeLayout;
using control_internal::TimeOptions;

namespace {

constexpr double kSameInterval = 1e-5;   // relative: intervals this close count as equal
constexpr int32_t kUniformInputs = 200;  // from this many uniform samples on they are used as given
constexpr double kFinestSteps = 999;     // at most, when the input is finer than that

// The sample grid of a kernel from time 0 of the delayed axis: the window's
// first sample index and the number of samples from there, both in double;
// false beyond 1e6 samples counted from time 0 (or from the first, when it
// lies before 0).
bool KernelGrid(double t0, double t1, double ts, double* first, double* count) {
  *first = std::floor(t0 / ts);
  *count = std::max(0.0, std::ceil((t1 - *first * ts) / ts + 1));
  return std::max(*first, 0.0) + *count <= kMaxSamples;
}

// Rows of the grid tau_k = k step, k < rows, of the input seen as linear
// between its samples and zero outside them. The last sample holds at its
// own time, which a grid point may miss by a rounding: zero there would
// ramp the hold's last step down to 0 and pull the final outputs with it.
void ResampleInput(const double* times, const double* u, int64_t n, int nu, double step, int64_t rows, double* out) {
  const double end = n > 0 ? times[n - 1] + kSameInterval * step : 0;
  int64_t j = 0;
  for (int64_t k = 0; k < rows; ++k) {
    const double tau = static_cast<double>(k) * step;
    double* row = out + k * nu;
    if (n == 0 || tau < times[0] || tau > end) {
      std::fill_n(row, nu, 0.0);
      continue;
    }
    if (n == 1 || tau >= times[n - 1]) {
      std::copy_n(u + (n - 1) * nu, nu, row);
      continue;
    }
    while (j + 2 < n && times[j + 1] <= tau) ++j;
    const double a = times[j], b = times[j + 1];
    for (int i = 0; i < nu; ++i) row[i] = ((tau - a) * u[(j + 1) * nu + i] + (b - tau) * u[j * nu + i]) / (b - a);
  }
}

// ny elements of stride doubles from a block of t and each output's values,
// built from the last output back so that nothing is overwritten unread.
void SpreadOutputs(double* block, int64_t outputs, int64_t points, int64_t stride) {
  for (int64_t o = outputs - 1; o >= 0; --o) {
    double* e = block + o * stride;
    std::memmove(e + kCurveHeader + points, block + (o + 1) * points, sizeof(double) * points);
    std::memmove(e + kCurveHeader, block, sizeof(double) * points);
  }
}

}  // namespace

StatusCode SimulateTfResponse(const double* num, int nb, const double* den, int na, const SampledInput& input,
                              double* list, int64_t capacity, int64_t* dataPosition, BreakPoll* poll) {
  const double* u = input.u;
  const int64_t n = input.n;
  const double ts = input.ts, t0 = input.t0, t1 = input.t1, delay = input.delay;
  const bool stairs = input.stairs;
  const int64_t p = *dataPosition;
  if (!IsGoodPeriod(ts)) {
    if (p >= capacity) return kPlotOverflow;
    list[p] = 0;
    *dataPosition = p + 1;
    return kOk;
  }
  // The recurrence starts at the window or at 0, whichever is earlier.
  const double firstD = std::floor((t0 - delay) / ts);
  const double startD = std::min(firstD, 0.0);
  const double countD = std::max(0.0, std::ceil((t1 - delay - startD * ts) / ts + 1));
  if (!(countD <= kMaxSamples)) return kObjTooLarge;
  const auto start = static_cast<int64_t>(startD);
  const auto count = static_cast<int64_t>(countD);
  const int64_t dropped = std::min(static_cast<int64_t>(firstD) - start, count);
  const int64_t kept = count - dropped;
  const int64_t points = stairs ? 2 * kept : kept;
  // t and y of the points; the samples are first computed into y's place.
  if (p + 1 + std::max(2 * points, points + count) > capacity) return kPlotOverflow;
  double* t = list + p + 1;
  double* y = t + points;
  const int64_t zeros = std::min(count, std::max(0, na - nb) - start);
  std::fill_n(y, zeros, 0.0);
  double* run = y + zeros;  // the recurrence's own samples
  for (int64_t j = 0; j < count - zeros; ++j) {
    if (Halted(poll, std::min<int64_t>(j, na) + std::min<int64_t>(j, nb) + 2)) return kHalted;
    double v = 0;
    for (int64_t m = 0; m <= std::min<int64_t>(j, nb); ++m)
      if (j - m < n) v += num[m] * u[j - m];
    for (int64_t i = 1; i <= std::min<int64_t>(j, na); ++i) v -= den[i] * run[j - i];
    run[j] = v / den[0];
  }
  if (dropped > 0 && kept > 0) std::memmove(y, y + dropped, sizeof(double) * kept);
  if (stairs && kept > 0) {
    // Moved to the tail of y, then spread forward: each sample is read
    // before the two places it fills, which lie below the unread ones.
    std::memmove(y + kept, y, sizeof(double) * kept);
    for (int64_t i = 0; i < kept; ++i) {
      const double v = y[kept + i];
      y[2 * i] = v;
      y[2 * i + 1] = v;
    }
  }
  for (int64_t i = 0; i < kept; ++i) {
    const double at = static_cast<double>(start + dropped + i) * ts + delay;
    if (stairs) {
      t[2 * i] = at;
      t[2 * i + 1] = at + ts;
    } else {
      t[i] = at;
    }
  }
  list[p] = static_cast<double>(points);
  *dataPosition = p + 1 + 2 * points;
  return kOk;
}

namespace {

// The state starts as `start` (zero when null). From an initial state the
// response starts at time 0; otherwise the samples before 0 show 0 and take
// no input.
[[nodiscard]] StatusCode RunStateSpace(const double* a, const double* b, const double* c, const double* d, int order,
                                       int inputs, int outputs, const double* u, int64_t n, double ts, double t0,
                                       double t1, double delay, const double* start, bool fromInitial, bool stairs,
                                       double* block, int64_t room, int64_t* count, BreakPoll* poll) {
  const double* x0 = fromInitial ? start : nullptr;
  *count = 0;
  if (x0 != nullptr && t0 < 0) t0 = 0;
  if (!IsGoodPeriod(ts)) return kOk;
  double firstD = 0, samplesD = 0;
  if (!KernelGrid(t0 - delay, t1 - delay, ts, &firstD, &samplesD)) return kObjTooLarge;
  auto first = static_cast<int64_t>(firstD);
  auto samples = static_cast<int64_t>(samplesD);
  // From an initial state the response starts at time 0.
  if (x0 != nullptr && first < 0) {
    samples = std::max<int64_t>(0, samples + first);
    first = 0;
  }
  const int64_t points = stairs ? 2 * samples : samples;
  const int64_t ny = outputs;
  if ((ny + 1) * points + 2 * int64_t{order} > room) return kPlotOverflow;
  double* t = block;
  double* x = block + (ny + 1) * points;
  double* next = x + order;
  if (start != nullptr)
    std::memcpy(x, start, sizeof(double) * order);
  else
    std::fill_n(x, order, 0.0);
  int64_t k = 0;  // input row
  const int64_t stepWork = (int64_t{order} + inputs + ny) * (order + inputs) + 1;
  auto advance = [&] {
    for (int i = 0; i < order; ++i) {
      double s = 0;
      for (int j = 0; j < order; ++j) s += a[i * order + j] * x[j];
      if (k < n)
        for (int j = 0; j < inputs; ++j) s += b[i * inputs + j] * u[k * inputs + j];
      next[i] = s;
    }
    if (order > 0) std::memcpy(x, next, sizeof(double) * order);
    ++k;
  };
  for (int64_t j = 0; j < first; ++j) {
    if (Halted(poll, stepWork)) return kHalted;
    advance();
  }
  for (int64_t w = 0; w < samples; ++w) {
    if (Halted(poll, stepWork)) return kHalted;
    const int64_t j = first + w;
    const double at = static_cast<double>(j) * ts;
    const bool before = x0 == nullptr && at < -ts / 2;
    for (int64_t o = 0; o < ny; ++o) {
      double v = 0;
      if (!before) {
        for (int i = 0; i < order; ++i) v += c[o * order + i] * x[i];
        if (d != nullptr && k < n)
          for (int i = 0; i < inputs; ++i) v += d[o * inputs + i] * u[k * inputs + i];
      }
      double* yo = block + (o + 1) * points;
      if (stairs) {
        yo[2 * w] = yo[2 * w + 1] = v;
      } else {
        yo[w] = v;
      }
    }
    if (stairs) {
      t[2 * w] = at + delay;
      t[2 * w + 1] = at + delay + ts;
    } else {
      t[w] = at + delay;
    }
    if (!before) advance();
  }
  *count = points;
  return kOk;
}

}  // namespace

StatusCode SimulateSsResponse(const LinearSystemRecord& model, const SampledInput& input, const double* x0,
                              double* block, int64_t room, int64_t* count, BreakPoll* poll) {
  return RunStateSpace(model.a, model.b, model.c, model.d, model.n, model.nu, model.ny, input.u, input.n, input.ts,
                       input.t0, input.t1, input.delay, x0, x0 != nullptr, input.stairs, block, room, count, poll);
}

StatusCode ResampleAtInputTimes(double* block, int64_t curves, int64_t points, int64_t room, const double* times,
                                int64_t n) {
  if ((std::max(points, n) + n) * (curves + 1) > room) return kPlotOverflow;
  const double* t = block;
  double* out = block + points * (curves + 1);
  int64_t j = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double at = times[i];
    out[i] = at;
    while (j + 1 < points && t[j + 1] <= at) ++j;
    for (int64_t c = 0; c < curves; ++c) {
      const double* y = block + (c + 1) * points;
      double v = 0;
      if (points == 0 || at < t[0]) {
        v = 0;
      } else if (j + 1 >= points) {
        v = y[points - 1];
      } else {
        // Inside [t_j, t_j+1); a staircase's vertical pairs have no width.
        const double span = t[j + 1] - t[j];
        v = span > 0 ? ((at - t[j]) * y[j + 1] + (t[j + 1] - at) * y[j]) / span : y[j];
      }
      out[(c + 1) * n + i] = v;
    }
  }
  std::memmove(block, out, sizeof(double) * n * (curves + 1));
  return kOk;
}

StatusCode GenerateLsimResponse(EngineContext* ctx, const LsimRequest& request) {
  LinearSystemRecord* system = request.system;
  const bool discrete = request.discrete;
  const double ts = request.ts;
  const int resultCount = request.resultCount;
  const double* times = request.times;
  const double* inputs = request.inputs;
  const double* x0 = request.x0;
  const PlotDestination& out = request.out;
  int64_t capacity = out.capacity;
  const bool ss = system->kind == SystemKind::kStateSpace;
  const int64_t curves = ss ? system->ny : 1;
  const bool draw = resultCount <= 0;
  const int64_t n = std::max<int32_t>(request.count, 0);
  if (!ss && system->numDegree > system->denDegree) return kIncompSize;
  if (!ss) x0 = nullptr;  // an initial state belongs to a model
  // A grid step taken from decreasing or undefined times would run backwards.
  if (!discrete)
    for (int64_t j = 0; j < n; ++j)
      if (!std::isfinite(times[j]) || (j > 0 && times[j] < times[j - 1])) return kIncompSize;
  const bool stairs = curves > 0 && LayoutOf(out.styles[0].word) == TimeLayout::kStairs;
  TimeOptions opt;
  if (StatusCode st = ReadTimeOptions(ctx, draw, request.optionPosition, discrete, out.styles, curves, true, &opt);
      st != kOk)
    return st;
  capacity = CapacityBelow(ctx, out.list, capacity, opt.held);
  const int64_t pos = *out.position;
  if (!HasStoreRoom(ctx, pos + 1, capacity)) return kPlotOverflow;
  double* first = out.list + pos;

  // An empty curve when there is nothing to run.
  auto empty = [&]() -> StatusCode {
    if (!HasStoreRoom(ctx, pos + curves * kCurveHeader + 1, capacity)) return kPlotOverflow;
    if (StatusCode st = FinishTimeCurves(ctx, resultCount, first, curves, 0, kCurveHeader, opt.styles, out.objectId,
                                         out.item, ss, out.subplot);
        st != kOk)
      return st;
    if (draw) *out.position = pos + curves * kCurveHeader;
    return kOk;
  };
  if (n == 0 || (discrete && !IsGoodPeriod(ts))) return empty();

  double t0 = 0, t1 = 0;
  if (!ChosenWindow(opt.range, out.subplot, &t0, &t1)) {
    t0 = discrete ? 0 : times[0];
    t1 = discrete ? static_cast<double>(n - 1) * ts : times[n - 1];
  }
  const double delay = discrete ? 0 : opt.delay;
  const int n0 = system->n, nu = ss ? system->nu : 1, ny = ss ? system->ny : 1;

  int64_t points = 0;
  int64_t tail = 0;  // work kept at the list's end while the kernel runs
  BreakPoll poll(ctx);
  if (discrete && !ss) {
    int64_t dataPos = pos + kCurveHeader - 1;
    const SampledInput input{.u = inputs, .n = n, .ts = ts, .t0 = t0, .t1 = t1, .delay = 0, .stairs = stairs};
    if (StatusCode st = SimulateTfResponse(system->num, system->numDegree, system->den, system->denDegree, input,
                                           out.list, capacity, &dataPos, &poll);
        st != kOk)
      return st;
    points = static_cast<int64_t>(first[kCurveHeader - 1]);
  } else if (discrete) {
    const SampledInput input{.u = inputs, .n = n, .ts = ts, .t0 = t0, .t1 = t1, .delay = 0, .stairs = stairs};
    if (StatusCode st = SimulateSsResponse(*system, input, x0, first, capacity - pos, &points, &poll); st != kOk)
      return st;
  } else {
    // A transfer function runs as its controller-form model, so that both
    // start at rest at time 0 whatever the grid.
    const int order = ss ? n0 : system->denDegree;
    double step = 1;
    double rows = 1;
    bool uniform = false;
    if (!ss) {
      // Samples on a uniform grid from 0 are used as they stand.
      uniform = n >= kUniformInputs && times[1] > times[0];
      const double h = uniform ? times[1] - times[0] : 0;
      if (uniform) uniform = std::fabs(times[0]) <= kSameInterval * h;
      for (int64_t j = 1; uniform && j + 1 < n; ++j)
        uniform = std::fabs((times[j + 1] - times[j]) - h) <= kSameInterval * h;
      if (uniform) step = h;
    }
    if (!uniform && t1 > t0) {
      step = (t1 - t0) * 0.005;
      // A model's grid follows an input finer than that, to at most 999 steps.
      double finest = INFINITY;
      for (int64_t j = 0; ss && j + 1 < n; ++j) finest = std::min(finest, times[j + 1] - times[j]);
      if (finest < step) {
        const double r = (t1 - t0) / finest;
        step = r < kFinestSteps ? finest : (t1 - t0) / kFinestSteps;
      }
    }
    // Rows from time 0 to the window's end.
    double firstD = 0, countD = 0;
    const double from = x0 != nullptr ? std::max(t0, 0.0) : t0;
    if (!KernelGrid(from - delay, t1 - delay, step, &firstD, &countD)) return kObjTooLarge;
    rows = uniform ? static_cast<double>(n) : std::max(1.0, firstD + countD);
    if (!(rows <= kMaxSamples)) return kObjTooLarge;
    const auto m = static_cast<int64_t>(rows);
    const int64_t q = order + 2 * int64_t{nu};
    const int64_t realisation = ss ? 0 : int64_t{order} * order + 2 * int64_t{order} + 1;
    tail =
        realisation + (uniform ? 0 : m * nu) + int64_t{order} * order + int64_t{order} * nu + int64_t{ny} * nu + order;
    if (!HasStoreRoom(ctx, pos + 4 * q * q + q + tail, capacity)) return kPlotOverflow;
    double* ra = out.list + capacity - tail;
    double* rb = ra + int64_t{order} * order;
    double* rc = rb + order;
    double* rd = rc + order;
    double* ur = ra + realisation;
    double* phi = ur + (uniform ? 0 : m * nu);
    double* gamma = phi + int64_t{order} * order;
    double* dd = gamma + int64_t{order} * nu;
    double* xs = dd + int64_t{ny} * nu;
    const double *a = system->a, *b = system->b, *c = system->c, *d = system->d;
    if (!ss) {
      ConvertTfToSs(system->num, system->numDegree, 1, system->den, order, ra, rb, rc, rd);
      a = ra, b = rb, c = rc, d = rd;
    }
    const double* u = uniform ? inputs : ur;
    if (!uniform) ResampleInput(times, inputs, n, nu, step, m, ur);
    // The hold's state is x less the first input's share; from rest too.
    if (x0 != nullptr)
      std::memcpy(xs, x0, sizeof(double) * order);
    else
      std::fill_n(xs, order, 0.0);
    DiscretizeSsFoh(a, b, c, d, order, nu, ny, step, phi, gamma, dd, first, xs, u, &poll);
    if (poll.stopped()) return kHalted;
    if (StatusCode st = RunStateSpace(phi, gamma, c, dd, order, nu, ny, u, m, step, t0, t1, delay, xs, x0 != nullptr,
                                      stairs, first, capacity - tail - pos, &points, &poll);
        st != kOk)
      return st;
  }

  // tOnly: the values at the input's own times; the element keeps room for
  // the simulated points, and for the input's if there are more of them.
  int64_t shown = points, length = points;
  const bool spread = ss || !discrete;  // a block of t and each output's values
  double* block = spread ? first : first + kCurveHeader;
  if (opt.tOnly && !discrete) {
    const int64_t room = spread ? capacity - pos : capacity - pos - kCurveHeader;
    if (StatusCode st = ResampleAtInputTimes(block, curves, points, room, times, n); st != kOk) return st;
    shown = n;
    length = std::max(points, n);
  }
  const int64_t stride = kCurveHeader + 2 * length;
  if (spread) {
    if (!HasStoreRoom(ctx, pos + curves * stride, capacity)) return kPlotOverflow;
    SpreadOutputs(first, curves, shown, stride);
  }
  if (StatusCode st = FinishTimeCurves(ctx, resultCount, first, curves, shown, stride, opt.styles, out.objectId,
                                       out.item, ss, out.subplot);
      st != kOk)
    return st;
  if (draw) *out.position = pos + curves * stride;
  return kOk;
}
