// Idle processing as the view and the shell drive it: the view's timer asks
// for the idle handler's run, and the Idle Processing command turns it on and
// off.
#include "runtime/runtime.h"

namespace {

constexpr int32_t kIdleOff = 0;
constexpr int32_t kIdleOn = 2;

}  // namespace

StatusCode RunIdleHandlerOnTimer(RuntimeBlock** pp, int32_t instance) {
  // A handler that is running (a modal dialog's loop) keeps the block: the
  // tick comes again.
  if ((*pp)->busy) return kOk;
  return RunIdleHandlerIfDue(pp, instance, true);
}

bool InstanceHasIdleHandler(RuntimeBlock* block, int32_t instance) {
  int32_t p = -1;
  return FindNextCodeItem(block, instance, &p, kItemIdle) == kOk;
}

bool IsIdleProcessingOn(RuntimeBlock* block, int32_t instance) {
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  return r != nullptr && r->idleState != kIdleOff && InstanceHasIdleHandler(block, instance);
}

void SetIdleProcessing(RuntimeBlock* block, int32_t instance, bool on) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return;
  if (!on) {
    r->idleState = kIdleOff;
  } else if (r->idleState == kIdleOff) {
    // Suspended by a press, it stays suspended until the release.
    r->idleState = kIdleOn;
    r->idleMode = 0;
  }
}
