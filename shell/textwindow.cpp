// A runtime text into a text window, through the rich document in markup mode.
#include "shell/textwindow.h"

#include "shell/utf8text.h"

KVTextWindow::KVTextWindow(std::string caption, bool readOnly, bool markup, bool wordWrap, bool topmost,
                           gui::FrameWindow* parent)
    : markup_(markup) {
  gui::TextWindowSetup setup;
  setup.caption = std::move(caption);
  setup.readOnly = readOnly;
  setup.wordWrap = wordWrap;
  setup.topmost = topmost;
  setup.owner = parent;
  window_ = std::make_unique<gui::TextWindow>(std::move(setup));
}

int KVTextWindow::SetText(std::string_view text, bool plain) {
  // Runtime text may hold a character beyond U+FFFF as two 3-byte halves.
  std::string utf8 = NormaliseRuntimeText(text);
  // The text ends at a NUL, as a C string would; the view takes none.
  if (size_t nul = utf8.find('\0'); nul != std::string::npos) utf8.resize(nul);
  if (markup_ && !plain) {
    RichDocument doc;
    if (int r = RenderMarkupIntoRichDocument(&doc, utf8.data(), static_cast<int>(utf8.size()), false, nullptr, false);
        r != kMarkupOk) {
      return r;
    }
    window_->ShowDocument(doc);
    return kMarkupOk;
  }
  window_->ShowPlainText(utf8);
  return kMarkupOk;
}
