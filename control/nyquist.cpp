// Nyquist and Nichols diagrams: explicit frequencies evaluated one by one, or
// the unit circle sampled adaptively, densely where the curve bends or
// crosses the window and sparsely elsewhere, so that a curve running off to
// infinity near a pole is still smooth where it can be seen.
#include <algorithm>
#include <cmath>
#include <cstdlib>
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

constexpr double kStep = 0.05;      // coarse step of the angle
constexpr int kDepth = 7;           // finest step kStep / 2^7
constexpr int64_t kWorkCells = 32;  // the probe stacks the room keeps for
constexpr double kTinyGain = 1e-9;  // below it a Nichols phase means nothing
constexpr double kClose = 10 * 0x1p-52;

// One point of a diagram.
struct Point {
  double x = 0, y = 0, theta = 0;
};

// The system on the unit circle, and how a sample is labelled and placed.
struct Circle {
  const double* den;
  int denDegree;
  const double* num;
  int numDegree;
  double sigma;  // -1 on the negative-frequency branch
  bool mapped;   // a continuous system seen through s = (z - 1)/(z + 1)
  double delay;
  bool nichols;
  SamplingWindow window;
  BreakPoll* poll;  // counts each evaluation; the sampler stops once it reports a break

  bool Stopped() const { return poll != nullptr && poll->stopped(); }
  void Evaluate(double theta, double* re, double* im) const {
    (void)Halted(poll, 8 * int64_t{numDegree + denDegree + 2});
    // At pi, z is exactly -1: the value at infinite frequency.
    const double s = theta == M_PI ? 0 : std::sin(sigma * theta);
    EvaluateTransferFunction(num, numDegree, den, denDegree, std::cos(theta), s, re, im);
  }
  // The delay's phase at the frequency tan(theta / 2).
  double DelayPhase(double theta) const { return mapped && delay != 0 ? -sigma * delay * std::tan(theta / 2) : 0; }
  double Label(double theta) const {
    if (!mapped) return sigma * theta;
    return theta >= M_PI ? sigma * INFINITY : sigma * std::tan(theta / 2);
  }
  // A Nyquist sample: H with the delay turned in.
  Point Nyquist(double theta) const {
    double re, im;
    Evaluate(theta, &re, &im);
    const double mu = DelayPhase(theta);
    if (mu != 0) {
      const double c = std::cos(mu), s = std::sin(mu);
      const double r = re * c - im * s;
      im = re * s + im * c;
      re = r;
    }
    return {re, im, theta};
  }
  // A Nichols sample: phase and gain. The system's own phase is unwrapped
  // against the last point's and the delay's added whole, so that a delay
  // falling by more than pi between samples makes no jump of 2 pi.
  Point Nichols(double theta, const Point& last) const {
    double re, im;
    Evaluate(theta, &re, &im);
    const double gain = std::hypot(re, im);
    if (!(gain > kTinyGain)) return {last.x, gain, theta};
    const double own = UnwrapPhase(std::atan2(im, re), last.x - DelayPhase(last.theta));
    return {own + DelayPhase(theta), gain, theta};
  }

  int Region(double x, double y) const {
    const SamplingWindow& w = window;
    if (nichols) return (x < w.xMin ? 3 : x > w.xMax ? 6 : 0) + (y < w.yMin ? 1 : y > w.yMax ? 2 : 0);
    const bool right = x > w.xMax, left = x<w.xMin, above = y> w.yMax, below = y < w.yMin;
    if (right) return above ? 2 : below ? 8 : 1;
    if (left) return above ? 4 : below ? 6 : 5;
    if (above) return 3;
    if (below) return 7;
    // NaN lies in no window.
    return x >= w.xMin && x <= w.xMax && y >= w.yMin && y <= w.yMax ? 0 : 7;
  }
};

bool Adjacent(int a, int b) { return std::abs(a - b) == 1 || std::abs(a - b) == 7; }

