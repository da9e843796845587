// The system record and the generator types that the response plots hand
// a system to. The generators are control design's; the plot bodies take
// them as arguments, so the display lists need not know where they live.
#pragma once

#include <cstdint>

#include "engine/engine.h"

struct PlotStyle;
struct SubplotRecord;

// The system a response generator reads. Kind 0 is a transfer function, kind 1
// a state-space model; the plot body strips leading zero coefficients, so
// den[0] != 0.
struct LinearSystemRecord {
  int32_t kind = 0;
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

// result count <= 0 draws into the display list, >= 1 pushes that many results.
// position advances only on success; 10001 asks for a larger list.
using ResponseGenerator = StatusCode (*)(EngineContext* ctx, int resultCount, double* list, int64_t capacity,
                                         int64_t* position, LinearSystemRecord* system, int discrete, double ts,
                                         int optionPosition, const double* frequencies, int32_t frequencyCount,
                                         const PlotStyle* styles, double objectId, double item, SubplotRecord* subplot);

// Simulation of sampled inputs: count rows of inputs (one column per input,
// row-major) at times (continuous) or every ts (discrete); x0 only for a
// state-space model. A model's curves carry their output numbers as items.
using LsimGenerator = StatusCode (*)(EngineContext* ctx, int resultCount, double* list, int64_t capacity,
                                     int64_t* position, LinearSystemRecord* system, int discrete, int32_t count,
                                     double ts, const double* times, const double* inputs, const double* x0,
                                     int optionPosition, const PlotStyle* styles, double objectId, double item,
                                     SubplotRecord* subplot);
// Step response of a discrete controller held for ts and driving a
// continuous plant, on a fine grid inside each period; it always draws. The
// context is the one whose break key stops it.
using HybridStepGenerator = StatusCode (*)(EngineContext* ctx, double* list, int64_t capacity, int64_t* position,
                                           const double* cnum, int32_t cnumDegree, const double* cden,
                                           int32_t cdenDegree, const double* pnum, int32_t pnumDegree,
                                           const double* pden, int32_t pdenDegree, double ts, const PlotStyle* style,
                                           double objectId, double item, SubplotRecord* subplot);

// The roots of one polynomial of degree r (imaginary coefficients may be
// null) as the points of a code-1 element; positions as ResponseGenerator's.
using RootsGenerator = StatusCode (*)(EngineContext* ctx, double* list, int64_t capacity, int64_t* position,
                                      const double* re, const double* im, int32_t degree, const PlotStyle* style,
                                      double objectId, double item, SubplotRecord* subplot);
