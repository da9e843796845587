// Steps of the interpreter that read a large real double variable where it
// lies in its heap block, where the general path would first copy the whole
// value onto the stack: LoadVar v followed by min or max of it, numel or
// length, sin or cos, a relation (and find of it) or arithmetic with a
// constant, or elementwise arithmetic with the array below it; and numel or
// length of a large cell or structure array, fieldnames and struct2cell of a
// structure array.
//
// Each reads the block and writes only a value of its own on the stack, so
// nothing can write through to the variable. Each is taken only where the
// general path's pushes would all have had room and the core library would
// have run the step, and gives the bits the builtin gives; otherwise it
// changes nothing and answers 0, and the instruction runs as always.
#pragma once

#include <cstdint>

#include "engine/context.h"
#include "engine/frames.h"

// LoadVar v at ins and the step after it, run as one: the words of code run,
// or 0 when nothing was taken.
int StepWithLargeVariable(EngineContext* ctx, ScopeSlots scope, const int16_t* ins);