// Nyquist only: when the curve starts outside the window, the first point
// moves to the last sample outside before the curve enters it. Returns the
// angle the main sampling starts from.
double FindEntry(const Circle& h, double theta0, double theta1, Point* first, int* region) {
  double thetaA = theta0, thetaB = theta1;
  int e = *region;
  double step = kStep, theta = theta0 + kStep;
  bool found = false;
  while (theta < theta1 && !h.Stopped()) {
    const Point p = h.Nyquist(theta);
    const int f = h.Region(p.x, p.y);
    if (f == 0) {
      thetaB = theta;
      found = true;
      break;
    }
    if (f == e || Adjacent(f, e)) {
      *first = p;
      thetaA = theta;
      e = f;
    } else {
      // Skipped a region: back up and halve the step, until the change is
      // too fine to matter.
      theta -= step;
      step /= 2;
      if (step < kStep / 256) {
        theta += step;
        e = f;
        step = kStep;
      }
    }
    theta += step;
  }
  if (!found) thetaB = std::min(theta, theta1);
  // Closeness is relative to |theta b|; a probe that no longer moves ends
  // the search too (the range may end at or below 0).
  const double close = kClose * std::fabs(thetaB);
  while (thetaB - thetaA > close) {
    const double probe = 0.7 * thetaA + 0.3 * thetaB;
    if (!(probe > thetaA && probe < thetaB)) break;
    const Point p = h.Nyquist(probe);
    const int f = h.Region(p.x, p.y);
    if (f == 0) break;
    thetaA = probe;
    *first = p;
    e = f;
  }
  for (double o = 0.5; o * (thetaB - thetaA) > close;) {
    const double probe = thetaA + o * (thetaB - thetaA);
    if (!(probe > thetaA && probe < thetaB)) break;
    const Point p = h.Nyquist(probe);
    const int f = h.Region(p.x, p.y);
    if (f == 0) {
      o /= 2;
      continue;
    }
    thetaA = probe;
    *first = p;
    e = f;
    break;
  }
  *region = e;
  return thetaA;
}

// The sampler both diagrams share. tolerance[0] is Nyquist's distance or
// Nichols's phase step, tolerance[1] Nichols's gain step.
int64_t Sample(const Circle& h, const double* tolerance, bool logGain, bool wantT, double theta0, double theta1,
               double* out, int64_t room, int64_t maxCount) {
  if (room < 1) return 0;
  const int64_t perPoint = wantT ? 3 : 2;
  const int64_t capacity = std::min(maxCount, (room - kWorkCells) / perPoint);
  if (capacity < 5) {
    out[0] = 0;
    return 1;
  }
  double* xs = out + 1;
  double* ys = xs + capacity;
  double* ts = ys + capacity;
  int64_t j = 0;  // points written
  Point written;  // the last point written
  auto store = [&](int64_t at, const Point& p) {
    written = p;
    xs[at] = p.x;
    ys[at] = p.y;
    if (wantT) ts[at] = h.Label(p.theta);
  };

  Point first;
  int e = 0;
  double thetaA = theta0;
  if (h.nichols) {
    double re, im;
    h.Evaluate(theta0, &re, &im);
    // At theta 0 the value is real: its phase is exactly 0 or pi.
    const double phase = theta0 == 0 ? (re < 0 ? M_PI : 0) : std::atan2(im, re) + h.DelayPhase(theta0);
    first = {phase, std::hypot(re, im), theta0};
  } else {
    first = h.Nyquist(theta0);
    e = h.Region(first.x, first.y);
    if (e != 0) thetaA = FindEntry(h, theta0, theta1, &first, &e);
  }
  store(j++, first);

  // Regions of the last two points written and of the last accepted one.
  int last = e, beforeLast = e, accepted = e;
  double alpha[kDepth + 1], beta[kDepth + 1];
  Point probe[kDepth + 1];
  int level = 0;
  bool evaluated = false;
  beta[0] = thetaA;
  alpha[0] = std::min(thetaA + kStep, theta1);
  while (j < capacity - 3 && !h.Stopped()) {
    if (!evaluated) probe[level] = h.nichols ? h.Nichols(alpha[level], written) : h.Nyquist(alpha[level]);
    evaluated = false;
    const Point& p = probe[level];
    const int d = h.Region(p.x, p.y);
    bool split = false;
    if (level < kDepth && j < capacity - level - 67) {
      const double xj = xs[j - 1], yj = ys[j - 1];
      if (!h.nichols) {
        double m = std::fabs(xj - p.x) + std::fabs(yj - p.y);
        if (m > tolerance[0] && j >= 2) {
          const double xp = xs[j - 2], yp = ys[j - 2];
          m = 3 * std::fabs((yp - p.y) * (xj - p.x) - (xp - p.x) * (yj - p.y)) /
              (std::fabs(yj - yp) + std::fabs(xj - xp));
        }
        split = m > tolerance[0];
      } else {
        const double tp = tolerance[0], tg = tolerance[1];
        double mp = std::fabs(xj - p.x);
        double mg = logGain ? std::fabs(std::log(yj / p.y)) : std::fabs(yj - p.y);
        if ((mp > tp || mg > tg) && mp < 10 * tp && mg < 10 * tg && j >= 2) {
          auto g = [&](double v) { return logGain ? std::log(v) : v; };
          const double xp = xs[j - 2];
          const double a = g(ys[j - 2]) - g(p.y), b = g(yj) - g(p.y), c = g(yj) - g(ys[j - 2]);
          mp = 3 * std::fabs(a * (xj - p.x) - (xp - p.x) * b) / (std::fabs(xj - xp) * tg / tp + std::fabs(c));
          mg = 0;
        }
        split = mp > tp || mg > tg;
      }
    }
    if (split && (d == 0 || d != accepted)) {
      beta[level + 1] = beta[level];
      alpha[level + 1] = (alpha[level] + beta[level]) / 2;
      ++level;
      continue;
    }
    accepted = d;
    // A run of points in one outside region keeps its first and latest.
    if (d != 0 && last == d && beforeLast == d) {
      store(j - 1, p);
    } else {
      store(j++, p);
      beforeLast = last;
      last = d;
    }
    if (level > 0) {
      beta[level - 1] = alpha[level];
      --level;
      evaluated = true;
      continue;
    }
    beta[0] = alpha[0];
    if (alpha[0] >= theta1) break;
    alpha[0] = std::min(alpha[0] + kStep, theta1);
  }

  // The end of the range, without the delay, even when it was just written.
  Point end;
  if (h.nichols) {
    double re, im;
    h.Evaluate(theta1, &re, &im);
    const double gain = std::hypot(re, im);
    const double previous = xs[j - 1];
    const bool delayed = h.mapped && h.delay != 0;
    end = {gain > kTinyGain && !delayed ? UnwrapPhase(std::atan2(im, re), previous) : previous, gain, theta1};
  } else {
    double re, im;
    h.Evaluate(theta1, &re, &im);
    end = {re, im, theta1};
  }
  store(j++, end);

  std::memmove(xs + j, ys, sizeof(double) * j);
  if (wantT) std::memmove(xs + 2 * j, ts, sizeof(double) * j);
  out[0] = static_cast<double>(j);
  return perPoint * j + 1;
}

