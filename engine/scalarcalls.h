// Calls of user functions that compute one real scalar from real scalars
// (function r = fib(n); if n < 2, r = n; else r = fib(n-1) + fib(n-2); end):
// the function and every function it calls are read once into a form of their
// own and run on a stack of doubles, without frames, heap blocks or values.
//
// Such functions can do nothing but compute: they read and assign their own
// scalar variables, call one another and return. A run that meets what it
// cannot finish (an unset variable, an output never assigned, a recursion
// deeper than the stacks and heap hold now, a pending call) therefore drops
// what it did and leaves the call to the interpreter, which runs it again from
// the start and ends it as it always would, with the same errors.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/bytecode.h"
#include "engine/context.h"

enum class ScalarCallOutcome : uint8_t {
  kNotTaken,  // nothing changed: the call runs as its instruction
  kReturned,  // the call's value is known: it takes the arguments' place
  kBreak,     // the break poll asked to stop
};

// What a call site remembers: the function its call resolved to while the
// store and the running library stay as they were, and how many of its runs
// in a row were not taken; from two on, a call there is not tried. A site is
// its address and its four words.
struct ScalarCallSite {
  const int16_t* at;
  uint64_t words;
  uint32_t generation;
  int32_t library;
  int32_t entry;
  uint8_t ignorePrivate;
  uint8_t misses;
};
constexpr int kCallSitePlaceBits = 6;
extern constinit thread_local std::array<ScalarCallSite, 1 << kCallSitePlaceBits> scalarCallSites;

// Runs CallFunction {entry; nargin; 1} at `ins`, its arguments on top of the
// stacks, when the function it resolves to and all it calls are functions of
// scalars as above and the arguments are real double scalars: the arguments
// are replaced by the value. Calls, returns and backward jumps count in
// *passes as the interpreter's own do; at passesPerPoll the break is polled
// and *passes starts again at 0. With noBackwardJumps, a function with a loop
// is not taken: a caller that stops at every backward jump could not stop in
// it.
ScalarCallOutcome RunScalarCall(EngineContext* ctx, const int16_t* ins, int32_t* passes, int32_t passesPerPoll,
                                bool noBackwardJumps);

// A function of scalars read with all it calls, as a call runs it.
struct ScalarProgram;

// The program that the call at `ins` (CallFunction {entry; nargin; 1}) runs
// from the running frame, read when it is not yet; null when the function it
// resolves to is no function of scalars. *entry: that function, or -1. The
// program stays valid until the next program is read (ScalarCallProgram or
// RunScalarCall), and as long as no code changes.
const ScalarProgram* ScalarCallProgram(EngineContext* ctx, const int16_t* ins, int32_t* entry);

// Runs the program on nargin real scalar arguments (no more than it takes),
// with the interpreter's stacks at descLength and dataTop where the call
// would be: the value in *result when it returns. Passes count as
// RunScalarCall counts them.
ScalarCallOutcome RunScalarProgram(EngineContext* ctx, const ScalarProgram& p, const double* args, int nargin,
                                   double* result, int32_t descLength, int32_t dataTop, int32_t* passes,
                                   int32_t passesPerPoll);

// Set, every call runs as its instruction: the tests' reference.
extern constinit thread_local bool scalarCallsOff;
