// Control design: the generators of the response plots (their types are the
// display lists', graphics/responsegenerators.h), the evaluation and
// conversion kernels, and the natives built on them.
// Polynomials hold the highest power first; matrices are row-major. Kernels
// take every work array from the caller and allocate nothing.
#pragma once

#include <cstdint>

#include "engine/breakpoll.h"
#include "engine/nativeface.h"
#include "graphics/responsegenerators.h"

// The loops below that may run long take a BreakPoll with no default and end
// early once it reports a break; a caller that has none passes nullptr.

// ---------------------------------------------------------------------------
// Evaluation and default ranges.

// num(s)/den(s) at s = (sr, si); a zero denominator gives re = Re N / 0, im = 0
// for a real N and NaN, NaN otherwise.
void EvaluateTransferFunction(const double* num, int m, const double* den, int n, double sr, double si, double* re,
                              double* im);
// Default frequency ranges of continuous systems. Scratch: 3n + 1 doubles
// (transfer function), n(n + 3) (state space).
void ChooseTfFrequencyRange(const double* den, int n, bool logX, double* scratch, double* wmin, double* wmax,
                            BreakPoll* poll);
void ChooseSsFrequencyRange(const double* a, int n, bool logX, double* scratch, double* wmin, double* wmax,
                            BreakPoll* poll);
// Default time spans, in seconds; same scratch sizes.
void ChooseTfTimeRange(const double* den, int n, double* scratch, double* span, BreakPoll* poll);
void ChooseDiscreteTfTimeRange(const double* den, int n, double ts, double* scratch, double* span, BreakPoll* poll);
void ChooseSsTimeRange(const double* a, int n, double* scratch, double* span, BreakPoll* poll);
void ChooseDiscreteSsTimeRange(const double* a, int n, double ts, double* scratch, double* span, BreakPoll* poll);
// C(sI - A)^-1 b + d for every output of a single-input model; d may be null.
// Scratch: 2n^2 + 2 ny n doubles, then n 4-byte integers.
void EvaluateSsFrequencyResponse(const double* a, const double* b, const double* c, const double* d, int n, int ny,
                                 double sr, double si, double* re, double* im, double* scratch, BreakPoll* poll);
// Singular values of C(sI - A)^-1 B + D (D may be null). Scratch: 2 max(n^2,
// ny nu) + 2 ny n doubles, n integers, and the singular-value work after them.
bool EvaluateSsSingularValues(const double* a, const double* b, const double* c, const double* d, int n, int nu, int ny,
                              double sr, double si, double* sigma, double* scratch, BreakPoll* poll);
int64_t SsSingularValueScratch(int n, int nu, int ny);

// ---------------------------------------------------------------------------
// Transfer functions and state space.

// den (n + 1) = det(sI - A); num rows (ny of them, n + 1 coefficients with D,
// n without) for input iu, when num is given. Work: SsToTfWork(n) doubles.
int64_t SsToTfWork(int n);
void ConvertSsToTf(const double* a, const double* b, const double* c, const double* d, int iu, int n, int nu, int ny,
                   double* work, double* num, double* den, BreakPoll* poll);
// Controller-form realisation of rows numerator rows of degree m <= n over
// den; B, C and D may be null.
void ConvertTfToSs(const double* num, int m, int rows, const double* den, int n, double* a, double* b, double* c,
                   double* d);

// ---------------------------------------------------------------------------
// Continuous-discrete conversions. numd may be null when only dend is wanted.

int64_t DiscretizeTfZohWork(int n);
int64_t DiscretizeTfFohWork(int n);
int64_t DiscretizeTfMatchedWork(int m, int n);
void DiscretizeTfZoh(const double* num, int m, const double* den, int n, double ts, double* numd, double* dend,
                     double* work, BreakPoll* poll);
void DiscretizeTfFoh(const double* num, int m, const double* den, int n, double ts, double* numd, double* dend,
                     double* work, BreakPoll* poll);
