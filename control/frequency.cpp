// Bode magnitude and phase and singular-value responses: the frequency grid,
// the evaluation of a transfer function or a balanced state-space model at
// each grid point, and the curves or results built from them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "control/control.h"
#include "control/responsecommon.h"
#include "engine/values/room.h"
#include "graphics/graphics.h"
#include "graphics/subplot.h"
#include "numeric/numeric.h"

using control_internal::CapacityBelow;
using control_internal::DataEndFence;
using control_internal::MoveToDataEnd;
using control_internal::PushResultsFromBlock;
using control_internal::UnwrapPhase;

namespace {

constexpr int32_t kGridPoints = 200;
constexpr int64_t kHeader = 7;  // code, id, item, style word, colour, data length, N

// The grid's range when no explicit frequencies are given; kPlotOverflow when the
// default range's work area does not fit, kOutOfRangeArg for a "Range" no grid can span.
[[nodiscard]] StatusCode ChooseRange(const LinearSystemRecord* sys, bool discrete, double ts, const double* range,
                                     const SubplotRecord* subplot, bool logX, double* work, int64_t workRoom,
                                     double* wmin, double* wmax, BreakPoll* poll) {
  if (range[1] > range[0]) {
    // A logarithmic grid multiplies its way up from the first frequency,
    // which must be above 0; an infinite end leaves no grid either way.
    if (!std::isfinite(range[0]) || !std::isfinite(range[1]) || (logX && range[0] <= 0)) return kOutOfRangeArg;
    *wmin = range[0];
    *wmax = range[1];
  } else if (subplot != nullptr && subplot->mode[0] > kAxisAutomatic) {
    GetVisibleXRange(subplot, wmin, wmax);
    // A window that only just reaches below 0 starts the grid at 0.
    if (*wmin < 0 && 0 < *wmax && *wmax > -10 * *wmin) *wmin = 0;
  } else if (!discrete) {
    const int64_t n = sys->kind == SystemKind::kStateSpace ? sys->n : sys->denDegree;
    const int64_t need = sys->kind == SystemKind::kStateSpace ? n * (n + 3) : 3 * n + 1;
    if (need >= workRoom) return kPlotOverflow;
    if (sys->kind == SystemKind::kStateSpace)
      ChooseSsFrequencyRange(sys->a, sys->n, logX, work, wmin, wmax, poll);
    else
      ChooseTfFrequencyRange(sys->den, sys->denDegree, logX, work, wmin, wmax, poll);
    if (poll->stopped()) return kHalted;
  } else {
    *wmax = M_PI / ts;
    *wmin = logX ? M_PI / (1000 * ts) : 0;
  }
  return kOk;
}

// x[0..n): the given frequencies, or a grid from wmin to exactly wmax by
// repeated multiplication (logarithmic) or addition.
void FillFrequencies(const double* given, int32_t n, bool logX, double wmin, double wmax, double* x) {
  if (given != nullptr) {
    if (n > 0) std::memcpy(x, given, sizeof(double) * n);
    return;
  }
  if (logX) {
    const double q = std::pow(wmax / wmin, 1.0 / (n - 1));
    x[0] = wmin;
    for (int32_t k = 1; k < n; ++k) x[k] = x[k - 1] * q;
  } else {
    const double h = (wmax - wmin) / (n - 1);
    x[0] = wmin;
    for (int32_t k = 1; k < n; ++k) x[k] = x[k - 1] + h;
  }
  x[n - 1] = wmax;
}

}  // namespace

void ScaleStateSpaceModel(LinearSystemRecord* system, double* scaling, BreakPoll* poll) {
  const int n = system->n, nu = system->nu, ny = system->ny;
  BalanceMatrix(system->a, nullptr, n, scaling, poll);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < nu; ++k) system->b[i * nu + k] /= scaling[i];
  for (int i = 0; i < ny; ++i)
    for (int k = 0; k < n; ++k) system->c[i * n + k] *= scaling[k];
}