// G(z) with z = (x - 1)/(x + 1) in the last 3 (degree + 1) doubles of the
// room, degree the larger of G's two; the denominator is padded with leading
// zeros to it, so an improper G keeps all its numerator.
int MapContinuous(const double* den, int denDegree, const double* num, int numDegree, double* out, int64_t room,
                  double** mappedNum, double** mappedDen, BreakPoll* poll) {
  const int degree = std::max(denDegree, numDegree);
  double* area = out + room - 3 * (int64_t{degree} + 1);
  double* work = area + 2 * (degree + 1);
  std::fill(work, work + (degree - denDegree), 0.0);
  std::memcpy(work + (degree - denDegree), den, sizeof(double) * (denDegree + 1));
  // Not normalised: the mapped denominator leads with den(1), 0 for a pole at s = 1.
  ApplyBilinearSubstitution(num, numDegree, work, degree, 1, -1, 1, 1, false, area, area + degree + 1, work, poll);
  *mappedNum = area;
  *mappedDen = area + degree + 1;
  return degree;
}

int64_t MappedRoom(int denDegree, int numDegree) { return 3 * (int64_t{std::max(denDegree, numDegree)} + 1); }

}  // namespace

int64_t SampleFrequencyResponseAdaptively(const CircleSampling& c, bool mapped, const SampleBuffer& buffer,
                                          BreakPoll* poll) {
  const Circle h{c.den,  c.denDegree, c.num, c.numDegree, c.negFreq ? -1.0 : 1.0,
                 mapped, c.delay,     false, c.window,    poll};
  const double tolerances[2] = {c.tolerance, c.tolerance};
  return Sample(h, tolerances, false, c.wantT, c.theta0, c.theta1, buffer.out, buffer.room, buffer.maxCount);
}

