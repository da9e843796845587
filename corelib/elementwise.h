// Room for everything the elementwise check reads of n arguments, for the
// builtins that take their operands in any numeric class (arithmetic and
// comparisons): one record instead of eight parallel arrays at each caller.
#pragma once

#include <cstdint>

#include "engine/nativeface.h"

template <int n>
struct ElementwiseArgs {
  double* re[n];
  double* im[n];
  float* sre[n];
  float* sim[n];
  void* ints[n];
  int elementBytes[n] = {};
  bool isUnsigned[n] = {};
  uint8_t isArray[n] = {};
  ElementwiseArgData Data() { return {re, im, sre, sim, ints, elementBytes, isUnsigned, isArray}; }
};

// Whether unifying the two operands on top would change neither: doubles,
// real or complex, or numbers of one integer class. Characters and logical
// values become numbers. Operands of two classes are unified on copies, so
// that an operation short of room leaves them as they came for the repeat.
bool OperandsOfOneClass(EngineContext* ctx);