StatusCode GenerateFrequencyResponse(EngineContext* ctx, const ResponseRequest& request, char kind) {
  const int resultCount = request.resultCount;
  LinearSystemRecord* system = request.system;
  const bool discrete = request.discrete;
  const double ts = request.ts;
  const double* frequencies = request.frequencies;
  const PlotDestination& out = request.out;
  double* list = out.list;
  int64_t capacity = out.capacity;
  const bool ss = system->kind == SystemKind::kStateSpace;
  const int64_t curves = !ss ? 1 : kind == 's' ? system->nu : system->ny;
  const bool draw = resultCount <= 0;
  // Bode curves of a model read B and D as single columns.
  if (ss && kind != 's' && system->nu != 1) return kBadArg;
  // The option reader pushes where the plot body may keep the styles.
  const PlotStyle* style = out.styles;
  double* held = nullptr;
  if (draw && request.optionPosition >= 0 && curves > 0) {
    if (StatusCode st = MoveToDataEnd(ctx, out.styles, curves, &held); st != kOk) return st;
    style = reinterpret_cast<const PlotStyle*>(held);
  }
  double delay = 0, range[2] = {0, 0};
  {
    DataEndFence fence(ctx, held != nullptr ? curves : 0);
    if (StatusCode st = ReadResponseOptions(ctx, request.optionPosition, discrete, &delay, nullptr, nullptr, range);
        st != kOk)
      return fence.Pass(st);
  }
  capacity = CapacityBelow(ctx, list, capacity, held);
  const int64_t pos = *out.position;
  if (!HasStoreRoom(ctx, pos + 1, capacity)) return kPlotOverflow;

  const bool logX = out.subplot != nullptr && (out.subplot->scaleFlags & kScaleLogX) != 0;
  double wmin = 0, wmax = 0;
  BreakPoll poll(ctx);
  if (frequencies == nullptr) {
    if (StatusCode st = ChooseRange(system, discrete, ts, range, out.subplot, logX, list + pos, capacity - pos, &wmin,
                                    &wmax, &poll);
        st != kOk)
      return st;
  }
  const int32_t points = frequencies != nullptr ? std::max(request.frequencyCount, 0) : kGridPoints;
  const int64_t length = 2 * int64_t{points} + kHeader;

  // Room: the curves, then (state space) the values of one point, the
  // balancing vector and the evaluation's own work.
  const int n = system->n, ny = system->ny, nu = system->nu;
  int64_t need = curves * length;
  if (ss) {
    const int64_t evaluation =
        kind == 's' ? SsSingularValueScratch(n, nu, ny) : 2 * (int64_t{n} * n + int64_t{ny} * n) + (n + 1) / 2;
    need += 2 * curves + n + evaluation;
  }
  if (!HasStoreRoom(ctx, pos + need + 1, capacity)) return kPlotOverflow;

  double* first = list + pos;
  double* x = first + kHeader;
  FillFrequencies(frequencies, points, logX, wmin, wmax, x);
  for (int64_t c = 1; c < curves; ++c)
    if (points > 0) std::memcpy(first + c * length + kHeader, x, sizeof(double) * points);

  double* re = first + curves * length;
  double* im = re + curves;
  double* scaling = im + curves;
  double* work = scaling + n;
  double tfRe = 0, tfIm = 0;
  if (ss) ScaleStateSpaceModel(system, scaling, &poll);
  double previous = 0;  // the last point's evaluation variable
  // A point evaluates both polynomials, or forms the resolvent's system.
  const int64_t pointWork =
      ss ? 4 * (int64_t{n} * n + int64_t{ny} * n) : 8 * int64_t{system->numDegree + system->denDegree + 2};
  for (int32_t k = 0; k < points; ++k) {
    if (poll.Stop(pointWork * curves)) return kHalted;
    // Each point at its own frequency: no reduction of the angle, which
    // would lose the point at very high frequencies.
    const double v = discrete ? ts * x[k] : x[k];
    const double sr = discrete ? std::cos(v) : 0, si = discrete ? std::sin(v) : v;
    const double* valueRe = re;
    const double* valueIm = im;
    if (!ss) {
      EvaluateTransferFunction(system->num, system->numDegree, system->den, system->denDegree, sr, si, &tfRe, &tfIm);
      valueRe = &tfRe;
      valueIm = &tfIm;
    } else if (kind != 's') {
      EvaluateSsFrequencyResponse(system->a, system->b, system->c, system->d, n, ny, sr, si, re, im, work, &poll);
    } else if (!EvaluateSsSingularValues(system->a, system->b, system->c, system->d, n, nu, ny, sr, si, re, work,
                                         &poll)) {
      for (int64_t c = 0; c < curves; ++c) re[c] = NAN;
    }
    for (int64_t c = 0; c < curves; ++c) {
      double* y = first + c * length + kHeader + points;
      switch (kind) {
        case 'p': {
          // The system's own phase is unwrapped and the delay's subtracted
          // whole: a delay falling by more than pi between points makes
          // no jump of 2 pi.
          const double lag = discrete ? 0 : delay;
          const double reference = k == 0 ? -M_PI / 2 : y[k - 1] + lag * previous;
          y[k] = UnwrapPhase(std::atan2(valueIm[c], valueRe[c]), reference) - lag * v;
          break;
        }
        case 's':
          y[k] = ss ? valueRe[c] : std::hypot(valueRe[c], valueIm[c]);
          break;
        default:
          y[k] = std::hypot(valueRe[c], valueIm[c]);
          break;
      }
    }
    previous = v;
  }
  if (poll.stopped()) return kHalted;

  if (draw) {
    for (int64_t c = 0; c < curves; ++c) {
      double* e = first + c * length;
      WriteElementHeader(e, ElementCode::kCurve, out.objectId, out.item, style[c], 2.0 * points + 1);
      e[6] = points;
      if (out.subplot != nullptr) ExtendAutoLimits(out.subplot, e + kHeader, e + kHeader + points, nullptr, points);
    }
    *out.position = pos + curves * length;
    return kOk;
  }

  // Results: the frequencies and then each curve's values, one after the
  // other in the first element's place (every move goes down).
  std::memmove(first, x, sizeof(double) * points);
  for (int64_t c = 0; c < curves; ++c)
    std::memmove(first + (c + 1) * points, first + c * length + kHeader + points, sizeof(double) * points);
  const int32_t shapes[2][2] = {{points, 1}, {points, static_cast<int32_t>(curves)}};
  const int64_t offsets[2] = {0, points};
  if (resultCount >= 2) return PushResultsFromBlock(ctx, first, (curves + 1) * points, shapes, offsets, 2);
  return PushResultsFromBlock(ctx, first, (curves + 1) * points, shapes + 1, offsets + 1, 1);
}

StatusCode GenerateBodeMagnitude(EngineContext* ctx, const ResponseRequest& request) {
  return GenerateFrequencyResponse(ctx, request, 'm');
}

StatusCode GenerateBodePhase(EngineContext* ctx, const ResponseRequest& request) {
  return GenerateFrequencyResponse(ctx, request, 'p');
}

StatusCode GenerateSingularValueResponse(EngineContext* ctx, const ResponseRequest& request) {
  return GenerateFrequencyResponse(ctx, request, 's');
}

static_assert(std::is_same_v<decltype(&GenerateBodeMagnitude), ResponseGenerator>);
static_assert(std::is_same_v<decltype(&GenerateBodePhase), ResponseGenerator>);
static_assert(std::is_same_v<decltype(&GenerateSingularValueResponse), ResponseGenerator>);