int64_t SampleNicholsCurveAdaptively(const CircleSampling& c, bool mapped, const SampleBuffer& buffer,
                                     BreakPoll* poll) {
  const Circle h{c.den, c.denDegree, c.num, c.numDegree, c.negFreq ? -1.0 : 1.0, mapped, c.delay, true, c.window, poll};
  const double tolerances[2] = {c.tolerance, c.gainTolerance};
  return Sample(h, tolerances, c.logGain, c.wantT, c.theta0, c.theta1, buffer.out, buffer.room, buffer.maxCount);
}

namespace {

// G mapped into the end of the buffer, and the buffer's room before it; false
// without room for the mapped polynomials.
bool MapIntoBuffer(const CircleSampling& c, const SampleBuffer& buffer, CircleSampling* mapped, SampleBuffer* rest,
                   BreakPoll* poll) {
  const int64_t kept = MappedRoom(c.denDegree, c.numDegree);
  if (buffer.room < kept) return false;
  double *mn = nullptr, *md = nullptr;
  const int degree = MapContinuous(c.den, c.denDegree, c.num, c.numDegree, buffer.out, buffer.room, &mn, &md, poll);
  *mapped = c;
  mapped->den = md, mapped->denDegree = degree;
  mapped->num = mn, mapped->numDegree = degree;
  *rest = buffer;
  rest->room = buffer.room - kept;
  return true;
}

}  // namespace

int64_t SampleDiscreteNyquistCurve(const CircleSampling& c, const SampleBuffer& buffer, BreakPoll* poll) {
  CircleSampling undelayed = c;
  undelayed.delay = 0;
  return SampleFrequencyResponseAdaptively(undelayed, false, buffer, poll);
}

int64_t SampleContinuousNyquistCurve(const CircleSampling& c, const SampleBuffer& buffer, BreakPoll* poll) {
  CircleSampling mapped;
  SampleBuffer rest;
  if (!MapIntoBuffer(c, buffer, &mapped, &rest, poll)) return 0;
  return SampleFrequencyResponseAdaptively(mapped, true, rest, poll);
}

int64_t SampleDiscreteNicholsCurve(const CircleSampling& c, const SampleBuffer& buffer, BreakPoll* poll) {
  CircleSampling undelayed = c;
  undelayed.delay = 0;
  return SampleNicholsCurveAdaptively(undelayed, false, buffer, poll);
}

int64_t SampleContinuousNicholsCurve(const CircleSampling& c, const SampleBuffer& buffer, BreakPoll* poll) {
  CircleSampling mapped;
  SampleBuffer rest;
  if (!MapIntoBuffer(c, buffer, &mapped, &rest, poll)) return 0;
  return SampleNicholsCurveAdaptively(mapped, true, rest, poll);
}

