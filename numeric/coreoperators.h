// The core library's operators that numeric natives hand a case to: the
// LAPACK-backed natives give the inputs they do not take (and exactly
// singular systems) to the core definition, and the quaternion class
// rearranges its parts with the core's array functions. The core library sits
// above this one and fills the table when it is linked in, so the calls go up
// only through it.
#pragma once

#include "engine/enginebase.h"

struct CoreOperators {
  StatusCode (*inv)(EngineContext* ctx);
  StatusCode (*det)(EngineContext* ctx);
  StatusCode (*mldivide)(EngineContext* ctx);
  StatusCode (*mrdivide)(EngineContext* ctx);
  StatusCode (*transpose)(EngineContext* ctx);
  StatusCode (*rot90)(EngineContext* ctx, int nargin);
  StatusCode (*flipAlongDimension)(EngineContext* ctx, int flag);
  StatusCode (*permuteDimensions)(EngineContext* ctx, int inverse);
  StatusCode (*repmat)(EngineContext* ctx, int nargin);
  StatusCode (*accumulateAlongDimension)(EngineContext* ctx, int product, int nargin);
  StatusCode (*diff)(EngineContext* ctx, int nargin);
  StatusCode (*reduceAlongDimension)(EngineContext* ctx, char selector, int nargin);
  StatusCode (*reshapeValue)(EngineContext* ctx, int n);
  StatusCode (*concatenateValues)(EngineContext* ctx, int n, int dimension);
};

// Every entry must be set; the table must outlive every call.
void SetCoreOperators(const CoreOperators* operators);
// Null until the core library has set its table.
const CoreOperators* GetCoreOperators();

// Calls one entry, e.g. CallCoreOperator<&CoreOperators::inv>(ctx); "Not
// supported" in a program without the core library.
template <auto Entry, class... Args>
[[nodiscard]] StatusCode CallCoreOperator(EngineContext* ctx, Args... args) {
  const CoreOperators* core = GetCoreOperators();
  return core != nullptr ? (core->*Entry)(ctx, args...) : kNotSupported;
}