void DiscretizeTfMatched(const double* num, int m, const double* den, int n, double ts, double* numd, double* dend,
                         double* work, BreakPoll* poll);
// The old variable replaced by (a x + b)/(c x + d); both results have degree n.
// work (n + 1 doubles) may be den itself. It takes time quadratic in n; once
// poll reports a break the results are unusable.
void ApplyBilinearSubstitution(const double* num, int m, double* den, int n, double a, double b, double c, double d,
                               bool normalise, double* numOut, double* denOut, double* work, BreakPoll* poll);
// Work: 4(n + nu)^2 + (n + nu) doubles.
void DiscretizeSsZoh(const double* a, const double* b, int n, int nu, double ts, double* ad, double* bd, double* work,
                     BreakPoll* poll);
// Work: 4(n + 2nu)^2 + n + 2nu doubles. x and u may be null.
void DiscretizeSsFoh(const double* a, const double* b, const double* c, const double* d, int n, int nu, int ny,
                     double ts, double* ad, double* bd, double* dd, double* work, double* x, const double* u,
                     BreakPoll* poll);

// ---------------------------------------------------------------------------
// Stability margins. g and thetaG hold the gains below and above 1 and their
// angles on the unit circle; false when the closed loop is unstable.

bool IsSchurStable(double* p, int n, BreakPoll* poll);
bool SearchDiscreteMargins(const double* den, int n, const double* num, int m, double* pm, double* thetaPm, double* g,
                           double* thetaG, double* work, BreakPoll* poll);
bool SearchContinuousMargins(const double* den, int n, const double* num, int m, double* pm, double* thetaPm, double* g,
                             double* thetaG, double* work, BreakPoll* poll);

// ---------------------------------------------------------------------------
// Response options and frequency responses. Every generator has the
// ResponseGenerator contract; the list past the position is its work space.

// Delay, NegFreq, Range and tOnly; hidden options are left out of the default
// structure.
extern const OptionDefaultRecord kResponseOptions[];
// Any output may be null; each is cleared first, and without an option
// structure (position < 0) that is all. kBadSize for a "Range" of other than 0 or 2
// elements.
[[nodiscard]] StatusCode ReadResponseOptions(EngineContext* ctx, int optionPosition, bool discrete, double* delay,
                                             bool* negFreq, bool* tOnly, double* range);
// A := S^-1 A S with S = diag(scaling) from BalanceMatrix; B's rows and C's
// columns follow, so the response is unchanged.
void ScaleStateSpaceModel(LinearSystemRecord* system, double* scaling, BreakPoll* poll);
// kind 'm' magnitude, 'p' unwrapped phase, 's' singular values (one curve per
// input). Results: [response, frequencies], N x curves and N x 1.
[[nodiscard]] StatusCode GenerateFrequencyResponse(EngineContext* ctx, const ResponseRequest& request, char kind);
[[nodiscard]] StatusCode GenerateBodeMagnitude(EngineContext* ctx, const ResponseRequest& request);
[[nodiscard]] StatusCode GenerateBodePhase(EngineContext* ctx, const ResponseRequest& request);
[[nodiscard]] StatusCode GenerateSingularValueResponse(EngineContext* ctx, const ResponseRequest& request);

// ---------------------------------------------------------------------------
// Nyquist and Nichols diagrams of transfer functions, sampled on the unit
// circle: z = cos th + j sin(sigma th), sigma = -1 for the negative-frequency
// branch; a continuous G is first mapped by s = (z - 1)/(z + 1).

// The part of the plane the sampler refines in, in data units.
struct SamplingWindow {
  double xMin, xMax, yMin, yMax;
};

