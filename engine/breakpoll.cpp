// The break poll's question, out of line: the counting stays inline in the
// loops, and only the rare question needs the engine.
#include "engine/breakpoll.h"

#include "engine/engine.h"

bool BreakPoll::Ask() {
  if (ctx_ != nullptr) return PollBreak(ctx_);
  return test_ != nullptr && test_(data_);
}
