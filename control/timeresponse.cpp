// Step, impulse and initial-condition responses: discrete systems run on
// their sampling grid, continuous ones are held exactly (zero-order hold) on
// a uniform grid of 200 steps over the window and run as difference
// equations there.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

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

constexpr int64_t kSteps = 200;       // continuous grid steps over the window
constexpr double kOriginPole = 1e-8;  // a smaller last coefficient is a pole at 0

// Default span of the system; a span of 0 (only poles at the origin) would
// put every sample at t = 0, so it becomes 10.
[[nodiscard]] StatusCode DefaultSpan(const LinearSystemRecord* sys, bool discrete, double ts, double* work,
                                     int64_t room, double* span, BreakPoll* poll) {
  const int64_t n = sys->kind == SystemKind::kStateSpace ? sys->n : sys->denDegree;
  const int64_t need = sys->kind == SystemKind::kStateSpace ? n * (n + 3) : 3 * n + 1;
  if (need >= room) return kPlotOverflow;
  if (sys->kind == SystemKind::kStateSpace) {
    if (discrete)
      ChooseDiscreteSsTimeRange(sys->a, sys->n, ts, work, span, poll);
    else
      ChooseSsTimeRange(sys->a, sys->n, work, span, poll);
  } else if (discrete) {
    ChooseDiscreteTfTimeRange(sys->den, sys->denDegree, ts, work, span, poll);
  } else {
    ChooseTfTimeRange(sys->den, sys->denDegree, work, span, poll);
  }
  if (poll->stopped()) return kHalted;
  if (*span == 0) *span = 10;
  return kOk;
}

// Samples 0..count-1 of b'(q)/a(q) for a step or an impulse, the numerator
// right-aligned to the denominator: y_k = (S_k - sum a_i y_(k-i)) / a0.
void RunTfRecurrence(const double* num, int nb, const double* den, int na, bool impulse, int64_t count, double* y,
                     BreakPoll* poll) {
  const int64_t shift = na - nb;
  double sum = 0;  // S_k of a step
  for (int64_t k = 0; k < count; ++k) {
    if (Halted(poll, std::min<int64_t>(k, na) + 1)) return;
    if (k < shift) {
      y[k] = 0;
      continue;
    }
    const double b = k <= na ? num[k - shift] : 0;
    sum += b;
    double v = impulse ? b : sum;
    const int64_t top = std::min<int64_t>(k, na);
    for (int64_t i = 1; i <= top; ++i) v -= den[i] * y[k - i];
    y[k] = v / den[0];
  }
}

// One step of x := A x + B u into next, then swapped back into x.
void Advance(const double* a, const double* b, double u, int n, double* x, double* next) {
  for (int i = 0; i < n; ++i) {
    double s = b[i] * u;
    for (int j = 0; j < n; ++j) s += a[i * n + j] * x[j];
    next[i] = s;
  }
  std::memcpy(x, next, sizeof(double) * n);
}

double Output(const double* c, int n, const double* x) {
  double s = 0;
  for (int j = 0; j < n; ++j) s += c[j] * x[j];
  return s;
}

}  // namespace