// A curve of G on the unit circle between the angles theta0 and theta1,
// refined until it is smooth to the tolerances inside the window.
struct CircleSampling {
  const double* den = nullptr;
  int denDegree = 0;
  const double* num = nullptr;
  int numDegree = 0;
  double tolerance = 0;      // in data units; a Nichols curve's phase steps
  double gainTolerance = 0;  // a Nichols curve's gain steps
  bool wantT = false;
  SamplingWindow window{};
  bool negFreq = false;
  double theta0 = 0, theta1 = 0;
  double delay = 0;      // read for a continuous G only
  bool logGain = false;  // a Nichols curve measures gain steps as ratios
};
// Where a sampler writes. out: the count, then x, y and (with wantT) t, each
// room for maxCount points; the last 32 doubles of the room are kept for
// work.
struct SampleBuffer {
  double* out = nullptr;
  int64_t room = 0;
  int64_t maxCount = 0;
};

// Both return the data length written, 3n + 1 with t, else 2n + 1. mapped: G
// is a continuous system seen through s = (z - 1)/(z + 1).
int64_t SampleFrequencyResponseAdaptively(const CircleSampling& curve, bool mapped, const SampleBuffer& buffer,
                                          BreakPoll* poll);
// x is the phase, y the gain.
int64_t SampleNicholsCurveAdaptively(const CircleSampling& curve, bool mapped, const SampleBuffer& buffer,
                                     BreakPoll* poll);
// The continuous wrappers map G and keep the mapped polynomials and their
// work in the last 3 (degree + 1) doubles of the room, degree being the larger
// of G's two; the discrete ones ignore the delay.
int64_t SampleDiscreteNyquistCurve(const CircleSampling& curve, const SampleBuffer& buffer, BreakPoll* poll);
int64_t SampleContinuousNyquistCurve(const CircleSampling& curve, const SampleBuffer& buffer, BreakPoll* poll);
int64_t SampleDiscreteNicholsCurve(const CircleSampling& curve, const SampleBuffer& buffer, BreakPoll* poll);
int64_t SampleContinuousNicholsCurve(const CircleSampling& curve, const SampleBuffer& buffer, BreakPoll* poll);
// Results: Nyquist [re, im, frequencies], Nichols [gain, phase, frequencies];
// a single output is the frequency column.
[[nodiscard]] StatusCode GenerateNyquistDiagram(EngineContext* ctx, const ResponseRequest& request);
[[nodiscard]] StatusCode GenerateNicholsDiagram(EngineContext* ctx, const ResponseRequest& request);

// ---------------------------------------------------------------------------
// Time responses. Curves are polylines {t, y}; discrete step, impulse and
// initial responses lay their samples out as a staircase, a polyline or
// markers after the first style word, simulations as a staircase or a
// polyline. Results: [y, t], N x curves and N x 1; no points give 0 x 0.

// What drives a time response. The initial response is the impulse response
// with x0 as B and no D.
enum class TimeResponseInput : int32_t { kStep, kImpulse };
[[nodiscard]] StatusCode GenerateTimeResponse(EngineContext* ctx, const ResponseRequest& request,
                                              TimeResponseInput input);
[[nodiscard]] StatusCode GenerateStepResponse(EngineContext* ctx, const ResponseRequest& request);
[[nodiscard]] StatusCode GenerateImpulseResponse(EngineContext* ctx, const ResponseRequest& request);
[[nodiscard]] StatusCode GenerateLsimResponse(EngineContext* ctx, const LsimRequest& request);
// A simulation's input and window: n samples of u (one row each, a column
// per input) every ts from time 0, seen over [t0, t1] shifted by delay; with
// stairs the output holds each sample until the next.
struct SampledInput {
  const double* u = nullptr;
  int64_t n = 0;
  double ts = 0;
  double t0 = 0, t1 = 0;
  double delay = 0;
  bool stairs = false;
};
// Difference equation a(q) y = b(q) u, u zero after its n values. Writes at
// list[*dataPosition] the point count, then t and y, and advances it. Ts <= 0
// gives no points; kPlotOverflow without room, kObjTooLarge beyond 1e6 samples.
[[nodiscard]] StatusCode SimulateTfResponse(const double* num, int nb, const double* den, int na,
                                            const SampledInput& input, double* list, int64_t capacity,
                                            int64_t* dataPosition, BreakPoll* poll);
