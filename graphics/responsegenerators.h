// The system record and the generator types that the response plots hand
// a system to. The generators are control design's; the plot bodies take
// them as arguments, so the display lists need not know where they live.
#pragma once

#include <cstdint>

#include "engine/enginebase.h"

struct PlotStyle;
struct SubplotRecord;

enum class SystemKind : int32_t { kTransferFunction = 0, kStateSpace = 1 };

// The system a response generator reads: num/den of a transfer function, or
// a, b, c, d of a state-space model with n states, nu inputs and ny outputs.
// The plot body strips a transfer function's leading zero coefficients, so
// den[0] != 0.
struct LinearSystemRecord {
  SystemKind kind = SystemKind::kTransferFunction;
  double* num = nullptr;
  double* den = nullptr;
  int32_t numDegree = 0;
  int32_t denDegree = 0;
  double* a = nullptr;
  double* b = nullptr;
  double* c = nullptr;
  double* d = nullptr;  // absent for the initial-condition response
  int32_t n = 0, nu = 0, ny = 0;
};

// Where a generator draws: the display list, its capacity and the position
// that advances only on success (kPlotOverflow asks for a larger list; past the
// position is the generator's work space), the curves' styles, and the
// object, item and subplot its elements belong to.
struct PlotDestination {
  double* list = nullptr;
  int64_t capacity = 0;
  int64_t* position = nullptr;
  const PlotStyle* styles = nullptr;
  double objectId = 0;
  double item = 0;
  SubplotRecord* subplot = nullptr;
};

// A frequency, time or locus response of one system. A result count <= 0
// draws into the destination, >= 1 pushes that many results. The frequencies
// are the caller's grid (null for a chosen one); time responses and the locus
// do not read them.
struct ResponseRequest {
  int resultCount = 0;
  PlotDestination out{};
  LinearSystemRecord* system = nullptr;
  bool discrete = false;
  double ts = 0;
  int optionPosition = -1;
  const double* frequencies = nullptr;
  int32_t frequencyCount = 0;
};
using ResponseGenerator = StatusCode (*)(EngineContext* ctx, const ResponseRequest& request);

// Simulation of sampled inputs: count rows of inputs (one column per input,
// row-major) at times (continuous) or every ts (discrete); x0 only for a
// state-space model. A model's curves carry their output numbers as items.
struct LsimRequest {
  int resultCount = 0;
  PlotDestination out{};
  LinearSystemRecord* system = nullptr;
  bool discrete = false;
  int32_t count = 0;
  double ts = 0;
  const double* times = nullptr;
  const double* inputs = nullptr;
  const double* x0 = nullptr;
  int optionPosition = -1;
};
using LsimGenerator = StatusCode (*)(EngineContext* ctx, const LsimRequest& request);

// Coefficients of a polynomial, highest power first.
struct PolynomialRef {
  const double* coefficients = nullptr;
  int32_t degree = 0;
};

// Step response of a discrete controller held for ts and driving a
// continuous plant, on a fine grid inside each period; it always draws, with
// the first style. The context is the one whose break key stops it.
struct HybridStepRequest {
  PlotDestination out{};
  PolynomialRef controllerNum{}, controllerDen{};
  PolynomialRef plantNum{}, plantDen{};
  double ts = 0;
};
using HybridStepGenerator = StatusCode (*)(EngineContext* ctx, const HybridStepRequest& request);

// The roots of one polynomial of degree r (imaginary coefficients may be
// null) as the points of a code-1 element, drawn with the first style.
struct RootsRequest {
  PlotDestination out{};
  const double* re = nullptr;
  const double* im = nullptr;
  int32_t degree = 0;
};
using RootsGenerator = StatusCode (*)(EngineContext* ctx, const RootsRequest& request);
