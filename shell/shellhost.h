// The desktop's host object: the runtime's busy callback shows "Running" in
// pane 1 of the main frame's status bar, painted at once, since the handler
// that follows holds the loop.
#pragma once

#include <string_view>

#include "shell/dialogs.h"
#include "shell/host.h"

class StatusPanes {
 public:
  virtual ~StatusPanes() = default;
  // Sets the pane's text and paints it before returning.
  virtual void ShowStatusNow(int pane, std::string_view text) = 0;
};

class ShellHostObject : public HostObject {
 public:
  using HostObject::HostObject;
  // Null until the frame has its bars, and again once they are gone.
  void SetStatusBar(StatusPanes* panes) { statusBar_ = panes; }
  void SetRunningStatus(int32_t state, double seconds) override;
  // The dialogs text-input requests go to; without them every request is
  // answered false at once.
  void SetDialogs(DialogBackend* dialogs) { dialogs_ = dialogs; }
  bool AskUser(const char* title, int32_t titleLength, const char* prompt, int32_t promptLength, char* edit,
               int32_t editSize, int32_t* editLength, int32_t flag) override;

 private:
  StatusPanes* statusBar_ = nullptr;
  DialogBackend* dialogs_ = nullptr;
};