namespace {

constexpr int64_t kHeader = 6;  // code, id, item, style word, colour, data length

// The explicit frequencies w, each evaluated at s = jw or z = e^(j Ts w).
// Writes the count and x, y and (with t) w; returns the data length.
int64_t EvaluateGiven(const LinearSystemRecord* sys, bool nichols, bool discrete, double ts, double delay,
                      const double* w, int32_t n, bool wantT, double* area, BreakPoll* poll) {
  area[0] = n;
  double* xs = area + 1;
  double* ys = xs + n;
  double* labels = ys + n;
  double own = -M_PI / 2;  // the system's phase without the delay
  for (int32_t k = 0; k < n; ++k) {
    if (Halted(poll, 8 * int64_t{sys->numDegree + sys->denDegree + 2})) break;
    const double v = discrete ? ts * w[k] : w[k];
    double re, im;
    EvaluateTransferFunction(sys->num, sys->numDegree, sys->den, sys->denDegree, discrete ? std::cos(v) : 0,
                             discrete ? std::sin(v) : v, &re, &im);
    const double mu = discrete ? 0 : -w[k] * delay;
    if (nichols) {
      own = UnwrapPhase(std::atan2(im, re), own);
      xs[k] = own + mu;
      ys[k] = std::hypot(re, im);
    } else {
      const double c = std::cos(mu), s = std::sin(mu);
      xs[k] = mu != 0 ? re * c - im * s : re;
      ys[k] = mu != 0 ? re * s + im * c : im;
    }
    if (wantT) labels[k] = w[k];
  }
  return (wantT ? 3 : 2) * int64_t{n} + 1;
}

// Nichols limits: the whole curve, unless the system has an integrator, whose
// huge gains near frequency 0 would squash everything else.
void ExtendNicholsLimits(SubplotRecord* subplot, const LinearSystemRecord* sys, bool discrete, const double* phase,
                         const double* gain, int64_t n) {
  double sum = 0;
  for (int k = 0; k <= sys->denDegree; ++k) sum += sys->den[k];
  const bool integrator = discrete ? !(std::fabs(sum) >= 1e-9) : sys->den[sys->denDegree] == 0;
  if (!integrator) {
    ExtendAutoLimits(subplot, phase, gain, nullptr, n);
    return;
  }
  double low = INFINITY, high = -INFINITY, least = INFINITY;
  for (int64_t k = 0; k < n; ++k) {
    low = std::min(low, phase[k]);
    high = std::max(high, phase[k]);
    least = std::min(least, gain[k]);
  }
  if (!(low <= high)) return;
  const double xs[2] = {low, high}, ys[2] = {least, 5};
  ExtendAutoLimits(subplot, &xs[0], &ys[0], nullptr, 1);
  ExtendAutoLimits(subplot, &xs[1], &ys[1], nullptr, 1);
}

[[nodiscard]] StatusCode GenerateDiagram(bool nichols, EngineContext* ctx, const ResponseRequest& request) {
  const PlotDestination& out = request.out;
  int64_t capacity = out.capacity;
  if (request.system->kind != SystemKind::kTransferFunction) return kBadArg;
  const bool draw = request.resultCount <= 0;
  // The option reader pushes where the plot body may keep the styles.
  const PlotStyle* style = out.styles;
  double* held = nullptr;
  if (draw && request.optionPosition >= 0) {
    if (StatusCode st = MoveToDataEnd(ctx, out.styles, 1, &held); st != kOk) return st;
    style = reinterpret_cast<const PlotStyle*>(held);
  }
  double delay = 0, range[2] = {0, 0};
  bool negFreq = false;
  {
    DataEndFence fence(ctx, held != nullptr ? 1 : 0);
    if (StatusCode st =
            ReadResponseOptions(ctx, request.optionPosition, request.discrete, &delay, &negFreq, nullptr, range);
        st != kOk)
      return fence.Pass(st);
  }
  if (request.discrete) delay = 0;
  capacity = CapacityBelow(ctx, out.list, capacity, held);
  const int64_t pos = *out.position;
  const bool wantT = request.resultCount != 2;
  double* element = out.list + pos;
  double* area = element + kHeader;
  int64_t length = 0;
  BreakPoll poll(ctx);

  if (request.frequencies != nullptr) {
    const int32_t n = std::max(request.frequencyCount, 0);
    length = (wantT ? 3 : 2) * int64_t{n} + 1;
    if (!HasStoreRoom(ctx, pos + kHeader + length + 1, capacity)) return kPlotOverflow;
    EvaluateGiven(request.system, nichols, request.discrete, request.ts, delay, request.frequencies, n, wantT, area,
                  &poll);
  } else {
    const LinearSystemRecord& g = *request.system;
    const int64_t degree = std::max(g.denDegree, g.numDegree);
    const int64_t room = capacity - pos - kHeader;
    double theta0, theta1;
    if (request.discrete) {
      theta0 = range[0];
      theta1 = range[1] > range[0] ? range[1] : M_PI;
    } else {
      theta0 = 2 * std::atan(range[0]);
      theta1 = range[1] != 0 ? 2 * std::atan(range[1]) : M_PI;
    }
    const bool xSet = out.subplot != nullptr && out.subplot->mode[0] > kAxisAutomatic;
    const bool ySet = out.subplot != nullptr && out.subplot->mode[1] > kAxisAutomatic;
    // Both diagrams sample the same circle; they differ in their window,
    // their tolerances and whether the gain steps are ratios.
    CircleSampling curve{.den = g.den,
                         .denDegree = g.denDegree,
                         .num = g.num,
                         .numDegree = g.numDegree,
                         .wantT = wantT,
                         .negFreq = negFreq,
                         .theta0 = theta0,
                         .theta1 = theta1,
                         .delay = delay};
    // The points a curve may take are fixed by its degree, never by the
    // list's free room: short of the room they need, the list grows.
    const int64_t maxCount = (nichols ? 100 : 400) * degree;
    const int64_t need =
        kWorkCells + (wantT ? 3 : 2) * maxCount + 1 + (request.discrete ? 0 : MappedRoom(g.denDegree, g.numDegree));
    if (!HasStoreRoom(ctx, need, room)) return kPlotOverflow;
    if (!nichols) {
      curve.tolerance = 0.05;
      curve.window = {-50, 50, -50, 50};
      if (xSet) {
        GetVisibleXRange(out.subplot, &curve.window.xMin, &curve.window.xMax);
        curve.tolerance = 0.002 * std::fabs(out.subplot->maximum[0] - out.subplot->minimum[0]);
      }
      if (ySet) GetVisibleYRange(out.subplot, &curve.window.yMin, &curve.window.yMax);
      const SampleBuffer buffer{.out = area, .room = room, .maxCount = maxCount};
      length = request.discrete ? SampleDiscreteNyquistCurve(curve, buffer, &poll)
                                : SampleContinuousNyquistCurve(curve, buffer, &poll);
    } else {
      curve.window = {-1e18, 1e18, -1e18, 1e18};
      curve.tolerance = 0.05;
      curve.gainTolerance = 0.05;
      if (xSet) {
        GetVisibleXRange(out.subplot, &curve.window.xMin, &curve.window.xMax);
        curve.tolerance = 2 / std::fabs(out.subplot->xScale);
      }
      if (ySet) {
        GetVisibleYRange(out.subplot, &curve.window.yMin, &curve.window.yMax);
        curve.gainTolerance = 2 / std::fabs(out.subplot->yScale);
      }
      curve.logGain = out.subplot != nullptr && (out.subplot->scaleFlags & (kScaleLogY | kScaleDecibelY)) != 0;
      const SampleBuffer buffer{.out = area, .room = room, .maxCount = maxCount};
      length = request.discrete ? SampleDiscreteNicholsCurve(curve, buffer, &poll)
                                : SampleContinuousNicholsCurve(curve, buffer, &poll);
    }
  }
  if (poll.stopped()) return kHalted;

  const int64_t n = static_cast<int64_t>(area[0]);
  double* xs = area + 1;
  double* ys = xs + n;
  if (draw) {
    WriteElementHeader(element, ElementCode::kParamCurve, out.objectId, out.item, *style, static_cast<double>(length));
    if (out.subplot != nullptr) {
      if (nichols) {
        ExtendNicholsLimits(out.subplot, request.system, request.discrete, xs, ys, n);
      } else {
        // The window around the critical point, not the curve, which may
        // run off to infinity.
        const double low = -5, high = 5;
        ExtendAutoLimits(out.subplot, &low, &low, nullptr, 1);
        ExtendAutoLimits(out.subplot, &high, &high, nullptr, 1);
      }
    }
    *out.position = pos + kHeader + length;
    return kOk;
  }

  // Adaptive discrete labels are angles per sample; results are per time unit.
  double* labels = ys + n;
  if (wantT && request.frequencies == nullptr && request.discrete && request.ts != 1)
    for (int64_t k = 0; k < n; ++k) labels[k] /= request.ts;
  const auto rows = static_cast<int32_t>(n);
  const int32_t shapes[3][2] = {{rows, 1}, {rows, 1}, {rows, 1}};
  // Pushed first to last: frequencies, then Nyquist's im and re, or
  // Nichols's phase and gain.
  const int64_t second = nichols ? 0 : n, third = nichols ? n : 0;
  if (request.resultCount == 1) {
    const int64_t offsets[1] = {2 * n};
    return PushResultsFromBlock(ctx, xs, 3 * n, shapes, offsets, 1);
  }
  if (request.resultCount == 2) {
    const int64_t offsets[2] = {second, third};
    return PushResultsFromBlock(ctx, xs, 2 * n, shapes, offsets, 2);
  }
  const int64_t offsets[3] = {2 * n, second, third};
  return PushResultsFromBlock(ctx, xs, 3 * n, shapes, offsets, 3);
}

}  // namespace

StatusCode GenerateNyquistDiagram(EngineContext* ctx, const ResponseRequest& request) {
  return GenerateDiagram(false, ctx, request);
}

StatusCode GenerateNicholsDiagram(EngineContext* ctx, const ResponseRequest& request) {
  return GenerateDiagram(true, ctx, request);
}

static_assert(std::is_same_v<decltype(&GenerateNyquistDiagram), ResponseGenerator>);
static_assert(std::is_same_v<decltype(&GenerateNicholsDiagram), ResponseGenerator>);
