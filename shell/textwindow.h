// The text windows of a document (its About and Help windows): a runtime text,
// marked up or plain, shown in a toolkit text window. A text that cannot be
// rendered leaves the window's previous text in place.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "markup/richtext.h"
#include "shell/gtk/gui.h"

class KVTextWindow {
 public:
  KVTextWindow(std::string caption, bool readOnly, bool markup, bool wordWrap, bool topmost, gui::FrameWindow* parent);

  // The text comes from the runtime: it is made valid UTF-8 first. In markup
  // mode, unless plain, it is rendered with its styles (links shown as their
  // text only); the answer is the markup engine's status, and on a failure
  // nothing changes.
  int SetText(std::string_view text, bool plain = false);
  void SetCaption(std::string_view caption) { window_->SetCaption(caption); }
  void BringToFront() { window_->BringToFront(); }
  void Hide() { window_->Hide(); }

  gui::TextWindow& window() { return *window_; }

 private:
  bool markup_;
  std::unique_ptr<gui::TextWindow> window_;
};
