// The "+write" hook a test installs to see what the engine writes: the hook
// with its user data and LF line ends, then the record that ends the run.
#pragma once

#include <cstring>

#include "engine/engine.h"

template <class F>
void FillWriteHook(NativeFunctionRecord (&records)[2], F* write, void* userData) {
  records[0] = {};
  records[0].handler = AsNativeHandler(write);
  records[0].userData = userData;
  records[0].minInputs = 1;
  std::strcpy(records[0].name, "+write");
  records[1] = {};
}
