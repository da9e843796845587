// The desktop host's answers to the runtime.
#include "shell/shellhost.h"

void ShellHostObject::SetRunningStatus(int32_t state, double) {
  if (statusBar_ == nullptr) return;
  // Only the low byte carries the flag.
  statusBar_->ShowStatusNow(1, (state & 0xFF) != 0 ? "Running" : "");
}
