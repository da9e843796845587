// Counted loops whose bodies are assignments of real scalar arithmetic
// (for k = 1:n; s = s + 1./(k.*k); end): read once into a form of their own,
// and run round after round in registers, the variables checked once when
// the run starts rather than at every step of every round.
//
// A translation keeps a copy of the loop's words and is used only while the
// words at its address are still those: code that moves, is dropped or is
// compiled again needs no notice.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/bytecode.h"
#include "engine/context.h"
#include "engine/frames.h"

struct ScalarLoopRun {
  enum Outcome : uint8_t {
    kNotTaken,  // nothing changed: the loop's instructions run
    kSpent,     // the range ran out: go on at next, the loop's exit
    kPaused,    // stopped after a round: next is the loop's backward jump
    kStopped,   // stopped part way through a round: next is the statement
                // to run as its steps, for what the run could not do in it
                // (an index no element's, a call left to the interpreter)
    kBreak,     // the break poll asked to stop before the statement at next
  };
  Outcome outcome;
  const int16_t* next;
};

// Runs the counted loop whose ForNextRange (followed by StoreVar) is at `at`,
// with its double range on top of the stacks of the given lengths: each round
// as its instructions would run it, the range stepped into the loop variable,
// then the body's statements in order. Line markers write `lineFrame` (null:
// none) as the last marker of a round would. An assignment x(k) = e with k a
// variable appends to a row or column as the indexed assignment does.
//
// Not taken when the body holds anything but line markers and assignments
// `v = e`, `x(i) = e`, `x(end + 1) = e` and `c{i} = e`, where e combines
// constants, variables, elements x(i) and calls f(a) or f(a, b) of functions
// of scalars (RunScalarCall) by +, -, unary minus, the products and the
// divisions; when a variable it uses holds anything but a real double scalar
// in a block of a scalar's size, an array x anything but a real matrix of its
// own, or c anything but a list or cell array of its own; or when the
// instructions' pushes would come near the ends of the stacks.
//
// The backward jump of each round and the calls count in *passes as the
// interpreter counts them; the run pauses where the next pass would reach
// passesPerPoll, and calls poll the break as RunScalarCall does. A pending
// call stops the run after the round it appears in.
ScalarLoopRun RunScalarLoop(EngineContext* ctx, ScopeSlots scope, int32_t descLength, int32_t dataTop,
                            const int16_t* at, int32_t* passes, int32_t passesPerPoll, CallFrame* lineFrame);

// Loops that have no translation, or whose runs were not taken twice in a
// row, by the address of their ForNextRange and their first four words (the
// exit's offset and the loop variable among them): every round of such a loop
// asks no more than this. Another loop that comes to that address with the
// same first words runs as its instructions.
struct UntakenScalarLoop {
  const int16_t* at;
  uint64_t head;
};
constexpr int kUntakenLoopPlaceBits = 6;
extern constinit thread_local std::array<UntakenScalarLoop, 1 << kUntakenLoopPlaceBits> untakenScalarLoops;

inline UntakenScalarLoop& UntakenLoopPlace(const int16_t* at) {
  return untakenScalarLoops[CodePlace(at, kUntakenLoopPlaceBits)];
}

inline bool MayRunScalarLoop(const int16_t* at) {
  const UntakenScalarLoop& u = UntakenLoopPlace(at);
  return u.at != at || u.head != FirstFourWords(at);
}
