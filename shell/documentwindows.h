// The document's windows on the desktop: the main frame's view, menu bar,
// title and dialogs, and text windows owned by the frame.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/document.h"
#include "shell/figureview.h"
#include "shell/mainframe.h"

class FrameDocumentWindows final : public DocumentWindows {
 public:
  explicit FrameDocumentWindows(MainFrame& frame) : frame_(frame) {}

  void UpdateAllViews() override;
  void ClearStatusText() override;
  void ShowMessageBox(std::string_view text) override;
  void ShowFigureFailure(std::string_view text) override;
  MenuModel* MenuBar() override { return &frame_.menu(); }
  void RedrawMenuBar() override { frame_.MenuChanged(); }
  void SetTitle(std::string_view title) override;
  std::unique_ptr<DocumentTextWindow> CreateTextWindow(std::string_view windowTitle) override;
  // The figure view that updates render into; without one the view area is
  // only drawn again.
  void SetFigureView(KVView* view) { view_ = view; }

 private:
  MainFrame& frame_;
  KVView* view_ = nullptr;
};