// x' = A x + B u, y = C x + D u of the model (D may be null) from x0 or zero.
// block: t[count] then each output's values; it also holds the state (2 n
// doubles after the values).
[[nodiscard]] StatusCode SimulateSsResponse(const LinearSystemRecord& model, const SampledInput& input,
                                            const double* x0, double* block, int64_t room, int64_t* count,
                                            BreakPoll* poll);
// The block of curves points simulated points (t, then each curve) becomes
// the curves' values at the n given times; kPlotOverflow without room.
[[nodiscard]] StatusCode ResampleAtInputTimes(double* block, int64_t curves, int64_t points, int64_t room,
                                              const double* times, int64_t n);
[[nodiscard]] StatusCode GenerateHybridStepResponse(EngineContext* ctx, const HybridStepRequest& request);

// ---------------------------------------------------------------------------
// Root locus and pole-zero plots.

[[nodiscard]] StatusCode GenerateRootsPlot(EngineContext* ctx, const RootsRequest& request);
// The branches of 1 + k num/den = 0 for k from 0 to infinity as one code-8
// element; only transfer functions are traced.
[[nodiscard]] StatusCode GenerateRootLocus(EngineContext* ctx, const ResponseRequest& request);
// Traces the branches into out (capacity doubles: the branch slots, then the
// tracer's work), storing at most about budget / 2 points. Returns the data
// length: {k, re[k], im[k]} per branch, then -1.
int64_t TraceRootLocus(const double* den, int n, const double* num, int m, double tolerance, double xmin, double xmax,
                       double ymin, double ymax, double* out, int64_t capacity, int64_t budget, BreakPoll* poll);
// (1 - u) den + u num / |num[0]|, num right-aligned (m <= n); out has n + 1.
void BlendLocusPolynomial(const double* den, int n, const double* num, int m, double u, double* out);
// assignment[j] is the old point new root j continues; the total L1 move is
// returned and the largest move of a complex pair in *largest. NaN among the
// points gives the identity and NaN.
double MatchLocusRootsGreedily(const double* oldRe, const double* oldIm, int oldCount, const double* newRe,
                               const double* newIm, int newCount, int32_t* assignment, double* largest);
// The greedy match improved by a bounded branch and bound that keeps each
// complex root in its half-plane and conjugate roots on conjugate branches.
// trial and partial have room for newCount entries.
double MatchLocusBranches(const double* oldRe, const double* oldIm, int oldCount, const double* newRe,
                          const double* newIm, int newCount, int32_t* best, int32_t* trial, double* partial,
                          double* largest);
// The body of erlocus: polynomial, matrix and optional gains and colours as
// one code-46 element for the gain map.
[[nodiscard]] StatusCode AppendRootLocusElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list,
                                                int32_t capacity, int32_t* used);

// ---------------------------------------------------------------------------
// Natives of the application library.

[[nodiscard]] StatusCode Ss2tfNative(EngineContext* ctx, int nargin, int nargout, void* selector);
[[nodiscard]] StatusCode Tf2ssNative(EngineContext* ctx, int nargin, int nargout, void* selector);
// selector 'c' continuous to discrete, 'd' back.
[[nodiscard]] StatusCode ConvertDiscreteNative(EngineContext* ctx, int nargin, int nargout, void* selector);
// selector 'c' margin, 'd' dmargin.
[[nodiscard]] StatusCode ComputeStabilityMargins(EngineContext* ctx, int nargin, int nargout, void* selector);
[[nodiscard]] StatusCode MovezeroNative(EngineContext* ctx, int nargin, int nargout, void* selector);
[[nodiscard]] StatusCode ResponsesetNative(EngineContext* ctx, int nargin, int nargout, void* selector);
