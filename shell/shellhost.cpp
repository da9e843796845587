// The desktop host's answers to the runtime.
#include "shell/shellhost.h"

void ShellHostObject::SetRunningStatus(int32_t state, double) {
  if (statusBar_ == nullptr) return;
  // Only the low byte carries the flag.
  statusBar_->ShowStatusNow(1, (state & 0xFF) != 0 ? "Running" : "");
}

bool ShellHostObject::AskUser(const char* title, int32_t titleLength, const char* prompt, int32_t promptLength,
                              char* edit, int32_t editSize, int32_t* editLength, int32_t flag) {
  if (dialogs_ == nullptr)
    return HostObject::AskUser(title, titleLength, prompt, promptLength, edit, editSize, editLength, flag);
  return AskUserWithDialog(*dialogs_, title, titleLength, prompt, promptLength, edit, editSize, editLength, flag);
}
