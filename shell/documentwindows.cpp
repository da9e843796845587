// The document's windows over the main frame and KVTextWindow.
#include "shell/documentwindows.h"

#include "shell/textwindow.h"
#include "shell/utf8text.h"

namespace {

// Read-only, marked up, wrapped and kept on top, as the About and Help
// windows are.
class FrameTextWindow final : public DocumentTextWindow {
 public:
  // The four flags are passed as they stand; the window is parented to the frame given as owner,
  // so its lifetime on screen follows that frame.
  FrameTextWindow(std::string_view title, gui::FrameWindow* owner)
      : window_(std::string(title), true, true, true, true, owner) {}
  // Captions pass through NormaliseRuntimeText to become valid UTF-8, while marked-up text goes
  // through unchanged and the result of SetText is dropped.
  void SetCaption(std::string_view caption) override { window_.SetCaption(NormaliseRuntimeText(caption)); }
  void SetMarkedUpText(std::string_view text) override { (void)window_.SetText(text); }
  void BringToFront() override { window_.BringToFront(); }
  void Hide() override { window_.Hide(); }

 private:
  KVTextWindow window_;
};

}  // namespace

// With a figure view, the update renders into it; without one, the frame only invalidates its view
// area and draws it again later.
void FrameDocumentWindows::UpdateAllViews() {
  if (view_ != nullptr) {
    view_->Repaint();
  } else {
    frame_.window().InvalidateView();
  }
}

// Both places a failure can sit are cleared, the view's own failure and status field 0, so the
// text goes whichever way ShowFigureFailure showed it.
void FrameDocumentWindows::ClearStatusText() {
  if (view_ != nullptr) view_->ClearFailure();
  frame_.window().SetStatusText(0, "");
}

void FrameDocumentWindows::ShowFigureFailure(std::string_view text) {
  if (view_ != nullptr) {
    view_->ShowFailure(std::string(text));
  } else {
    frame_.window().SetStatusText(0, text);
  }
}

// Without a dialog backend, nothing is shown; otherwise the frame's title is the caption and there
// is no Cancel button.
void FrameDocumentWindows::ShowMessageBox(std::string_view text) {
  if (DialogBackend* dialogs = frame_.dialogs())
    (void)dialogs->ShowMessage(frame_.window().Title(), std::string(text), false);
}

void FrameDocumentWindows::SetTitle(std::string_view title) { frame_.window().SetTitle(NormaliseRuntimeText(title)); }

std::unique_ptr<DocumentTextWindow> FrameDocumentWindows::CreateTextWindow(std::string_view windowTitle) {
  return std::make_unique<FrameTextWindow>(windowTitle, &frame_.window());
}
