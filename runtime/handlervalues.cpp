// The handler values by name, and the lines where each means something: what
// the handler calls give each kind of handler and take back from it.
#include <cstring>

#include "runtime/runtime.h"

namespace {

// Menu items, Copy As and Paste As run for the selected subplot.
bool IsEntryHandler(int32_t kind) { return kind == kItemMenuItem || kind == kItemCopyAs || kind == kItemPasteAs; }

// The handlers called with a status text the view shows.
bool HasStatusText(int32_t kind) {
  return kind == kItemKey || kind == kItemMouseDrag || kind == kItemFallbackDrag || kind == kItemMouseOver ||
         kind == kItemMouseScroll || kind == kItemFigureHandler;
}

}  // namespace

int32_t FindHandlerValue(const char* name) {
  for (const SpecialVariableRecord* s = kSpecialVariables; s->id != -1; ++s)
    if (std::strcmp(name, s->name) == 0) return s->id;
  return -1;
}

bool HandlerValueApplies(int32_t kind, int32_t id, bool output) {
  // _pl to _help: the saved state, variables of every instance, also to kvcall.
  if (id >= kSavedStateFirst && id <= kSavedStateLast) return true;
  // kvcall reads the others as variables of their ids, which nothing writes.
  if (kind == kItemNamedFunction) return false;
  switch (id) {
    case kSpecialParam:
      return IsFigureHandlerItem(kind) || IsEntryHandler(kind);
    case kSpecialKey:
      return !output && kind == kItemKey;
    case kSpecialFd:
    case kSpecialWidth:
    case kSpecialHeight:
      return !output;
    case kSpecialXdata:
    case kSpecialXdatatype:
      return kind == (output ? kItemCopyAs : kItemPasteAs);
    case kSpecialMsg:
      return output && HasStatusText(kind);
    case kSpecialCursor:
      return output && (IsMouseItem(kind) || kind == kItemMouseOut || kind == kItemFigureHandler);
    case kSpecialIdleRate:
    case kSpecialIdleAmount:
      return output;
    case kSpecialAction:
      return false;  // a function inside the handler
    default:
      // _theta and _rho are functions inside the handler too; the rest are
      // the event's values, which the figures' handlers receive.
      if (id >= kSpecialTheta && id < kSpecialP0) return false;
      return !output && id >= kSpecialZ && id <= kSpecialIx && IsFigureHandlerItem(kind);
  }
}
