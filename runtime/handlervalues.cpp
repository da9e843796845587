// The handler values by name, and the lines where each means something: what
// the handler calls give each kind of handler and take back from it.
#include <cstring>

#include "runtime/runtime.h"

int32_t FindHandlerValue(const char* name) {
  for (const SpecialVariableRecord* s = kSpecialVariables; s->id != -1; ++s)
    if (std::strcmp(name, s->name) == 0) return s->id;
  return -1;
}