StatusCode GenerateTimeResponse(EngineContext* ctx, const ResponseRequest& request, TimeResponseInput input) {
  const bool impulse = input == TimeResponseInput::kImpulse;
  LinearSystemRecord* system = request.system;
  const bool discrete = request.discrete;
  const double ts = request.ts;
  const int resultCount = request.resultCount;
  const PlotDestination& out = request.out;
  int64_t capacity = out.capacity;
  const bool ss = system->kind == SystemKind::kStateSpace;
  const int64_t curves = ss ? system->ny : 1;
  const bool draw = resultCount <= 0;
  // The recurrences and the hold need a proper system, strictly proper for
  // a continuous impulse, and a model with one input.
  if (!ss &&
      (system->numDegree > system->denDegree || (impulse && !discrete && system->numDegree >= system->denDegree)))
    return kIncompSize;
  if (ss && system->nu != 1) return kBadArg;
  // The option reader may push over the styles; the layout needs only the
  // first word.
  const int32_t word = curves > 0 ? out.styles[0].word : 0;
  TimeOptions opt;
  if (StatusCode st = ReadTimeOptions(ctx, draw, request.optionPosition, discrete, out.styles, curves, false, &opt);
      st != kOk)
    return st;
  capacity = CapacityBelow(ctx, out.list, capacity, opt.held);
  const int64_t pos = *out.position;
  if (!HasStoreRoom(ctx, pos + 1, capacity)) return kPlotOverflow;
  double* first = out.list + pos;
  const int n = system->n;

  if (discrete && !IsGoodPeriod(ts)) {
    if (!HasStoreRoom(ctx, pos + curves * kCurveHeader + 1, capacity)) return kPlotOverflow;
    if (StatusCode st = FinishTimeCurves(ctx, resultCount, first, curves, 0, kCurveHeader, opt.styles, out.objectId,
                                         out.item, false, out.subplot);
        st != kOk)
      return st;
    if (draw) *out.position = pos + curves * kCurveHeader;
    return kOk;
  }
  double t0 = 0, t1 = 0;
  BreakPoll poll(ctx);
  if (!ChosenWindow(opt.range, out.subplot, &t0, &t1)) {
    if (StatusCode st = DefaultSpan(system, discrete, ts, first, capacity - pos, &t1, &poll); st != kOk) return st;
  }

  int64_t points = 0, stride = 0;
  if (discrete) {
    // Samples k = 0..last at k Ts; the window's start adds only a lead-in.
    const double lastD = std::max(0.0, std::ceil(t1 / ts));
    const TimeLayout layout = LayoutOf(word);
    const double k0D = layout == TimeLayout::kMarkers && t0 <= 0 ? std::floor(t0 / ts) : 0;
    if (!(lastD - k0D <= kMaxSamples)) return kObjTooLarge;
    const auto last = static_cast<int64_t>(lastD);
    const auto k0 = static_cast<int64_t>(k0D);
    int64_t lead = 0;
    switch (layout) {
      case TimeLayout::kStairs:
        lead = t0 <= 0 ? 2 : 0;
        points = 2 * last + 1 + lead;
        break;
      case TimeLayout::kPolyline:
        lead = (t0 <= 0 ? 1 : 0) + (t0 < -ts ? 1 : 0);
        points = last + 1 + lead;
        break;
      case TimeLayout::kMarkers:
        lead = -k0;
        points = last - k0 + 1;
        break;
    }
    stride = kCurveHeader + 2 * points;
    if (!HasStoreRoom(ctx, pos + curves * stride + (ss ? 2 * int64_t{n} : 0) + 1, capacity)) return kPlotOverflow;

    // Samples go to the tail of each curve's y array.
    const int64_t tail = points - (last + 1);
    auto samples = [&](int64_t c) { return first + c * stride + kCurveHeader + points + tail; };
    if (!ss) {
      RunTfRecurrence(system->num, system->numDegree, system->den, system->denDegree, impulse, last + 1, samples(0),
                      &poll);
    } else {
      double* x = first + curves * stride;
      double* next = x + n;
      // The initial response (a model without D, x0 in B's place) starts
      // from x0: y(k) = C A^k x0, where an impulse through B would reach
      // the output one sample later.
      const bool fromInitial = impulse && system->d == nullptr;
      if (fromInitial) {
        std::copy_n(system->b, n, x);
      } else {
        std::fill_n(x, n, 0.0);
      }
      for (int64_t k = 0; k <= last; ++k) {
        if (poll.Stop((curves + n) * int64_t{n} + 1)) return kHalted;
        const double u = fromInitial ? 0 : !impulse || k == 0 ? 1 : 0;
        for (int64_t c = 0; c < curves; ++c)
          samples(c)[k] = Output(system->c + c * n, n, x) + (system->d ? system->d[c] * u : 0);
        Advance(system->a, system->b, u, n, x, next);
      }
    }
    for (int64_t c = 0; c < curves; ++c) {
      double* t = first + c * stride + kCurveHeader;
      double* y = t + points;
      switch (layout) {
        case TimeLayout::kStairs: {
          // y0, y0, y1, y1, ..., yN: read forward, each sample before the
          // two places it fills, which lie below the unread ones.
          for (int64_t k = 0; k < last; ++k) {
            const double v = y[tail + k];
            y[lead + 2 * k] = v;
            y[lead + 2 * k + 1] = v;
          }
          y[lead + 2 * last] = y[tail + last];
          if (lead > 0) t[0] = t0, t[1] = 0, y[0] = y[1] = 0;
          for (int64_t j = 0; j <= 2 * last; ++j) t[lead + j] = static_cast<double>((j + 1) / 2) * ts;
          break;
        }
        case TimeLayout::kPolyline:
          if (lead > 0) t[0] = t0, y[0] = 0;
          if (lead > 1) t[1] = -ts, y[1] = 0;
          for (int64_t k = 0; k <= last; ++k) t[lead + k] = static_cast<double>(k) * ts;
          break;
        case TimeLayout::kMarkers:
          for (int64_t k = k0; k <= last; ++k) t[k - k0] = static_cast<double>(k) * ts;
          for (int64_t k = 0; k < lead; ++k) y[k] = 0;
          break;
      }
    }
  } else {
    // The delay shifts the window; the grid puts t0 on a sample when the
    // window starts after 0 and counts from time 0.
    t0 -= opt.delay;
    t1 -= opt.delay;
    double step = (t1 - t0) * 0.005;
    const double k0D = std::trunc(t0 / step);
    if (!(k0D + kSteps <= kMaxSamples)) return kObjTooLarge;
    int64_t k0 = 0;
    if (k0D >= 1) {
      k0 = static_cast<int64_t>(k0D);
      step = t0 / static_cast<double>(k0);
    }
    const int64_t lead = t0 <= 0 ? 2 : 0;
    points = kSteps + 1 + lead;
    stride = kCurveHeader + 2 * points;
    double* work = first + curves * stride;
    if (ss) {
      const int64_t zoh = 4 * int64_t{n + 1} * (n + 1) + (n + 1);
      const int64_t need = int64_t{n} * n + n + (curves + 1) * n + curves + 2 * int64_t{n} + zoh;
      if (!HasStoreRoom(ctx, pos + curves * stride + need + 1, capacity)) return kPlotOverflow;
      double* phi = work;
      double* gamma = phi + int64_t{n} * n;
      double* cc = gamma + n;
      double* dd = cc + curves * n;
      double* x = dd + curves;
      double* next = x + n;
      double* scratch = next + n;
      if (n > 0) DiscretizeSsZoh(system->a, system->b, n, 1, step, phi, gamma, scratch, &poll);
      // The impulse response is the step response's derivative: C A and C B
      // in place of C and D.
      for (int64_t c = 0; c < curves; ++c) {
        const double* row = system->c + c * n;
        for (int j = 0; j < n; ++j) {
          double s = 0;
          for (int i = 0; i < n; ++i) s += row[i] * (impulse ? system->a[i * n + j] : i == j ? 1 : 0);
          cc[c * n + j] = s;
        }
        dd[c] = impulse ? Output(row, n, system->b) : (system->d ? system->d[c] : 0);
      }
      std::fill_n(x, n, 0.0);
      for (int64_t k = 0; k <= k0 + kSteps; ++k) {
        if (poll.Stop((curves + n) * int64_t{n} + 1)) return kHalted;
        if (k >= k0)
          for (int64_t c = 0; c < curves; ++c)
            first[c * stride + kCurveHeader + points + lead + (k - k0)] = Output(cc + c * n, n, x) + dd[c];
        Advance(phi, gamma, 1, n, x, next);
      }
    } else {
      const double* num = system->num;
      int nb = system->numDegree;
      int nd = system->denDegree;
      const int64_t count = k0 + kSteps + 1;
      // An impulse is the step response of s G: a pole at the origin is
      // divided out, otherwise the numerator gains a factor s.
      const bool dropPole = impulse && std::fabs(system->den[nd]) < kOriginPole;
      const bool timesS = impulse && !dropPole;
      if (dropPole) --nd;
      const int64_t need = count + (nb + 2) + 2 * int64_t{nd + 1} + DiscretizeTfZohWork(nd);
      if (!HasStoreRoom(ctx, pos + curves * stride + need + 1, capacity)) return kPlotOverflow;
      double* y = work;
      double* copy = y + count;
      double* c = copy + nb + 2;
      double* d = c + nd + 1;
      double* scratch = d + nd + 1;
      if (timesS) {
        std::memcpy(copy, num, sizeof(double) * (nb + 1));
        copy[++nb] = 0;
        num = copy;
      }
      DiscretizeTfZoh(num, nb, system->den, nd, step, c, d, scratch, &poll);
      RunTfRecurrence(c, nb == nd ? nd : nd - 1, d, nd, false, count, y, &poll);
      std::memcpy(first + kCurveHeader + points + lead, y + k0, sizeof(double) * (kSteps + 1));
    }
    for (int64_t c = 0; c < curves; ++c) {
      double* t = first + c * stride + kCurveHeader;
      double* y = t + points;
      if (lead > 0) t[0] = t0 + opt.delay, t[1] = opt.delay, y[0] = y[1] = 0;
      for (int64_t k = 0; k <= kSteps; ++k) t[lead + k] = static_cast<double>(k + k0) * step + opt.delay;
    }
  }

  if (poll.stopped()) return kHalted;
  if (StatusCode st = FinishTimeCurves(ctx, resultCount, first, curves, points, stride, opt.styles, out.objectId,
                                       out.item, false, out.subplot);
      st != kOk)
    return st;
  if (draw) *out.position = pos + curves * stride;
  return kOk;
}

StatusCode GenerateStepResponse(EngineContext* ctx, const ResponseRequest& request) {
  return GenerateTimeResponse(ctx, request, TimeResponseInput::kStep);
}

StatusCode GenerateImpulseResponse(EngineContext* ctx, const ResponseRequest& request) {
  return GenerateTimeResponse(ctx, request, TimeResponseInput::kImpulse);
}

static_assert(std::is_same_v<decltype(&GenerateStepResponse), ResponseGenerator>);
static_assert(std::is_same_v<decltype(&GenerateImpulseResponse), ResponseGenerator>);
